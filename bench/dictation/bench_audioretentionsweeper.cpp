// Prints the time of one retention sweep over an audio cache of 10,000
// recordings written in full (not sparse: every byte is on the disk), run on
// a single-thread pool as the dictation controller runs it, beside the floor
// measured in the same run (reading the folder and the size and date of every
// file, which any sweep must do); the longest the main thread waited for its
// event loop meanwhile, beside the same while the pool only sleeps as long
// (what the machine's load alone costs it); and how busy the machine was.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "dictation/audioretentionsweeper.h"
#include "processuse.h"

static constexpr int fileBytes = 100000; // about 3 s of 16 kHz mono 16-bit audio

// `count` recordings of 100 kB each; every `oldEvery`-th one two days old,
// the rest spread over the last hours.
static bool makeCache(const QString &folder, int count, int oldEvery)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray audio(fileBytes, Qt::Uninitialized);
    for (int i = 0; i < audio.size(); ++i)
        audio[i] = char((i * 7919) >> 3);
    for (int i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/recording-%2.wav").arg(folder).arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size())
            return false;
        const bool old = oldEvery > 0 && i % oldEvery == 0;
        file.setFileTime(old ? now.addDays(-2).addSecs(-i) : now.addSecs(-i), QFileDevice::FileModificationTime);
    }
    return true;
}

// The least a sweep does: read the folder and the size and date of each file.
static qint64 listAndStat(const QString &folder)
{
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return -1;
    qint64 files = 0;
    qint64 bytes = 0;
    while (const dirent *entry = readdir(dir)) {
        struct stat info;
        if (entry->d_name[0] != '.' && fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
            ++files;
            bytes += info.st_size + info.st_mtim.tv_sec % 2;
        }
    }
    closedir(dir);
    return bytes >= 0 ? files : -1;
}

struct Timing
{
    double workMs;
    double longestMainStallMs;
};

// Runs `work` on the pool while the main thread turns its event loop with a
// 1 ms timer, noting the longest gap between two turns.
static Timing offTheMainThread(QThreadPool &pool, const std::function<void()> &work)
{
    QElapsedTimer stall;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, stall.nsecsElapsed());
        stall.restart();
    });
    stall.start();
    tick.start();

    qint64 workNs = 0;
    QFuture<void> future = QtConcurrent::run(&pool, [&] {
        QElapsedTimer timer;
        timer.start();
        work();
        workNs = timer.nsecsElapsed();
    });
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    tick.stop();
    longest = std::max(longest, stall.nsecsElapsed());
    return {workNs / 1e6, longest / 1e6};
}

// The longest main-thread stall while the pool only sleeps for `ms`.
static double sleeping(QThreadPool &pool, double ms)
{
    return offTheMainThread(pool, [ms] { QThread::usleep(qMax<qint64>(1000, qint64(ms * 1000))); }).longestMainStallMs;
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QThreadPool maintenance;
    maintenance.setMaxThreadCount(1);
    const int count = 10000;
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();

    std::printf("audio retention sweep over %d recordings of %d kB written in full, on its own thread\n", count,
                fileBytes / 1000);
    std::printf("%-52s %10s %24s\n", "(median of the rounds)", "ms", "longest main-thread stall");

    // Nothing to remove: the common case after a dictation.
    {
        QTemporaryDir dir;
        if (!makeCache(dir.path(), count, 0))
            return 1;
        std::vector<double> floors, times, stalls, idleStalls;
        for (int round = 0; round < 11; ++round) {
            qint64 listed = 0;
            const Timing floor = offTheMainThread(maintenance, [&] { listed = listAndStat(dir.path()); });
            if (listed != count)
                return 2;
            AudioRetentionSweepResult result;
            const Timing t = offTheMainThread(maintenance, [&] { result = AudioRetentionSweeper().sweep(dir.path(), 24, 2048); });
            if (result.deletedFileCount != 0)
                return 3;
            floors.push_back(floor.workMs);
            times.push_back(t.workMs);
            stalls.push_back(t.longestMainStallMs);
            idleStalls.push_back(sleeping(maintenance, t.workMs));
        }
        std::printf("%-52s %10.2f\n", "floor: readdir and stat of every file", median(floors));
        std::printf("%-52s %10.2f %15.2f ms, worst %.2f\n", "sweep, nothing to remove (11 rounds)", median(times),
                    median(stalls), *std::max_element(stalls.begin(), stalls.end()));
        std::printf("%-52s %10s %15.2f ms, worst %.2f\n", "  floor: the pool sleeps as long", "",
                    median(idleStalls), *std::max_element(idleStalls.begin(), idleStalls.end()));
    }

    // A quarter too old, then the size limit takes another large share.
    {
        std::vector<double> times, stalls, idleStalls;
        AudioRetentionSweepResult last;
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir dir;
            if (!makeCache(dir.path(), count, 4))
                return 4;
            const Timing t = offTheMainThread(maintenance, [&] { last = AudioRetentionSweeper().sweep(dir.path(), 24, 400); });
            times.push_back(t.workMs);
            stalls.push_back(t.longestMainStallMs);
            idleStalls.push_back(sleeping(maintenance, t.workMs));
        }
        std::printf("%-52s %10.2f %15.2f ms, worst %.2f\n",
                    qPrintable(QStringLiteral("sweep removing %1 files by age and size (3 rounds)").arg(last.deletedFileCount)),
                    median(times), median(stalls), *std::max_element(stalls.begin(), stalls.end()));
        std::printf("%-52s %10s %15.2f ms, worst %.2f\n", "  floor: the pool sleeps as long", "", median(idleStalls),
                    *std::max_element(idleStalls.begin(), idleStalls.end()));
    }
    std::printf("machine: %s\n", qPrintable(BenchUse::machineLoad(machineBefore, BenchUse::machineTicks())));
    return 0;
}
