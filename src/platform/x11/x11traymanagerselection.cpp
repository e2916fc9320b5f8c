#include "platform/x11/x11traymanagerselection.h"

#include "platform/platformlogging.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

uint32_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

} // namespace

X11TrayManagerSelection::X11TrayManagerSelection(xcb_connection_t *connection, int screen, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screen && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return;
    m_root = screens.data->root;
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    m_manager = internAtom(m_connection, "MANAGER");
    lookUpOwner();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11TrayManagerSelection::~X11TrayManagerSelection()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11TrayManagerSelection::lookUpOwner()
{
    const bool before = isAvailable();
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    m_owner = reply ? reply->owner : 0;
    std::free(reply);
    if (m_owner) {
        // Its window goes when the manager ends: ask to hear of that.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_owner, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    if (isAvailable() != before) {
        qCDebug(lcPlatform) << "XEmbed tray manager" << (m_owner ? "present" : "gone");
        emit availableChanged(isAvailable());
    }
}

bool X11TrayManagerSelection::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !m_selection)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & ~0x80) {
    case XCB_CLIENT_MESSAGE: {
        const auto *client = static_cast<const xcb_client_message_event_t *>(message);
        if (client->window == m_root && client->type == m_manager && client->format == 32
            && client->data.data32[1] == m_selection)
            lookUpOwner();
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
        if (m_owner && destroyed->window == m_owner)
            lookUpOwner();
        break;
    }
    default:
        break;
    }
    // Qt's own tray code reads the same events.
    return false;
}
