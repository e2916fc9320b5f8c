#pragma once

// The keystrokes that paste, by what the focused program listens to: text
// fields take Ctrl+V, most terminal emulators Ctrl+Shift+V, and xterm-like
// terminals paste the PRIMARY selection on Shift+Insert.
enum class PasteShortcut { ctrlV, ctrlShiftV, shiftInsert };

// What became of a paste keystroke.
enum class PasteKeystroke {
    sent,
    noKeyboard,      // no server to send it to
    noKeyInLayout,   // no key of the keyboard layout in effect types one of its keys
    waitKeyDown,     // the key it waits for is down: nothing was sent
};

// The keyboard as the paste needs it: whether a key is down right now, and a
// synthetic paste keystroke that reaches whatever window has the keyboard focus.
class SyntheticKeyboard
{
public:
    virtual ~SyntheticKeyboard() = default;
    // The server's own state of the key (by hardware key code) at this moment.
    virtual bool isKeyDown(int keyCode) const = 0;
    // Presses and releases the shortcut with exactly its own modifiers: a
    // modifier the user still holds (Left Alt, Shift, Super...) would turn
    // Ctrl+V into Ctrl+Alt+V, so it is let go for the keystroke and pressed
    // again after it. The keys are those of the keyboard layout in effect at
    // this moment; nothing is sent unless each one's meaning is known.
    // Nothing is sent either while `waitKey` (a hardware key code) is down:
    // letting it go and pressing it again around the keystroke would reach
    // every program, the watch of that key included, as a release and a
    // press of the user's.
    virtual PasteKeystroke sendPasteShortcut(PasteShortcut shortcut, int waitKey) = 0;
};
