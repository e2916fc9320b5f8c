#pragma once

#include "common/applanguage.h"
#include "profile/profileavatarstorage.h"
#include "profile/profilepermissions.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// What the Profile page and the wizard reach of the system beyond the
// controller and the store. Everything left empty is the real thing; tests
// and screenshots fill in their own.
struct ProfileServices
{
    // Asks the user for a picture; nothing when cancelled.
    using FilePicker = std::function<std::optional<QString>(QWidget *parent, AppLanguage language)>;

    ProfileAvatarStorage avatarStorage = ProfileAvatarStorage();
    // Whether a default microphone input exists; runs off the main thread.
    MicrophoneAvailability::Check microphoneCheck;
    FilePicker pickImageFile;
    std::function<AccessibilityUnavailableReason()> accessibilityReason;

    // The open dialog of the avatar upload: one existing picture of the
    // types that can be imported, its accept button labelled "Upload avatar".
    static std::optional<QString> pickImageFileWithDialog(QWidget *parent, AppLanguage language);
};
