// Prints the time of one retention sweep over an audio cache of 10,000
// recordings, run on a single-thread pool as the dictation controller runs
// it, and the longest the main thread waited for its event loop meanwhile.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dictation/audioretentionsweeper.h"

// 10,000 sparse files of 100 kB; `oldShare` of them two days old, the rest
// spread over the last hours.
static bool makeCache(const QString &folder, int count, int oldEvery)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/recording-%2.wav").arg(folder).arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(100000))
            return false;
        const bool old = oldEvery > 0 && i % oldEvery == 0;
        file.setFileTime(old ? now.addDays(-2).addSecs(-i) : now.addSecs(-i), QFileDevice::FileModificationTime);
    }
    return true;
}

struct Timing
{
    double sweepMs;
    double longestMainStallMs;
    AudioRetentionSweepResult result;
};

static Timing sweepOffTheMainThread(QThreadPool &maintenance, const QString &folder, int maxMB)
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

    qint64 sweepNs = 0;
    QFuture<AudioRetentionSweepResult> future = QtConcurrent::run(&maintenance, [&] {
        QElapsedTimer timer;
        timer.start();
        const AudioRetentionSweepResult result = AudioRetentionSweeper().sweep(folder, 24, maxMB);
        sweepNs = timer.nsecsElapsed();
        return result;
    });
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    tick.stop();
    return {sweepNs / 1e6, longest / 1e6, future.result()};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QThreadPool maintenance;
    maintenance.setMaxThreadCount(1);
    const int count = 10000;

    std::printf("audio retention sweep over %d recordings of 100 kB, on its own thread\n", count);

    // Nothing to remove: the common case after a dictation.
    {
        QTemporaryDir dir;
        if (!makeCache(dir.path(), count, 0))
            return 1;
        std::vector<double> times, stalls;
        for (int round = 0; round < 11; ++round) {
            const Timing t = sweepOffTheMainThread(maintenance, dir.path(), 2048);
            if (t.result.deletedFileCount != 0)
                return 2;
            times.push_back(t.sweepMs);
            stalls.push_back(t.longestMainStallMs);
        }
        std::sort(times.begin(), times.end());
        std::sort(stalls.begin(), stalls.end());
        std::printf("  nothing to remove (11 rounds, median):   %8.2f ms (main thread stalled at most %.2f ms)\n",
                    times[times.size() / 2], stalls[stalls.size() / 2]);
    }

    // A quarter too old, then the size limit takes another large share.
    {
        std::vector<double> times;
        AudioRetentionSweepResult last;
        for (int round = 0; round < 5; ++round) {
            QTemporaryDir dir;
            if (!makeCache(dir.path(), count, 4))
                return 3;
            const Timing t = sweepOffTheMainThread(maintenance, dir.path(), 400);
            times.push_back(t.sweepMs);
            last = t.result;
        }
        std::sort(times.begin(), times.end());
        std::printf("  removing %d files by age and size (5 rounds, median): %8.2f ms\n", last.deletedFileCount,
                    times[times.size() / 2]);
    }
    return 0;
}
