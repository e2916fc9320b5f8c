#pragma once

#include "common/dictationstate.h"
#include "common/onboardingstep.h"
#include "design/studiobuttonstyle.h"
#include "settings/l10n/l10n.h"

#include <QString>

#include <array>

// What the wizard knows when it decides what to show.
struct OnboardingWizardFacts
{
    // The display name is personalised.
    bool profileComplete = false;
    bool microphoneGranted = false;
    bool accessibilityGranted = false;
    // A history entry was added while the wizard was open.
    bool dictationTestCompleted = false;
};

// One marker of the progress row.
struct OnboardingMarker
{
    bool done = false;
    bool current = false;

    // "checkmark.circle.fill" when done, "circle.inset.filled" when current,
    // else "circle".
    QString symbol() const;
    friend bool operator==(const OnboardingMarker &, const OnboardingMarker &) = default;
};

// The rules of the three-step wizard, apart from any widget.
class OnboardingWizardModel
{
public:
    OnboardingWizardModel() = delete;

    static constexpr std::array<OnboardingStep, 3> stepOrder{ OnboardingStep::profile, OnboardingStep::permissions,
                                                              OnboardingStep::dictationTest };

    // Where a presentation starts: the stored step, Profile after completion.
    static OnboardingStep initialStep(OnboardingStep stored);
    // The step's place in stepOrder; 0 for one outside it.
    static int stepIndex(OnboardingStep step);
    static bool canAdvance(OnboardingStep step, const OnboardingWizardFacts &facts);
    static bool canGoBack(OnboardingStep step) { return stepIndex(step) > 0; }
    // Continue's move (the last step finishes instead; see isLastStep).
    static OnboardingStep next(OnboardingStep step);
    static OnboardingStep previous(OnboardingStep step);
    static bool isLastStep(OnboardingStep step) { return step == OnboardingStep::dictationTest; }

    // A step before the current one is done; the current one is done when
    // it may be left forward; a later one never shows done.
    static OnboardingMarker marker(int index, OnboardingStep current, const OnboardingWizardFacts &facts);
    static std::array<OnboardingMarker, 3> markers(OnboardingStep current, const OnboardingWizardFacts &facts);

    static L10n::Key continueTitle(OnboardingStep step);
    // The step's title; `completed` has none.
    static std::optional<L10n::Key> stepTitle(OnboardingStep step);

    // The test button of the last step, by the controller's state.
    enum class DictationAction { start, stop, none };
    static L10n::Key dictationButtonTitle(const DictationState &state);
    static StudioButtonTone dictationButtonTone(const DictationState &state);
    static bool isDictationBusy(const DictationState &state);
    static DictationAction dictationAction(const DictationState &state);
};
