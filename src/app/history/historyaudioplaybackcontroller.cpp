/*
 * Holds at most one loaded recording as a Player (source plus output) and reports it through
 * playingEntryID and isPlaying. togglePlayback pauses or resumes the loaded entry, or calls play()
 * for any other entry. play() unloads first, builds a new Player and installs it only once its
 * output has started. Each output's finished signal carries the player's serial to onFinished,
 * which unloads only when that serial is still current. Both setters emit their signal only when
 * the value changes.
 */
#include "history/historyaudioplaybackcontroller.h"

#include "common/murmologging.h"
#include "common/workers.h"
#include "history/wavplaybacksource.h"

HistoryAudioPlaybackError::HistoryAudioPlaybackError(Kind kind, const QString &reason)
    : m_kind(kind)
    , m_reason(reason)
{
}

QString HistoryAudioPlaybackError::description() const
{
    switch (m_kind) {
    case Kind::couldNotOpenFile:
        return QStringLiteral("Could not open the recording: %1").arg(m_reason);
    case Kind::couldNotStartPlayback:
        // This kind shows the fixed message; its reason is not included.
        break;
    }
    return QStringLiteral("Could not start playback.");
}

// One loaded recording. The output reads from the source, so it goes first.
struct HistoryAudioPlaybackController::Player
{
    // Members are destroyed in reverse order, so the output would go before the source even
    // without the explicit resets below.
    std::unique_ptr<WavPlaybackSource> source;
    std::unique_ptr<HistoryAudioOutput> output;
    quint64 serial = 0;

    ~Player()
    {
        if (output) {
            // Disconnecting first keeps a finished signal sent during stop() from reaching the
            // controller.
            output->disconnect();
            output->stop();
        }
        output.reset();
        source.reset();
    }
};

HistoryAudioPlaybackController::HistoryAudioPlaybackController(HistoryAudioOutputFactory outputs, QObject *parent)
    : QObject(parent)
    , m_outputs(outputs ? std::move(outputs) : QtHistoryAudioOutput::factory())
{
}

HistoryAudioPlaybackController::~HistoryAudioPlaybackController() = default;

void HistoryAudioPlaybackController::togglePlayback(const QUuid &entryID, const QString &path)
{
    // The m_player test matters because m_playingEntryID is null when nothing is loaded, so a null
    // entryID with nothing loaded goes to play().
    if (m_player && m_playingEntryID == entryID) {
        if (m_isPlaying)
            pause();
        else
            resume();
        return;
    }
    play(entryID, path);
}

void HistoryAudioPlaybackController::play(const QUuid &entryID, const QString &path)
{
    // Unloading first means that a throw below leaves nothing loaded. The local player is
    // destroyed as the exception unwinds, and playingEntryID is null and isPlaying false.
    stopPlayback();

    QString reason;
    auto player = std::make_unique<Player>();
    player->source = WavPlaybackSource::open(path, &reason);
    if (!player->source) {
        qCWarning(lcHistory).noquote() << "could not open a recording:" << reason;
        throw HistoryAudioPlaybackError(HistoryAudioPlaybackError::Kind::couldNotOpenFile, reason);
    }
    player->output = m_outputs();
    // Serials start at 1 and only increase, so each player's serial is distinct.
    player->serial = m_nextSerial++;
    // The output's report may come from a playback that has since been
    // replaced: only the current one's counts (checked on the main thread).
    const quint64 serial = player->serial;
    connect(player->output.get(), &HistoryAudioOutput::finished, this,
            [this, serial] { Workers::post(this, [this, serial] { onFinished(serial); }); });
    if (!player->output->start(player->source.get(), player->source->format()))
        throw HistoryAudioPlaybackError(HistoryAudioPlaybackError::Kind::couldNotStartPlayback);

    m_player = std::move(player);
    setPlayingEntryID(entryID);
    setPlaying(true);
}

void HistoryAudioPlaybackController::pause()
{
    // isPlaying is cleared even when nothing is loaded.
    if (m_player)
        m_player->output->suspend();
    setPlaying(false);
}

void HistoryAudioPlaybackController::resume()
{
    // Throwing before setPlaying leaves isPlaying false, so the entry stays paused.
    if (!m_player || !m_player->output->resume())
        throw HistoryAudioPlaybackError(HistoryAudioPlaybackError::Kind::couldNotStartPlayback);
    setPlaying(true);
}

void HistoryAudioPlaybackController::stopPlayback()
{
    // Destroying the Player disconnects and stops its output before the source is freed.
    m_player.reset();
    setPlayingEntryID(QUuid());
    setPlaying(false);
}

void HistoryAudioPlaybackController::stopIfRemoved(const QSet<QUuid> &remainingIDs)
{
    if (m_player && !remainingIDs.contains(m_playingEntryID))
        stopPlayback();
}

void HistoryAudioPlaybackController::onFinished(quint64 serial)
{
    // No player, or a serial from an earlier player, means the report is stale.
    if (!m_player || m_player->serial != serial)
        return;
    stopPlayback();
}

void HistoryAudioPlaybackController::setPlayingEntryID(const QUuid &id)
{
    if (m_playingEntryID == id)
        return;
    m_playingEntryID = id;
    emit playingEntryIDChanged(id);
}

void HistoryAudioPlaybackController::setPlaying(bool playing)
{
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    emit isPlayingChanged(playing);
}
