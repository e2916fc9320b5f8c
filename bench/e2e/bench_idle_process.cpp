// The whole murmo process at rest, with a history of 10,000 dictations: started
// on the headless desktop, given a few seconds to open the microphone (its
// pre-roll keeps it open while idle), then its CPU time and wakeups are read
// from /proc over a measuring window, beside parec recording the same source
// over the same window (the floor of any microphone client), with its
// resident memory at the end and how busy the machine was. Run it on a
// timer-driven microphone, as a sound card is, with a tray host to wait in:
//
//   scripts/with-test-desktop --timer-mic --tray -- build/bench/e2e/bench_idle_process [seconds]

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "dictation/transcriptionhistory.h"
#include "processuse.h"

namespace {

qint64 statusKiB(qint64 pid, const QByteArray &key)
{
    for (const QByteArray &line : BenchUse::readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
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

// Dictations of a sentence or two with every field filled in, as a year of use leaves them.
bool writeHistory(const QString &path, int count)
{
    QList<HistoryEntry> entries;
    const QString sentence = QStringLiteral("Please send the sales report by Friday and add the charts "
                                            "for the third quarter, thank you. ");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        HistoryEntry entry;
        entry.timestamp = now.addSecs(-600LL * i);
        entry.rawText = QStringLiteral("um ") + sentence.repeated(1 + i % 3);
        entry.refinedText = sentence.repeated(1 + i % 3).trimmed();
        entry.language = QStringLiteral("en");
        entry.durationSeconds = 1.25 + (i % 10) * 0.1;
        entry.pasteTargetAppName = QStringLiteral("Firefox");
        entry.pasteTargetBundleID = QStringLiteral("firefox");
        entry.pasteTimestamp = entry.timestamp.addMSecs(1500);
        entry.qualityPass = i % 7 ? QualityPass::single : QualityPass::fallback;
        entry.isPinned = i % 50 == 0;
        entries.append(entry);
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray bytes = TranscriptionHistory::encode(entries);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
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
    const int historyEntries = 10000;

    QTemporaryDir home;
    const QString dataHome = home.filePath(QStringLiteral("data"));
    if (!writeHistory(dataHome + QStringLiteral("/Murmo/history.json"), historyEntries)) {
        std::fprintf(stderr, "could not write the history\n");
        return 1;
    }
    // At rest is in the tray, set up: a first start, or one without a tray
    // host, opens the Studio.
    QDir().mkpath(home.filePath(QStringLiteral("config/Murmo")));
    QFile preferences(home.filePath(QStringLiteral("config/Murmo/preferences.json")));
    if (preferences.open(QIODevice::WriteOnly))
        preferences.write(R"({"murmo.onboarding.completed": true})");
    preferences.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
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
    while (sourceOutputs() < 1 && settle.elapsed() < 20000)
        QThread::msleep(200);
    const bool open = sourceOutputs() >= 1;

    QProcess parec;
    if (!BenchUse::startParec(parec)) {
        std::fprintf(stderr, "parec did not start\n");
        BenchUse::stop(murmo);
        return 1;
    }
    QThread::sleep(4); // past start-up work: set-up, first sweep, the input's first buffers, parec's start

    const auto murmoBefore = BenchUse::threads(pid);
    const auto parecBefore = BenchUse::threads(parec.processId());
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    QElapsedTimer window;
    window.start();
    QThread::sleep(seconds);
    const double wall = double(window.nsecsElapsed()) / 1e9;
    const auto murmoAfter = BenchUse::threads(pid);
    const auto parecAfter = BenchUse::threads(parec.processId());
    const BenchUse::MachineTicks machineAfter = BenchUse::machineTicks();

    const BenchUse::Totals used = BenchUse::difference(murmoBefore, murmoAfter);
    const BenchUse::Totals floor = BenchUse::difference(parecBefore, parecAfter);
    const double murmoPercent = BenchUse::percentOfCore(used.cpuNs, wall);
    const double floorPercent = BenchUse::percentOfCore(floor.cpuNs, wall);

    std::printf("murmo idling with %d dictations in its history, microphone open: %s\n", historyEntries,
                open ? "yes" : "no");
    std::printf("window %.1f s; machine: %s\n", wall, qPrintable(BenchUse::machineLoad(machineBefore, machineAfter)));
    std::printf("  %-34s %8s %11s\n", "", "% core", "wakeups/s");
    std::printf("  %-34s %8.3f %11.1f\n", "murmo (whole process)", murmoPercent, double(used.wakeups) / wall);
    std::printf("  %-34s %8.3f %11.1f\n", "floor: parec on the same source", floorPercent, double(floor.wakeups) / wall);
    if (floorPercent > 0)
        std::printf("  murmo / floor: %.2f x\n", murmoPercent / floorPercent);
    std::printf("  per thread of murmo:\n");
    for (auto it = murmoAfter.cbegin(); it != murmoAfter.cend(); ++it) {
        const BenchUse::ThreadUse before = murmoBefore.value(it.key());
        std::printf("    %-18s %8.3f %% %8.1f wakeups/s\n", qPrintable(it.value().name),
                    BenchUse::percentOfCore(it.value().cpuNs - before.cpuNs, wall),
                    double(it.value().wakeups - before.wakeups) / wall);
    }
    std::printf("resident memory: %.1f MB (peak %.1f MB)\n", double(statusKiB(pid, "VmRSS:")) / 1024.0,
                double(statusKiB(pid, "VmHWM:")) / 1024.0);

    BenchUse::stop(parec);
    BenchUse::stop(murmo);
    return open ? 0 : 1;
}
