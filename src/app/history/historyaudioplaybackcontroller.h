#pragma once

#include "core/murmoerror.h"
#include "history/historyaudiooutput.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>

class WavPlaybackSource;

// Why a recording could not be played.
class HistoryAudioPlaybackError : public MurmoError
{
public:
    enum class Kind {
        // The file could not be opened or read as sound.
        couldNotOpenFile,
        // The output refused to start or to resume, or there was nothing to resume.
        couldNotStartPlayback,
    };

    explicit HistoryAudioPlaybackError(Kind kind, const QString &reason = {});

    Kind kind() const { return m_kind; }
    QString reason() const { return m_reason; }
    QString description() const override;

    void raise() const override { throw *this; }
    HistoryAudioPlaybackError *clone() const override { return new HistoryAudioPlaybackError(*this); }

private:
    Kind m_kind;
    QString m_reason;
};

// Plays the recording of one history entry at a time for the History page:
// stopped, playing an entry, or paused on it. Main thread.
class HistoryAudioPlaybackController : public QObject
{
    Q_OBJECT
    // The entry whose recording is loaded (playing or paused); null when none.
    Q_PROPERTY(QUuid playingEntryID READ playingEntryID NOTIFY playingEntryIDChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)

public:
    // `outputs` makes the output of each playback; the system's default
    // output when none is given.
    explicit HistoryAudioPlaybackController(HistoryAudioOutputFactory outputs = {}, QObject *parent = nullptr);
    ~HistoryAudioPlaybackController() override;

    QUuid playingEntryID() const { return m_playingEntryID; }
    bool isPlaying() const { return m_isPlaying; }

    // The loaded entry: pause or resume it. Any other entry: unload what is
    // loaded and play `path` from its start. Throws HistoryAudioPlaybackError;
    // after a failed start nothing is loaded, after a failed resume the entry
    // stays paused.
    void togglePlayback(const QUuid &entryID, const QString &path);
    // Unloads whatever is loaded.
    void stopPlayback();
    // Stops when the loaded entry is not among `remainingIDs`.
    void stopIfRemoved(const QSet<QUuid> &remainingIDs);

signals:
    void playingEntryIDChanged(const QUuid &id);
    void isPlayingChanged(bool playing);

private:
    struct Player;

    void play(const QUuid &entryID, const QString &path);
    void pause();
    void resume();
    void onFinished(quint64 serial);
    void setPlayingEntryID(const QUuid &id);
    void setPlaying(bool playing);

    HistoryAudioOutputFactory m_outputs;
    std::unique_ptr<Player> m_player;
    quint64 m_nextSerial = 1;
    QUuid m_playingEntryID;
    bool m_isPlaying = false;
};
