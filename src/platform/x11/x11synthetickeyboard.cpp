#include "platform/x11/x11synthetickeyboard.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

X11SyntheticKeyboard::X11SyntheticKeyboard(_XDisplay *display) : m_display(display) {}

bool X11SyntheticKeyboard::isKeyDown(int keyCode) const
{
    if (!m_display || keyCode < 8 || keyCode > 255)
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    return (keys[keyCode / 8] & (1 << (keyCode % 8))) != 0;
}

bool X11SyntheticKeyboard::sendPasteShortcut()
{
    if (!m_display)
        return false;
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(m_display, XK_v);
    if (control == 0 || v == 0)
        return false;
    bool sent = XTestFakeKeyEvent(m_display, control, True, CurrentTime);
    sent = XTestFakeKeyEvent(m_display, v, True, CurrentTime) && sent;
    sent = XTestFakeKeyEvent(m_display, v, False, CurrentTime) && sent;
    sent = XTestFakeKeyEvent(m_display, control, False, CurrentTime) && sent;
    XFlush(m_display);
    return sent;
}
