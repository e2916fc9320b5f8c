#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/audiocapturestream.h"

// The sample layout every capture path works in: signed 16-bit integers,
// interleaved when there is more than one channel.
struct AudioInputFormat
{
    int sampleRate = 16000;
    int channelCount = 1;

    qint64 bytesPerFrame() const { return qint64(channelCount) * qint64(sizeof(qint16)); }
    friend bool operator==(const AudioInputFormat &, const AudioInputFormat &) = default;
};

// One captured buffer: whole frames of interleaved signed 16-bit samples.
// Holds its own (implicitly shared, read-only) copy of the audio, or a part
// of one shared with other buffers, or borrows memory it does not own.
class AudioBuffer
{
public:
    AudioBuffer() = default;
    // `bytes` must hold whole frames of `channelCount` channels.
    AudioBuffer(QByteArray bytes, int channelCount);
    // `frameCount` frames of `bytes` from `firstFrame` on.
    AudioBuffer(QByteArray bytes, qint64 firstFrame, qint64 frameCount, int channelCount);
    // Frames in memory that stays the caller's and is valid only as long
    // as the caller says: nothing is copied.
    static AudioBuffer borrowing(const qint16 *samples, qint64 frameCount, int channelCount);

    const qint16 *samples() const { return m_samples; }
    qint64 frameCount() const { return m_frameCount; }
    int channelCount() const { return m_channelCount; }
    // This buffer when it holds its audio, else a copy that does: what a
    // receiver keeps beyond the delivery.
    AudioBuffer owned() const;

private:
    QByteArray m_bytes;
    const qint16 *m_samples = nullptr;
    int m_channelCount = 1;
    qint64 m_frameCount = 0;
    bool m_borrowed = false;
};

// A microphone that delivers buffers. The production one is the system's
// default input through the platform's capture stream; tests feed synthetic
// buffers through the same face, so everything above it runs without a
// device.
//
// start(), stop(), isRunning(), flush() and setRecording() are called on one
// thread, the source's owner thread, which must run an event loop. The
// handler may be called on that thread or on any other, one call at a time;
// it must return quickly. Each call hands over one delivery of the device:
// whole buffers, oldest first, which may borrow the device's memory for the
// length of the call (AudioBuffer::owned() keeps one).
class AudioInputSource
{
public:
    using BufferHandler = std::function<void(std::span<const AudioBuffer> delivery)>;
    using Interruption = AudioCaptureStream::Interruption;
    using InterruptionHandler = AudioCaptureStream::InterruptionHandler;

    virtual ~AudioInputSource() = default;

    // Fixed for the life of the source.
    virtual AudioInputFormat format() const = 0;
    // Opens the device and starts delivering. Throws AudioCaptureError
    // (inputUnavailable) when it cannot.
    virtual void start(BufferHandler handler) = 0;
    // Closes the device; no handler call starts after it returns.
    virtual void stop() = 0;
    // False before start(), after stop(), and once the platform has stopped
    // the device on its own (device lost).
    virtual bool isRunning() const = 0;

    // Told, on the handler's thread and in order with the deliveries, when
    // the running device is lost and when it delivers again into the same
    // handler (a source that reopens it by itself). Set before start(); kept
    // across stop() and start(). A source that cannot tell reports nothing.
    virtual void setInterruptionHandler(InterruptionHandler handler) { Q_UNUSED(handler); }

    // Hands the handler, before returning, what the device has captured but
    // not delivered yet. With `waitForNext` the audio of the moment of the
    // call must be in too, even where that means waiting, about one delivery
    // period at most, for the device's next delivery: a recording that stops
    // must not lose its last words to a device that delivers in large
    // periods. A source that delivers as it captures has nothing to do.
    virtual void flush(bool waitForNext) { Q_UNUSED(waitForNext); }

    // Whether a recording runs: while idle a source may deliver in long
    // periods (the pre-roll only needs the audio unbroken, and each delivery
    // wakes a thread), while recording it delivers every few milliseconds.
    virtual void setRecording(bool recording) { Q_UNUSED(recording); }
};

// The platform's capture stream (PulseAudio, or Qt Multimedia without a
// PulseAudio server) as an input source, in buffers of at most bufferFrames
// frames, delivered on the stream's thread. The buffers of a delivery borrow
// the stream's own memory: while idle a delivery holds two seconds, of which
// the pre-roll keeps the last part, and nothing else is copied.
class PlatformAudioInputSource final : public AudioInputSource
{
public:
    static constexpr qint64 bufferFrames = 1024;

    explicit PlatformAudioInputSource(std::unique_ptr<AudioCaptureStream> stream);
    ~PlatformAudioInputSource() override;

    AudioInputFormat format() const override;
    void start(BufferHandler handler) override;
    void stop() override;
    bool isRunning() const override;
    void setInterruptionHandler(InterruptionHandler handler) override;
    void flush(bool waitForNext) override;
    void setRecording(bool recording) override;

    // "PulseAudio" or "Qt Multimedia".
    QString backendName() const;

private:
    std::unique_ptr<AudioCaptureStream> m_stream;
    BufferHandler m_handler;
    // The stream's thread only: the buffers of the delivery in hand.
    std::vector<AudioBuffer> m_delivery;
};

// The default audio input at `format`, through the platform's choice of backend.
std::unique_ptr<PlatformAudioInputSource> makeDefaultAudioInputSource(AudioInputFormat format = {});

// True when the system has a default audio input. On Linux this is the
// microphone permission: there is no per-application grant to ask for.
bool hasDefaultAudioInput();
