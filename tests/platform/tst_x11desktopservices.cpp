// Runs on a real X server (scripts/with-test-desktop): the key source, the
// key state, the synthetic Ctrl+V and the active-window probe against Xvfb and
// openbox, driven by xdotool as a user's keyboard would.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMap>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include "platform/accessibilitytrust.h"
#include "platform/activewindowprobe.h"
#include "platform/clipboardaccess.h"
#include "platform/keyeventsource.h"
#include "platform/platformfactory.h"
#include "platform/synthetickeyboard.h"
#include "platform/x11/x11keyeventsource.h"
#include "framegaps.h"
#include "privatexserver.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

namespace {

// Long enough for a loaded machine; every wait ends as soon as its event comes.
constexpr int kWaitMs = 60000;

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Waits for a process to end, serving the event loop meanwhile (it may be
// waiting on a selection we own).
bool waitForExit(QProcess &process)
{
    QSignalSpy finished(&process, &QProcess::finished);
    return process.state() == QProcess::NotRunning || finished.wait(kWaitMs);
}

using Event = KeyEventSource::Event;

// What a key watch has reported so far, read from the test's thread while
// the watch's own thread adds to it.
class SeenEvents
{
public:
    KeyEventSource::Handler recorder()
    {
        return [this](Event event) {
            std::lock_guard lock(m_mutex);
            m_events << event;
        };
    }
    QList<Event> operator()() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    QList<Event> m_events;
};

// Whether the server's keyboard focus is on `window`.
bool serverFocusIs(WId window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    XCloseDisplay(display);
    return focus == Window(window);
}

// Shows `field` as the active window with the keyboard focus. Qt calls a
// window active at its first focus-in and rides out a brief focus-out, but
// the window manager may still move the server's focus while it handles the
// window's arrival, and keys sent meanwhile go elsewhere: the focus must
// have held still on the window for a while.
bool activate(QLineEdit &field, const QString &title)
{
    field.setWindowTitle(title);
    field.resize(300, 40);
    field.show();
    field.activateWindow();
    if (!QTest::qWaitForWindowActive(&field, kWaitMs))
        return false;
    field.setFocus();
    int steady = 0;
    return QTest::qWaitFor(
        [&] {
            steady = serverFocusIs(field.winId()) && field.isActiveWindow() ? steady + 1 : 0;
            if (steady < 5)
                QTest::qWait(50);
            return steady >= 5;
        },
        kWaitMs);
}

// An Xauthority file of one MIT-MAGIC-COOKIE-1: an X server started with it
// (-auth) lets in only the clients that show that cookie.
bool writeCookieFile(const QString &path, const QByteArray &cookie)
{
    const auto counted = [](const QByteArray &bytes) {
        return QByteArray(1, char(bytes.size() >> 8)) + QByteArray(1, char(bytes.size() & 0xff)) + bytes;
    };
    // Family "wild": any address, any display number.
    const QByteArray entry = QByteArray("\xff\xff", 2) + counted({}) + counted({})
        + counted("MIT-MAGIC-COOKIE-1") + counted(cookie);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size();
}

// The errors of the test's own Xlib connection, counted by the process's handler.
std::atomic<Display *> g_otherDisplay{nullptr};
std::atomic<int> g_otherErrors{0};
int countOtherErrors(Display *display, XErrorEvent *)
{
    if (display == g_otherDisplay.load())
        ++g_otherErrors;
    return 0;
}

// Lets the application's event loop read everything the X server has sent it
// so far, as it does in a running program between a change the user makes
// and the next paste: a message sent to one of its own windows comes back
// after every event the server sent before it.
bool catchUpWithTheServer(QWidget &window)
{
    struct Marker final : QAbstractNativeEventFilter
    {
        xcb_atom_t type = XCB_NONE;
        bool seen = false;
        bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
        {
            const auto *event = static_cast<const xcb_client_message_event_t *>(message);
            if (eventType != "xcb_generic_event_t" || (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE
                || event->type != type)
                return false;
            seen = true;
            return true;
        }
    } marker;
    Display *display = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    marker.type = xcb_atom_t(XInternAtom(display, "MURMO_TEST_CAUGHT_UP", False));
    qApp->installNativeEventFilter(&marker);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window.winId());
    event.xclient.message_type = Atom(marker.type);
    event.xclient.format = 32;
    // No event mask: the server hands it to the window's own client.
    XSendEvent(display, Window(window.winId()), False, NoEventMask, &event);
    XFlush(display);
    return QTest::qWaitFor([&] { return marker.seen; }, kWaitMs);
}

// Another program changes the keyboard mapping: the keys `a` and `b` trade
// what they type.
bool swapKeys(KeyCode a, KeyCode b)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int perKey = 0;
    KeySym *first = XGetKeyboardMapping(display, a, 1, &perKey);
    int perOther = 0;
    KeySym *second = XGetKeyboardMapping(display, b, 1, &perOther);
    const bool swapped = first && second && perKey == perOther
        && XChangeKeyboardMapping(display, a, perKey, second, 1) == Success
        && XChangeKeyboardMapping(display, b, perKey, first, 1) == Success;
    XSync(display, False);
    if (first)
        XFree(first);
    if (second)
        XFree(second);
    XCloseDisplay(display);
    return swapped;
}

// What the selection holds, copied as a paste copies it (the event loop turns meanwhile).
std::optional<ClipboardSnapshot> saved(ClipboardAccess &access, ClipboardAccess::Selection selection)
{
    std::optional<std::optional<ClipboardSnapshot>> copied;
    access.askSave(selection, [&copied](std::optional<ClipboardSnapshot> copy) { copied = std::move(copy); });
    if (!QTest::qWaitFor([&] { return copied.has_value(); }, kWaitMs))
        return std::nullopt;
    return *copied;
}

// Whether the selection holds the publication with `marker` (the event loop turns meanwhile).
bool holds(ClipboardAccess &access, ClipboardAccess::Selection selection, const QByteArray &marker,
           const QString &text)
{
    std::optional<ClipboardAccess::Held> held;
    access.askHoldsPublication(selection, marker, text, [&held](ClipboardAccess::Held answer) { held = answer; });
    return QTest::qWaitFor([&] { return held.has_value(); }, kWaitMs) && *held == ClipboardAccess::Held::ours;
}

// Starts the stand-in program that takes or reads the clipboard when told
// (it takes it at its start). Its window, 0 when it did not start.
quint64 startClipboardProgram(QProcess &program, const QString &text)
{
    program.start(MURMO_CLIPBOARD_BRIDGE, {"0", text});
    if (!program.waitForReadyRead(kWaitMs))
        return 0;
    const QList<QByteArray> ready = program.readLine().trimmed().split(' ');
    return ready.value(0) == "ready" ? ready.value(1).toULongLong() : 0;
}

// Has the stand-in take the clipboard later than the last event Qt has
// handled, so that the X server ignores Qt's next claim, stamped with that
// event's time, while Qt's own bookkeeping says it owns the clipboard.
bool takeLaterThanQtsLastEvent(QProcess &program)
{
    // Qt knows it does not hold the clipboard (the server tells a
    // previous owner when it loses it, but nobody tells a refused claimant).
    if (!QTest::qWaitFor([] { return !QApplication::clipboard()->ownsClipboard(); }, kWaitMs))
        return false;
    QCoreApplication::processEvents();
    // From here on Qt handles no event until its claim: the server's
    // clock (in milliseconds) moves past the last one it handled, and
    // the other program takes the clipboard once more.
    QThread::msleep(3);
    program.write("take\n");
    return program.waitForReadyRead(kWaitMs) && program.readLine().trimmed() == "took";
}

// A program of its own on the display, driven by the test step by step:
// a connection and one window, from which it asks for the clipboard.
class SelectionClient
{
public:
    SelectionClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        roundTrip();
    }
    ~SelectionClient() { xcb_disconnect(m_connection); }
    SelectionClient(const SelectionClient &) = delete;
    SelectionClient &operator=(const SelectionClient &) = delete;

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }
    // Asks the clipboard's owner for `target`, and returns once the server
    // has passed the question on.
    void ask(const char *target, const char *selection = "CLIPBOARD")
    {
        xcb_convert_selection(m_connection, window, atom(selection), atom(target), atom("MURMO_TEST_ANSWER"),
                              XCB_CURRENT_TIME);
        roundTrip();
    }
    // The answers that have come, as the bytes given (empty for a refusal),
    // by the target asked for.
    QMap<QByteArray, QByteArray> answers()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
                QByteArray bytes;
                if (notify->property != XCB_ATOM_NONE) {
                    xcb_get_property_reply_t *property = xcb_get_property_reply(
                        m_connection,
                        xcb_get_property(m_connection, 1, window, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                         1 << 20),
                        nullptr);
                    if (property) {
                        bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(property)),
                                           xcb_get_property_value_length(property));
                        std::free(property);
                    }
                }
                m_answers[atomName(notify->target)] = bytes;
            }
            std::free(event);
        }
        return m_answers;
    }
    xcb_window_t window = 0;

private:
    void roundTrip() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
    QByteArray atomName(xcb_atom_t atom)
    {
        xcb_get_atom_name_reply_t *reply =
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        QByteArray name = reply ? QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply))
                                : QByteArray();
        std::free(reply);
        return name;
    }
    xcb_connection_t *m_connection;
    QMap<QByteArray, QByteArray> m_answers;
};

} // namespace

class TestX11DesktopServices : public QObject
{
    Q_OBJECT
    // One keyboard for every layout in turn, as the app keeps one: what it
    // knows of the last layout must not outlive a switch.
    std::shared_ptr<SyntheticKeyboard> m_layoutKeyboard;

private slots:
    void initTestCase()
    {
        if (!PlatformFactory::hasX11Display())
            QSKIP("needs an X11 display: run through scripts/with-test-desktop");
        // Qt names its windows' WM_CLASS after these: instance = program, class = application name.
        QCoreApplication::setApplicationName(QStringLiteral("Paste Target"));
    }

    void serverOffersWhatTheKeyAndPasteNeed()
    {
        QVERIFY(PlatformFactory::accessibilityTrust()->isTrusted());

        // The same X server reached as XWayland inside a Wayland session: not trusted.
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        const bool underWayland = PlatformFactory::accessibilityTrust()->isTrusted();
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(!underWayland);
    }

    void keySourceSeesTheWatchedKeyAndKeysTypedWithIt()
    {
        std::mutex mutex;
        QList<Event> events;
        QList<QThread *> threads;
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, [&](Event event) {
            std::lock_guard lock(mutex);
            events << event;
            threads << QThread::currentThread();
        }));
        QVERIFY(source->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard l(mutex); return !events.isEmpty(); })(), kWaitMs);

        QVERIFY(xdotool({"key", "24"})); // typed without Right Alt: not reported
        QVERIFY(xdotool({"keydown", "108"}));
        QTRY_VERIFY_WITH_TIMEOUT(PlatformFactory::syntheticKeyboard()->isKeyDown(108), kWaitMs);
        QVERIFY(xdotool({"key", "24"})); // AltGr+Q: "@" on a German layout
        QVERIFY(xdotool({"keyup", "108"}));
        QVERIFY(xdotool({"key", "24"}));
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard l(mutex); return events.size() >= 4; })(), kWaitMs);
        QTest::qWait(100);
        source->stop();
        QVERIFY(!source->isRunning());
        QVERIFY(!PlatformFactory::syntheticKeyboard()->isKeyDown(108));

        std::lock_guard lock(mutex);
        QCOMPARE(events, QList<Event>({Event::watching, Event::pressed, Event::otherKeyPressed, Event::released}));
        for (QThread *t : threads)
            QVERIFY(t != qApp->thread());
    }

    // The X server going away under the key source (killed, or ended as the
    // end of a session ends it): told that the server is gone (here by a
    // connection of the test's own, as the application's tells it in Murmo),
    // the source ends without trying whatever server takes the display's
    // number next, and reports nothing: the application's own end decides
    // what becomes of a held recording. The process that used it goes on,
    // free to stop the source as usual.
    void keySourceOutlivesItsServer_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("ended") << int(SIGTERM);
    }

    void keySourceOutlivesItsServer()
    {
        QFETCH(int, signal);
        PrivateXServer server;
        QVERIFY(server.start());
        xcb_connection_t *witness = xcb_connect(server.display().toLocal8Bit().constData(), nullptr);
        const auto disconnect = qScopeGuard([witness] { xcb_disconnect(witness); });
        QVERIFY(!xcb_connection_has_error(witness));
        X11KeyEventSource source(server.display().toLocal8Bit(), [witness] {
            // Reading what is there is what finds the connection closed.
            std::free(xcb_poll_for_event(witness));
            return xcb_connection_has_error(witness) != 0;
        });
        SeenEvents seen;
        QVERIFY(source.start(108, seen.recorder()));
        QVERIFY(source.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(seen(), QList<Event>{Event::watching}, kWaitMs);
        QVERIFY(server.end(signal));
        QTRY_VERIFY_WITH_TIMEOUT(!source.isRunning(), kWaitMs);
        QCOMPARE(seen(), QList<Event>{Event::watching});
        source.stop();
        // A source on the desktop that is still there is not disturbed.
        std::unique_ptr<KeyEventSource> other = PlatformFactory::createKeyEventSource();
        QVERIFY(other->start(108, [](Event) {}));
        QVERIFY(other->isRunning());
    }

    // Another client ends the source's own connection (XKillClient, as xkill
    // does) while the server lives: the source says the watch is lost, makes
    // a new connection and says it is back. A key held across that shows
    // only its release; the next press is heard.
    void keySourceComesBackAfterItsConnectionIsKilled()
    {
        static std::mutex linesMutex;
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("murmo.platform.debug=true"));
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
            if (QByteArray(context.category) != "murmo.platform")
                return;
            std::lock_guard lock(linesMutex);
            lines << msg;
        });
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });
        // Each connection names a resource of its client, which xkill takes.
        static const QRegularExpression connected(QStringLiteral("^global key watch connected: the X client of "
                                                                 "resource (0x[0-9a-f]+)$"));
        const auto resources = [] {
            std::lock_guard lock(linesMutex);
            QStringList found;
            for (const QString &line : std::as_const(lines)) {
                const QRegularExpressionMatch match = connected.match(line);
                if (match.hasMatch())
                    found << match.captured(1);
            }
            return found;
        };

        SeenEvents seen;
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, seen.recorder()));
        QTRY_COMPARE_WITH_TIMEOUT(seen(), QList<Event>{Event::watching}, kWaitMs);
        QCOMPARE(resources().size(), 1);
        QVERIFY(xdotool({"keydown", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(seen(), (QList<Event>{Event::watching, Event::pressed}), kWaitMs);

        QVERIFY(QProcess::execute(QStringLiteral("xkill"), {QStringLiteral("-id"), resources().first()}) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen(), (QList<Event>{Event::watching, Event::pressed, Event::lost, Event::restored}),
                                  kWaitMs);
        QVERIFY(source->isRunning());
        // A new connection (the server may give it the freed client's number).
        QCOMPARE(resources().size(), 2);

        QVERIFY(xdotool({"keyup", "108"}));
        QVERIFY(xdotool({"key", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(seen(), (QList<Event>{Event::watching, Event::pressed, Event::lost, Event::restored,
                                                        Event::released, Event::pressed, Event::released}),
                                  kWaitMs);
        source->stop();
    }

    // A connection that a library inside the process opened (neither ours
    // nor the application's), ended by another client (XKillClient, as
    // xkill does) while the server lives. With an exit handler of the
    // library's own on it, the thread that found the break goes back into
    // the library and nothing ends. Left to Xlib's default, which would end
    // the process as that thread returns, the end the application gave runs
    // on the main thread instead, the thread never returns, and it lets go
    // of the connection's lock, so the library's other threads are not
    // stopped for good at their next call on it.
    void aLibrarysBrokenConnection_data()
    {
        QTest::addColumn<bool>("ownExitHandler");
        QTest::newRow("with its own exit handler") << true;
        QTest::newRow("left to Xlib") << false;
    }

    void aLibrarysBrokenConnection()
    {
        QFETCH(bool, ownExitHandler);
        // As long as the process: a thread that found the break may wait in
        // it for good.
        struct Library
        {
            Display *display = nullptr;
            std::atomic<bool> lost{false};
            std::atomic<bool> readerReturned{false};
            std::atomic<bool> lockedByAnother{false};
        };
        static std::vector<std::unique_ptr<Library>> libraries;
        Library *library = libraries.emplace_back(std::make_unique<Library>()).get();
        static std::atomic<int> ends{0};
        static std::atomic<QThread *> endedOn{nullptr};
        ends = 0;
        PlatformFactory::setX11ConnectionLossEnd([] {
            endedOn = QThread::currentThread();
            ++ends;
        });

        library->display = XOpenDisplay(nullptr);
        QVERIFY(library->display);
        if (ownExitHandler) {
            XSetIOErrorExitHandler(
                library->display, [](Display *, void *self) { static_cast<Library *>(self)->lost = true; }, library);
        }
        const Window window =
            XCreateSimpleWindow(library->display, DefaultRootWindow(library->display), 0, 0, 1, 1, 0, 0, 0);
        XSync(library->display, False);
        std::thread([library] {
            for (;;) {
                while (!library->lost && XPending(library->display) > 0) {
                    XEvent event;
                    XNextEvent(library->display, &event);
                }
                if (library->lost)
                    break;
                pollfd readable = {ConnectionNumber(library->display), POLLIN, 0};
                poll(&readable, 1, -1);
            }
            // Back from Xlib with the loss, the library closes the
            // connection, as its exit handler lets it. On this thread: Xlib
            // leaves the connection locked by the thread that found it broken.
            XCloseDisplay(library->display);
            library->display = nullptr;
            library->readerReturned = true;
        }).detach();

        QCOMPARE(QProcess::execute(QStringLiteral("xkill"),
                                   {QStringLiteral("-id"), QStringLiteral("0x%1").arg(quint64(window), 0, 16)}),
                 0);
        if (ownExitHandler) {
            QTRY_VERIFY_WITH_TIMEOUT(library->readerReturned, kWaitMs);
            QVERIFY(library->lost);
            // An end would have been asked for before the thread came back.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(ends.load(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(ends.load(), 1, kWaitMs);
        QCOMPARE(endedOn.load(), qApp->thread());
        QVERIFY(!library->readerReturned);
        std::thread([library] {
            XLockDisplay(library->display);
            XUnlockDisplay(library->display);
            library->lockedByAnother = true;
        }).detach();
        QTRY_VERIFY_WITH_TIMEOUT(library->lockedByAnother, kWaitMs);
    }

    // A start does not wait for the watch's connection, and a server that
    // refuses it at first is tried again until it lets the watch in; a stop
    // ends the tries. Until the watch is in place nothing is reported, not
    // even a press made meanwhile; then it says so, and the next press is
    // heard. The server here lets in only the clients that show its cookie,
    // until the test's own client opens it to all.
    void keySourceIsHeardOnceInPlace()
    {
        static std::mutex linesMutex;
        static QStringList lines;
        static QtMessageHandler previous = nullptr;
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &msg) {
            if (QByteArray(context.category) != "murmo.platform")
                return previous(type, context, msg);
            std::lock_guard lock(linesMutex);
            lines << msg;
        });
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
        // Said by each source once its second try was refused too.
        const auto keptOut = [](int sources) {
            std::lock_guard lock(linesMutex);
            return lines.count(QStringLiteral("global key watch cannot connect to the X server yet; it keeps trying"))
                == sources;
        };

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray cookie("a cookie of 16 b", 16);
        const QString cookies = dir.filePath(QStringLiteral("cookies"));
        QVERIFY(writeCookieFile(cookies, cookie));
        PrivateXServer server;
        QVERIFY(server.start({QStringLiteral("-auth"), cookies}));
        const QByteArray display = server.display().toLocal8Bit();
        // Xlib shows the cookie on every connection made while it is set:
        // the sources' are made afterwards.
        char protocol[] = "MIT-MAGIC-COOKIE-1";
        XSetAuthorization(protocol, int(std::strlen(protocol)), const_cast<char *>(cookie.constData()),
                          int(cookie.size()));
        Display *own = XOpenDisplay(display.constData());
        XSetAuthorization(nullptr, 0, nullptr, 0);
        QVERIFY(own);
        const auto closeOwn = qScopeGuard([own] { XCloseDisplay(own); });
        const auto type108 = [own] {
            XTestFakeKeyEvent(own, 108, True, CurrentTime);
            XTestFakeKeyEvent(own, 108, False, CurrentTime);
            XSync(own, False);
        };

        SeenEvents seen;
        X11KeyEventSource source(display);
        QVERIFY(source.start(108, seen.recorder()));
        QVERIFY(source.isRunning());
        SeenEvents seenByStopped;
        X11KeyEventSource stopped(display);
        QVERIFY(stopped.start(108, seenByStopped.recorder()));
        QTRY_VERIFY_WITH_TIMEOUT(keptOut(2), kWaitMs);
        QVERIFY(stopped.isRunning());
        stopped.stop();
        QVERIFY(!stopped.isRunning());
        QCOMPARE(seenByStopped(), QList<Event>{});

        type108();
        QVERIFY(source.isRunning());
        QCOMPARE(seen(), QList<Event>{});
        XDisableAccessControl(own);
        XSync(own, False);
        QTRY_COMPARE_WITH_TIMEOUT(seen(), QList<Event>{Event::watching}, kWaitMs);
        type108();
        QTRY_COMPARE_WITH_TIMEOUT(seen(), (QList<Event>{Event::watching, Event::pressed, Event::released}), kWaitMs);
        source.stop();
        QCOMPARE(seenByStopped(), QList<Event>{});
    }

    void stoppedSourceReportsNothing()
    {
        std::atomic<int> calls{0};
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, [&](Event) { ++calls; }));
        QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, kWaitMs); // in place
        calls = 0;
        source->stop();
        source->stop(); // twice is harmless
        QVERIFY(xdotool({"key", "108"}));
        QTest::qWait(200);
        QCOMPARE(calls.load(), 0);
    }

    // Right Alt held when the keystroke is about to go: nothing is sent. The
    // keystroke would let the key go and press it again, and every program,
    // the key's own watch included, would take that for the user's release
    // and a new press: one hold split in two.
    void noKeystrokeGoesOutWhileTheKeyItWaitsForIsDown()
    {
        QLineEdit field;
        QVERIFY(activate(field, "paste target"));
        QApplication::clipboard()->setText("pasted by XTest");
        SeenEvents seen;
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, seen.recorder()));
        // Let go whatever the outcome.
        const auto letGo = qScopeGuard([] { xdotool({"keyup", "108"}); });
        QTRY_COMPARE_WITH_TIMEOUT(seen(), QList<Event>{Event::watching}, kWaitMs);
        QVERIFY(xdotool({"keydown", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(seen(), (QList<Event>{Event::watching, Event::pressed}), kWaitMs);

        QVERIFY(PlatformFactory::syntheticKeyboard()->sendPasteShortcut(PasteShortcut::ctrlV, 108)
                == PasteKeystroke::waitKeyDown);
        QVERIFY(PlatformFactory::syntheticKeyboard()->isKeyDown(108));
        QVERIFY(xdotool({"keyup", "108"}));
        // The release comes after anything the keystroke would have sent.
        QTRY_COMPARE_WITH_TIMEOUT(seen().size(), 3, kWaitMs);
        QCOMPARE(seen(), (QList<Event>{Event::watching, Event::pressed, Event::released}));
        QCoreApplication::processEvents();
        QCOMPARE(field.text(), QString());
        source->stop();
    }

    // A paste keystroke that goes out while Right Alt is held all the same
    // (pressed in the instant between the paste's look and its keystroke)
    // lets the key go and presses it again around the chord: the key's
    // watch takes none of that, nor the chord's keys, for the user's.
    void ourOwnKeystrokeIsNobodysTyping()
    {
        QLineEdit field;
        QVERIFY(activate(field, "paste target"));
        QApplication::clipboard()->setText("pasted by XTest");
        SeenEvents seen;
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, seen.recorder()));
        const auto letGo = qScopeGuard([] { xdotool({"keyup", "108"}); });
        QTRY_COMPARE_WITH_TIMEOUT(seen(), QList<Event>{Event::watching}, kWaitMs);
        QVERIFY(xdotool({"keydown", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(seen(), (QList<Event>{Event::watching, Event::pressed}), kWaitMs);

        QVERIFY(PlatformFactory::syntheticKeyboard()->sendPasteShortcut(PasteShortcut::ctrlV, 0) == PasteKeystroke::sent);
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QString("pasted by XTest"), kWaitMs);
        QVERIFY(PlatformFactory::syntheticKeyboard()->isKeyDown(108));
        QVERIFY(xdotool({"keyup", "108"}));
        QTRY_VERIFY_WITH_TIMEOUT(seen().size() >= 3, kWaitMs);
        QCOMPARE(seen(), (QList<Event>{Event::watching, Event::pressed, Event::released}));
        source->stop();
    }

    void syntheticPasteReachesTheFocusedField()
    {
        QLineEdit field;
        QVERIFY(activate(field, "paste target"));

        QApplication::clipboard()->setText("pasted by XTest");
        QVERIFY(PlatformFactory::syntheticKeyboard()->sendPasteShortcut(PasteShortcut::ctrlV, 108) == PasteKeystroke::sent);
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QString("pasted by XTest"), kWaitMs);

        // Left Alt held by the user: the keystroke still goes out as Ctrl+V,
        // and the hold is given back after it.
        field.clear();
        QVERIFY(xdotool({"keydown", "64"}));
        QVERIFY(PlatformFactory::syntheticKeyboard()->sendPasteShortcut(PasteShortcut::ctrlV, 108) == PasteKeystroke::sent);
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QString("pasted by XTest"), kWaitMs);
        const bool altGivenBack = PlatformFactory::syntheticKeyboard()->isKeyDown(64);
        QVERIFY(xdotool({"keyup", "64"}));
        QVERIFY(altGivenBack);

        std::optional<ActiveWindowInfo> active = PlatformFactory::activeWindowProbe()->activeWindow();
        QVERIFY(active.has_value());
        QCOMPARE(active->name, QString("Paste Target"));
        QCOMPARE(active->desktopId, QString("tst_x11desktopservices"));
        QVERIFY(active->ownWindow);

        // An application that publishes its desktop id is known by it.
        const QString window = QString::number(field.winId());
        QVERIFY(QProcess::execute("xprop", {"-id", window, "-f", "_GTK_APPLICATION_ID", "8u", "-set",
                                            "_GTK_APPLICATION_ID", "org.example.PasteTarget"}) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(PlatformFactory::activeWindowProbe()->activeWindow().value_or(ActiveWindowInfo{}).desktopId,
                                  QString("org.example.PasteTarget"), kWaitMs);
    }

    // The keys of the keystroke come from the layout in effect at each paste,
    // also after the layout or the keymap has changed under the running
    // program: a key code kept from the first layout would be Ctrl+K in
    // dvorak, which deletes the field's text. Where the active group has no
    // V, the key that types it in another group goes out, as toolkits match
    // Ctrl+V across groups; where no group has one, nothing goes out.
    void pasteFollowsTheLayoutInEffect_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<int>("lockedGroup");
        QTest::addColumn<bool>("swapVAndK");
        QTest::addColumn<bool>("pastes");
        // In this order, one after the other in the same process.
        QTest::newRow("us") << QStringList{"-layout", "us"} << 0 << false << true;
        QTest::newRow("dvorak") << QStringList{"-layout", "us", "-variant", "dvorak"} << 0 << false << true;
        QTest::newRow("us,ru with us active") << QStringList{"-layout", "us,ru"} << 0 << false << true;
        QTest::newRow("us,ru with ru active") << QStringList{"-layout", "us,ru"} << 1 << false << true;
        QTest::newRow("ru,us with ru active") << QStringList{"-layout", "ru,us"} << 0 << false << true;
        QTest::newRow("ru alone: no key types V") << QStringList{"-layout", "ru"} << 0 << false << false;
        QTest::newRow("dvorak again") << QStringList{"-layout", "us", "-variant", "dvorak"} << 0 << false << true;
        QTest::newRow("back to us") << QStringList{"-layout", "us"} << 0 << false << true;
        // The map changed by another program without a new layout (as
        // xmodmap does): V is typed by the key that typed K.
        QTest::newRow("us with V and K traded") << QStringList{} << 0 << true << true;
        QTest::newRow("us once more") << QStringList{"-layout", "us"} << 0 << false << true;
    }
    void pasteFollowsTheLayoutInEffect()
    {
        QFETCH(QStringList, layout);
        QFETCH(int, lockedGroup);
        QFETCH(bool, swapVAndK);
        QFETCH(bool, pastes);
        QLineEdit field;
        QVERIFY(activate(field, "layout target"));
        field.setText("kept");
        field.setCursorPosition(0);
        QApplication::clipboard()->setText("pasted ");

        if (!layout.isEmpty())
            QVERIFY(QProcess::execute("setxkbmap", layout) == 0);
        // V and K of the us layout (key codes 55 and 45).
        if (swapVAndK)
            QVERIFY(swapKeys(55, 45));
        Display *display = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
        QVERIFY(XkbLockGroup(display, XkbUseCoreKbd, unsigned(lockedGroup)));
        XSync(display, False);
        QVERIFY(catchUpWithTheServer(field));
        if (!m_layoutKeyboard)
            m_layoutKeyboard = PlatformFactory::syntheticKeyboard();
        const PasteKeystroke sent = m_layoutKeyboard->sendPasteShortcut(PasteShortcut::ctrlV, 108);
        if (pastes) {
            QCOMPARE(sent, PasteKeystroke::sent);
            QTRY_COMPARE_WITH_TIMEOUT(field.text(), QString("pasted kept"), kWaitMs);
        } else {
            QCOMPARE(sent, PasteKeystroke::noKeyInLayout);
            QTest::qWait(300);
            QCOMPARE(field.text(), QString("kept"));
        }
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XSync(display, False);
    }

    void cleanupTestCase() { QProcess::execute("setxkbmap", {"-layout", "us"}); }

    // Where the focused window lies on the desktop (the client area, without
    // a window manager's frame), wherever the window moves.
    void probeTellsWhereTheFocusedWindowLies()
    {
        QLineEdit field;
        QVERIFY(activate(field, "probe target"));
        std::shared_ptr<ActiveWindowProbe> probe = PlatformFactory::activeWindowProbe();
        for (const QPoint &at : {QPoint(420, 260), QPoint(40, 500)}) {
            field.move(at);
            std::optional<QRect> frame;
            QRect shown;
            const bool same = QTest::qWaitFor(
                [&] {
                    frame = probe->activeWindowFrame();
                    shown = QRect(field.mapToGlobal(QPoint(0, 0)), field.size());
                    return frame == shown;
                },
                kWaitMs);
            QVERIFY2(same, qPrintable(QStringLiteral("probe: %1, window: %2")
                                          .arg(frame ? QDebug::toString(*frame) : QStringLiteral("none"),
                                               QDebug::toString(shown))));
        }
    }

    // The probe runs on the main thread while the key thread reads its own
    // connection and another thread's Xlib requests fail on a third: each
    // error reaches its own owner, and the probe's answer never depends on
    // what the other threads do.
    void probeIsSafeBesideOtherXlibThreads()
    {
        QLineEdit field;
        QVERIFY(activate(field, "probe target"));
        std::shared_ptr<ActiveWindowProbe> probe = PlatformFactory::activeWindowProbe();
        QTRY_COMPARE_WITH_TIMEOUT(probe->activeWindow().value_or(ActiveWindowInfo{}).name, QString("Paste Target"),
                                  kWaitMs);

        // The key thread, kept busy by keys typed while Right Alt is held.
        std::atomic<int> chords{0};
        std::atomic<bool> watching{false};
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, [&](Event event) {
            if (event == Event::watching)
                watching = true;
            if (event == Event::otherKeyPressed)
                ++chords;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(watching.load(), kWaitMs);
        QVERIFY(xdotool({"keydown", "108"}));
        QProcess typing;
        typing.start("xdotool", {"key", "--repeat", "200", "--delay", "1", "50"});

        // Another thread whose requests fail, with the process's handler in place.
        Display *other = XOpenDisplay(nullptr);
        QVERIFY(other);
        g_otherDisplay = other;
        g_otherErrors = 0;
        const auto previous = XSetErrorHandler(countOtherErrors);
        std::atomic<bool> probing{true};
        int failedRequests = 0;
        std::thread failing([&] {
            while (probing) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, remaining = 0;
                unsigned char *data = nullptr;
                // Window 1 belongs to no one: BadWindow.
                XGetWindowProperty(other, 1, XA_WM_NAME, 0, 16, False, AnyPropertyType, &type, &format, &items,
                                   &remaining, &data);
                if (data)
                    XFree(data);
                XSync(other, False);
                ++failedRequests;
            }
        });

        int wrong = 0;
        for (int i = 0; i < 400; ++i) {
            const std::optional<ActiveWindowInfo> active = probe->activeWindow();
            if (!active || active->name != QLatin1String("Paste Target"))
                ++wrong;
        }
        probing = false;
        failing.join();
        XSetErrorHandler(previous);
        g_otherDisplay = nullptr;
        XCloseDisplay(other);

        QVERIFY(waitForExit(typing));
        QVERIFY(xdotool({"keyup", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(chords.load(), 200, kWaitMs);
        source->stop();

        QCOMPARE(wrong, 0);
        QVERIFY(failedRequests > 0);
        QCOMPARE(g_otherErrors.load(), failedRequests);
    }

    // Another client owns the clipboard: its contents are read over the X
    // selection protocol, without the bookkeeping targets, and given back.
    void clipboardOfAnotherClientIsSavedAndRestored()
    {
        QProcess owner;
        owner.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "text/html"});
        QVERIFY(owner.waitForStarted(kWaitMs));
        owner.write("<b>from another client</b>");
        owner.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->mimeData()->hasFormat("text/html"), kWaitMs);

        using Selection = ClipboardAccess::Selection;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        QVERIFY(access->supportsPrimary());
        const std::optional<ClipboardSnapshot> copy = saved(*access, Selection::clipboard);
        QVERIFY(copy.has_value());
        QVERIFY(!copy->secret);
        QStringList formats;
        for (const auto &f : copy->formats) {
            formats << f.first;
            QVERIFY2(!ClipboardAccess::isBookkeepingFormat(f.first), qPrintable(f.first));
        }
        QVERIFY2(formats.contains("text/html"), qPrintable(formats.join(',')));

        QVERIFY(access->publishText(Selection::clipboard, "dictated", "marker"));
        QVERIFY(waitForExit(owner)); // it lost the selection to us
        QVERIFY(holds(*access, Selection::clipboard, "marker", "dictated"));
        QVERIFY(access->restore(Selection::clipboard, *copy));
        QVERIFY(!holds(*access, Selection::clipboard, "marker", "dictated"));

        // Read back by another client, as the user's next paste would.
        QProcess reader;
        reader.start("xclip", {"-o", "-selection", "clipboard", "-t", "text/html"});
        QVERIFY(waitForExit(reader));
        QCOMPARE(reader.readAllStandardOutput(), QByteArray("<b>from another client</b>"));
        // And by Qt, in this process, without waiting on our own thread.
        QElapsedTimer read;
        read.start();
        QCOMPARE(QApplication::clipboard()->mimeData()->html(), QString("<b>from another client</b>"));
        QVERIFY2(read.elapsed() < 1000, qPrintable(QStringLiteral("Qt read it after %1 ms").arg(read.elapsed())));

        // The PRIMARY selection, which xterm pastes, the same way.
        QVERIFY(access->publishText(Selection::primary, "dictated for xterm", "primary-marker"));
        QVERIFY(holds(*access, Selection::primary, "primary-marker", "dictated for xterm"));
        QVERIFY(!holds(*access, Selection::clipboard, "primary-marker", "dictated for xterm"));
        QProcess primaryReader;
        primaryReader.start("xclip", {"-o", "-selection", "primary"});
        QVERIFY(waitForExit(primaryReader));
        QCOMPARE(primaryReader.readAllStandardOutput(), QByteArray("dictated for xterm"));
    }

    // A clipboard manager owns a copy of what we published, without our
    // marker: the same text counts as ours, other text does not.
    void clipboardManagersCopyOfOurTextIsOurs()
    {
        using Selection = ClipboardAccess::Selection;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        QVERIFY(access->publishText(Selection::clipboard, "dictated, then copied", "marker"));
        QProcess manager;
        manager.start("xclip", {"-quiet", "-selection", "clipboard"});
        QVERIFY(manager.waitForStarted(kWaitMs));
        manager.write("dictated, then copied");
        manager.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(!holds(*access, Selection::clipboard, "marker", "dictated"), kWaitMs);
        QVERIFY(holds(*access, Selection::clipboard, "marker", "dictated, then copied"));
        manager.kill();
        QVERIFY(waitForExit(manager));
    }

    // After the paste keystroke, what comes first tells whether the target
    // got our text: its own request for the text (not a question for the
    // formats, not another program's request, as a clipboard manager's) is
    // a read; the clipboard taken by another program with other contents is
    // a move; a clipboard manager's copy of the text is told as a copy: it
    // gives the target ours, but the target's read is no longer seen.
    void theTargetsReadIsToldFromOthersAndFromAMove()
    {
        using Selection = ClipboardAccess::Selection;
        using TargetRead = ClipboardAccess::TargetRead;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        QProcess target; // reads the clipboard, or takes it, when told
        const quint64 targetWindow = startClipboardProgram(target, "the target's own text");
        QVERIFY(targetWindow);
        // Its answers come while we serve its requests: the event loop turns.
        const auto targetSays = [&](const QByteArray &line) {
            target.write(line + '\n');
            [&] { QTRY_VERIFY_WITH_TIMEOUT(target.canReadLine(), kWaitMs); }();
            return target.readLine().trimmed();
        };
        std::optional<TargetRead> seen;
        const auto watch = [&](const QByteArray &marker, const QString &text) {
            seen.reset();
            // Stamped with the server's time: it holds, though the target
            // took the clipboard at its start.
            QVERIFY(access->publishText(Selection::clipboard, text, marker));
            access->watchTargetRead(Selection::clipboard, marker, text, targetWindow,
                                    [&](TargetRead read) { seen = read; });
        };

        watch("read-marker", "dictated and read");
        QProcess targets;
        targets.start("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"});
        QVERIFY(waitForExit(targets));
        QVERIFY(targets.readAllStandardOutput().contains("UTF8_STRING"));
        QProcess manager;
        manager.start("xclip", {"-o", "-selection", "clipboard"});
        QVERIFY(waitForExit(manager));
        QCOMPARE(manager.readAllStandardOutput(), QByteArray("dictated and read"));
        QCoreApplication::processEvents();
        QVERIFY(!seen);
        QCOMPARE(targetSays("read"), QByteArray("read dictated and read"));
        QTRY_VERIFY(seen);
        QCOMPARE(*seen, TargetRead::read);

        watch("moved-marker", "dictated, then taken");
        QCOMPARE(targetSays("take"), QByteArray("took"));
        QTRY_VERIFY(seen);
        QCOMPARE(*seen, TargetRead::moved);

        watch("copied-marker", "dictated, then copied");
        QProcess copy;
        copy.start("xclip", {"-quiet", "-selection", "clipboard"});
        QVERIFY(copy.waitForStarted(kWaitMs));
        copy.write("dictated, then copied");
        copy.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(seen, kWaitMs);
        // The copy would serve the target our text, but whether it asks can
        // no longer be seen: no read is claimed.
        QCOMPARE(*seen, TargetRead::copied);
        copy.kill();
        QVERIFY(waitForExit(copy));
        target.closeWriteChannel();
        QVERIFY(waitForExit(target));
    }

    // The target asks for the formats first, then for the text. Another
    // program's request for the text that Qt answers right after the
    // target's question, in the same round of events, is still not the
    // target's read; the target's own request for the text is. A watch
    // ended by its owner lets go of its outcome and tells nothing more.
    void anotherProgramsRequestBesideTheTargetsQuestionIsNotItsRead()
    {
        using Selection = ClipboardAccess::Selection;
        using TargetRead = ClipboardAccess::TargetRead;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        SelectionClient target;
        SelectionClient manager;
        QVERIFY(target.window && manager.window);
        std::optional<TargetRead> seen;
        const auto watch = [&](const QByteArray &marker, const QString &text, std::function<void()> alsoHeld = {}) {
            seen.reset();
            QVERIFY(access->publishText(Selection::clipboard, text, marker));
            access->watchTargetRead(Selection::clipboard, marker, text, target.window, [&, alsoHeld](TargetRead read) {
                seen = read;
            });
        };

        watch("amid-marker", "dictated amid a manager's read");
        // Both reach the application before it handles either.
        target.ask("TARGETS");
        manager.ask("UTF8_STRING");
        QThread::msleep(200);
        QTRY_VERIFY_WITH_TIMEOUT(manager.answers().contains("UTF8_STRING"), kWaitMs);
        QCOMPARE(manager.answers().value("UTF8_STRING"), QByteArray("dictated amid a manager's read"));
        QTRY_VERIFY_WITH_TIMEOUT(target.answers().contains("TARGETS"), kWaitMs);
        QTest::qWait(100);
        QVERIFY2(!seen, "another program's read was taken for the target's");
        target.ask("UTF8_STRING");
        QTRY_VERIFY_WITH_TIMEOUT(seen, kWaitMs);
        QCOMPARE(*seen, TargetRead::read);
        QTRY_COMPARE_WITH_TIMEOUT(target.answers().value("UTF8_STRING"), QByteArray("dictated amid a manager's read"),
                                  kWaitMs);

        auto held = std::make_shared<int>(0);
        watch("ended-marker", "dictated, watch ended", [held] {});
        QVERIFY(held.use_count() > 1);
        access->stopWatchingTargetRead(Selection::clipboard, "ended-marker");
        QCOMPARE(held.use_count(), 1L);
        target.ask("UTF8_STRING");
        QTRY_COMPARE_WITH_TIMEOUT(target.answers().value("UTF8_STRING"), QByteArray("dictated, watch ended"), kWaitMs);
        QTest::qWait(100);
        QVERIFY(!seen);
        // The next test's programs find the clipboard owned by nobody.
        QApplication::clipboard()->clear();
    }

    // A publication made for a paste keeps other programs' reads of its
    // text (a clipboard manager's) waiting, for as long as it is asked to:
    // served, the manager would take the selection over and serve the
    // target itself, unseen, or take it over later with this text from
    // what comes after it. That holds on either selection that holds the
    // publication, also once the target has read it. The formats are
    // answered at once, and so is Qt in this process, which waits for its
    // answer on the GUI thread. The others are refused once the
    // publication is replaced, and answered when the wait is over.
    void anotherProgramsReadWaitsForTheTargets()
    {
        using Selection = ClipboardAccess::Selection;
        using TargetRead = ClipboardAccess::TargetRead;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        SelectionClient target;
        SelectionClient manager;
        QVERIFY(target.window && manager.window);
        std::optional<TargetRead> seen;
        QVERIFY(access->publishText(Selection::clipboard, "waited for", "waiting-marker", target.window, 60000));
        QVERIFY(access->publishText(Selection::primary, "waited for", "waiting-marker", target.window, 60000));
        manager.ask("TARGETS");
        manager.ask("UTF8_STRING");
        QTRY_VERIFY_WITH_TIMEOUT(manager.answers().contains("TARGETS"), kWaitMs);
        // Qt's own read, as one of Murmo's windows makes it, goes at once.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), QString("waited for"), kWaitMs);
        QVERIFY2(!manager.answers().contains("UTF8_STRING"), "the manager was answered before the target read");
        access->watchTargetRead(Selection::primary, "waiting-marker", "waited for", target.window,
                                [&](TargetRead read) { seen = read; });
        target.ask("UTF8_STRING", "PRIMARY");
        QTRY_VERIFY_WITH_TIMEOUT(seen, kWaitMs);
        QCOMPARE(*seen, TargetRead::read);
        QTRY_COMPARE_WITH_TIMEOUT(target.answers().value("UTF8_STRING"), QByteArray("waited for"), kWaitMs);
        QTest::qWait(200);
        QVERIFY2(!manager.answers().contains("UTF8_STRING"), "the manager was answered once the target read");
        // Handed back: the text it asked for is gone, and it is told so.
        ClipboardSnapshot before;
        before.formats = {{QStringLiteral("text/plain"), QByteArray("the user's")}};
        QVERIFY(access->restore(Selection::clipboard, before));
        QTRY_VERIFY_WITH_TIMEOUT(manager.answers().contains("UTF8_STRING"), kWaitMs);
        QCOMPARE(manager.answers().value("UTF8_STRING"), QByteArray());

        // Nobody reads: the others are answered once the wait is over.
        SelectionClient later;
        QElapsedTimer waited;
        waited.start();
        QVERIFY(access->publishText(Selection::clipboard, "never read", "unread-marker", target.window, 1000));
        later.ask("UTF8_STRING");
        QTRY_COMPARE_WITH_TIMEOUT(later.answers().value("UTF8_STRING"), QByteArray("never read"), kWaitMs);
        QVERIFY2(waited.elapsed() >= 900, qPrintable(QString::number(waited.elapsed())));
        QApplication::clipboard()->clear();
    }

    // Whether the clipboard still holds a publication of ours: answered at
    // once while we own it, so that the paste keystroke waits for nothing;
    // asked of another program without waiting on it, on a later turn: a
    // clipboard manager's copy of the text (xclip, which gives its text for
    // any target asked, our marker's included) is ours, other text is not,
    // and a program that answers nobody gives no answer.
    void whetherThePublicationIsHeldIsAskedWithoutWaiting()
    {
        using Selection = ClipboardAccess::Selection;
        using Held = ClipboardAccess::Held;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        std::optional<Held> held;
        const auto ask = [&](const QByteArray &marker, const QString &text) {
            held.reset();
            access->askHoldsPublication(Selection::clipboard, marker, text, [&](Held answer) { held = answer; });
        };
        QVERIFY(access->publishText(Selection::clipboard, "dictated", "held-marker"));
        ask("held-marker", "dictated");
        QCOMPARE(held, std::optional<Held>(Held::ours));
        ask("another-marker", "dictated");
        QCOMPARE(held, std::optional<Held>(Held::notOurs));

        QProcess copy;
        copy.start("xclip", {"-quiet", "-selection", "clipboard"});
        QVERIFY(copy.waitForStarted(kWaitMs));
        copy.write("dictated");
        copy.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(!holds(*access, Selection::clipboard, "held-marker", "dictated, then edited"),
                                 kWaitMs);
        ask("held-marker", "dictated");
        QVERIFY(!held);
        QTRY_VERIFY_WITH_TIMEOUT(held, kWaitMs);
        QCOMPARE(*held, Held::ours);
        ask("held-marker", "dictated, then edited");
        QTRY_VERIFY_WITH_TIMEOUT(held, kWaitMs);
        QCOMPARE(*held, Held::notOurs);
        copy.kill();
        QVERIFY(waitForExit(copy));

        QProcess silent;
        silent.start(MURMO_CLIPBOARD_BRIDGE, {"0", "dictated", "--silent"});
        QVERIFY(silent.waitForReadyRead(kWaitMs));
        ask("held-marker", "dictated");
        QVERIFY(!held);
        QTRY_VERIFY_WITH_TIMEOUT(held, kWaitMs);
        QCOMPARE(*held, Held::noAnswer);
        silent.kill();
        QVERIFY(waitForExit(silent));
    }

    // A program takes the clipboard after the paste keystroke and then
    // answers nobody, as a hung program does: asking it what it holds must
    // not stop the event loop. Frames (here a 10 ms timer) keep coming, and
    // the verdict, a move, comes once the program has been given up on.
    void aNewOwnerThatNeverAnswersStopsNothing()
    {
        using Selection = ClipboardAccess::Selection;
        using TargetRead = ClipboardAccess::TargetRead;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        QVERIFY(access->publishText(Selection::clipboard, "dictated", "silent-marker"));
        std::optional<TargetRead> seen;
        access->watchTargetRead(Selection::clipboard, "silent-marker", "dictated", 0,
                                [&](TargetRead read) { seen = read; });
        QProcess silent;
        FrameGaps frames;
        silent.start(MURMO_CLIPBOARD_BRIDGE, {"0", "the silent program's text", "--silent"});
        QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), kWaitMs);
        const qint64 verdictAfter = frames.elapsed();
        QTest::qWait(50);
        frames.stop();
        qInfo("a new owner that never answers: the longest gap between frames %lld ms, the verdict after %lld ms",
              frames.longest(), verdictAfter);
        QCOMPARE(*seen, TargetRead::moved);
        QVERIFY2(frames.longest() < 1000,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(frames.longest())));
        silent.kill();
        QVERIFY(waitForExit(silent));
    }

    void clipboardMarkedSecretByAnotherClientIsNotKept()
    {
        QProcess owner;
        owner.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"});
        QVERIFY(owner.waitForStarted(kWaitMs));
        owner.write("secret");
        owner.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"), kWaitMs);
        const std::optional<ClipboardSnapshot> copy =
            saved(*PlatformFactory::clipboard(), ClipboardAccess::Selection::clipboard);
        QVERIFY(copy.has_value());
        QVERIFY(copy->secret);
        QVERIFY(copy->formats.isEmpty());
        owner.kill();
        QVERIFY(waitForExit(owner));
    }

    // Another program took the clipboard later than the last event Qt has
    // handled: a claim stamped with that event's time, as Qt stamps its
    // own, would be ignored by the server. Ours carry the server's time:
    // the claim holds at once, and so does a hand-back.
    void aClaimHoldsOverALaterClaimOfAnotherProgram()
    {
        using Selection = ClipboardAccess::Selection;
        std::shared_ptr<ClipboardAccess> access = PlatformFactory::clipboard();
        QProcess other; // takes the clipboard when told
        const Window otherWindow = Window(startClipboardProgram(other, "the other program's text"));
        QVERIFY(otherWindow);
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        const Atom clipboardAtom = XInternAtom(x11->display(), "CLIPBOARD", False);
        QVERIFY(takeLaterThanQtsLastEvent(other));
        QCOMPARE(XGetSelectionOwner(x11->display(), clipboardAtom), otherWindow);

        QVERIFY(access->publishText(Selection::clipboard, "dictated", "stamped"));
        QVERIFY(XGetSelectionOwner(x11->display(), clipboardAtom) != otherWindow);
        QVERIFY(holds(*access, Selection::clipboard, "stamped", "dictated"));
        QProcess reader;
        reader.start("xclip", {"-o", "-selection", "clipboard"});
        QVERIFY(waitForExit(reader));
        QCOMPARE(reader.readAllStandardOutput(), QByteArray("dictated"));

        QVERIFY(takeLaterThanQtsLastEvent(other));
        ClipboardSnapshot before;
        before.formats = {{QStringLiteral("text/plain"), QByteArray("what the user had")}};
        QVERIFY(access->restore(Selection::clipboard, before));
        QProcess handedBack;
        handedBack.start("xclip", {"-o", "-selection", "clipboard"});
        QVERIFY(waitForExit(handedBack));
        QCOMPARE(handedBack.readAllStandardOutput(), QByteArray("what the user had"));
        other.closeWriteChannel();
        QVERIFY(waitForExit(other));
    }
};

QTEST_MAIN(TestX11DesktopServices)
#include "tst_x11desktopservices.moc"
