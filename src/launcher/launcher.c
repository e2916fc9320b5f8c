/* murmo-launcher: runs one program for Murmo (whisper-cli) as a process
 * group of its own and ends that group as a whole, so that nothing the
 * program starts (a wrapper script's own whisper-cli) outlives it: not when
 * it ends by itself, not when Murmo ends it, not when Murmo dies.
 *
 * Murmo starts this small program rather than doing the work between its own
 * fork and exec: a process that stayed behind there to watch the group would
 * be a copy of Murmo, whose page tables the kernel copies first and whose
 * every page Murmo writes afterwards is copied again while the copy lives.
 * Here the process that watches is this program, which has nothing of
 * Murmo's memory.
 *
 * The command line and the signals are in launcherprotocol.h. Murmo gives
 * the launcher a death signal (launcherEndAtOnce), so the group goes with
 * Murmo, also when Murmo is killed outright; the program itself gets SIGKILL
 * as its death signal, should the launcher be killed outright.
 */

#include "launcher/launcherprotocol.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* Blocked from the start and taken with sigwaitinfo, so none is lost while
 * the program starts. SIGINT, SIGHUP and SIGQUIT reach the launcher only as
 * a member of Murmo's process group (a terminal's Ctrl+C, its hang-up): they
 * are Murmo's to act on, which then ends the run through the two signals of
 * the protocol, or dies and the death signal comes. */
static const int waitedFor[] = {SIGCHLD, launcherAskToEnd, launcherEndAtOnce, SIGINT, SIGHUP, SIGQUIT};
enum { waitedCount = sizeof waitedFor / sizeof waitedFor[0] };

static int reportFd = -1;

/* Why the program was not started, for Murmo to show. */
static void report(const char *what, int error)
{
    char line[launcherReportMax];
    const int length = what ? snprintf(line, sizeof line, "%s: %s", what, strerror(error))
                            : snprintf(line, sizeof line, "%s", strerror(error));
    if (length > 0) {
        const size_t size = (size_t)length < sizeof line ? (size_t)length : sizeof line - 1;
        ssize_t written;
        do
            written = write(reportFd, line, size);
        while (written < 0 && errno == EINTR);
    }
}

static void wake(int signalNumber)
{
    (void)signalNumber;
}

/* What the child tells the launcher before its exec; nothing once the exec
 * has succeeded (the descriptor closes with it). */
struct ChildFailure
{
    int grouping; /* 1: its own group could not be made; 0: the exec failed */
    int error;
};

static void childFails(int channel, int grouping)
{
    const struct ChildFailure failure = {grouping, errno};
    ssize_t written;
    do
        written = write(channel, &failure, sizeof failure);
    while (written < 0 && errno == EINTR);
    _exit(launcherNotStarted);
}

static void reap(pid_t child, int *status)
{
    while (waitpid(child, status, 0) < 0 && errno == EINTR) {
    }
}

/* Ends the launcher as the program ended, so Murmo reads the same exit
 * status or the same signal as from the program itself. */
static int endAs(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    const int signalNumber = WTERMSIG(status);
    /* The program's end is passed on, not repeated: no core file of the
     * launcher, whatever the signal. */
    prctl(PR_SET_DUMPABLE, 0);
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    struct sigaction fallBack;
    memset(&fallBack, 0, sizeof fallBack);
    fallBack.sa_handler = SIG_DFL;
    sigemptyset(&fallBack.sa_mask);
    sigaction(signalNumber, &fallBack, NULL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    raise(signalNumber);
    return 128 + signalNumber;
}

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fputs("usage: murmo-launcher REPORT_FD PROGRAM [ARGUMENT...]\n", stderr);
        return launcherNotStarted;
    }
    char *end = NULL;
    errno = 0;
    const long fd = strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || fd < 0 || fd > INT_MAX
        || fcntl((int)fd, F_SETFD, FD_CLOEXEC) != 0) {
        fprintf(stderr, "murmo-launcher: %s is not an open descriptor\n", argv[1]);
        return launcherNotStarted;
    }
    reportFd = (int)fd;

    sigset_t waited, inheritedMask;
    sigemptyset(&waited);
    for (int i = 0; i < waitedCount; ++i)
        sigaddset(&waited, waitedFor[i]);
    sigprocmask(SIG_BLOCK, &waited, &inheritedMask);
    /* A handler, never "ignore": an ignored SIGCHLD would reap the program
     * before its group is ended. The program gets back what the launcher
     * was given. */
    struct sigaction waking, inherited[waitedCount];
    memset(&waking, 0, sizeof waking);
    waking.sa_handler = wake;
    sigemptyset(&waking.sa_mask);
    for (int i = 0; i < waitedCount; ++i)
        sigaction(waitedFor[i], &waking, &inherited[i]);

    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) {
        report("pipe", errno);
        return launcherNotStarted;
    }
    const pid_t launcher = getpid();
    /* vfork: the child borrows the launcher's memory until its exec, so none
     * of it is copied; that took the launcher's own cost per run from about
     * 0.75 ms to 0.55 ms (perf stat, launcher and /bin/true against
     * /bin/true alone). The child only makes system calls and ends in execv or _exit;
     * the launcher goes on once it has. */
    const pid_t child = vfork();
    if (child < 0) {
        report("vfork", errno);
        return launcherNotStarted;
    }
    if (child == 0) {
        close(started[0]);
        /* Without a group of its own the program does not run at all: a
         * group that is not its own alone could not be ended as a whole. */
        if (setpgid(0, 0) != 0)
            childFails(started[1], 1);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != launcher)
            _exit(launcherNotStarted); /* the launcher is gone already */
        for (int i = 0; i < waitedCount; ++i)
            sigaction(waitedFor[i], &inherited[i], NULL);
        sigprocmask(SIG_SETMASK, &inheritedMask, NULL);
        execv(argv[2], argv + 2);
        childFails(started[1], 0);
    }
    close(started[1]);

    /* The group is made on both sides, so it exists before either goes on,
     * whichever runs first. EACCES: the child has already made it and
     * replaced itself with the program. */
    const int grouped = setpgid(child, child) == 0 || errno == EACCES;
    const int groupingError = errno;
    struct ChildFailure failure;
    ssize_t told;
    do
        told = read(started[0], &failure, sizeof failure);
    while (told < 0 && errno == EINTR);
    close(started[0]);
    if (!grouped || told == (ssize_t)sizeof failure) {
        /* Only the child itself is signalled: the group is not known to be
         * its own. */
        kill(child, SIGKILL);
        int status;
        reap(child, &status);
        if (told == (ssize_t)sizeof failure)
            report(failure.grouping ? "no process group of its own" : NULL, failure.error);
        else
            report("no process group of its own", groupingError);
        return launcherNotStarted;
    }
    close(reportFd);

    for (;;) {
        siginfo_t info;
        const int arrived = sigwaitinfo(&waited, &info);
        if (arrived == launcherAskToEnd) {
            kill(-child, SIGTERM);
        } else if (arrived == launcherEndAtOnce) {
            kill(-child, SIGKILL);
        } else if (arrived == SIGCHLD) {
            /* Looked at, not reaped: the group keeps the program's id while
             * it is unreaped, so that id names no other group below. */
            siginfo_t ended;
            memset(&ended, 0, sizeof ended);
            if (waitid(P_PID, (id_t)child, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
                break;
        }
    }
    /* Whatever the program started and left behind ends with it. */
    kill(-child, SIGKILL);
    int status = 0;
    reap(child, &status);
    return endAs(status);
}
