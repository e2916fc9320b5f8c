/*
 * Turns the five readiness items into names and back, scores a profile from facts its caller
 * gathers, and derives the three-step onboarding checklist. score() and evaluate() share
 * isPersonalizedDisplayName, so the checklist and the score agree on what a personalised name is;
 * neither keeps any state of its own.
 */
#include "profile/profilereadinessscorer.h"

#include "common/profileavatarpreset.h"
#include "settings/settingsstore.h"

#include <algorithm>

QString rawValue(ProfileReadinessItem item)
{
    switch (item) {
    case ProfileReadinessItem::displayName: return QStringLiteral("displayName");
    case ProfileReadinessItem::avatar: return QStringLiteral("avatar");
    case ProfileReadinessItem::microphone: return QStringLiteral("microphone");
    case ProfileReadinessItem::accessibility: return QStringLiteral("accessibility");
    case ProfileReadinessItem::dictationTest: return QStringLiteral("dictationTest");
    }
    // Reached only for a value outside the five cases, which gets an empty name.
    return QString();
}

std::optional<ProfileReadinessItem> profileReadinessItemFromRawValue(const QString &text)
{
    // A linear scan over the five names, so an unknown text, or one in another letter case, gives
    // nothing.
    for (ProfileReadinessItem item : profileReadinessItemAllCases()) {
        if (rawValue(item) == text)
            return item;
    }
    return std::nullopt;
}

ProfileReadinessResult ProfileReadinessScorer::score(const ProfileReadinessInput &input) const
{
    const auto met = [&input](ProfileReadinessItem item) {
        switch (item) {
        case ProfileReadinessItem::displayName: return isPersonalizedDisplayName(input.profileDisplayName);
        case ProfileReadinessItem::avatar: return isPersonalizedAvatar(input.profileAvatarID, input.hasCustomAvatar);
        case ProfileReadinessItem::microphone: return input.microphoneGranted;
        case ProfileReadinessItem::accessibility: return input.accessibilityGranted;
        case ProfileReadinessItem::dictationTest: return input.hasSuccessfulDictationTest;
        }
        return false;
    };

    ProfileReadinessResult result;
    int sum = 0;
    // Each met item adds 20 points. Example: with only the name and the microphone met the sum is
    // 40 and the missing list is avatar, accessibility, dictationTest; the priority loop then
    // orders these as accessibility, dictationTest, avatar.
    for (ProfileReadinessItem item : profileReadinessItemAllCases()) {
        if (met(item))
            sum += pointsPerItem;
        else
            result.missingItems << item;
    }
    for (ProfileReadinessItem item : recommendationPriority) {
        if (result.missingItems.contains(item))
            result.recommendations << item;
    }
    // Five items at 20 points reach exactly 100; the clamp keeps the range if the point value or
    // the item count changes.
    result.score = std::clamp(sum, 0, 100);
    return result;
}

bool ProfileReadinessScorer::isPersonalizedDisplayName(const QString &name)
{
    return SettingsStore::sanitizedProfileDisplayName(name).compare(QLatin1String("User"), Qt::CaseInsensitive) != 0;
}

bool ProfileReadinessScorer::isPersonalizedAvatar(const QString &profileAvatarID, bool hasCustomAvatar)
{
    if (hasCustomAvatar)
        return true;
    // Without a custom picture only the preset counts, compared after normalising the ID against
    // the default preset's raw value.
    return profileAvatarPresetNormalizedID(profileAvatarID) != rawValue(profileAvatarPresetDefault());
}

OnboardingChecklist OnboardingChecklist::evaluate(const QString &profileDisplayName, bool microphoneGranted,
                                                  bool accessibilityGranted, qsizetype historyEntryCount)
{
    OnboardingChecklist checklist;
    checklist.profile = ProfileReadinessScorer::isPersonalizedDisplayName(profileDisplayName);
    checklist.permissions = microphoneGranted && accessibilityGranted;
    // Unlike the score, which takes a successful-test flag from its caller, any history entry
    // counts here, and the avatar plays no part.
    checklist.dictationTest = historyEntryCount > 0;
    return checklist;
}
