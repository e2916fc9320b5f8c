#include "platform/pulse/pulseaudiocapturestream.h"

#include <string>

namespace {

void report(const std::string &why, QString *error)
{
    if (error)
        *error = QString::fromStdString(why);
}

} // namespace

PulseAudioCaptureStream::PulseAudioCaptureStream() : PulseAudioCaptureStream(Options{}) {}

PulseAudioCaptureStream::PulseAudioCaptureStream(Options options) : m_stream(options.plain()) {}

PulseAudioCaptureStream::~PulseAudioCaptureStream() = default;

bool PulseAudioCaptureStream::connectToServer(QString *error)
{
    std::string why;
    const bool connected = m_stream.connectToServer(&why);
    if (!connected)
        report(why, error);
    return connected;
}

QString PulseAudioCaptureStream::backendName() const
{
    return QStringLiteral("PulseAudio");
}

int PulseAudioCaptureStream::sampleRate() const
{
    return m_stream.sampleRate();
}

int PulseAudioCaptureStream::channelCount() const
{
    return m_stream.channelCount();
}

bool PulseAudioCaptureStream::open(SamplesHandler handler, QString *error)
{
    std::string why;
    const bool opened = m_stream.open(std::move(handler), &why);
    if (!opened)
        report(why, error);
    return opened;
}

void PulseAudioCaptureStream::close()
{
    m_stream.close();
}

bool PulseAudioCaptureStream::isOpen() const
{
    return m_stream.isOpen();
}

void PulseAudioCaptureStream::setPace(Pace pace)
{
    m_stream.setRecording(pace == Pace::recording);
}

void PulseAudioCaptureStream::deliverCapturedAudio(bool upToThisMoment)
{
    m_stream.deliverCapturedAudio(upToThisMoment);
}
