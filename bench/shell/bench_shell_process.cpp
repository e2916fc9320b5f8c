// The whole murmo process around the Studio: idle CPU before the Studio was
// ever opened, while it is open, and after it was closed again; resident
// memory at each step. The Studio is opened the way a user does a second
// time, by starting murmo again, and closed with the window manager's close.
// Beside each idle figure, in the same window, parec recording the same
// microphone (the floor of any client of it, as murmo keeps it open).
// The goal a user would notice: closed again, resident memory within 20 MB of
// never opened. With the Studio open the memory is a reference, the history
// being empty here (bench_studio_open holds the goal over 10,000 dictations).
//
//   scripts/with-test-desktop --tray -- build/bench/shell/bench_shell_process [seconds=15]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

#include "benchsteps.h"
#include "processuse.h"

namespace {

double residentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Share of one core murmo and the floor used over the same `seconds`.
struct Idle
{
    double murmo = 0;
    double floor = 0;
};

Idle idleCpu(qint64 pid, qint64 floorPid, int seconds)
{
    const auto before = BenchUse::threads(pid);
    const auto floorBefore = BenchUse::threads(floorPid);
    QElapsedTimer window;
    window.start();
    QThread::sleep(seconds);
    const double wall = double(window.nsecsElapsed()) / 1e9;
    return {BenchUse::percentOfCore(BenchUse::difference(before, BenchUse::threads(pid)).cpuNs, wall),
            BenchUse::percentOfCore(BenchUse::difference(floorBefore, BenchUse::threads(floorPid)).cpuNs, wall)};
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return condition();
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool studioVisible()
{
    return !run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("^Murmo Studio$")})
                .isEmpty();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop --tray\n");
        return 2;
    }
    const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load: %.2f %.2f %.2f on %d cores\n", load[0], load[1], load[2], QThread::idealThreadCount());

    QTemporaryDir home;
    QFile preferences(home.filePath(QStringLiteral("config/Murmo/preferences.json")));
    QDir().mkpath(home.filePath(QStringLiteral("config/Murmo")));
    if (preferences.open(QIODevice::WriteOnly))
        preferences.write(R"({"murmo.onboarding.completed": true, "murmo.uiLanguage": "en"})");
    preferences.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess murmo;
    QByteArray log;
    murmo.setProcessEnvironment(env);
    murmo.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&murmo, &QProcess::readyRead, [&] { log += murmo.readAll(); });
    murmo.start(QStringLiteral(MURMO_APP_BINARY), {});
    if (!waitFor([&] { return log.contains("Murmo: ready"); }, 20000)) {
        std::fprintf(stderr, "murmo did not start:\n%s\n", log.constData());
        return 1;
    }
    const qint64 pid = murmo.processId();
    QProcess parec;
    if (!BenchUse::startParec(parec)) {
        std::fprintf(stderr, "parec did not start\n");
        return 1;
    }
    const qint64 floorPid = parec.processId();
    QThread::sleep(4); // past start-up work: set-up, first sweep, the input's first buffers

    const Idle cpuBefore = idleCpu(pid, floorPid, seconds);
    const double rssBefore = residentMB(pid);

    QProcess again;
    again.setProcessEnvironment(env);
    again.start(QStringLiteral(MURMO_APP_BINARY), {});
    again.waitForFinished(10000);
    if (!waitFor(studioVisible, 10000)) {
        std::fprintf(stderr, "the Studio did not open\n");
        return 1;
    }
    QThread::sleep(2);
    const Idle cpuOpen = idleCpu(pid, floorPid, seconds);
    const double rssOpen = residentMB(pid);

    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+comma")});
    QThread::sleep(1);
    const double rssSettings = residentMB(pid);

    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
    if (!waitFor([] { return !studioVisible(); }, 10000)) {
        std::fprintf(stderr, "the Studio did not close\n");
        return 1;
    }
    QThread::sleep(2);
    const Idle cpuAfter = idleCpu(pid, floorPid, seconds);
    const double rssAfter = residentMB(pid);

    std::printf("pages: as the Studio's page factory builds them today; floor: parec on the same microphone, same window\n");
    std::printf("idle CPU, Studio never opened:      %6.3f %% of one core over %d s (floor %6.3f %%)   resident %6.1f MB\n",
                cpuBefore.murmo, seconds, cpuBefore.floor, rssBefore);
    std::printf("Studio open on the command center:  %6.3f %% of one core over %d s (floor %6.3f %%)   resident %6.1f MB "
                "(reference)\n",
                cpuOpen.murmo, seconds, cpuOpen.floor, rssOpen);
    std::printf("Studio switched to Settings:                                                   resident %6.1f MB\n",
                rssSettings);
    std::printf("idle CPU, Studio closed again:      %6.3f %% of one core over %d s (floor %6.3f %%)   resident %6.1f MB   "
                "%s\n",
                cpuAfter.murmo, seconds, cpuAfter.floor, rssAfter,
                BenchSteps::goal(rssAfter - rssBefore, 20, "MB beyond never opened").c_str());
    BenchUse::stop(parec);
    murmo.terminate();
    if (!murmo.waitForFinished(5000)) {
        murmo.kill();
        murmo.waitForFinished(5000);
    }
    return 0;
}
