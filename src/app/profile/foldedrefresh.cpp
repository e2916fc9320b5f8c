/*
 * Runs the pass in a loop so that a request made during a pass adds one more pass instead of
 * nesting, and merges scheduled requests into one posted run.
 */
#include "profile/foldedrefresh.h"

#include "common/workers.h"

#include <utility>

FoldedRefresh::FoldedRefresh(QObject *context, std::function<void()> pass)
    : m_context(context)
    , m_pass(std::move(pass))
{
}

bool FoldedRefresh::run()
{
    if (m_running) {
        m_again = true;
        return false;
    }
    m_running = true;
    do {
        m_again = false;
        m_pass();
    } while (m_again);
    m_running = false;
    return true;
}

void FoldedRefresh::schedule()
{
    // Only the first request before the posted run clears the flag posts anything.
    if (std::exchange(m_scheduled, true))
        return;
    Workers::post(m_context, [this] {
        m_scheduled = false;
        run();
    });
}
