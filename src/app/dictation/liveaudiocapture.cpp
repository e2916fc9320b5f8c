#include "dictation/liveaudiocapture.h"

#include "dictation/capturecut.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>
#include <span>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/audiometermath.h"
#include "common/murmologging.h"
#include "common/workers.h"
#include "dictation/wavfilewriter.h"

namespace {

// Sum of the squares of `n` samples, exact.
quint64 sumOfSquares(const qint16 *samples, qint64 n)
{
    quint64 sum = 0;
    qint64 i = 0;
#if defined(__SSE2__)
    // Eight samples a step: pairs of squares summed in 32-bit lanes (at most
    // 2^31 each, exact as unsigned), widened into two 64-bit sums.
    __m128i wide = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
        const __m128i pairs = _mm_madd_epi16(x, x);
        wide = _mm_add_epi64(wide, _mm_unpacklo_epi32(pairs, zero));
        wide = _mm_add_epi64(wide, _mm_unpackhi_epi32(pairs, zero));
    }
    quint64 lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), wide);
    sum = lanes[0] + lanes[1];
#endif
    for (; i < n; ++i)
        sum += quint64(qint32(samples[i]) * qint32(samples[i]));
    return sum;
}

} // namespace

struct LiveAudioCapture::Private
{
    Private(double seconds, std::unique_ptr<AudioInputSource> input, AuthorizationCheck authorized)
        : preRollSeconds(seconds), isAuthorized(std::move(authorized)), source(std::move(input))
    {
    }
    ~Private()
    {
        // Before the state its deliveries reach.
        source.reset();
    }

    // Fixed after construction; read from any thread.
    double preRollSeconds;
    qint64 maxPreRollFrames = 0;
    AudioInputFormat tapFormat;
    AuthorizationCheck isAuthorized;

    // The owner thread only. Posted warm-ups run through `context`, and are
    // dropped with it.
    std::unique_ptr<AudioInputSource> source;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();

    // Written by the delivering thread, read by anyone: the metering tick
    // never waits for a delivery.
    std::atomic<double> latestLevel = 0.0;
    std::atomic<double> latestPreRollPeak = 0.0;

    // The pre-roll and the recording, taken by the delivering thread for
    // each buffer and by the owner thread to start and stop a recording.
    mutable QMutex mutex;
    // The pre-roll as a ring of samples made once, and the lengths of the
    // whole buffers it holds, oldest first: an idle microphone delivers for
    // hours, and a delivery allocates nothing.
    std::vector<qint16> preRollRing;
    qint64 preRollFirstFrame = 0;
    qint64 preRollFrameCount = 0;
    // A ring too, grown only when a delivery holds more buffers than ever.
    std::vector<qint64> preRollLengths = std::vector<qint64>(64);
    std::size_t preRollOldestLength = 0;
    std::size_t preRollBufferCount = 0;
    std::unique_ptr<WavFileWriter> outputFile;
    bool isRecording = false;
    QString liveWriteError;
    // The input's losses during the recording in progress.
    CaptureCut cut;
    // Frames in the file last completed.
    qint64 framesKept = 0;

    // Set by the delivering thread between a loss of the input and its
    // return; the owner thread does not reopen an input that is coming back
    // by itself.
    std::atomic<bool> inputLost = false;
    // The owner thread only: whether the last recording lost its input.
    bool lastRecordingCut = false;

    void ensureEngineRunning()
    {
        if (source->isRunning())
            return;
        if (inputLost.load())
            throw AudioCaptureError(AudioCaptureError::Kind::soundServerAway, QString());
        {
            // A new input: what the pre-roll holds is from before the old one
            // stopped, never the moment before a press.
            QMutexLocker lock(&mutex);
            clearPreRoll();
        }
        source->start([this](std::span<const AudioBuffer> delivery) { receive(delivery); });
    }

    // The delivering thread, when the input goes away on its own and when
    // it is back. A recording goes on into its file once the input is back;
    // its loss is told once, when it stops.
    void interrupted(AudioInputSource::Interruption what)
    {
        const bool lost = what == AudioInputSource::Interruption::lost;
        inputLost.store(lost);
        QMutexLocker lock(&mutex);
        if (lost) {
            // Whatever comes next is not the moment before this audio.
            clearPreRoll();
            latestLevel.store(0.0, std::memory_order_relaxed);
        }
        if (isRecording) {
            cut.interrupted(what);
            return;
        }
        if (lost)
            qCWarning(lcCapture, "the microphone went away with the sound server; it reopens as soon as the server "
                                 "is back");
        else
            qCInfo(lcCapture, "the sound server is back: the microphone is open again");
    }

    void clearPreRoll()
    {
        preRollBufferCount = 0;
        preRollFirstFrame = 0;
        preRollFrameCount = 0;
    }

    // The delivering thread, for every delivery in the order captured. Each
    // buffer is measured; the pre-roll takes a copy of only those it keeps.
    void receive(std::span<const AudioBuffer> delivery)
    {
        double level = latestLevel.load(std::memory_order_relaxed);
        double loudest = 0.0;
        for (const AudioBuffer &buffer : delivery) {
            level = LiveAudioCapture::level(buffer);
            loudest = std::max(loudest, level);
        }
        latestLevel.store(level, std::memory_order_relaxed);
        double peak = latestPreRollPeak.load(std::memory_order_relaxed);
        while (loudest > peak && !latestPreRollPeak.compare_exchange_weak(peak, loudest, std::memory_order_relaxed)) {
        }

        // One step under the lock: a recording starts before a delivery or
        // after it, never in the middle.
        QMutexLocker lock(&mutex);
        appendToPreRoll(delivery);
        if (!isRecording || !outputFile)
            return;
        for (const AudioBuffer &buffer : delivery) {
            if (!outputFile->write(buffer.samples(), buffer.frameCount()) && liveWriteError.isEmpty()) {
                // The recording goes on without this buffer; one line per recording.
                liveWriteError = outputFile->errorString();
                qCWarning(lcCapture).noquote() << QStringLiteral("could not write captured audio: %1").arg(liveWriteError);
            }
        }
    }

    // As if the buffers were appended one by one, each followed by dropping
    // the oldest whole buffers while the pre-roll holds too much: the result
    // is the newest buffers that fit. Those of the delivery that would be
    // dropped before it ends are never copied.
    void appendToPreRoll(std::span<const AudioBuffer> delivery)
    {
        if (maxPreRollFrames <= 0)
            return;
        qint64 fitting = 0;
        std::size_t kept = 0;
        for (auto it = delivery.rbegin(); it != delivery.rend() && fitting + it->frameCount() <= maxPreRollFrames;
             ++it) {
            fitting += it->frameCount();
            ++kept;
        }
        if (kept < delivery.size())
            clearPreRoll();
        for (const AudioBuffer &buffer : delivery.last(kept)) {
            // Whole buffers only: never cut one, drop the oldest instead.
            while (preRollFrameCount + buffer.frameCount() > maxPreRollFrames && preRollBufferCount > 0)
                dropOldestPreRollBuffer();
            copyIntoRing(buffer.samples(), (preRollFirstFrame + preRollFrameCount) % maxPreRollFrames,
                         buffer.frameCount());
            preRollFrameCount += buffer.frameCount();
            if (preRollBufferCount == preRollLengths.size()) {
                std::rotate(preRollLengths.begin(), preRollLengths.begin() + qsizetype(preRollOldestLength),
                            preRollLengths.end());
                preRollOldestLength = 0;
                preRollLengths.resize(2 * preRollLengths.size());
            }
            preRollLengths[(preRollOldestLength + preRollBufferCount++) % preRollLengths.size()] = buffer.frameCount();
        }
    }

    void dropOldestPreRollBuffer()
    {
        const qint64 frames = preRollLengths[preRollOldestLength];
        preRollOldestLength = (preRollOldestLength + 1) % preRollLengths.size();
        --preRollBufferCount;
        preRollFrameCount -= frames;
        preRollFirstFrame = preRollFrameCount == 0 ? 0 : (preRollFirstFrame + frames) % maxPreRollFrames;
    }

    void copyIntoRing(const qint16 *samples, qint64 atFrame, qint64 frames)
    {
        const qint64 channels = tapFormat.channelCount;
        const qint64 first = std::min(frames, maxPreRollFrames - atFrame);
        std::copy_n(samples, first * channels, preRollRing.begin() + atFrame * channels);
        std::copy_n(samples + first * channels, (frames - first) * channels, preRollRing.begin());
    }

    // The pre-roll into the file, oldest first, in at most two pieces.
    bool writePreRoll(WavFileWriter &file) const
    {
        if (preRollFrameCount == 0)
            return true;
        const qint64 channels = tapFormat.channelCount;
        const qint64 first = std::min(preRollFrameCount, maxPreRollFrames - preRollFirstFrame);
        return file.write(preRollRing.data() + preRollFirstFrame * channels, first)
            && (first == preRollFrameCount || file.write(preRollRing.data(), preRollFrameCount - first));
    }

    // Under the lock.
    std::optional<AudioCaptureError> closeOutput()
    {
        if (!outputFile)
            return std::nullopt;
        isRecording = false;
        std::unique_ptr<WavFileWriter> file = std::move(outputFile);
        QString writeError = liveWriteError;
        liveWriteError.clear();
        const bool closed = file->close();
        framesKept = file->framesWritten();
        if (!closed)
            return AudioCaptureError(AudioCaptureError::Kind::couldNotWriteFile, file->path(), file->errorString());
        if (writeError.isEmpty() && !file->errorString().isEmpty()) {
            // The last of the audio held back could not be written.
            writeError = file->errorString();
            qCWarning(lcCapture).noquote() << QStringLiteral("could not write captured audio: %1").arg(writeError);
        }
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
        source = makeDefaultAudioInputSource(AudioInputFormat{});
    if (!isMicrophoneAuthorized)
        isMicrophoneAuthorized = hasDefaultAudioInput;
    d = std::make_unique<Private>(preRollSeconds, std::move(source), std::move(isMicrophoneAuthorized));
    Private *p = d.get();
    d->source->setInterruptionHandler([p](AudioInputSource::Interruption what) { p->interrupted(what); });
    d->tapFormat = d->source->format();
    d->maxPreRollFrames = preRollFrameLimit(d->tapFormat.sampleRate, preRollSeconds);
    d->preRollRing.resize(std::size_t(d->maxPreRollFrames * d->tapFormat.channelCount));
}

LiveAudioCapture::~LiveAudioCapture()
{
    // Close the input first, so nothing more arrives, then complete any open file.
    d->context.reset();
    d->source->stop();
    QMutexLocker lock(&d->mutex);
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
    // The sum of squares in whole numbers is exact (a buffer would need 2^33
    // full-scale frames to overflow it) and costs little for every buffer
    // of an idle microphone; the root and the decibels in single precision.
    const quint64 sum = stride == 1 ? sumOfSquares(samples, n) : [&] {
        quint64 strided = 0;
        for (qint64 i = 0; i < n; ++i)
            strided += quint64(qint32(samples[i * stride]) * qint32(samples[i * stride]));
        return strided;
    }();
    const float rms = float(std::sqrt(double(sum) / double(n)) / 32768.0);
    const float decibels = 20.0f * std::log10(std::max(rms, 0.000001f));
    return AudioMeterMath::normalizedLevel(decibels, -50.0f);
}

void LiveAudioCapture::warmupIfAuthorized()
{
    if (!d->isAuthorized())
        return;
    Private *p = d.get();
    Workers::post(d->context.get(), [p] {
        try {
            p->ensureEngineRunning();
        } catch (...) {
            // A start of a recording tries again and reports it.
        }
    });
}

void LiveAudioCapture::startRecording(const QString &filePath)
{
    d->lastRecordingCut = false;
    d->ensureEngineRunning();
    // From now on the input hands audio over as it comes; what it holds is
    // the newest audio before the start: into the pre-roll with it.
    d->source->setRecording(true);
    d->source->flush(false);

    try {
        const QString folder = QFileInfo(filePath).absolutePath();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
        if (ec || !QFileInfo(folder).isDir())
            throw AudioCaptureError(AudioCaptureError::Kind::couldNotCreateFolder, folder,
                                    ec ? QString::fromStdString(ec.message()) : QString());

        auto file = std::make_unique<WavFileWriter>(filePath, d->tapFormat.sampleRate, d->tapFormat.channelCount);

        // One step under the lock: no buffer is taken between the switch to
        // recording and the end of the pre-roll, so the file holds the
        // pre-roll and then every later buffer, none twice and none missing.
        QMutexLocker lock(&d->mutex);
        d->closeOutput();
        d->outputFile = std::move(file);
        d->isRecording = true;
        d->liveWriteError.clear();
        d->cut = {};
        const bool written = d->writePreRoll(*d->outputFile);
        // Into the file now: a pre-roll that cannot be written fails the start.
        if (!written || !d->outputFile->flush()) {
            AudioCaptureError error(AudioCaptureError::Kind::couldNotWriteFile, d->outputFile->path(),
                                    d->outputFile->errorString());
            d->isRecording = false;
            d->outputFile.reset();
            throw error;
        }
    } catch (...) {
        d->source->setRecording(false);
        throw;
    }
}

std::optional<AudioCaptureError> LiveAudioCapture::stopRecording()
{
    {
        QMutexLocker lock(&d->mutex);
        if (!d->isRecording)
            return d->closeOutput();
    }
    // The end of what was said may not have reached us yet: take it before
    // completing the file.
    if (d->source->isRunning())
        d->source->flush(true);
    std::optional<AudioCaptureError> failure;
    CaptureCut cut;
    qint64 framesKept = 0;
    {
        QMutexLocker lock(&d->mutex);
        failure = d->closeOutput();
        // Everything up to here is in this file: a recording started right
        // after it begins with what came since, never with its end again
        // (a press 0.16 s after the release would have the last words of
        // this one transcribed twice).
        d->clearPreRoll();
        cut = d->cut;
        framesKept = d->framesKept;
    }
    d->source->setRecording(false);
    d->lastRecordingCut = cut.happened();
    cut.report(double(framesKept) / double(qMax(1, d->tapFormat.sampleRate)));
    return failure;
}

bool LiveAudioCapture::lastRecordingWasCut() const
{
    return d->lastRecordingCut;
}

double LiveAudioCapture::currentLevel() const
{
    return d->latestLevel.load(std::memory_order_relaxed);
}

double LiveAudioCapture::currentPreRollPeak() const
{
    return d->latestPreRollPeak.load(std::memory_order_relaxed);
}

std::pair<double, double> LiveAudioCapture::currentLevelAndPreRollPeak() const
{
    return {currentLevel(), currentPreRollPeak()};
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
    QMutexLocker lock(&d->mutex);
    return d->preRollFrameCount;
}

int LiveAudioCapture::preRollBufferCount() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->preRollBufferCount);
}

bool LiveAudioCapture::isRecording() const
{
    QMutexLocker lock(&d->mutex);
    return d->isRecording;
}
