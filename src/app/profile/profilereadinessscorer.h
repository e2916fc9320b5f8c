#pragma once

#include <QString>

// How ready the user's profile is. The name and avatar tests are the one rule
// every screen that shows onboarding progress uses (the wizard, the Profile
// page's checklist, the command center).
class ProfileReadinessScorer
{
public:
    // Whether the name, normalised exactly as the settings store sanitises a
    // display name, is anything but "User" (in any letter case).
    static bool isPersonalizedDisplayName(const QString &name);
    // A custom picture always counts; otherwise a preset other than the default.
    static bool isPersonalizedAvatar(const QString &profileAvatarID, bool hasCustomAvatar);
};
