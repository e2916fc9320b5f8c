// What a dictation costs while it records: the whole app (every thread of
// its process) while Right Alt is held for 20 s with the overlay shown,
// beside parec recording the same timer-driven microphone at 10 ms
// fragments in the same window (the floor of any client of that
// microphone). A voice plays into the microphone, so the overlay's level
// ring moves as it does for speech. Printed: CPU as a share of one core and
// wakeups a second for each, the app's thread pool (the jobs Qt's image
// code starts there and the wakeups they cost), and the overlay's frames
// with their main-thread time. The whole app's CPU is the one goal (what a
// user would notice); the rest are references.
//
//   scripts/with-test-desktop --timer-mic -- build/bench/e2e/bench_recording_cost [seconds=20]

#include "appcost.h"
#include "benchsteps.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop --timer-mic\n");
        return 2;
    }
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
    QTemporaryDir dir;
    AppCost::Voice voice;
    if (!AppCost::setUp(dir, voice, seconds + 40))
        return 2;

    QApplication app(argc, argv);
    MurmoApp murmo;
    QProcess parec;
    if (!AppCost::startBesideTheFloor(murmo, dir, parec))
        return 1;
    AppCost::run(4000); // past start-up work and parec's start

    if (!AppCost::pressRightAlt(murmo)) {
        std::fprintf(stderr, "holding Right Alt did not start a recording\n");
        return 1;
    }
    OverlayContentView *overlay = nullptr;
    AppCost::waitFor([&] { return (overlay = AppCost::shownOverlay()) != nullptr; }, 5000);
    if (!overlay) {
        std::fprintf(stderr, "no overlay was shown\n");
        return 1;
    }
    AppCost::FrameMeter meter;
    meter.watchWindow(overlay->window());
    meter.timePaintsOf(overlay);
    AppCost::run(1000); // the overlay's fade-in

    QElapsedTimer clock;
    clock.start();
    const AppCost::Reading before = AppCost::Reading::take(parec, meter, clock);
    AppCost::run(seconds * 1000);
    const AppCost::Reading after = AppCost::Reading::take(parec, meter, clock);
    const bool stillRecording = murmo.flowManager().state().is(DictationState::Kind::recording);
    const bool ended = AppCost::releaseRightAlt(murmo);
    BenchUse::stop(parec);

    const AppCost::Figures f = AppCost::figures(before, after);
    std::printf("a recording with the overlay shown, Right Alt held %.1f s, a voice on the timer-driven microphone\n",
                f.seconds);
    std::printf("machine: %s\n", qPrintable(f.machine));
    std::printf("  %-40s %8s %11s\n", "", "% core", "wakeups/s");
    std::printf("  %-40s %8.3f %11.1f   %s\n", "app (whole process, every thread)", f.appPercent, f.appWakeups,
                BenchSteps::goal(f.appPercent, 6, "% of a core").c_str());
    std::printf("  %-40s %8.3f %11.1f\n", "floor: parec --latency-msec=10, same source", f.parecPercent,
                f.parecWakeups);
    if (f.parecPercent > 0)
        std::printf("  app / floor: %.2f x CPU, %.2f x wakeups   (reference)\n", f.appPercent / f.parecPercent,
                    f.parecWakeups > 0 ? f.appWakeups / f.parecWakeups : 0.0);
    std::printf("  %-40s %8.3f\n", "app main thread", f.mainPercent);
    std::printf("  %-40s %8.3f %11.1f   %d threads (reference)\n", "app thread pool", f.poolPercent,
                f.poolWakeups, f.poolThreads);
    std::printf("  image jobs on Qt's thread pool: %.1f a second\n", f.poolJobs);
    std::printf("  overlay: %.1f frames a second; its paint %.3f ms of main thread a frame (reference); "
                "all main-thread work %.3f ms a frame\n",
                f.framesPerSecond, f.paintMsPerPaint, f.mainMsPerFrame);
    AppCost::printThreads(before, after);
    if (!stillRecording || !ended) {
        std::fprintf(stderr, "the recording %s\n", stillRecording ? "did not end after the release" : "ended early");
        return 1;
    }
    return 0;
}
