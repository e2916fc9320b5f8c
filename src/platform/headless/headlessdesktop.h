#pragma once

#include "platform/accessibilitytrust.h"
#include "platform/activewindowprobe.h"
#include "platform/keyeventsource.h"
#include "platform/synthetickeyboard.h"

// The desktop services where there is no desktop to serve them: offscreen,
// Wayland, or no application object. Nothing is trusted, no key ever arrives,
// no keystroke is sent and no window has the focus; the app still runs.

class HeadlessAccessibilityTrust : public AccessibilityTrust
{
public:
    bool isTrusted() const override { return false; }
};

class HeadlessKeyEventSource : public KeyEventSource
{
public:
    bool start(int, Handler) override { return false; }
    void stop() override {}
    bool isRunning() const override { return false; }
};

class HeadlessSyntheticKeyboard : public SyntheticKeyboard
{
public:
    bool isKeyDown(int) const override { return false; }
    PasteKeystroke sendPasteShortcut(PasteShortcut, int) override { return PasteKeystroke::noKeyboard; }
};

class HeadlessActiveWindowProbe : public ActiveWindowProbe
{
public:
    std::optional<ActiveWindowInfo> activeWindow() const override { return std::nullopt; }
};
