// Prints the CPU the live capture uses while it idles with the microphone
// open (the state between dictations), as a share of one core, and per thread
// with its wakeups a second. Run it with a
// sound server: scripts/pulse-vmic run -- bench_idlecapture [seconds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <QDir>
#include <QFile>
#include <QMap>

#include <cstdio>
#include <unistd.h>

#include <sys/resource.h>

#include "dictation/liveaudiocapture.h"

static double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct ThreadUse
{
    double seconds = 0.0;
    qint64 wakeups = 0; // voluntary context switches
};

// CPU seconds and wakeups so far of each thread of the process, by thread
// name and id (the kernel keeps 15 characters of a name, so both capture
// threads read "Murmo.LiveAudio").
static QMap<QString, ThreadUse> useByThread()
{
    QMap<QString, ThreadUse> use;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QString key = QString::fromUtf8(line.mid(open + 1, close - open - 1)) + QStringLiteral(" [%1]").arg(task);
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() > 12)
            use[key].seconds = (fields[11].toLongLong() + fields[12].toLongLong()) / ticks;
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &row : status.readAll().split('\n')) {
                if (row.startsWith("voluntary_ctxt_switches:"))
                    use[key].wakeups = row.mid(24).trimmed().toLongLong();
            }
        }
    }
    return use;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        std::fprintf(stderr, "bench_idlecapture: no sound server; run it through scripts/pulse-vmic run --\n");
        return 1;
    }

    LiveAudioCapture capture;
    capture.warmupIfAuthorized();
    QElapsedTimer wait;
    wait.start();
    while (capture.preRollFrameCount() == 0) {
        if (wait.elapsed() > 15000) {
            std::fprintf(stderr, "bench_idlecapture: the microphone delivered nothing\n");
            return 2;
        }
        QThread::msleep(20);
    }
    QThread::sleep(1); // past the start-up

    const double cpuBefore = cpuSeconds();
    const QMap<QString, ThreadUse> threadsBefore = useByThread();
    QElapsedTimer wall;
    wall.start();
    // The main thread idles in its event loop, as the application does.
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const QMap<QString, ThreadUse> threadsAfter = useByThread();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    std::printf("live capture idling with the microphone open, %.1f s\n", elapsed);
    std::printf("  CPU of the whole process: %.3f s = %.2f %% of one core\n", cpu, 100.0 * cpu / elapsed);
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        const double used = it.value().seconds - threadsBefore.value(it.key()).seconds;
        const double wakeups = double(it.value().wakeups - threadsBefore.value(it.key()).wakeups) / elapsed;
        std::printf("    thread %-24s %.3f s = %.2f %%, %.0f wakeups/s\n", qPrintable(it.key()), used,
                    100.0 * used / elapsed, wakeups);
    }
    std::printf("  pre-roll held: %lld frames\n", static_cast<long long>(capture.preRollFrameCount()));
    return 0;
}
