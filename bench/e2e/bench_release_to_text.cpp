// Release of Right Alt -> the dictated text in the field, as the user feels
// it: the murmo program itself (tray icon, overlay, processing sound, a
// history of 10,000 dictations of realistic size), on the private desktop,
// pasting into a Qt line edit of another process that notes when its text
// changes. For each dictation it takes
//   - when the X server released the key: the time stamp of the raw release
//     event, read by a listener of the benchmark's own on its own connection,
//   - when the text arrived: the field's own clock as its text changed,
//   - the stand-in whisper-cli's run: from the first instruction of the
//     program Murmo starts as whisper-cli (a launcher that notes the clock and
//     execs the stand-in in its place) to the stand-in's last write,
// and prints what is left once that run and the paste's fixed 50 ms wait are
// taken away. What any whisper-cli costs Murmo stays on Murmo's side: its
// fork/exec of the program, the program's exit, noticing it and reading its
// output. A second figure also takes away the stand-in's exec and exit,
// which only the kernel sees, as what one process start and exit costs on
// the machine in the same run (a bare posix_spawn + waitpid of the launcher
// with nothing to do): the stand-in's whole process life. That last figure
// carries the goal, what a user would notice: a median of at most 15 ms.
//
// The floor, in the same run and turn about with Murmo's dictations: a
// minimal paster of the benchmark's own, on one X connection with no
// toolkit, that on the release of another key (Right Ctrl) takes the
// clipboard, sends Ctrl+V through XTest and answers the field's requests;
// release -> text in the same field. The machine's load is printed with the
// figures: other work on the machine shows in both.
//
//   scripts/with-test-desktop --tray --timer-mic -- build/bench/e2e/bench_release_to_text [dictations]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "core/rulebasedrefiner.h"
#include "desktop/systempasteservice.h"

#include "murmohome.h"
#include "benchsteps.h"
#include "processuse.h"
#include "x11keyreleases.h"

namespace {

using BenchSteps::percentile;
using BenchSteps::waitFor;
using BenchX11::nowNs;

constexpr int hotKey = 108;     // Right Alt: Murmo's dictation key
constexpr int floorKey = 105;   // Right Ctrl: the minimal paster's key
constexpr int longWaitMs = 30000;

// Pastes like the least a paster can do: on the release of its key it owns
// the clipboard with the text, sends Ctrl+V through XTest and answers every
// request for the text, all on one X connection and one thread.
class MinimalPaster
{
public:
    explicit MinimalPaster(int triggerKey) : m_triggerKey(triggerKey) {}

    bool start()
    {
        if (!m_connection.open())
            return false;
        Display *display = m_connection.display();
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor))
            return false;
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(display, "CLIPBOARD", False);
        m_targets = XInternAtom(display, "TARGETS", False);
        m_utf8 = XInternAtom(display, "UTF8_STRING", False);
        m_text = XInternAtom(display, "TEXT", False);
        m_texts = {XInternAtom(display, "text/plain;charset=utf-8", False), m_utf8, XA_STRING, m_text,
                   XInternAtom(display, "text/plain", False)};
        m_control = XKeysymToKeycode(display, XK_Control_L);
        m_v = XKeysymToKeycode(display, XK_v);
        m_connection.run(
            [this, display](int keyCode, Time time) {
                if (keyCode == m_triggerKey)
                    paste(display, time);
            },
            [this, display](XEvent &event) {
                if (event.type == SelectionRequest)
                    answer(display, event.xselectionrequest);
            });
        return true;
    }

    // The next release of the key pastes `text`.
    void arm(const QByteArray &text)
    {
        std::lock_guard lock(m_mutex);
        m_armed = text;
    }

private:
    void paste(Display *display, Time time)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_armed.isEmpty())
                return;
            m_pasted = std::exchange(m_armed, QByteArray());
        }
        XSetSelectionOwner(display, m_clipboard, m_window, time);
        XTestFakeKeyEvent(display, m_control, True, CurrentTime);
        XTestFakeKeyEvent(display, m_v, True, CurrentTime);
        XTestFakeKeyEvent(display, m_v, False, CurrentTime);
        XTestFakeKeyEvent(display, m_control, False, CurrentTime);
        XFlush(display);
    }

    void answer(Display *display, const XSelectionRequestEvent &request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property != None ? request.property : request.target;
        if (request.target == m_targets) {
            std::vector<Atom> offered{m_targets};
            offered.insert(offered.end(), m_texts.begin(), m_texts.end());
            XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(offered.data()), int(offered.size()));
        } else if (std::find(m_texts.begin(), m_texts.end(), request.target) != m_texts.end()) {
            const Atom type = request.target == m_text ? m_utf8 : request.target;
            XChangeProperty(display, request.requestor, reply.property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(m_pasted.constData()), int(m_pasted.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        XFlush(display);
    }

    const int m_triggerKey;
    Window m_window = 0;
    Atom m_clipboard = 0;
    Atom m_targets = 0;
    Atom m_utf8 = 0;
    Atom m_text = 0;
    std::vector<Atom> m_texts;
    KeyCode m_control = 0;
    KeyCode m_v = 0;
    std::mutex m_mutex;
    QByteArray m_armed;
    // The connection's thread only.
    QByteArray m_pasted;
    // Last: its thread ends before the rest goes.
    BenchX11::RawKeyConnection m_connection;
};

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    waitFor([&] { return t.elapsed() >= ms; }, ms + 1000);
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(longWaitMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// The field process: its lines as they come.
class Field
{
public:
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer += m_process.readAllStandardOutput();
            for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                if (line == "ready")
                    m_ready = true;
                else if (line == "cleared")
                    m_cleared = true;
                else if (const qsizetype space = line.indexOf(' '); space > 0)
                    m_changes.emplace_back(line.left(space).toLongLong(), line.mid(space + 1));
            }
        });
        m_process.start(QStringLiteral(MURMO_BENCH_TEXT_FIELD), {});
        return m_process.waitForStarted(longWaitMs) && waitFor([this] { return m_ready; });
    }
    ~Field() { BenchUse::stop(m_process); }

    bool clear()
    {
        m_cleared = false;
        m_changes.clear();
        m_process.write("clear\n");
        return waitFor([this] { return m_cleared; });
    }
    bool activate()
    {
        m_ready = false;
        m_process.write("activate\n");
        return waitFor([this] { return m_ready; });
    }
    // When the field's text became `text`; 0 before it has.
    long long changedTo(const QByteArray &text) const
    {
        for (const auto &change : m_changes) {
            if (change.second == text)
                return change.first;
        }
        return 0;
    }
private:
    QProcess m_process;
    QByteArray m_buffer;
    bool m_ready = false;
    bool m_cleared = false;
    std::vector<std::pair<long long, QByteArray>> m_changes;
};

int recordings(const QString &cache)
{
    return int(QDir(cache).entryList({QStringLiteral("recording-*.wav")}, QDir::Files).size());
}

// The file's change time as the file system holds it (ns); 0 when there is
// no file. Compared as it is: read again, the same time moved to another
// clock would differ by the clocks' jitter.
long long modifiedNs(const QString &path)
{
    struct stat info{};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
}

// A file's change time on the monotonic clock.
long long monotonicNs(long long modified)
{
    timespec real{}, mono{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const long long realNs = real.tv_sec * 1000000000LL + real.tv_nsec;
    const long long monoNs = mono.tv_sec * 1000000000LL + mono.tv_nsec;
    return modified - (realNs - monoNs);
}

// One start and exit of a process with nothing to do, from this process (ns).
long long processStartAndExitNs()
{
    static char program[] = MURMO_BENCH_TIMED_WHISPER;
    static char noop[] = "MURMO_BENCH_WHISPER_NOOP=1";
    char *arguments[] = {program, nullptr};
    char *environment[] = {noop, nullptr};
    const long long start = nowNs();
    pid_t child = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, arguments, environment) != 0)
        return 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return nowNs() - start;
}

// The last "<start> <end>" line of the stand-in's log, and how many there are.
std::pair<long long, int> lastStandInLife(const QString &log)
{
    const QList<QByteArray> lines = BenchUse::readAll(log).trimmed().split('\n');
    if (lines.isEmpty() || lines.last().isEmpty())
        return {0, 0};
    const QList<QByteArray> span = lines.last().split(' ');
    return {span.value(1).toLongLong() - span.value(0).toLongLong(), int(lines.size())};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!BenchSteps::onTestDesktop("scripts/with-test-desktop --tray --timer-mic"))
        return 2;
    const int dictations = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int historyEntries = 10000;

    BenchHome::MurmoHome home;
    const QString model = home.filePath(QStringLiteral("ggml-stand-in.bin"));
    const QString heard = QStringLiteral("um so this is a benchmark");
    {
        // The filler rules clean the text up; no language model.
        QFile file(model);
        QFile control(model + QStringLiteral(".fake.json"));
        if (!home.prepare(historyEntries, QJsonObject{{"murmo.whisperBinaryPath", QStringLiteral(MURMO_BENCH_TIMED_WHISPER)},
                                                      {"murmo.modelPath", model},
                                                      {"murmo.language", "en"},
                                                      {"murmo.uiLanguage", "en"},
                                                      {"murmo.refinementEnabled", true},
                                                      {"murmo.ollamaEndpoint", ""},
                                                      {"murmo.onboarding.completed", true}})
            || !file.open(QIODevice::WriteOnly) || !control.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "could not write the set-up\n");
            return 1;
        }
        file.write("stand-in model");
        control.write(QJsonDocument(QJsonObject{{"mode", "transcript"}, {"text", heard}}).toJson());
    }
    const QString data = home.dataFolder();
    const qint64 historyBytes = home.historyBytes();
    const QByteArray expected = RuleBasedRefiner().refine(heard).trimmed().toUtf8();
    const QString standInLog = home.filePath(QStringLiteral("stand-in.log"));

    BenchX11::KeyReleaseListener releases({hotKey, floorKey});
    MinimalPaster paster(floorKey);
    if (!releases.start() || !paster.start()) {
        std::fprintf(stderr, "no XInput2 or XTest on the display\n");
        return 1;
    }
    Field field;
    if (!field.start()) {
        std::fprintf(stderr, "the field never became active\n");
        return 1;
    }

    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("MURMO_BENCH_WHISPER_LOG"), standInLog);
    QProcess murmo;
    QByteArray murmoOutput;
    murmo.setProcessEnvironment(env);
    murmo.setWorkingDirectory(home.path());
    murmo.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&murmo, &QProcess::readyRead, [&] { murmoOutput += murmo.readAll(); });
    murmo.start(BenchSteps::murmoProgram(MURMO_APP_BINARY), {});
    if (!waitFor([&] { return murmoOutput.contains("Murmo: ready"); })) {
        std::fprintf(stderr, "murmo did not start:\n%s\n", murmoOutput.constData());
        return 1;
    }
    pause(2000); // past the start: set-up, the microphone's first buffers, the first sweep
    if (!field.activate()) {
        std::fprintf(stderr, "the field did not get the focus back\n");
        return 1;
    }

    const QString cache = data + QStringLiteral("/audio-cache");
    const QString historyPath = data + QStringLiteral("/history.json");
    const double waitMs = double(PasteServiceDependencies{}.keystrokeDelayMs);
    const double ms = 1e-6;
    std::vector<double> floorText, floorSeen, murmoText, standIn, beyond, murmoSeen, firstSaveAfterText, saveAfterText,
        spawnFloor;
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    for (int i = -1; i < dictations; ++i) { // the first round only warms up
        // Murmo: hold Right Alt until the recording is under way, then let go.
        if (!field.clear())
            return 1;
        const int before = recordings(cache);
        const long long historyBefore = modifiedNs(historyPath);
        const int runsBefore = lastStandInLife(standInLog).second;
        if (!run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QString::number(hotKey)})
            || !waitFor([&] { return recordings(cache) > before; })) {
            std::fprintf(stderr, "no recording started\n%s\n", murmoOutput.constData());
            return 1;
        }
        pause(250);
        const long long letGo = nowNs();
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QString::number(hotKey)});
        // history.json may be written more than once for a dictation (its
        // entry, then the application it went to): the first write is
        // caught as it happens.
        long long firstSave = 0;
        const auto noteFirstSave = [&] {
            const long long changed = modifiedNs(historyPath);
            if (firstSave == 0 && changed != historyBefore)
                firstSave = changed;
        };
        if (!waitFor([&] { noteFirstSave(); return field.changedTo(expected) != 0; })
            || !waitFor([&] { return releases.latest(hotKey).receivedNs > letGo; })) {
            std::fprintf(stderr, "dictation %d never arrived\n%s\n", i + 2, murmoOutput.constData());
            return 1;
        }
        const long long textAt = field.changedTo(expected);
        const auto release = releases.latest(hotKey);
        const auto [life, runs] = lastStandInLife(standInLog);
        // Its history entry is saved, and the clipboard is given back a second after the paste.
        const bool saved = waitFor([&] { noteFirstSave(); return firstSave != 0; }, 10000);
        pause(1300);
        if (runs != runsBefore + 1) {
            std::fprintf(stderr, "the stand-in ran %d times for dictation %d\n", runs - runsBefore, i + 2);
            return 1;
        }
        if (i >= 0) {
            murmoText.push_back(double(textAt - release.serverNs) * ms);
            standIn.push_back(double(life) * ms);
            beyond.push_back(murmoText.back() - standIn.back() - waitMs);
            murmoSeen.push_back(double(release.receivedNs - release.serverNs) * ms);
            if (saved) {
                firstSaveAfterText.push_back(double(monotonicNs(firstSave) - textAt) * ms);
                saveAfterText.push_back(double(monotonicNs(modifiedNs(historyPath)) - textAt) * ms);
            }
        }

        // The floor: the minimal paster on the release of its own key.
        if (!field.clear())
            return 1;
        paster.arm(expected);
        const long long pressed = nowNs();
        run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QString::number(floorKey), QStringLiteral("keyup"),
                                        QString::number(floorKey)});
        if (!waitFor([&] { return field.changedTo(expected) != 0; })
            || !waitFor([&] { return releases.latest(floorKey).receivedNs > pressed; })) {
            std::fprintf(stderr, "the minimal paster's text never arrived\n");
            return 1;
        }
        const auto floorRelease = releases.latest(floorKey);
        if (i >= 0) {
            floorText.push_back(double(field.changedTo(expected) - floorRelease.serverNs) * ms);
            floorSeen.push_back(double(floorRelease.receivedNs - floorRelease.serverNs) * ms);
        }
        pause(300);
        for (int k = 0; k < 3 && i >= 0; ++k)
            spawnFloor.push_back(double(processStartAndExitNs()) * ms);
    }
    const BenchUse::MachineTicks machineAfter = BenchUse::machineTicks();
    BenchUse::stop(murmo);

    auto line = [](const char *label, const std::vector<double> &values, double goalMs = 0) {
        std::printf("  %-62s %8.2f %8.2f", label, percentile(values, 0.5), percentile(values, 0.9));
        if (goalMs > 0)
            std::printf("   %s", BenchSteps::goal(percentile(values, 0.5), goalMs, "ms median").c_str());
        std::printf("\n");
    };
    std::printf("release of Right Alt -> text in a Qt field of another process: the murmo program with a history of "
                "%d dictations (%.1f MB), %d dictations, each beside a paste of the minimal paster\n",
                historyEntries, double(historyBytes) / 1e6, dictations);
    std::printf("machine: %s\n", qPrintable(BenchUse::machineLoad(machineBefore, machineAfter)));
    std::printf("  %-62s %8s %8s\n", "(ms)", "median", "p90");
    line("floor: minimal paster (clipboard + XTest), release -> text", floorText);
    line("murmo: release -> text, as measured", murmoText);
    line("  taken away: the stand-in's run (its exec to its last write)", standIn);
    std::printf("  %-62s %8.2f\n", "  taken away: the fixed wait before Ctrl+V", waitMs);
    line("murmo: release -> text beyond the wait and the stand-in's run", beyond);
    std::printf("    (still on murmo's side: its fork/exec of whisper-cli, the exit, noticing it)\n");
    if (!floorText.empty() && percentile(floorText, 0.5) > 0)
        std::printf("  murmo beyond the wait and the stand-in's run / floor: %.2f x (medians)\n",
                    percentile(beyond, 0.5) / percentile(floorText, 0.5));
    line("one process start + exit (posix_spawn + waitpid), this run", spawnFloor);
    // The stand-in's exec and exit are part of its process life, but only the
    // kernel sees them: they are taken away as the same run's cost of starting
    // and ending a process with nothing to do. What murmo's own spawn call
    // costs beyond that small one stays on its side.
    std::vector<double> beyondLife;
    const double startAndExit = percentile(spawnFloor, 0.5);
    for (double b : beyond)
        beyondLife.push_back(b - startAndExit);
    line("murmo: beyond the wait and the stand-in's whole life", beyondLife, 15);
    if (!floorText.empty() && percentile(floorText, 0.5) > 0)
        std::printf("  murmo beyond the wait and the stand-in's whole life / floor: %.2f x (medians)\n",
                    percentile(beyondLife, 0.5) / percentile(floorText, 0.5));
    line("release seen by a raw-event listener (murmo's rounds)", murmoSeen);
    line("release seen by a raw-event listener (the floor's rounds)", floorSeen);
    line("history.json first written (the entry on disk), after the text", firstSaveAfterText);
    line("history.json last written, after the text", saveAfterText);
    return 0;
}
