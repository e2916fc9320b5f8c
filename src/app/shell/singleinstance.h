#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalSocket;
class QSocketNotifier;

// One Murmo per user and display. The running one holds a lock file (flock)
// for as long as it lives and listens on a local socket beside it in the
// user's private runtime folder; a later start only asks it to open the
// Studio and ends. The lock, not an unanswered connection, tells a Murmo that
// is busy or still starting from one that is gone: a second start never runs
// beside a living first one (every dictation would be recorded and pasted
// twice), and only a start that holds the lock replaces a socket left by a
// Murmo that crashed.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Start {
        // No other Murmo lives: this one holds the lock; `listen` next.
        first,
        // The running Murmo was asked to open its Studio: this start ends.
        handedOver,
        // A Murmo lives but did not take the request in time: this start
        // ends all the same.
        noAnswer,
    };

    // `socketPath` defaults to the user's runtime folder, named after the
    // display; the lock file is the same path with ".lock".
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    // Removes the socket, then lets go of the lock.
    ~SingleInstance() override;

    static QString defaultSocketPath();
    QString socketPath() const { return m_path; }
    QString lockPath() const { return m_path + QStringLiteral(".lock"); }

    // Blocks up to `patienceMs`, asking again while the running Murmo is busy
    // or still starting.
    Start start(int patienceMs = 15000);
    // Only after `start()` gave `first`: `openStudio` runs for every later
    // start. False (logged) when the socket cannot be made.
    bool listen(std::function<void()> openStudio);

    // Requests are one short line; more than this without a line end, or
    // nothing within `clientPatienceMs`, and the client is dropped.
    static constexpr int maxRequestBytes = 64;
    static constexpr int clientPatienceMs = 1000;
    // Clients served at once; later ones wait in the kernel's queue, so a
    // flood of idle connections costs a bounded number of descriptors.
    static constexpr int maxClients = 16;

private:
    enum class Answer { delivered, nobodyListens, busy };
    enum class Lock { held, heldElsewhere, unavailable };

    Lock tryLock();
    Answer ask(int timeoutMs);
    void acceptClients();
    void serve(QLocalSocket *client);
    void pauseAccepting(int ms);
    void closeListener();

    QString m_path;
    int m_lockFd = -1;
    // Nothing listens and no lock could be taken: the socket may be replaced.
    bool m_mayTakeOver = false;
    int m_listenFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    int m_clients = 0;
    bool m_paused = false;
    std::function<void()> m_openStudio;
};
