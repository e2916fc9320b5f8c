#include "platform/x11/x11synthetickeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace {

bool isDown(const char (&keys)[32], unsigned keyCode)
{
    return keyCode >= 8 && keyCode <= 255 && (keys[keyCode / 8] & (1 << (keyCode % 8))) != 0;
}

bool isLockKey(Display *display, KeyCode keyCode)
{
    const KeySym symbol = XkbKeycodeToKeysym(display, keyCode, 0, 0);
    return symbol == XK_Caps_Lock || symbol == XK_Shift_Lock || symbol == XK_Num_Lock || symbol == XK_Scroll_Lock;
}

} // namespace

X11SyntheticKeyboard::X11SyntheticKeyboard(_XDisplay *display) : m_display(display) {}

bool X11SyntheticKeyboard::isKeyDown(int keyCode) const
{
    if (!m_display || keyCode < 8 || keyCode > 255)
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    return isDown(keys, unsigned(keyCode));
}

std::vector<unsigned char> X11SyntheticKeyboard::heldModifierKeys() const
{
    std::vector<unsigned char> held;
    if (!m_display)
        return held;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (!map)
        return held;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode keyCode = map->modifiermap[modifier * map->max_keypermod + i];
            if (keyCode == 0 || !isDown(keys, keyCode) || isLockKey(m_display, keyCode))
                continue;
            if (std::find(held.begin(), held.end(), keyCode) == held.end())
                held.push_back(keyCode);
        }
    }
    XFreeModifiermap(map);
    return held;
}

bool X11SyntheticKeyboard::sendPasteShortcut(PasteShortcut shortcut)
{
    if (!m_display)
        return false;
    std::vector<KeyCode> chord;
    auto add = [&](KeySym symbol) {
        const KeyCode keyCode = XKeysymToKeycode(m_display, symbol);
        chord.push_back(keyCode);
        return keyCode != 0;
    };
    bool mapped = true;
    switch (shortcut) {
    case PasteShortcut::ctrlV:
        mapped = add(XK_Control_L) && add(XK_v);
        break;
    case PasteShortcut::ctrlShiftV:
        mapped = add(XK_Control_L) && add(XK_Shift_L) && add(XK_v);
        break;
    case PasteShortcut::shiftInsert:
        mapped = add(XK_Shift_L) && add(XK_Insert);
        break;
    }
    if (!mapped)
        return false;

    // The server adds every modifier that is down to a synthetic key. A
    // release sent through XTest clears it from the core keyboard's state,
    // also for a key held on the real keyboard; the press after the chord
    // gives the user's hold back.
    const std::vector<unsigned char> held = heldModifierKeys();
    bool sent = true;
    for (unsigned char keyCode : held)
        sent = XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime) && sent;
    for (KeyCode keyCode : chord)
        sent = XTestFakeKeyEvent(m_display, keyCode, True, CurrentTime) && sent;
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        sent = XTestFakeKeyEvent(m_display, *it, False, CurrentTime) && sent;
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        sent = XTestFakeKeyEvent(m_display, *it, True, CurrentTime) && sent;
    XFlush(m_display);
    return sent;
}
