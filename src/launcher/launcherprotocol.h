#pragma once

#include <signal.h>

/* What Murmo and murmo-launcher agree on. The launcher runs one program for
 * Murmo (whisper-cli) in a process group that ends together:
 *
 *   murmo-launcher REPORT_FD PROGRAM [ARGUMENT...]
 *   murmo-launcher REPORT_FD --command-from COMMAND_FD
 *
 * The second form is a launcher started ahead of its run: it makes its
 * group, then reads PROGRAM and its arguments from COMMAND_FD, each ended by
 * a NUL, until the caller closes it; closed with nothing, the launcher ends
 * ("not started"). Its exec is then no part of the run's time.
 *
 * The group is the launcher's own: the launcher makes it (its id is the
 * launcher's process id) and PROGRAM, with everything it starts, runs in
 * it. Once PROGRAM has ended the launcher ends the rest of the group, then
 * itself. The caller, as the launcher's parent, can end the whole group by
 * the launcher's id at any moment until it reaps the launcher: until then
 * that id names no group but this one, whatever became of the launcher
 * (killed, stopped, ended) or of PROGRAM. Murmo does so once the launcher
 * has ended, before it reaps it, so that nothing of the group stays behind
 * also when the launcher was killed.
 *
 * REPORT_FD is a descriptor the launcher inherits, where it writes one line
 * of text (less than launcherReportMax bytes) before it ends:
 *   "exit N"            PROGRAM exited with status N
 *   "signal N"          PROGRAM was ended by signal N
 *   "not started: WHY"  PROGRAM was not started (the launcher then exits
 *                       with launcherNotStarted)
 * No line at all: the launcher itself was ended before PROGRAM did (killed,
 * or its group killed by the caller). The launcher runs PROGRAM only while
 * somebody reads REPORT_FD when it is a pipe: a caller that is already gone
 * has no run started for it. PROGRAM is looked for at that path only, never
 * in PATH. Standard input, output and error are passed to PROGRAM
 * untouched. The launcher ends as PROGRAM ended: with the same exit status,
 * or killed by the same signal.
 *
 * The launcher's signals, from the caller: */
enum {
    /* Passed on to the group: the polite request. */
    launcherAskToEnd = SIGTERM,
    /* Kills the rest of the group at once; the launcher then ends as PROGRAM
     * did (killed). Also what the launcher is sent when the thread of the
     * caller that started it ends. A caller may as well kill the group
     * itself, the launcher with it (SIGKILL to the launcher's id as a group),
     * which works also when the launcher is stopped. */
    launcherEndAtOnce = SIGUSR1,
    /* The exit status that goes with a "not started" report. */
    launcherNotStarted = 127,
    launcherReportMax = 512,
    /* The most a command read from COMMAND_FD may hold, in bytes. */
    launcherCommandMax = 1 << 20,
};

#define LAUNCHER_COMMAND_FROM "--command-from"

#define LAUNCHER_REPORT_EXIT "exit "
#define LAUNCHER_REPORT_SIGNAL "signal "
#define LAUNCHER_REPORT_NOT_STARTED "not started: "
