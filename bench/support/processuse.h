#pragma once

// What a process costs while it runs (CPU time and wakeups, per thread or in
// all) and how busy the machine was meanwhile, read from /proc. CPU time comes
// from schedstat in nanoseconds: clock ticks (10 ms) are far too coarse for a
// process that sleeps almost all the time.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdio>
#include <sched.h>
#include <unistd.h>

namespace BenchUse {

struct ThreadUse
{
    QString name;
    qint64 cpuNs = 0;
    qint64 wakeups = 0; // voluntary context switches: the thread went to sleep and was woken
};

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every thread of `pid` (0: this process), keyed by thread id.
inline QMap<qint64, ThreadUse> threads(qint64 pid = 0)
{
    QMap<qint64, ThreadUse> use;
    const QString root = pid > 0 ? QStringLiteral("/proc/%1/task").arg(pid) : QStringLiteral("/proc/self/task");
    const QDir tasks(root);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadUse thread;
        thread.name = QString::fromUtf8(readAll(tasks.filePath(task + QStringLiteral("/comm"))).trimmed());
        const QList<QByteArray> schedstat = readAll(tasks.filePath(task + QStringLiteral("/schedstat"))).split(' ');
        if (!schedstat.isEmpty())
            thread.cpuNs = schedstat.first().toLongLong();
        for (const QByteArray &row : readAll(tasks.filePath(task + QStringLiteral("/status"))).split('\n')) {
            if (row.startsWith("voluntary_ctxt_switches:"))
                thread.wakeups = row.mid(24).trimmed().toLongLong();
        }
        use.insert(task.toLongLong(), thread);
    }
    return use;
}

struct Totals
{
    qint64 cpuNs = 0;
    qint64 wakeups = 0;
};

inline Totals totals(const QMap<qint64, ThreadUse> &threads)
{
    Totals sum;
    for (const ThreadUse &thread : threads) {
        sum.cpuNs += thread.cpuNs;
        sum.wakeups += thread.wakeups;
    }
    return sum;
}

// Use between two readings; threads that came or went count from zero.
inline Totals difference(const QMap<qint64, ThreadUse> &before, const QMap<qint64, ThreadUse> &after)
{
    Totals sum;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const ThreadUse earlier = before.value(it.key());
        sum.cpuNs += it.value().cpuNs - earlier.cpuNs;
        sum.wakeups += it.value().wakeups - earlier.wakeups;
    }
    return sum;
}

// The busy and total jiffies of all cores together (/proc/stat, first line).
struct MachineTicks
{
    qint64 busy = 0;
    qint64 total = 0;
};

inline MachineTicks machineTicks()
{
    const QByteArray line = readAll(QStringLiteral("/proc/stat")).split('\n').value(0);
    const QList<QByteArray> fields = line.simplified().split(' ');
    MachineTicks ticks;
    // cpu user nice system idle iowait irq softirq steal ...
    for (int i = 1; i < fields.size(); ++i) {
        const qint64 value = fields[i].toLongLong();
        ticks.total += value;
        if (i != 4 && i != 5)
            ticks.busy += value;
    }
    return ticks;
}

// "load 0.52 0.61 0.70, 3.1 % of 8 cores busy" over the window between the two readings.
inline QString machineLoad(const MachineTicks &before, const MachineTicks &after)
{
    const QList<QByteArray> load = readAll(QStringLiteral("/proc/loadavg")).split(' ');
    const qint64 total = after.total - before.total;
    const double busy = total > 0 ? 100.0 * double(after.busy - before.busy) / double(total) : 0.0;
    return QStringLiteral("load %1 %2 %3, %4 % of %5 cores busy")
        .arg(QString::fromLatin1(load.value(0)), QString::fromLatin1(load.value(1)), QString::fromLatin1(load.value(2)))
        .arg(busy, 0, 'f', 1)
        .arg(sysconf(_SC_NPROCESSORS_ONLN));
}

// Keeps this process on the core it runs on now, for figures stated per core.
// False when the core could not be told (the process then runs unpinned).
inline bool pinToCurrentCore()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return false;
    CPU_SET(cpu, &cpus);
    return sched_setaffinity(0, sizeof(cpus), &cpus) == 0;
}

inline double percentOfCore(qint64 cpuNs, double seconds)
{
    return seconds > 0 ? 100.0 * double(cpuNs) / 1e9 / seconds : 0.0;
}

} // namespace BenchUse

#include <QProcess>

namespace BenchUse {

// The floor any microphone client pays: parec recording the default source
// in the capture's format (16 kHz mono 16-bit), with its own default buffer,
// into /dev/null.
inline bool startParec(QProcess &parec)
{
    parec.setStandardOutputFile(QProcess::nullDevice());
    parec.setStandardErrorFile(QProcess::nullDevice());
    parec.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                          QStringLiteral("--rate=16000"), QStringLiteral("--channels=1")});
    return parec.waitForStarted(10000);
}

inline void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace BenchUse
