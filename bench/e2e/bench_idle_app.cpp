// The murmo program at rest as a user has it: started on the private desktop
// with a tray host and a history of 10,000 dictations of realistic size,
// given a few seconds to open the microphone (its pre-roll keeps it open
// while idle), then its CPU time and wakeups are read from /proc over a
// measuring window, beside parec recording the same source over the same
// window (the floor of any microphone client): the whole process, each of
// its threads, and the capture thread's cost per wakeup beside parec's. With
// its resident memory at the end and how busy the machine was. A second
// parec, made as resident as murmo, is a reference apart from the floor: on
// a virtual machine where a wakeup after a long sleep costs in proportion to
// the pages the process holds, murmo against it is what is left beyond the
// process's size. The goal is the whole process's CPU, at most 0.1 % of a
// core (what a user would notice); the floors are references. Run it on a
// timer-driven microphone, as a sound card is:
//
//   scripts/with-test-desktop --tray --timer-mic -- build/bench/e2e/bench_idle_app [seconds]

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "processuse.h"
#include "benchsteps.h"
#include "murmohome.h"

namespace {

qint64 statusKiB(qint64 pid, const QByteArray &key)
{
    for (const QByteArray &line : BenchUse::readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Minor page faults of each thread of `pid`, keyed by thread id: a fault
// on memory just handed back to the system costs more than the work it
// interrupts.
QMap<qint64, qint64> minorFaults(qint64 pid)
{
    QMap<qint64, qint64> faults;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = BenchUse::readAll(tasks.filePath(task + QStringLiteral("/stat")));
        // The fields after the name in parentheses, which may hold spaces: minflt is the tenth.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        faults.insert(task.toLongLong(), fields.value(7).toLongLong());
    }
    return faults;
}

// The source outputs of the server, one a line ("index, client, ...").
int sourceOutputs()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    pactl.waitForFinished(10000);
    const QByteArray out = pactl.readAllStandardOutput().trimmed();
    return out.isEmpty() ? 0 : int(out.count('\n')) + 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!BenchSteps::onTestDesktop("scripts/with-test-desktop --tray --timer-mic"))
        return 2;
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const int historyEntries = 10000;

    // A user past the onboarding, whose Studio stays closed.
    BenchHome::MurmoHome home;
    if (!home.prepare(historyEntries, QJsonObject{{"murmo.onboarding.completed", true}})) {
        std::fprintf(stderr, "could not write the history and the preferences\n");
        return 1;
    }
    const qint64 historyBytes = home.historyBytes();

    QProcess murmo;
    murmo.setProcessEnvironment(home.environment());
    murmo.setProcessChannelMode(QProcess::ForwardedChannels);
    murmo.start(BenchSteps::murmoProgram(MURMO_APP_BINARY), {});
    if (!murmo.waitForStarted(10000)) {
        std::fprintf(stderr, "murmo did not start\n");
        return 1;
    }
    const qint64 pid = murmo.processId();

    QElapsedTimer settle;
    settle.start();
    while (sourceOutputs() < 1 && settle.elapsed() < 20000)
        QThread::msleep(200);
    const bool open = sourceOutputs() >= 1;

    QProcess parec;
    if (!BenchUse::startParec(parec)) {
        std::fprintf(stderr, "parec did not start\n");
        BenchUse::stop(murmo);
        return 1;
    }
    QThread::sleep(5); // past start-up work: set-up, first sweep, the input's first buffers, parec's start
    // A reference beside the floor: parec asking the same, made as resident
    // as murmo is once started. Where a wakeup's cost grows with the pages a
    // process holds (a hypervisor rebuilding page tables), murmo against it
    // shows what is left once the process's size is taken out.
    const qint64 residentGapKiB = statusKiB(pid, "VmRSS:") - statusKiB(parec.processId(), "VmRSS:");
    QProcess sameSize;
    QProcessEnvironment sameSizeEnvironment = QProcessEnvironment::systemEnvironment();
    sameSizeEnvironment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MURMO_BENCH_RESIDENT_BALLAST));
    sameSizeEnvironment.insert(QStringLiteral("MURMO_BENCH_RESIDENT_KIB"),
                               QString::number(std::max<qint64>(0, residentGapKiB)));
    sameSize.setProcessEnvironment(sameSizeEnvironment);
    const bool sameSizeStarted = BenchUse::startParec(sameSize);
    QThread::sleep(3); // past its start and its first buffers
    const bool sameSizeRunning = sameSizeStarted && sameSize.state() == QProcess::Running;

    const auto murmoBefore = BenchUse::threads(pid);
    const auto parecBefore = BenchUse::threads(parec.processId());
    const auto sameSizeBefore =
        sameSizeRunning ? BenchUse::threads(sameSize.processId()) : QMap<qint64, BenchUse::ThreadUse>();
    const auto murmoFaultsBefore = minorFaults(pid);
    const auto parecFaultsBefore = minorFaults(parec.processId());
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    QElapsedTimer window;
    window.start();
    QThread::sleep(seconds);
    const double wall = double(window.nsecsElapsed()) / 1e9;
    const auto murmoAfter = BenchUse::threads(pid);
    const auto parecAfter = BenchUse::threads(parec.processId());
    const auto sameSizeAfter =
        sameSizeRunning ? BenchUse::threads(sameSize.processId()) : QMap<qint64, BenchUse::ThreadUse>();
    const qint64 sameSizeResidentKiB = sameSizeRunning ? statusKiB(sameSize.processId(), "VmRSS:") : 0;
    const auto murmoFaultsAfter = minorFaults(pid);
    const auto parecFaultsAfter = minorFaults(parec.processId());
    const BenchUse::MachineTicks machineAfter = BenchUse::machineTicks();

    const BenchUse::Totals used = BenchUse::difference(murmoBefore, murmoAfter);
    const BenchUse::Totals floor = BenchUse::difference(parecBefore, parecAfter);
    const double murmoPercent = BenchUse::percentOfCore(used.cpuNs, wall);
    const double floorPercent = BenchUse::percentOfCore(floor.cpuNs, wall);

    std::printf("murmo idling with a tray icon, %d dictations (%.1f MB) in its history, microphone open: %s\n",
                historyEntries, double(historyBytes) / 1e6, open ? "yes" : "no");
    std::printf("window %.1f s; machine: %s\n", wall, qPrintable(BenchUse::machineLoad(machineBefore, machineAfter)));
    std::printf("  %-34s %8s %11s\n", "", "% core", "wakeups/s");
    std::printf("  %-34s %8.3f %11.1f   %s\n", "murmo", murmoPercent, double(used.wakeups) / wall,
                BenchSteps::goal(murmoPercent, 0.1, "% of a core").c_str());
    std::printf("  %-34s %8.3f %11.1f\n", "floor: parec on the same source", floorPercent, double(floor.wakeups) / wall);
    if (floorPercent > 0)
        std::printf("  murmo / floor: %.2f x (reference)\n", murmoPercent / floorPercent);
    std::printf("  per thread of murmo:\n");
    BenchUse::ThreadUse capture;
    qint64 captureFaults = 0;
    for (auto it = murmoAfter.cbegin(); it != murmoAfter.cend(); ++it) {
        const BenchUse::ThreadUse before = murmoBefore.value(it.key());
        const qint64 cpuNs = it.value().cpuNs - before.cpuNs;
        const qint64 wakeups = it.value().wakeups - before.wakeups;
        const qint64 faults = murmoFaultsAfter.value(it.key()) - murmoFaultsBefore.value(it.key());
        std::printf("    %-18s %8.3f %% %8.1f wakeups/s %8.1f faults/s\n", qPrintable(it.value().name),
                    BenchUse::percentOfCore(cpuNs, wall), double(wakeups) / wall, double(faults) / wall);
        if (it.value().name.endsWith(QStringLiteral("Murmo.Capture"))) {
            capture = {it.value().name, capture.cpuNs + cpuNs, capture.wakeups + wakeups};
            captureFaults += faults;
        }
    }
    qint64 parecFaults = 0;
    for (auto it = parecFaultsAfter.cbegin(); it != parecFaultsAfter.cend(); ++it)
        parecFaults += it.value() - parecFaultsBefore.value(it.key());
    if (capture.wakeups > 0 && floor.wakeups > 0)
        std::printf("  per wakeup: Murmo.Capture %.1f us and %.2f page faults, floor: parec %.1f us and %.2f page faults\n",
                    double(capture.cpuNs) / 1e3 / double(capture.wakeups), double(captureFaults) / double(capture.wakeups),
                    double(floor.cpuNs) / 1e3 / double(floor.wakeups), double(parecFaults) / double(floor.wakeups));
    const BenchUse::Totals sameSizeUse = BenchUse::difference(sameSizeBefore, sameSizeAfter);
    const double sameSizePercent = BenchUse::percentOfCore(sameSizeUse.cpuNs, wall);
    if (sameSizeRunning && sameSizeUse.wakeups > 0 && sameSizePercent > 0) {
        std::printf("  reference: parec as resident as murmo (%.1f MB, floor parec %.1f MB): %.3f %% core, "
                    "%.1f wakeups/s, %.1f us per wakeup; murmo / it: %.2f x\n",
                    double(sameSizeResidentKiB) / 1024.0, double(statusKiB(parec.processId(), "VmRSS:")) / 1024.0,
                    sameSizePercent, double(sameSizeUse.wakeups) / wall,
                    double(sameSizeUse.cpuNs) / 1e3 / double(sameSizeUse.wakeups), murmoPercent / sameSizePercent);
    } else {
        std::printf("  reference: parec as resident as murmo did not run\n");
    }
    std::printf("resident memory: %.1f MB (peak %.1f MB)\n", double(statusKiB(pid, "VmRSS:")) / 1024.0,
                double(statusKiB(pid, "VmHWM:")) / 1024.0);

    BenchUse::stop(sameSize);
    BenchUse::stop(parec);
    BenchUse::stop(murmo);
    return open ? 0 : 1;
}
