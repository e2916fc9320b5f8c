#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>

struct xcb_connection_t;
struct xcb_selection_notify_event_t;
struct xcb_property_notify_event_t;
class QSocketNotifier;

// Asks the program that owns an X selection for its contents without
// waiting on it. Qt's own conversion blocks the GUI thread until the owner
// answers or five seconds have passed: a hung owner freezes every window
// meanwhile. Here the question goes out on a connection of our own, its
// answers are read when the X server hands them over (a socket notifier on
// the thread that made the asker, the main thread), and an owner that has
// not answered by the time-out is given up on.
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
    struct Answer
    {
        // What the owner gave, by target, for each target it converted,
        // whole (also when it came in parts).
        QHash<QByteArray, QByteArray> converted;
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

    // `displayName` as xcb_connect takes it (empty: $DISPLAY). The connection
    // is opened at the first question.
    X11SelectionAsker(QByteArray displayName, std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~X11SelectionAsker() override;

    // Asks whoever owns `selection` (an atom name: "CLIPBOARD", "PRIMARY")
    // now for each of `targets`. `answer` is called on a later turn of the
    // event loop, never from within this call; not at all once the asker is
    // gone. What the answers to all targets hold together is kept up to
    // `keepAtMost` bytes; an answer that would go beyond it is left out.
    void ask(const QByteArray &selection, const QList<QByteArray> &targets, std::function<void(const Answer &)> answer,
             qsizetype keepAtMost = kKeepAll);

    // The names of the atoms of an answer to TARGETS, in its order; an
    // empty name for an atom the server does not know. Asked of the X
    // server (never of another program) on the asker's connection.
    QList<QByteArray> atomNames(const QByteArray &atoms);

    // The resource-id base of the asker's connection (0 while none is open):
    // every window its questions come from carries it.
    uint32_t clientBase() const { return m_idBase; }

private:
    struct Question;

    bool connectIfNeeded();
    void disconnect();
    uint32_t atom(const QByteArray &name);
    // Interns all of `names` in one round trip, skipping those known.
    void internAll(const QList<QByteArray> &names);
    void readEvents();
    void answered(const xcb_selection_notify_event_t &notify);
    void partCame(const xcb_property_notify_event_t &notify);
    // Finishes the question when nothing of it is still to come.
    void finishIfDone(uint32_t window);
    void finish(uint32_t window, bool complete);

    QByteArray m_displayName;
    std::chrono::milliseconds m_timeout;
    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    uint32_t m_root = 0;
    uint32_t m_idBase = 0;
    uint32_t m_incr = 0;
    QHash<QByteArray, uint32_t> m_atoms;
    QHash<uint32_t, QByteArray> m_names;
    quint64 m_serial = 0;
    // The questions out, by the window each comes from.
    std::map<uint32_t, std::unique_ptr<Question>> m_questions;
};
