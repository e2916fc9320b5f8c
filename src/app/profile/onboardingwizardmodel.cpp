/*
 * Holds the wizard's rules as static functions over a step and OnboardingWizardFacts, with no
 * widgets, so the dialog's refresh and its button handlers ask the same questions. stepOrder fixes
 * the three steps: canAdvance gates Continue, next and previous move along the order, and marker
 * combines the current step's index with canAdvance to draw the progress row. The dictation
 * helpers map the flow's state to the test button's title, tone, enabled state and click action.
 */
#include "profile/onboardingwizardmodel.h"

QString OnboardingMarker::symbol() const
{
    // Done takes precedence over current, so the current step shows a checkmark once it may be
    // left forward.
    if (done)
        return QStringLiteral("checkmark.circle.fill");
    if (current)
        return QStringLiteral("circle.inset.filled");
    return QStringLiteral("circle");
}

OnboardingStep OnboardingWizardModel::initialStep(OnboardingStep stored)
{
    // A finished onboarding shown again starts over at Profile rather than at a step that has no
    // page.
    return stored == OnboardingStep::completed ? OnboardingStep::profile : stored;
}

int OnboardingWizardModel::stepIndex(OnboardingStep step)
{
    for (size_t i = 0; i < stepOrder.size(); ++i) {
        if (stepOrder[i] == step)
            return int(i);
    }
    // completed is not in stepOrder and falls to 0, the Profile page.
    return 0;
}

bool OnboardingWizardModel::canAdvance(OnboardingStep step, const OnboardingWizardFacts &facts)
{
    switch (step) {
    case OnboardingStep::profile: return facts.profileComplete;
    // Permissions needs both grants; one alone keeps Continue disabled.
    case OnboardingStep::permissions: return facts.microphoneGranted && facts.accessibilityGranted;
    case OnboardingStep::dictationTest: return facts.dictationTestCompleted;
    case OnboardingStep::completed: return true;
    }
    return false;
}

OnboardingStep OnboardingWizardModel::next(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::profile: return OnboardingStep::permissions;
    case OnboardingStep::permissions: return OnboardingStep::dictationTest;
    // The last step returns itself, because advance finishes there instead of moving.
    case OnboardingStep::dictationTest:
    case OnboardingStep::completed: return step;
    }
    return step;
}

OnboardingStep OnboardingWizardModel::previous(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::profile: return OnboardingStep::profile;
    case OnboardingStep::permissions: return OnboardingStep::profile;
    case OnboardingStep::dictationTest: return OnboardingStep::permissions;
    // completed steps back to the last real step.
    case OnboardingStep::completed: return OnboardingStep::dictationTest;
    }
    return step;
}

OnboardingMarker OnboardingWizardModel::marker(int index, OnboardingStep current, const OnboardingWizardFacts &facts)
{
    const int currentIndex = stepIndex(current);
    OnboardingMarker marker;
    marker.current = index == currentIndex;
    // Example with permissions current (index 1) and both grants: index 0 is done as an earlier
    // step, index 1 is current and done, and index 2 is neither.
    marker.done = index < currentIndex || (marker.current && canAdvance(current, facts));
    return marker;
}

std::array<OnboardingMarker, 3> OnboardingWizardModel::markers(OnboardingStep current,
                                                               const OnboardingWizardFacts &facts)
{
    return { marker(0, current, facts), marker(1, current, facts), marker(2, current, facts) };
}

L10n::Key OnboardingWizardModel::continueTitle(OnboardingStep step)
{
    return isLastStep(step) ? L10n::Key::onboardingFinish : L10n::Key::onboardingContinue;
}

std::optional<L10n::Key> OnboardingWizardModel::stepTitle(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::profile: return L10n::Key::onboardingStepProfileTitle;
    case OnboardingStep::permissions: return L10n::Key::onboardingStepPermissionsTitle;
    case OnboardingStep::dictationTest: return L10n::Key::onboardingStepDictationTitle;
    case OnboardingStep::completed: return std::nullopt;
    }
    return std::nullopt;
}

L10n::Key OnboardingWizardModel::dictationButtonTitle(const DictationState &state)
{
    // Only recording offers stop; every other state shows the start title, even while busy, when
    // refresh disables the button.
    return state.is(DictationState::Kind::recording) ? L10n::Key::commandCenterStopTranscribe
                                                     : L10n::Key::commandCenterStartRecording;
}

StudioButtonTone OnboardingWizardModel::dictationButtonTone(const DictationState &state)
{
    return state.is(DictationState::Kind::recording) ? StudioButtonTone::danger : StudioButtonTone::primary;
}

bool OnboardingWizardModel::isDictationBusy(const DictationState &state)
{
    // These four kinds are the work that follows recording; the default covers every other kind.
    switch (state.kind()) {
    case DictationState::Kind::transcribing:
    case DictationState::Kind::optimizingQuality:
    case DictationState::Kind::refining:
    case DictationState::Kind::pasting: return true;
    default: return false;
    }
}

OnboardingWizardModel::DictationAction OnboardingWizardModel::dictationAction(const DictationState &state)
{
    if (state.is(DictationState::Kind::recording))
        return DictationAction::stop;
    // done counts as ready, so a second test can follow the first; any other kind yields none.
    if (state.is(DictationState::Kind::idle) || state.is(DictationState::Kind::done))
        return DictationAction::start;
    return DictationAction::none;
}
