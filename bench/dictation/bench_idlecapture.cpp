// Prints what the live capture costs while it idles with the microphone open
// (the state between dictations): CPU as a share of one core and wakeups a
// second, for the process and per thread, beside parec recording the same
// source over the same window (the floor of any microphone client), and how
// busy the machine was. Run it with a sound server whose default source is
// timer-driven, as a sound card is:
//   scripts/pulse-vmic run --timer-mic -- bench_idlecapture [seconds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "dictation/liveaudiocapture.h"
#include "processuse.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 30;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "bench_idlecapture: no private sound server; run it through scripts/pulse-vmic run --\n");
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
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }

    QProcess parec;
    if (!BenchUse::startParec(parec)) {
        std::fprintf(stderr, "bench_idlecapture: parec did not start\n");
        return 3;
    }
    // Past the start-up of both.
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    app.exec();

    // Reading /proc takes this thread's time too: this process is read last
    // before the window and first after it.
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    const auto parecBefore = BenchUse::threads(parec.processId());
    const auto selfBefore = BenchUse::threads();
    QElapsedTimer wall;
    wall.start();
    // The main thread idles in its event loop, as the application does.
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const auto selfAfter = BenchUse::threads();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const auto parecAfter = BenchUse::threads(parec.processId());
    const BenchUse::MachineTicks machineAfter = BenchUse::machineTicks();
    BenchUse::stop(parec);

    const BenchUse::Totals self = BenchUse::difference(selfBefore, selfAfter);
    const BenchUse::Totals floor = BenchUse::difference(parecBefore, parecAfter);
    const double selfPercent = BenchUse::percentOfCore(self.cpuNs, elapsed);
    const double floorPercent = BenchUse::percentOfCore(floor.cpuNs, elapsed);
    std::printf("live capture idling with the microphone open, %.1f s; machine: %s\n", elapsed,
                qPrintable(BenchUse::machineLoad(machineBefore, machineAfter)));
    std::printf("  %-34s %8s %11s\n", "", "% core", "wakeups/s");
    std::printf("  %-34s %8.3f %11.1f\n", "capture (whole process)", selfPercent, double(self.wakeups) / elapsed);
    std::printf("  %-34s %8.3f %11.1f\n", "floor: parec on the same source", floorPercent,
                double(floor.wakeups) / elapsed);
    if (floorPercent > 0)
        std::printf("  capture / floor: %.2f x\n", selfPercent / floorPercent);
    std::printf("  per thread of the capture:\n");
    for (auto it = selfAfter.cbegin(); it != selfAfter.cend(); ++it) {
        const BenchUse::ThreadUse before = selfBefore.value(it.key());
        std::printf("    %-18s [%lld] %8.3f %% %8.1f wakeups/s\n", qPrintable(it.value().name),
                    static_cast<long long>(it.key()), BenchUse::percentOfCore(it.value().cpuNs - before.cpuNs, elapsed),
                    double(it.value().wakeups - before.wakeups) / elapsed);
    }
    std::printf("  pre-roll held: %lld frames\n", static_cast<long long>(capture.preRollFrameCount()));
    return 0;
}
