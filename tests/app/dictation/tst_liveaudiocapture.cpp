#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <csignal>
#include <limits>
#include <mutex>

#include <sys/resource.h>

#include <sndfile.h>

#include "dictation/liveaudiocapture.h"
#include "fakeaudioinputsource.h"
#include "platform/audiocapturestream.h"
#include "sanitizerbuild.h"
#include "wavtestutil.h"

using Sizes = QList<int>;

// Counts the allocations this thread makes while `countingAllocations` is
// set: every allocation of the program, Qt's containers included, passes
// through malloc. Under a sanitizer, whose runtime owns malloc (a program's
// own crashes it at start), the runtime's allocation hook counts instead.
namespace {
thread_local bool countingAllocations = false;
thread_local int allocationsCounted = 0;
void countAllocation()
{
    if (countingAllocations)
        ++allocationsCounted;
}
} // namespace
#ifdef MURMO_SANITIZER_OWNS_MALLOC
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, size_t),
                                                         void (*onFree)(const volatile void *));
namespace {
const bool allocationHookInstalled = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void *, size_t) { countAllocation(); }, [](const volatile void *) {});
} // namespace
#else
extern "C" void *__libc_malloc(size_t size);
extern "C" void *malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
#endif

// A stop that reports no failure; otherwise shows the failure's text.
#define VERIFY_RECORDED(stopCall)                                                                  \
    do {                                                                                           \
        const std::optional<AudioCaptureError> failure_ = (stopCall);                              \
        QVERIFY2(!failure_, failure_ ? qPrintable(failure_->description()) : "");                  \
    } while (false)

// A capture on a fake microphone that is already delivering.
struct Rig
{
    explicit Rig(double preRoll = 0.4, AudioInputFormat format = {})
        : input(format), capture(preRoll, input.makeSource(), [] { return true; })
    {
        capture.warmupIfAuthorized();
        QTRY_VERIFY_WITH_TIMEOUT(input.isRunning(), 10000);
    }

    // Feeds the ramp on from where it stands, one buffer per size.
    void feed(const Sizes &sizes)
    {
        for (int size : sizes) {
            QVERIFY(input.push(ramp(next, size)));
            next += size;
        }
    }
    void feedSilence(int frames) { QVERIFY(input.push(QVector<qint16>(frames, 0))); }
    // The ramp on, kept in the device until the capture asks for it.
    void hold(const Sizes &sizes)
    {
        for (int size : sizes) {
            input.hold(ramp(next, size));
            next += size;
        }
    }

    FakeAudioInput input;
    LiveAudioCapture capture;
    qint64 next = 0;
};

static Sizes repeated(int count, int size)
{
    return Sizes(count, size);
}

// True when the samples continue the ramp from `first` without a gap or a
// repeat; names the first mismatch otherwise.
static bool isRampFrom(const QVector<qint16> &samples, qint64 first, QString *why)
{
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const qint16 expected = qint16(quint16((first + i) & 0xFFFF));
        if (samples[i] != expected) {
            *why = QStringLiteral("sample %1 is %2, expected %3").arg(i).arg(samples[i]).arg(expected);
            return false;
        }
    }
    return true;
}

// A platform capture stream whose deliveries the test makes, on its own thread.
class FakeCaptureStream final : public AudioCaptureStream
{
public:
    explicit FakeCaptureStream(SamplesHandler *handler) : m_handler(handler) {}
    QString backendName() const override { return QStringLiteral("fake"); }
    int sampleRate() const override { return 16000; }
    int channelCount() const override { return 1; }
    bool open(SamplesHandler handler, QString *) override
    {
        *m_handler = std::move(handler);
        return true;
    }
    void close() override { *m_handler = nullptr; }
    bool isOpen() const override { return bool(*m_handler); }
    void setPace(Pace) override {}
    void deliverCapturedAudio(bool) override {}

private:
    SamplesHandler *m_handler;
};

// A capture on the platform's input source over a fake stream, delivering
// as the test calls `deliver`.
struct StreamRig
{
    StreamRig()
    {
        capture.warmupIfAuthorized();
    }
    AudioCaptureStream::SamplesHandler deliver;
    LiveAudioCapture capture{0.4, std::make_unique<PlatformAudioInputSource>(std::make_unique<FakeCaptureStream>(&deliver)),
                             [] { return true; }};
};

class TestLiveAudioCapture : public QObject
{
    Q_OBJECT

private slots:
    void preRollLimit_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("frames");
        QTest::newRow("16 kHz, 0.4 s") << 16000 << 0.4 << qint64(6400);
        QTest::newRow("48 kHz, 0.4 s") << 48000 << 0.4 << qint64(19200);
        QTest::newRow("44.1 kHz, 0.4 s") << 44100 << 0.4 << qint64(17640);
        QTest::newRow("truncated") << 16000 << 0.00009 << qint64(1);
        QTest::newRow("none") << 16000 << 0.0 << qint64(0);
        QTest::newRow("negative") << 16000 << -1.0 << qint64(0);
        QTest::newRow("not a number") << 16000 << std::nan("") << qint64(0);
        QTest::newRow("infinite") << 16000 << std::numeric_limits<double>::infinity() << qint64(0);
        QTest::newRow("beyond 64 bits") << 16000 << 1e300 << qint64(0);
    }
    void preRollLimit()
    {
        QFETCH(int, sampleRate);
        QFETCH(double, seconds);
        QFETCH(qint64, frames);
        QCOMPARE(LiveAudioCapture::preRollFrameLimit(sampleRate, seconds), frames);
    }

    // The test runs with PULSE_SERVER pointing nowhere. A server that takes
    // the connection and then never answers counts as none as well.
    void withoutAnAnsweringServerQtMultimediaCaptures_data()
    {
        QTest::addColumn<bool>("silentServer");
        QTest::newRow("no server") << false;
        QTest::newRow("a server that never answers") << true;
    }
    void withoutAnAnsweringServerQtMultimediaCaptures()
    {
        QFETCH(bool, silentServer);
        QTemporaryDir dir;
        QLocalServer server;
        const QByteArray previous = qgetenv("PULSE_SERVER");
        auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", previous); });
        if (silentServer) {
            QVERIFY(server.listen(dir.filePath(QStringLiteral("native"))));
            qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(server.fullServerName()));
        }
        const std::unique_ptr<PlatformAudioInputSource> source = makeDefaultAudioInputSource();
        QCOMPARE(source->backendName(), QStringLiteral("Qt Multimedia"));
        QCOMPARE(source->format(), (AudioInputFormat{16000, 1}));
    }

    void defaultCaptureIsSixteenKilohertzMono()
    {
        FakeAudioInput input;
        LiveAudioCapture capture(LiveAudioCapture::defaultPreRollSeconds, input.makeSource(), [] { return false; });
        QCOMPARE(capture.maxPreRollFrames(), qint64(6400));
        QCOMPARE(capture.tapFormat(), (AudioInputFormat{16000, 1}));
    }

    void preRollKeepsWholeBuffers_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<Sizes>("buffers");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("count");
        QTest::newRow("settles below the limit") << 16000 << 0.4 << repeated(9, 1024) << qint64(6144) << 6;
        QTest::newRow("48 kHz settles at 18 buffers") << 48000 << 0.4 << repeated(30, 1024) << qint64(18432) << 18;
        QTest::newRow("exactly the limit stays") << 16000 << 0.4 << repeated(4, 1600) << qint64(6400) << 4;
        QTest::newRow("one frame more drops the oldest")
            << 16000 << 0.4 << (repeated(4, 1600) << 1) << qint64(4801) << 4;
        QTest::newRow("a buffer longer than the limit") << 16000 << 0.4 << Sizes{6401} << qint64(0) << 0;
        QTest::newRow("a long buffer after short ones") << 16000 << 0.4 << Sizes{1000, 7000} << qint64(0) << 0;
        QTest::newRow("no pre-roll") << 16000 << 0.0 << repeated(3, 1024) << qint64(0) << 0;
    }
    void preRollKeepsWholeBuffers()
    {
        QFETCH(int, sampleRate);
        QFETCH(double, seconds);
        QFETCH(Sizes, buffers);
        QFETCH(qint64, frames);
        QFETCH(int, count);
        Rig rig(seconds, {sampleRate, 1});
        rig.feed(buffers);
        QCOMPARE(rig.capture.preRollFrameCount(), frames);
        QCOMPARE(rig.capture.preRollBufferCount(), count);

        // What it holds is the newest audio, in order, whatever the turns of its ring.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preroll.wav"));
        rig.capture.startRecording(path);
        rig.feedSilence(16);
        VERIFY_RECORDED(rig.capture.stopRecording());
        const WavContents wav = readWav(path);
        QCOMPARE(wav.samples.mid(0, frames), ramp(rig.next - frames, frames));
        QCOMPARE(wav.samples.size(), qsizetype(frames + 16));
    }

    // An idle microphone delivers two seconds at a time for hours: once
    // warm, a delivery allocates nothing, however the pre-roll turns.
    void aSteadyDeliveryAllocatesNothing_data()
    {
        QTest::addColumn<int>("frames");
        QTest::newRow("two seconds") << 32000;
        QTest::newRow("two seconds and a sample") << 32001;
        QTest::newRow("a recording period") << 160;
    }
    void aSteadyDeliveryAllocatesNothing()
    {
        QFETCH(int, frames);
        StreamRig rig;
        QTRY_VERIFY(rig.deliver);
        AudioCaptureStream::SamplesHandler &deliver = rig.deliver;
        LiveAudioCapture &capture = rig.capture;
        const QVector<qint16> audio = ramp(0, frames);
#ifdef MURMO_SANITIZER_OWNS_MALLOC
        QVERIFY(allocationHookInstalled);
#endif
        // The count sees an allocation when one is made.
        allocationsCounted = 0;
        countingAllocations = true;
        const QByteArray probe(4096, 'x');
        countingAllocations = false;
        QVERIFY(allocationsCounted > 0);
        for (int i = 0; i < 50; ++i)
            deliver(audio.constData(), frames);
        allocationsCounted = 0;
        countingAllocations = true;
        for (int i = 0; i < 50; ++i)
            deliver(audio.constData(), frames);
        countingAllocations = false;
        QCOMPARE(allocationsCounted, 0);
        QVERIFY(capture.preRollFrameCount() > 0);
    }

    // A delivery of two seconds, as an idle microphone hands over, is cut so
    // that the newest buffers are whole: the pre-roll holds as much as it may.
    void aLongDeliveryFillsThePreRollWithWholeBuffers_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<qint64>("held");
        QTest::newRow("two seconds and a sample") << 32001 << qint64(6 * 1024);
        QTest::newRow("whole buffers only") << 8 * 1024 << qint64(6 * 1024);
        QTest::newRow("shorter than a buffer") << 700 << qint64(700);
    }
    void aLongDeliveryFillsThePreRollWithWholeBuffers()
    {
        QFETCH(int, frames);
        QFETCH(qint64, held);
        StreamRig rig;
        QTRY_VERIFY(rig.deliver);
        AudioCaptureStream::SamplesHandler &deliver = rig.deliver;
        LiveAudioCapture &capture = rig.capture;
        const QVector<qint16> audio = ramp(0, frames);
        deliver(audio.constData(), frames);
        QCOMPARE(capture.preRollFrameCount(), held);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.wav"));
        capture.startRecording(path);
        VERIFY_RECORDED(capture.stopRecording());
        const WavContents wav = readWav(path);
        QCOMPARE(wav.samples, ramp(frames - held, held));
    }

    void recordingStartsWithThePreRoll()
    {
        QTemporaryDir dir;
        Rig rig;
        rig.feed(repeated(10, 1024));
        const QString path = dir.filePath(QStringLiteral("sub/folder/recording.wav"));
        rig.capture.startRecording(path);
        QVERIFY(rig.capture.isRecording());
        rig.feed(repeated(5, 1024));
        // The pre-roll keeps rolling while recording...
        QCOMPARE(rig.capture.preRollFrameCount(), qint64(6 * 1024));
        VERIFY_RECORDED(rig.capture.stopRecording());
        QVERIFY(!rig.capture.isRecording());
        // ...and starts afresh at the stop: what was recorded opens no later recording.
        QCOMPARE(rig.capture.preRollFrameCount(), qint64(0));

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QCOMPARE(wav.sampleRate, 16000);
        QCOMPARE(wav.channels, 1);
        QCOMPARE(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // The newest six whole buffers before the start, then the five after.
        QCOMPARE(wav.samples.size(), qsizetype(11 * 1024));
        QString why;
        QVERIFY2(isRampFrom(wav.samples, 4 * 1024, &why), qPrintable(why));
    }

    void aClickBeforeTheStartIsTheFirstSound()
    {
        QTemporaryDir dir;
        Rig rig;
        for (int i = 0; i < 8; ++i)
            rig.feedSilence(1024);
        QVector<qint16> click(1024, 0);
        click[100] = 20000;
        QVERIFY(rig.input.push(click));
        rig.feedSilence(1024);
        const QString path = dir.filePath(QStringLiteral("click.wav"));
        rig.capture.startRecording(path);
        rig.feedSilence(1024);
        VERIFY_RECORDED(rig.capture.stopRecording());

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QCOMPARE(wav.samples.size(), qsizetype(7 * 1024));
        qsizetype firstSound = -1;
        for (qsizetype i = 0; i < wav.samples.size() && firstSound < 0; ++i) {
            if (wav.samples[i] != 0)
                firstSound = i;
        }
        // Four silent buffers of the pre-roll, then the click at its place.
        QCOMPARE(firstSound, qsizetype(4 * 1024 + 100));
        QCOMPARE(wav.samples[firstSound], qint16(20000));
    }

    // A press right after a release (a second dictation while the first is
    // pasted) begins with what was heard since the stop, at most the 0.4 s
    // pre-roll: never with the end of the recording before, whose last
    // words would be transcribed twice. A press later gets the whole pre-roll.
    void aRecordingRightAfterAnotherBeginsWhereItEnded_data()
    {
        QTest::addColumn<Sizes>("between");
        QTest::addColumn<qsizetype>("preRollFrames");
        // 1024 frames are 64 ms; the pre-roll holds at most 6,400 frames of whole buffers.
        QTest::newRow("0.16 s later") << Sizes{1024, 1024, 512} << qsizetype(2560);
        QTest::newRow("at once") << Sizes{} << qsizetype(0);
        QTest::newRow("a second later") << repeated(16, 1024) << qsizetype(6 * 1024);
    }
    void aRecordingRightAfterAnotherBeginsWhereItEnded()
    {
        QFETCH(Sizes, between);
        QFETCH(qsizetype, preRollFrames);
        QTemporaryDir dir;
        Rig rig;
        rig.feed(repeated(8, 1024));
        const QString first = dir.filePath(QStringLiteral("first.wav"));
        const QString second = dir.filePath(QStringLiteral("second.wav"));
        rig.capture.startRecording(first);
        rig.feed(repeated(2, 1024));
        VERIFY_RECORDED(rig.capture.stopRecording());
        const qint64 firstEnd = rig.next;
        rig.feed(between);
        rig.capture.startRecording(second);
        rig.feed(repeated(1, 1024));
        VERIFY_RECORDED(rig.capture.stopRecording());

        QString why;
        const WavContents a = readWav(first);
        QCOMPARE(a.samples.size(), qsizetype(8 * 1024));
        QVERIFY2(isRampFrom(a.samples, 2 * 1024, &why), qPrintable(why));
        const WavContents b = readWav(second);
        QCOMPARE(b.samples.size(), preRollFrames + 1024);
        QVERIFY2(isRampFrom(b.samples, rig.next - 1024 - preRollFrames, &why), qPrintable(why));
        QVERIFY(rig.next - 1024 - preRollFrames >= firstEnd);
    }

    // The microphone keeps delivering from its own thread while recordings
    // start and stop: every file is one unbroken run of the feed.
    // The input delivers in periods: what it still holds at a start is the
    // newest audio of the pre-roll, and at a stop the last words.
    void whatTheInputStillHoldsIsTaken_data()
    {
        QTest::addColumn<Sizes>("beforeStart");
        QTest::addColumn<Sizes>("heldAtStart");
        QTest::addColumn<Sizes>("during");
        QTest::addColumn<Sizes>("heldAtStop");
        QTest::addColumn<qint64>("firstFrame");
        QTest::addColumn<qsizetype>("frames");

        // The pre-roll holds at most 6,400 frames of whole buffers.
        QTest::newRow("tail held at the stop")
            << repeated(8, 1024) << Sizes{} << repeated(3, 1024) << Sizes{1024, 576} << qint64(2 * 1024)
            << qsizetype(6 * 1024 + 3 * 1024 + 1600);
        QTest::newRow("newest pre-roll held at the start")
            << repeated(8, 1024) << Sizes{1024, 576} << repeated(2, 1024) << Sizes{} << qint64(4 * 1024)
            << qsizetype(4 * 1024 + 1600 + 2 * 1024);
        QTest::newRow("both, no audio in between") << repeated(3, 1024) << Sizes{512} << Sizes{} << Sizes{256}
                                                   << qint64(0) << qsizetype(3 * 1024 + 512 + 256);
    }

    void whatTheInputStillHoldsIsTaken()
    {
        QFETCH(Sizes, beforeStart);
        QFETCH(Sizes, heldAtStart);
        QFETCH(Sizes, during);
        QFETCH(Sizes, heldAtStop);
        QFETCH(qint64, firstFrame);
        QFETCH(qsizetype, frames);

        QTemporaryDir dir;
        Rig rig;
        rig.feed(beforeStart);
        rig.hold(heldAtStart);
        const QString path = dir.filePath(QStringLiteral("held.wav"));
        rig.capture.startRecording(path);
        QCOMPARE(rig.input.heldBuffers(), 0);
        rig.feed(during);
        rig.hold(heldAtStop);
        VERIFY_RECORDED(rig.capture.stopRecording());
        QCOMPARE(rig.input.heldBuffers(), 0);
        // Only the stop waits for the device's next delivery, on the thread
        // that owns the input.
        QCOMPARE(rig.input.flushesWaitingForNext(), 1);
        QCOMPARE(rig.input.flushThread(), QThread::currentThread());

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QString why;
        QVERIFY2(isRampFrom(wav.samples, firstFrame, &why), qPrintable(why));
        // Everything up to the stop is in, nothing twice.
        QCOMPARE(wav.samples.size(), frames);
        QCOMPARE(firstFrame + qint64(frames), rig.next);
    }

    void aStopWithoutRecordingWaitsForNothing()
    {
        Rig rig;
        rig.hold(Sizes{1024});
        QVERIFY(!rig.capture.stopRecording());
        QCOMPARE(rig.input.flushesWaitingForNext(), 0);
        QCOMPARE(rig.input.heldBuffers(), 1);
    }

    void noGapAndNoRepeatWhileTheMicrophoneRuns()
    {
        QTemporaryDir dir;
        Rig rig;
        std::atomic<bool> stop{false};
        std::mutex startsMutex;
        QList<qint64> bufferStarts; // ramp position of every buffer fed
        QThread *feeder = QThread::create([&] {
            qint64 next = 0;
            int i = 0;
            while (!stop.load()) {
                const int size = 64 + (i++ * 397) % 1400;
                {
                    std::lock_guard lock(startsMutex);
                    bufferStarts << next;
                }
                rig.input.push(ramp(next, size));
                next += size;
                if (i % 8 == 0)
                    QThread::usleep(500);
            }
        });
        feeder->start();

        QStringList paths;
        for (int round = 0; round < 6; ++round) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.capture.preRollFrameCount() > 3000, 10000);
            const QString path = dir.filePath(QStringLiteral("take-%1.wav").arg(round));
            rig.capture.startRecording(path);
            QThread::msleep(5 + 7 * round);
            VERIFY_RECORDED(rig.capture.stopRecording());
            paths << path;
        }
        stop = true;
        feeder->wait();
        delete feeder;

        for (const QString &path : paths) {
            const WavContents wav = readWav(path);
            QVERIFY(wav.ok);
            QVERIFY(!wav.samples.isEmpty());
            // Starts at the beginning of a buffer that was fed...
            const qint64 firstValue = quint16(wav.samples.first());
            bool startsABuffer = false;
            for (qint64 start : std::as_const(bufferStarts))
                startsABuffer = startsABuffer || (start & 0xFFFF) == firstValue;
            QVERIFY2(startsABuffer, qPrintable(path));
            // ...and runs on without a gap or a repeat.
            QString why;
            QVERIFY2(isRampFrom(wav.samples, firstValue, &why), qPrintable(path + QStringLiteral(": ") + why));
        }
    }

    void levels_data()
    {
        QTest::addColumn<QVector<qint16>>("samples");
        QTest::addColumn<double>("level");
        QTest::newRow("digital silence") << QVector<qint16>(1024, 0) << 0.0;
        QVector<qint16> square(1024);
        for (int i = 0; i < square.size(); ++i)
            square[i] = i % 2 ? qint16(-32768) : qint16(32767);
        QTest::newRow("full-scale square") << square << 1.0;
        const qint16 quarter = qint16(std::lround(32768.0 * std::pow(10.0, -25.0 / 20.0)));
        QTest::newRow("rms at -25 dB") << QVector<qint16>(1024, quarter) << 0.5;
        QTest::newRow("rms at -25 dB, odd length") << QVector<qint16>(1021, qint16(-quarter)) << 0.5;
        // Two neighbours at the most negative value square to 2^31 together.
        QVector<qint16> pair(1024, 0);
        pair[6] = pair[7] = qint16(-32768);
        QTest::newRow("two most negative samples in silence") << pair << (50.0 + 20.0 * std::log10(std::pow(2.0, -4.5))) / 50.0;
        QTest::newRow("rms at -50 dB") << QVector<qint16>(1024, qint16(104)) << 0.0;
        QTest::newRow("empty buffer") << QVector<qint16>() << 0.0;
    }
    void levels()
    {
        QFETCH(QVector<qint16>, samples);
        QFETCH(double, level);
        Rig rig;
        QCOMPARE(rig.capture.currentLevel(), 0.0);
        QVERIFY(rig.input.push(samples));
        QVERIFY2(std::fabs(rig.capture.currentLevel() - level) < 0.002,
                 qPrintable(QString::number(rig.capture.currentLevel())));
    }

    void peakIsTheLoudestBufferSoFar()
    {
        Rig rig;
        QCOMPARE(rig.capture.currentPreRollPeak(), 0.0);
        rig.input.push(QVector<qint16>(1024, qint16(1842)));
        const double peak = rig.capture.currentPreRollPeak();
        QVERIFY(peak > 0.45);
        rig.feedSilence(1024);
        QCOMPARE(rig.capture.currentLevel(), 0.0);
        QCOMPARE(rig.capture.currentPreRollPeak(), peak);
        // The metering tick's single read agrees with the two separate ones.
        rig.input.push(QVector<qint16>(1024, qint16(300)));
        const double level = rig.capture.currentLevel();
        QVERIFY(level > 0.0);
        QCOMPARE(rig.capture.currentLevelAndPreRollPeak(), std::make_pair(level, peak));
    }

    void stopWithoutRecordingIsHarmless()
    {
        Rig rig;
        VERIFY_RECORDED(rig.capture.stopRecording());
        VERIFY_RECORDED(rig.capture.stopRecording());
        QVERIFY(!rig.capture.isRecording());
    }

    void warmupNeedsMicrophoneAccess()
    {
        FakeAudioInput input;
        {
            LiveAudioCapture capture(0.4, input.makeSource(), [] { return false; });
            capture.warmupIfAuthorized();
            // A warm-up that had been posted runs here.
            QCoreApplication::processEvents();
        }
        QCOMPARE(input.starts(), 0);

        FakeAudioInput granted;
        LiveAudioCapture capture(0.4, granted.makeSource(), [] { return true; });
        capture.warmupIfAuthorized();
        // Later, not within the call: activating the application must not
        // wait for the input to open.
        QCOMPARE(granted.starts(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(granted.starts(), 1, 10000);
        QCOMPARE(granted.startThread(), QThread::currentThread());
        // Warming a running input leaves it alone.
        capture.warmupIfAuthorized();
        capture.currentLevel();
        QTemporaryDir dir;
        granted.push(QVector<qint16>(512, 1));
        capture.startRecording(dir.filePath(QStringLiteral("a.wav")));
        VERIFY_RECORDED(capture.stopRecording());
        QCOMPARE(granted.starts(), 1);
    }

    void aStartWhoseInputFailsTouchesNoFile()
    {
        QTemporaryDir dir;
        FakeAudioInput input;
        input.failStartsWith(QStringLiteral("device busy"));
        LiveAudioCapture capture(0.4, input.makeSource(), [] { return true; });
        const QString folder = dir.filePath(QStringLiteral("cache"));
        const QString path = folder + QStringLiteral("/recording.wav");
        try {
            capture.startRecording(path);
            QFAIL("the start should have failed");
        } catch (const AudioCaptureError &error) {
            QCOMPARE(error.kind(), AudioCaptureError::Kind::inputUnavailable);
            QVERIFY(error.description().contains(QStringLiteral("device busy")));
        }
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!capture.isRecording());

        // The next start tries the input again.
        input.failStartsWith(QString());
        capture.startRecording(path);
        QVERIFY(capture.isRecording());
        input.push(QVector<qint16>(256, 3));
        VERIFY_RECORDED(capture.stopRecording());
        QCOMPARE(readWav(path).samples.size(), qsizetype(256));
    }

    // What the pre-roll held is from before the input stopped: the
    // recording on the reopened input begins with what that one heard.
    void anInputStoppedByThePlatformIsReopened()
    {
        QTemporaryDir dir;
        Rig rig;
        rig.feed(repeated(4, 1024));
        rig.input.loseDevice();
        const QString path = dir.filePath(QStringLiteral("a.wav"));
        rig.capture.startRecording(path);
        QCOMPARE(rig.input.starts(), 2);
        rig.feed({512});
        VERIFY_RECORDED(rig.capture.stopRecording());
        const WavContents wav = readWav(path);
        QCOMPARE(wav.samples.size(), qsizetype(512));
        QString why;
        QVERIFY2(isRampFrom(wav.samples, 4 * 1024, &why), qPrintable(why));
    }

    // The sound server went away: nothing heard before may open a later
    // recording, and no start reopens an input that comes back by itself.
    void aLostInputEmptiesThePreRoll()
    {
        QTemporaryDir dir;
        Rig rig;
        rig.feed(repeated(6, 1024));
        QVERIFY(rig.capture.preRollFrameCount() > 0);
        rig.input.interrupt(AudioInputSource::Interruption::lost);
        QCOMPARE(rig.capture.preRollFrameCount(), qint64(0));
        QCOMPARE(rig.capture.currentLevel(), 0.0);

        const QString path = dir.filePath(QStringLiteral("a.wav"));
        // Said as such: the user is told the server is away, not that the
        // microphone failed.
        try {
            rig.capture.startRecording(path);
            QFAIL("a start without a sound server recorded");
        } catch (const AudioCaptureError &error) {
            QCOMPARE(error.kind(), AudioCaptureError::Kind::soundServerAway);
        }
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!rig.capture.isRecording());
        QCOMPARE(rig.input.starts(), 1);

        rig.input.interrupt(AudioInputSource::Interruption::restored);
        rig.next += 4096; // lost with the server
        rig.feed({512});
        rig.capture.startRecording(path);
        rig.feed({256});
        VERIFY_RECORDED(rig.capture.stopRecording());
        QVERIFY(!rig.capture.lastRecordingWasCut());
        const WavContents wav = readWav(path);
        QCOMPARE(wav.samples.size(), qsizetype(768));
        QString why;
        QVERIFY2(isRampFrom(wav.samples, 6 * 1024 + 4096, &why), qPrintable(why));
    }

    // Lost during a recording, back before its end: what comes then goes
    // on into the same file, and the stop tells of the cut in one line.
    // Not back by the end: what came before is kept, and told of the same.
    void aRecordingGoesOnWhenTheInputIsBack_data()
    {
        QTest::addColumn<bool>("back");
        QTest::newRow("back before the stop") << true;
        QTest::newRow("still away at the stop") << false;
    }
    void aRecordingGoesOnWhenTheInputIsBack()
    {
        QFETCH(bool, back);
        QTemporaryDir dir;
        Rig rig(0.0);
        const QString path = dir.filePath(QStringLiteral("a.wav"));
        rig.capture.startRecording(path);
        rig.feed({1024});
        rig.input.interrupt(AudioInputSource::Interruption::lost);
        rig.next += 4096;
        if (back) {
            rig.input.interrupt(AudioInputSource::Interruption::restored);
            rig.feed({1024});
        }
        expectCutLine(back, back ? QStringLiteral("0.13") : QStringLiteral("0.06"));
        VERIFY_RECORDED(rig.capture.stopRecording());
        QVERIFY(rig.capture.lastRecordingWasCut());
        const WavContents wav = readWav(path);
        QCOMPARE(wav.samples.size(), qsizetype(back ? 2048 : 1024));
        QString why;
        QVERIFY2(isRampFrom(wav.samples.first(1024), 0, &why), qPrintable(why));
        if (back)
            QVERIFY2(isRampFrom(wav.samples.last(1024), 1024 + 4096, &why), qPrintable(why));
    }

    void aRecordingWithoutAudioIsAFailure()
    {
        QTemporaryDir dir;
        Rig rig(0.0);
        rig.feed({1024});
        rig.capture.startRecording(dir.filePath(QStringLiteral("silent.wav")));
        // The microphone delivers nothing more (lost, or never really open).
        const std::optional<AudioCaptureError> failure = rig.capture.stopRecording();
        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind(), AudioCaptureError::Kind::nothingRecorded);
        QVERIFY(!failure->description().isEmpty());
    }

    void aFolderThatCannotBeMadeFailsTheStart()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Rig rig;
        rig.feed({1024});
        try {
            rig.capture.startRecording(dir.filePath(QStringLiteral("file/sub/a.wav")));
            QFAIL("the start should have failed");
        } catch (const AudioCaptureError &error) {
            QCOMPARE(error.kind(), AudioCaptureError::Kind::couldNotCreateFolder);
        }
        QVERIFY(!rig.capture.isRecording());
    }

    // Writes beyond a small file-size limit fail with EFBIG, as on a full disk.
    void writeFailures()
    {
        QTemporaryDir dir;
        Rig rig;
        rig.feed(repeated(4, 1024));
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
        rlimit small = previous;
        small.rlim_cur = 4096;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);

        const QString path = dir.filePath(QStringLiteral("full.wav"));
        bool threw = false;
        try {
            rig.capture.startRecording(path);
        } catch (const AudioCaptureError &error) {
            threw = error.kind() == AudioCaptureError::Kind::couldNotWriteFile;
        }
        const bool recording = rig.capture.isRecording();
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        // The pre-roll did not fit: the start fails and nothing records.
        QVERIFY(threw);
        QVERIFY(!recording);
    }
};

QTEST_GUILESS_MAIN(TestLiveAudioCapture)
#include "tst_liveaudiocapture.moc"
