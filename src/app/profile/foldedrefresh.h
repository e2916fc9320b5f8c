#pragma once

#include <functional>

class QObject;

// A refresh step that may call itself back: resolving the custom avatar may
// make the store publish a repair, whose signal asks for another refresh
// while this one runs. That call is folded into one more pass of the running
// refresh instead of nesting inside it.
class FoldedRefresh
{
public:
    // `pass` works everything out once; `context` owns this and outlives it.
    FoldedRefresh(QObject *context, std::function<void()> pass);

    // Runs passes until none was asked for meanwhile. False when it was
    // itself asked for by a running pass (and only folded into it).
    bool run();
    // One run on a later turn of the event loop, however often it is asked
    // for before then: the store sets the avatar's two paths one after the
    // other, and resolving between the two would find half a pair and drop it.
    void schedule();

private:
    QObject *m_context;
    std::function<void()> m_pass;
    bool m_running = false;
    bool m_again = false;
    bool m_scheduled = false;
};
