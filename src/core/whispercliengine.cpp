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
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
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
// stays held here, and the sanitizers' runtimes are not set up for it. The
// launcher is told when the thread that starts it ends (never before the
// run: that thread waits for it), also when Murmo is killed outright, and
// then ends whisper-cli's whole group. The report descriptor is made
// close-on-exec, so no other program Murmo starts meanwhile keeps it; only
// this copy, the launcher's, stays open across the exec.
__attribute__((no_sanitize("thread"))) void prepareTheLauncher(pid_t murmo, int report)
{
    ::prctl(PR_SET_PDEATHSIG, launcherEndAtOnce);
    // Murmo already gone: it can no longer be told to leave.
    if (::getppid() != murmo)
        ::_exit(launcherNotStarted);
    ::fcntl(report, F_SETFD, 0);
}

// Where the launcher says why whisper-cli was not started: a pipe whose
// reading end Murmo keeps, and whose writing end only the launcher holds
// once it runs.
class ReportChannel
{
public:
    ReportChannel()
    {
        if (::pipe2(m_ends, O_CLOEXEC | O_NONBLOCK) != 0)
            m_ends[0] = m_ends[1] = -1;
    }
    ~ReportChannel()
    {
        closeWritingEnd();
        if (m_ends[0] >= 0)
            ::close(m_ends[0]);
    }
    ReportChannel(const ReportChannel &) = delete;
    ReportChannel &operator=(const ReportChannel &) = delete;

    bool isOpen() const { return m_ends[0] >= 0; }
    int writingEnd() const { return m_ends[1]; }
    void closeWritingEnd()
    {
        if (m_ends[1] >= 0)
            ::close(std::exchange(m_ends[1], -1));
    }
    // What the launcher wrote before it ended; empty when whisper-cli ran.
    QString read() const
    {
        char text[launcherReportMax];
        const ssize_t size = ::read(m_ends[0], text, sizeof text);
        return size > 0 ? QString::fromLocal8Bit(text, size).trimmed() : QString();
    }

private:
    int m_ends[2];
};

} // namespace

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
    // A file path, never a name to search PATH for.
    if (!QFileInfo(m_launcher).isFile() || !QFileInfo(m_launcher).isExecutable()) {
        throw launchFailed(QStringLiteral("Murmo's own murmo-launcher, which runs it, is missing at %1; "
                                          "install Murmo again.")
                               .arg(m_launcher));
    }
    ReportChannel report;
    if (!report.isOpen())
        throw launchFailed(QString::fromLocal8Bit(std::strerror(errno)));

    QProcess process;
    process.setProgram(m_launcher);
    // An absolute program path, so that neither searches PATH for it.
    process.setArguments(QStringList{QString::number(report.writingEnd()),
                                     QFileInfo(command.executableURL).absoluteFilePath()}
                         + command.arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // whisper-cli reads nothing from standard input; never let it wait on ours.
    process.setStandardInputFile(QProcess::nullDevice());

    // Standard output is read only so that its pipe never fills.
    QByteArray standardError;
    auto drain = [&] {
        process.readAllStandardOutput();
        appendTail(standardError, process.readAllStandardError());
    };

    const pid_t murmo = ::getpid();
    const int reportEnd = report.writingEnd();
    process.setChildProcessModifier([murmo, reportEnd] { prepareTheLauncher(murmo, reportEnd); });

    if (cancelled())
        throw CancelledError();
    process.start(QIODevice::ReadOnly);
    report.closeWritingEnd();
    if (!process.waitForStarted(-1))
        throw launchFailed(process.errorString());
    const pid_t launcher = pid_t(process.processId());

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
        // The launcher passes the request on to whisper-cli's whole group.
        ::kill(launcher, launcherAskToEnd);
        if (!process.waitForFinished(terminationGraceMs)) {
            // It ignored the request: no child may outlive its call.
            ::kill(launcher, launcherEndAtOnce);
            if (!process.waitForFinished(terminationGraceMs)) {
                // Only a launcher that no longer works comes here; whisper-cli
                // itself dies with it (its death signal is SIGKILL).
                ::kill(launcher, SIGKILL);
                process.waitForFinished(-1);
            }
        }
        if (stopped)
            throw CancelledError();
        throw TranscriptionEngineError::processTimedOut(*timeoutSeconds);
    }
    drain();

    if (const QString why = report.read(); !why.isEmpty())
        throw launchFailed(why);

    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return;

    // For a child ended by a signal the status is the signal's number, as the
    // platform's process API reports it; it is never 0 (the launcher ends as
    // whisper-cli ended). Standard output is never quoted: it holds the
    // transcript, which no error or log may carry.
    const qint32 code = qint32(process.exitCode());
    QString message = failureReason(standardError);
    if (message.isEmpty())
        message = QStringLiteral("Unknown whisper-cli error.");
    throw TranscriptionEngineError::processFailed(code, message);
}
