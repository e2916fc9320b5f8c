#pragma once

#include <QString>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <optional>

#include "dictation/historyrecords.h"

// Writes snapshots of the history to history.json on a thread of its own, so
// that a change costs the main thread only the snapshot. One save runs at a
// time; snapshots handed in meanwhile replace each other, and the newest is
// written once the running save ends, so the file always ends up holding the
// newest state. Each save writes a temporary file, syncs it to disk and
// renames it over history.json: a failed save leaves the old file whole.
//
// A change is written `gather` after it comes, together with those that
// follow it meanwhile. A dictation's entry is kept as soon as its text is
// final, right as its paste goes out, and the paste's verdict names the
// program a few milliseconds later: written at once, a history of 10,000
// dictations (24 MB) was written twice beside the paste, and the text
// reached the field 5 ms later (median release to text beyond whisper-cli
// 15 ms, against 10 ms with the write a tenth of a second later). The
// entry is on disk within a tenth of a second and the time one write takes.
class HistorySaver
{
public:
    static constexpr std::chrono::milliseconds kGather{100};

    explicit HistorySaver(const QString &path, std::chrono::milliseconds gather = kGather);
    // Writes what it still has, at once.
    ~HistorySaver();
    HistorySaver(const HistorySaver &) = delete;
    HistorySaver &operator=(const HistorySaver &) = delete;

    // Returns at once; the snapshot is written in the background.
    void save(HistorySnapshot snapshot);
    // Returns once the last snapshot handed in has been written (or has
    // failed to be), without waiting for the gathering time.
    void flush();

    // Writes a snapshot on the calling thread; false when it failed (logged).
    static bool writeFile(const QString &path, const HistorySnapshot &snapshot);

private:
    void drain();

    const QString m_path;
    const std::chrono::milliseconds m_gather;
    QThreadPool m_pool;
    // The standard library's lock and condition, whose waits the thread
    // sanitizer follows: a QWaitCondition lets go of its QMutex inside Qt,
    // where the tool does not see it.
    std::mutex m_mutex;
    // Wakes the gathering wait for a flush.
    std::condition_variable m_flushing;
    std::optional<HistorySnapshot> m_pending;
    // When the pending snapshot is due: `gather` after the first change it holds.
    std::chrono::steady_clock::time_point m_due;
    bool m_running = false;
    bool m_flush = false;
};
