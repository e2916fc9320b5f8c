#include "platform/x11/x11clipboardaccess.h"

#include "platform/platformlogging.h"

#include <QCoreApplication>
#include <QDebug>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

uint32_t internAtom(xcb_connection_t *connection, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
}

} // namespace

X11ClipboardAccess::X11ClipboardAccess(xcb_connection_t *connection) : m_connection(connection)
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return;
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    m_idBase = setup->resource_id_base;
    m_idMask = setup->resource_id_mask;
    // Qt's clipboard lives on the first screen's root.
    m_root = xcb_setup_roots_iterator(setup).data->root;
    m_clipboardAtom = internAtom(m_connection, "CLIPBOARD");
    m_timeAtom = internAtom(m_connection, "_MURMO_CLAIM_TIME");
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ClipboardAccess::~X11ClipboardAccess()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool X11ClipboardAccess::owns(Selection selection) const
{
    // Qt knows when it lost a selection it held (the server tells the owner);
    // only its word that it holds one needs the server's confirmation.
    if (!QtClipboardAccess::owns(selection))
        return false;
    const uint32_t atom = selection == Selection::primary ? uint32_t(XCB_ATOM_PRIMARY) : m_clipboardAtom;
    if (!m_connection || xcb_connection_has_error(m_connection) || atom == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom), nullptr));
    // Only Qt's selection owner window claims these selections on our connection.
    return reply && reply->owner != XCB_WINDOW_NONE && (reply->owner & ~m_idMask) == m_idBase;
}

void X11ClipboardAccess::publishText(Selection selection, const QString &text, const QByteArray &marker)
{
    QtClipboardAccess::publishText(selection, text, marker);
    if (!published(selection) || owns(selection) || m_timeAtom == XCB_ATOM_NONE)
        return;
    // Refused. An empty change of a property of ours on the root window,
    // which Qt watches: the event it brings back carries the current time.
    m_refused[int(selection)] = marker;
    if (std::exchange(m_askedForTime, true))
        return;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_timeAtom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(m_connection);
}

bool X11ClipboardAccess::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_askedForTime || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
    if (notify->window != m_root || notify->atom != m_timeAtom)
        return false;
    // Qt takes its time from the event after the filters have let it pass.
    m_askedForTime = false;
    QMetaObject::invokeMethod(&m_context, [this] { claimAgain(); }, Qt::QueuedConnection);
    return false;
}

void X11ClipboardAccess::claimAgain()
{
    for (const Selection selection : {Selection::clipboard, Selection::primary}) {
        const QByteArray marker = std::exchange(m_refused[int(selection)], QByteArray());
        // Taken meanwhile by a later publication, or the publication replaced.
        if (marker.isEmpty() || owns(selection) || !publishAgain(selection, marker))
            continue;
        // What follows from it (no keystroke, no paste) is the caller's to say.
        if (!owns(selection)) {
            qCDebug(lcPlatform).noquote() << QStringLiteral("the X server refused our claim of the %1 selection again: "
                                                            "another program keeps taking it")
                                                 .arg(selection == Selection::primary ? QStringLiteral("PRIMARY")
                                                                                      : QStringLiteral("CLIPBOARD"));
        }
    }
}
