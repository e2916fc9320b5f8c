// Prints what the animated backdrop costs while it drifts: frames painted,
// main-thread paint time per frame and the process's CPU as a share of one
// core. Runs under the offscreen platform unless QT_QPA_PLATFORM says
// otherwise (under Xvfb the figure includes handing frames to the X server).
//   bench_backdrop [seconds=18] [backdrop|page]
#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmopalette.h"
#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "paintbench.h"
#include "pooljobs.h"
#include "processuse.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 18.0;
    const bool page = argc > 2 && QByteArray(argv[2]) == "page";

    MurmoPalette::setAppearance(AppAppearance::dark);
    AnimatedBackdropView backdrop;
    backdrop.resize(1100, 700);
    if (page) {
        auto *row = new QHBoxLayout(&backdrop);
        row->setContentsMargins(28, 28, 28, 28);
        row->setSpacing(22);
        for (int i = 0; i < 2; ++i) {
            auto *content = new QWidget;
            auto *col = new QVBoxLayout(content);
            col->addWidget(new QLabel(QStringLiteral("Card")));
            col->addWidget(new StatusPill(QStringLiteral("checkmark.seal.fill"), QStringLiteral("Ready"), StatusPillTone::success));
            col->addWidget(new StudioButton(QStringLiteral("Start Recording")));
            col->addStretch();
            row->addWidget(glassPanel(content, 16, 12));
        }
    }
    backdrop.show();

    PaintCounter meter;
    backdrop.installEventFilter(&meter);
    double paintSeconds = 0;

    // Let the first frame (which renders the caches) pass before measuring.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 50);

    const int framesBefore = meter.paints;
    const long jobsBefore = BenchPool::functionJobs();
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    const double cpuBefore = cpuSeconds();
    const double mainBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double mainThread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const int frames = meter.paints - framesBefore;
    const long jobs = BenchPool::functionJobs() - jobsBefore;
    const QString machine = BenchUse::machineLoad(machineBefore, BenchUse::machineTicks());

    // One whole frame painted from scratch (what a resize or an uncovered
    // window costs once the layers are cached), averaged.
    QImage target(backdrop.size(), QImage::Format_RGB32);
    QElapsedTimer one;
    const int samples = 60;
    one.start();
    for (int i = 0; i < samples; ++i) {
        backdrop.setElapsedOverride(4.5 + i * 0.05);
        backdrop.render(&target);
    }
    paintSeconds = one.nsecsElapsed() / 1e9 / samples;

    std::printf("bench_backdrop (%s, 1100x700, %s): %.1f s, %d frames (%.1f per second), "
                "process CPU %.2f %% of one core (main thread %.2f %%; reference), "
                "image jobs on Qt's thread pool %.1f a second, one full repaint %.2f ms\n"
                "  machine: %s\n",
                page ? "page with two glass cards" : "backdrop alone", qPrintable(QGuiApplication::platformName()),
                elapsed, frames, frames / elapsed, 100.0 * cpu / elapsed, 100.0 * mainThread / elapsed,
                jobs / elapsed, paintSeconds * 1000, qPrintable(machine));
    std::fflush(stdout);
    return 0;
}
