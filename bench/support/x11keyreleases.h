#pragma once

// Key releases as the X server stamps them, for benchmarks that time what
// follows a release: a connection of its own that hears the raw release of
// any key on its own thread (the X server stamps its events with its
// monotonic clock in milliseconds), and a listener that notes, for each key
// it watches, the latest release's time stamp and when the listener had it
// (no client sees the release sooner).

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace BenchX11 {

// The monotonic clock, which the X server also stamps its events with.
inline long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// X times are milliseconds of the server's monotonic clock, cut to 32
// bits: place them on the full clock next to a moment known to follow.
inline long long serverTimeToNs(Time serverMs, long long afterNs)
{
    const unsigned long long afterMs = (unsigned long long)(afterNs / 1000000);
    const unsigned int behind = (unsigned int)(afterMs) - (unsigned int)(serverMs);
    return (long long)(afterMs - behind) * 1000000;
}

// A connection to the display that hears every raw key release and runs
// its events through handlers on a thread of its own, which alone uses the
// connection once started.
class RawKeyConnection
{
public:
    // The key code and the server's time of a release.
    using OnRelease = std::function<void(int keyCode, Time serverTime)>;
    // Any other event.
    using OnEvent = std::function<void(XEvent &event)>;

    RawKeyConnection() = default;
    ~RawKeyConnection()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        else if (m_display)
            XCloseDisplay(m_display);
    }
    RawKeyConnection(const RawKeyConnection &) = delete;
    RawKeyConnection &operator=(const RawKeyConnection &) = delete;

    // Opens the connection and selects the raw releases; false without a
    // display or XInput 2.2. Set-up on display() may follow, before run().
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        int event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)
            || XIQueryVersion(m_display, &major, &minor) != Success)
            return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
        XISetMask(bits, XI_RawKeyRelease);
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        return true;
    }
    Display *display() const { return m_display; }

    void run(OnRelease onRelease, OnEvent onEvent = {})
    {
        XSync(m_display, False);
        m_thread = std::thread([this, onRelease = std::move(onRelease), onEvent = std::move(onEvent)] {
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            while (!m_stop) {
                if (!XPending(m_display)) {
                    poll(&fd, 1, 50);
                    continue;
                }
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == GenericEvent && event.xcookie.extension == m_opcode) {
                    if (XGetEventData(m_display, &event.xcookie)) {
                        const auto *raw = static_cast<const XIRawEvent *>(event.xcookie.data);
                        if (event.xcookie.evtype == XI_RawKeyRelease)
                            onRelease(raw->detail, raw->time);
                        XFreeEventData(m_display, &event.xcookie);
                    }
                } else if (onEvent) {
                    onEvent(event);
                }
            }
            XCloseDisplay(m_display);
        });
    }

private:
    Display *m_display = nullptr;
    int m_opcode = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class KeyReleaseListener
{
public:
    explicit KeyReleaseListener(std::set<int> keyCodes) : m_keyCodes(std::move(keyCodes)) {}

    bool start()
    {
        if (!m_connection.open())
            return false;
        m_connection.run([this](int keyCode, Time serverTime) {
            const long long received = nowNs();
            if (!m_keyCodes.count(keyCode))
                return;
            std::lock_guard lock(m_mutex);
            m_latest[keyCode] = {serverTimeToNs(serverTime, received), received};
        });
        return true;
    }

    struct Release
    {
        long long serverNs = 0;   // the event's time stamp
        long long receivedNs = 0; // when this listener had it
    };
    // The latest release of `keyCode`; zeros before the first.
    Release latest(int keyCode) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_latest.find(keyCode);
        return it == m_latest.end() ? Release{} : it->second;
    }

private:
    const std::set<int> m_keyCodes;
    mutable std::mutex m_mutex;
    std::map<int, Release> m_latest;
    // Last: its thread ends before the rest goes.
    RawKeyConnection m_connection;
};

} // namespace BenchX11
