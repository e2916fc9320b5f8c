// One Murmo per session: later starts, what a Murmo that is gone left
// behind, strangers on the socket and a flood of idle connections.

#include "shell/singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using Start = SingleInstance::Start;

namespace {

const char kHold[] = "--hold";

sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(sizeof address.sun_path - 1, std::size_t(name.size())));
    return address;
}

bool isSocket(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// `tst_singleinstance --hold <socket> <descriptor limit>`: a running Murmo
// in a process of its own. Prints "listening" once it listens and "studio"
// for every request to open the Studio.
int holdInstance(const char *path, rlim_t limit)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = limit;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
        return 3;
    int argc = 1;
    char name[] = "holder";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SingleInstance instance(QFile::decodeName(path));
    if (instance.start(1000) != Start::first || !instance.listen([] {
            std::puts("studio");
            std::fflush(stdout);
        }))
        return 2;
    std::puts("listening");
    std::fflush(stdout);
    return app.exec();
}

// The holder's lines so far.
struct Holder
{
    QProcess process;
    QByteArray output;

    int count(const QByteArray &line)
    {
        output += process.readAllStandardOutput();
        return int(output.split('\n').count(line));
    }
};

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    // A second start finds the first and asks it for the Studio; the first
    // goes on answering.
    void aLaterStartHandsOverToTheRunningOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("instance"));
        SingleInstance first(path);
        QCOMPARE(first.start(200), Start::first);
        int requests = 0;
        QVERIFY(first.listen([&] { ++requests; }));

        for (int start = 1; start <= 2; ++start) {
            SingleInstance later(path);
            QCOMPARE(later.start(), Start::handedOver);
            QTRY_COMPARE(requests, start);
        }
        QVERIFY(isSocket(path));
    }

    // Nothing of a Murmo that is gone stops the next one: no lock is held,
    // so whatever is at the socket's path is replaced.
    void whatAMurmoThatIsGoneLeftIsTakenOver_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("a file") << QStringLiteral("file");
        QTest::newRow("a socket nobody listens on") << QStringLiteral("socket");
        QTest::newRow("a socket and its lock file") << QStringLiteral("socket+lock");
        QTest::newRow("no lock to be had, a socket nobody listens on") << QStringLiteral("socket, no lock");
    }

    void whatAMurmoThatIsGoneLeftIsTakenOver()
    {
        QFETCH(QString, left);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("instance"));
        SingleInstance instance(path);
        if (left == QLatin1String("file")) {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        } else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = addressOf(path);
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        }
        if (left.endsWith(QLatin1String("no lock"))) {
            QVERIFY(QDir().mkpath(instance.lockPath()));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot lock .*taken over$")));
        } else if (left.endsWith(QLatin1String("lock"))) {
            QFile lock(instance.lockPath());
            QVERIFY(lock.open(QIODevice::WriteOnly));
        }

        QCOMPARE(instance.start(200), Start::first);
        int requests = 0;
        QVERIFY(instance.listen([&] { ++requests; }));
        QCOMPARE(SingleInstance(path).start(), Start::handedOver);
        QTRY_COMPARE(requests, 1);
    }

    // The first Murmo holds its lock before it listens: a start in between
    // waits for it and never becomes a second Murmo.
    void aStartWhileTheFirstIsNotListeningYetDoesNotRunBesideIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("instance"));
        SingleInstance first(path);
        QCOMPARE(first.start(), Start::first);

        SingleInstance early(path);
        QCOMPARE(early.start(300), Start::noAnswer);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^not listening on .*another Murmo holds it$")));
        QVERIFY(!early.listen({}));
        QVERIFY(!QFileInfo::exists(path));

        int requests = 0;
        QVERIFY(first.listen([&] { ++requests; }));
        QCOMPARE(SingleInstance(path).start(), Start::handedOver);
        QTRY_COMPARE(requests, 1);
    }

    // A client that says nothing, too much or the wrong thing is dropped
    // and opens nothing.
    void strangersAreDropped_data()
    {
        QTest::addColumn<QByteArray>("words");
        QTest::newRow("silence") << QByteArray();
        QTest::newRow("another request") << QByteArray("quit\n");
        QTest::newRow("a long line") << QByteArray(SingleInstance::maxRequestBytes * 2, 'x') + '\n';
        QTest::newRow("a megabyte without a line end") << QByteArray(1 << 20, 'x');
    }

    void strangersAreDropped()
    {
        QFETCH(QByteArray, words);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("instance"));
        SingleInstance instance(path);
        QCOMPARE(instance.start(200), Start::first);
        int requests = 0;
        QVERIFY(instance.listen([&] { ++requests; }));

        QLocalSocket stranger;
        stranger.connectToServer(path);
        QVERIFY(stranger.waitForConnected(1000));
        stranger.write(words);
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(requests, 0);
        QCOMPARE(SingleInstance(path).start(), Start::handedOver);
        QTRY_COMPARE(requests, 1);
    }

    // 1,100 idle connections against a Murmo allowed 1,024 descriptors: a
    // later start is neither refused for good nor run as a second Murmo,
    // and the first keeps its socket.
    void aFloodOfIdleConnectionsDisplacesNothing()
    {
        rlimit files{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
        rlim_t holderLimit = 1024;
        rlim_t flood = 1100;
        const rlim_t needed = flood + 256;
        if (files.rlim_max != RLIM_INFINITY && files.rlim_max < needed) {
            holderLimit = files.rlim_max / 2;
            flood = holderLimit + 76;
        }
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < flood + 256) {
            files.rlim_cur = std::min(files.rlim_max, flood + 256);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
        }

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("instance"));
        Holder holder;
        holder.process.start(QCoreApplication::applicationFilePath(),
                             {QString::fromLatin1(kHold), path, QString::number(holderLimit)});
        QTRY_COMPARE_WITH_TIMEOUT(holder.count("listening"), 1, 20000);

        // Connections that find the queue full are tried again, for a few
        // seconds, as a client that will not give up would.
        std::vector<int> idle;
        const sockaddr_un address = addressOf(path);
        const QDeadlineTimer floodTime(3000);
        while (idle.size() < flood && !floodTime.hasExpired()) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY2(fd >= 0, std::strerror(errno));
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
                idle.push_back(fd);
                continue;
            }
            const int error = errno;
            ::close(fd);
            if (error != EAGAIN)
                break;
            QThread::msleep(1);
        }

        SingleInstance later(path);
        QCOMPARE(later.start(60000), Start::handedOver);
        QTRY_COMPARE_WITH_TIMEOUT(holder.count("studio"), 1, 30000);
        QVERIFY(isSocket(path));
        QCOMPARE(holder.process.state(), QProcess::Running);

        for (const int fd : idle)
            ::close(fd);
        QCOMPARE(SingleInstance(path).start(), Start::handedOver);
        QTRY_COMPARE_WITH_TIMEOUT(holder.count("studio"), 2, 30000);
        holder.process.kill();
        holder.process.waitForFinished();
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], kHold) == 0)
        return holdInstance(argv[2], rlim_t(std::strtoull(argv[3], nullptr, 10)));
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
