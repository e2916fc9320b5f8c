/*
 * Finds the window that has the keyboard focus on an X display through XCB, and reads its names or
 * its on-screen rectangle. ready() interns six atoms once and keeps them. Each query then builds a
 * short-lived Probe over the connection and those atoms, finds the focused client, and sends its
 * requests together before reading any reply. An X error during a probe marks the whole answer
 * unusable, so the query returns nothing rather than a partial result.
 */
#include "platform/x11/x11activewindowprobe.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// XCB replies and errors are malloc'ed and must be released with free; Reply ties that release to
// scope.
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
    Probe(xcb_connection_t *connection, const std::array<uint32_t, X11ActiveWindowProbe::atomCount> &atoms)
        : m_connection(connection), m_atoms(atoms)
    {
    }

    bool failed() const { return m_failed; }

    xcb_atom_t atom(X11ActiveWindowProbe::Atom which) const { return m_atoms[which]; }

    // Sent now, read by value(): several go out before the first answer is awaited.
    xcb_get_property_cookie_t ask(xcb_window_t window, X11ActiveWindowProbe::Atom name, xcb_atom_t type)
    {
        // The length of 4096 counts 32-bit units, so at most 16384 bytes come back; a longer
        // property is cut there.
        return xcb_get_property(m_connection, 0, window, atom(name), type, 0, 4096);
    }

    // A whole property of 8-bit or 32-bit items; empty when absent.
    QByteArray value(xcb_get_property_cookie_t cookie, uint8_t *format = nullptr)
    {
        xcb_generic_error_t *error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, &error));
        // The flag stays set for the rest of this probe, so callers check failed() after their
        // last read, not after each one.
        if (error) {
            m_failed = true;
            std::free(error);
            return {};
        }
        // A missing property comes back with type None and reads as empty, without marking the
        // probe failed.
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        if (format)
            *format = reply->format;
        // The length is in bytes already.
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    QByteArray property(xcb_window_t window, X11ActiveWindowProbe::Atom name, xcb_atom_t type)
    {
        return value(ask(window, name, type));
    }

    xcb_window_t root()
    {
        // The root of the first screen listed in the connection setup.
        return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }

    xcb_window_t netActiveWindow(bool *managed)
    {
        const xcb_window_t rootWindow = root();
        // Both root properties are asked before either answer is read.
        const auto active = ask(rootWindow, X11ActiveWindowProbe::netActiveWindow, XCB_ATOM_WINDOW);
        const auto check = ask(rootWindow, X11ActiveWindowProbe::netSupportingWmCheck, XCB_ATOM_WINDOW);
        uint8_t format = 0;
        const QByteArray value = this->value(active, &format);
        *managed = !value.isEmpty() || this->value(check).size() > 0;
        // The value must hold at least one window id in 32-bit format; anything shorter or of
        // another format is no answer.
        if (value.size() < int(sizeof(xcb_window_t)) || format != 32)
            return XCB_WINDOW_NONE;
        return *reinterpret_cast<const xcb_window_t *>(value.constData());
    }

    xcb_window_t inputFocus()
    {
        xcb_generic_error_t *error = nullptr;
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), &error));
        // An error here is only freed: a missing focus reply gives None without failing the probe.
        std::free(error);
        return reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    }

    // The window the keys go to: the window manager's active window, else
    // (no window manager) the client window that holds the input focus.
    xcb_window_t focusedClient()
    {
        bool managed = false;
        xcb_window_t window = netActiveWindow(&managed);
        if (!managed)
            window = clientOf(inputFocus());
        // Any failed request along the way, even one whose answer went unused, makes the result
        // None.
        return m_failed ? xcb_window_t(XCB_WINDOW_NONE) : window;
    }

    // Without a window manager the focus may sit on a child window: walk up to
    // the first window that names its application.
    xcb_window_t clientOf(xcb_window_t window)
    {
        const xcb_window_t rootWindow = root();
        // The walk stops at None, the root, PointerRoot, or after 32 levels; each of these gives
        // None.
        for (int depth = 0; window != XCB_WINDOW_NONE && window != rootWindow && window != XCB_INPUT_FOCUS_POINTER_ROOT
             && depth < 32;
             ++depth) {
            // An error on this read sets m_failed, which focusedClient() turns into None.
            if (!property(window, X11ActiveWindowProbe::wmClass, XCB_ATOM_STRING).isEmpty())
                return window;
            xcb_generic_error_t *error = nullptr;
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), &error));
            // A window gone mid-walk ends the search with None; unlike property errors, this one
            // leaves m_failed unset.
            if (error || !tree) {
                std::free(error);
                return XCB_WINDOW_NONE;
            }
            window = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

    // The window's rectangle in root coordinates, both questions asked at once.
    std::optional<QRect> frame(xcb_window_t window)
    {
        const auto originCookie = xcb_translate_coordinates(m_connection, window, root(), 0, 0);
        const auto geometryCookie = xcb_get_geometry(m_connection, window);
        xcb_generic_error_t *originError = nullptr;
        xcb_generic_error_t *geometryError = nullptr;
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(m_connection, originCookie, &originError));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, geometryCookie, &geometryError));
        // If either answer is missing, there is no rectangle. The origin is the window's (0,0)
        // translated to root coordinates, while the width and height are those from the geometry
        // reply.
        const bool failed = originError || geometryError || !origin || !geometry;
        std::free(originError);
        std::free(geometryError);
        if (failed)
            return std::nullopt;
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

private:
    xcb_connection_t *m_connection;
    // Refers to the owner's array, so a Probe must not outlive the X11ActiveWindowProbe it was
    // made from.
    const std::array<uint32_t, X11ActiveWindowProbe::atomCount> &m_atoms;
    bool m_failed = false;
};

} // namespace

X11ActiveWindowProbe::X11ActiveWindowProbe(xcb_connection_t *connection) : m_connection(connection) {}

bool X11ActiveWindowProbe::ready() const
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return false;
    if (!m_haveAtoms) {
        static constexpr const char *names[atomCount] = {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "WM_CLASS",
                                                         "UTF8_STRING", "_GTK_APPLICATION_ID",
                                                         "_KDE_NET_WM_DESKTOP_FILE"};
        // Made when missing: a property named by a new atom is simply absent.
        xcb_intern_atom_cookie_t cookies[atomCount];
        for (int i = 0; i < atomCount; ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(names[i])), names[i]);
        bool all = true;
        for (int i = 0; i < atomCount; ++i) {
            xcb_generic_error_t *error = nullptr;
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], &error));
            std::free(error);
            // A failed intern leaves None. The atoms count as ready only once all six arrived, so
            // a failure is tried again at the next ready().
            m_atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            all = all && m_atoms[i] != XCB_ATOM_NONE;
        }
        if (!all)
            return false;
        m_haveAtoms = true;
    }
    return true;
}

std::optional<ActiveWindowInfo> X11ActiveWindowProbe::activeWindow() const
{
    if (!ready())
        return std::nullopt;
    Probe probe(m_connection, m_atoms);
    const xcb_window_t window = probe.focusedClient();
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;

    // The window's names, asked together.
    const xcb_atom_t utf8 = probe.atom(utf8String);
    const auto classCookie = probe.ask(window, wmClass, XCB_ATOM_STRING);
    const auto gtkCookie = probe.ask(window, gtkApplicationId, utf8);
    const auto kdeCookie = probe.ask(window, kdeDesktopFile, utf8);
    // Reading the three replies only after all three requests are sent costs one wait for the
    // server instead of three.
    const QByteArray classValue = probe.value(classCookie);
    const QByteArray gtkId = probe.value(gtkCookie);
    const QByteArray kdeId = probe.value(kdeCookie);
    if (probe.failed())
        return std::nullopt;

    // WM_CLASS: the instance and the class, two texts one after the other.
    ActiveWindowInfo info;
    info.windowId = window;
    // WM_CLASS holds two NUL-terminated strings, and value() returns empty for a missing part. For
    // example, "xterm\0XTerm\0" splits into "xterm", "XTerm" and a trailing empty part, giving
    // instance "xterm" and name "XTerm".
    if (!classValue.isEmpty()) {
        const QList<QByteArray> parts = classValue.split('\0');
        info.instance = QString::fromLocal8Bit(parts.value(0));
        info.name = QString::fromLocal8Bit(parts.value(1));
    }
    // The desktop id prefers _GTK_APPLICATION_ID, then _KDE_NET_WM_DESKTOP_FILE, then the WM_CLASS
    // instance.
    const QByteArray desktopId = gtkId.isEmpty() ? kdeId : gtkId;
    info.desktopId = desktopId.isEmpty() ? info.instance : QString::fromUtf8(desktopId);
    // Only windows that already have a native handle are compared by id, marking the focused
    // window as one of this application's own.
    for (const QWindow *own : QGuiApplication::topLevelWindows())
        info.ownWindow = info.ownWindow || (own->handle() && own->winId() == window);
    return info;
}

std::optional<QRect> X11ActiveWindowProbe::activeWindowFrame() const
{
    if (!ready())
        return std::nullopt;
    Probe probe(m_connection, m_atoms);
    const xcb_window_t window = probe.focusedClient();
    // No names are read here. A window that vanishes after focusedClient() makes frame() fail and
    // return no rectangle.
    return window == XCB_WINDOW_NONE ? std::nullopt : probe.frame(window);
}
