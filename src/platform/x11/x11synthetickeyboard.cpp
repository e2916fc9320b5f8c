#include "platform/x11/x11synthetickeyboard.h"

#include "platform/x11/x11ownkeystrokes.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

bool isDown(const char (&keys)[32], unsigned keyCode)
{
    return keyCode >= 8 && keyCode <= 255 && (keys[keyCode / 8] & (1 << (keyCode % 8))) != 0;
}

// The server's keymap and the locked keyboard group. The locked group is the
// layout the user switched to; a group that is only held (a group-shift key)
// ends with the release of the held modifiers.
class CurrentKeymap
{
public:
    CurrentKeymap() = default;
    CurrentKeymap(const CurrentKeymap &) = delete;
    CurrentKeymap &operator=(const CurrentKeymap &) = delete;
    ~CurrentKeymap() { reset(); }

    // The whole map, as the server has it now.
    bool fetch(Display *display)
    {
        reset();
        m_xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        m_modifiers = m_xkb ? XGetModifierMapping(display) : nullptr;
        if (!m_modifiers)
            reset();
        return isValid();
    }
    // The group in effect; one round trip, after every request sent before it.
    bool fetchGroup(Display *display)
    {
        XkbStateRec state = {};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
            return false;
        m_group = state.locked_group;
        return true;
    }
    void reset()
    {
        if (m_xkb)
            XkbFreeKeyboard(m_xkb, 0, True);
        if (m_modifiers)
            XFreeModifiermap(m_modifiers);
        m_xkb = nullptr;
        m_modifiers = nullptr;
    }

    bool isValid() const { return m_xkb != nullptr && m_modifiers != nullptr; }
    const XModifierKeymap *modifiers() const { return m_modifiers; }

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
    XModifierKeymap *m_modifiers = nullptr;
    int m_group = 0;
};

bool isLockKey(const CurrentKeymap &keymap, KeyCode keyCode)
{
    const KeySym symbol = keymap.activeSymbol(keyCode);
    return symbol == XK_Caps_Lock || symbol == XK_Shift_Lock || symbol == XK_Num_Lock || symbol == XK_Scroll_Lock;
}

// The modifier keys down in `keys` (Shift, Control, Alt, Super, AltGr ...
// whatever the keymap binds to a modifier), leaving out the locks, whose
// press toggles them.
std::vector<KeyCode> heldModifierKeys(const char (&keys)[32], const CurrentKeymap &keymap)
{
    std::vector<KeyCode> held;
    const XModifierKeymap *map = keymap.modifiers();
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
    return held;
}

} // namespace

// The map kept between keystrokes. Qt asks the server for the keyboard's
// change notices on the application's connection (it keeps a keymap of its
// own) and shows each to native event filters before it acts on it: a notice
// of a new keyboard or a changed map, read by the application's event loop,
// makes the next keystroke fetch the map again. The layout switched to
// (the locked group) is asked for at each keystroke.
struct X11SyntheticKeyboard::Keymap final : QAbstractNativeEventFilter
{
    // XKB events carry the extension's first event number as their type and
    // their own kind in the next byte.
    int xkbEventType = -1;
    bool stale = true;
    CurrentKeymap map;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == xkbEventType) {
            const std::uint8_t kind = reinterpret_cast<const std::uint8_t *>(event)[1];
            if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify)
                stale = true;
        }
        return false;
    }

    // The map in effect now; null when the server gives none.
    const CurrentKeymap *current(Display *display)
    {
        // Without the application's events (no event loop reads this
        // display) nothing tells of a change: the map is fetched every time.
        if (xkbEventType < 0)
            stale = true;
        if (!map.fetchGroup(display))
            return nullptr;
        if (stale || !map.isValid()) {
            if (!map.fetch(display))
                return nullptr;
            stale = false;
        }
        return &map;
    }
};

X11SyntheticKeyboard::X11SyntheticKeyboard(_XDisplay *display) : m_display(display), m_keymap(std::make_unique<Keymap>())
{
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (m_display && x11 && x11->display() == m_display
        && XkbQueryExtension(m_display, &opcode, &event, &error, &major, &minor)) {
        m_keymap->xkbEventType = event;
        qGuiApp->installNativeEventFilter(m_keymap.get());
    }
}

X11SyntheticKeyboard::~X11SyntheticKeyboard() = default;

bool X11SyntheticKeyboard::isKeyDown(int keyCode) const
{
    if (!m_display || keyCode < 8 || keyCode > 255)
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    return isDown(keys, unsigned(keyCode));
}

PasteKeystroke X11SyntheticKeyboard::sendPasteShortcut(PasteShortcut shortcut, int waitKey)
{
    if (!m_display)
        return PasteKeystroke::noKeyboard;
    const CurrentKeymap *current = m_keymap->current(m_display);
    if (!current)
        return PasteKeystroke::noKeyboard;
    const CurrentKeymap &keymap = *current;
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
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    if (waitKey >= 8 && waitKey <= 255 && isDown(keys, unsigned(waitKey)))
        return PasteKeystroke::waitKeyDown;
    const std::vector<KeyCode> held = heldModifierKeys(keys, keymap);
    bool sent = true;
    const auto send = [&](KeyCode keyCode, bool press) {
        X11OwnKeystrokes::note(keyCode, press);
        sent = XTestFakeKeyEvent(m_display, keyCode, press ? True : False, CurrentTime) && sent;
    };
    for (KeyCode keyCode : held)
        send(keyCode, false);
    for (KeyCode keyCode : chord)
        send(keyCode, true);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        send(*it, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        send(*it, true);
    // Waited for, not only sent: once the server has answered, it has
    // handed the keystroke to the focused program, so that anything sent to
    // that program afterwards (a ping) comes after it. Flushed only, a ping
    // sent right after overtook the keystroke to a Qt field in 6 of 20 rounds;
    // waited for, in 1 of 20.
    XSync(m_display, False);
    return sent ? PasteKeystroke::sent : PasteKeystroke::noKeyboard;
}
