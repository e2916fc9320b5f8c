#pragma once

#include "platform/synthetickeyboard.h"

#include <vector>

struct _XDisplay;

// XQueryKeymap for the key state, XTest for the keystrokes. Both go through the
// application's own connection and are used on the main thread only.
class X11SyntheticKeyboard : public SyntheticKeyboard
{
public:
    explicit X11SyntheticKeyboard(_XDisplay *display);
    bool isKeyDown(int keyCode) const override;
    bool sendPasteShortcut(PasteShortcut shortcut) override;

    // The modifier keys that are down at this moment (Shift, Control, Alt,
    // Super, AltGr ... whatever the keymap binds to a modifier), leaving out
    // the locks, whose press toggles them.
    std::vector<unsigned char> heldModifierKeys() const;

private:
    _XDisplay *m_display;
};
