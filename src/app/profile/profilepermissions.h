#pragma once

#include "settings/l10n/l10n.h"

#include <QObject>

#include <functional>

// Whether the microphone can be used: on Linux, whether the system has a
// default audio input. Asking the sound server can take a while, so the
// answer is fetched off the main thread and published when it arrives.
class MicrophoneAvailability : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool granted READ granted NOTIFY grantedChanged)
    Q_PROPERTY(bool known READ known NOTIFY knownChanged)

public:
    using Check = std::function<bool()>;

    // `check` runs on a worker thread; the default asks for a default audio
    // input. The first check starts at once.
    explicit MicrophoneAvailability(Check check = {}, QObject *parent = nullptr);

    bool granted() const { return m_granted; }
    // False until the first answer arrived.
    bool known() const { return m_known; }

    // Asks again (also when the application becomes active). Requests made
    // while a check runs are answered by one more check after it.
    void refresh();

signals:
    void grantedChanged(bool granted);
    void knownChanged(bool known);
    // After every answer, changed or not.
    void checked();

private:
    void apply(bool granted);

    Check m_check;
    bool m_granted = false;
    bool m_known = false;
    bool m_running = false;
    bool m_again = false;
};

// Why the X11 trust the global key and the paste need is missing.
enum class AccessibilityUnavailableReason { waylandSession, noX11Display, missingExtensions };

// Judged from the session: a Wayland session (XWayland included), no X11
// display (offscreen, a console), or an X server without XInput2 or XTest.
AccessibilityUnavailableReason currentAccessibilityUnavailableReason();
L10n::Key accessibilityUnavailableHint(AccessibilityUnavailableReason reason);
