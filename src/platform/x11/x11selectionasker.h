#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>

class X11SelectionConnection;

// Asks the program that owns an X selection for its contents without
// waiting on it. Qt's own conversion blocks its thread until the owner
// answers or five seconds have passed: a hung owner would freeze every
// window meanwhile. Here the question goes out on the selections'
// connection, its answers are read when the X server hands them over, and
// an owner that has not answered by the time-out is given up on.
//
// A question asks for several targets at once, so that one owner answers
// them all: the selection may change hands between a question and the
// next. Each question comes from a window of its own, made for it: an
// answer that arrives after its question was given up on finds no window,
// and is never taken for the answer to another.
//
// An answer too big for one reply comes in parts (INCR, ICCCM 2.7.2): each
// part is read as the owner puts it on the question's window, and the
// whole is the answer. The time-out covers them all.
class X11SelectionAsker : public QObject
{
public:
    // What the owner put in the property of one target.
    struct Data
    {
        QByteArray bytes;
        uint32_t type = 0;
        // 8, 16 or 32 bits an item.
        int format = 0;
    };
    struct Answer
    {
        // What the owner gave, by target, for each target it converted,
        // whole (also when it came in parts).
        QHash<QByteArray, Data> converted;
        // Targets the owner converted into more than the question keeps:
        // left out of `converted`.
        QList<QByteArray> leftOut;
        // Whether every target was answered, converted, left out or
        // refused; false when the owner did not answer them all by the
        // time-out (a part of one still to come included), or the
        // connection to the X server is gone. Nobody owning the selection
        // refuses every target.
        bool complete = false;
    };
    // No limit to what a question keeps.
    static constexpr qsizetype kKeepAll = std::numeric_limits<qsizetype>::max();

    // Asks on `connection`, which must outlive the asker.
    X11SelectionAsker(X11SelectionConnection *connection, std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~X11SelectionAsker() override;

    // Asks whoever owns `selection` (an atom name: "CLIPBOARD", "PRIMARY")
    // now for each of `targets`. `answer` is called on a later turn of the
    // event loop, never from within this call; not at all once the asker is
    // gone. What the answers to all targets hold together is kept up to
    // `keepAtMost` bytes; an answer that would go beyond it is left out.
    // Of the targets in `firstBytes`, only that many bytes are read (in one
    // reply; one that comes in parts is left out), the rest dropped unread.
    void ask(const QByteArray &selection, const QList<QByteArray> &targets, std::function<void(const Answer &)> answer,
             qsizetype keepAtMost = kKeepAll, const QHash<QByteArray, qsizetype> &firstBytes = {});

    // The connection broke: every question ends unanswered.
    void connectionBroke();
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    struct Question;

    void event(const xcb_generic_event_t &event);
    void answered(const xcb_selection_notify_event_t &notify);
    void partCame(const xcb_property_notify_event_t &notify);
    // Finishes the question when nothing of it is still to come.
    void finishIfDone(uint32_t window);
    void finish(uint32_t window, bool complete);

    X11SelectionConnection *m_connection;
    std::chrono::milliseconds m_timeout;
    uint32_t m_incr = 0;
    quint64 m_serial = 0;
    // The questions out, by the window each comes from.
    std::map<uint32_t, std::unique_ptr<Question>> m_questions;
};
