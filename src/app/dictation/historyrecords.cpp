#include "dictation/historyrecords.h"

#include "dictation/historyentry.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- text arena ------------------------------------------------------------------

namespace {

// Large enough that blocks come straight from the system (and go back to it
// when freed), small enough that the unused end of the last one is noise.
constexpr std::size_t blockSize = 1 << 20;

const char emptyText[1] = {0};

} // namespace

char *HistoryTextArena::reserve(std::size_t capacity)
{
    if (!m_blocks.empty()) {
        Block &last = *m_blocks.back();
        if (last.capacity - last.used >= capacity)
            return m_reserved = last.data.get() + last.used;
    }
    auto block = std::make_shared<Block>();
    block->capacity = std::max(blockSize, capacity);
    block->data.reset(new char[block->capacity]);
    if (capacity > blockSize / 4 && !m_blocks.empty()) {
        // A long text gets a block of its own: the current block keeps
        // taking the short ones.
        m_blocks.insert(m_blocks.end() - 1, block);
    } else {
        m_blocks.push_back(block);
    }
    return m_reserved = block->data.get();
}

HistoryText HistoryTextArena::commit(std::size_t size)
{
    if (size == 0)
        return {emptyText, 0};
    // The block that `reserve` handed out is the last one, or the one just
    // before it for a long text.
    for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
        Block &block = **it;
        if (m_reserved >= block.data.get() && m_reserved < block.data.get() + block.capacity) {
            block.used = std::size_t(m_reserved - block.data.get()) + size;
            break;
        }
    }
    m_bytesHeld += size;
    return {m_reserved, std::uint32_t(size)};
}

HistoryText HistoryTextArena::store(std::string_view bytes)
{
    if (bytes.empty())
        return {emptyText, 0};
    char *to = reserve(bytes.size());
    std::memcpy(to, bytes.data(), bytes.size());
    return commit(bytes.size());
}

// ---- edits from the raw text to the refined one ------------------------------------
//
// A list of steps, each three LEB128 numbers and some bytes: copy n bytes of
// the raw text, skip m bytes of it, insert k bytes that follow. They are found
// greedily: the common run is copied, then the next few bytes of the refined
// text are looked for a little further in the raw text (a filler dropped) or a
// few bytes later in the refined text (a letter turned capital).

namespace {

constexpr std::size_t anchorSize = 8;
constexpr std::size_t lookAhead = 96; // raw bytes a dropped filler may span
constexpr std::size_t insertAhead = 12; // refined bytes an insertion may span

void putNumber(std::string *out, std::size_t value)
{
    while (value >= 0x80) {
        out->push_back(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out->push_back(char(value));
}

std::size_t takeNumber(const char *&p, const char *end)
{
    std::size_t value = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        value |= std::size_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            break;
    }
    return value;
}

// glibc's memmem hashes pairs of bytes; string_view::find stops at every
// match of the first byte, and texts are full of spaces.
std::size_t find(std::string_view haystack, std::string_view needle)
{
    const void *at = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    return at ? std::size_t(static_cast<const char *>(at) - haystack.data()) : std::string_view::npos;
}

std::size_t commonPrefix(const char *a, const char *b, std::size_t limit)
{
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + std::size_t(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

} // namespace

bool HistoryRecords::makeEdits(std::string_view from, std::string_view to, std::string *edits)
{
    edits->clear();
    if (to.empty() || from.empty())
        return false;
    // Past this many inserted bytes the texts have too little in common to be
    // worth the search.
    const std::size_t literalBudget = to.size() / 4 + 16;
    std::size_t literal = 0;
    int misses = 0;
    std::size_t steps = 0;
    std::size_t i = 0; // in `to`
    std::size_t j = 0; // in `from`
    for (;;) {
        const std::size_t copy = commonPrefix(from.data() + j, to.data() + i, std::min(from.size() - j, to.size() - i));
        i += copy;
        j += copy;
        putNumber(edits, copy);
        if (i == to.size()) {
            putNumber(edits, 0);
            putNumber(edits, 0);
            break;
        }
        std::size_t skip = 0;
        std::size_t insert = 0;
        bool found = false;
        const std::string_view window = from.substr(j, lookAhead + anchorSize);
        for (std::size_t t = 0; t <= insertAhead && i + t < to.size() && !found; ++t) {
            const std::string_view anchor = to.substr(i + t, anchorSize);
            const std::size_t at = find(window, anchor);
            if (at != std::string_view::npos) {
                skip = at;
                insert = t;
                found = true;
            }
        }
        if (!found) {
            // Texts rewritten rather than cleaned up rarely meet again:
            // after a few misses they are kept whole.
            if (++misses > 2)
                return false;
            // Nothing close in common: take a run of the refined text as it
            // is, and drop as much of the raw text.
            insert = std::min(insertAhead, to.size() - i);
            skip = std::min(insert, from.size() - j);
        }
        literal += insert;
        putNumber(edits, skip);
        putNumber(edits, insert);
        edits->append(to.substr(i, insert));
        i += insert;
        j += skip;
        // Edits that grow faster than an eighth of the text they cover, or
        // short runs between them, mean a text rewritten rather than cleaned
        // up: give up early rather than search on.
        if (literal > literalBudget || edits->size() > i / 8 + 32 || (++steps >= 8 && i / steps < 32))
            return false;
    }
    return edits->size() < to.size();
}

void HistoryRecords::applyEdits(std::string_view from, std::string_view edits, std::string *out)
{
    out->clear();
    const char *p = edits.data();
    const char *end = p + edits.size();
    std::size_t j = 0;
    while (p < end) {
        const std::size_t copy = std::min(takeNumber(p, end), from.size() - j);
        out->append(from.substr(j, copy));
        j += copy;
        j = std::min(from.size(), j + takeNumber(p, end));
        const std::size_t insert = std::min(takeNumber(p, end), std::size_t(end - p));
        out->append(p, insert);
        p += insert;
    }
}

// ---- records ------------------------------------------------------------------------

HistoryText HistoryRecords::intern(std::string_view text)
{
    const auto it = m_interned.find(text);
    if (it != m_interned.end())
        return it->second;
    const HistoryText stored = m_texts.store(text);
    m_interned.emplace(stored.view(), stored);
    return stored;
}

HistoryRecord HistoryRecords::makeRecord(const HistoryRecordFields &fields)
{
    HistoryRecord record;
    record.id = fields.id;
    record.timestamp = fields.timestamp;
    record.flags = fields.flags & ~HistoryRecord::refinedIsEdits;
    record.rawText = m_texts.store(fields.rawText);
    if (makeEdits(fields.rawText, fields.refinedText, &m_scratch)) {
        record.refinedText = m_texts.store(m_scratch);
        record.flags |= HistoryRecord::refinedIsEdits;
    } else {
        record.refinedText = m_texts.store(fields.refinedText);
    }
    record.language = intern(fields.language);
    if (record.has(HistoryRecord::hasDuration))
        record.durationSeconds = fields.durationSeconds;
    if (record.has(HistoryRecord::hasPasteTargetAppName))
        record.pasteTargetAppName = intern(fields.pasteTargetAppName);
    if (record.has(HistoryRecord::hasPasteTargetBundleID))
        record.pasteTargetBundleID = intern(fields.pasteTargetBundleID);
    if (record.has(HistoryRecord::hasPasteTimestamp))
        record.pasteTimestamp = fields.pasteTimestamp;
    if (record.has(HistoryRecord::hasAudioFileRelativePath))
        record.audioFileRelativePath = m_texts.store(fields.audioFileRelativePath);
    m_liveBytes += record.rawText.size + record.refinedText.size + record.audioFileRelativePath.size;
    return record;
}

void HistoryRecords::detach(std::shared_ptr<HistoryRecordRun> &run)
{
    // Another owner is a snapshot, on the saver's thread; it may let go
    // meanwhile, which at worst costs a needless copy. The acquire pairs with
    // the release of the last snapshot that let go.
    if (run.use_count() > 1 || run->readers.load(std::memory_order_acquire) != 0)
        run = std::make_shared<HistoryRecordRun>(*run);
}

void HistoryRecords::pushOnto(Runs &runs, const HistoryRecord &record)
{
    if (runs.empty() || runs.back()->records.size() == runLength) {
        runs.push_back(std::make_shared<HistoryRecordRun>());
        runs.back()->records.reserve(runLength);
    } else {
        detach(runs.back());
    }
    runs.back()->records.push_back(record);
}

void HistoryRecords::prepend(const HistoryRecordFields &fields)
{
    pushOnto(m_runs, makeRecord(fields));
    ++m_size;
}

void HistoryRecords::append(const HistoryRecordFields &fields)
{
    m_appended.push_back(makeRecord(fields));
}

void HistoryRecords::finishAppending()
{
    for (auto it = m_appended.crbegin(); it != m_appended.crend(); ++it)
        pushOnto(m_runs, *it);
    m_size += qsizetype(m_appended.size());
    m_appended.clear();
    m_appended.shrink_to_fit();
}

void HistoryRecords::prepend(const HistoryEntry &entry)
{
    const QByteArray rawText = entry.rawText.toUtf8();
    const QByteArray refinedText = entry.refinedText.toUtf8();
    const QByteArray language = entry.language.toUtf8();
    const QByteArray appName = entry.pasteTargetAppName.value_or(QString()).toUtf8();
    const QByteArray bundleID = entry.pasteTargetBundleID.value_or(QString()).toUtf8();
    const QByteArray audioPath = entry.audioFileRelativePath.value_or(QString()).toUtf8();
    const auto view = [](const QByteArray &bytes) { return std::string_view(bytes.constData(), size_t(bytes.size())); };

    HistoryRecordFields fields;
    fields.id = entry.id;
    fields.timestamp = entry.timestampSeconds();
    fields.rawText = view(rawText);
    fields.refinedText = view(refinedText);
    fields.language = view(language);
    fields.pasteTargetAppName = view(appName);
    fields.pasteTargetBundleID = view(bundleID);
    fields.audioFileRelativePath = view(audioPath);
    fields.flags = (entry.isPinned ? HistoryRecord::pinned : 0)
        | (entry.qualityPass == QualityPass::fallback ? HistoryRecord::fallbackPass : 0)
        | (entry.pasteTargetAppName ? HistoryRecord::hasPasteTargetAppName : 0)
        | (entry.pasteTargetBundleID ? HistoryRecord::hasPasteTargetBundleID : 0)
        | (entry.audioFileRelativePath ? HistoryRecord::hasAudioFileRelativePath : 0);
    // JSON has no room for an infinite or undefined duration: it is left out.
    if (entry.durationSeconds && std::isfinite(*entry.durationSeconds)) {
        fields.durationSeconds = *entry.durationSeconds;
        fields.flags |= HistoryRecord::hasDuration;
    }
    if (const std::optional<double> paste = entry.pasteTimestampSeconds()) {
        fields.pasteTimestamp = *paste;
        fields.flags |= HistoryRecord::hasPasteTimestamp;
    }
    prepend(fields);
}

void HistoryRecords::setPasteTarget(qsizetype index, std::string_view appName,
                                    std::optional<std::string_view> bundleID, double pasteTimestamp)
{
    // Interned: the names a history holds are few, and held once each.
    const HistoryText name = intern(appName);
    const HistoryText bundle = bundleID ? intern(*bundleID) : HistoryText();
    HistoryRecord &record = at(index);
    record.pasteTargetAppName = name;
    record.set(HistoryRecord::hasPasteTargetAppName, true);
    record.pasteTargetBundleID = bundle;
    record.set(HistoryRecord::hasPasteTargetBundleID, bundleID.has_value());
    record.pasteTimestamp = pasteTimestamp;
    record.set(HistoryRecord::hasPasteTimestamp, true);
}

void HistoryRecords::clear()
{
    m_runs.clear();
    m_size = 0;
    m_appended.clear();
    m_interned.clear();
    m_texts = HistoryTextArena();
    m_liveBytes = 0;
}

void HistoryRecords::compactIfMostlyGarbage()
{
    if (m_texts.bytesHeld() <= 2 * m_liveBytes + 4 * blockSize)
        return;
    const Runs runs = std::move(m_runs);
    const HistoryTextArena old = std::move(m_texts);
    m_texts = HistoryTextArena();
    m_runs.clear();
    m_interned.clear();
    m_liveBytes = 0;
    for (const auto &run : runs) {
        for (HistoryRecord record : run->records) {
            record.rawText = m_texts.store(record.rawText.view());
            record.refinedText = m_texts.store(record.refinedText.view());
            record.language = intern(record.language.view());
            record.pasteTargetAppName = intern(record.pasteTargetAppName.view());
            record.pasteTargetBundleID = intern(record.pasteTargetBundleID.view());
            record.audioFileRelativePath = m_texts.store(record.audioFileRelativePath.view());
            m_liveBytes += record.rawText.size + record.refinedText.size + record.audioFileRelativePath.size;
            pushOnto(m_runs, record);
        }
    }
}

qsizetype HistoryRecords::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i).id == id)
            return i;
    }
    return -1;
}

std::string_view HistoryRecords::refinedText(const HistoryRecord &record, std::string *scratch)
{
    if (!record.has(HistoryRecord::refinedIsEdits))
        return record.refinedText.view();
    applyEdits(record.rawText.view(), record.refinedText.view(), scratch);
    return *scratch;
}

namespace {

// Builds entries, handing out one shared QString per repeated short text
// (languages, application names) instead of a copy each.
class EntryMaker
{
public:
    explicit EntryMaker(const HistoryRecords &records) : m_records(records) {}

    HistoryEntry make(const HistoryRecord &record)
    {
        // Every field is set below: a copy of a blank entry spares a fresh
        // UUID and clock reading for each.
        static const HistoryEntry blank;
        HistoryEntry entry = blank;
        entry.id = record.id;
        entry.timestamp = *HistoryEntry::dateFromReferenceSeconds(record.timestamp);
        entry.preciseTimestamp = record.timestamp;
        entry.rawText = text(record.rawText.view());
        entry.refinedText = text(m_records.refinedText(record, &m_scratch));
        entry.language = shared(record.language);
        if (record.has(HistoryRecord::hasDuration))
            entry.durationSeconds = record.durationSeconds;
        if (record.has(HistoryRecord::hasPasteTargetAppName))
            entry.pasteTargetAppName = shared(record.pasteTargetAppName);
        if (record.has(HistoryRecord::hasPasteTargetBundleID))
            entry.pasteTargetBundleID = shared(record.pasteTargetBundleID);
        if (record.has(HistoryRecord::hasPasteTimestamp)) {
            entry.pasteTimestamp = HistoryEntry::dateFromReferenceSeconds(record.pasteTimestamp);
            entry.precisePasteTimestamp = record.pasteTimestamp;
        }
        if (record.has(HistoryRecord::hasAudioFileRelativePath))
            entry.audioFileRelativePath = text(record.audioFileRelativePath.view());
        entry.qualityPass = record.qualityPass();
        entry.isPinned = record.has(HistoryRecord::pinned);
        return entry;
    }

private:
    static QString text(std::string_view bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

    QString shared(const HistoryText &value)
    {
        auto it = m_shared.constFind(value.data);
        if (it == m_shared.constEnd())
            it = m_shared.insert(value.data, text(value.view()));
        return *it;
    }

    const HistoryRecords &m_records;
    QHash<const char *, QString> m_shared;
    std::string m_scratch;
};

} // namespace

HistoryEntry HistoryRecords::entry(qsizetype index) const
{
    return EntryMaker(*this).make(at(index));
}

QList<HistoryEntry> HistoryRecords::entries() const
{
    QList<HistoryEntry> list;
    list.reserve(size());
    EntryMaker maker(*this);
    for (qsizetype i = 0; i < size(); ++i)
        list.append(maker.make(at(i)));
    return list;
}

QList<HistoryEntry> HistoryRecords::entries(const std::vector<qsizetype> &indexes) const
{
    QList<HistoryEntry> list;
    list.reserve(qsizetype(indexes.size()));
    EntryMaker maker(*this);
    for (const qsizetype index : indexes)
        list.append(maker.make(at(index)));
    return list;
}

std::vector<qsizetype> HistoryRecords::displayOrder() const
{
    std::vector<qsizetype> order(static_cast<std::size_t>(m_size));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
        const HistoryRecord &lhs = at(a);
        const HistoryRecord &rhs = at(b);
        if (lhs.has(HistoryRecord::pinned) != rhs.has(HistoryRecord::pinned))
            return lhs.has(HistoryRecord::pinned);
        return lhs.timestamp > rhs.timestamp;
    });
    return order;
}

HistorySnapshot HistoryRecords::snapshot() const
{
    HistorySnapshot snapshot;
    snapshot.runs.reserve(m_runs.size());
    for (const auto &run : m_runs)
        snapshot.runs.emplace_back(run);
    snapshot.texts = m_texts;
    snapshot.size = m_size;
    return snapshot;
}

const HistoryRecord &HistorySnapshot::at(qsizetype index) const
{
    const std::size_t position = std::size_t(size - 1 - index);
    return runs[position / HistoryRecords::runLength]->records[position % HistoryRecords::runLength];
}
