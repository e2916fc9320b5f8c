// The transcript history as the app meets it: the first load and the first
// save of a freshly started process, with 10,000 and 100,000 dictations of
// 20 to 300 words in Romanian and English. Every figure of a fresh process
// comes from a child started for that one measurement (the median of several
// children is printed); warm figures (encoding, display order) come from this
// process.
//
//   load        construction of the store, file read and decoded
//   save        blocked: how long add() holds the calling thread;
//               on disk: until the new file has replaced the old one
//   memory      resident set of a process holding the loaded history, less
//               that of a process holding an empty one
//
//   floor       simdjson's own On-Demand pass over the same file in a fresh
//               process (history_floor): every field of every entry read;
//               the first load is printed as a ratio to it, so the figure
//               holds on any machine. On-Demand walks the document with the
//               kernel it was compiled for, so the floor is taken both as the
//               project compiles simdjson and with the AVX2 kernel where the
//               CPU has it
//
// The one goal is what a user would notice: the first load within 3 x
// simdjson's own pass (the last floor printed). The rest are references.
//
// The encoders compare our writer with QJsonDocument on the same entries;
// simdjson 3.0.1 has no writer. The entries, as a view asks for them, are
// made anew from the store's lean form at each call.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dictation/historyjsonreader.h"
#include "dictation/historyjsonwriter.h"
#include "dictation/historyrecords.h"
#include "dictation/transcriptionhistory.h"
#include "benchsteps.h"
#include "realistichistory.h"

namespace {

// The save of a store that writes in the background is over only once it is
// on disk.
template <typename History>
void waitForSave(History &history)
{
    if constexpr (requires { history.flush(); })
        history.flush();
}

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

// ---- the children ----------------------------------------------------------------

int childLoad(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    TranscriptionHistory history(path);
    const double ms = timer.nsecsElapsed() / 1e6;
    // Read before anything asks the store for its entries.
    const long resident = residentKilobytes();
    std::printf("%.3f %ld %lld\n", ms, resident, qlonglong(history.entries().size()));
    return 0;
}

// The first full list in display order, as the History page asks for it.
int childDisplay(const QString &path)
{
    TranscriptionHistory history(path);
    QElapsedTimer timer;
    timer.start();
    const QList<HistoryEntry> shown = history.entriesForDisplay();
    std::printf("%.3f %lld\n", timer.nsecsElapsed() / 1e6, qlonglong(shown.size()));
    return 0;
}

int childSave(const QString &path)
{
    TranscriptionHistory history(path);
    QElapsedTimer timer;
    timer.start();
    history.add(QStringLiteral("um, the new dictation"), QStringLiteral("The new dictation."), QStringLiteral("en"),
                1.5, QStringLiteral("Firefox"), QStringLiteral("firefox"), QDateTime::currentDateTimeUtc(),
                QStringLiteral("recording-new.wav"));
    const double blocked = timer.nsecsElapsed() / 1e6;
    waitForSave(history);
    const double onDisk = timer.nsecsElapsed() / 1e6;
    std::printf("%.3f %.3f\n", blocked, onDisk);
    return 0;
}

// ---- the parent ------------------------------------------------------------------

struct Spread
{
    double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The floor programs beside this one: as the project builds simdjson, and
// for the AVX2 kernel when this CPU runs it.
QStringList floorPrograms()
{
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList programs{dir + QStringLiteral("/history_floor")};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("pclmul")
        && __builtin_cpu_supports("lzcnt"))
        programs.append(dir + QStringLiteral("/history_floor_avx2"));
    return programs;
}

// Runs `program` `runs` times with `arguments`; each run prints one line of
// numbers (words that are not numbers read as 0; the last one is kept).
std::vector<std::vector<double>> runPrograms(const QString &program, const QStringList &arguments, int runs,
                                             QString *lastWord = nullptr)
{
    std::vector<std::vector<double>> lines;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, arguments);
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(program));
            std::exit(3);
        }
        std::vector<double> numbers;
        const QList<QByteArray> words = child.readAllStandardOutput().simplified().split(' ');
        for (const QByteArray &word : words)
            numbers.push_back(word.toDouble());
        if (lastWord)
            *lastWord = QString::fromLatin1(words.last());
        lines.push_back(numbers);
    }
    return lines;
}

// Runs the child `runs` times; each prints one line of numbers.
std::vector<std::vector<double>> runChildren(const QString &mode, const QString &path, int runs)
{
    std::vector<std::vector<double>> lines;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, path});
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            std::fprintf(stderr, "child %s failed\n", qPrintable(mode));
            std::exit(3);
        }
        std::vector<double> numbers;
        for (const QByteArray &word : child.readAllStandardOutput().simplified().split(' '))
            numbers.push_back(word.toDouble());
        lines.push_back(numbers);
    }
    return lines;
}

std::vector<double> column(const std::vector<std::vector<double>> &lines, size_t index)
{
    std::vector<double> values;
    for (const auto &line : lines)
        values.push_back(line.at(index));
    return values;
}

void printSpread(const char *label, const Spread &s, const char *unit, const char *note = "")
{
    std::printf("  %-34s %9.2f %s  (%.2f to %.2f)%s%s\n", label, s.median, unit, s.low, s.high, *note ? "   " : "",
                note);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray encodeWithQJson(const QList<HistoryEntry> &entries)
{
    QJsonArray array;
    for (const HistoryEntry &e : entries) {
        QJsonObject o{{"id", e.id.toString(QUuid::WithoutBraces).toUpper()},
                      {"timestamp", HistoryEntry::referenceSeconds(e.timestamp)},
                      {"rawText", e.rawText},
                      {"refinedText", e.refinedText},
                      {"language", e.language},
                      {"qualityPass", rawValue(e.qualityPass)},
                      {"isPinned", e.isPinned}};
        if (e.durationSeconds)
            o.insert("durationSeconds", *e.durationSeconds);
        if (e.pasteTargetAppName)
            o.insert("pasteTargetAppName", *e.pasteTargetAppName);
        if (e.pasteTargetBundleID)
            o.insert("pasteTargetBundleID", *e.pasteTargetBundleID);
        if (e.pasteTimestamp)
            o.insert("pasteTimestamp", HistoryEntry::referenceSeconds(*e.pasteTimestamp));
        if (e.audioFileRelativePath)
            o.insert("audioFileRelativePath", *e.audioFileRelativePath);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

template <typename Work>
double medianWarmMs(int rounds, Work &&work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return spread(times).median;
}

void measure(const QTemporaryDir &dir, int count, int runs)
{
    const QList<HistoryEntry> entries = BenchHistory::makeEntries(count, 20240501u + quint32(count));
    const QByteArray bytes = TranscriptionHistory::encode(entries);
    const QString path = dir.filePath(QStringLiteral("history-%1.json").arg(count));
    const QString empty = dir.filePath(QStringLiteral("history-empty.json"));
    if (!writeFile(path, bytes) || !writeFile(empty, "[]"))
        std::exit(2);
    qint64 words = 0;
    qint64 textBytes = 0;
    for (const HistoryEntry &e : entries) {
        words += e.refinedText.count(QLatin1Char(' ')) + 1;
        textBytes += e.refinedText.toUtf8().size();
    }

    std::printf("%d entries, %.1f words a dictation on average (%.1f bytes a word), %d pinned; history.json of "
                "%.1f MB\n",
                count, double(words) / count, double(textBytes) / double(words), int(std::count_if(entries.cbegin(), entries.cend(), [](const HistoryEntry &e) {
                    return e.isPinned;
                })),
                bytes.size() / 1e6);

    const QStringList floorProgramList = floorPrograms();
    std::vector<std::vector<std::vector<double>>> floors;
    QStringList kernels;
    for (const QString &program : floorProgramList) {
        QString kernel;
        floors.push_back(runPrograms(program, {path}, runs, &kernel));
        kernels.append(kernel);
    }
    const auto loads = runChildren(QStringLiteral("load"), path, runs);
    const auto emptyLoads = runChildren(QStringLiteral("load"), empty, runs);
    const auto displays = runChildren(QStringLiteral("display"), path, runs);
    const auto saves = runChildren(QStringLiteral("save"), path, runs);
    for (const auto &line : loads) {
        if (line.at(2) != count) {
            std::fprintf(stderr, "a child loaded %g entries, not %d\n", line.at(2), count);
            std::exit(4);
        }
    }
    std::printf(" fresh process, median of %d children (lowest to highest):\n", runs);
    const Spread load = spread(column(loads, 0));
    printSpread("first load", load, "ms");
    for (std::size_t i = 0; i < floors.size(); ++i) {
        const Spread floor = spread(column(floors[i], 0));
        const QString label = QStringLiteral("floor: On-Demand, %1 kernel").arg(kernels.at(int(i)));
        printSpread(qPrintable(label), floor, "ms");
        const double ratio = load.median / floor.median;
        const std::string goal = i + 1 == floors.size() ? "   " + BenchSteps::goal(ratio, 3, "x") : std::string();
        std::printf("  %-34s %9.2f x   (medians; every one of %.0f fields read)%s\n", "  first load / this floor", ratio,
                    column(floors[i], 1).front(), goal.c_str());
    }
    printSpread("first entriesForDisplay()", spread(column(displays, 0)), "ms");
    printSpread("first save: caller blocked", spread(column(saves, 0)), "ms", "(reference)");
    printSpread("first save: on disk", spread(column(saves, 1)), "ms");
    std::vector<double> rss = column(loads, 1);
    std::vector<double> emptyRss = column(emptyLoads, 1);
    std::printf("  %-34s %9.1f MB  (%.1f MB loaded, %.1f MB empty)   (reference)\n", "memory above an empty history",
                (spread(rss).median - spread(emptyRss).median) / 1024.0, spread(rss).median / 1024.0,
                spread(emptyRss).median / 1024.0);

    std::printf(" warm, in one process (median of 5):\n");
    TranscriptionHistory history(path);
    HistoryRecords records;
    HistoryJsonReader::readFile(path, &records, nullptr);
    std::printf("  %-34s %9.2f ms\n", "write a save's snapshot (ours)",
                medianWarmMs(5, [&] { (void)HistoryJsonWriter::encode(records.snapshot()); }));
    std::printf("  %-34s %9.2f ms\n", "encode, ours", medianWarmMs(5, [&] { (void)TranscriptionHistory::encode(entries); }));
    std::printf("  %-34s %9.2f ms\n", "encode, QJsonDocument", medianWarmMs(5, [&] { (void)encodeWithQJson(entries); }));
    std::printf("  %-34s %9.2f ms\n", "entries()", medianWarmMs(5, [&] { (void)history.entries(); }));
    std::printf("  %-34s %9.2f ms\n", "entriesForDisplay()", medianWarmMs(5, [&] { (void)history.entriesForDisplay(); }));
    std::printf("  %-34s %9.2f ms\n", "latestEntry()", medianWarmMs(5, [&] { (void)history.latestEntry(); }));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--child")) {
        if (args.at(2) == QLatin1String("load"))
            return childLoad(args.at(3));
        if (args.at(2) == QLatin1String("save"))
            return childSave(args.at(3));
        if (args.at(2) == QLatin1String("display"))
            return childDisplay(args.at(3));
        return 1;
    }

    // The files stay in a folder given on the command line (to profile a
    // child by hand), else in a temporary one.
    QTemporaryDir dir(args.size() == 2 ? args.at(1) + QStringLiteral("/bench-history-XXXXXX") : QString());
    dir.setAutoRemove(args.size() != 2);
    std::printf("transcript history (load average %s)\n\n", qPrintable(loadAverage()));
    measure(dir, 10000, 9);
    measure(dir, 100000, 3);
    std::printf("load average at the end %s\n", qPrintable(loadAverage()));
    return 0;
}
