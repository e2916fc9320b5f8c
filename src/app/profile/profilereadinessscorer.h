#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <array>
#include <optional>

// The five things the readiness score is made of, in the order the missing
// list shows them. Persisted nowhere; the raw value is the case name.
enum class ProfileReadinessItem { displayName, avatar, microphone, accessibility, dictationTest };

inline constexpr std::array<ProfileReadinessItem, 5> profileReadinessItemAllCases()
{
    return { ProfileReadinessItem::displayName, ProfileReadinessItem::avatar, ProfileReadinessItem::microphone,
             ProfileReadinessItem::accessibility, ProfileReadinessItem::dictationTest };
}

QString rawValue(ProfileReadinessItem item);
// Exact, case-sensitive match; no trimming.
std::optional<ProfileReadinessItem> profileReadinessItemFromRawValue(const QString &text);

// The facts a caller gathers before scoring; the scorer reads nothing itself.
struct ProfileReadinessInput
{
    QString profileDisplayName;
    QString profileAvatarID;
    bool hasCustomAvatar = false;
    bool microphoneGranted = false;
    bool accessibilityGranted = false;
    bool hasSuccessfulDictationTest = false;
};

struct ProfileReadinessResult
{
    // 0 to 100.
    int score = 0;
    // Items not met, in declaration order.
    QList<ProfileReadinessItem> missingItems;
    // The same items, most useful first.
    QList<ProfileReadinessItem> recommendations;

    friend bool operator==(const ProfileReadinessResult &, const ProfileReadinessResult &) = default;
};

Q_DECLARE_METATYPE(ProfileReadinessResult)

// The three steps of onboarding as every screen that counts them sees them
// (the Profile page's checklist, the command center). The wizard's own
// dictation step is stricter: it asks for a dictation made while it is open.
struct OnboardingChecklist
{
    bool profile = false;
    bool permissions = false;
    bool dictationTest = false;

    int completedCount() const { return int(profile) + int(permissions) + int(dictationTest); }
    static constexpr int total = 3;

    // The profile step is a personalised name; permissions need both the
    // microphone and the X11 trust; the dictation step needs any entry in the
    // history, also one made before onboarding began.
    static OnboardingChecklist evaluate(const QString &profileDisplayName, bool microphoneGranted,
                                        bool accessibilityGranted, qsizetype historyEntryCount);

    friend bool operator==(const OnboardingChecklist &, const OnboardingChecklist &) = default;
};

// How ready the user's profile is: five items of 20 points each. The name and
// avatar tests are the one rule every screen that shows onboarding progress
// uses (the wizard, the Profile page's checklist, the command center).
class ProfileReadinessScorer
{
public:
    static constexpr int pointsPerItem = 20;

    ProfileReadinessResult score(const ProfileReadinessInput &input) const;

    // Whether the name, normalised exactly as the settings store sanitises a
    // display name, is anything but "User" (in any letter case).
    static bool isPersonalizedDisplayName(const QString &name);
    // A custom picture always counts; otherwise a preset other than the default.
    static bool isPersonalizedAvatar(const QString &profileAvatarID, bool hasCustomAvatar);

    // Permissions first, then the test dictation, then name and avatar.
    static constexpr std::array<ProfileReadinessItem, 5> recommendationPriority{
        ProfileReadinessItem::microphone, ProfileReadinessItem::accessibility, ProfileReadinessItem::dictationTest,
        ProfileReadinessItem::displayName, ProfileReadinessItem::avatar
    };
};
