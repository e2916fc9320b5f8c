#include "platform/x11/x11activewindowprobe.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// One probe's questions. A request that fails (the window is gone) marks the
// whole answer as unusable rather than ending the process.
class Probe
{
public:
    explicit Probe(xcb_connection_t *connection) : m_connection(connection) {}

    bool failed() const { return m_failed; }

    xcb_atom_t atom(const char *name)
    {
        xcb_generic_error_t *error = nullptr;
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 1, uint16_t(qstrlen(name)), name), &error));
        std::free(error);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // A whole property of 8-bit or 32-bit items; empty when absent.
    QByteArray property(xcb_window_t window, const char *name, xcb_atom_t type, uint8_t *format = nullptr)
    {
        const xcb_atom_t key = atom(name);
        if (key == XCB_ATOM_NONE)
            return {};
        xcb_generic_error_t *error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, key, type, 0, 4096), &error));
        if (error) {
            m_failed = true;
            std::free(error);
            return {};
        }
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        if (format)
            *format = reply->format;
        // The length is in bytes already.
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    // WM_CLASS: the instance and the class, two texts one after the other.
    bool windowClass(xcb_window_t window, QString *instance, QString *className)
    {
        const QByteArray value = property(window, "WM_CLASS", XCB_ATOM_STRING);
        if (value.isEmpty())
            return false;
        const QList<QByteArray> parts = value.split('\0');
        *instance = QString::fromLocal8Bit(parts.value(0));
        *className = QString::fromLocal8Bit(parts.value(1));
        return true;
    }

    xcb_window_t root()
    {
        return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }

    xcb_window_t netActiveWindow(bool *managed)
    {
        const xcb_window_t rootWindow = root();
        uint8_t format = 0;
        const QByteArray value = property(rootWindow, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, &format);
        *managed = !value.isEmpty()
            || property(rootWindow, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).size() > 0;
        if (value.size() < int(sizeof(xcb_window_t)) || format != 32)
            return XCB_WINDOW_NONE;
        return *reinterpret_cast<const xcb_window_t *>(value.constData());
    }

    xcb_window_t inputFocus()
    {
        xcb_generic_error_t *error = nullptr;
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), &error));
        std::free(error);
        return reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    }

    // Without a window manager the focus may sit on a child window: walk up to
    // the first window that names its application.
    xcb_window_t clientOf(xcb_window_t window)
    {
        const xcb_window_t rootWindow = root();
        for (int depth = 0; window != XCB_WINDOW_NONE && window != rootWindow && window != XCB_INPUT_FOCUS_POINTER_ROOT
             && depth < 32;
             ++depth) {
            if (!property(window, "WM_CLASS", XCB_ATOM_STRING).isEmpty())
                return window;
            xcb_generic_error_t *error = nullptr;
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), &error));
            if (error || !tree) {
                std::free(error);
                return XCB_WINDOW_NONE;
            }
            window = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

private:
    xcb_connection_t *m_connection;
    bool m_failed = false;
};

} // namespace

X11ActiveWindowProbe::X11ActiveWindowProbe(xcb_connection_t *connection) : m_connection(connection) {}

std::optional<ActiveWindowInfo> X11ActiveWindowProbe::activeWindow() const
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return std::nullopt;
    Probe probe(m_connection);

    bool managed = false;
    xcb_window_t window = probe.netActiveWindow(&managed);
    if (!managed)
        window = probe.clientOf(probe.inputFocus());
    if (window == XCB_WINDOW_NONE || probe.failed())
        return std::nullopt;

    ActiveWindowInfo info;
    if (!probe.windowClass(window, &info.instance, &info.name) && probe.failed())
        return std::nullopt;

    const xcb_atom_t utf8 = probe.atom("UTF8_STRING");
    QByteArray desktopId = probe.property(window, "_GTK_APPLICATION_ID", utf8);
    if (desktopId.isEmpty())
        desktopId = probe.property(window, "_KDE_NET_WM_DESKTOP_FILE", utf8);
    info.desktopId = desktopId.isEmpty() ? info.instance : QString::fromUtf8(desktopId);
    if (probe.failed())
        return std::nullopt;
    for (const QWindow *own : QGuiApplication::topLevelWindows())
        info.ownWindow = info.ownWindow || (own->handle() && own->winId() == window);
    return info;
}
