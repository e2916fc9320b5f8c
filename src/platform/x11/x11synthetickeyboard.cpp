#include "platform/x11/x11synthetickeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <vector>

namespace {

bool isDown(const char (&keys)[32], unsigned keyCode)
{
    return keyCode >= 8 && keyCode <= 255 && (keys[keyCode / 8] & (1 << (keyCode % 8))) != 0;
}

// The server's keymap and the locked keyboard group, fetched anew for each
// use. The locked group is the layout the user switched to; a group that is
// only held (a group-shift key) ends with the release of the held modifiers.
class CurrentKeymap
{
public:
    explicit CurrentKeymap(Display *display)
        : m_xkb(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd))
    {
        XkbStateRec state = {};
        if (m_xkb && XkbGetState(display, XkbUseCoreKbd, &state) == Success)
            m_group = state.locked_group;
    }
    CurrentKeymap(const CurrentKeymap &) = delete;
    CurrentKeymap &operator=(const CurrentKeymap &) = delete;
    ~CurrentKeymap()
    {
        if (m_xkb)
            XkbFreeKeyboard(m_xkb, 0, True);
    }

    bool isValid() const { return m_xkb != nullptr; }

    // What the key types at the first level of the active group, as the
    // server reads it (a group the key lacks is brought into its range).
    KeySym activeSymbol(KeyCode key) const
    {
        if (!hasKey(key))
            return NoSymbol;
        const int groups = XkbKeyNumGroups(m_xkb, key);
        if (groups == 0)
            return NoSymbol;
        int group = m_group;
        if (group >= groups) {
            const unsigned char info = XkbKeyGroupInfo(m_xkb, key);
            switch (XkbOutOfRangeGroupAction(info)) {
            case XkbRedirectIntoRange:
                group = XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
                break;
            case XkbClampIntoRange:
                group = groups - 1;
                break;
            default:
                group %= groups;
                break;
            }
        }
        return XkbKeySymEntry(m_xkb, key, 0, group);
    }

    // The key that types `symbol` in the active group; else, as toolkits
    // match a shortcut's letter across the groups when the active one has
    // none (Russian, Greek ...), the key that types it in another group; 0
    // when no key types it.
    KeyCode keyTyping(KeySym symbol) const
    {
        if (!m_xkb)
            return 0;
        for (int key = m_xkb->min_key_code; key <= m_xkb->max_key_code; ++key) {
            if (activeSymbol(KeyCode(key)) == symbol)
                return KeyCode(key);
        }
        for (int key = m_xkb->min_key_code; key <= m_xkb->max_key_code; ++key) {
            for (int group = 0; group < XkbKeyNumGroups(m_xkb, key); ++group) {
                if (XkbKeySymEntry(m_xkb, key, 0, group) == symbol)
                    return KeyCode(key);
            }
        }
        return 0;
    }

private:
    bool hasKey(KeyCode key) const { return m_xkb && key >= m_xkb->min_key_code && key <= m_xkb->max_key_code; }

    XkbDescPtr m_xkb = nullptr;
    int m_group = 0;
};

bool isLockKey(const CurrentKeymap &keymap, KeyCode keyCode)
{
    const KeySym symbol = keymap.activeSymbol(keyCode);
    return symbol == XK_Caps_Lock || symbol == XK_Shift_Lock || symbol == XK_Num_Lock || symbol == XK_Scroll_Lock;
}

// The modifier keys that are down at this moment (Shift, Control, Alt, Super,
// AltGr ... whatever the keymap binds to a modifier), leaving out the locks,
// whose press toggles them.
std::vector<KeyCode> heldModifierKeys(Display *display, const CurrentKeymap &keymap)
{
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap *map = XGetModifierMapping(display);
    if (!map)
        return held;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode keyCode = map->modifiermap[modifier * map->max_keypermod + i];
            if (keyCode == 0 || !isDown(keys, keyCode) || isLockKey(keymap, keyCode))
                continue;
            if (std::find(held.begin(), held.end(), keyCode) == held.end())
                held.push_back(keyCode);
        }
    }
    XFreeModifiermap(map);
    return held;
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

PasteKeystroke X11SyntheticKeyboard::sendPasteShortcut(PasteShortcut shortcut)
{
    if (!m_display)
        return PasteKeystroke::noKeyboard;
    const CurrentKeymap keymap(m_display);
    if (!keymap.isValid())
        return PasteKeystroke::noKeyboard;
    std::vector<KeySym> symbols;
    switch (shortcut) {
    case PasteShortcut::ctrlV:
        symbols = {XK_Control_L, XK_v};
        break;
    case PasteShortcut::ctrlShiftV:
        symbols = {XK_Control_L, XK_Shift_L, XK_v};
        break;
    case PasteShortcut::shiftInsert:
        symbols = {XK_Shift_L, XK_Insert};
        break;
    }
    std::vector<KeyCode> chord;
    for (KeySym symbol : symbols) {
        const KeyCode keyCode = keymap.keyTyping(symbol);
        if (keyCode == 0)
            return PasteKeystroke::noKeyInLayout;
        chord.push_back(keyCode);
    }

    // The server adds every modifier that is down to a synthetic key. A
    // release sent through XTest clears it from the core keyboard's state,
    // also for a key held on the real keyboard; the press after the chord
    // gives the user's hold back.
    const std::vector<KeyCode> held = heldModifierKeys(m_display, keymap);
    bool sent = true;
    for (KeyCode keyCode : held)
        sent = XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime) && sent;
    for (KeyCode keyCode : chord)
        sent = XTestFakeKeyEvent(m_display, keyCode, True, CurrentTime) && sent;
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        sent = XTestFakeKeyEvent(m_display, *it, False, CurrentTime) && sent;
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        sent = XTestFakeKeyEvent(m_display, *it, True, CurrentTime) && sent;
    XFlush(m_display);
    return sent ? PasteKeystroke::sent : PasteKeystroke::noKeyboard;
}
