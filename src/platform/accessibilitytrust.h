#pragma once

// Whether the desktop lets us watch the global key and send keystrokes. On X11
// that means the server offers XInput2 (for the raw key events) and XTest (for
// the synthetic paste); Wayland, the offscreen platform and a missing display
// never do.
class AccessibilityTrust
{
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted() const = 0;
};
