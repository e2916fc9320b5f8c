/*
 * Implements the background saver: `save` keeps only the newest snapshot as pending and starts
 * `drain` on a one-thread pool unless a drain is already running. `drain` waits until the pending
 * snapshot is due, or until a flush, then writes it with the lock released. It loops until nothing
 * is pending. `flush` wakes that wait and blocks until the pool is idle.
 */
#include "dictation/historysaver.h"

#include "common/murmologging.h"
#include "common/wholefilewrite.h"
#include "common/workers.h"
#include "dictation/historyjsonwriter.h"

#include <QSaveFile>

HistorySaver::HistorySaver(const QString &path, std::chrono::milliseconds gather) : m_path(path), m_gather(gather)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("Murmo.TranscriptionHistory.save"));
}

HistorySaver::~HistorySaver()
{
    flush();
}

void HistorySaver::save(HistorySnapshot snapshot)
{
    std::unique_lock lock(m_mutex);
    // Only the first change of a batch sets the due time, so later saves don't postpone it: saves
    // at 0 ms and 60 ms are both written at 100 ms.
    if (!m_pending)
        m_due = std::chrono::steady_clock::now() + m_gather;
    m_pending = std::move(snapshot);
    if (m_running)
        return; // the running save takes it up when it is due
    m_running = true;
    lock.unlock();
    Workers::run(&m_pool, [this] { drain(); });
}

void HistorySaver::drain()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_flushing.wait_until(lock, m_due, [this] { return !m_pending || m_flush; });
        if (!m_pending) {
            // Cleared under the lock, so a save arriving after this starts a new drain.
            m_running = false;
            return;
        }
        {
            // Taken out of `m_pending` so that saves made during the write become the next pending
            // snapshot.
            const HistorySnapshot snapshot = std::move(*m_pending);
            m_pending.reset();
            lock.unlock();
            writeFile(m_path, snapshot);
        }
        lock.lock();
    }
}

void HistorySaver::flush()
{
    {
        const std::lock_guard lock(m_mutex);
        m_flush = true;
    }
    m_flushing.notify_all();
    // Returns once `drain` finds nothing pending. Until then `m_flush` keeps every wait from
    // sleeping until the due time.
    m_pool.waitForDone();
    const std::lock_guard lock(m_mutex);
    m_flush = false;
}

bool HistorySaver::writeFile(const QString &path, const HistorySnapshot &snapshot)
{
    QSaveFile file(path);
    QString failure;
    if (!WholeFileWrite::open(file)) {
        failure = file.errorString();
    } else {
        const bool written = HistoryJsonWriter::write(snapshot, [&file](std::string_view chunk) {
            return WholeFileWrite::write(file, chunk.data(), qint64(chunk.size()));
        });
        // QSaveFile syncs the temporary file to disk before it renames it.
        if (!written || !file.commit())
            failure = file.errorString();
    }
    if (failure.isEmpty())
        return true;
    file.cancelWriting();
    qCWarning(lcHistory).noquote() << QStringLiteral("could not save history.json: %1").arg(failure);
    return false;
}
