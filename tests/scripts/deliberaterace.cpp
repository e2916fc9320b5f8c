// A data race on purpose, built only into the thread-sanitizer run. The other
// thread hands a call to the main thread through Qt's queue of posted events,
// which the tool cannot see, and then writes the counter the call also
// writes, with nothing ordering the two. The run's report must count the race
// on the counter as Murmo's own, whatever form of path the build gave its
// frames, while the suppressions leave out the hand-over of the call itself.
// With --after-a-child the main thread first starts a child process, as
// Murmo starts whisper-cli: the race after it must be reported all the same.
#include <QByteArrayView>
#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QString>

#include <atomic>
#include <thread>

namespace {

int unguarded = 0;
std::atomic<bool> posted{false};

[[gnu::noinline]] void countOnTheOtherThread()
{
    unguarded = unguarded + 1;
}

[[gnu::noinline]] void countOnTheMainThread()
{
    unguarded = unguarded + 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArrayView(argv[1]) == "--after-a-child") {
        QProcess child;
        child.start(QStringLiteral("true"), {});
        if (!child.waitForFinished(30000))
            return 2;
    }
    std::thread other([] {
        const QString made = QStringLiteral("on the other thread");
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [made] {
                if (!made.isEmpty())
                    countOnTheMainThread();
            },
            Qt::QueuedConnection);
        countOnTheOtherThread();
        posted.store(true, std::memory_order_relaxed); // orders nothing
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    // Not through the event loop, whose wake-up would order the call.
    QCoreApplication::sendPostedEvents();
    other.join();
    return unguarded == 3 ? 0 : 1;
}
