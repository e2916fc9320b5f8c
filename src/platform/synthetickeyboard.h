#pragma once

// The keyboard as the paste needs it: whether a key is down right now, and a
// synthetic Ctrl+V that reaches whatever window has the keyboard focus.
class SyntheticKeyboard
{
public:
    virtual ~SyntheticKeyboard() = default;
    // The server's own state of the key (by hardware key code) at this moment.
    virtual bool isKeyDown(int keyCode) const = 0;
    // Press and release Ctrl+V, back to back. False when nothing could be sent.
    virtual bool sendPasteShortcut() = 0;
};
