// How fast the app's surfaces come up, measured in the process with the real
// services on the private desktop:
//   - tray click → popup painted (the click as the tray icon delivers it),
//     the first one (which builds the popup) and the following ones;
//   - router open() with the Studio closed → window shown with its page
//     painted, the first one (which builds the window) and reopenings;
//   - page switch in the open Studio → the new page painted;
//   - with the Studio and the popup closed again: timer events delivered on
//     the main thread and its CPU, beside the same before anything was opened.
//
//   scripts/with-test-desktop --tray -- build/bench/shell/bench_shell_latency [samples=30] [backdrop-pages]
//
// The first Studio open carries the goal a user would notice (within 250 ms);
// the rest are references.
//
// With "backdrop-pages" every page is a stand-in that lays its own animated
// backdrop behind it, to show what that costs a page switch.

#include "design/animatedbackdropview.h"
#include "settings/settingsstore.h"
#include "shell/murmoapp.h"
#include "shell/murmotrayicon.h"
#include "studio/murmostudiowindow.h"

#include "benchsteps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The bench's own timer, left out of the counts.
QTimer *g_benchTimer = nullptr;

// Watches every event of the application: paints of chosen widgets, and
// timer events by the class of their receiver.
class Watch : public QObject
{
public:
    std::function<bool(QWidget *)> isTarget;
    bool painted = false;
    bool countTimers = false;
    QHash<QString, int> timers;

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && isTarget) {
            if (auto *widget = qobject_cast<QWidget *>(receiver); widget && isTarget(widget))
                painted = true;
        } else if (countTimers && event->type() == QEvent::Timer && receiver != g_benchTimer) {
            QString name = QString::fromLatin1(receiver->metaObject()->className());
            if (receiver->parent())
                name += QStringLiteral(" in ") + QString::fromLatin1(receiver->parent()->metaObject()->className());
            ++timers[name];
        }
        return false;
    }
};

// Runs the event loop (sleeping while it has nothing to do) until `done` or `ms`.
void runUntil(const std::function<bool()> &done, int ms)
{
    QTimer guard;
    g_benchTimer = &guard;
    bool expired = false;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { expired = true; });
    guard.start(ms);
    while (!expired && !(done && done()))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    g_benchTimer = nullptr;
}

void settle(int ms)
{
    runUntil(nullptr, ms);
}

// Runs `action`, then the event loop until a target paint has been handled
// (and the frame handed on); milliseconds, or -1 after 5 s.
double timeUntilPainted(Watch &watch, std::function<bool(QWidget *)> target, const std::function<void()> &action)
{
    watch.painted = false;
    watch.isTarget = std::move(target);
    QElapsedTimer clock;
    clock.start();
    action();
    runUntil([&] { return watch.painted; }, 5000);
    const double ms = watch.painted ? clock.nsecsElapsed() / 1e6 : -1;
    watch.isTarget = nullptr;
    return ms;
}

void report(const char *what, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p90 = samples[std::min(samples.size() - 1, samples.size() * 9 / 10)];
    std::printf("%-44s median %7.2f ms   p90 %7.2f ms   max %7.2f ms   (%zu samples; reference)\n", what,
                median, p90, samples.back(), samples.size());
}

bool inside(QWidget *widget, QWidget *ancestor)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

// Timer events and main-thread CPU over `seconds`.
void idleCost(Watch &watch, const char *when, double seconds)
{
    watch.timers.clear();
    watch.countTimers = true;
    const double cpu0 = threadCpuSeconds();
    settle(int(seconds * 1000));
    const double cpu = threadCpuSeconds() - cpu0;
    watch.countTimers = false;
    int total = 0;
    for (int n : std::as_const(watch.timers))
        total += n;
    std::printf("%s: %d timer events on the main thread in %.0f s, main-thread CPU %.3f %% of a core\n", when, total,
                seconds, 100.0 * cpu / seconds);
    for (auto it = watch.timers.cbegin(); it != watch.timers.cend(); ++it)
        std::printf("    %5d  %s\n", it.value(), qPrintable(it.key()));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop --tray\n");
        return 2;
    }
    const int samples = argc > 1 ? std::max(5, atoi(argv[1])) : 30;
    const bool backdropPages = argc > 2 && QByteArray(argv[2]) == "backdrop-pages";
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "murmo.*.info=false;murmo.*.debug=false");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmo"));
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load: %.2f %.2f %.2f on %d cores\n", load[0], load[1], load[2], QThread::idealThreadCount());
    QApplication::setQuitOnLastWindowClosed(false);

    MurmoAppDependencies deps;
    if (backdropPages) {
        deps.pageFactory = [](StudioDestination d, const StudioPageContext &c) -> QWidget * {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            layout->setContentsMargins(0, 0, 0, 0);
            auto *backdrop = new AnimatedBackdropView;
            layout->addWidget(backdrop);
            auto *inner = new QVBoxLayout(backdrop);
            inner->addWidget(new StudioPlaceholderPage(d, c.settings));
            return page;
        };
    }
    MurmoApp murmo(std::move(deps));
    murmo.settings().setHasCompletedOnboarding(true);
    Watch watch;
    app.installEventFilter(&watch);
    settle(3000);
    idleCost(watch, "before anything was opened", 10);

    // The click as the tray icon passes it on; its geometry, as the tray says.
    const QRect iconGeometry = murmo.trayIcon() ? murmo.trayIcon()->icon()->geometry() : QRect();
    auto click = [&] {
        if (murmo.trayIcon())
            emit murmo.trayIcon()->icon()->activated(QSystemTrayIcon::Trigger);
        else
            murmo.togglePopup(iconGeometry);
    };
    auto popupPainted = [&](QWidget *w) { return murmo.popup() && w == murmo.popup(); };
    const double firstPopup = timeUntilPainted(watch, popupPainted, click);
    std::vector<double> popup;
    for (int i = 0; i < samples; ++i) {
        murmo.popup()->hide();
        settle(300); // past the guard against the click that closed it
        popup.push_back(timeUntilPainted(watch, popupPainted, click));
    }
    murmo.popup()->hide();

    auto pagePainted = [&](QWidget *w) {
        MurmoStudioWindow *studio = murmo.studioWindow();
        return studio && studio->page() && inside(w, studio->page());
    };
    auto open = [&] { murmo.router().open(StudioDestination::commandCenter); };
    const double firstStudio = timeUntilPainted(watch, pagePainted, open);
    std::vector<double> reopen;
    for (int i = 0; i < samples; ++i) {
        murmo.studioWindow()->close();
        settle(200);
        reopen.push_back(timeUntilPainted(watch, pagePainted, open));
    }

    std::vector<double> switches;
    std::vector<std::vector<double>> switchesTo(StudioDestinations::allCases.size());
    for (int i = 0; i < samples; ++i) {
        for (std::size_t k = 0; k < StudioDestinations::allCases.size(); ++k) {
            const StudioDestination d = StudioDestinations::allCases[k];
            if (d == murmo.router().destination())
                continue;
            const double ms = timeUntilPainted(watch, pagePainted, [&] { murmo.router().setDestination(d); });
            switches.push_back(ms);
            switchesTo[k].push_back(ms);
            settle(20);
        }
    }
    std::printf("tray host: %s; pages: %s\n", QSystemTrayIcon::isSystemTrayAvailable() ? "yes" : "no",
                backdropPages ? "stand-ins with an animated backdrop of their own each"
                              : "as the window's page factory builds them today");
    std::printf("%-44s %7.2f ms\n", "tray click -> popup painted, first (builds it)", firstPopup);
    report("tray click -> popup painted", popup);
    std::printf("%-44s %7.2f ms   %s\n", "open() -> Studio with page, first (builds it)", firstStudio,
                BenchSteps::goal(firstStudio, 250, "ms").c_str());
    report("open() with the Studio closed -> page painted", reopen);
    report("page switch -> new page painted", switches);
    for (std::size_t k = 0; k < switchesTo.size(); ++k) {
        const QByteArray what = "    to " + StudioDestinations::rawValue(StudioDestinations::allCases[k]).toLatin1();
        report(what.constData(), switchesTo[k]);
    }

    murmo.studioWindow()->close();
    settle(1000);
    idleCost(watch, "Studio and popup closed again", 10);
    return 0;
}
