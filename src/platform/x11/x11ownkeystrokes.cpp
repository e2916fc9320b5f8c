#include "platform/x11/x11ownkeystrokes.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
// Our events reach the watch within milliseconds; a note that has waited a
// second belongs to a watch that was not there to see it.
constexpr auto kLapse = std::chrono::seconds(1);

struct Note
{
    unsigned keyCode;
    bool press;
    Clock::time_point noted;
};

std::mutex g_lock;
std::deque<Note> g_notes;

void dropLapsed(Clock::time_point now)
{
    while (!g_notes.empty() && now - g_notes.front().noted > kLapse)
        g_notes.pop_front();
}

} // namespace

void X11OwnKeystrokes::note(unsigned keyCode, bool press)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(g_lock);
    dropLapsed(now);
    g_notes.push_back({keyCode, press, now});
}

bool X11OwnKeystrokes::takeIfOurs(unsigned keyCode, bool press)
{
    std::lock_guard lock(g_lock);
    dropLapsed(Clock::now());
    for (auto it = g_notes.begin(); it != g_notes.end(); ++it) {
        if (it->keyCode == keyCode && it->press == press) {
            g_notes.erase(it);
            return true;
        }
    }
    return false;
}
