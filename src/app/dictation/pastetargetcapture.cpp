/*
 * Builds a paste target from an optional focused-window report: the fallback name and no desktop
 * id stand unless the window gives a non-blank name or a non-empty desktop id.
 */
#include "dictation/pastetargetcapture.h"

#include "platform/activewindowprobe.h"

PasteTargetCapture PasteTargetCapture::fromActiveWindow(const std::optional<ActiveWindowInfo> &window,
                                                        const QDateTime &timestamp, const QString &fallbackName)
{
    PasteTargetCapture capture{fallbackName, std::nullopt, timestamp};
    if (!window)
        return capture;
    // A name of only spaces counts as none and keeps the fallback.
    const QString name = window->name.trimmed();
    if (!name.isEmpty())
        capture.appName = name;
    if (!window->desktopId.isEmpty())
        capture.bundleID = window->desktopId;
    return capture;
}
