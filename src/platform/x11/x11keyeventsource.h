#pragma once

#include "platform/keyeventsource.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// The key source of an X11 session: XInput2 raw key events of every master
// keyboard, selected on the root window of a connection of its own. Raw events
// are delivered to us besides the focused client, so the key is never grabbed
// and nothing is changed for the application that has the focus. The events
// are read on the thread "Murmo.GlobalHotkey", which also makes the
// connection (start() does not wait for the server), and a new one when
// another client ends it (XKillClient) or it breaks, for as long as the
// server is there.
class X11KeyEventSource : public KeyEventSource
{
public:
    // `displayName` as XOpenDisplay takes it (empty: $DISPLAY). `serverGone`,
    // asked on that thread before each new try, tells that the server itself
    // went away (the application's own connection to it broke): the watch
    // then ends, rather than try a server that may by then be another one
    // under the same name. Without it the watch keeps trying.
    explicit X11KeyEventSource(QByteArray displayName, std::function<bool()> serverGone = {});
    ~X11KeyEventSource() override;

    bool start(int keyCode, Handler handler) override;
    void stop() override;
    bool isRunning() const override;

    static constexpr const char *threadName = "Murmo.GlobalHotkey";

private:
    QByteArray m_displayName;
    std::function<bool()> m_serverGone;
    QThread *m_thread = nullptr;
    int m_wakeFd = -1;
    // Shared with the reading thread, which clears it when it ends.
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
};
