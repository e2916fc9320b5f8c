#include "platform/x11/x11keyeventsource.h"

#include "platform/platformlogging.h"
#include "platform/x11/x11display.h"

#include <QDebug>
#include <QThread>

#include <future>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

// Everything the reading thread owns; freed by that thread when it ends.
struct WatchSession
{
    X11DisplayConnection connection;
    int xiOpcode = 0;
    Display *display() const { return connection.get(); }
};

bool openWatch(const QByteArray &displayName, WatchSession &session)
{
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
    XSync(display, False);
    return true;
}

} // namespace

X11KeyEventSource::X11KeyEventSource(QByteArray displayName) : m_displayName(std::move(displayName)) {}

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

    auto ready = std::make_shared<std::promise<bool>>();
    std::future<bool> started = ready->get_future();
    const QByteArray displayName = m_displayName;

    std::shared_ptr<std::atomic<bool>> running = m_running;
    running->store(true);
    QThread *thread = QThread::create([displayName, keyCode, handler = std::move(handler), wakeFd, ready, running]() {
        WatchSession session;
        const bool ok = openWatch(displayName, session);
        ready->set_value(ok);
        if (!ok) {
            running->store(false);
            return;
        }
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
                // Of any other key only this is asked: did it go down while
                // the watched key is held. Its code is dropped unread.
                const bool watched = raw->detail == keyCode;
                const bool pressed = cookie->evtype == XI_RawKeyPress;
                XFreeEventData(display, cookie);
                if (watched) {
                    watchedDown = pressed;
                    handler(pressed ? Event::pressed : Event::released);
                } else if (pressed && watchedDown) {
                    handler(Event::otherKeyPressed);
                }
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int n = poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                break;
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                qCWarning(lcPlatform, "global key watch lost its X11 connection");
                break;
            }
        }
        running->store(false);
    });
    thread->setObjectName(QString::fromLatin1(threadName));
    thread->start(QThread::HighestPriority);

    if (!started.get()) {
        thread->wait();
        delete thread;
        close(wakeFd);
        return false;
    }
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
