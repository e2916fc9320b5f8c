#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QtGlobal>

#include <functional>
#include <memory>

class QAudioSource;
class QIODevice;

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
// Holds its own (implicitly shared, read-only) copy of the audio.
class AudioBuffer
{
public:
    AudioBuffer() = default;
    // `bytes` must hold whole frames of `channelCount` channels.
    AudioBuffer(QByteArray bytes, int channelCount);

    const qint16 *samples() const { return reinterpret_cast<const qint16 *>(m_bytes.constData()); }
    qint64 frameCount() const { return m_frameCount; }
    int channelCount() const { return m_channelCount; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    int m_channelCount = 1;
    qint64 m_frameCount = 0;
};

// A microphone that delivers buffers. The production one reads the default
// input through Qt Multimedia; tests feed synthetic buffers through the same
// face, so everything above it runs without a device.
//
// start(), stop() and isRunning() are called on one thread, the source's
// owner thread, which must run an event loop. The handler may be called on
// that thread or on any other; it must return quickly.
class AudioInputSource
{
public:
    using BufferHandler = std::function<void(const AudioBuffer &)>;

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

    // Hands the handler, before returning, what the device has captured but
    // not delivered yet. With `waitForNext` it also waits, about one delivery
    // period at most, for the device's next delivery, so that the audio of
    // the moment of the call is in: a recording that stops must not lose its
    // last words to a device that delivers in large periods. A source that
    // delivers as it captures has nothing to do. Called on the owner thread.
    virtual void flush(bool waitForNext) { Q_UNUSED(waitForNext); }
};

// The default audio input through QAudioSource, in push mode. Reads whatever
// the device has and hands it on in buffers of at most bufferFrames frames.
//
// `periodMs` is how often the sound server hands audio over and Qt's source
// reads it (the stream's fragment size); 0 keeps Qt's own (50 ms). Each
// period wakes the sound server's client thread and the owner thread, so a
// microphone that stays open while idle asks for a longer one; flush()
// covers what a long period still holds when a recording stops.
class QtAudioInputSource final : public AudioInputSource
{
public:
    static constexpr qint64 bufferFrames = 1024;

    explicit QtAudioInputSource(AudioInputFormat format = {}, int periodMs = 0);
    ~QtAudioInputSource() override;

    AudioInputFormat format() const override { return m_format; }
    void start(BufferHandler handler) override;
    void stop() override;
    bool isRunning() const override;
    void flush(bool waitForNext) override;

    int periodMs() const { return m_periodMs; }

private:
    // Reads everything the device holds; false when it held nothing.
    bool drain();

    AudioInputFormat m_format;
    int m_periodMs = 0;
    BufferHandler m_handler;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_device = nullptr;
    QByteArray m_readBuffer;
    QByteArray m_partialFrame;
};

// True when the system has a default audio input. On Linux this is the
// microphone permission: there is no per-application grant to ask for.
bool hasDefaultAudioInput();
