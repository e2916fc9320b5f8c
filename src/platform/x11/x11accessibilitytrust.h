#pragma once

#include "platform/accessibilitytrust.h"

struct _XDisplay;

class X11AccessibilityTrust : public AccessibilityTrust
{
public:
    // `display` is the application's own connection; it must outlive this object.
    explicit X11AccessibilityTrust(_XDisplay *display);
    bool isTrusted() const override;

private:
    _XDisplay *m_display;
};
