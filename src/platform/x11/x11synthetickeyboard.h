#pragma once

#include "platform/synthetickeyboard.h"

struct _XDisplay;

// XQueryKeymap for the key state, XTest for the keystrokes. Both go through the
// application's own connection and are used on the main thread only.
class X11SyntheticKeyboard : public SyntheticKeyboard
{
public:
    explicit X11SyntheticKeyboard(_XDisplay *display);
    bool isKeyDown(int keyCode) const override;
    bool sendPasteShortcut() override;

private:
    _XDisplay *m_display;
};
