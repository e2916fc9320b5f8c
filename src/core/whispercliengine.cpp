#include "core/whispercliengine.h"

#include "core/cancellation.h"
#include "core/murmoerror.h"
#include "core/transcriptionengineerror.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Runs in the child between fork and exec, where only system calls are
// safe: Qt starts it with a bare clone that shares Murmo's memory until the
// exec (vfork), so any lock another thread of Murmo held at that moment
// stays held here, and the sanitizers' runtimes are not set up for it. It
// gives whisper-cli a process group of its own, with whatever it starts in
// turn (a wrapper script's own whisper-cli), and leaves in that group a
// watcher that ends the whole group once the child has ended: by itself,
// at the time limit, or because Murmo died (the child's death signal,
// below, is SIGKILL, and the watcher is told of it by its own). Nothing
// that whisper-cli started outlives it; the watcher holds no descriptor
// and waits with every signal blocked but its own.
__attribute__((no_sanitize("thread"))) void becomeAGroupThatEndsTogether(pid_t murmo)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Murmo already gone: it can no longer be told to leave.
    if (::getppid() != murmo)
        ::_exit(127);

    const pid_t leader = ::getpid();
    if (::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr) != 0)
        return; // the child itself (or no watcher could be made)

    if (::syscall(SYS_close_range, 0U, ~0U, 0U) != 0) {
        for (int fd = 0; fd < 1024; ++fd)
            ::close(fd);
    }
    struct sigaction wake = {};
    wake.sa_handler = [](int) {};
    ::sigemptyset(&wake.sa_mask);
    ::sigaction(SIGUSR1, &wake, nullptr);
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (::getppid() == leader) {
        sigset_t allButWake = all;
        ::sigdelset(&allButWake, SIGUSR1);
        ::sigsuspend(&allButWake);
    }
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// The child's whole group: whisper-cli, what it started and the watcher.
void signalTheGroup(QProcess &process, int signal)
{
    const pid_t leader = pid_t(process.processId());
    if (leader > 0 && ::kill(-leader, signal) != 0)
        ::kill(leader, signal);
}

} // namespace

WhisperCLIEngine::WhisperCLIEngine(const WhisperCLIConfiguration &config,
                                   std::shared_ptr<const Cancellation> cancellation)
    : m_config(config), m_cancellation(std::move(cancellation))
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
    QProcess process;
    // An absolute program path, so QProcess never searches PATH for it.
    process.setProgram(QFileInfo(command.executableURL).absoluteFilePath());
    process.setArguments(command.arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // whisper-cli reads nothing from standard input; never let it wait on ours.
    process.setStandardInputFile(QProcess::nullDevice());

    // Standard output is read only so that its pipe never fills.
    QByteArray standardError;
    auto drain = [&] {
        process.readAllStandardOutput();
        appendTail(standardError, process.readAllStandardError());
    };

    // The kernel kills the child when the thread that starts it (this one)
    // ends, which is never before the child: this thread waits for it below.
    // So a Murmo that is killed, or crashes, takes its whisper-cli along
    // instead of leaving it to transcribe for nobody, and with it the
    // child's whole group.
    const pid_t murmo = ::getpid();
    process.setChildProcessModifier([murmo] { becomeAGroupThatEndsTogether(murmo); });

    if (cancelled())
        throw CancelledError();
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        throw PlatformError(PlatformError::Kind::launchFailed,
                            QStringLiteral("Could not start %1: %2")
                                .arg(command.executableURL, process.errorString()));
    }

    const bool limited = timeoutSeconds && *timeoutSeconds > 0 && !std::isnan(*timeoutSeconds);
    // Limits beyond any real run (or infinite) simply mean no deadline.
    const QDeadlineTimer deadline = limited && *timeoutSeconds < 1e9
        ? QDeadlineTimer(qint64(std::ceil(*timeoutSeconds * 1000.0)), Qt::PreciseTimer)
        : QDeadlineTimer(QDeadlineTimer::Forever);

    // waitForFinished() reads both pipes while it waits, so a child that
    // writes more than a pipe holds never stalls; each step lasts at most one
    // polling interval, after which the deadline is checked again.
    bool stopped = false;
    while (process.state() != QProcess::NotRunning) {
        if (cancelled()) {
            stopped = true;
            break;
        }
        if (deadline.hasExpired())
            break;
        const qint64 remaining = deadline.isForever() ? pollIntervalMs : deadline.remainingTime();
        process.waitForFinished(int(std::clamp<qint64>(remaining, 1, pollIntervalMs)));
        drain();
    }

    if (process.state() != QProcess::NotRunning) {
        signalTheGroup(process, SIGTERM);
        if (!process.waitForFinished(terminationGraceMs)) {
            // It ignored the request: no child may outlive its call.
            signalTheGroup(process, SIGKILL);
            process.waitForFinished(-1);
        }
        if (stopped)
            throw CancelledError();
        throw TranscriptionEngineError::processTimedOut(*timeoutSeconds);
    }
    drain();

    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return;

    // For a child ended by a signal the status is the signal's number, as the
    // platform's process API reports it; it is never 0. Standard output is
    // never quoted: it holds the transcript, which no error or log may carry.
    const qint32 code = qint32(process.exitCode());
    QString message = failureReason(standardError);
    if (message.isEmpty())
        message = QStringLiteral("Unknown whisper-cli error.");
    throw TranscriptionEngineError::processFailed(code, message);
}
