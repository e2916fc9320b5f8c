#include "platform/pulse/pulseaudiocapturestream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int nudgeMs = 2;
// Past this much audio still in the source after a nudge, the source did not
// hand over what it held: then a stop waits for it.
constexpr pa_usec_t heldInSourceUsec = 3000;
// How long a server that answers may take to confirm what it was asked.
constexpr int replyTimeoutMs = 1000;

QString describe(int error)
{
    return QString::fromUtf8(pa_strerror(error));
}

// libpulse's main loop on a thread of its own, locked and waited on as
// pa_threaded_mainloop is, which can also read on a clock of its own.
//
// The server sends a record stream each piece its source hands over, as
// often as the busiest client of that source asks (another program at
// 1 ms, or a source that delivers every 5 ms whatever is asked), and each
// piece would wake this thread. Paced, the thread sleeps a whole period
// between looks at the connection and takes everything that came meanwhile
// in one wake; the server queues the rest. Any other thread that locks the
// loop cuts the sleep short and keeps it awake until it unlocks, so that a
// request made under the lock, and the reply it waits for, are never held
// up by the clock.
class PacedLoop
{
public:
    explicit PacedLoop(const char *name) : m_name(name)
    {
        m_loop = pa_mainloop_new();
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_loop)
            pa_mainloop_set_poll_func(m_loop, &PacedLoop::pollThunk, this);
    }

    ~PacedLoop()
    {
        stop();
        if (m_loop)
            pa_mainloop_free(m_loop);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    PacedLoop(const PacedLoop &) = delete;
    PacedLoop &operator=(const PacedLoop &) = delete;

    bool valid() const { return m_loop && m_wake >= 0; }
    pa_mainloop_api *api() const { return pa_mainloop_get_api(m_loop); }

    bool start()
    {
        if (!valid() || m_thread.joinable())
            return false;
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), m_name);
            m_mutex.lock();
            int ignored = 0;
            pa_mainloop_run(m_loop, &ignored);
            m_mutex.unlock();
        });
        return true;
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        lock();
        pa_mainloop_quit(m_loop, 0);
        unlock();
        m_thread.join();
    }

    // From any thread but the loop's own.
    void lock()
    {
        m_outside.fetch_add(1, std::memory_order_acq_rel);
        if (m_paceMs.load(std::memory_order_acquire) > 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        }
        m_mutex.lock();
    }

    void unlock()
    {
        m_mutex.unlock();
        m_outside.fetch_sub(1, std::memory_order_acq_rel);
    }

    // With the lock held, from another thread: releases it until signal().
    void wait()
    {
        std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
        m_signalled.wait(held);
        held.release();
    }

    void signal() { m_signalled.notify_all(); }

    // From any thread. 0: the connection is looked at whenever it has
    // something.
    void setPaceMs(int ms) { m_paceMs.store(std::max(0, ms), std::memory_order_release); }

private:
    using Clock = std::chrono::steady_clock;

    static int pollThunk(struct pollfd *fds, unsigned long count, int timeoutMs, void *self)
    {
        return static_cast<PacedLoop *>(self)->poll(fds, count, timeoutMs);
    }

    // On the loop's thread, which holds the lock everywhere but here.
    int poll(struct pollfd *fds, unsigned long count, int timeoutMs)
    {
        const Clock::time_point entered = Clock::now();
        const int paceMs = m_paceMs.load(std::memory_order_acquire);
        const bool paced = paceMs > 0 && timeoutMs != 0 && m_outside.load(std::memory_order_acquire) == 0;
        m_mutex.unlock();
        int ready = 0;
        if (!paced) {
            ready = ::poll(fds, count, timeoutMs);
        } else {
            // libpulse reads one piece a look: what is left shows at once
            // on the next look, so the connection is looked at until it
            // has nothing before the thread sleeps again.
            if (m_foundLastTime)
                ready = ::poll(fds, count, 0);
            if (ready == 0) {
                const Clock::time_point deadline = timeoutMs > 0
                    ? entered + std::chrono::milliseconds(timeoutMs)
                    : Clock::time_point::max();
                const Clock::time_point until = std::min(m_lastWake + std::chrono::milliseconds(paceMs), deadline);
                bool called = false;
                if (until > entered) {
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - entered).count();
                    const timespec span{time_t(ns / 1000000000), long(ns % 1000000000)};
                    struct pollfd wake{m_wake, POLLIN, 0};
                    called = ::ppoll(&wake, 1, &span, nullptr) > 0;
                }
                std::uint64_t calls = 0;
                called = ::read(m_wake, &calls, sizeof calls) == sizeof calls || called;
                ready = ::poll(fds, count, 0);
                if (ready == 0 && !called) {
                    // Nothing came in a whole period (a stream not open, a
                    // source that stopped): wait for whatever comes.
                    const Clock::time_point now = Clock::now();
                    const int left = deadline == Clock::time_point::max()
                        ? -1
                        : int(std::max<std::int64_t>(
                            0, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
                    if (left != 0)
                        ready = ::poll(fds, count, left);
                }
                m_lastWake = Clock::now();
            }
        }
        m_foundLastTime = ready > 0;
        m_mutex.lock();
        return ready;
    }

    const char *m_name;
    pa_mainloop *m_loop = nullptr;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_signalled;
    std::atomic<int> m_outside{0};
    std::atomic<int> m_paceMs{0};
    // The loop's thread only.
    bool m_foundLastTime = false;
    Clock::time_point m_lastWake;
};

} // namespace

struct PulseAudioCaptureStream::Private
{
    explicit Private(Options o) : options(std::move(o))
    {
        spec.format = PA_SAMPLE_S16NE;
        spec.rate = uint32_t(std::max(1, options.sampleRate));
        spec.channels = uint8_t(std::clamp(options.channelCount, 1, int(PA_CHANNELS_MAX)));
        frameBytes = pa_frame_size(&spec);
        loop.setPaceMs(readMs(recording));
    }

    ~Private()
    {
        if (started) {
            loop.lock();
            stopWantingLocked();
            dropContextLocked();
            loop.unlock();
            loop.stop();
        }
    }

    const Options options;
    pa_sample_spec spec{};
    size_t frameBytes = 2;
    PacedLoop loop{"Murmo.Capture"};
    bool started = false;

    // Everything below is guarded by the main loop's lock.
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    SamplesHandler handler;
    bool recording = false;
    // Bytes taken from the stream since it was opened, holes included: the
    // same count as the write index the server keeps for the stream.
    std::int64_t received = 0;
    // Taken from the stream and not handed on yet (at most a few
    // milliseconds, and a frame split across two pieces).
    std::vector<char> pending;
    int waiters = 0;
    // Requests that wait for their reply, and the replies come so far.
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    bool lastReplySucceeded = false;

    // From a successful open() until close(): a lost stream is reopened by
    // the main loop's thread, into the same handler.
    bool wanted = false;
    bool lost = false;
    InterruptionHandler onInterruption;
    // The one timer of that upkeep, and when it is due (0: not pending).
    pa_time_event *upkeep = nullptr;
    pa_usec_t upkeepDue = 0;
    // No new attempt before `nextAttempt`; one under way gives up at
    // `attemptDeadline` (0: none under way).
    pa_usec_t nextAttempt = 0;
    pa_usec_t attemptDeadline = 0;

    uint32_t fragmentBytes(int ms) const
    {
        const size_t bytes = pa_usec_to_bytes(pa_usec_t(std::max(1, ms)) * PA_USEC_PER_MSEC, &spec);
        return uint32_t(std::max(bytes, frameBytes));
    }

    pa_buffer_attr attributes(int periodMs) const
    {
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr); // the server's choice for the rest
        attr.fragsize = fragmentBytes(periodMs);
        return attr;
    }

    int periodMs(bool recording) const { return recording ? options.recordingPeriodMs : options.idlePeriodMs; }
    int readMs(bool recording) const { return recording ? options.recordingReadMs : options.idlePeriodMs; }

    void signal()
    {
        if (waiters > 0)
            loop.signal();
    }

    // Waits, releasing the lock meanwhile, until `done` holds or the time is
    // up; answers `done`.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs)
    {
        if (done())
            return true;
        if (!context)
            return false;
        const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC;
        pa_time_event *timer = pa_context_rttime_new(
            context, deadline,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                static_cast<Private *>(userdata)->signal();
            },
            this);
        ++waiters;
        while (!done() && pa_rtclock_now() < deadline)
            loop.wait();
        --waiters;
        if (timer)
            loop.api()->time_free(timer);
        return done();
    }

    bool contextReady() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }
    bool streamReady() const
    {
        return contextReady() && stream && pa_stream_get_state(stream) == PA_STREAM_READY;
    }

    // Whenever the connection or the stream changes state: wakes a waiting
    // caller and, for a wanted stream, has the upkeep look at once.
    static void stateChanged(void *userdata)
    {
        auto *self = static_cast<Private *>(userdata);
        self->signal();
        if (self->wanted)
            self->scheduleUpkeep(pa_rtclock_now());
    }

    // A new connection on its way; false when it failed at once.
    bool startConnectLocked(QString *error)
    {
        dropContextLocked();
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Murmo");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "murmo");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "murmo");
        context = pa_context_new_with_proplist(loop.api(), "Murmo", properties);
        pa_proplist_free(properties);
        if (!context) {
            if (error)
                *error = QStringLiteral("PulseAudio could not make a connection.");
            return false;
        }
        pa_context_set_state_callback(
            context, [](pa_context *, void *userdata) { stateChanged(userdata); }, this);
        // Never start a server: the session runs one or there is none.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            if (error)
                *error = describe(pa_context_errno(context));
            dropContextLocked();
            return false;
        }
        return true;
    }

    bool connectLocked(QString *error)
    {
        if (contextReady())
            return true;
        if (!startConnectLocked(error))
            return false;
        waitUntil([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || contextReady(); },
                  options.answerTimeoutMs);
        if (contextReady())
            return true;
        if (error) {
            *error = PA_CONTEXT_IS_GOOD(pa_context_get_state(context))
                ? QStringLiteral("the PulseAudio server did not answer within %1 ms").arg(options.answerTimeoutMs)
                : describe(pa_context_errno(context));
        }
        dropContextLocked();
        return false;
    }

    void dropContextLocked()
    {
        if (!context)
            return;
        releaseStreamLocked();
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // A new record stream on the connection, into `handler`; false when it
    // could not be asked for.
    bool startStreamLocked()
    {
        releaseStreamLocked();
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(context, "Dictation microphone", &spec, &map);
        if (!stream)
            return false;
        received = 0;
        pa_stream_set_state_callback(
            stream, [](pa_stream *, void *userdata) { stateChanged(userdata); }, this);
        pa_stream_set_read_callback(
            stream, [](pa_stream *, size_t, void *userdata) { static_cast<Private *>(userdata)->read(); }, this);
        const pa_buffer_attr attr = attributes(periodMs(recording));
        // The fragment size sets the source's latency, so a long one lets a
        // timer-driven source sleep long.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
        const char *source = options.sourceName.isEmpty() ? nullptr : options.sourceName.constData();
        return pa_stream_connect_record(stream, source, &attr, flags) == 0;
    }

    void releaseStreamLocked()
    {
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        pending.clear();
    }

    // The loop looks at the connection at the stream's pace, and whenever
    // it has something while a connection is being made: each step of that
    // is a reply to wait for, which a paced loop would hold back a period.
    void setLoopPaceLocked(bool asRecording)
    {
        loop.setPaceMs(attemptDeadline != 0 ? 0 : readMs(asRecording));
    }

    void stopWantingLocked()
    {
        wanted = false;
        lost = false;
        attemptDeadline = 0;
        setLoopPaceLocked(recording);
        if (upkeep) {
            loop.api()->time_free(upkeep);
            upkeep = nullptr;
        }
        upkeepDue = 0;
        releaseStreamLocked();
        handler = nullptr;
    }

    // The upkeep runs at `due` (the main loop's clock) unless it is due
    // sooner already.
    void scheduleUpkeep(pa_usec_t due)
    {
        if (upkeepDue != 0 && upkeepDue <= due)
            return;
        upkeepDue = due;
        // Time events run on the wall clock: the wait from now, on it.
        const pa_usec_t now = pa_rtclock_now();
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, due > now ? due - now : 0);
        if (upkeep) {
            loop.api()->time_restart(upkeep, &when);
            return;
        }
        upkeep = loop.api()->time_new(
            loop.api(), &when,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                auto *self = static_cast<Private *>(userdata);
                self->upkeepDue = 0;
                self->keepOpen();
            },
            this);
    }

    // On the main loop's thread: a wanted stream that is not delivering is
    // lost, and is asked for again, on a new connection when the old one is
    // gone, once every reconnectMs until it delivers.
    void keepOpen()
    {
        if (!wanted)
            return;
        const pa_usec_t now = pa_rtclock_now();
        if (streamReady()) {
            attemptDeadline = 0;
            setLoopPaceLocked(recording);
            if (lost) {
                lost = false;
                if (onInterruption)
                    onInterruption(Interruption::restored);
            }
            return;
        }
        const bool underWay = attemptDeadline != 0 && context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))
            && (!stream || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)));
        if (underWay && now < attemptDeadline) {
            // The connection is up: the microphone next.
            if (contextReady() && !stream && !startStreamLocked())
                releaseStreamLocked();
            scheduleUpkeep(attemptDeadline);
            return;
        }
        if (!lost) {
            lost = true;
            // What was taken goes on before the news of the loss.
            handOn(true);
            if (onInterruption)
                onInterruption(Interruption::lost);
        }
        attemptDeadline = 0;
        releaseStreamLocked();
        if (!contextReady())
            dropContextLocked();
        if (now < nextAttempt) {
            scheduleUpkeep(nextAttempt);
            return;
        }
        nextAttempt = now + pa_usec_t(std::max(1, options.reconnectMs)) * PA_USEC_PER_MSEC;
        const bool asked = contextReady() ? startStreamLocked() : startConnectLocked(nullptr);
        attemptDeadline = asked ? now + pa_usec_t(options.answerTimeoutMs) * PA_USEC_PER_MSEC : 0;
        setLoopPaceLocked(recording);
        scheduleUpkeep(asked ? attemptDeadline : nextAttempt);
    }

    // The read callback, on the main loop's thread: everything readable is
    // taken at once.
    void read()
    {
        while (stream && pa_stream_readable_size(stream) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                break;
            take(data, bytes);
            pa_stream_drop(stream);
            received += std::int64_t(bytes);
        }
        handOn(false);
        signal();
    }

    // A server may send a period in several pieces, some a few samples
    // long, and every buffer gets a level of its own: pieces shorter than a
    // recording period wait in `pending` for the rest. What waits is made up
    // to a recording period from the head of the next piece and goes on
    // first; a long piece, or the rest of one, goes on straight from the
    // server's memory, never copied.
    void take(const void *data, size_t bytes)
    {
        if (!data) { // a hole in the stream: silence of its length
            pending.insert(pending.end(), bytes, char(0));
            return;
        }
        const char *piece = static_cast<const char *>(data);
        const size_t minimum = fragmentBytes(options.recordingPeriodMs);
        if (!pending.empty()) {
            size_t top = pending.size() < minimum ? minimum - pending.size() : 0;
            top += (frameBytes - (pending.size() + top) % frameBytes) % frameBytes;
            top = std::min(top, bytes);
            pending.insert(pending.end(), piece, piece + top);
            piece += top;
            bytes -= top;
            if (bytes == 0)
                return;
            handOn(false);
        }
        if (pending.empty() && bytes >= minimum && reinterpret_cast<std::uintptr_t>(piece) % alignof(std::int16_t) == 0) {
            const size_t whole = bytes - bytes % frameBytes;
            if (handler)
                handler(reinterpret_cast<const qint16 *>(piece), qint64(whole / frameBytes));
            pending.insert(pending.end(), piece + whole, piece + bytes);
            return;
        }
        pending.insert(pending.end(), piece, piece + bytes);
    }

    // Hands on the whole frames waiting, once there is a recording period
    // of them, or all of them when `everything` is asked for.
    void handOn(bool everything)
    {
        const size_t whole = pending.size() - pending.size() % frameBytes;
        if (whole == 0 || (!everything && whole < fragmentBytes(options.recordingPeriodMs)))
            return;
        if (handler)
            handler(reinterpret_cast<const qint16 *>(pending.data()), qint64(whole / frameBytes));
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(whole));
    }

    // Waits for the reply to `operation`, which reports through
    // countReply(): the server answers a stream's requests in order.
    bool awaitReply(pa_operation *operation)
    {
        if (!operation)
            return false;
        const std::uint64_t expected = ++requests;
        waitUntil([&] { return replies >= expected || !streamReady(); }, replyTimeoutMs);
        if (replies < expected) {
            // Never to be answered now: count it as done so later requests line up.
            pa_operation_cancel(operation);
            replies = expected;
            lastReplySucceeded = false;
        }
        pa_operation_unref(operation);
        return lastReplySucceeded;
    }

    static void countReply(pa_stream *, int success, void *userdata)
    {
        auto *self = static_cast<Private *>(userdata);
        ++self->replies;
        self->lastReplySucceeded = success != 0;
        self->signal();
    }

    bool setFragmentAndWait(int ms)
    {
        const pa_buffer_attr attr = attributes(ms);
        return awaitReply(pa_stream_set_buffer_attr(stream, &attr, &Private::countReply, this));
    }

    bool updateTimingAndWait()
    {
        return awaitReply(pa_stream_update_timing_info(stream, &Private::countReply, this));
    }

    void applyPaceLocked()
    {
        if (!streamReady())
            return;
        const pa_buffer_attr attr = attributes(periodMs(recording));
        if (pa_operation *operation = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr))
            pa_operation_unref(operation);
    }
};

PulseAudioCaptureStream::PulseAudioCaptureStream() : PulseAudioCaptureStream(Options{}) {}

PulseAudioCaptureStream::PulseAudioCaptureStream(Options options) : d(std::make_unique<Private>(std::move(options))) {}

PulseAudioCaptureStream::~PulseAudioCaptureStream() = default;

bool PulseAudioCaptureStream::connectToServer(QString *error)
{
    if (!d->loop.valid()) {
        if (error)
            *error = QStringLiteral("PulseAudio could not make its main loop.");
        return false;
    }
    if (!d->started) {
        if (!d->loop.start()) {
            if (error)
                *error = QStringLiteral("PulseAudio could not start its main loop.");
            return false;
        }
        d->started = true;
    }
    d->loop.lock();
    const bool connected = d->connectLocked(error);
    d->loop.unlock();
    return connected;
}

int PulseAudioCaptureStream::sampleRate() const
{
    return int(d->spec.rate);
}

int PulseAudioCaptureStream::channelCount() const
{
    return int(d->spec.channels);
}

QString PulseAudioCaptureStream::backendName() const
{
    return QStringLiteral("PulseAudio");
}

bool PulseAudioCaptureStream::open(SamplesHandler handler, QString *error)
{
    close();
    if (!connectToServer(error))
        return false;

    d->loop.lock();
    d->handler = std::move(handler);
    bool opened = false;
    if (d->startStreamLocked()) {
        d->waitUntil(
            [this] {
                return !d->contextReady() || !PA_STREAM_IS_GOOD(pa_stream_get_state(d->stream)) || d->streamReady();
            },
            d->options.answerTimeoutMs);
        opened = d->streamReady();
    }
    if (opened) {
        d->wanted = true;
        d->lost = false;
        d->nextAttempt = 0;
    } else {
        if (error) {
            const int code = d->context ? pa_context_errno(d->context) : PA_OK;
            *error = code != PA_OK ? describe(code) : QStringLiteral("the microphone did not open in time");
        }
        d->stopWantingLocked();
    }
    d->loop.unlock();
    return opened;
}

void PulseAudioCaptureStream::close()
{
    if (!d->started)
        return;
    d->loop.lock();
    d->stopWantingLocked();
    d->loop.unlock();
}

bool PulseAudioCaptureStream::isOpen() const
{
    if (!d->started)
        return false;
    d->loop.lock();
    const bool ready = d->streamReady();
    d->loop.unlock();
    return ready;
}

void PulseAudioCaptureStream::setInterruptionHandler(InterruptionHandler handler)
{
    if (!d->started) {
        d->onInterruption = std::move(handler);
        return;
    }
    d->loop.lock();
    d->onInterruption = std::move(handler);
    d->loop.unlock();
}

void PulseAudioCaptureStream::setPace(Pace pace)
{
    const bool recording = pace == Pace::recording;
    if (!d->started) {
        d->recording = recording;
        d->loop.setPaceMs(d->readMs(recording));
        return;
    }
    d->loop.lock();
    d->setLoopPaceLocked(recording);
    if (d->recording != recording) {
        d->recording = recording;
        d->applyPaceLocked();
    }
    d->loop.unlock();
}

void PulseAudioCaptureStream::deliverCapturedAudio(bool upToThisMoment)
{
    if (!d->started)
        return;
    d->loop.lock();
    if (!d->streamReady()) {
        d->loop.unlock();
        return;
    }
    // A fragment shorter than the one in use makes a timer-driven source
    // hand over at once what it has recorded; the reply to the timing query
    // that follows then names how much the server has queued for us in all,
    // and how much audio the source still holds.
    d->setFragmentAndWait(nudgeMs);
    if (d->updateTimingAndWait()) {
        const pa_timing_info *timing = pa_stream_get_timing_info(d->stream);
        if (timing && !timing->write_index_corrupt) {
            const std::int64_t queued = timing->write_index;
            const pa_usec_t inSource = timing->source_usec;
            d->waitUntil([this, queued] { return !d->streamReady() || d->received >= queued; }, replyTimeoutMs);
            if (upToThisMoment && inSource > heldInSourceUsec) {
                // A source that did not hand over: wait for its next period.
                const pa_usec_t held = std::min<pa_usec_t>(inSource,
                                                           pa_usec_t(2 * d->options.recordingPeriodMs) * PA_USEC_PER_MSEC);
                const std::int64_t target = queued + std::int64_t(pa_usec_to_bytes(held, &d->spec));
                d->waitUntil([this, target] { return !d->streamReady() || d->received >= target; },
                             int(held / PA_USEC_PER_MSEC) + d->options.recordingPeriodMs + 10);
            }
        }
    }
    d->handOn(true);
    d->applyPaceLocked();
    d->loop.unlock();
}
