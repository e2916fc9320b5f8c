/*
 * Plays a source on the default output through a QAudioSink and decides when playback has ended.
 * start() makes a sink owned by this object and lets it pull from the source. onStateChanged ends
 * at once on an error stop, and arms the drain timer when the sink goes idle with the source at
 * its end. checkDrained compares the duration the source has given with what the sink has
 * processed, every 40 ms. It emits finished once that sound is heard or after 75 checks;
 * m_finished makes the signal fire at most once per object.
 */
#include "history/historyaudiooutput.h"

#include "common/murmologging.h"

#include <QAudioSink>
#include <QMediaDevices>

namespace {
// After the source ran dry the sound server still holds what it was given;
// wait for it to be heard, but never longer than this.
constexpr int kDrainPollMs = 40;
// 75 checks of 40 ms each is 3000 ms.
constexpr int kMaxDrainChecks = 75; // 3 s
} // namespace

QtHistoryAudioOutput::QtHistoryAudioOutput(QObject *parent)
    : HistoryAudioOutput(parent)
{
    // Only the interval is set here; the timer runs just while the source is at its end.
    m_drain.setInterval(kDrainPollMs);
    connect(&m_drain, &QTimer::timeout, this, &QtHistoryAudioOutput::checkDrained);
}

QtHistoryAudioOutput::~QtHistoryAudioOutput()
{
    stop();
}

HistoryAudioOutputFactory QtHistoryAudioOutput::factory()
{
    return [] { return std::make_unique<QtHistoryAudioOutput>(); };
}

bool QtHistoryAudioOutput::start(QIODevice *source, const QAudioFormat &format)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        qCWarning(lcHistory) << "no audio output to play the recording on";
        return false;
    }
    m_source = source;
    m_format = format;
    m_sink = new QAudioSink(device, format, this);
    connect(m_sink, &QAudioSink::stateChanged, this, &QtHistoryAudioOutput::onStateChanged);
    m_sink->start(source);
    // A refusal can show at once, as an error or as a sink still stopped; stop() deletes the sink,
    // so a later resume() returns false.
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        qCWarning(lcHistory) << "the audio output refused the recording:" << m_sink->error();
        stop();
        return false;
    }
    return true;
}

void QtHistoryAudioOutput::suspend()
{
    if (m_sink)
        m_sink->suspend();
    m_drain.stop();
}

bool QtHistoryAudioOutput::resume()
{
    if (!m_sink)
        return false;
    m_sink->resume();
    // Only an open or fatal error, or a stopped sink, counts as refusal here.
    if (m_sink->error() == QAudio::OpenError || m_sink->error() == QAudio::FatalError
        || m_sink->state() == QAudio::StoppedState)
        return false;
    // suspend() stopped the drain timer; it is rearmed with a fresh count, since a sink that
    // already went idle may not report idle again.
    if (m_source && m_source->atEnd() && !m_finished) {
        m_drainChecks = 0;
        m_drain.start();
    }
    return true;
}

void QtHistoryAudioOutput::stop()
{
    m_drain.stop();
    if (!m_sink)
        return;
    // m_sink is cleared and the sink disconnected before stopping it, so no state change from
    // stop() reaches onStateChanged.
    QAudioSink *sink = m_sink;
    m_sink = nullptr;
    sink->disconnect(this);
    sink->stop();
    delete sink;
}

void QtHistoryAudioOutput::onStateChanged()
{
    if (!m_sink || m_finished)
        return;
    const QAudio::State state = m_sink->state();
    // A stopped state without an error does not end playback here.
    if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
        qCWarning(lcHistory) << "the audio output stopped:" << m_sink->error();
        m_finished = true;
        emit finished();
        return;
    }
    // The isActive test keeps a repeated idle report from restarting the count.
    if (state == QAudio::IdleState && m_source && m_source->atEnd() && !m_drain.isActive()) {
        m_drainChecks = 0;
        m_drain.start();
    }
}

void QtHistoryAudioOutput::checkDrained()
{
    if (!m_sink || m_finished)
        return;
    // Everything the source gave, in microseconds of sound, against what the
    // sound server has played.
    const qint64 given = m_format.durationForBytes(qint32(qMin<qint64>(m_source->pos(), INT32_MAX)));
    // Half a poll (20 ms) of slack: with 1000000 µs given, 980000 µs processed already counts as
    // heard.
    const bool heard = m_sink->processedUSecs() + kDrainPollMs * 1000 / 2 >= given;
    if (heard || ++m_drainChecks >= kMaxDrainChecks) {
        m_drain.stop();
        m_finished = true;
        emit finished();
    }
}
