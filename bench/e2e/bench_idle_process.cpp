// The whole murmo process at rest: started on the headless desktop, given a
// few seconds to open the microphone (its pre-roll keeps it open while idle),
// then its CPU time is read from /proc over a measuring window, and its
// resident memory at the end.
//
//   scripts/with-test-desktop -- build/bench/e2e/bench_idle_process [seconds]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

// utime + stime of a process, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

qint64 statusKiB(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool microphoneOpen()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    pactl.waitForFinished(10000);
    return !pactl.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop\n");
        return 2;
    }
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess murmo;
    murmo.setProcessEnvironment(env);
    murmo.setProcessChannelMode(QProcess::ForwardedChannels);
    murmo.start(QStringLiteral(MURMO_APP_BINARY), {});
    if (!murmo.waitForStarted(10000)) {
        std::fprintf(stderr, "murmo did not start\n");
        return 1;
    }
    const qint64 pid = murmo.processId();

    QElapsedTimer settle;
    settle.start();
    while (!microphoneOpen() && settle.elapsed() < 20000)
        QThread::msleep(200);
    const bool open = microphoneOpen();
    QThread::sleep(3); // past start-up work: set-up, first sweep, the input's first buffers

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 before = cpuTicks(pid);
    QElapsedTimer window;
    window.start();
    QThread::sleep(seconds);
    const qint64 after = cpuTicks(pid);
    const double wall = double(window.nsecsElapsed()) / 1e9;
    const double cpuSeconds = double(after - before) / double(ticksPerSecond);

    std::printf("microphone open: %s\n", open ? "yes" : "no");
    std::printf("idle CPU over %.1f s: %.3f %% of one core\n", wall, 100.0 * cpuSeconds / wall);
    std::printf("resident memory: %.1f MB (peak %.1f MB)\n", double(statusKiB(pid, "VmRSS:")) / 1024.0,
                double(statusKiB(pid, "VmHWM:")) / 1024.0);

    murmo.terminate();
    if (!murmo.waitForFinished(5000)) {
        murmo.kill();
        murmo.waitForFinished(5000);
    }
    return open ? 0 : 1;
}
