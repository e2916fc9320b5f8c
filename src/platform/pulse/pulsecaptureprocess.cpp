/*
 * Runs microphone capture in a separate program and hands its audio to a handler here, falling
 * back to another AudioCaptureStream when that program cannot be started or does not answer.
 * spawn() starts the program with a shared memory ring and a packet socket. A reader thread
 * receives its messages: it passes ring audio to the handler and records answers under `mutex`,
 * and it wakes owner-thread calls that wait in await(). Calls that expect an answer tag their
 * question with a fresh sequence number and wait for that number to come back. close() and the
 * destructor end the process through stop(), and open() always closes any earlier process first.
 */
#include "platform/pulse/pulsecaptureprocess.h"

#include "platform/pulse/capturechannel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace CaptureChannel;
using Clock = std::chrono::steady_clock;

// A start, a query or a delivery answers within this time or never.
constexpr auto answerTimeout = std::chrono::seconds(5);

} // namespace

struct PulseCaptureProcess::Private
{
    // frameBytes is two bytes per channel, so mono gives 2. capacityFrames is seconds times rate,
    // so 2 s at 16000 Hz gives 32000 frames; both are floored at 1 to keep the modulo and sizes
    // nonzero.
    Private(Options o, std::unique_ptr<AudioCaptureStream> f) : options(std::move(o)), fallback(std::move(f))
    {
        frameBytes = std::uint32_t(sizeof(qint16) * std::max(1, options.stream.channelCount));
        capacityFrames = std::uint32_t(std::max(1, options.ringSeconds) * std::max(1, options.stream.sampleRate));
    }

    const Options options;
    std::unique_ptr<AudioCaptureStream> fallback;
    // True only while the fallback stream, not the process, is the one open; every public call
    // checks it first.
    bool fallbackServes = false;
    Pace pace = Pace::idle;
    std::uint32_t frameBytes = 2;
    std::uint32_t capacityFrames = 0;

    // The capture process and what is shared with it; set while it runs.
    pid_t pid = 0;
    int socket = -1;
    void *ring = nullptr;
    size_t ringSize = 0;
    std::thread reader;

    std::mutex mutex;
    std::condition_variable answered;
    // Guarded by `mutex`.
    bool ended = false;
    bool startAnswered = false;
    QString startError;
    // nextSeq numbers each question; deliveredSeq and openStateSeq hold the number of the latest
    // answer. A late answer to a question that timed out therefore never satisfies a newer one.
    std::uint32_t nextSeq = 0;
    std::uint32_t deliveredSeq = 0;
    std::uint32_t openStateSeq = 0;
    bool lastOpenState = false;

    // The handler runs on the reader thread and, while recording, on the
    // owner thread (takeArrivedAudio()): one at a time.
    std::mutex handing;
    // Guarded by `handing`.
    SamplesHandler handler;
    // Running count of frames already handed over; it is compared with the header's `written`
    // count and never rewinds while the process runs.
    std::uint64_t taken = 0;

    RingHeader *header() const { return static_cast<RingHeader *>(ring); }

    bool send(const Message &message) { return sendMessage(socket, message); }

    // Hands the handler what the ring holds up to `upTo` and was not handed
    // yet: no more than half the ring, the newest, so that what is read is
    // never what the capture process writes meanwhile.
    void take(std::uint64_t upTo)
    {
        std::lock_guard lock(handing);
        if (upTo <= taken)
            return;
        const std::uint64_t keep = capacityFrames / 2;
        // The reader has fallen behind by more than half the ring, so older frames are skipped.
        // For example, with capacity 32000, taken 0 and upTo 40000, taken jumps to 24000. The loop
        // then hands 8000 frames from offset 24000 and 8000 from offset 0.
        if (upTo - taken > keep)
            taken = upTo - keep;
        const char *data = static_cast<const char *>(ring) + dataOffset;
        while (taken < upTo) {
            const std::uint64_t at = taken % capacityFrames;
            // A piece stops at the ring's end so that each handler call gets one contiguous block;
            // a wrapped span takes two calls.
            const std::uint64_t piece = std::min<std::uint64_t>(upTo - taken, capacityFrames - at);
            if (handler)
                handler(reinterpret_cast<const qint16 *>(data + at * frameBytes), qint64(piece));
            taken += piece;
        }
        // Publishes progress to the capture process through the shared header.
        header()->taken.store(taken, std::memory_order_release);
    }

    void read()
    {
        pthread_setname_np(pthread_self(), "Murmo.Capture");
        for (;;) {
            Message message;
            // Receiving fails once the socket is shut down or the process exits, and that ends the
            // thread.
            if (!receiveMessage(socket, message))
                break;
            switch (message.op) {
            case opened: {
                std::lock_guard lock(mutex);
                startAnswered = true;
                // The text is clamped to the buffer's size. Empty text means the microphone
                // opened, and any other text is the reason it did not.
                startError = QString::fromUtf8(message.text, std::min<int>(message.textLength, sizeof message.text));
                answered.notify_all();
                break;
            }
            case captured:
                take(header()->written.load(std::memory_order_acquire));
                break;
            case delivered: {
                // Takes up to the later of the frame count the answer names and what the ring
                // reports written, then releases the waiting deliverCapturedAudio().
                take(std::max<std::uint64_t>(message.frames, header()->written.load(std::memory_order_acquire)));
                std::lock_guard lock(mutex);
                deliveredSeq = message.seq;
                answered.notify_all();
                break;
            }
            case openState: {
                std::lock_guard lock(mutex);
                openStateSeq = message.seq;
                lastOpenState = message.arg != 0;
                answered.notify_all();
                break;
            }
            default:
                break;
            }
        }
        // Marks the channel dead so that waiters stop at once instead of running out the timeout.
        std::lock_guard lock(mutex);
        ended = true;
        answered.notify_all();
    }

    template<typename Done>
    bool await(Done done)
    {
        std::unique_lock lock(mutex);
        // True only if `done` held before the five-second limit and the reader had not ended.
        return answered.wait_until(lock, Clock::now() + answerTimeout, [&] { return ended || done(); }) && !ended;
    }

    // Starts the capture process with its ends of the socket and the ring;
    // false when it cannot be started at all.
    bool spawn()
    {
        if (options.program.isEmpty() || !QFileInfo(options.program).isExecutable())
            return false;
        ringSize = ringBytes(capacityFrames, frameBytes);
        const int memory = memfd_create("murmo-capture-ring", MFD_CLOEXEC);
        if (memory < 0)
            return false;
        if (ftruncate(memory, off_t(ringSize)) != 0) {
            ::close(memory);
            return false;
        }
        ring = mmap(nullptr, ringSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
        if (ring == MAP_FAILED) {
            ring = nullptr;
            ::close(memory);
            return false;
        }
        // Builds the header inside the fresh shared mapping before its counts are set for the
        // process to read.
        new (ring) RingHeader{};
        header()->capacityFrames = capacityFrames;
        header()->frameBytes = frameBytes;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            ::close(memory);
            dropRing();
            return false;
        }
        // Out of the way of the numbers they get in the child, so that each
        // duplication there is a real one and clears close-on-exec.
        const int childSocket = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        const int childRing = fcntl(memory, F_DUPFD_CLOEXEC, 10);
        ::close(pair[1]);
        ::close(memory);

        const QByteArray program = QFile::encodeName(options.program);
        const QByteArray rate = QByteArray::number(options.stream.sampleRate);
        const QByteArray channels = QByteArray::number(options.stream.channelCount);
        const QByteArray idle = QByteArray::number(options.stream.idlePeriodMs);
        const QByteArray recording = QByteArray::number(options.stream.recordingPeriodMs);
        // The program is started with rate, channels, idle period and recording period as
        // arguments, and the source name is added only when one is set.
        std::vector<char *> arguments{const_cast<char *>(program.constData()), const_cast<char *>(rate.constData()),
                                      const_cast<char *>(channels.constData()), const_cast<char *>(idle.constData()),
                                      const_cast<char *>(recording.constData())};
        if (!options.stream.sourceName.isEmpty())
            arguments.push_back(const_cast<char *>(options.stream.sourceName.constData()));
        arguments.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        bool ok = childSocket >= 0 && childRing >= 0;
        ok = ok && posix_spawn_file_actions_adddup2(&actions, childSocket, socketFd) == 0
            && posix_spawn_file_actions_adddup2(&actions, childRing, ringFd) == 0;
        pid_t child = 0;
        ok = ok && posix_spawn(&child, program.constData(), &actions, nullptr, arguments.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (childSocket >= 0)
            ::close(childSocket);
        if (childRing >= 0)
            ::close(childRing);
        if (!ok) {
            ::close(pair[0]);
            dropRing();
            return false;
        }
        // Resets the start state before the reader thread exists, so that an answer from this
        // process is never mixed with one from a previous run.
        pid = child;
        socket = pair[0];
        {
            std::lock_guard lock(mutex);
            ended = false;
            startAnswered = false;
            startError.clear();
        }
        taken = 0;
        reader = std::thread([this] { read(); });
        return true;
    }

    void dropRing()
    {
        if (ring)
            munmap(ring, ringSize);
        ring = nullptr;
    }

    // Ends the capture process: its end of the socket closes, it closes its
    // stream and exits; one that does not is killed.
    void stop()
    {
        // Nothing runs; this is the case with the fallback open or after an earlier stop.
        if (!pid)
            return;
        ::shutdown(socket, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        ::close(socket);
        socket = -1;
        // Polls every millisecond for up to two seconds for the process to exit, then kills it.
        // Each path reaps the child.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pid = 0;
        handler = nullptr;
        dropRing();
    }
};

QString PulseCaptureProcess::installedProgram()
{
    // The environment variable takes precedence; otherwise the program is expected beside the
    // application's executable.
    const QString named = qEnvironmentVariable("MURMO_CAPTURE_PROGRAM");
    if (!named.isEmpty())
        return named;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/murmo-capture");
}

PulseCaptureProcess::PulseCaptureProcess(Options options, std::unique_ptr<AudioCaptureStream> fallback)
    : d(std::make_unique<Private>(std::move(options), std::move(fallback)))
{
}

PulseCaptureProcess::~PulseCaptureProcess()
{
    close();
}

QString PulseCaptureProcess::backendName() const
{
    return QStringLiteral("PulseAudio");
}

int PulseCaptureProcess::sampleRate() const
{
    return std::max(1, d->options.stream.sampleRate);
}

int PulseCaptureProcess::channelCount() const
{
    return std::max(1, d->options.stream.channelCount);
}

bool PulseCaptureProcess::open(SamplesHandler handler, QString *error)
{
    close();
    d->handler = handler;
    if (d->spawn()) {
        // Waits for the process to report whether it opened its stream.
        const bool answered = d->await([this] { return d->startAnswered; });
        QString why;
        {
            std::lock_guard lock(d->mutex);
            why = d->startError;
        }
        // A pace of recording set before open is passed on now, since the new process starts
        // without it.
        if (answered && why.isEmpty()) {
            if (d->pace == Pace::recording)
                d->send(Message{CaptureChannel::setPace, 1});
            return true;
        }
        const bool started = answered;
        d->stop();
        // The process answered with a reason, so the fallback is not tried. A process that never
        // answered, or that could not be spawned, falls through to the fallback below.
        if (started) { // it ran and could not open the microphone: neither could we
            if (error)
                *error = why;
            return false;
        }
    }
    d->handler = nullptr;
    if (!d->fallback) {
        if (error)
            *error = QStringLiteral("murmo-capture did not start");
        return false;
    }
    // Pace is applied before the fallback opens so it starts at the current pace.
    d->fallback->setPace(d->pace);
    d->fallbackServes = d->fallback->open(std::move(handler), error);
    return d->fallbackServes;
}

void PulseCaptureProcess::close()
{
    if (d->fallbackServes) {
        d->fallback->close();
        d->fallbackServes = false;
    }
    d->stop();
}

bool PulseCaptureProcess::isOpen() const
{
    // The answer is the fallback's own when it serves; otherwise the process is asked, with a wait
    // of up to five seconds, and a dead channel, failed send or timeout reads as closed.
    if (d->fallbackServes)
        return d->fallback->isOpen();
    if (!d->pid)
        return false;
    std::uint32_t seq;
    {
        std::lock_guard lock(d->mutex);
        if (d->ended)
            return false;
        seq = ++d->nextSeq;
    }
    Message ask;
    ask.op = askOpen;
    ask.seq = seq;
    if (!d->send(ask))
        return false;
    if (!d->await([this, seq] { return d->openStateSeq == seq; }))
        return false;
    std::lock_guard lock(d->mutex);
    return d->lastOpenState;
}

void PulseCaptureProcess::setPace(Pace pace)
{
    // The pace is stored even with nothing open, so that the next open() applies it.
    d->pace = pace;
    if (d->fallbackServes) {
        d->fallback->setPace(pace);
        return;
    }
    // The fallback is kept at the same pace even while idle.
    if (d->fallback)
        d->fallback->setPace(pace);
    if (d->pid)
        d->send(Message{CaptureChannel::setPace, std::uint8_t(pace == Pace::recording ? 1 : 0)});
}

void PulseCaptureProcess::deliverCapturedAudio(bool upToThisMoment)
{
    if (d->fallbackServes) {
        d->fallback->deliverCapturedAudio(upToThisMoment);
        return;
    }
    if (!d->pid)
        return;
    std::uint32_t seq;
    {
        std::lock_guard lock(d->mutex);
        if (d->ended)
            return;
        seq = ++d->nextSeq;
    }
    Message ask;
    ask.op = deliver;
    ask.arg = upToThisMoment ? 1 : 0;
    ask.seq = seq;
    // Blocks until the process confirms delivery and the reader has handed those frames on, or
    // until the timeout or channel end.
    if (d->send(ask))
        d->await([this, seq] { return d->deliveredSeq == seq; });
}

void PulseCaptureProcess::takeArrivedAudio()
{
    // Acts only while recording with the process serving. `handing` inside take() keeps this
    // owner-thread call from overlapping the reader's.
    if (d->fallbackServes || !d->pid || d->pace != Pace::recording)
        return;
    d->take(d->header()->written.load(std::memory_order_acquire));
}

qint64 PulseCaptureProcess::processId() const
{
    // Zero when no capture process is running or the fallback serves.
    return d->fallbackServes ? 0 : qint64(d->pid);
}
