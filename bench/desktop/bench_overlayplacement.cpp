// What placing the overlay on the focused window's monitor costs the main
// thread at each show, the show of a recording among them (it runs at the
// key-down, once the recording has started): the lookup alone (the focused
// window and its place, asked of the X server), and a whole show of a shown
// panel with the lookup and with the primary screen taken without asking.
// A text field of this process on the second monitor has the focus.
//
// The recording has started before the overlay shows, so the lookup can
// only make the overlay arrive later. The goal, met by the 99th percentile,
// is a lookup within 4 ms: a quarter of a frame at 60 Hz, which no eye
// tells from the overlay's arrival without it.
//
//   scripts/with-test-desktop --no-audio --size 2560x800 --monitors 2 -- build/bench/desktop/bench_overlayplacement [shows=2000]

#include "desktop/overlaypanelcontroller.h"
#include "platform/activewindowprobe.h"
#include "platform/platformfactory.h"
#include "processuse.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kLookupGoalMs = 4.0;

// Tells that no window has the focus: the panel goes to the primary screen.
class NoFocus : public ActiveWindowProbe
{
public:
    std::optional<ActiveWindowInfo> activeWindow() const override { return std::nullopt; }
};

struct Figures
{
    double median = 0;
    double p99 = 0;
};

Figures timed(int runs, const std::function<void()> &work)
{
    std::vector<double> samples;
    samples.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        samples.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 2000;
    if (!PlatformFactory::hasX11Display() || QGuiApplication::screens().size() < 2) {
        std::fprintf(stderr, "bench_overlayplacement: needs an X11 desktop of two monitors (see the top of the file)\n");
        return 2;
    }

    QLineEdit field;
    field.setGeometry(QGuiApplication::screens().at(1)->geometry().left() + 300, 300, 400, 40);
    field.show();
    field.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!field.isActiveWindow() && waited.elapsed() < 10000)
        app.processEvents(QEventLoop::AllEvents, 50);

    OverlayPanelController following;
    OverlayPanelController primary(std::make_shared<NoFocus>());
    if (following.targetScreen() != QGuiApplication::screens().at(1)) {
        std::fprintf(stderr, "bench_overlayplacement: the focused field is not found on the second monitor\n");
        return 1;
    }
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    const Figures lookup = timed(runs, [&] { following.targetScreen(); });
    following.show(DictationState::recording(), AppLanguage::en);
    primary.show(DictationState::recording(), AppLanguage::en);
    bool flip = false;
    const Figures showFollowing = timed(runs, [&] {
        following.show((flip = !flip) ? DictationState::transcribing() : DictationState::refining(), AppLanguage::en);
    });
    const Figures showPrimary = timed(runs, [&] {
        primary.show((flip = !flip) ? DictationState::transcribing() : DictationState::refining(), AppLanguage::en);
    });
    const QString machine = BenchUse::machineLoad(machineBefore, BenchUse::machineTicks());

    std::printf("bench_overlayplacement (%d runs each):\n"
                "  lookup of the focused window's monitor: median %.3f ms, p99 %.3f ms (goal: p99 within %.1f ms) %s\n"
                "  show of a shown panel, placed on the focused window's monitor: median %.3f ms, p99 %.3f ms\n"
                "  show of a shown panel, placed on the primary screen unasked: median %.3f ms, p99 %.3f ms "
                "(reference)\n"
                "  machine: %s\n",
                runs, lookup.median, lookup.p99, kLookupGoalMs, lookup.p99 <= kLookupGoalMs ? "met" : "MISSED",
                showFollowing.median, showFollowing.p99, showPrimary.median, showPrimary.p99, qPrintable(machine));
    std::fflush(stdout);
    return 0;
}
