#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;

// A connection of our own to the X server for the selections: the asking of
// other programs' selections, the owning of ours, and the pings, all on one
// connection and read in one place, so that what the server sends comes to
// each in the order the server sent it (a program's request for our
// selection before its answer to a ping that followed it).
//
// Its events are read when the server hands them over: a socket notifier on
// the thread that made it. libxcb also reads whatever waits on the socket
// while it writes a request or waits for a reply, and keeps those events in
// a queue of its own, for which the socket never signals again: every call
// that writes or waits for a reply outside the event reading is followed by
// afterIo(), which has the queue read on the next turn of the event loop.
class X11SelectionConnection : public QObject
{
public:
    // Frees what xcb hands out.
    struct FreeReply
    {
        void operator()(void *reply) const { std::free(reply); }
    };
    template <typename T>
    using Reply = std::unique_ptr<T, FreeReply>;
    // Each event, in the order the server sent it; also the errors of
    // requests nobody waited for (response type 0).
    using Listener = std::function<void(const xcb_generic_event_t &)>;

    // `displayName` as xcb_connect takes it (empty: $DISPLAY).
    explicit X11SelectionConnection(QByteArray displayName, QObject *parent = nullptr);
    ~X11SelectionConnection() override;

    // Connects when not connected (again after a break). False when no
    // server answers.
    bool open();
    bool isOpen() const;
    xcb_connection_t *xcb() const { return m_connection; }
    uint32_t root() const { return m_root; }
    // The program that made a window: the resource-id base it carries.
    uint32_t clientOf(uint32_t window) const { return window & ~m_idMask; }
    uint32_t idBase() const { return m_idBase; }
    // The most one request may carry as property data, in bytes.
    qsizetype maxPropertyBytes() const { return m_maxPropertyBytes; }

    // The atom of `name`, interned once for the connection's life (a round
    // trip the first time).
    uint32_t atom(const QByteArray &name);
    // Interns all of `names` in one round trip, skipping those known.
    void internAll(const QList<QByteArray> &names);
    // The names of `atoms`, asked of the server all at once, in their order
    // (empty for one the server does not know).
    QList<QByteArray> namesOf(const QList<uint32_t> &atoms);

    // The server's time now: a zero-length append to a property of
    // `window` (ours, which must select property changes) comes back as an
    // event stamped with it. One round trip.
    uint32_t serverTime(uint32_t window);
    // The window that owns `selection` (0: nobody). One round trip.
    uint32_t selectionOwner(uint32_t selection);
    // Sends what was written; then as afterIo().
    void flush();
    // After a call that wrote or waited for a reply: the events libxcb read
    // meanwhile are read on the next turn of the event loop.
    void afterIo();
    // Reads every event there is now, xcb's own queue first.
    void readEvents();

    void addListener(Listener listener) { m_listeners.push_back(std::move(listener)); }
    // Called once the connection has broken (before it is closed).
    void setOnBroken(std::function<void()> broken) { m_onBroken = std::move(broken); }

private:
    void close();

    QByteArray m_displayName;
    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    uint32_t m_root = 0;
    uint32_t m_idBase = 0;
    uint32_t m_idMask = 0;
    qsizetype m_maxPropertyBytes = 0;
    QHash<QByteArray, uint32_t> m_atoms;
    // Events taken out of xcb's queue while looking for another one, to be
    // handed out in their order.
    std::deque<Reply<xcb_generic_event_t>> m_held;
    std::vector<Listener> m_listeners;
    std::function<void()> m_onBroken;
    bool m_readPosted = false;
    bool m_reading = false;
};
