#include "profile/profilereadinessscorer.h"

#include "common/profileavatarpreset.h"
#include "settings/settingsstore.h"

bool ProfileReadinessScorer::isPersonalizedDisplayName(const QString &name)
{
    return SettingsStore::sanitizedProfileDisplayName(name).compare(QLatin1String("User"), Qt::CaseInsensitive) != 0;
}

bool ProfileReadinessScorer::isPersonalizedAvatar(const QString &profileAvatarID, bool hasCustomAvatar)
{
    if (hasCustomAvatar)
        return true;
    return profileAvatarPresetNormalizedID(profileAvatarID) != rawValue(profileAvatarPresetDefault());
}
