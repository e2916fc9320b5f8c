#pragma once

// When the X server released a key: the time stamp of the raw release
// event, read on a connection and a thread of its own (the X server stamps
// its events with its monotonic clock in milliseconds), and when that
// listener received it (no client sees the release sooner).

#include <atomic>
#include <chrono>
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

class KeyReleaseListener
{
public:
    explicit KeyReleaseListener(std::set<int> keyCodes) : m_keyCodes(std::move(keyCodes)) {}
    ~KeyReleaseListener()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        else if (m_display)
            XCloseDisplay(m_display);
    }
    KeyReleaseListener(const KeyReleaseListener &) = delete;
    KeyReleaseListener &operator=(const KeyReleaseListener &) = delete;

    bool start()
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
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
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
    void run()
    {
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        while (!m_stop) {
            if (!XPending(m_display)) {
                poll(&fd, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            const long long received = nowNs();
            if (event.type != GenericEvent || event.xcookie.extension != m_opcode
                || !XGetEventData(m_display, &event.xcookie))
                continue;
            const auto *raw = static_cast<const XIRawEvent *>(event.xcookie.data);
            if (event.xcookie.evtype == XI_RawKeyRelease && m_keyCodes.count(raw->detail)) {
                std::lock_guard lock(m_mutex);
                m_latest[raw->detail] = {serverTimeToNs(raw->time, received), received};
            }
            XFreeEventData(m_display, &event.xcookie);
        }
        XCloseDisplay(m_display);
    }

    const std::set<int> m_keyCodes;
    Display *m_display = nullptr;
    int m_opcode = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<int, Release> m_latest;
};

} // namespace BenchX11
