/*
 * Owns X selections from one input-only window on the shared connection and answers other clients'
 * requests for them. claim() stamps ownership with the server's time and checks that it took; a
 * SelectionClear no older than that stamp ends the claim and is reported through onLost. Requests
 * arrive through event() and are served at once, or parked in m_waiting when keepWaiting says so,
 * until releaseWaiting serves or refuses them. serve() handles MULTIPLE pairs and single targets
 * through convert(), which writes TARGETS, TIMESTAMP or a format's bytes, or starts an INCR
 * transfer that nextPart feeds each time the requestor deletes the property. handOverClipboard
 * asks the clipboard manager to save the clipboard and reads events itself until it answers or
 * time runs out.
 */
#include "platform/x11/x11selectionowner.h"

#include "platform/platformlogging.h"
#include "platform/x11/x11selectionconnection.h"

#include <QElapsedTimer>
#include <QTimer>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

template <typename T>
using Reply = X11SelectionConnection::Reply<T>;

X11SelectionOwner::X11SelectionOwner(X11SelectionConnection *connection, Options options, QObject *parent)
    : QObject(parent), m_connection(connection), m_options(options)
{
    m_connection->addListener([this](const xcb_generic_event_t &event) { this->event(event); });
}

X11SelectionOwner::~X11SelectionOwner() = default;

bool X11SelectionOwner::ensureWindow()
{
    // open() also reconnects after a break; connectionBroke cleared m_window, so a new window is
    // made on the new connection.
    if (!m_connection->open())
        return false;
    if (m_window != XCB_WINDOW_NONE)
        return true;
    xcb_connection_t *connection = m_connection->xcb();
    m_window = xcb_generate_id(connection);
    // Property changes bring the server's time for each claim.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // One round trip for all; CLIPBOARD, CLIPBOARD_MANAGER and _MURMO_SAVED are only cached here
    // for later atom() lookups.
    m_connection->internAll({"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "INCR", "ATOM_PAIR", "CLIPBOARD",
                             "CLIPBOARD_MANAGER", "_MURMO_SAVED"});
    m_targets = m_connection->atom("TARGETS");
    m_multiple = m_connection->atom("MULTIPLE");
    m_timestamp = m_connection->atom("TIMESTAMP");
    m_saveTargets = m_connection->atom("SAVE_TARGETS");
    m_incr = m_connection->atom("INCR");
    m_atomPair = m_connection->atom("ATOM_PAIR");
    return true;
}

void X11SelectionOwner::connectionBroke()
{
    // Every claim, transfer and parked request belonged to the old connection's window; the next
    // ensureWindow makes a new one.
    m_window = XCB_WINDOW_NONE;
    m_held.clear();
    m_transfers.clear();
    m_waiting.clear();
}

void X11SelectionOwner::releaseWaiting(bool refuse, uint32_t selection)
{
    std::vector<xcb_selection_request_event_t> waiting;
    // Matching requests leave m_waiting before any is answered, so whatever serve and its
    // callbacks do to m_waiting does not disturb this walk; selection None takes them all.
    for (auto request = m_waiting.begin(); request != m_waiting.end();) {
        if (selection == XCB_ATOM_NONE || request->selection == selection) {
            waiting.push_back(*request);
            request = m_waiting.erase(request);
        } else {
            ++request;
        }
    }
    for (const xcb_selection_request_event_t &request : waiting) {
        // Once the window is gone, the rest are dropped without an answer.
        if (m_window == XCB_WINDOW_NONE)
            break;
        if (!refuse) {
            serve(request);
            continue;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_ATOM_NONE;
        xcb_send_event(m_connection->xcb(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
    }
    // serve() flushes its own answers; refusals are only written, so they go out here in one
    // flush.
    if (refuse && !waiting.empty())
        m_connection->flush();
}

quint64 X11SelectionOwner::claim(uint32_t selection, Contents contents)
{
    if (!ensureWindow() || selection == XCB_ATOM_NONE)
        return 0;
    // A real server time, not CurrentTime: requests and SelectionClear events are later compared
    // with it.
    const uint32_t time = m_connection->serverTime(m_window);
    xcb_set_selection_owner(m_connection->xcb(), m_window, selection, time);
    // The server ignores SetSelectionOwner with a time before the selection's last change, without
    // an error; asking for the owner back is how that shows.
    if (m_connection->selectionOwner(selection) != m_window) {
        // Another program's claim came between: it holds the selection.
        m_held.erase(selection);
        return 0;
    }
    // A new claim replaces the contents and gets the next number; 0 is what a failed claim
    // returns.
    Held &held = m_held[selection];
    held = Held{++m_claims, time, std::move(contents)};
    return held.claim;
}

std::optional<std::pair<quint64, const X11SelectionOwner::Contents *>> X11SelectionOwner::held(uint32_t selection) const
{
    const auto held = m_held.find(selection);
    if (held == m_held.end())
        return std::nullopt;
    // The pointer is into m_held: good until that selection's entry is replaced or erased.
    return std::make_pair(held->second.claim, &held->second.contents);
}

bool X11SelectionOwner::ownsNow(uint32_t selection)
{
    // A round trip each call, made only when a window exists and a claim is on record.
    return m_window != XCB_WINDOW_NONE && m_held.count(selection) > 0
        && m_connection->selectionOwner(selection) == m_window;
}

void X11SelectionOwner::event(const xcb_generic_event_t &event)
{
    switch (event.response_type & 0x7f) {
    case XCB_SELECTION_REQUEST: {
        const auto &request = reinterpret_cast<const xcb_selection_request_event_t &>(event);
        // Only requests to the current window are answered here.
        if (m_window == XCB_WINDOW_NONE || request.owner != m_window)
            break;
        // keepWaiting decides per request; a parked one is answered later by releaseWaiting.
        if (keepWaiting && keepWaiting(request))
            m_waiting.push_back(request);
        else
            serve(request);
        break;
    }
    case XCB_SELECTION_CLEAR: {
        const auto &clear = reinterpret_cast<const xcb_selection_clear_event_t &>(event);
        const auto held = m_held.find(clear.selection);
        // The loss of an earlier claim, told after a later one of ours: no loss.
        if (m_window == XCB_WINDOW_NONE || clear.owner != m_window || held == m_held.end()
            || clear.time < held->second.time)
            break;
        // The claim number goes with the loss, so the caller can tell which claim ended.
        const quint64 claim = held->second.claim;
        m_held.erase(held);
        if (onLost)
            onLost(clear.selection, claim);
        break;
    }
    case XCB_SELECTION_NOTIFY: {
        const auto &notify = reinterpret_cast<const xcb_selection_notify_event_t &>(event);
        // Any answer from the manager, whatever property it names, ends the wait in
        // handOverClipboard.
        if (notify.requestor == m_window && notify.selection == m_connection->atom("CLIPBOARD_MANAGER"))
            m_handedOver = true;
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto &notify = reinterpret_cast<const xcb_property_notify_event_t &>(event);
        // The requestor took the last part: the next one goes.
        if (notify.state == XCB_PROPERTY_DELETE && m_transfers.count({notify.window, notify.atom}) > 0)
            nextPart(notify.window, notify.atom);
        break;
    }
    case 0: {
        // A requestor gone mid-transfer: what was still to go goes nowhere.
        const auto &error = reinterpret_cast<const xcb_generic_error_t &>(event);
        // Only BadWindow is handled: its resource is the requestor's window, and every transfer to
        // it is dropped, timers included.
        if (error.error_code != XCB_WINDOW)
            break;
        for (auto transfer = m_transfers.begin(); transfer != m_transfers.end();) {
            if (transfer->first.first == error.resource_id)
                transfer = m_transfers.erase(transfer);
            else
                ++transfer;
        }
        break;
    }
    default:
        break;
    }
}

void X11SelectionOwner::serve(const xcb_selection_request_event_t &request)
{
    // No claim and no text read until a held claim serves the request.
    Served served{request.selection, request.requestor, request.target, 0, false};
    // An obsolete requestor names no property: the target is the property.
    const uint32_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool converted = false;
    const auto held = m_held.find(request.selection);
    // A request made before our claim asks for what another program held then.
    if (held != m_held.end() && (request.time == XCB_CURRENT_TIME || request.time >= held->second.time)) {
        served.claim = held->second.claim;
        const std::vector<uint32_t> &texts = held->second.contents.textTargets;
        const auto isText = [&texts](uint32_t target) {
            return std::find(texts.cbegin(), texts.cend(), target) != texts.cend();
        };
        xcb_connection_t *connection = m_connection->xcb();
        if (request.target == m_multiple) {
            // Pairs of target and property, each converted as if asked alone;
            // a failed one has its property replaced by None (ICCCM 2.6.2).
            if (request.property != XCB_ATOM_NONE) {
                // Read without deleting, since the answer is written back into the same property;
                // up to 0x10000 units, so at most 32768 pairs.
                Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                    connection,
                    xcb_get_property(connection, 0, request.requestor, request.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                     0x10000),
                    nullptr));
                if (reply && reply->format == 32) {
                    const int count = xcb_get_property_value_length(reply.get()) / 4;
                    // An odd count loses its last atom: 5 atoms make 2 pairs.
                    std::vector<uint32_t> pairs(size_t(count / 2 * 2));
                    std::memcpy(pairs.data(), xcb_get_property_value(reply.get()), pairs.size() * 4);
                    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
                        // A nested MULTIPLE or a pair with no property is refused like a failed
                        // conversion.
                        if (pairs[i] == m_multiple || pairs[i + 1] == XCB_ATOM_NONE
                            || !convert(held->second, request.requestor, pairs[i], pairs[i + 1]))
                            pairs[i + 1] = XCB_ATOM_NONE;
                        else
                            served.textRead = served.textRead || isText(pairs[i]);
                    }
                    // Written back in place, with the type the requestor gave.
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                        reply->type, 32, uint32_t(pairs.size()), pairs.data());
                    // The request as a whole succeeds even if every pair failed; the Nones tell
                    // which did.
                    converted = true;
                }
            }
        } else {
            converted = convert(held->second, request.requestor, request.target, property);
            served.textRead = converted && isText(request.target);
        }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // No property is named when there is no held claim, the request is older than it, a MULTIPLE
    // has no property or no 32-bit list, or the conversion failed.
    notify.property = converted ? property : uint32_t(XCB_ATOM_NONE);
    xcb_send_event(m_connection->xcb(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&notify));
    m_connection->flush();
    if (onServed)
        onServed(served);
}

bool X11SelectionOwner::convert(const Held &held, uint32_t requestor, uint32_t target, uint32_t property)
{
    xcb_connection_t *connection = m_connection->xcb();
    // TARGETS lists each format, then the four special targets: two formats give six atoms.
    if (target == m_targets) {
        std::vector<uint32_t> targets;
        for (const Format &format : held.contents.formats)
            targets.push_back(format.target);
        // After the formats, as Qt lists them.
        targets.insert(targets.end(), {m_targets, m_multiple, m_timestamp, m_saveTargets});
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            uint32_t(targets.size()), targets.data());
        return true;
    }
    if (target == m_timestamp) {
        // The time of the claim, as serverTime gave it.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &held.time);
        return true;
    }
    const auto format = std::find_if(held.contents.formats.cbegin(), held.contents.formats.cend(),
                                     [target](const Format &one) { return one.target == target; });
    // An unknown target is refused, and so is None even where a format lists it.
    if (format == held.contents.formats.cend() || target == XCB_ATOM_NONE)
        return false;
    // partBytes above zero caps a part below the server's limit; zero or less leaves
    // maxPropertyBytes.
    const qsizetype part = m_options.partBytes > 0 ? std::min(m_options.partBytes, m_connection->maxPropertyBytes())
                                                   : m_connection->maxPropertyBytes();
    if (format->bytes.size() <= part) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, format->type, 8,
                            uint32_t(format->bytes.size()), format->bytes.constData());
        return true;
    }
    // Too big for one request: its size first, then each part once the
    // requestor has deleted the last (ICCCM 2.7.2).
    const std::pair<uint32_t, uint32_t> key{requestor, property};
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Property changes on the requestor's window are selected for this connection alone, so its
    // deletions reach event(); forget() takes them back.
    xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &events);
    // The announced size is capped at 32 bits: the value tells the least the whole holds.
    const uint32_t size = uint32_t(std::min<qsizetype>(format->bytes.size(), 0xffffffff));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, m_incr, 32, 1, &size);
    // A new transfer on the same requestor and property replaces the old one, whose timer goes
    // with it.
    Transfer &transfer = m_transfers[key];
    transfer.bytes = format->bytes;
    transfer.type = format->type;
    transfer.sent = 0;
    transfer.ended = false;
    transfer.bound = std::make_unique<QTimer>();
    transfer.bound->setSingleShot(true);
    connect(transfer.bound.get(), &QTimer::timeout, this, [this, key] {
        qCDebug(lcPlatform, "a requestor took more than %lld ms to take a part of the selection: its transfer ends",
                qlonglong(m_options.partTimeout.count()));
        endTransfer(key.first, key.second);
    });
    // The first part goes when the requestor deletes the INCR property; a requestor silent for
    // partTimeout ends the transfer.
    transfer.bound->start(m_options.partTimeout);
    return true;
}

void X11SelectionOwner::nextPart(uint32_t requestor, uint32_t property)
{
    const auto found = m_transfers.find({requestor, property});
    if (found == m_transfers.end())
        return;
    Transfer &transfer = found->second;
    // The empty part was sent and then deleted: nothing remains.
    if (transfer.ended) {
        endTransfer(requestor, property);
        return;
    }
    const qsizetype part = m_options.partBytes > 0 ? std::min(m_options.partBytes, m_connection->maxPropertyBytes())
                                                   : m_connection->maxPropertyBytes();
    // With 10000 bytes and 4096 a part: 4096, 4096, 1808, then 0, which ends it.
    const qsizetype size = std::min(part, transfer.bytes.size() - transfer.sent);
    // The last, empty part ends it.
    xcb_change_property(m_connection->xcb(), XCB_PROP_MODE_REPLACE, requestor, property, transfer.type, 8,
                        uint32_t(size), transfer.bytes.constData() + transfer.sent);
    transfer.sent += size;
    transfer.ended = size == 0;
    transfer.bound->start(m_options.partTimeout);
    m_connection->flush();
}

void X11SelectionOwner::endTransfer(uint32_t requestor, uint32_t property)
{
    m_transfers.erase({requestor, property});
    // Only after the erase, so forget sees whether other transfers to this requestor remain.
    forget(requestor);
}

void X11SelectionOwner::forget(uint32_t requestor)
{
    // Another transfer to the same requestor still needs its deletions reported.
    for (const auto &[key, transfer] : m_transfers) {
        if (key.first == requestor)
            return;
    }
    if (!m_connection->isOpen())
        return;
    const uint32_t none = 0;
    // An empty mask drops this connection's interest in the requestor's window.
    xcb_change_window_attributes(m_connection->xcb(), requestor, XCB_CW_EVENT_MASK, &none);
    m_connection->flush();
}

void X11SelectionOwner::handOverClipboard(std::chrono::milliseconds bound)
{
    const uint32_t clipboard = m_connection->atom("CLIPBOARD");
    const uint32_t manager = m_connection->atom("CLIPBOARD_MANAGER");
    // Nothing is kept waiting any more: what waits is answered now.
    keepWaiting = nullptr;
    releaseWaiting();
    // Nothing to hand over unless we own CLIPBOARD now and some program owns CLIPBOARD_MANAGER.
    if (!ownsNow(clipboard) || manager == XCB_ATOM_NONE || m_connection->selectionOwner(manager) == XCB_WINDOW_NONE)
        return;
    m_handedOver = false;
    // SAVE_TARGETS asks the manager to take copies of what we hold; its answer comes to our
    // window.
    xcb_convert_selection(m_connection->xcb(), m_window, manager, m_saveTargets, m_connection->atom("_MURMO_SAVED"),
                          XCB_CURRENT_TIME);
    m_connection->flush();
    QElapsedTimer waited;
    waited.start();
    // The manager asks for what we hold meanwhile: served as it asks.
    for (;;) {
        // This loop blocks the thread, so events are read here and not through the notifier; each
        // pass also drains what the poll below saw.
        m_connection->readEvents();
        const qint64 left = bound.count() - waited.elapsed();
        if (m_handedOver || left <= 0 || !m_connection->isOpen())
            break;
        pollfd readable{xcb_get_file_descriptor(m_connection->xcb()), POLLIN, 0};
        // Waits on the socket for up to the time left; whatever wakes it, the checks above run
        // again.
        poll(&readable, 1, int(left));
    }
    if (!m_handedOver)
        qCInfo(lcPlatform, "the clipboard manager did not take the clipboard within %lld ms", qlonglong(bound.count()));
}
