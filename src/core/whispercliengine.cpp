#include "core/whispercliengine.h"

#include "core/cancellation.h"
#include "core/murmoerror.h"
#include "core/transcriptionengineerror.h"
#include "launcher/launcherprotocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Strict UTF-8: any invalid byte sequence makes the whole text unusable.
std::optional<QString> decodeStrictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// whisper-cli logs its whole model set-up to standard error, and a runaway
// child can write without end: only the tail is kept, which is where the
// reason for a failure stands. The cut never splits a UTF-8 sequence.
constexpr qsizetype streamTailBytes = 16 * 1024;

void appendTail(QByteArray &kept, const QByteArray &more)
{
    kept += more;
    if (kept.size() <= streamTailBytes)
        return;
    qsizetype cut = kept.size() - streamTailBytes;
    while (cut < kept.size() && (uchar(kept.at(cut)) & 0xC0) == 0x80)
        ++cut;
    kept.remove(0, cut);
}

// What the user is shown of a failure: whisper-cli writes its reason last,
// after the log of its model set-up, so the last whole non-blank lines that
// fit; of a last line too long by itself, its end.
constexpr qsizetype failureReasonLength = 300;

QString failureReason(const QByteArray &standardError)
{
    const std::optional<QString> text = decodeStrictUtf8(standardError);
    if (!text)
        return QString();
    const QStringList lines = text->split(QLatin1Char('\n'));
    QStringList kept;
    qsizetype length = 0;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype added = line.size() + (kept.isEmpty() ? 0 : 1);
        if (length + added > failureReasonLength) {
            if (kept.isEmpty())
                kept.prepend(QChar(0x2026) + line.right(failureReasonLength - 1));
            break;
        }
        kept.prepend(line);
        length += added;
    }
    return kept.join(QLatin1Char('\n'));
}

// A descriptor of Murmo's, closed when it goes.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
};

// A pipe from the launcher to Murmo. Both ends are close-on-exec, so no
// other program Murmo starts meanwhile holds one; the launcher gets its end
// through the spawn's own actions. Neither end is one of the standard
// descriptors 0 to 2 (Murmo may have been started without them), which the
// spawn sets up first and would overwrite. Murmo's end never blocks.
void liftAboveStandardDescriptors(int (&ends)[2])
{
    for (int &end : ends) {
        if (end >= 0 && end <= STDERR_FILENO) {
            const int lifted = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(end);
            end = lifted;
        }
    }
}

struct Pipe
{
    Descriptor reading;
    Descriptor writing;

    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        liftAboveStandardDescriptors(ends);
        reading = Descriptor(ends[0]);
        writing = Descriptor(ends[1]);
        return reading.isOpen() && writing.isOpen() && ::fcntl(reading.get(), F_SETFL, O_NONBLOCK) == 0;
    }
};

// Ended, and not yet reaped.
bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// murmo-launcher as Murmo's child, from its start until it is reaped. The
// launcher leads the run's process group, whose id is the launcher's own:
// that id is signalled only while the launcher is not yet reaped, when no
// other process or group can have it, whatever became of the launcher.
class LauncherProcess
{
public:
    explicit LauncherProcess(pid_t pid) : m_pid(pid), m_pidfd(int(::syscall(SYS_pidfd_open, pid, 0))) {}

    // Whatever way the call leaves, the launcher and its group end first.
    ~LauncherProcess()
    {
        if (m_reaped)
            return;
        endAtOnce();
        siginfo_t info{};
        while (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        endGroup();
        reap();
    }
    LauncherProcess(const LauncherProcess &) = delete;
    LauncherProcess &operator=(const LauncherProcess &) = delete;

    bool hasEnded() const { return ::hasEnded(m_pid); }

    // Waits until the launcher has ended, no longer than `until`, handing
    // `readable` every turn where `watched` may be read (so that no pipe the
    // run writes to fills and stalls it) and asking `stop` at least once per
    // polling interval. Returns whether it has ended.
    template<typename Read, typename Stop>
    bool waitForEnd(const QDeadlineTimer &until, const Descriptor &watched, Read readable, Stop stop) const
    {
        for (;;) {
            if (hasEnded())
                return true;
            if (stop() || until.hasExpired())
                return false;
            const qint64 remaining = until.isForever() ? WhisperCLIEngine::pollIntervalMs : until.remainingTime();
            pollfd looked[2];
            nfds_t count = 0;
            if (watched.isOpen())
                looked[count++] = pollfd{watched.get(), POLLIN, 0};
            // Readable once the launcher has ended: its end wakes the wait
            // at once. Without it (kernels before 5.3) the next turn sees it.
            if (m_pidfd.isOpen())
                looked[count++] = pollfd{m_pidfd.get(), POLLIN, 0};
            if (::poll(looked, count, int(std::clamp<qint64>(remaining, 0, WhisperCLIEngine::pollIntervalMs))) > 0
                && watched.isOpen() && looked[0].revents != 0) {
                readable();
            }
        }
    }

    // The polite request, which the launcher passes on to its group.
    void askToEnd() const { ::kill(m_pid, launcherAskToEnd); }

    // The launcher kills the rest of its group, then reaps whisper-cli and
    // ends; the call then knows whisper-cli is gone when the launcher is.
    void askToEndAtOnce() const { ::kill(m_pid, launcherEndAtOnce); }

    // The whole group at once, the launcher with it (also a stopped one), and
    // the launcher alone should it not have made its group yet.
    void endAtOnce() const
    {
        endGroup();
        ::kill(m_pid, SIGKILL);
    }

    // What the run left behind. Sound only while the launcher is not reaped.
    void endGroup() const { ::kill(-m_pid, SIGKILL); }

    // The launcher's wait status.
    int reap()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return status;
    }

private:
    const pid_t m_pid;
    const Descriptor m_pidfd;
    bool m_reaped = false;
};

// The launcher's one line (launcherprotocol.h), once it has ended; empty
// when it ended without one.
QByteArray readReport(const Descriptor &report)
{
    char text[launcherReportMax];
    ssize_t size;
    do
        size = ::read(report.get(), text, sizeof text);
    while (size < 0 && errno == EINTR);
    return size > 0 ? QByteArray(text, size).trimmed() : QByteArray();
}

// A number after `prefix` in the report, or nothing.
std::optional<int> reportedNumber(const QByteArray &report, const char *prefix)
{
    if (!report.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const int number = report.mid(qsizetype(std::strlen(prefix))).toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

// What is wrong with a launcher that could not be started, for the user:
// Murmo's own installation is broken.
QString whyTheLauncherCannotRun(const QString &launcher, int error)
{
    const QFileInfo file(launcher);
    QString what;
    if (!file.exists())
        what = QStringLiteral("is missing at %1").arg(launcher);
    else if (file.isDir())
        what = QStringLiteral("at %1 is a folder").arg(launcher);
    else if (!file.isExecutable())
        what = QStringLiteral("at %1 is not executable").arg(launcher);
    else
        what = QStringLiteral("at %1 cannot run: %2").arg(launcher, QString::fromLocal8Bit(std::strerror(error)));
    return QStringLiteral("Murmo's own murmo-launcher, which runs it, %1; install Murmo again.").arg(what);
}

// Options and actions of posix_spawn, given back whatever way the call
// leaves.
struct SpawnSetUp
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetUp()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetUp()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetUp(const SpawnSetUp &) = delete;
    SpawnSetUp &operator=(const SpawnSetUp &) = delete;
};

// A launcher running, with Murmo's ends of its standard error and report.
struct StartedLauncher
{
    pid_t pid = 0;
    Descriptor standardError;
    Descriptor report;
};

// Why a launcher did not start: no pipe for it, or the spawn itself.
struct SpawnFailure
{
    bool ofTheSpawn = false;
    int error = 0;
};

// Starts `launcher` with `words` after its report descriptor. `shared` is
// one more descriptor of the caller's the launcher gets under the same
// number, or -1.
std::optional<StartedLauncher> spawnLauncher(const QString &launcher, const std::vector<QByteArray> &words, int shared,
                                             SpawnFailure &failure)
{
    Pipe standardError;
    Pipe report;
    if (!standardError.open() || !report.open()) {
        failure = SpawnFailure{false, errno};
        return std::nullopt;
    }
    std::vector<QByteArray> all{QFile::encodeName(launcher), QByteArray::number(report.writing.get())};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (QByteArray &word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    SpawnSetUp setUp;
    // whisper-cli reads nothing from standard input; never let it wait on ours.
    // Standard output holds the transcript, which no error or log may carry:
    // it goes nowhere. Standard error is read for the reason of a failure.
    ::posix_spawn_file_actions_addopen(&setUp.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&setUp.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setUp.actions, standardError.writing.get(), STDERR_FILENO);
    // The same number: only the launcher's copy loses close-on-exec.
    ::posix_spawn_file_actions_adddup2(&setUp.actions, report.writing.get(), report.writing.get());
    if (shared >= 0)
        ::posix_spawn_file_actions_adddup2(&setUp.actions, shared, shared);
    // No signal blocked by the thread that starts it, and SIGPIPE as it is
    // by default, whatever Murmo does with it (Qt ignores it process-wide
    // once it has used a socket or a child process).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&setUp.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setUp.attributes, &defaults);
    ::posix_spawnattr_setflags(&setUp.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn rather than QProcess, which reaps its child by itself: the
    // launcher is reaped here, and only after its group has been ended (see
    // LauncherProcess). Its start is no slower than QProcess's (300 starts
    // of each, interleaved, within 3 % of each other).
    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, argv.front(), &setUp.actions, &setUp.attributes, argv.data(), environ);
    if (spawnError != 0) {
        failure = SpawnFailure{true, spawnError};
        return std::nullopt;
    }
    return StartedLauncher{pid, std::move(standardError.reading), std::move(report.reading)};
}

// A launcher started ahead of its run, waiting for its command.
struct PreparedLauncher
{
    QString path;
    StartedLauncher started;
    Descriptor command;
};

QMutex preparedMutex;
std::optional<PreparedLauncher> prepared;

// Ends a launcher that will not run anything, and reaps it.
void discard(std::optional<PreparedLauncher> spare)
{
    if (spare) {
        spare->command.reset();
        LauncherProcess gone(spare->started.pid);
    }
}

bool sendAll(const Descriptor &to, const QByteArray &text)
{
    qsizetype sent = 0;
    while (sent < text.size()) {
        const ssize_t size = ::send(to.get(), text.constData() + sent, size_t(text.size() - sent), MSG_NOSIGNAL);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return false;
        sent += size;
    }
    return true;
}

// The prepared launcher, given `command` to run, when there is one for
// `launcher` still waiting.
std::optional<StartedLauncher> takePrepared(const QString &launcher, const std::vector<QByteArray> &command)
{
    std::optional<PreparedLauncher> spare;
    {
        QMutexLocker lock(&preparedMutex);
        spare = std::exchange(prepared, std::nullopt);
    }
    if (!spare || spare->path != launcher || hasEnded(spare->started.pid)) {
        discard(std::move(spare));
        return std::nullopt;
    }
    QByteArray text;
    for (const QByteArray &word : command)
        text += word + '\0';
    if (!sendAll(spare->command, text)) {
        discard(std::move(spare));
        return std::nullopt;
    }
    return std::optional<StartedLauncher>(std::move(spare->started));
}

} // namespace

bool WhisperCLIEngine::prepareLauncher(const QString &launcher)
{
    QMutexLocker lock(&preparedMutex);
    if (prepared && prepared->path == launcher && !hasEnded(prepared->started.pid))
        return true;
    discard(std::exchange(prepared, std::nullopt));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    liftAboveStandardDescriptors(ends);
    Descriptor ours(ends[0]);
    Descriptor theirs(ends[1]);
    if (!ours.isOpen() || !theirs.isOpen())
        return false;
    SpawnFailure failure;
    std::optional<StartedLauncher> started =
        spawnLauncher(launcher, {LAUNCHER_COMMAND_FROM, QByteArray::number(theirs.get())}, theirs.get(), failure);
    if (!started)
        return false;
    prepared = PreparedLauncher{launcher, std::move(*started), std::move(ours)};
    return true;
}

QString WhisperCLIEngine::bundledLauncherPath()
{
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString beside =
        QDir::cleanPath(QFileInfo(program).absolutePath() + QLatin1Char('/') + QStringLiteral(MURMO_LAUNCHER_FROM_PROGRAM));
    const QString buildTree = QStringLiteral(MURMO_BUILD_TREE) + QLatin1Char('/');
    if (!QFileInfo::exists(beside) && program.startsWith(buildTree))
        return QStringLiteral(MURMO_BUILD_TREE_LAUNCHER);
    return beside;
}

WhisperCLIEngine::WhisperCLIEngine(const WhisperCLIConfiguration &config,
                                   std::shared_ptr<const Cancellation> cancellation, const QString &launcher)
    : m_config(config), m_cancellation(std::move(cancellation)), m_launcher(launcher)
{
}

bool WhisperCLIEngine::cancelled() const
{
    return m_cancellation && m_cancellation->isCancelled();
}

TranscriptionResult WhisperCLIEngine::transcribe(const TranscriptionRequest &request)
{
    QMutexLocker serial(&m_serial);

    const WhisperCLICommandBuilder builder(m_config);
    const WhisperCLICommand command = builder.makeCommand(request.audioFileURL, request.id);

    // The transcript file holds what was said: it goes once it has been
    // read, and also when the run failed after writing it.
    struct RemoveWhenDone
    {
        QString path;
        ~RemoveWhenDone() { QFile::remove(path); }
    } transcriptFile{command.outputTextURL};

    run(command, m_config.executionTimeoutSeconds);

    if (!QFileInfo::exists(command.outputTextURL))
        throw TranscriptionEngineError::outputMissing(command.outputTextURL);

    QFile file(command.outputTextURL);
    if (!file.open(QIODevice::ReadOnly)) {
        throw PlatformError(PlatformError::Kind::readFailed,
                            QStringLiteral("Could not read the transcript file at %1: %2")
                                .arg(command.outputTextURL, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw PlatformError(PlatformError::Kind::readFailed,
                            QStringLiteral("Could not read the transcript file at %1: %2")
                                .arg(command.outputTextURL, file.errorString()));
    }
    const std::optional<QString> text = decodeStrictUtf8(bytes);
    if (!text) {
        throw PlatformError(PlatformError::Kind::readFailed,
                            QStringLiteral("The transcript file at %1 is not valid UTF-8 text.")
                                .arg(command.outputTextURL));
    }

    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        throw TranscriptionEngineError::emptyTranscript(request.audioFileURL);

    return TranscriptionResult(request.id, trimmed, request.audioFileURL, QDateTime::currentDateTimeUtc());
}

void WhisperCLIEngine::run(const WhisperCLICommand &command, std::optional<double> timeoutSeconds)
{
    auto launchFailed = [&](const QString &why) {
        return PlatformError(PlatformError::Kind::launchFailed,
                             QStringLiteral("Could not start %1: %2").arg(command.executableURL, why));
    };
    // A file path, never a name to search PATH for; an absolute program path,
    // so that the launcher does not search either.
    std::vector<QByteArray> words{QFile::encodeName(QFileInfo(command.executableURL).absoluteFilePath())};
    for (const QString &argument : command.arguments)
        words.push_back(QFile::encodeName(argument));

    if (cancelled())
        throw CancelledError();
    std::optional<StartedLauncher> started = takePrepared(m_launcher, words);
    if (!started) {
        SpawnFailure failure;
        started = spawnLauncher(m_launcher, words, -1, failure);
        if (!started) {
            throw launchFailed(failure.ofTheSpawn ? whyTheLauncherCannotRun(m_launcher, failure.error)
                                                  : QString::fromLocal8Bit(std::strerror(failure.error)));
        }
    }
    Descriptor &standardError = started->standardError;
    const Descriptor &report = started->report;
    LauncherProcess launcher(started->pid);

    const bool limited = timeoutSeconds && *timeoutSeconds > 0 && !std::isnan(*timeoutSeconds);
    // Limits beyond any real run (or infinite) simply mean no deadline.
    const QDeadlineTimer deadline = limited && *timeoutSeconds < 1e9
        ? QDeadlineTimer(qint64(std::ceil(*timeoutSeconds * 1000.0)), Qt::PreciseTimer)
        : QDeadlineTimer(QDeadlineTimer::Forever);

    // Read while the run goes on, so that a child that writes more than a
    // pipe holds never stalls.
    QByteArray errorTail;
    auto readStandardError = [&] {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t size = ::read(standardError.get(), chunk, sizeof chunk);
            if (size > 0) {
                appendTail(errorTail, QByteArray::fromRawData(chunk, size));
                continue;
            }
            if (size < 0 && errno == EINTR)
                continue;
            if (size == 0)
                standardError.reset(); // every writer is gone
            return;
        }
    };

    bool stopped = false;
    const bool endedByItself = launcher.waitForEnd(deadline, standardError, readStandardError, [&] {
        stopped = cancelled();
        return stopped;
    });
    if (!endedByItself) {
        auto goOn = [] { return false; };
        auto waitAtMost = [&](int ms) {
            return launcher.waitForEnd(QDeadlineTimer(ms), standardError, readStandardError, goOn);
        };
        launcher.askToEnd();
        if (!waitAtMost(terminationGraceMs)) {
            // It ignored the request: no child may outlive its call.
            launcher.askToEndAtOnce();
            if (!waitAtMost(terminationGraceMs)) {
                // A launcher that no longer answers (stopped, or not ours)
                // goes with its group; whisper-cli, no longer the launcher's
                // to reap, is then reaped by whoever inherits it.
                launcher.endAtOnce();
                launcher.waitForEnd(QDeadlineTimer(QDeadlineTimer::Forever), standardError, readStandardError,
                                    goOn);
            }
        }
    }
    // The launcher has ended and is not reaped yet: its group, whatever is
    // left of it (what whisper-cli started, or whisper-cli itself when the
    // launcher was killed), ends now.
    launcher.endGroup();
    if (standardError.isOpen())
        readStandardError();
    const QByteArray reported = readReport(report);
    const int launcherStatus = launcher.reap();

    if (!endedByItself) {
        if (stopped)
            throw CancelledError();
        throw TranscriptionEngineError::processTimedOut(*timeoutSeconds);
    }
    if (reported.startsWith(LAUNCHER_REPORT_NOT_STARTED)) {
        throw launchFailed(
            QString::fromLocal8Bit(reported.mid(qsizetype(std::strlen(LAUNCHER_REPORT_NOT_STARTED)))).trimmed());
    }

    // Standard error's end is what the user is shown of a failure.
    if (const std::optional<int> code = reportedNumber(reported, LAUNCHER_REPORT_EXIT)) {
        if (*code == 0)
            return;
        QString message = failureReason(errorTail);
        if (message.isEmpty())
            message = QStringLiteral("Unknown whisper-cli error.");
        throw TranscriptionEngineError::processFailed(*code, message);
    }
    if (const std::optional<int> signalNumber = reportedNumber(reported, LAUNCHER_REPORT_SIGNAL))
        throw TranscriptionEngineError::processKilled(*signalNumber, failureReason(errorTail));

    // No word from the launcher: it ended before whisper-cli did, which its
    // death signal then ended.
    if (WIFSIGNALED(launcherStatus))
        throw TranscriptionEngineError::launcherKilled(WTERMSIG(launcherStatus));
    if (WEXITSTATUS(launcherStatus) != 0)
        throw TranscriptionEngineError::launcherFailed(WEXITSTATUS(launcherStatus));
}
