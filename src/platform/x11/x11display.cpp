#include "platform/x11/x11display.h"

#include "platform/platformlogging.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

#include <unistd.h>

#include <X11/Xlib.h>
// Xlib's interface to its extensions: where a connection's exit handler is
// kept, and Xlib's own default one. Last, for its min and max macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

std::mutex g_lock;
// Connections opened here that are still open, and those of them that broke.
std::vector<Display *> g_ours;
std::vector<Display *> g_broken;
// The handler that was in place before ours (Qt's, for its own connection).
XIOErrorHandler g_previous = nullptr;
bool g_installed = false;
// Set by handleBrokenX11Connections().
Display *g_application = nullptr;
std::function<void()> g_end;

bool isOurs(Display *display)
{
    std::lock_guard lock(g_lock);
    return std::find(g_ours.begin(), g_ours.end(), display) != g_ours.end();
}

// Xlib read the connection's exit handler before it called ours, and runs
// it as soon as ours returns: its default one calls exit().
bool leftToXlibsExit(Display *display)
{
    return display->exit_handler == _XDefaultIOErrorExit;
}

// A library's connection broke and Xlib ends the process as soon as this
// thread returns from here: exit() on one thread while the others still
// run, tearing down what they use (a crash, more often than not), and the
// dictation lost. The end is the application's, run on its main thread; any
// other thread never goes back into Xlib. Waiting here, it would still hold
// the connection's lock (Xlib took it for the handlers) and stop every
// other thread of that library at its next call on it: let go, they find
// the connection broken and return, or come here themselves.
int endInsteadOfXlib(Display *display, const std::function<void()> &end)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (QThread::currentThread() == application->thread()) {
        end();
        // Back only when the application was already ending by itself.
        return 0;
    }
    QMetaObject::invokeMethod(application, end, Qt::QueuedConnection);
    XUnlockDisplay(display);
    // Until the process ends, by that end or by the application's own.
    for (;;)
        ::pause();
}

// Called by Xlib, on the thread whose call found the connection broken.
int onBrokenConnection(Display *display)
{
    if (isOurs(display)) {
        std::lock_guard lock(g_lock);
        g_broken.push_back(display);
        return 0;
    }
    XIOErrorHandler previous = nullptr;
    Display *application = nullptr;
    std::function<void()> end;
    {
        std::lock_guard lock(g_lock);
        previous = g_previous;
        application = g_application;
        end = g_end;
    }
    // Qt's handler ends the process whatever connection it is given: only
    // the application's own goes to it.
    if (!end || !QCoreApplication::instance() || display == application)
        return previous ? previous(display) : 0;
    if (!leftToXlibsExit(display)) {
        qCInfo(lcPlatform, "an X connection that a library opened inside Murmo broke; the library's own exit "
                           "handler takes its loss");
        return 0;
    }
    return endInsteadOfXlib(display, end);
}

void stayAfterBrokenConnection(Display *, void *) {}

// Once. A library that sets a handler of its own after ours is then the one
// Xlib calls, for every connection, and ours is reached when it hands on:
// taking the place back (at a new connection of ours) would silence it, and
// ours would then hand on to it, which hands on to ours, without end.
void installHandler()
{
    if (g_installed)
        return;
    g_installed = true;
    g_previous = XSetIOErrorHandler(onBrokenConnection);
}

} // namespace

void X11DisplayCloser::operator()(_XDisplay *display) const
{
    if (!display)
        return;
    XCloseDisplay(display);
    std::lock_guard lock(g_lock);
    g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), display), g_ours.end());
    g_broken.erase(std::remove(g_broken.begin(), g_broken.end(), display), g_broken.end());
}

bool isX11DisplayBroken(_XDisplay *display)
{
    std::lock_guard lock(g_lock);
    return std::find(g_broken.begin(), g_broken.end(), display) != g_broken.end();
}

X11DisplayConnection openX11Display(const QByteArray &name)
{
    Display *display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return X11DisplayConnection();
    {
        std::lock_guard lock(g_lock);
        g_ours.push_back(display);
        installHandler();
    }
    // libX11 1.7 and later; the build asks for it.
    XSetIOErrorExitHandler(display, stayAfterBrokenConnection, nullptr);
    return X11DisplayConnection(display);
}

void handleBrokenX11Connections(_XDisplay *application, std::function<void()> end)
{
    std::lock_guard lock(g_lock);
    g_application = application;
    g_end = std::move(end);
    installHandler();
}
