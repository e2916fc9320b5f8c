#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe at `path`, where a program expects its file.
inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool isFifo(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Runs `work` on a thread of its own and answers whether it ended within
// `timeoutMs`. A reader that blocks in opening the pipe at `fifo` is then
// let go by a writer that opens and closes it, so that a failing test ends
// instead of hanging.
inline bool endsWithin(int timeoutMs, const QString &fifo, const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < timeoutMs)
        QThread::msleep(10);
    const bool inTime = done;
    const QByteArray name = QFile::encodeName(fifo);
    while (!done) {
        // Succeeds only once a reader holds the pipe open: it reads the end at once.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        QThread::msleep(10);
    }
    worker.join();
    return inTime;
}
