// The Studio of the real murmo process, as the user clicks it, with a history
// of 10,000 realistic dictations (about 23 MB of history.json) in its home:
//
//   - first open: the click on the tray popup's Open Studio → the window
//     painted, once per process;
//   - first visit of each page: the click on its sidebar row → the page
//     painted;
//   - resident memory before the Studio was ever opened (the floor), on each
//     page, after all pages, and 10 s after the Studio was closed;
//   - as references, in the same process: a reopening and a second visit of
//     every page, and a sidebar row lighting up under the pointer (the
//     shortest road from an input event to a frame in this process).
//
// Times run from the X server's time stamp of the button press to the time
// stamp of the damage that completes the frame: the X server stamps both
// with its own clock, so nothing of this process's scheduling is in them. A
// frame counts once the page has said it is placed ("Studio shows ...", the
// Studio's debug line) and the damage since then covers the window (first
// open) or the page's column (visits): the drifting backdrop alone never
// covers it.
//
// Each round is a fresh murmo process; the figures are medians over the
// rounds, with their range. The goals, met by the medians, are what a user
// would notice: the first open within 250 ms, a first visit within 100 ms,
// at most 120 MB resident on any page and, closed, within 20 MB of the floor.
//
//   scripts/with-test-desktop --tray -- build/bench/e2e/bench_studio_open [rounds=3]

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegion>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <poll.h>

#include "dictation/transcriptionhistory.h"
#include "benchsteps.h"
#include "processuse.h"
#include "realistichistory.h"
#include "studio/studiodestination.h"
#include "studio/studiosidebar.h"

// Last: Xlib's macros (None, Bool, Status, …) would clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace {

constexpr int kHistoryEntries = 10000;
constexpr double kOpenGoalMs = 250;
constexpr double kVisitGoalMs = 100;
constexpr double kOpenMemoryGoalMB = 120;
constexpr double kClosedMemoryGoalMB = 20; // beyond the floor

double residentMB(qint64 pid)
{
    for (const QByteArray &line : BenchUse::readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// With MURMO_BENCH_MEMORY_MAPS set to a folder, the process's memory map
// with each mapping's resident size (/proc/<pid>/smaps) is kept there at
// `moment`, to compare what stays resident after the Studio closes.
void keepMemoryMap(qint64 pid, const char *moment)
{
    const QString folder = qEnvironmentVariable("MURMO_BENCH_MEMORY_MAPS");
    if (folder.isEmpty())
        return;
    QFile out(QDir(folder).filePath(QStringLiteral("%1-%2.smaps").arg(pid).arg(QLatin1String(moment))));
    if (out.open(QIODevice::WriteOnly))
        out.write(BenchUse::readAll(QStringLiteral("/proc/%1/smaps").arg(pid)));
}

// ---- the X server ---------------------------------------------------------------

// One connection that sees every drawing on the desktop (damage on the root
// window reports what any window draws) and every button press, and that
// clicks and types through XTest.
class Desktop
{
public:
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        // Windows come and go while the tree is walked: a window gone by the
        // time it is asked about is simply not the one looked for.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        m_root = DefaultRootWindow(m_display);
        int error = 0, major = 2, minor = 2, event = 0;
        if (!XDamageQueryExtension(m_display, &m_damageEvent, &error)
            || !XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error)
            || XIQueryVersion(m_display, &major, &minor) != Success
            || !XTestQueryExtension(m_display, &event, &error, &major, &minor))
            return false;
        m_damage = XDamageCreate(m_display, m_root, XDamageReportRawRectangles);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawMotion);
        XISelectEvents(m_display, m_root, &mask, 1);
        XSync(m_display, False);
        return true;
    }

    ~Desktop()
    {
        if (m_display) {
            XDamageDestroy(m_display, m_damage);
            XCloseDisplay(m_display);
        }
    }

    Display *display() const { return m_display; }
    Window root() const { return m_root; }

    struct Drawn
    {
        Time at;
        QRect rect;
    };

    // Handles what the server has sent, waiting up to `ms` for the first of
    // it: drawings go to `drawn`, the time of the last button press is kept.
    void pump(int ms, std::vector<Drawn> *drawn = nullptr)
    {
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        if (!XPending(m_display))
            poll(&fd, 1, ms);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_damageEvent + XDamageNotify) {
                const auto *damage = reinterpret_cast<const XDamageNotifyEvent *>(&event);
                if (drawn)
                    drawn->push_back({damage->timestamp, QRect(damage->area.x, damage->area.y, damage->area.width,
                                                                damage->area.height)});
            } else if (event.type == GenericEvent && event.xcookie.extension == m_xiOpcode
                       && XGetEventData(m_display, &event.xcookie)) {
                const Time at = static_cast<const XIRawEvent *>(event.xcookie.data)->time;
                if (event.xcookie.evtype == XI_RawButtonPress)
                    m_lastPress = at;
                else if (event.xcookie.evtype == XI_RawMotion)
                    m_lastMotion = at;
                XFreeEventData(m_display, &event.xcookie);
            }
        }
    }

    // Drops whatever has been drawn so far.
    void drain()
    {
        XSync(m_display, False);
        pump(0);
    }

    // The time stamp of the latest pointer motion.
    Time lastMotion() const { return m_lastMotion; }

    void moveTo(QPoint at)
    {
        m_lastMotion = 0;
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XFlush(m_display);
    }

    // A left click; returns the press's time stamp.
    std::optional<Time> click(QPoint at)
    {
        moveTo(at);
        drain();
        m_lastPress = 0;
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
        QElapsedTimer waited;
        waited.start();
        while (!m_lastPress && waited.elapsed() < 5000)
            pump(10, &m_early);
        if (!m_lastPress)
            return std::nullopt;
        return m_lastPress;
    }

    // What was drawn while waiting for the last click's press to come back.
    std::vector<Drawn> takeEarly() { return std::exchange(m_early, {}); }

    void keys(std::initializer_list<KeySym> chord)
    {
        for (KeySym key : chord)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), True, CurrentTime);
        for (auto key = std::rbegin(chord); key != std::rend(chord); ++key)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *key), False, CurrentTime);
        XFlush(m_display);
    }

    // The first window below `from` (depth first) that `match` accepts.
    Window find(const std::function<bool(Window)> &match, Window from = 0) const
    {
        if (!from)
            from = m_root;
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, from, &rootReturn, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            if (match(children[i]))
                found = children[i];
            else
                found = find(match, children[i]);
        }
        if (children)
            XFree(children);
        return found;
    }

    QString name(Window window) const
    {
        char *name = nullptr;
        QString text;
        if (XFetchName(m_display, window, &name) && name)
            text = QString::fromUtf8(name);
        if (name)
            XFree(name);
        return text;
    }

    QString className(Window window) const
    {
        XClassHint hint{};
        if (!XGetClassHint(m_display, window, &hint))
            return QString();
        const QString text = QString::fromLatin1(hint.res_name) + QLatin1Char('/') + QString::fromLatin1(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
        return text;
    }

    bool viewable(Window window) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // The window's inside, in root coordinates.
    QRect geometry(Window window) const
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, m_root, 0, 0, &x, &y, &child);
        return QRect(x, y, attributes.width, attributes.height);
    }

    Window viewableNamed(const QString &wanted) const
    {
        return find([&](Window w) { return name(w) == wanted && viewable(w); });
    }

    // The tray icon: a window of Murmo's class inside the tray host's panel.
    Window trayIcon() const
    {
        const Window panel = find([&](Window w) { return className(w) == QLatin1String("panel/trayer"); });
        if (!panel)
            return 0;
        return find([&](Window w) { return className(w) == QLatin1String("murmo/Murmo") && viewable(w); }, panel);
    }

    // The grey level (0–255) of every pixel of `area`, rows top to bottom.
    std::vector<std::vector<int>> grey(const QRect &area) const
    {
        std::vector<std::vector<int>> rows;
        XImage *image = XGetImage(m_display, m_root, area.x(), area.y(), unsigned(area.width()),
                                  unsigned(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return rows;
        for (int y = 0; y < area.height(); ++y) {
            std::vector<int> row(size_t(area.width()));
            for (int x = 0; x < area.width(); ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                row[size_t(x)] = int((((p >> 16) & 255) * 11 + ((p >> 8) & 255) * 16 + (p & 255) * 5) / 32);
            }
            rows.push_back(std::move(row));
        }
        XDestroyImage(image);
        return rows;
    }

private:
    Display *m_display = nullptr;
    Window m_root = 0;
    int m_damageEvent = 0;
    int m_xiOpcode = 0;
    Damage m_damage = 0;
    Time m_lastPress = 0;
    Time m_lastMotion = 0;
    std::vector<Drawn> m_early;
};

// ---- the murmo process ---------------------------------------------------------

class Murmo
{
public:
    Murmo(const QProcessEnvironment &environment, const QString &logPath) : m_logPath(logPath)
    {
        QFile::remove(logPath);
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(logPath, QIODevice::Append);
        m_process.setStandardErrorFile(logPath, QIODevice::Append);
        m_process.start(BenchSteps::murmoProgram(MURMO_APP_BINARY), {});
        m_process.waitForStarted(10000);
    }
    ~Murmo() { BenchUse::stop(m_process); }

    qint64 pid() const { return m_process.processId(); }
    bool running() { return !m_process.waitForFinished(0) && m_process.state() == QProcess::Running; }

    // Lines written so far.
    QByteArray log() const { return BenchUse::readAll(m_logPath); }
    bool said(const QByteArray &line) const { return log().contains("Murmo: " + line); }
    // How many times it has written this line.
    qsizetype times(const QByteArray &line) const { return log().count("Murmo: " + line + '\n'); }

private:
    QString m_logPath;
    QProcess m_process;
};

bool waitFor(const std::function<bool()> &condition, int ms, Desktop *desktop = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        if (desktop)
            desktop->pump(20);
        else
            QThread::msleep(20);
    }
    return true;
}

// Lets the desktop settle for `ms`, dropping what is drawn meanwhile.
void settle(Desktop &desktop, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        desktop.pump(int(ms - clock.elapsed()));
}

// The time from `pressed` to the frame that completes `area`, counted from
// the moment `placed` holds: what was drawn before the page said it is in
// place does not count. Nothing after `ms`.
std::optional<double> timeToFrame(Desktop &desktop, Time pressed, const QRect &area, const std::function<bool()> &placed,
                                  std::vector<Desktop::Drawn> drawn, int ms = 10000)
{
    const qint64 wanted = qint64(area.width()) * area.height();
    QRegion covered;
    bool counting = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        // The line is written before the page paints, so it is there by the
        // time its drawing has come back.
        if (!counting && placed())
            counting = true;
        if (counting) {
            for (const Desktop::Drawn &d : drawn) {
                covered |= d.rect & area;
                qint64 have = 0;
                for (const QRect &r : covered)
                    have += qint64(r.width()) * r.height();
                if (have >= wanted)
                    return double(qint32(d.at - pressed));
            }
        }
        drawn.clear();
        desktop.pump(5, &drawn);
    }
    return std::nullopt;
}

// In the dark appearance the one wide light band of the popup is its
// prominent button, Open Studio: the middle of the first run of rows that
// are mostly light.
std::optional<QPoint> openStudioButton(const Desktop &desktop, const QRect &popup)
{
    const auto rows = desktop.grey(popup);
    int first = -1;
    for (int y = 0; y < int(rows.size()); ++y) {
        const auto light = std::count_if(rows[size_t(y)].begin(), rows[size_t(y)].end(), [](int g) { return g > 200; });
        const bool band = light > popup.width() * 6 / 10;
        if (band && first < 0)
            first = y;
        if (!band && first >= 0) {
            if (y - first >= 12)
                return popup.topLeft() + QPoint(popup.width() / 2, (first + y) / 2);
            first = -1;
        }
    }
    return std::nullopt;
}

// The middle of the selected sidebar row: its chip stands out from the
// sidebar's ground just inside the left edge.
std::optional<QPoint> selectedSidebarRow(const Desktop &desktop, const QRect &window)
{
    const auto rows = desktop.grey(QRect(window.x(), window.y(), 16, window.height()));
    int first = -1;
    for (int y = 0; y < int(rows.size()); ++y) {
        const bool chip = std::abs(rows[size_t(y)][12] - rows[size_t(y)][3]) >= 6;
        if (chip && first < 0)
            first = y;
        if (!chip && first >= 0) {
            if (y - first >= StudioSidebarDelegate::rowHeight / 2)
                return QPoint(window.x() + 60, window.y() + (first + y) / 2);
            first = -1;
        }
    }
    return std::nullopt;
}

// ---- one round -----------------------------------------------------------------

struct Round
{
    double open = -1;
    double reopen = -1;
    QMap<StudioDestination, double> firstVisit;
    QMap<StudioDestination, double> laterVisit;
    QMap<StudioDestination, double> memoryOn;
    std::vector<double> hover;
    double memoryNeverOpened = -1;
    double memoryOpen = -1;
    double memoryAllPages = -1;
    double memoryClosed = -1;
    double memoryAfterSecondRound = -1;
};

// The page column of the Studio: the right half of the window, clear of the sidebar.
QRect pageArea(const QRect &window)
{
    return QRect(window.x() + window.width() / 2, window.y() + 8, window.width() / 2 - 8, window.height() - 16);
}

QByteArray shows(StudioDestination destination)
{
    return "Studio shows " + StudioDestinations::rawValue(destination).toLatin1();
}

// Tray icon → popup → Open Studio; the time to the Studio's first full frame.
std::optional<double> openStudio(Desktop &desktop, Murmo &murmo, Window *studio)
{
    const Window icon = desktop.trayIcon();
    if (!icon)
        return std::nullopt;
    const qsizetype shownBefore = murmo.times(shows(StudioDestination::commandCenter));
    desktop.click(desktop.geometry(icon).topLeft() + QPoint(5, 5));
    Window popup = 0;
    if (!waitFor([&] { return (popup = desktop.viewableNamed(QStringLiteral("Murmo Flow"))) != 0; }, 10000, &desktop))
        return std::nullopt;
    settle(desktop, 300);
    const std::optional<QPoint> button = openStudioButton(desktop, desktop.geometry(popup));
    if (!button)
        return std::nullopt;
    desktop.moveTo(*button);
    settle(desktop, 200);
    const std::optional<Time> pressed = desktop.click(*button);
    if (!pressed)
        return std::nullopt;
    // Where the window will be is known only once it is mapped: what is
    // drawn until then is kept and judged after.
    std::vector<Desktop::Drawn> drawn = desktop.takeEarly();
    QElapsedTimer clock;
    clock.start();
    while (!(*studio = desktop.viewableNamed(QStringLiteral("Murmo Studio")))) {
        if (clock.elapsed() > 10000)
            return std::nullopt;
        desktop.pump(5, &drawn);
    }
    const QRect window = desktop.geometry(*studio);
    return timeToFrame(
        desktop, *pressed, window.adjusted(4, 4, -4, -4),
        [&] { return murmo.times(shows(StudioDestination::commandCenter)) > shownBefore; }, std::move(drawn));
}

bool closeStudio(Desktop &desktop)
{
    desktop.keys({XK_Alt_L, XK_F4});
    return waitFor([&] { return !desktop.viewableNamed(QStringLiteral("Murmo Studio")); }, 10000, &desktop);
}

// Clicks the sidebar row of every page but the command center, in sidebar
// order: the time to each page's frame, and the resident memory on it.
bool visitPages(Desktop &desktop, Murmo &murmo, Window studio, QMap<StudioDestination, double> &times,
                QMap<StudioDestination, double> *memory, std::vector<double> *hover)
{
    const QRect window = desktop.geometry(studio);
    settle(desktop, 500);
    desktop.moveTo(window.topLeft() + QPoint(window.width() * 3 / 4, window.height() / 2));
    settle(desktop, 300);
    const std::optional<QPoint> first = selectedSidebarRow(desktop, window);
    if (!first) {
        std::fprintf(stderr, "could not find the selected sidebar row\n");
        return false;
    }
    for (StudioDestination destination : StudioDestinations::allCases) {
        const int row = StudioSidebarModel::rowOf(destination);
        if (row == 0)
            continue;
        const QPoint at = *first + QPoint(0, row * StudioSidebarDelegate::rowHeight);
        const QRect rowArea(window.x() + 12, at.y() - 8, 40, 16);
        // The row lights up under the pointer: the floor of a click's frame.
        desktop.drain();
        desktop.moveTo(at);
        std::vector<Desktop::Drawn> drawn;
        QElapsedTimer waited;
        waited.start();
        std::optional<Time> lit;
        while (!lit && waited.elapsed() < 2000) {
            desktop.pump(5, &drawn);
            for (const Desktop::Drawn &d : drawn) {
                if (!lit && d.rect.intersects(rowArea) && desktop.lastMotion())
                    lit = d.at;
            }
            drawn.clear();
        }
        if (hover && lit)
            hover->push_back(double(qint32(*lit - desktop.lastMotion())));
        settle(desktop, 200);

        const qsizetype before = murmo.times(shows(destination));
        const std::optional<Time> pressed = desktop.click(at);
        if (!pressed)
            return false;
        const std::optional<double> ms = timeToFrame(
            desktop, *pressed, pageArea(window), [&] { return murmo.times(shows(destination)) > before; },
            desktop.takeEarly());
        if (!ms) {
            std::fprintf(stderr, "no frame of %s\n", shows(destination).constData());
            return false;
        }
        times[destination] = *ms;
        // What the page does just after it shows (an index built on idle, …) counts too.
        settle(desktop, 1500);
        if (memory)
            (*memory)[destination] = residentMB(murmo.pid());
    }
    return true;
}

std::optional<Round> runRound(Desktop &desktop, const QProcessEnvironment &environment, const QString &logPath)
{
    Round round;
    Murmo murmo(environment, logPath);
    if (!waitFor([&] { return murmo.said("ready; hold Right Alt to dictate") || !murmo.running(); }, 30000)
        || !murmo.running()) {
        std::fprintf(stderr, "murmo did not start:\n%s\n", murmo.log().constData());
        return std::nullopt;
    }
    if (!waitFor([&] { return desktop.trayIcon() != 0; }, 10000)) {
        std::fprintf(stderr, "no tray icon\n");
        return std::nullopt;
    }
    // Past the start-up work: set-up, the first sweep, the microphone's first buffers.
    settle(desktop, 4000);
    round.memoryNeverOpened = residentMB(murmo.pid());
    keepMemoryMap(murmo.pid(), "never-opened");

    Window studio = 0;
    const std::optional<double> open = openStudio(desktop, murmo, &studio);
    if (!open) {
        std::fprintf(stderr, "the Studio did not open:\n%s\n", murmo.log().constData());
        return std::nullopt;
    }
    round.open = *open;
    settle(desktop, 1500);
    round.memoryOpen = residentMB(murmo.pid());
    round.memoryOn[StudioDestination::commandCenter] = round.memoryOpen;
    if (!visitPages(desktop, murmo, studio, round.firstVisit, &round.memoryOn, &round.hover))
        return std::nullopt;
    round.memoryAllPages = residentMB(murmo.pid());
    if (!closeStudio(desktop))
        return std::nullopt;
    settle(desktop, 10000);
    round.memoryClosed = residentMB(murmo.pid());
    keepMemoryMap(murmo.pid(), "closed");

    // The same again, now that every page has been built once.
    const std::optional<double> reopen = openStudio(desktop, murmo, &studio);
    if (!reopen)
        return std::nullopt;
    round.reopen = *reopen;
    if (!visitPages(desktop, murmo, studio, round.laterVisit, nullptr, &round.hover) || !closeStudio(desktop))
        return std::nullopt;
    settle(desktop, 10000);
    round.memoryAfterSecondRound = residentMB(murmo.pid());
    keepMemoryMap(murmo.pid(), "second-round");
    return round;
}

// ---- figures -------------------------------------------------------------------

struct Spread
{
    double median = -1;
    double low = -1;
    double high = -1;
};

Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

Spread spreadOf(const std::vector<Round> &rounds, const std::function<double(const Round &)> &value)
{
    std::vector<double> values;
    for (const Round &round : rounds)
        values.push_back(value(round));
    return spread(values);
}

QString range(const Spread &s, int decimals = 1)
{
    return QStringLiteral("%1 (%2–%3)").arg(s.median, 7, 'f', decimals).arg(s.low, 0, 'f', decimals).arg(s.high, 0, 'f', decimals);
}

bool writeHistory(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray bytes = TranscriptionHistory::encode(BenchHistory::makeEntries(kHistoryEntries, 20250601u));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop --tray\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir home;
    const QString history = home.filePath(QStringLiteral("data/Murmo/history.json"));
    QDir().mkpath(home.filePath(QStringLiteral("config/Murmo")));
    QFile preferences(home.filePath(QStringLiteral("config/Murmo/preferences.json")));
    if (!writeHistory(history) || !preferences.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "could not write the home\n");
        return 1;
    }
    // Dark: the popup's Open Studio button is then its one wide light band.
    preferences.write(R"({"murmo.onboarding.completed": true, "murmo.uiLanguage": "en", "murmo.appearance": "dark"})");
    preferences.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("murmo.studio.debug=true"));

    Desktop desktop;
    if (!desktop.open()) {
        std::fprintf(stderr, "the X server offers no DAMAGE, XInput 2.2 or XTest\n");
        return 1;
    }
    std::printf("history.json: %d dictations, %.1f MB\n", kHistoryEntries, QFileInfo(history).size() / 1048576.0);

    const BenchUse::MachineTicks ticks0 = BenchUse::machineTicks();
    std::vector<Round> done;
    for (int i = 0; i < rounds; ++i) {
        const BenchUse::MachineTicks roundTicks = BenchUse::machineTicks();
        std::optional<Round> round = runRound(desktop, environment, home.filePath(QStringLiteral("murmo.log")));
        if (!round) {
            std::fprintf(stderr, "round %d failed\n", i + 1);
            return 1;
        }
        std::printf("round %d: first open %.0f ms, reopening %.0f ms; %s\n", i + 1, round->open, round->reopen,
                    qPrintable(BenchUse::machineLoad(roundTicks, BenchUse::machineTicks())));
        done.push_back(*round);
    }

    std::vector<double> hover;
    for (const Round &round : done)
        hover.insert(hover.end(), round.hover.begin(), round.hover.end());
    const Spread floor = spread(hover);

    std::printf("\nmachine: %s\n", qPrintable(BenchUse::machineLoad(ticks0, BenchUse::machineTicks())));
    std::printf("medians over %d fresh processes (low–high); times from the press's X time stamp to the frame's\n",
                rounds);
    std::printf("floor: a sidebar row lit under the pointer, pointer move -> frame: %s ms (%zu samples)\n\n",
                qPrintable(range(floor)), hover.size());

    std::printf("click -> painted                  first             later (reference)\n");
    const Spread open = spreadOf(done, [](const Round &r) { return r.open; });
    std::printf("Studio open (Open Studio)    %s ms   %s ms   %s\n", qPrintable(range(open, 0)),
                qPrintable(range(spreadOf(done, [](const Round &r) { return r.reopen; }), 0)),
                BenchSteps::goal(open.median, kOpenGoalMs, "ms").c_str());
    for (StudioDestination destination : StudioDestinations::allCases) {
        if (destination == StudioDestination::commandCenter)
            continue;
        const Spread first = spreadOf(done, [&](const Round &r) { return r.firstVisit.value(destination); });
        std::printf("%-28s %s ms   %s ms   %s\n", qPrintable(StudioDestinations::rawValue(destination)),
                    qPrintable(range(first, 0)),
                    qPrintable(range(spreadOf(done, [&](const Round &r) { return r.laterVisit.value(destination); }), 0)),
                    BenchSteps::goal(first.median, kVisitGoalMs, "ms").c_str());
    }

    const Spread never = spreadOf(done, [](const Round &r) { return r.memoryNeverOpened; });
    std::printf("\nresident memory                  MB                    beyond the floor\n");
    std::printf("Studio never opened (floor)  %s\n", qPrintable(range(never)));
    auto resident = [&](const char *label, const std::function<double(const Round &)> &memory, bool closed) {
        const Spread mb = spreadOf(done, memory);
        const double beyond = spreadOf(done, [&](const Round &r) { return memory(r) - r.memoryNeverOpened; }).median;
        std::printf("%-28s %s   %+7.1f MB         %s\n", label, qPrintable(range(mb)), beyond,
                    closed ? BenchSteps::goal(beyond, kClosedMemoryGoalMB, "MB beyond the floor").c_str()
                           : BenchSteps::goal(mb.median, kOpenMemoryGoalMB, "MB").c_str());
    };
    for (StudioDestination destination : StudioDestinations::allCases) {
        resident(qPrintable(QStringLiteral("on ") + StudioDestinations::rawValue(destination)),
                 [&](const Round &r) { return r.memoryOn.value(destination); }, false);
    }
    resident("after all pages", [](const Round &r) { return r.memoryAllPages; }, false);
    resident("10 s after closing", [](const Round &r) { return r.memoryClosed; }, true);
    resident("same after a second round", [](const Round &r) { return r.memoryAfterSecondRound; }, true);
    return 0;
}
