// What the Studio costs while it stands open: the whole app (every thread of
// its process) idle with the Studio never opened (what the Studio adds to),
// then with the Studio open and idle on the Command Center, then
// recording (Right Alt held, a voice on the timer-driven microphone) on the
// Command Center and on Dictation Live, where the orb animates, then idle on
// Dictation Live again. Each window prints the app's CPU as a share of one
// core, the Studio's frames a second, the image jobs Qt's painting starts on
// its thread pool and what those wake, beside parec recording the same
// microphone at 10 ms fragments (the floor of any client of it).
//
//   scripts/with-test-desktop --timer-mic -- build/bench/e2e/bench_studio_cpu [seconds per window=10]

#include "appcost.h"

#include "studio/murmostudiowindow.h"
#include "studio/studiorouter.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct Window
{
    const char *name;
    const char *goal;
    AppCost::Figures figures;
    double overlayFrames = 0;
    AppCost::Reading before;
    AppCost::Reading after;
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop --timer-mic\n");
        return 2;
    }
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    QTemporaryDir dir;
    AppCost::Voice voice;
    if (!AppCost::setUp(dir, voice, 4 * seconds + 60))
        return 2;

    QApplication app(argc, argv);
    MurmoApp murmo;
    QProcess parec;
    if (!AppCost::startBesideTheFloor(murmo, dir, parec))
        return 1;

    AppCost::FrameMeter studio;
    AppCost::FrameMeter overlay;
    AppCost::run(4000); // start-up work over
    QElapsedTimer clock;
    clock.start();
    auto measure = [&](const char *name, const char *goal) {
        const AppCost::Reading before = AppCost::Reading::take(parec, studio, clock);
        const long overlayBefore = overlay.frames;
        AppCost::run(seconds * 1000);
        const AppCost::Reading after = AppCost::Reading::take(parec, studio, clock);
        Window w{name, goal, AppCost::figures(before, after), 0, before, after};
        w.overlayFrames = double(overlay.frames - overlayBefore) / w.figures.seconds;
        return w;
    };
    std::vector<Window> windows;
    windows.push_back(measure("Studio never opened, idle", ""));

    murmo.router().open(StudioDestination::commandCenter);
    if (!AppCost::waitFor([&] { return murmo.studioWindow() && murmo.studioWindow()->isVisible(); }, 15000)) {
        std::fprintf(stderr, "the Studio did not open\n");
        return 1;
    }
    studio.watchWindow(murmo.studioWindow());
    AppCost::run(3000); // the first page built and painted
    auto record = [&] {
        if (!AppCost::pressRightAlt(murmo)) {
            std::fprintf(stderr, "holding Right Alt did not start a recording\n");
            std::exit(1);
        }
        OverlayContentView *view = nullptr;
        AppCost::waitFor([&] { return (view = AppCost::shownOverlay()) != nullptr; }, 5000);
        if (view)
            overlay.watchWindow(view->window());
        AppCost::run(1500);
    };

    windows.push_back(measure("Studio open, idle, Command Center", "<= 2 %"));
    record();
    windows.push_back(measure("recording, Command Center", ""));
    murmo.router().setDestination(StudioDestination::dictationLive);
    AppCost::run(1500);
    windows.push_back(measure("recording, Dictation Live", "<= 6 %"));
    const bool ended = AppCost::releaseRightAlt(murmo);
    AppCost::waitFor([&] { return murmo.flowManager().state().is(DictationState::Kind::idle); }, 10000);
    AppCost::run(1500);
    windows.push_back(measure("Studio open, idle, Dictation Live", "<= 2 %"));
    BenchUse::stop(parec);

    std::printf("the Studio standing open, %d s a window, a voice on the timer-driven microphone\n", seconds);
    std::printf("  %-36s %7s %7s %7s %8s %8s %8s %8s %7s\n", "", "% core", "main %", "frames/s", "overlay",
                "pool jobs", "pool", "pool %", "goal");
    std::printf("  %-36s %7s %7s %7s %8s %8s %8s %8s\n", "", "", "", "", "frames/s", "a second", "wakeup/s", "");
    for (const Window &w : windows) {
        const AppCost::Figures &f = w.figures;
        std::printf("  %-36s %7.3f %7.3f %7.1f %8.1f %8.1f %8.1f %8.3f  %s\n", w.name, f.appPercent, f.mainPercent,
                    f.framesPerSecond, w.overlayFrames, f.poolJobs, f.poolWakeups, f.poolPercent, w.goal);
        std::printf("  %-36s floor: parec %.3f %% core, %.1f wakeups/s; app %.1f wakeups/s; machine %s\n", "",
                    f.parecPercent, f.parecWakeups, f.appWakeups, qPrintable(f.machine));
    }
    if (windows.size() > 1) {
        std::printf("  what the open Studio adds while idle: %.3f %% of a core (Command Center)\n",
                    windows[1].figures.appPercent - windows[0].figures.appPercent);
    }
    for (const Window &w : windows) {
        std::printf("  %s:\n", w.name);
        AppCost::printThreads(w.before, w.after);
    }
    return ended ? 0 : 1;
}
