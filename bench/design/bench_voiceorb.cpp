// Prints the main-thread time of one voice-orb frame while active (level
// moving, all 32 bars drawn) and the CPU of the orb animating at its 60 fps
// for a few seconds, as a share of one core.
// With "page" the animating orb sits in a glass card on a Studio-sized
// backdrop, as the live dictation page shows it, so each frame also repaints
// the card's frosted body behind the orb.
//   bench_voiceorb [seconds=5] [page]
#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmopalette.h"
#include "design/voiceorbview.h"
#include "paintbench.h"
#include "pooljobs.h"
#include "processuse.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 5.0;
    MurmoPalette::setAppearance(AppAppearance::dark);

    // One frame drawn as the widget draws it, into a backing-store-like image
    // (the glass card behind it is not part of the orb's cost).
    VoiceOrbView orb(true, 0.6);
    orb.resize(480, 190);
    QImage target(orb.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples;
    const int frames = 3000;
    samples.reserve(frames);
    for (int i = 0; i < frames; ++i) {
        orb.setLevel(0.5 + 0.45 * std::sin(i * 0.07));
        target.fill(Qt::transparent);
        QElapsedTimer t;
        t.start();
        {
            QPainter p(&target);
            orb.paintFrame(&p, QPointF(145, 0), 100.0 + i / 60.0);
        }
        samples.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    const double mean = sum / samples.size();
    const double median = samples[samples.size() / 2];
    const double p99 = samples[samples.size() * 99 / 100];

    // The widget animating on its own timer, the level fed every 20 ms.
    const bool page = argc > 2 && QByteArray(argv[2]) == "page";
    AnimatedBackdropView backdrop;
    auto *liveOrb = new VoiceOrbView(true, 0.6);
    VoiceOrbView &live = *liveOrb;
    if (page) {
        backdrop.resize(1100, 700);
        auto *column = new QVBoxLayout(&backdrop);
        column->setContentsMargins(180, 120, 180, 120);
        auto *content = new QWidget;
        auto *inner = new QVBoxLayout(content);
        inner->addWidget(liveOrb);
        column->addWidget(glassPanel(content));
        backdrop.show();
    } else {
        liveOrb->setParent(&backdrop);
        backdrop.resize(480, 190);
        liveOrb->resize(480, 190);
        backdrop.setElapsedOverride(0.0);
        backdrop.show();
    }
    QTimer feed;
    int tick = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] { live.setLevel(0.5 + 0.45 * std::sin(++tick * 0.3)); });
    feed.start(20);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        app.processEvents(QEventLoop::AllEvents, 50);
    PaintCounter counter;
    live.installEventFilter(&counter);
    const long jobsBefore = BenchPool::functionJobs();
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    const double cpuBefore = cpuSeconds();
    const double mainBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const long jobs = BenchPool::functionJobs() - jobsBefore;
    const QString machine = BenchUse::machineLoad(machineBefore, BenchUse::machineTicks());
    const double mainThread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const int painted = std::max(1, counter.paints);

    std::printf("bench_voiceorb (%s, %s): one active frame mean %.3f ms, median %.3f ms, p99 %.3f ms over %d frames "
                "(reference)\n"
                "  animating %.1f s: %d frames (%.1f per second), main thread %.3f ms per frame, "
                "process CPU %.2f %% of one core, image jobs on Qt's thread pool %.1f a second\n"
                "  machine: %s\n",
                qPrintable(QGuiApplication::platformName()), page ? "in a glass card on the backdrop" : "alone", mean,
                median, p99, frames, elapsed, painted, painted / elapsed, 1000.0 * mainThread / painted,
                100.0 * cpu / elapsed, jobs / elapsed, qPrintable(machine));
    std::fflush(stdout);
    return 0;
}
