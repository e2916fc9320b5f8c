#include "dictation/audiorecorder.h"

#include "dictation/capturecut.h"

#include <QDebug>
#include <QFile>
#include <QFuture>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

#include "common/audiometermath.h"
#include "common/murmologging.h"
#include "dictation/wavfilewriter.h"

QString AudioRecorderError::description() const
{
    return QStringLiteral("Could not start microphone recording.");
}

struct AudioRecorder::Session
{
    std::unique_ptr<AudioInputSource> source;
    // The input may deliver on a thread of its own: the file and the level
    // sums are taken under the lock.
    QMutex mutex;
    std::unique_ptr<WavFileWriter> file;
    // Mean square of channel 0 over what arrived since the last level read.
    double sumOfSquares = 0.0;
    qint64 samplesSinceRead = 0;
    double lastLevel = 0.0;
    QString writeError;
    // What the recording lost while the input was away.
    CaptureCut cut;

    void receive(const AudioBuffer &buffer)
    {
        QMutexLocker lock(&mutex);
        if (!file)
            return;
        if (!file->write(buffer.samples(), buffer.frameCount()) && writeError.isEmpty()) {
            writeError = file->errorString();
            qCWarning(lcCapture).noquote() << QStringLiteral("could not write recorded audio: %1").arg(writeError);
        }
        const qint16 *samples = buffer.samples();
        const int stride = buffer.channelCount();
        for (qint64 i = 0; i < buffer.frameCount(); ++i) {
            const double s = double(samples[i * stride]) / 32768.0;
            sumOfSquares += s * s;
        }
        samplesSinceRead += buffer.frameCount();
    }
};

AudioRecorder::AudioRecorder(PermissionCheck permissionCheck, SourceFactory makeSource)
    : m_permissionCheck(std::move(permissionCheck)), m_makeSource(std::move(makeSource))
{
    if (!m_permissionCheck)
        m_permissionCheck = &AudioRecorder::microphoneAccessGranted;
    if (!m_makeSource)
        m_makeSource = [] { return makeDefaultAudioInputSource(AudioInputFormat{16000, 1}); };
}

AudioRecorder::~AudioRecorder()
{
    stopRecording();
}

bool AudioRecorder::microphoneAccessGranted()
{
    return hasDefaultAudioInput();
}

QFuture<bool> AudioRecorder::requestPermission() const
{
    return QtFuture::makeReadyFuture(m_permissionCheck());
}

void AudioRecorder::startRecording(const QString &filePath)
{
    stopRecording();

    auto session = std::make_shared<Session>();
    session->source = m_makeSource();
    const AudioInputFormat format = session->source->format();
    // Thrown unchanged: the file itself could not be made.
    session->file = std::make_unique<WavFileWriter>(filePath, format.sampleRate, format.channelCount);

    // The level meter and the end of the recording follow the voice closely.
    session->source->setRecording(true);
    std::weak_ptr<Session> weak = session;
    // A source that reopens its device by itself goes on into the file once
    // the input is back; the loss is told when the recording stops.
    session->source->setInterruptionHandler([weak](AudioInputSource::Interruption what) {
        if (auto s = weak.lock()) {
            QMutexLocker lock(&s->mutex);
            s->cut.interrupted(what);
        }
    });
    m_lastRecordingCut = false;
    try {
        session->source->start([weak](std::span<const AudioBuffer> delivery) {
            if (auto s = weak.lock()) {
                for (const AudioBuffer &buffer : delivery)
                    s->receive(buffer);
            }
        });
    } catch (const AudioCaptureError &error) {
        qCWarning(lcCapture).noquote() << QStringLiteral("file recorder could not open the microphone: %1")
                                    .arg(error.description());
        // Nothing was recorded: no empty file stays behind in its place.
        session->file->close();
        QFile::remove(filePath);
        throw AudioRecorderError(AudioRecorderError::Kind::couldNotStartRecording);
    }
    m_session = std::move(session);
}

std::optional<AudioCaptureError> AudioRecorder::stopRecording()
{
    if (!m_session)
        return std::nullopt;
    std::shared_ptr<Session> session = std::move(m_session);
    // The end of what was said may still be in the device.
    session->source->flush(true);
    session->source->stop();
    QMutexLocker lock(&session->mutex);
    WavFileWriter &file = *session->file;
    const bool closed = file.close();
    m_lastRecordingCut = session->cut.happened();
    session->cut.report(double(file.framesWritten()) / double(qMax(1, session->source->format().sampleRate)));
    if (!closed)
        return AudioCaptureError(AudioCaptureError::Kind::couldNotWriteFile, file.path(), file.errorString());
    if (file.framesWritten() == 0) {
        // The writer's own error: the audio it held back to the end failed.
        const QString writeError = !session->writeError.isEmpty() ? session->writeError : file.errorString();
        if (!writeError.isEmpty())
            return AudioCaptureError(AudioCaptureError::Kind::couldNotWriteFile, file.path(), writeError);
        return AudioCaptureError(AudioCaptureError::Kind::nothingRecorded, file.path());
    }
    return std::nullopt;
}

double AudioRecorder::currentLevel()
{
    if (!m_session)
        return 0.0;
    Session &s = *m_session;
    QMutexLocker lock(&s.mutex);
    if (s.samplesSinceRead > 0) {
        const float rms = float(std::sqrt(s.sumOfSquares / double(s.samplesSinceRead)));
        const float decibels = 20.0f * std::log10(std::max(rms, 0.000001f));
        s.lastLevel = AudioMeterMath::normalizedLevel(decibels, -50.0f);
        s.sumOfSquares = 0.0;
        s.samplesSinceRead = 0;
    }
    return s.lastLevel;
}

bool AudioRecorder::isRecording() const
{
    return m_session != nullptr;
}
