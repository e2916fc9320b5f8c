#pragma once

#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <optional>

#include "dictation/historyrecords.h"

// Writes snapshots of the history to history.json on a thread of its own, so
// that a change costs the main thread only the snapshot. One save runs at a
// time; snapshots handed in meanwhile replace each other, and the newest is
// written once the running save ends, so the file always ends up holding the
// newest state. Each save writes a temporary file, syncs it to disk and
// renames it over history.json: a failed save leaves the old file whole.
class HistorySaver
{
public:
    explicit HistorySaver(const QString &path);
    // Waits for the saves still to do.
    ~HistorySaver();
    HistorySaver(const HistorySaver &) = delete;
    HistorySaver &operator=(const HistorySaver &) = delete;

    // Returns at once; the snapshot is written in the background.
    void save(HistorySnapshot snapshot);
    // Returns once the last snapshot handed in has been written (or has
    // failed to be).
    void flush();

    // Writes a snapshot on the calling thread; false when it failed (logged).
    static bool writeFile(const QString &path, const HistorySnapshot &snapshot);

private:
    void drain();

    const QString m_path;
    QThreadPool m_pool;
    QMutex m_mutex;
    std::optional<HistorySnapshot> m_pending;
    bool m_running = false;
};
