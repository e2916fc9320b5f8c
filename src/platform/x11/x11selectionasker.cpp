#include "platform/x11/x11selectionasker.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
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
    Answer answer;
    std::function<void(const Answer &)> done;
    // Tells this question from an earlier one from a window with the same id.
    quint64 serial = 0;
};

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
    m_idBase = 0;
}

uint32_t X11SelectionAsker::atom(const QByteArray &name)
{
    if (const auto known = m_atoms.constFind(name); known != m_atoms.cend())
        return *known;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    const uint32_t result = reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
    if (result != XCB_ATOM_NONE)
        m_atoms.insert(name, result);
    return result;
}

void X11SelectionAsker::ask(const QByteArray &selection, const QList<QByteArray> &targets,
                            std::function<void(const Answer &)> answer)
{
    if (!connectIfNeeded() || targets.isEmpty()) {
        const Answer none{{}, targets.isEmpty()};
        QMetaObject::invokeMethod(this, [none, answer = std::move(answer)] { answer(none); }, Qt::QueuedConnection);
        return;
    }
    auto question = std::make_unique<Question>();
    question->done = std::move(answer);
    const uint32_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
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
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
            continue;
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event.get());
        const auto asked = m_questions.find(notify->requestor);
        if (asked == m_questions.end())
            continue;
        Question &question = *asked->second;
        // A refusal names no property: it answers the target it names.
        uint32_t property = notify->property;
        if (property == XCB_ATOM_NONE) {
            for (auto it = question.waiting.cbegin(); it != question.waiting.cend(); ++it) {
                if (atom(it.value()) == notify->target) {
                    property = it.key();
                    break;
                }
            }
        }
        const auto target = question.waiting.constFind(property);
        if (target == question.waiting.cend())
            continue;
        if (notify->property != XCB_ATOM_NONE) {
            // The server answers this at once, whatever the owner does.
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 1, notify->requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                 0x1000000),
                nullptr));
            QByteArray bytes;
            if (reply && reply->type != m_incr) {
                bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                   xcb_get_property_value_length(reply.get()));
            }
            question.answer.converted.insert(target.value(), bytes);
        }
        question.waiting.erase(target);
        if (question.waiting.isEmpty())
            finish(notify->requestor, true);
    }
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
