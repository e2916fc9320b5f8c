#include "platform/x11/x11selectionasker.h"

#include "platform/x11/x11selectionconnection.h"

#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <utility>

template <typename T>
using Reply = X11SelectionConnection::Reply<T>;

struct X11SelectionAsker::Question
{
    // The targets not answered yet, by the property each is to come in.
    QHash<uint32_t, QByteArray> waiting;
    // The targets coming in parts, by their property: what has come so far.
    QHash<uint32_t, QPair<QByteArray, Data>> incoming;
    // How much more of the answers may be kept.
    qsizetype room = 0;
    QHash<QByteArray, qsizetype> firstBytes;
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

X11SelectionAsker::Data dataOf(const xcb_get_property_reply_t &reply, qsizetype length)
{
    return {QByteArray(static_cast<const char *>(xcb_get_property_value(&reply)), length), reply.type, reply.format};
}

} // namespace

X11SelectionAsker::X11SelectionAsker(X11SelectionConnection *connection, std::chrono::milliseconds timeout,
                                     QObject *parent)
    : QObject(parent), m_connection(connection), m_timeout(timeout)
{
    m_connection->addListener([this](const xcb_generic_event_t &event) { this->event(event); });
}

X11SelectionAsker::~X11SelectionAsker() = default;

void X11SelectionAsker::ask(const QByteArray &selection, const QList<QByteArray> &targets,
                            std::function<void(const Answer &)> answer, qsizetype keepAtMost,
                            const QHash<QByteArray, qsizetype> &firstBytes)
{
    if (!m_connection->open() || targets.isEmpty()) {
        const Answer none{{}, {}, targets.isEmpty()};
        QMetaObject::invokeMethod(this, [none, answer = std::move(answer)] { answer(none); }, Qt::QueuedConnection);
        return;
    }
    xcb_connection_t *connection = m_connection->xcb();
    if (m_incr == XCB_ATOM_NONE)
        m_incr = m_connection->atom("INCR");
    auto question = std::make_unique<Question>();
    question->done = std::move(answer);
    question->room = std::max<qsizetype>(keepAtMost, 0);
    question->firstBytes = firstBytes;
    const uint32_t window = xcb_generate_id(connection);
    // The parts of an answer in parts are told by changes of its property.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, m_connection->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    QList<QByteArray> names{selection};
    for (qsizetype i = 0; i < targets.size(); ++i)
        names << targets.at(i) << "_MURMO_SELECTION_ANSWER_" + QByteArray::number(i);
    m_connection->internAll(names);
    const uint32_t selectionAtom = m_connection->atom(selection);
    for (qsizetype i = 0; i < targets.size(); ++i) {
        // A property of its own for each answer: they may come in any order.
        const uint32_t property = m_connection->atom("_MURMO_SELECTION_ANSWER_" + QByteArray::number(i));
        question->waiting.insert(property, targets.at(i));
        // Stamped "now", as the selection tools do: the time of the owner's
        // claim is not to be had on this connection.
        xcb_convert_selection(connection, window, selectionAtom, m_connection->atom(targets.at(i)), property,
                              XCB_CURRENT_TIME);
    }
    m_connection->flush();
    const quint64 serial = ++m_serial;
    question->serial = serial;
    QTimer::singleShot(m_timeout, this, [this, window, serial] {
        // What has come and waits in xcb's queue is an answer, not silence.
        m_connection->readEvents();
        const auto asked = m_questions.find(window);
        if (asked != m_questions.end() && asked->second->serial == serial)
            finish(window, false);
    });
    m_questions.emplace(window, std::move(question));
}

void X11SelectionAsker::connectionBroke()
{
    std::map<uint32_t, std::unique_ptr<Question>> asked = std::exchange(m_questions, {});
    for (auto &[window, question] : asked) {
        if (question->done)
            question->done(question->answer);
    }
}

void X11SelectionAsker::event(const xcb_generic_event_t &event)
{
    const uint8_t type = event.response_type & 0x7f;
    if (type == XCB_SELECTION_NOTIFY)
        answered(reinterpret_cast<const xcb_selection_notify_event_t &>(event));
    else if (type == XCB_PROPERTY_NOTIFY)
        partCame(reinterpret_cast<const xcb_property_notify_event_t &>(event));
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
            if (m_connection->atom(it.value()) == notify.target) {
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
        const qsizetype first = question.firstBytes.value(name, -1);
        const qsizetype room = first >= 0 ? std::min(first, question.room) : question.room;
        // The server answers this at once, whatever the owner does. Read
        // whole, the property goes: an owner sending in parts then puts the
        // first. Read in part, it goes all the same.
        xcb_connection_t *connection = m_connection->xcb();
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 1, notify.requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             first >= 0 ? uint32_t(room / 4) : unitsFor(room)),
            nullptr));
        const qsizetype length = reply ? xcb_get_property_value_length(reply.get()) : 0;
        if (reply && m_incr != XCB_ATOM_NONE && reply->type == m_incr) {
            // The value is the least the whole will hold.
            uint32_t atLeast = 0;
            if (length >= 4)
                std::memcpy(&atLeast, xcb_get_property_value(reply.get()), 4);
            if (first >= 0 || qsizetype(atLeast) > question.room)
                question.answer.leftOut.append(name); // its parts go unread, and the owner gives up
            else
                question.incoming.insert(property, {name, Data{}});
        } else if (reply && first >= 0) {
            if (reply->bytes_after > 0)
                xcb_delete_property(connection, notify.requestor, property);
            question.room -= length;
            question.answer.converted.insert(name, dataOf(*reply, length));
        } else if (reply && (reply->bytes_after > 0 || length > question.room)) {
            question.answer.leftOut.append(name);
        } else {
            const Data data = reply ? dataOf(*reply, length) : Data{};
            question.room -= data.bytes.size();
            question.answer.converted.insert(name, data);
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
    xcb_connection_t *connection = m_connection->xcb();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 1, notify.window, notify.atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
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
        // An owner may announce less than it sends: the parts count
        // against what the question keeps, whatever was announced.
        Data &data = part->second;
        data.bytes.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
        data.type = reply->type;
        data.format = reply->format;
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
    if (m_connection->isOpen()) {
        xcb_destroy_window(m_connection->xcb(), window);
        m_connection->flush();
    }
    question->answer.complete = complete;
    if (question->done)
        question->done(question->answer);
}
