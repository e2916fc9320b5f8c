#pragma once

#include <QString>

#include <array>
#include <optional>

// The steps of the first-run wizard, in the order it shows them. Persisted by case name.
enum class OnboardingStep { profile, permissions, dictationTest, completed };

inline constexpr std::array<OnboardingStep, 4> onboardingStepAllCases()
{
    return { OnboardingStep::profile, OnboardingStep::permissions, OnboardingStep::dictationTest,
             OnboardingStep::completed };
}

inline QString rawValue(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::profile: return QStringLiteral("profile");
    case OnboardingStep::permissions: return QStringLiteral("permissions");
    case OnboardingStep::dictationTest: return QStringLiteral("dictationTest");
    case OnboardingStep::completed: return QStringLiteral("completed");
    }
    return QStringLiteral("profile");
}

// Exact, case-sensitive match; no trimming. There is deliberately no lenient
// reader: whoever reads a stored step decides what an unknown text means.
inline std::optional<OnboardingStep> onboardingStepFromRawValue(const QString &text)
{
    for (OnboardingStep step : onboardingStepAllCases()) {
        if (rawValue(step) == text)
            return step;
    }
    return std::nullopt;
}
