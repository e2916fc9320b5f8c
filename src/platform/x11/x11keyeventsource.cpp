#include "platform/x11/x11keyeventsource.h"

#include "platform/platformlogging.h"
#include "platform/x11/x11display.h"
#include "platform/x11/x11ownkeystrokes.h"

#include <QDebug>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

using Event = KeyEventSource::Event;

// A watch that lost its connection tries again at once, then after 0.25 s,
// and from there on waits twice as long each time, up to 5 s: a server that
// refuses new clients for a while is not hammered.
constexpr int firstRetryMs = 250;
constexpr int longestRetryMs = 5000;

int retryDelayMs(int attempt)
{
    return attempt >= 6 ? longestRetryMs : std::min(firstRetryMs << (attempt - 1), longestRetryMs);
}

// Everything the reading thread owns; freed by that thread when it ends.
struct WatchSession
{
    X11DisplayConnection connection;
    int xiOpcode = 0;
    // The devices XTest events come from: what Murmo's own keystrokes send
    // arrives through them.
    std::vector<int> xtestDevices;
    Display *display() const { return connection.get(); }
    bool fromXTest(int device) const
    {
        return std::find(xtestDevices.begin(), xtestDevices.end(), device) != xtestDevices.end();
    }
};

// The server names the keyboard each master gets for XTest "<master> XTEST keyboard".
std::vector<int> xtestKeyboards(Display *display)
{
    std::vector<int> devices;
    int count = 0;
    XIDeviceInfo *info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const char *name = info[i].name ? info[i].name : "";
        if (info[i].use == XISlaveKeyboard && std::strstr(name, "XTEST") != nullptr)
            devices.push_back(info[i].deviceid);
    }
    if (info)
        XIFreeDeviceInfo(info);
    return devices;
}

bool openWatch(const QByteArray &displayName, WatchSession &session)
{
    session = WatchSession();
    session.connection = openX11Display(displayName);
    Display *display = session.display();
    if (!display)
        return false;
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &session.xiOpcode, &event, &error))
        return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2)
        return false;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success)
        return false;
    session.xtestDevices = xtestKeyboards(display);
    XSync(display, False);
    if (isX11DisplayBroken(display))
        return false;
    // For bug hunts and tests: a resource of this client (the default GC
    // Xlib made for it), which names the connection to xkill or XRes.
    qCDebug(lcPlatform, "global key watch connected: the X client of resource 0x%lx",
            static_cast<unsigned long>(XGContextFromGC(DefaultGC(display, DefaultScreen(display)))));
    return true;
}

enum class WatchEnd { stopped, lost };

// Hands the key's events to `handler` until the watch is stopped or its
// connection is lost.
WatchEnd readEvents(const WatchSession &session, int keyCode, const KeyEventSource::Handler &handler, int wakeFd)
{
    Display *display = session.display();
    const int xfd = ConnectionNumber(display);
    // Whether the watched key is down, by its own events only.
    bool watchedDown = false;
    for (;;) {
        // Drain what Xlib has already read before sleeping on the socket.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie *cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != session.xiOpcode)
                continue;
            if (cookie->evtype != XI_RawKeyPress && cookie->evtype != XI_RawKeyRelease)
                continue;
            if (!XGetEventData(display, cookie))
                continue;
            const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
            const bool pressed = cookie->evtype == XI_RawKeyPress;
            // Murmo's own keystrokes are nobody's typing.
            const bool ours = session.fromXTest(raw->sourceid) && X11OwnKeystrokes::takeIfOurs(unsigned(raw->detail), pressed);
            // Of any other key only this is asked: did it go down while
            // the watched key is held. Its code is dropped unread.
            const bool watched = raw->detail == keyCode;
            XFreeEventData(display, cookie);
            if (ours)
                continue;
            if (watched) {
                watchedDown = pressed;
                handler(pressed ? Event::pressed : Event::released);
            } else if (pressed && watchedDown) {
                handler(Event::otherKeyPressed);
            }
        }
        if (isX11DisplayBroken(display))
            return WatchEnd::lost;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return WatchEnd::stopped;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return WatchEnd::lost;
    }
}

// Waits up to `ms` for the watch to be stopped; true when it was.
bool stopsWithin(int wakeFd, int ms)
{
    pollfd fd = {wakeFd, POLLIN, 0};
    int n = 0;
    do {
        n = poll(&fd, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n != 0;
}

enum class Connection { made, stopped, serverGone };

// A connection of the watch, once the server takes it: tries at once, then
// again after each wait of retryDelayMs(), until it is made or the watch is
// stopped. `refusedTwice` is called when the second try fails too. Once the
// server is known to be gone, trying ends (another server may take its
// name).
Connection connectWatch(const QByteArray &displayName, const std::function<bool()> &serverGone, WatchSession &session,
                        int wakeFd, const std::function<void()> &refusedTwice)
{
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 && stopsWithin(wakeFd, retryDelayMs(attempt)))
            return Connection::stopped;
        if (serverGone && serverGone()) {
            qCWarning(lcPlatform, "global key watch: the X server is gone; no longer watching");
            return Connection::serverGone;
        }
        if (openWatch(displayName, session))
            return Connection::made;
        session = WatchSession();
        if (attempt == 1)
            refusedTwice();
    }
}

// After the loss of the connection: a new one, once the server takes it.
// Reports the loss, then the return; true once back. A server that refuses
// the first try right away is most often going away itself, and the
// application with it: the loss is reported only once the second try fails
// too, so that nothing is ended on its account in the last moments of the
// session. A server known to be gone is not reported at all: the
// application's own connection has broken too, and its end, which keeps a
// recording as a quit does, is the one that counts. Reporting the loss there
// would race that end with the stop of a held recording.
bool reconnect(const QByteArray &displayName, const std::function<bool()> &serverGone, WatchSession &session,
               const KeyEventSource::Handler &handler, int wakeFd)
{
    bool reported = false;
    const Connection connection = connectWatch(displayName, serverGone, session, wakeFd, [&] {
        qCWarning(lcPlatform, "global key watch cannot reconnect to the X server yet; it keeps trying");
        handler(Event::lost);
        reported = true;
    });
    if (connection != Connection::made)
        return false;
    if (!reported)
        handler(Event::lost);
    qCInfo(lcPlatform, "global key watch reconnected");
    handler(Event::restored);
    return true;
}

} // namespace

X11KeyEventSource::X11KeyEventSource(QByteArray displayName, std::function<bool()> serverGone)
    : m_displayName(std::move(displayName)), m_serverGone(std::move(serverGone))
{
}

X11KeyEventSource::~X11KeyEventSource()
{
    stop();
}

bool X11KeyEventSource::start(int keyCode, Handler handler)
{
    stop();
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return false;

    const QByteArray displayName = m_displayName;
    const std::function<bool()> serverGone = m_serverGone;

    std::shared_ptr<std::atomic<bool>> running = m_running;
    running->store(true);
    // The caller goes on at once: the connection is made here, so that a
    // slow or busy X server never holds up the application's own thread.
    QThread *thread = QThread::create([displayName, serverGone, keyCode, handler = std::move(handler), wakeFd,
                                       running]() {
        const auto ended = qScopeGuard([&running] { running->store(false); });
        WatchSession session;
        const Connection first = connectWatch(displayName, serverGone, session, wakeFd, [] {
            qCWarning(lcPlatform, "global key watch cannot connect to the X server yet; it keeps trying");
        });
        if (first != Connection::made)
            return;
        handler(Event::watching);
        while (readEvents(session, keyCode, handler, wakeFd) == WatchEnd::lost) {
            session = WatchSession();
            qCWarning(lcPlatform, "global key watch lost its X11 connection; reconnecting");
            if (!reconnect(displayName, serverGone, session, handler, wakeFd))
                break;
        }
    });
    thread->setObjectName(QString::fromLatin1(threadName));
    thread->start(QThread::HighestPriority);
    m_thread = thread;
    m_wakeFd = wakeFd;
    return true;
}

void X11KeyEventSource::stop()
{
    if (!m_thread)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof(one));
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    close(m_wakeFd);
    m_wakeFd = -1;
    m_running->store(false);
}

bool X11KeyEventSource::isRunning() const
{
    return m_running->load();
}
