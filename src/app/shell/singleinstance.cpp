/*
 * Allows one running process per lock file. start() loops between taking an exclusive flock on the
 * lock file and connecting to the socket to send one "open-studio" line, until it wins the lock,
 * delivers the line or runs out of patience. The winner then calls listen(), which binds a
 * non-blocking Unix socket that only its owner may use and lets a QSocketNotifier drive
 * acceptClients(). serve() reads one bounded line from each client, drops the connection and runs
 * the stored callback when the line matches. m_clients, m_paused and the notifier's enabled flag
 * together cap the clients served at once and back off when accept fails.
 */
#include "shell/singleinstance.h"

#include "common/murmologging.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The whole request, line end included: serve() compares the line it reads, with its '\n', to this
// byte for byte.
const QByteArray kOpenStudio = QByteArrayLiteral("open-studio\n");

// Starts that find the running Murmo busy wait here, not in its process.
constexpr int kBacklog = 32;
// Out of descriptors: those waiting stay in the kernel's queue meanwhile.
constexpr int kPauseWhenExhaustedMs = 100;
// Pause between rounds of start() while another process holds the lock but did not take the
// request.
constexpr int kAskAgainAfterMs = 100;

// The errno text in the local encoding, for log messages only.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Neither lock nor socket yet; start() and listen() take them.
SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance()
{
    // The socket goes first while the lock is still held: released the other way round, a new
    // start could take the lock and bind its own socket, which closeListener() would then unlink.
    closeListener();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

// E.g. DISPLAY ":0" with no WAYLAND_DISPLAY gives "murmo-instance-_0", since each character
// outside letters, digits, "_", "." and "-" becomes "_". The folder is the runtime location, else
// the temp location.
QString SingleInstance::defaultSocketPath()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = QStringLiteral("none");
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    display.replace(unsafe, QStringLiteral("_"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return folder + QStringLiteral("/murmo-instance-") + display;
}

SingleInstance::Lock SingleInstance::tryLock()
{
    // A second call after success reports held without opening the file again.
    if (m_lockFd >= 0)
        return Lock::held;
    // Close-on-exec: a whisper-cli still running after Murmo died must not
    // keep the lock, or no Murmo could start until it ends.
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The open can fail, e.g. on an unwritable folder or, with O_NOFOLLOW, a symlink at the path;
    // start() then treats the owner as possibly gone.
    if (fd < 0)
        return Lock::unavailable;
    int result;
    // Retried while a signal interrupts it.
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        // The descriptor stays open for the object's life; the lock lasts exactly as long as it
        // does.
        m_lockFd = fd;
        return Lock::held;
    }
    // errno is saved before close() can change it.
    const int error = errno;
    ::close(fd);
    // Only EWOULDBLOCK means another process holds the lock; any other failure is reported as
    // unavailable.
    return error == EWOULDBLOCK ? Lock::heldElsewhere : Lock::unavailable;
}

// One connection attempt, then one write, each bounded by timeoutMs; no reply is awaited.
SingleInstance::Answer SingleInstance::ask(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs)) {
        // Only these two say that nothing listens; a time-out says that
        // something does and has not taken the call yet.
        const bool nobody = socket.error() == QLocalSocket::ServerNotFoundError
            || socket.error() == QLocalSocket::ConnectionRefusedError;
        return nobody ? Answer::nobodyListens : Answer::busy;
    }
    socket.write(kOpenStudio);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    // Delivered only if the line left the buffer within the time.
    return sent ? Answer::delivered : Answer::busy;
}

SingleInstance::Start SingleInstance::start(int patienceMs)
{
    // One deadline across all rounds, not per round.
    const QDeadlineTimer deadline(patienceMs);
    for (;;) {
        // Tried again each round, so a running process that exits while this one waits lets it
        // become the first.
        const Lock lock = tryLock();
        if (lock == Lock::held)
            return Start::first;
        // E.g. 15000 ms of patience gives 1000 ms per ask; with 300 ms left the ask gets 300; an
        // expired deadline gives 1 instead of zero.
        const Answer answer = ask(int(std::clamp<qint64>(deadline.remainingTime(), 1, 1000)));
        if (answer == Answer::delivered)
            return Start::handedOver;
        // Held elsewhere with nobody listening keeps waiting, because that owner may not listen
        // yet; only a lock that cannot be taken at all, with nobody listening, counts as a gone
        // owner.
        if (lock == Lock::unavailable && answer == Answer::nobodyListens) {
            qCWarning(lcShell).noquote()
                << QStringLiteral("cannot lock %1; nothing answers on %2, so it is taken over").arg(lockPath(), m_path);
            // Lets listen() proceed although no lock is held.
            m_mayTakeOver = true;
            return Start::first;
        }
        // Held elsewhere: that Murmo is busy, or still starting and not yet
        // listening.
        if (deadline.hasExpired())
            return Start::noAnswer;
        // Blocks the calling thread between rounds.
        QThread::msleep(kAskAgainAfterMs);
    }
}

bool SingleInstance::listen(std::function<void()> openStudio)
{
    if (m_lockFd < 0 && !m_mayTakeOver) {
        qCWarning(lcShell).noquote() << QStringLiteral("not listening on %1: another Murmo holds it").arg(m_path);
        return false;
    }
    // A second call replaces the previous socket and callback.
    closeListener();
    m_openStudio = std::move(openStudio);

    const QByteArray name = QFile::encodeName(m_path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps room for a terminating zero after the copied name, hence ">=".
    if (std::size_t(name.size()) >= sizeof address.sun_path) {
        qCWarning(lcShell).noquote() << QStringLiteral("cannot listen on %1: the path is too long").arg(m_path);
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));

    // Whatever is at the path was left by a Murmo that is gone: the lock (or
    // a refused connection) says so.
    ::unlink(name.constData());
    // Non-blocking, so the accept loop ends on EAGAIN instead of stalling the event loop;
    // close-on-exec, so child processes do not inherit it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, kBacklog) != 0) {
        // errno is captured before close() and unlink() can overwrite it.
        const QString why = systemError(errno);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name.constData());
        }
        qCWarning(lcShell).noquote() << QStringLiteral("cannot listen on %1 (%2); a second start will find no one "
                                                       "to ask and end")
                                            .arg(m_path, why);
        return false;
    }
    m_listenFd = fd;
    // The notifier is parented to this object and fires while connections wait in the queue.
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptClients);
    return true;
}

void SingleInstance::acceptClients()
{
    // Accepts until the cap is reached or the kernel's queue is empty.
    while (m_clients < maxClients) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Both are transient: the next call may succeed.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Anything else, such as running out of descriptors, pauses accepting; EAGAIN only
            // means the queue is empty.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                pauseAccepting(kPauseWhenExhaustedMs);
            break;
        }
        auto *client = new QLocalSocket(this);
        // On failure the descriptor is closed here, since no socket owns it.
        if (!client->setSocketDescriptor(qintptr(fd))) {
            ::close(fd);
            delete client;
            continue;
        }
        // Decremented again when the client object is destroyed (see serve()).
        ++m_clients;
        serve(client);
    }
    // While paused or at the cap the notifier is off, so it does not fire again and again for
    // connections still queued; the destroyed handler and the pause timer call acceptClients()
    // again to switch it back on.
    if (m_notifier)
        m_notifier->setEnabled(!m_paused && m_clients < maxClients);
}

void SingleInstance::serve(QLocalSocket *client)
{
    // Qt reads no more than this from the socket.
    client->setReadBufferSize(maxRequestBytes);
    // Every way a client ends goes through deleteLater, whose destroyed signal lowers m_clients.
    const auto drop = [client] {
        client->abort();
        client->deleteLater();
    };
    // A freed slot resumes accepting at once unless a pause is running.
    connect(client, &QObject::destroyed, this, [this] {
        --m_clients;
        if (m_notifier && !m_paused)
            acceptClients();
    });
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    // The timer takes the client as context, so it never fires for a client already deleted.
    QTimer::singleShot(clientPatienceMs, client, drop);
    connect(client, &QLocalSocket::readyRead, client, [this, client, drop] {
        // A partial line waits for more data; 64 bytes without a line end drop the client.
        if (!client->canReadLine()) {
            if (client->bytesAvailable() >= maxRequestBytes)
                drop();
            return;
        }
        const QByteArray request = client->readLine(maxRequestBytes + 1);
        // Dropped before the callback runs; any line other than exactly kOpenStudio is ignored.
        drop();
        if (request == kOpenStudio && m_openStudio)
            m_openStudio();
    });
}

void SingleInstance::pauseAccepting(int ms)
{
    // acceptClients() keeps the notifier off while this flag is set.
    m_paused = true;
    QTimer::singleShot(ms, this, [this] {
        m_paused = false;
        // Skipped if the listener was closed during the pause.
        if (m_notifier)
            acceptClients();
    });
}

void SingleInstance::closeListener()
{
    // The notifier is deleted before its descriptor is closed.
    delete m_notifier;
    m_notifier = nullptr;
    // With no socket open, nothing is unlinked, so a path in use by another process stays.
    if (m_listenFd < 0)
        return;
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(QFile::encodeName(m_path).constData());
}
