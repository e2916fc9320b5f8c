#pragma once

#include <signal.h>

/* What Murmo and murmo-launcher agree on. The launcher runs one program for
 * Murmo (whisper-cli) as a process group that ends together:
 *
 *   murmo-launcher REPORT_FD PROGRAM [ARGUMENT...]
 *
 * REPORT_FD is a descriptor the launcher inherits: when PROGRAM cannot be
 * started the launcher writes why to it (one line of text, less than
 * launcherReportMax bytes) and exits with launcherNotStarted; when PROGRAM
 * started, nothing is ever written there. PROGRAM is looked for at that
 * path only, never in PATH. Standard input, output and error are passed to
 * PROGRAM untouched. Once PROGRAM has ended, and with it everything it
 * started, the launcher ends as PROGRAM ended: with the same exit status, or
 * killed by the same signal.
 *
 * The launcher's signals, from Murmo: */
enum {
    /* Passed on to PROGRAM and everything it started: the polite request. */
    launcherAskToEnd = SIGTERM,
    /* Kills PROGRAM and everything it started at once; also what the
     * launcher is sent when the thread of Murmo that started it dies. */
    launcherEndAtOnce = SIGUSR1,
    /* The exit status that goes with a report. */
    launcherNotStarted = 127,
    launcherReportMax = 512,
};
