#include "platform/x11/x11selectionasker.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

} // namespace

struct X11SelectionAsker::Question
{
    // The targets not answered yet, by the property each is to come in.
    QHash<uint32_t, QByteArray> waiting;
    // The targets coming in parts, by their property: what has come so far.
    QHash<uint32_t, QPair<QByteArray, QByteArray>> incoming;
    // How much more of the answers may be kept.
    qsizetype room = 0;
    Answer answer;
    std::function<void(const Answer &)> done;
    // Tells this question from an earlier one from a window with the same id.
    quint64 serial = 0;
};

namespace {

// The most one GetProperty asks for, in 4-byte units: `room` bytes and one
// unit beyond, which tells a value bigger than the room from one that fits.
uint32_t unitsFor(qsizetype room)
{
    return uint32_t(std::min<qsizetype>(room / 4 + 1, 0x10000000));
}

} // namespace

X11SelectionAsker::X11SelectionAsker(QByteArray displayName, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_displayName(std::move(displayName)), m_timeout(timeout)
{
}

X11SelectionAsker::~X11SelectionAsker()
{
    m_questions.clear();
    disconnect();
}

bool X11SelectionAsker::connectIfNeeded()
{
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    disconnect();
    m_connection = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        disconnect();
        return false;
    }
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    m_idBase = setup->resource_id_base;
    m_root = xcb_setup_roots_iterator(setup).data->root;
    m_incr = atom("INCR");
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

void X11SelectionAsker::disconnect()
{
    delete std::exchange(m_notifier, nullptr);
    if (m_connection)
        xcb_disconnect(std::exchange(m_connection, nullptr));
    m_atoms.clear();
    m_names.clear();
    m_idBase = 0;
}

uint32_t X11SelectionAsker::atom(const QByteArray &name)
{
    if (const auto known = m_atoms.constFind(name); known != m_atoms.cend())
        return *known;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    const uint32_t result = reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
    if (result != XCB_ATOM_NONE) {
        m_atoms.insert(name, result);
        m_names.insert(result, name);
    }
    return result;
}

void X11SelectionAsker::internAll(const QList<QByteArray> &names)
{
    QList<QPair<QByteArray, xcb_intern_atom_cookie_t>> asked;
    for (const QByteArray &name : names) {
        if (!m_atoms.contains(name))
            asked.append({name, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData())});
    }
    for (const auto &[name, cookie] : std::as_const(asked)) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        if (reply && reply->atom != XCB_ATOM_NONE) {
            m_atoms.insert(name, reply->atom);
            m_names.insert(reply->atom, name);
        }
    }
}

QList<QByteArray> X11SelectionAsker::atomNames(const QByteArray &atoms)
{
    QList<uint32_t> ids;
    for (qsizetype at = 0; at + 4 <= atoms.size(); at += 4) {
        uint32_t id = 0;
        std::memcpy(&id, atoms.constData() + at, 4);
        ids.append(id);
    }
    if (!connectIfNeeded())
        return QList<QByteArray>(ids.size());
    // All asked at once: an owner may offer dozens of formats.
    QList<QPair<uint32_t, xcb_get_atom_name_cookie_t>> asked;
    for (const uint32_t id : std::as_const(ids)) {
        if (id != XCB_ATOM_NONE && !m_names.contains(id))
            asked.append({id, xcb_get_atom_name(m_connection, id)});
    }
    for (const auto &[id, cookie] : std::as_const(asked)) {
        Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_connection, cookie, nullptr));
        if (!reply)
            continue;
        const QByteArray name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        m_names.insert(id, name);
        m_atoms.insert(name, id);
    }
    QList<QByteArray> names;
    for (const uint32_t id : std::as_const(ids))
        names.append(m_names.value(id));
    return names;
}

void X11SelectionAsker::ask(const QByteArray &selection, const QList<QByteArray> &targets,
                            std::function<void(const Answer &)> answer, qsizetype keepAtMost)
{
    if (!connectIfNeeded() || targets.isEmpty()) {
        const Answer none{{}, {}, targets.isEmpty()};
        QMetaObject::invokeMethod(this, [none, answer = std::move(answer)] { answer(none); }, Qt::QueuedConnection);
        return;
    }
    auto question = std::make_unique<Question>();
    question->done = std::move(answer);
    question->room = std::max<qsizetype>(keepAtMost, 0);
    const uint32_t window = xcb_generate_id(m_connection);
    // The parts of an answer in parts are told by changes of its property.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    QList<QByteArray> names{selection};
    for (qsizetype i = 0; i < targets.size(); ++i)
        names << targets.at(i) << "_MURMO_SELECTION_ANSWER_" + QByteArray::number(i);
    internAll(names);
    const uint32_t selectionAtom = atom(selection);
    for (qsizetype i = 0; i < targets.size(); ++i) {
        // A property of its own for each answer: they may come in any order.
        const uint32_t property = atom("_MURMO_SELECTION_ANSWER_" + QByteArray::number(i));
        question->waiting.insert(property, targets.at(i));
        // Stamped "now", as the selection tools do: the time of the owner's
        // claim is not to be had on this connection.
        xcb_convert_selection(m_connection, window, selectionAtom, atom(targets.at(i)), property, XCB_CURRENT_TIME);
    }
    xcb_flush(m_connection);
    const quint64 serial = ++m_serial;
    question->serial = serial;
    QTimer::singleShot(m_timeout, this, [this, window, serial] {
        const auto asked = m_questions.find(window);
        if (asked != m_questions.end() && asked->second->serial == serial)
            finish(window, false);
    });
    m_questions.emplace(window, std::move(question));
}

void X11SelectionAsker::readEvents()
{
    while (m_connection) {
        if (xcb_connection_has_error(m_connection)) {
            // The connection broke: nobody answers what was asked on it.
            disconnect();
            std::map<uint32_t, std::unique_ptr<Question>> asked = std::exchange(m_questions, {});
            for (auto &[window, question] : asked) {
                if (question->done)
                    question->done(question->answer);
            }
            return;
        }
        Reply<xcb_generic_event_t> event(xcb_poll_for_event(m_connection));
        if (!event)
            return;
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_NOTIFY)
            answered(*reinterpret_cast<const xcb_selection_notify_event_t *>(event.get()));
        else if (type == XCB_PROPERTY_NOTIFY)
            partCame(*reinterpret_cast<const xcb_property_notify_event_t *>(event.get()));
    }
}

void X11SelectionAsker::answered(const xcb_selection_notify_event_t &notify)
{
    const auto asked = m_questions.find(notify.requestor);
    if (asked == m_questions.end())
        return;
    Question &question = *asked->second;
    // A refusal names no property: it answers the target it names.
    uint32_t property = notify.property;
    if (property == XCB_ATOM_NONE) {
        for (auto it = question.waiting.cbegin(); it != question.waiting.cend(); ++it) {
            if (atom(it.value()) == notify.target) {
                property = it.key();
                break;
            }
        }
    }
    const auto target = question.waiting.constFind(property);
    if (target == question.waiting.cend())
        return;
    const QByteArray name = target.value();
    question.waiting.erase(target);
    if (notify.property != XCB_ATOM_NONE) {
        // The server answers this at once, whatever the owner does. Read
        // whole, the property goes: an owner sending in parts then puts the first.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 1, notify.requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             unitsFor(question.room)),
            nullptr));
        const qsizetype length = reply ? xcb_get_property_value_length(reply.get()) : 0;
        if (reply && m_incr != XCB_ATOM_NONE && reply->type == m_incr) {
            // The value is the least the whole will hold.
            uint32_t atLeast = 0;
            if (length >= 4)
                std::memcpy(&atLeast, xcb_get_property_value(reply.get()), 4);
            if (qsizetype(atLeast) > question.room)
                question.answer.leftOut.append(name); // its parts go unread, and the owner gives up
            else
                question.incoming.insert(property, {name, QByteArray()});
        } else if (reply && (reply->bytes_after > 0 || length > question.room)) {
            question.answer.leftOut.append(name);
        } else {
            const QByteArray bytes = reply ? QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                                        length)
                                           : QByteArray();
            question.room -= bytes.size();
            question.answer.converted.insert(name, bytes);
        }
    }
    finishIfDone(notify.requestor);
}

void X11SelectionAsker::partCame(const xcb_property_notify_event_t &notify)
{
    // Also told: our own deletions, and the owner's first write of an
    // answer, before its SelectionNotify.
    if (notify.state != XCB_PROPERTY_NEW_VALUE)
        return;
    const auto asked = m_questions.find(notify.window);
    if (asked == m_questions.end())
        return;
    Question &question = *asked->second;
    const auto part = question.incoming.find(notify.atom);
    if (part == question.incoming.end())
        return;
    // Read whole, the property goes: that asks the owner for the next part.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 1, notify.window, notify.atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         unitsFor(question.room)),
        nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return;
    const qsizetype length = xcb_get_property_value_length(reply.get());
    if (reply->bytes_after > 0 || length > question.room) {
        question.answer.leftOut.append(part->first);
        question.incoming.erase(part);
    } else if (length == 0) {
        // An empty part ends it.
        question.answer.converted.insert(part->first, part->second);
        question.incoming.erase(part);
    } else {
        part->second.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
        question.room -= length;
        return;
    }
    finishIfDone(notify.window);
}

void X11SelectionAsker::finishIfDone(uint32_t window)
{
    const auto asked = m_questions.find(window);
    if (asked != m_questions.end() && asked->second->waiting.isEmpty() && asked->second->incoming.isEmpty())
        finish(window, true);
}

void X11SelectionAsker::finish(uint32_t window, bool complete)
{
    const auto asked = m_questions.find(window);
    if (asked == m_questions.end())
        return;
    std::unique_ptr<Question> question = std::move(asked->second);
    m_questions.erase(asked);
    if (m_connection) {
        xcb_destroy_window(m_connection, window);
        xcb_flush(m_connection);
    }
    question->answer.complete = complete;
    if (question->done)
        question->done(question->answer);
}
