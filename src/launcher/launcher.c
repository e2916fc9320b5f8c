/* murmo-launcher: runs one program for Murmo (whisper-cli) in a process
 * group that ends as a whole, so that nothing the program starts (a wrapper
 * script's own whisper-cli) outlives it: not when it ends by itself, not
 * when Murmo ends it, not when Murmo dies, not when the launcher dies.
 *
 * Murmo starts this small program rather than doing the work between its own
 * fork and exec: a process that stayed behind there to watch the group would
 * be a copy of Murmo, whose page tables the kernel copies first and whose
 * every page Murmo writes afterwards is copied again while the copy lives.
 * Here the process that watches is this program, which has nothing of
 * Murmo's memory.
 *
 * The launcher leads the group itself, rather than the program: Murmo, its
 * parent, can then end the group by the launcher's id for as long as it has
 * not reaped the launcher, which is what makes that id safe to signal (no
 * other group can have it meanwhile), whatever became of the launcher. A
 * group led by the program would have no such anchor once the launcher is
 * gone: the program is reaped by whoever inherits it, and its id, and with
 * it the group's, may then name somebody else's.
 *
 * The command line, the report and the signals are in launcherprotocol.h.
 * The launcher gives itself a death signal (launcherEndAtOnce), so the group
 * goes with Murmo, also when Murmo is killed outright; the program gets
 * SIGKILL as its death signal, should the launcher be killed outright (Murmo
 * then ends the rest of the group).
 */

#include "launcher/launcherprotocol.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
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
 * the program starts. SIGINT, SIGHUP and SIGQUIT reach the launcher only
 * when somebody sends them to it or to its group (the group is not a
 * terminal's foreground group): they are Murmo's to act on, which then ends
 * the run through the protocol, or dies and the death signal comes. */
static const int waitedFor[] = {SIGCHLD, launcherAskToEnd, launcherEndAtOnce, SIGINT, SIGHUP, SIGQUIT};
enum { waitedCount = sizeof waitedFor / sizeof waitedFor[0] };

static int reportFd = -1;
/* The group the launcher was started in (its caller's), and its own. */
static pid_t callerGroup = -1;
static pid_t group = -1;

static void writeReport(const char *line, size_t size)
{
    ssize_t written;
    do
        written = write(reportFd, line, size);
    while (written < 0 && errno == EINTR);
}

/* Why the program was not started, for Murmo to show. */
static void reportNotStarted(const char *what, int error)
{
    char line[launcherReportMax];
    const int length = what ? snprintf(line, sizeof line, LAUNCHER_REPORT_NOT_STARTED "%s: %s\n", what, strerror(error))
                            : snprintf(line, sizeof line, LAUNCHER_REPORT_NOT_STARTED "%s\n", strerror(error));
    if (length > 0)
        writeReport(line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
}

/* How the program ended: Murmo tells the user, and tells it apart from the
 * launcher's own end, which it sees without this line. */
static void reportEnd(int status)
{
    char line[64];
    const int length = WIFEXITED(status) ? snprintf(line, sizeof line, LAUNCHER_REPORT_EXIT "%d\n", WEXITSTATUS(status))
                                         : snprintf(line, sizeof line, LAUNCHER_REPORT_SIGNAL "%d\n", WTERMSIG(status));
    if (length > 0)
        writeReport(line, (size_t)length);
}

/* Whether anybody still reads the report: a pipe nobody holds open for
 * reading is one whose caller is gone. */
static int callerIsGone(void)
{
    struct pollfd report = {reportFd, 0, 0};
    return poll(&report, 1, 0) == 1 && (report.revents & POLLERR);
}

/* Ends the rest of the group: what the program left behind, or the program
 * itself. The launcher first goes back to the group it was started in, so
 * that it lives on to reap the program and end as the program ended; the
 * group keeps its id, the launcher's, as long as the launcher is not
 * reaped. Returns whether it could leave. */
static int endTheRest(void)
{
    if (callerGroup == group || setpgid(0, callerGroup) != 0)
        return 0;
    kill(-group, SIGKILL);
    return 1;
}

static void wake(int signalNumber)
{
    (void)signalNumber;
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

/* A descriptor number given on the command line, made close-on-exec;
 * -1 when it is not one. */
static int inheritedDescriptor(const char *text)
{
    char *end = NULL;
    errno = 0;
    const long fd = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || fd < 0 || fd > INT_MAX
        || fcntl((int)fd, F_SETFD, FD_CLOEXEC) != 0) {
        fprintf(stderr, "murmo-launcher: %s is not an open descriptor\n", text);
        return -1;
    }
    return (int)fd;
}

/* The program and its arguments, each ended by a NUL, read from `fd` to its
 * end; NULL when none came (the caller let the launcher go unused). */
static char **readCommand(int fd)
{
    size_t size = 0, room = 4096;
    char *text = malloc(room);
    for (;;) {
        if (!text)
            return NULL;
        if (size == room) {
            if (room >= launcherCommandMax) {
                free(text);
                return NULL;
            }
            room *= 2;
            char *more = realloc(text, room);
            if (!more)
                free(text);
            text = more;
            continue;
        }
        const ssize_t got = read(fd, text + size, room - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += (size_t)got;
    }
    close(fd);
    if (size == 0 || text[size - 1] != '\0') {
        free(text);
        return NULL;
    }
    size_t words = 0;
    for (size_t i = 0; i < size; ++i)
        words += text[i] == '\0';
    char **argv = calloc(words + 1, sizeof *argv);
    if (!argv) {
        free(text);
        return NULL;
    }
    for (size_t i = 0, word = 0; i < size; ++word) {
        argv[word] = text + i;
        i += strlen(text + i) + 1;
    }
    return argv;
}

/* The program, as the launcher's child in its group, with the signals the
 * launcher was given; why its exec failed goes to `startedFd`. Returns the
 * child's id, or -1. A function of its own, so that nothing of main's
 * lives across the vfork. */
static pid_t startProgram(char *const *program, const struct sigaction *inherited, const sigset_t *inheritedMask,
                          int startedFd)
{
    const pid_t child = vfork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != group)
            _exit(launcherNotStarted); /* the launcher is gone already */
        for (int i = 0; i < waitedCount; ++i)
            sigaction(waitedFor[i], &inherited[i], NULL);
        sigprocmask(SIG_SETMASK, inheritedMask, NULL);
        execv(program[0], program);
        const int execError = errno;
        ssize_t written;
        do
            written = write(startedFd, &execError, sizeof execError);
        while (written < 0 && errno == EINTR);
        _exit(launcherNotStarted);
    }
    return child;
}

int main(int argc, char *argv[])
{
    const int waitsForCommand = argc == 4 && strcmp(argv[2], LAUNCHER_COMMAND_FROM) == 0;
    if (argc < 3) {
        fputs("usage: murmo-launcher REPORT_FD PROGRAM [ARGUMENT...]\n"
              "       murmo-launcher REPORT_FD " LAUNCHER_COMMAND_FROM " COMMAND_FD\n",
              stderr);
        return launcherNotStarted;
    }
    reportFd = inheritedDescriptor(argv[1]);
    const int commandFd = waitsForCommand ? inheritedDescriptor(argv[3]) : -1;
    if (reportFd < 0 || (waitsForCommand && commandFd < 0))
        return launcherNotStarted;

    sigset_t waited, inheritedMask;
    sigemptyset(&waited);
    for (int i = 0; i < waitedCount; ++i)
        sigaddset(&waited, waitedFor[i]);
    sigprocmask(SIG_BLOCK, &waited, &inheritedMask);
    /* A handler, never "ignore": an ignored SIGCHLD would reap the program
     * before the launcher has seen how it ended. The program gets back what
     * the launcher was given. */
    struct sigaction waking, inherited[waitedCount];
    memset(&waking, 0, sizeof waking);
    waking.sa_handler = wake;
    sigemptyset(&waking.sa_mask);
    for (int i = 0; i < waitedCount; ++i)
        sigaction(waitedFor[i], &waking, &inherited[i]);

    /* Without a group of its own the program does not run at all: a group
     * that is not the run's alone could not be ended as a whole. */
    callerGroup = getpgrp();
    if (setpgid(0, 0) != 0) {
        reportNotStarted("no process group of its own", errno);
        return launcherNotStarted;
    }
    group = getpid();
    prctl(PR_SET_PDEATHSIG, launcherEndAtOnce);
    /* The caller died before the death signal was set: nobody is left to
     * run the program for. */
    if (callerIsGone())
        return launcherNotStarted;
    /* Started ahead of its run, everything above done already: the command
     * comes when the run does. A caller that goes meanwhile closes it. */
    char **const program = waitsForCommand ? readCommand(commandFd) : argv + 2;
    if (!program) {
        reportNotStarted("no command", EINVAL);
        return launcherNotStarted;
    }

    /* Why the exec failed, from the child; closed unwritten by a successful
     * exec. A pipe rather than the memory the child borrows: under the
     * thread sanitizer a vfork is a fork. */
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) {
        reportNotStarted("pipe", errno);
        return launcherNotStarted;
    }
    /* vfork: the child borrows the launcher's memory until its exec, so none
     * of it is copied; that took the launcher's own cost per run from about
     * 0.75 ms to 0.55 ms (perf stat, launcher and /bin/true against
     * /bin/true alone, when it was linked dynamically). The child only makes
     * system calls and ends in execv or _exit. */
    const pid_t child = startProgram(program, inherited, &inheritedMask, started[1]);
    if (child < 0) {
        reportNotStarted("vfork", errno);
        return launcherNotStarted;
    }
    close(started[1]);
    int execError = 0;
    ssize_t told;
    do
        told = read(started[0], &execError, sizeof execError);
    while (told < 0 && errno == EINTR);
    close(started[0]);
    if (told == (ssize_t)sizeof execError) {
        int status;
        reap(child, &status);
        reportNotStarted(NULL, execError);
        return launcherNotStarted;
    }

    int status = 0;
    for (;;) {
        siginfo_t info;
        const int arrived = sigwaitinfo(&waited, &info);
        if (arrived == launcherAskToEnd) {
            /* Passed on once: the launcher gets its own copy too. */
            if (info.si_pid != group)
                kill(-group, SIGTERM);
        } else if (arrived == launcherEndAtOnce) {
            /* Whatever it takes: when the launcher cannot leave the group,
             * it goes with it (its caller then learns nothing more). */
            if (!endTheRest())
                kill(-group, SIGKILL);
        } else if (arrived == SIGCHLD) {
            const pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child)
                break;
        }
    }
    /* Whatever the program started and left behind ends with it. Should the
     * launcher not be able to leave the group, its caller ends the group
     * once the launcher has ended. */
    endTheRest();
    reportEnd(status);
    return endAs(status);
}
