/*
 * Reports whether the X display has XInput 2.2 or newer and the XTest extension; a null display,
 * or any of these missing, counts as untrusted.
 */
#include "platform/x11/x11accessibilitytrust.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

X11AccessibilityTrust::X11AccessibilityTrust(_XDisplay *display) : m_display(display) {}

bool X11AccessibilityTrust::isTrusted() const
{
    if (!m_display)
        return false;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &opcode, &event, &error))
        return false;
    // Raw events of every master device need XInput 2.2 or later.
    int major = 2, minor = 2;
    // The version going in is the one the client supports; the server writes back its own, which
    // is checked next.
    if (XIQueryVersion(m_display, &major, &minor) != Success)
        return false;
    if (major < 2 || (major == 2 && minor < 2))
        return false;
    int testMajor = 0, testMinor = 0;
    return XTestQueryExtension(m_display, &event, &error, &testMajor, &testMinor);
}
