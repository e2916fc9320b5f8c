#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

struct xcb_connection_t;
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
class X11SelectionAsker : public QObject
{
public:
    struct Answer
    {
        // What the owner gave, by target, for each target it converted
        // (empty bytes when it gave more than one reply carries, in parts).
        QHash<QByteArray, QByteArray> converted;
        // Whether every target was answered, converted or refused; false
        // when the owner did not answer them all by the time-out, or the
        // connection to the X server is gone. Nobody owning the selection
        // refuses every target.
        bool complete = false;
    };

    // `displayName` as xcb_connect takes it (empty: $DISPLAY). The connection
    // is opened at the first question.
    X11SelectionAsker(QByteArray displayName, std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~X11SelectionAsker() override;

    // Asks whoever owns `selection` (an atom name: "CLIPBOARD", "PRIMARY")
    // now for each of `targets`. `answer` is called on a later turn of the
    // event loop, never from within this call; not at all once the asker is
    // gone.
    void ask(const QByteArray &selection, const QList<QByteArray> &targets, std::function<void(const Answer &)> answer);

    // The resource-id base of the asker's connection (0 while none is open):
    // every window its questions come from carries it.
    uint32_t clientBase() const { return m_idBase; }

private:
    struct Question;

    bool connectIfNeeded();
    void disconnect();
    uint32_t atom(const QByteArray &name);
    void readEvents();
    void finish(uint32_t window, bool complete);

    QByteArray m_displayName;
    std::chrono::milliseconds m_timeout;
    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    uint32_t m_root = 0;
    uint32_t m_idBase = 0;
    uint32_t m_incr = 0;
    QHash<QByteArray, uint32_t> m_atoms;
    quint64 m_serial = 0;
    // The questions out, by the window each comes from.
    std::map<uint32_t, std::unique_ptr<Question>> m_questions;
};
