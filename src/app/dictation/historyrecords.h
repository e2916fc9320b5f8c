#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/qualitypass.h"

struct HistoryEntry;

// A run of UTF-8 bytes held by a HistoryTextArena.
struct HistoryText
{
    const char *data = nullptr;
    std::uint32_t size = 0;

    std::string_view view() const { return {data, size}; }
};

// The bytes of the history's texts, in large blocks that never move once
// written. A copy shares the blocks, so a snapshot handed to the saver keeps
// reading its texts while the list goes on changing: new texts only ever go
// past the end of what any snapshot refers to.
class HistoryTextArena
{
public:
    HistoryText store(std::string_view bytes);
    // Room for `capacity` bytes at the end; `commit` keeps the first `size`.
    char *reserve(std::size_t capacity);
    HistoryText commit(std::size_t size);

    std::size_t bytesHeld() const { return m_bytesHeld; }

private:
    struct Block
    {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    std::vector<std::shared_ptr<Block>> m_blocks;
    char *m_reserved = nullptr;
    std::size_t m_bytesHeld = 0;
};

// One dictation as the store holds it: the texts in UTF-8, the dates as the
// exact numbers of history.json (seconds since 2001-01-01 00:00:00 UTC).
struct HistoryRecord
{
    enum Flag : std::uint16_t {
        pinned = 1 << 0,
        fallbackPass = 1 << 1,
        hasDuration = 1 << 2,
        hasPasteTargetAppName = 1 << 3,
        hasPasteTargetBundleID = 1 << 4,
        hasPasteTimestamp = 1 << 5,
        hasAudioFileRelativePath = 1 << 6,
        // refinedText holds the edits that turn rawText into it.
        refinedIsEdits = 1 << 7,
    };

    QUuid id;
    double timestamp = 0;
    double pasteTimestamp = 0;
    double durationSeconds = 0;
    HistoryText rawText;
    HistoryText refinedText;
    HistoryText language;
    HistoryText pasteTargetAppName;
    HistoryText pasteTargetBundleID;
    HistoryText audioFileRelativePath;
    std::uint16_t flags = 0;

    bool has(Flag flag) const { return flags & flag; }
    void set(Flag flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }
    QualityPass qualityPass() const { return has(fallbackPass) ? QualityPass::fallback : QualityPass::single; }
};

// The fields of an entry as UTF-8, on their way into the records.
struct HistoryRecordFields
{
    QUuid id;
    double timestamp = 0;
    std::string_view rawText, refinedText, language;
    std::string_view pasteTargetAppName, pasteTargetBundleID, audioFileRelativePath;
    double pasteTimestamp = 0;
    double durationSeconds = 0;
    std::uint16_t flags = 0; // pinned, fallbackPass and the has… flags
};

// Records in runs of a fixed length, oldest first. A snapshot shares the
// runs; a change copies only the run it touches, and only while a snapshot
// still holds it, so taking a snapshot costs the same for any length.
struct HistoryRecordRun
{
    HistoryRecordRun() = default;
    // A copy is a run of its own, read by no snapshot yet.
    HistoryRecordRun(const HistoryRecordRun &other) : records(other.records) {}
    HistoryRecordRun &operator=(const HistoryRecordRun &) = delete;

    std::vector<HistoryRecord> records;
    // The snapshots that still read this run. A snapshot lets go of it with
    // a release, on whatever thread it ends; the list reads the count with
    // an acquire before it writes in place, so every read of the snapshot
    // happens before that write (a bare use_count() orders nothing).
    mutable std::atomic<int> readers{0};
};

// A snapshot's hold on one run: while any lives, the list copies the run
// before it changes it.
class HistoryRunLease
{
public:
    explicit HistoryRunLease(std::shared_ptr<const HistoryRecordRun> run) : m_run(std::move(run)) { hold(); }
    HistoryRunLease(const HistoryRunLease &other) : m_run(other.m_run) { hold(); }
    HistoryRunLease(HistoryRunLease &&other) noexcept = default;
    HistoryRunLease &operator=(HistoryRunLease other) noexcept
    {
        std::swap(m_run, other.m_run);
        return *this;
    }
    ~HistoryRunLease()
    {
        if (m_run)
            m_run->readers.fetch_sub(1, std::memory_order_release);
    }

    const HistoryRecordRun &operator*() const { return *m_run; }
    const HistoryRecordRun *operator->() const { return m_run.get(); }

private:
    // Taken from a live lease or from the list's own thread: nothing to order.
    void hold()
    {
        if (m_run)
            m_run->readers.fetch_add(1, std::memory_order_relaxed);
    }

    std::shared_ptr<const HistoryRecordRun> m_run;
};

// What a save writes and a search reads off the main thread: the records and
// the texts they point into, as they were when it was taken.
struct HistorySnapshot
{
    std::vector<HistoryRunLease> runs;
    HistoryTextArena texts;
    qsizetype size = 0;

    // Storage order: 0 is the newest added.
    const HistoryRecord &at(qsizetype index) const;

    // In storage order: newest added first.
    template <typename Visit>
    void forEachRecord(Visit &&visit) const
    {
        for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
            for (auto record = (*run)->records.crbegin(); record != (*run)->records.crend(); ++record)
                visit(*record);
        }
    }
};

// The list of dictations, held lean: a 10,000-entry history would take three
// times the memory as QStrings. A refined text is most often the raw text
// with a few fillers gone and a capital letter added, so it is kept as the
// edits that make it from the raw text whenever that is shorter.
class HistoryRecords
{
public:
    // Records in one run; every run but the newest is full.
    static constexpr std::size_t runLength = 1024;

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // Storage order: 0 is the newest added.
    const HistoryRecord &at(qsizetype index) const
    {
        const std::size_t position = std::size_t(m_size - 1 - index);
        return m_runs[position / runLength]->records[position % runLength];
    }
    HistoryRecord &at(qsizetype index)
    {
        const std::size_t position = std::size_t(m_size - 1 - index);
        std::shared_ptr<HistoryRecordRun> &run = m_runs[position / runLength];
        detach(run);
        return run->records[position % runLength];
    }
    qsizetype indexOf(const QUuid &id) const;

    // Inserts first, as the newest entry.
    void prepend(const HistoryRecordFields &fields);
    void prepend(const HistoryEntry &entry);
    // A whole list read in storage order: `append` each entry, then
    // `finishAppending` once.
    void append(const HistoryRecordFields &fields);
    void finishAppending();
    template <typename Predicate>
    qsizetype removeIf(Predicate &&predicate);
    void clear();
    // Where the text of the record at `index` was pasted, and when.
    void setPasteTarget(qsizetype index, std::string_view appName, std::optional<std::string_view> bundleID,
                        double pasteTimestamp);

    HistoryEntry entry(qsizetype index) const;
    // The refined text in full.
    static std::string_view refinedText(const HistoryRecord &record, std::string *scratch);
    QList<HistoryEntry> entries() const;
    // Storage indexes in display order: pinned first, then the newest first,
    // ties in storage order.
    std::vector<qsizetype> displayOrder() const;
    QList<HistoryEntry> entries(const std::vector<qsizetype> &indexes) const;

    HistorySnapshot snapshot() const;

    // The edits that turn `from` into `to`, or false when they would not be
    // shorter than `to` itself.
    static bool makeEdits(std::string_view from, std::string_view to, std::string *edits);
    static void applyEdits(std::string_view from, std::string_view edits, std::string *out);

private:
    using Runs = std::vector<std::shared_ptr<HistoryRecordRun>>;

    static void detach(std::shared_ptr<HistoryRecordRun> &run);
    static void pushOnto(Runs &runs, const HistoryRecord &record);
    HistoryRecord makeRecord(const HistoryRecordFields &fields);
    HistoryText intern(std::string_view text);
    void compactIfMostlyGarbage();

    // Oldest first, so that adding an entry costs nothing.
    Runs m_runs;
    qsizetype m_size = 0;
    // Newest first, as a file is read.
    std::vector<HistoryRecord> m_appended;
    HistoryTextArena m_texts;
    // Languages and application names repeat: each is held once.
    std::unordered_map<std::string_view, HistoryText> m_interned;
    std::size_t m_liveBytes = 0;
    std::string m_scratch;
};

template <typename Predicate>
qsizetype HistoryRecords::removeIf(Predicate &&predicate)
{
    bool any = false;
    for (qsizetype i = 0; i < m_size && !any; ++i)
        any = predicate(std::as_const(*this).at(i));
    if (!any)
        return 0;
    Runs kept;
    qsizetype removed = 0;
    for (const auto &run : m_runs) {
        for (const HistoryRecord &record : run->records) {
            if (predicate(record)) {
                m_liveBytes -= record.rawText.size + record.refinedText.size + record.audioFileRelativePath.size;
                ++removed;
            } else {
                pushOnto(kept, record);
            }
        }
    }
    m_runs = std::move(kept);
    m_size -= removed;
    compactIfMostlyGarbage();
    return removed;
}
