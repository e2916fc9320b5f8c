#pragma once

#include "platform/keyeventsource.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// The press and release edges of one key out of a stream of its events:
// repeated presses while held and releases while not held report nothing.
// A hold during which another key went down is a chord, reported once. The
// loss of the watch ends a hold unseen (a release after it is not the
// hold's); the watch in place, at its start or back after a loss, is
// reported as it is.
class HotkeyEdgeDetector
{
public:
    enum class Edge { none, down, up, chord, lost, lostWhileHeld, back };

    Edge feed(KeyEventSource::Event event)
    {
        switch (event) {
        case KeyEventSource::Event::pressed:
            if (m_held)
                return Edge::none;
            m_held = true;
            m_chorded = false;
            return Edge::down;
        case KeyEventSource::Event::released:
            if (!m_held)
                return Edge::none;
            m_held = false;
            return Edge::up;
        case KeyEventSource::Event::otherKeyPressed:
            if (!m_held || m_chorded)
                return Edge::none;
            m_chorded = true;
            return Edge::chord;
        case KeyEventSource::Event::lost:
            return std::exchange(m_held, false) ? Edge::lostWhileHeld : Edge::lost;
        case KeyEventSource::Event::watching:
        case KeyEventSource::Event::restored:
            return Edge::back;
        }
        return Edge::none;
    }
    void reset() { m_held = false; }
    bool isHeld() const { return m_held; }

private:
    bool m_held = false;
    bool m_chorded = false;
};

// Watches Right Alt anywhere on the desktop (by key code, so layouts that
// remap it to AltGr still work) and reports each press and release once, on
// the main thread. The key is only listened to, never taken: it still reaches
// the focused application. Events are read on the thread "Murmo.GlobalHotkey".
class GlobalHotkeyManager : public QObject
{
    Q_OBJECT
    // Whether a press is heard now: from the moment the watch is in place
    // (some time after start(), on a busy desktop a second or more) until
    // it is lost or stopped.
    Q_PROPERTY(bool listening READ isListening NOTIFY listeningChanged)
public:
    using SourceFactory = std::function<std::unique_ptr<KeyEventSource>()>;
    using TrustCheck = std::function<bool()>;

    // Right Alt in the default X11 keymap.
    static constexpr int targetKeyCode = 108;

    // Defaults: the platform's key source and trust check.
    explicit GlobalHotkeyManager(SourceFactory sourceFactory = {}, TrustCheck trustCheck = {},
                                 QObject *parent = nullptr);
    ~GlobalHotkeyManager() override;

    // Called on the main thread after each reported press / release; read when
    // the call is delivered, so a handler replaced in between is the one called.
    std::function<void()> onKeyDown;
    std::function<void()> onKeyUp;
    // Called on the main thread, once per hold, when another key goes down
    // while the key is held: on layouts where Right Alt is AltGr the user is
    // typing a character (AltGr+Q is "@" in German), not dictating. The key
    // still reports its release afterwards.
    std::function<void()> onChord;
    // Called on the main thread when the key cannot be heard: by start(),
    // before it returns, as the watch is not in place yet; and when the
    // watch lost its connection to the desktop and is making a new one,
    // with whether the key was held then: that hold's release is never
    // reported.
    std::function<void(bool heldWhenLost)> onWatchLost;
    // Called on the main thread once the key is heard: the watch is in
    // place, or back.
    std::function<void()> onWatchBack;

    // Starts listening when trusted; without trust it explains what is missing
    // and starts nothing. A start while already listening changes nothing, so
    // a key held at that moment still reports its release. Returns without
    // waiting for the desktop: `listening` tells when a press is heard.
    void start();
    // Ends listening and forgets the held state (no key-up is reported for it).
    void stop();
    bool isRunning() const;
    bool isListening() const { return m_listening; }
    bool isHotkeyHeld() const;

    // Whether the desktop lets us watch the key and send keystrokes.
    static bool checkAccessibility();
    // There is no prompt to show on X11: says once, in the log, what is missing.
    static void promptForAccessibility();

signals:
    void listeningChanged(bool listening);

private:
    // On the key source's thread: `generation` is the start it belongs to.
    void handleKeyEvent(KeyEventSource::Event event, quint64 generation);
    // Runs `call` on the main thread unless a stop or another start came first.
    void post(quint64 generation, std::function<void()> call);
    void setListening(bool listening);

    SourceFactory m_sourceFactory;
    TrustCheck m_trustCheck;
    std::unique_ptr<KeyEventSource> m_source;
    mutable std::mutex m_mutex;
    HotkeyEdgeDetector m_edges;
    // Main thread only: counts starts and stops, so that what an earlier
    // watch posted is dropped.
    quint64 m_generation = 0;
    bool m_listening = false;
};
