#include "dictation/liveaudiocapture.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/audiometermath.h"
#include "common/murmologging.h"
#include "dictation/wavfilewriter.h"

// A serial queue: one named thread running an event loop, and a context
// object living on it to which work is posted in order.
class LiveAudioCaptureQueue
{
public:
    explicit LiveAudioCaptureQueue(const QString &name)
    {
        m_thread.setObjectName(name);
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    ~LiveAudioCaptureQueue() { shutDown(); }

    // Work posted after this never runs.
    void shutDown()
    {
        if (m_thread.isRunning()) {
            m_thread.quit();
            m_thread.wait();
        }
        // The thread is gone: deleting its context here also drops whatever
        // was still posted to it.
        delete m_context;
        m_context = nullptr;
    }

    QThread *thread() { return &m_thread; }

    void async(std::function<void()> work)
    {
        if (m_context)
            QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
    }

    // Runs `work` on the queue after everything posted before it, waits for
    // it and passes on its result or its exception.
    template <typename Work>
    auto sync(Work &&work) -> decltype(work())
    {
        using Result = decltype(work());
        Q_ASSERT(QThread::currentThread() != &m_thread);
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                m_context,
                [&] {
                    try {
                        work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                },
                Qt::BlockingQueuedConnection);
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<Result> result;
            QMetaObject::invokeMethod(
                m_context,
                [&] {
                    try {
                        result.emplace(work());
                    } catch (...) {
                        failure = std::current_exception();
                    }
                },
                Qt::BlockingQueuedConnection);
            if (failure)
                std::rethrow_exception(failure);
            return std::move(*result);
        }
    }

private:
    QThread m_thread;
    QObject *m_context = nullptr;
};

struct LiveAudioCapture::Private
{
    Private(double seconds, std::unique_ptr<AudioInputSource> input, AuthorizationCheck authorized)
        : engineQueue(QStringLiteral("Murmo.LiveAudioCapture.engine")),
          processingQueue(QStringLiteral("Murmo.LiveAudioCapture.processing")),
          preRollSeconds(seconds),
          isAuthorized(std::move(authorized)),
          source(std::move(input))
    {
    }

    // Fixed after construction; read from any thread.
    LiveAudioCaptureQueue engineQueue;
    LiveAudioCaptureQueue processingQueue;
    double preRollSeconds;
    qint64 maxPreRollFrames = 0;
    AudioInputFormat tapFormat;
    AuthorizationCheck isAuthorized;
    // While idle, buffers wait in `arrived` until this much audio has come
    // (or until the next operation on the processing thread), so the idle
    // microphone wakes that thread about once a second instead of once a
    // buffer. Nothing reads the levels while idle.
    qint64 idleBatchFrames = 0;

    // Engine thread only.
    std::unique_ptr<AudioInputSource> source;

    // Buffers handed over by the input and not processed yet, oldest first:
    // the input's thread appends, the processing thread takes them all.
    QMutex arrivedMutex;
    std::vector<AudioBuffer> arrived;
    qint64 arrivedFrames = 0;
    bool processingPosted = false;
    // Mirrors isRecording for the input's thread: while recording, every
    // read is processed at once, for the file and the level meter.
    std::atomic<bool> deliverAtOnce = false;

    // Processing thread only.
    std::vector<AudioBuffer> batch; // the arrivals being processed
    std::deque<AudioBuffer> preRollBuffers;
    qint64 preRollFrameCount = 0;
    std::unique_ptr<WavFileWriter> outputFile;
    bool isRecording = false;
    double latestLevel = 0.0;
    double latestPreRollPeak = 0.0;
    QString liveWriteError;

    void ensureEngineRunningLocked()
    {
        if (source->isRunning())
            return;
        source->start([this](const AudioBuffer &buffer) { enqueue(buffer); });
    }

    // The input's thread: hand the buffer on and return. One hand-off wakes
    // the processing thread for everything that arrived until it runs.
    void enqueue(const AudioBuffer &buffer)
    {
        bool post = false;
        {
            QMutexLocker lock(&arrivedMutex);
            arrived.push_back(buffer);
            arrivedFrames += buffer.frameCount();
            if (!processingPosted && (deliverAtOnce.load(std::memory_order_relaxed) || arrivedFrames >= idleBatchFrames)) {
                processingPosted = true;
                post = true;
            }
        }
        if (post)
            processingQueue.async([this] { processArrived(); });
    }

    // The processing thread, first thing in every block that reads or
    // changes its state: the buffers that arrived before the block are
    // processed before it, in order, as if each had been queued on its own.
    void processArrived()
    {
        {
            QMutexLocker lock(&arrivedMutex);
            batch.swap(arrived);
            arrivedFrames = 0;
            processingPosted = false;
        }
        for (const AudioBuffer &buffer : batch)
            process(buffer);
        // Emptied but not freed: the two lists trade places and keep their
        // room, so the idle rhythm allocates no lists.
        batch.clear();
    }

    void process(const AudioBuffer &buffer)
    {
        latestLevel = LiveAudioCapture::level(buffer);
        latestPreRollPeak = qMax(latestPreRollPeak, latestLevel);
        appendToPreRoll(buffer);
        if (isRecording && outputFile && !outputFile->write(buffer.samples(), buffer.frameCount())) {
            // The recording goes on without this buffer; one line per recording.
            if (liveWriteError.isEmpty()) {
                liveWriteError = outputFile->errorString();
                qCWarning(lcCapture).noquote() << QStringLiteral("could not write captured audio: %1").arg(liveWriteError);
            }
        }
    }

    void appendToPreRoll(const AudioBuffer &buffer)
    {
        preRollBuffers.push_back(buffer);
        preRollFrameCount += buffer.frameCount();
        // Whole buffers only: never cut one, drop the oldest instead.
        while (preRollFrameCount > maxPreRollFrames && !preRollBuffers.empty()) {
            preRollFrameCount -= preRollBuffers.front().frameCount();
            preRollBuffers.pop_front();
        }
    }

    std::optional<AudioCaptureError> closeOutput()
    {
        if (!outputFile)
            return std::nullopt;
        isRecording = false;
        deliverAtOnce = false;
        std::unique_ptr<WavFileWriter> file = std::move(outputFile);
        const QString writeError = liveWriteError;
        liveWriteError.clear();
        const bool closed = file->close();
        if (!closed)
            return AudioCaptureError(AudioCaptureError::Kind::couldNotWriteFile, file->path(), file->errorString());
        if (file->framesWritten() == 0) {
            if (!writeError.isEmpty())
                return AudioCaptureError(AudioCaptureError::Kind::couldNotWriteFile, file->path(), writeError);
            return AudioCaptureError(AudioCaptureError::Kind::nothingRecorded, file->path());
        }
        return std::nullopt;
    }
};

LiveAudioCapture::LiveAudioCapture(double preRollSeconds, std::unique_ptr<AudioInputSource> source,
                                   AuthorizationCheck isMicrophoneAuthorized)
{
    if (!source)
        source = std::make_unique<QtAudioInputSource>(AudioInputFormat{}, inputPeriodMs);
    if (!isMicrophoneAuthorized)
        isMicrophoneAuthorized = hasDefaultAudioInput;
    d = std::make_unique<Private>(preRollSeconds, std::move(source), std::move(isMicrophoneAuthorized));
    d->tapFormat = d->source->format();
    d->maxPreRollFrames = preRollFrameLimit(d->tapFormat.sampleRate, preRollSeconds);
    d->idleBatchFrames = qMax<qint64>(1, d->tapFormat.sampleRate);
}

LiveAudioCapture::~LiveAudioCapture()
{
    // Close the input first, so nothing new is queued, then let the
    // processing thread go and complete any open file.
    d->engineQueue.sync([this] { d->source->stop(); });
    d->engineQueue.shutDown();
    d->processingQueue.shutDown();
    // Both threads are gone: what arrived last still belongs in the file.
    d->processArrived();
    d->closeOutput();
}

qint64 LiveAudioCapture::preRollFrameLimit(int sampleRate, double preRollSeconds)
{
    const double frames = double(sampleRate) * preRollSeconds;
    // Not a number, negative or beyond 64 bits: no pre-roll at all.
    if (!std::isfinite(frames) || frames <= 0.0 || frames >= 9.2e18)
        return 0;
    return qint64(frames);
}

double LiveAudioCapture::level(const AudioBuffer &buffer)
{
    const qint64 n = buffer.frameCount();
    if (n == 0)
        return 0.0;
    const qint16 *samples = buffer.samples();
    const int stride = buffer.channelCount();
    float sum = 0.0f;
    for (qint64 i = 0; i < n; ++i) {
        const float s = float(samples[i * stride]) / 32768.0f;
        sum += s * s;
    }
    const float rms = std::sqrt(sum / float(n));
    const float decibels = 20.0f * std::log10(std::max(rms, 0.000001f));
    return AudioMeterMath::normalizedLevel(decibels, -50.0f);
}

void LiveAudioCapture::warmupIfAuthorized()
{
    if (!d->isAuthorized())
        return;
    Private *p = d.get();
    d->engineQueue.async([p] {
        try {
            p->ensureEngineRunningLocked();
        } catch (...) {
            // A start of a recording tries again and reports it.
        }
    });
}

void LiveAudioCapture::startRecording(const QString &filePath)
{
    d->engineQueue.sync([this] {
        d->ensureEngineRunningLocked();
        // What the device holds is the newest audio before the start: into
        // the pre-roll with it.
        d->source->flush(false);
    });

    const QString folder = QFileInfo(filePath).absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    if (ec || !QFileInfo(folder).isDir())
        throw AudioCaptureError(AudioCaptureError::Kind::couldNotCreateFolder, folder,
                                ec ? QString::fromStdString(ec.message()) : QString());

    auto file = std::make_unique<WavFileWriter>(filePath, d->tapFormat.sampleRate, d->tapFormat.channelCount);

    // One block on the processing thread: no buffer is processed between the
    // switch to recording and the end of the pre-roll, so the file holds the
    // pre-roll and then every later buffer, none twice and none missing.
    std::optional<AudioCaptureError> failure = d->processingQueue.sync([this, &file]() -> std::optional<AudioCaptureError> {
        d->processArrived();
        d->closeOutput();
        d->outputFile = std::move(file);
        d->isRecording = true;
        d->deliverAtOnce = true;
        d->liveWriteError.clear();
        for (const AudioBuffer &buffer : d->preRollBuffers) {
            if (!d->outputFile->write(buffer.samples(), buffer.frameCount())) {
                AudioCaptureError error(AudioCaptureError::Kind::couldNotWriteFile, d->outputFile->path(),
                                        d->outputFile->errorString());
                d->isRecording = false;
                d->deliverAtOnce = false;
                d->outputFile.reset();
                return error;
            }
        }
        return std::nullopt;
    });
    if (failure)
        throw *failure;
}

std::optional<AudioCaptureError> LiveAudioCapture::stopRecording()
{
    // The input hands audio over a period at a time: the end of what was
    // said may still be in the device. Take it, and the delivery that
    // covers this moment, before completing the file.
    if (d->deliverAtOnce) {
        d->engineQueue.sync([this] {
            if (d->source->isRunning())
                d->source->flush(true);
        });
    }
    return d->processingQueue.sync([this] {
        d->processArrived();
        return d->closeOutput();
    });
}

double LiveAudioCapture::currentLevel() const
{
    return d->processingQueue.sync([this] {
        d->processArrived();
        return d->latestLevel;
    });
}

double LiveAudioCapture::currentPreRollPeak() const
{
    return d->processingQueue.sync([this] {
        d->processArrived();
        return d->latestPreRollPeak;
    });
}

std::pair<double, double> LiveAudioCapture::currentLevelAndPreRollPeak() const
{
    return d->processingQueue.sync([this] {
        d->processArrived();
        return std::pair<double, double>(d->latestLevel, d->latestPreRollPeak);
    });
}

double LiveAudioCapture::preRollSeconds() const
{
    return d->preRollSeconds;
}

qint64 LiveAudioCapture::maxPreRollFrames() const
{
    return d->maxPreRollFrames;
}

AudioInputFormat LiveAudioCapture::tapFormat() const
{
    return d->tapFormat;
}

qint64 LiveAudioCapture::preRollFrameCount() const
{
    return d->processingQueue.sync([this] {
        d->processArrived();
        return d->preRollFrameCount;
    });
}

int LiveAudioCapture::preRollBufferCount() const
{
    return d->processingQueue.sync([this] {
        d->processArrived();
        return int(d->preRollBuffers.size());
    });
}

bool LiveAudioCapture::isRecording() const
{
    return d->processingQueue.sync([this] { return d->isRecording; });
}
