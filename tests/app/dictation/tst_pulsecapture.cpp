// Capture from a real sound server: run through scripts/pulse-vmic, which
// starts a private PulseAudio whose default source "vmic" hears whatever is
// played into the sink "vsink", and whose "tmic" hands audio over on a timer,
// as a sound card does, and hears what is played into "tspeaker".
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include <pulse/simple.h>
#include <signal.h>
#include <sndfile.h>

#include "dictation/audiorecorder.h"
#include "dictation/liveaudiocapture.h"
#include "platform/pulse/pulseaudiocapturestream.h"
#include "quickexittestmain.h"
#include "wavtestutil.h"

static constexpr int rate = 16000;

static void writeTone(const QString &path, double frequency, double seconds)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY(file);
    QVector<qint16> samples(qsizetype(seconds * rate));
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = qint16(16000 * std::sin(2 * M_PI * frequency * double(i) / rate));
    QCOMPARE(sf_writef_short(file, samples.constData(), samples.size()), sf_count_t(samples.size()));
    sf_close(file);
}

// Share of a window's energy at one frequency (about 1 for a pure tone).
static double toneShare(const QVector<qint16> &samples, qsizetype start, qsizetype length, double frequency)
{
    const double w = 2 * M_PI * frequency / rate;
    double s1 = 0, s2 = 0, energy = 0;
    for (qsizetype i = start; i < start + length; ++i) {
        const double x = samples[i] / 32768.0;
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    if (energy < length * 1e-4) // quieter than about -40 dB
        return 0.0;
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return power / (energy * length / 2.0);
}

// Frame of the first and last 20 ms window in which the tone dominates; -1
// when it never does.
static std::pair<qsizetype, qsizetype> toneSpan(const QVector<qint16> &samples, double frequency)
{
    const qsizetype window = rate / 50;
    qsizetype first = -1, last = -1;
    for (qsizetype start = 0; start + window <= samples.size(); start += window) {
        if (toneShare(samples, start, window, frequency) > 0.6) {
            if (first < 0)
                first = start;
            last = start + window;
        }
    }
    return {first, last};
}

// Polls every few milliseconds (the event loop runs meanwhile).
static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(3);
    }
    return true;
}

static bool pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A second listener on a source that asks for 1 ms fragments, so that while
// it listens the source hands audio over every millisecond: it notes when a
// sound begins, as exactly as a client can, and then leaves.
class OnsetListener
{
public:
    explicit OnsetListener(const QByteArray &source) : m_source(source) {}
    ~OnsetListener()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    void start()
    {
        m_thread = std::thread([this] { listen(); });
    }
    bool listening() const { return m_listening; }
    bool finished() const { return m_finished; }
    // The moment the first loud sample arrived; empty when none did.
    std::optional<std::chrono::steady_clock::time_point> onset() const
    {
        return m_heard ? std::optional(m_onset) : std::nullopt;
    }

private:
    void listen()
    {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, rate, 1};
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = 32; // 1 ms
        pa_simple *stream = pa_simple_new(nullptr, "murmo-test-onset", PA_STREAM_RECORD, m_source.constData(),
                                          "onset", &spec, nullptr, &attr, nullptr);
        if (stream) {
            m_listening = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            qint16 block[16];
            while (std::chrono::steady_clock::now() < deadline
                   && pa_simple_read(stream, block, sizeof block, nullptr) == 0) {
                if (std::any_of(std::begin(block), std::end(block), [](qint16 x) { return std::abs(x) > 1000; })) {
                    m_onset = std::chrono::steady_clock::now();
                    m_heard = true;
                    break;
                }
            }
            pa_simple_free(stream);
        }
        m_finished = true;
    }

    QByteArray m_source;
    std::thread m_thread;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_heard{false};
    std::chrono::steady_clock::time_point m_onset;
};

// Root mean square of `length` samples from `start`, full scale 1.
static double rms(const QVector<qint16> &samples, qsizetype start, qsizetype length)
{
    double sum = 0;
    for (qsizetype i = start; i < start + length; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(length)) / 32768.0;
}

// First and last sample louder than a tenth of full scale; -1 when none is.
static std::pair<qsizetype, qsizetype> loudSpan(const QVector<qint16> &samples)
{
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 3276) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return {first, last};
}

// The threads of this process with the given name.
static QList<int> threadsNamed(const QByteArray &name)
{
    QList<int> found;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            found << task.toInt();
    }
    return found;
}

// How often a thread of this process has gone to sleep of its own accord.
static qint64 voluntarySwitches(int thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

class TestPulseCapture : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_before;
    QString m_during;
    QString m_last;
    QString m_long;
    QString m_steady;
    QList<QProcess *> m_players;

    void play(const QString &file)
    {
        auto *player = new QProcess(this);
        player->start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), file});
        QVERIFY(player->waitForStarted(10000));
        m_players << player;
    }

    // Plays `file` into the virtual microphone and answers when it began to
    // be heard there, as exactly as a client can: an idle capture keeps what
    // it hears to itself until it is asked for it.
    std::optional<std::chrono::steady_clock::time_point> playAndHear(const QString &file)
    {
        OnsetListener listener("vmic");
        listener.start();
        if (!waitFor([&] { return listener.listening() || listener.finished(); }) || !listener.listening())
            return std::nullopt;
        play(file);
        if (!waitFor([&] { return listener.finished(); }))
            return std::nullopt;
        return listener.onset();
    }

    // Plays `file` to its end: by then the microphone has heard all of it.
    static bool playToEnd(const QString &file)
    {
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), file});
        return player.waitForFinished(15000) && player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
    }

    // The private server's folder: PULSE_SERVER is unix:<folder>/pulse/native.
    static QString serverFolder()
    {
        const QString socket = qEnvironmentVariable("PULSE_SERVER").mid(int(qstrlen("unix:")));
        return QFileInfo(QFileInfo(socket).absolutePath()).absolutePath();
    }

    static bool serverAnswers() { return pactl({QStringLiteral("info")}); }

    // Stops ("stop", as a user or a session ends it) or starts the server
    // again on the same socket.
    static bool pulseVmic(const QString &command)
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral("bash"), {QStringLiteral(MURMO_PULSE_VMIC), command, serverFolder()});
        return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0
            && serverAnswers() == (command == QStringLiteral("start"));
    }

    // As a crash ends it: no goodbye to its clients.
    static bool killServer()
    {
        QFile pidFile(serverFolder() + QStringLiteral("/pulse/pulseaudio.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return false;
        const int pid = pidFile.readAll().split(' ').first().trimmed().toInt();
        return pid > 0 && ::kill(pid, SIGKILL) == 0 && waitFor([] { return !serverAnswers(); });
    }

    // Whether a client's stream records from the server (ours: no other
    // client of this private server records while none of the test's
    // listeners does). The server's own remapped inputs record from their
    // masters with no client: "-" in the third column.
    static bool microphoneIsOpen()
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                                QStringLiteral("source-outputs")});
        if (!process.waitForFinished(10000))
            return false;
        const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        return std::any_of(lines.begin(), lines.end(), [](const QByteArray &line) {
            const QList<QByteArray> columns = line.split('\t');
            return columns.size() > 2 && columns[2] != "-";
        });
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the private sound server of scripts/pulse-vmic");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty());
        m_before = m_dir.filePath(QStringLiteral("before-440.wav"));
        m_during = m_dir.filePath(QStringLiteral("during-1000.wav"));
        writeTone(m_before, 440, 0.15);
        writeTone(m_during, 1000, 0.3);
        m_last = m_dir.filePath(QStringLiteral("last-700.wav"));
        writeTone(m_last, 700, 0.3);
        m_long = m_dir.filePath(QStringLiteral("long-500.wav"));
        writeTone(m_long, 500, 1.0);
        m_steady = m_dir.filePath(QStringLiteral("steady-1000.wav"));
        writeTone(m_steady, 1000, 6.0);
    }

    void cleanup()
    {
        for (QProcess *player : std::as_const(m_players)) {
            player->waitForFinished(10000);
            delete player;
        }
        m_players.clear();
    }

    void theVirtualMicrophoneIsTheDefaultInput()
    {
        QVERIFY(AudioRecorder::microphoneAccessGranted());
        QCOMPARE(AudioRecorder().requestPermission().result(), true);
    }

    void aServerThatAnswersIsUsed()
    {
        QCOMPARE(makeDefaultAudioInputSource()->backendName(), QStringLiteral("PulseAudio"));
    }

    void liveCaptureKeepsWhatWasHeardBeforeTheStart()
    {
        LiveAudioCapture capture;
        capture.warmupIfAuthorized();
        QVERIFY2(waitFor(microphoneIsOpen), "the microphone did not open");

        // A tone that ends before the recording starts...
        const auto onset = playAndHear(m_before);
        QVERIFY2(onset, "the first tone never arrived");
        std::this_thread::sleep_until(*onset + std::chrono::milliseconds(150 + 30));
        const QString path = m_dir.filePath(QStringLiteral("live.wav"));
        capture.startRecording(path);

        // ...and one played while it runs: paplay ends once the sink has
        // played it out, so the microphone has heard all of it by then.
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_during});
        QVERIFY(player.waitForFinished(15000));
        QCOMPARE(player.exitCode(), 0);
        QVERIFY(!capture.stopRecording());

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QCOMPARE(wav.sampleRate, rate);
        QCOMPARE(wav.channels, 1);
        QCOMPARE(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

        const auto [beforeStart, beforeEnd] = toneSpan(wav.samples, 440);
        const auto [duringStart, duringEnd] = toneSpan(wav.samples, 1000);
        qInfo() << "440 Hz at" << beforeStart << beforeEnd << "1000 Hz at" << duringStart << duringEnd << "of"
                << wav.samples.size();
        // The first tone comes from the pre-roll: it lies within its 0.4 s.
        QVERIFY2(beforeStart >= 0, "the tone played before the start is missing");
        QVERIFY(beforeEnd <= capture.maxPreRollFrames());
        QVERIFY2(duringStart >= beforeEnd, "the second tone should follow the first");
        // Most of the 0.3 s tone is there (its first and last windows may be
        // shared with silence).
        QVERIFY(duringEnd - duringStart >= qsizetype(0.2 * rate));
    }

    // The input hands audio over a tenth of a second at a time: a stop right
    // after the last word must still find that word in the file.
    void aToneThatEndsRightBeforeTheStopIsWhole()
    {
        LiveAudioCapture capture;
        capture.warmupIfAuthorized();
        QVERIFY2(waitFor(microphoneIsOpen), "the microphone did not open");
        const QString path = m_dir.filePath(QStringLiteral("last.wav"));
        capture.startRecording(path);

        // paplay ends once the sink has played the tone out, so by then the
        // microphone has heard all of it; the stop follows at once.
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_last});
        QVERIFY(player.waitForFinished(15000));
        QCOMPARE(player.exitCode(), 0);
        QVERIFY(!capture.stopRecording());

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        const auto [start, end] = toneSpan(wav.samples, 700);
        qInfo() << "700 Hz at" << start << end << "of" << wav.samples.size();
        QVERIFY2(start >= 0, "the tone is missing");
        // The whole 0.3 s tone fills at least 14 of the 20 ms windows (one
        // edge window may be mostly silence); a lost end leaves fewer.
        QVERIFY2(end - start >= 14 * (rate / 50), "the end of the tone is missing");
    }

    // A tone that plays on while the recording starts comes out as one
    // unbroken sine: a gap or a repeated piece anywhere (at the end of the
    // pre-roll, between reads, between buffers) breaks its recurrence
    // x[n+1] = 2 cos(w) x[n] - x[n-1].
    void aToneAcrossTheStartHasNoSeam()
    {
        LiveAudioCapture capture;
        capture.warmupIfAuthorized();
        QVERIFY2(waitFor(microphoneIsOpen), "the microphone did not open");
        QVERIFY2(playAndHear(m_long), "the tone never arrived");
        const QString path = m_dir.filePath(QStringLiteral("seam.wav"));
        capture.startRecording(path);
        QVERIFY(waitFor([&] { return capture.currentLevel() < 0.05; }));
        QVERIFY(!capture.stopRecording());

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        const auto [start, end] = toneSpan(wav.samples, 500);
        QVERIFY2(start >= 0, "the tone is missing");
        // It began before the start: the pre-roll holds its first part.
        QVERIFY(end - start >= qsizetype(0.5 * rate));
        const double twoCos = 2 * std::cos(2 * M_PI * 500 / rate);
        const qsizetype window = rate / 50;
        for (qsizetype n = start + window; n + 1 < end - window; ++n) {
            const double residual = wav.samples[n + 1] - twoCos * wav.samples[n] + wav.samples[n - 1];
            // Rounding to 16 bits leaves a few units; a seam leaves thousands.
            if (std::abs(residual) > 100)
                QFAIL(qPrintable(QStringLiteral("the tone breaks at sample %1 (residual %2)").arg(n).arg(residual)));
        }
    }

    // On a source that hands its audio over only when its timer fires, the
    // end of what was said may still wait in the server when the key goes
    // up: a tone that ends 10 ms before the stop is whole all the same, also
    // when the source's period while recording is longer than that.
    void aToneEndingJustBeforeTheStopIsWholeOnATimerDrivenSource_data()
    {
        QTest::addColumn<int>("recordingPeriodMs");
        QTest::newRow("as the app records") << 0;
        QTest::newRow("a source that hands over every 40 ms") << 40;
    }
    void aToneEndingJustBeforeTheStopIsWholeOnATimerDrivenSource()
    {
        QFETCH(int, recordingPeriodMs);
        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("tmic")}));
        auto restore = qScopeGuard([] { pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")}); });
        const int toneMs = 300;
        const QString tone = m_dir.filePath(QStringLiteral("end-%1.wav").arg(recordingPeriodMs));
        writeTone(tone, 700, toneMs / 1000.0);

        std::unique_ptr<AudioInputSource> source;
        if (recordingPeriodMs > 0) {
            PulseAudioCaptureStream::Options options;
            options.recordingPeriodMs = recordingPeriodMs;
            source = std::make_unique<PlatformAudioInputSource>(std::make_unique<PulseAudioCaptureStream>(options));
        }
        LiveAudioCapture capture(LiveAudioCapture::defaultPreRollSeconds, std::move(source), [] { return true; });
        capture.warmupIfAuthorized();
        QVERIFY2(waitFor(microphoneIsOpen), "the microphone did not open");
        const QString path = m_dir.filePath(QStringLiteral("timer-%1.wav").arg(recordingPeriodMs));
        capture.startRecording(path);

        OnsetListener listener("tmic");
        listener.start();
        QVERIFY2(waitFor([&] { return listener.listening() || listener.finished(); }), "the listener did not start");
        QVERIFY(listener.listening());
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("tspeaker"), tone});
        QVERIFY(player.waitForStarted(10000));
        QVERIFY2(waitFor([&] { return listener.finished(); }), "the listener never finished");
        QVERIFY2(listener.onset(), "the tone never arrived");
        // The listener has left: the source is back to the capture's period.
        // Stop 10 ms after the tone has ended (later, never sooner, on a busy
        // machine: the onset was noted after the tone began).
        std::this_thread::sleep_until(*listener.onset() + std::chrono::milliseconds(toneMs + 10));
        QVERIFY(!capture.stopRecording());
        // What was recorded is already in the file; a player still draining
        // into the timer-driven sink on a loaded machine is of no interest.
        if (!player.waitForFinished(15000)) {
            player.kill();
            player.waitForFinished(5000);
        }

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        const auto [first, last] = loudSpan(wav.samples);
        qInfo() << "tone at" << first << last << "of" << wav.samples.size();
        QVERIFY2(first >= 0, "the tone is missing");
        // All 4,800 samples of the tone, up to the rounding of its first and
        // last ones; a lost period leaves 160 (10 ms) or more out.
        QVERIFY2(last - first + 1 >= toneMs * rate / 1000 - 8,
                 qPrintable(QStringLiteral("the tone lasts %1 samples").arg(last - first + 1)));
    }

    // The reader takes what arrived on a clock of its own, however often
    // the source hands audio over (the virtual microphone: about 200 times a
    // second, as a source does that another program asks for 5 ms): every
    // 20 ms while recording, once an idle period (2 s) while idle. Nothing
    // is lost: a delivery brings everything up to it.
    void theReaderWakesOnItsOwnClock_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<int>("spanMs");
        QTest::addColumn<double>("wakesASecond");
        QTest::newRow("recording") << true << 1500 << 70.0;
        QTest::newRow("idle") << false << 4500 << 3.0;
    }
    void theReaderWakesOnItsOwnClock()
    {
        QFETCH(bool, recording);
        QFETCH(int, spanMs);
        QFETCH(double, wakesASecond);
        const QList<int> before = threadsNamed("Murmo.Capture");
        PulseAudioCaptureStream stream;
        std::atomic<qint64> frames{0};
        QString why;
        QVERIFY2(stream.open([&](const qint16 *, qint64 count) { frames += count; }, &why), qPrintable(why));
        QList<int> reader = threadsNamed("Murmo.Capture");
        reader.removeIf([&](int thread) { return before.contains(thread); });
        QCOMPARE(reader.size(), 1);
        if (recording)
            stream.setPace(AudioCaptureStream::Pace::recording);
        stream.deliverCapturedAudio(false);

        const qint64 framesBefore = frames.load();
        const qint64 switchesBefore = voluntarySwitches(reader.first());
        QVERIFY(switchesBefore >= 0);
        QElapsedTimer clock;
        clock.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(spanMs));
        const qint64 switches = voluntarySwitches(reader.first()) - switchesBefore;
        const double seconds = clock.elapsed() / 1000.0;
        stream.deliverCapturedAudio(false);
        const qint64 arrived = frames.load() - framesBefore;
        stream.close();

        qInfo() << "reader woke" << switches / seconds << "times a second, took" << arrived << "frames in" << seconds
                << "s";
        QVERIFY2(switches <= qint64(wakesASecond * seconds), qPrintable(QString::number(switches / seconds)));
        QVERIFY2(arrived >= qint64(0.9 * seconds * rate), qPrintable(QString::number(arrived)));
    }

    // The server stops while a tone plays and starts again: the microphone
    // is open again before the next press, and that recording, made in
    // silence, holds nothing of the tone.
    void aRestartedServerLeavesNothingOfBeforeInTheNextRecording()
    {
        auto restore = qScopeGuard([] { if (!serverAnswers()) pulseVmic(QStringLiteral("start")); });
        LiveAudioCapture capture;
        capture.warmupIfAuthorized();
        QVERIFY2(waitFor(microphoneIsOpen), "the microphone did not open");
        play(m_steady);
        // Heard, so in the pre-roll, and still playing when the server stops.
        QVERIFY2(waitFor([&] { return capture.currentLevel() > 0.5; }), "the tone never arrived");
        QVERIFY(pulseVmic(QStringLiteral("stop")));
        QVERIFY(pulseVmic(QStringLiteral("start")));
        // Open again, and delivering: the pre-roll fills.
        const bool reopened = waitFor(microphoneIsOpen, 10000)
            && waitFor([&] { return capture.preRollFrameCount() > 0; });

        const QString path = m_dir.filePath(QStringLiteral("after-restart.wav"));
        capture.startRecording(path);
        QTest::qWait(500); // the hold
        QVERIFY(!capture.stopRecording());
        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QVERIFY(wav.samples.size() >= qsizetype(0.3 * rate));
        const double opening = rms(wav.samples, 0, qsizetype(0.3 * rate));
        qInfo() << "RMS of the first 0.3 s after the restart:" << opening << "of" << wav.samples.size()
                << "samples; the microphone reopened while idle:" << reopened;
        QVERIFY2(opening < 0.01, qPrintable(QStringLiteral("the recording opens with the old tone (RMS %1)").arg(opening)));
        QVERIFY2(reopened, "the microphone stayed closed until the press");
    }

    // The server goes away during a hold. Stopped and started again before
    // the release, the recording goes on into the same file once it is
    // back; killed and not back by the release, what was recorded before is
    // kept. Either way the stop says in one line that it was cut. While the
    // server is away a start fails and leaves no file behind.
    void aHoldThatLosesTheServer_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("stopped, back before the release") << false;
        QTest::newRow("killed, not back by the release") << true;
    }
    void aHoldThatLosesTheServer()
    {
        QFETCH(bool, killed);
        auto restore = qScopeGuard([] { if (!serverAnswers()) pulseVmic(QStringLiteral("start")); });
        LiveAudioCapture capture;
        capture.warmupIfAuthorized();
        QVERIFY2(waitFor(microphoneIsOpen), "the microphone did not open");
        const QString path = m_dir.filePath(QStringLiteral("lost-%1.wav").arg(killed));
        QElapsedTimer hold;
        capture.startRecording(path);
        hold.start();
        QVERIFY(playToEnd(m_during));
        if (killed) {
            QVERIFY(killServer());
            QTest::qWait(1000); // the hold goes on
        } else {
            QVERIFY(pulseVmic(QStringLiteral("stop")));
            QVERIFY(pulseVmic(QStringLiteral("start")));
            QVERIFY2(waitFor(microphoneIsOpen, 10000), "the microphone did not come back");
            QVERIFY(playToEnd(m_last));
        }
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(killed ? QStringLiteral("went away during the recording and was not "
                                                                        "back by its end: the [0-9.]+ s recorded")
                                                       : QStringLiteral("went away during the recording and came "
                                                                        "back: [0-9.]+ s of it is missing")));
        QVERIFY(!capture.stopRecording());
        const double held = hold.elapsed() / 1000.0;

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        const auto [beforeStart, beforeEnd] = toneSpan(wav.samples, 1000);
        const auto [afterStart, afterEnd] = toneSpan(wav.samples, 700);
        qInfo() << "held" << held << "s, recorded" << double(wav.samples.size()) / rate << "s; 1000 Hz at"
                << beforeStart << beforeEnd << "700 Hz at" << afterStart << afterEnd;
        QVERIFY2(beforeStart >= 0, "what was said before the server went is missing");
        if (!killed) {
            QVERIFY2(afterStart >= 0, "what was said after the server came back is missing");
            QVERIFY(afterStart >= beforeEnd);
        }
        QVERIFY(capture.lastRecordingWasCut());
        if (!killed)
            return;

        const QString live = m_dir.filePath(QStringLiteral("while-away-live.wav"));
        QVERIFY_THROWS_EXCEPTION(AudioCaptureError, capture.startRecording(live));
        QVERIFY(!QFileInfo::exists(live));
        const QString fallback = m_dir.filePath(QStringLiteral("while-away-fallback.wav"));
        AudioRecorder recorder;
        QVERIFY_THROWS_EXCEPTION(AudioRecorderError, recorder.startRecording(fallback));
        qInfo() << "a failed start of the file recorder left" << (QFileInfo::exists(fallback)
                                                                       ? QFileInfo(fallback).size() : -1)
                << "bytes (-1: no file)";
        QVERIFY2(!QFileInfo::exists(fallback), "the failed start left its file behind");
    }

    void theFileRecorderRecordsTheMicrophone()
    {
        AudioRecorder recorder;
        const QString path = m_dir.filePath(QStringLiteral("fallback.wav"));
        recorder.startRecording(path);
        play(m_during);
        QVERIFY2(waitFor([&] { return recorder.currentLevel() > 0.5; }), "the tone never arrived");
        QVERIFY(waitFor([&] { return recorder.currentLevel() < 0.05; }));
        QVERIFY(!recorder.stopRecording());

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QCOMPARE(wav.sampleRate, rate);
        QCOMPARE(wav.channels, 1);
        QCOMPARE(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const auto [start, end] = toneSpan(wav.samples, 1000);
        QVERIFY2(start >= 0, "the tone is missing");
        QVERIFY(end - start >= qsizetype(0.2 * rate));
    }
};

MURMO_QUICK_EXIT_TEST_GUILESS_MAIN(TestPulseCapture)
#include "tst_pulsecapture.moc"
