#include "platform/x11/x11activewindowprobe.h"

#include <QByteArray>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Collects X errors of one probe instead of letting Xlib's default handler end
// the process: the window asked about can vanish at any moment.
int g_probeErrors = 0;
int countError(Display *, XErrorEvent *)
{
    ++g_probeErrors;
    return 0;
}

class ErrorTrap
{
public:
    explicit ErrorTrap(Display *display) : m_display(display)
    {
        XSync(m_display, False);
        g_probeErrors = 0;
        m_previous = XSetErrorHandler(countError);
    }
    ~ErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }

private:
    Display *m_display;
    int (*m_previous)(Display *, XErrorEvent *) = nullptr;
};

// A whole property of 8-bit or 32-bit items; empty when absent.
QByteArray readProperty(Display *display, Window window, const char *name, Atom type, int *format = nullptr)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return {};
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 4096, False, type, &actualType, &actualFormat, &items,
                           &remaining, &data) != Success || !data) {
        return {};
    }
    QByteArray result;
    if (actualType != None && items > 0) {
        const int itemSize = actualFormat == 32 ? int(sizeof(long)) : actualFormat / 8;
        result = QByteArray(reinterpret_cast<const char *>(data), int(items) * itemSize);
    }
    if (format)
        *format = actualFormat;
    XFree(data);
    return result;
}

Window netActiveWindow(Display *display, bool *managed)
{
    const Window root = DefaultRootWindow(display);
    int format = 0;
    const QByteArray value = readProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, &format);
    *managed = !value.isEmpty() || readProperty(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() > 0;
    if (value.size() < int(sizeof(long)) || format != 32)
        return None;
    return Window(*reinterpret_cast<const long *>(value.constData()));
}

bool readClass(Display *display, Window window, QString *instance, QString *className)
{
    XClassHint hint = {nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint))
        return false;
    *instance = hint.res_name ? QString::fromLocal8Bit(hint.res_name) : QString();
    *className = hint.res_class ? QString::fromLocal8Bit(hint.res_class) : QString();
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return true;
}

// Without a window manager the focus may sit on a child window: walk up to the
// first window that names its application.
Window clientOf(Display *display, Window window)
{
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; window != None && window != root && window != PointerRoot && depth < 32; ++depth) {
        XClassHint hint = {nullptr, nullptr};
        if (XGetClassHint(display, window, &hint)) {
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
            return window;
        }
        Window rootReturn = None, parent = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        window = parent;
    }
    return None;
}

} // namespace

X11ActiveWindowProbe::X11ActiveWindowProbe(_XDisplay *display) : m_display(display) {}

std::optional<ActiveWindowInfo> X11ActiveWindowProbe::activeWindow() const
{
    if (!m_display)
        return std::nullopt;
    ErrorTrap trap(m_display);

    bool managed = false;
    Window window = netActiveWindow(m_display, &managed);
    if (!managed) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        window = clientOf(m_display, focus);
    }
    if (window == None)
        return std::nullopt;

    ActiveWindowInfo info;
    QString instance;
    if (!readClass(m_display, window, &instance, &info.name) && g_probeErrors > 0)
        return std::nullopt;

    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    QByteArray desktopId = readProperty(m_display, window, "_GTK_APPLICATION_ID", utf8);
    if (desktopId.isEmpty())
        desktopId = readProperty(m_display, window, "_KDE_NET_WM_DESKTOP_FILE", utf8);
    info.desktopId = desktopId.isEmpty() ? instance : QString::fromUtf8(desktopId);
    if (g_probeErrors > 0)
        return std::nullopt;
    return info;
}
