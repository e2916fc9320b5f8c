#pragma once

#include "platform/synthetickeyboard.h"

#include <memory>

struct _XDisplay;

// XQueryKeymap for the key state, XTest for the keystrokes. Both go through the
// application's own connection and are used on the main thread only.
//
// The key codes of a keystroke come from the server's keymap and keyboard
// group as they are at the moment it is sent. Xlib's own copy of the keymap
// would go stale at the first layout change: it is refreshed only by events
// that Qt reads from the connection in Xlib's place. The map is kept between
// keystrokes and fetched again once the application's event loop has read
// the server's notice of a change to it.
class X11SyntheticKeyboard : public SyntheticKeyboard
{
public:
    explicit X11SyntheticKeyboard(_XDisplay *display);
    ~X11SyntheticKeyboard() override;
    bool isKeyDown(int keyCode) const override;
    PasteKeystroke sendPasteShortcut(PasteShortcut shortcut, int waitKey) override;

private:
    struct Keymap;

    _XDisplay *m_display;
    std::unique_ptr<Keymap> m_keymap;
};
