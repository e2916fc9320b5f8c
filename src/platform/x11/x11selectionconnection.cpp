/*
 * Holds one xcb connection for the selection code and hands each event it reads to every listener
 * in turn, in the order the server sent it. open() connects lazily, and again after a break,
 * keeping the setup's id base, mask, root and the largest property payload. Calls that write or
 * wait on a reply end in afterIo(), which posts one queued readEvents() so that events libxcb
 * pulled in meanwhile are still read. readEvents() drains m_held first, then xcb's queue and
 * socket, and on a broken connection calls m_onBroken and closes.
 */
#include "platform/x11/x11selectionconnection.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <utility>

X11SelectionConnection::X11SelectionConnection(QByteArray displayName, QObject *parent)
    : QObject(parent), m_displayName(std::move(displayName))
{
}

X11SelectionConnection::~X11SelectionConnection()
{
    close();
}

bool X11SelectionConnection::isOpen() const
{
    return m_connection && !xcb_connection_has_error(m_connection);
}

bool X11SelectionConnection::open()
{
    if (isOpen())
        return true;
    // A connection that has broken is freed, with its notifier and held events, before the new one
    // is made.
    close();
    m_connection = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
    // xcb_connect always returns an object, even when it fails; close() disconnects it and leaves
    // m_connection null, so later calls see no connection.
    if (xcb_connection_has_error(m_connection)) {
        close();
        return false;
    }
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    m_idBase = setup->resource_id_base;
    m_idMask = setup->resource_id_mask;
    m_root = xcb_setup_roots_iterator(setup).data->root;
    // In 4-byte units, the big-requests length where the server has it.
    const qsizetype units = qsizetype(xcb_get_maximum_request_length(m_connection));
    // The ChangeProperty header and one spare unit are taken off: without big-requests, 65535
    // units give 262140 bytes, less 24 and 4, so 262112; never below 4096.
    m_maxPropertyBytes = std::max<qsizetype>(units * 4 - qsizetype(sizeof(xcb_change_property_request_t)) - 4, 4096);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

void X11SelectionConnection::close()
{
    delete std::exchange(m_notifier, nullptr);
    m_held.clear();
    if (m_connection)
        xcb_disconnect(std::exchange(m_connection, nullptr));
    m_atoms.clear();
    m_idBase = 0;
}

uint32_t X11SelectionConnection::atom(const QByteArray &name)
{
    if (const auto known = m_atoms.constFind(name); known != m_atoms.cend())
        return *known;
    if (!m_connection)
        return XCB_ATOM_NONE;
    internAll({name});
    return m_atoms.value(name, XCB_ATOM_NONE);
}

void X11SelectionConnection::internAll(const QList<QByteArray> &names)
{
    if (!m_connection)
        return;
    QList<QPair<QByteArray, xcb_intern_atom_cookie_t>> asked;
    // Every request is written before any reply is awaited, so all names share one round trip; a
    // name the server answers with None is not cached and is asked again next time.
    for (const QByteArray &name : names) {
        if (!m_atoms.contains(name))
            asked.append({name, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData())});
    }
    for (const auto &[name, cookie] : std::as_const(asked)) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        if (reply && reply->atom != XCB_ATOM_NONE)
            m_atoms.insert(name, reply->atom);
    }
    if (!asked.isEmpty())
        afterIo();
}

QList<QByteArray> X11SelectionConnection::namesOf(const QList<uint32_t> &atoms)
{
    // Sized up front with empty names, so the result lines up with `atoms` even where a reply
    // fails.
    QList<QByteArray> names(atoms.size());
    if (!m_connection || atoms.isEmpty())
        return names;
    QList<xcb_get_atom_name_cookie_t> asked;
    asked.reserve(atoms.size());
    for (const uint32_t atom : atoms)
        asked.append(xcb_get_atom_name(m_connection, atom));
    for (qsizetype i = 0; i < asked.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_connection, asked.at(i), nullptr));
        if (reply)
            names[i] = QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    }
    afterIo();
    return names;
}

uint32_t X11SelectionConnection::serverTime(uint32_t window)
{
    if (!m_connection)
        return XCB_CURRENT_TIME;
    const uint32_t property = atom("_MURMO_SERVER_TIME");
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_INTEGER, 32, 0, nullptr);
    // The server sends the change's event before the reply to a request
    // made after it: once the reply is in, the event is in xcb's queue.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    uint32_t time = XCB_CURRENT_TIME;
    std::deque<Reply<xcb_generic_event_t>> others;
    // Only what xcb has already queued is looked at; after the round trip above the sought event
    // is there, and only the first match is taken.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(m_connection)}) {
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
        if (time == XCB_CURRENT_TIME && (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
            && notify->window == window && notify->atom == property) {
            time = notify->time;
            continue;
        }
        others.push_back(std::move(event));
    }
    // The other events go behind those already held, so listeners still get them in the server's
    // order.
    for (auto &event : others)
        m_held.push_back(std::move(event));
    afterIo();
    return time;
}

uint32_t X11SelectionConnection::selectionOwner(uint32_t selection)
{
    if (!m_connection)
        return XCB_WINDOW_NONE;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    afterIo();
    return reply ? reply->owner : uint32_t(XCB_WINDOW_NONE);
}

void X11SelectionConnection::flush()
{
    if (!m_connection)
        return;
    xcb_flush(m_connection);
    afterIo();
}

void X11SelectionConnection::afterIo()
{
    // One read is posted at a time, and none while reading, since the running loop polls on until
    // nothing is left.
    if (m_readPosted || m_reading)
        return;
    m_readPosted = true;
    QMetaObject::invokeMethod(this, [this] {
        m_readPosted = false;
        readEvents();
    }, Qt::QueuedConnection);
}

void X11SelectionConnection::readEvents()
{
    // Re-entry from a listener returns at once: the outer pass goes on reading, keeping each event
    // after the one before it.
    if (m_reading)
        return;
    m_reading = true;
    while (m_connection) {
        Reply<xcb_generic_event_t> event;
        // Held events were taken from xcb before anything still in its queue, so they go first.
        if (!m_held.empty()) {
            event = std::move(m_held.front());
            m_held.pop_front();
        } else if (xcb_connection_has_error(m_connection)) {
            // Nobody answers what was asked on it, nor reads what we hold.
            if (m_onBroken)
                m_onBroken();
            close();
            break;
        } else {
            event.reset(xcb_poll_for_event(m_connection));
        }
        if (!event)
            break;
        for (const Listener &listener : m_listeners)
            listener(*event);
    }
    m_reading = false;
}
