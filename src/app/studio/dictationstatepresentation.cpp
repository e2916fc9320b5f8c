/*
 * Maps each dictation state to its look through a table indexed by the kind's value, plus one
 * separate row for idle with a notice, the key that is not heard. acceptsPress decides from the
 * kind alone, so an idle state with a notice still lets the button start a recording.
 */
#include "studio/dictationstatepresentation.h"

namespace {

using K = L10n::Key;
using Kind = DictationState::Kind;

// In the order of DictationState::Kind.
constexpr DictationStatePresentation table[] = {
    {"checkmark.seal.fill", K::stateReady, StatusPillTone::success, K::commandCenterStartRecording,
     StudioButtonTone::primary, false},
    {"waveform.circle.fill", K::stateRecording, StatusPillTone::accent, K::commandCenterStopTranscribe,
     StudioButtonTone::danger, false},
    {"hourglass", K::stateTranscribing, StatusPillTone::neutral, K::commandCenterStartRecording,
     StudioButtonTone::primary, true},
    {"hourglass", K::stateOptimizingQuality, StatusPillTone::neutral, K::commandCenterStartRecording,
     StudioButtonTone::primary, true},
    {"hourglass", K::stateRefining, StatusPillTone::neutral, K::commandCenterStartRecording,
     StudioButtonTone::primary, true},
    {"hourglass", K::statePasting, StatusPillTone::neutral, K::commandCenterStartRecording,
     StudioButtonTone::primary, true},
    {"checkmark.circle.fill", K::stateDone, StatusPillTone::success, K::commandCenterStartRecording,
     StudioButtonTone::primary, false},
    {"exclamationmark.triangle.fill", K::stateError, StatusPillTone::danger, K::commandCenterStartRecording,
     StudioButtonTone::primary, false},
};

// Adding a kind without a row fails to compile; a row in the wrong place compiles but gives a
// state the wrong look.
static_assert(std::size(table) == std::size_t(Kind::error) + 1, "one row per dictation state");

// Idle, but the key's watch is not in place: a press of Right Alt starts
// nothing, and the Studio's button is the way to dictate meanwhile.
constexpr DictationStatePresentation keyNotHeard{"keyboard.badge.exclamationmark", K::stateKeyNotHeard,
                                                 StatusPillTone::neutral, K::commandCenterStartRecording,
                                                 StudioButtonTone::primary, false};

} // namespace

const DictationStatePresentation &DictationStatePresentation::of(DictationState::Kind kind)
{
    // Indexed by the enum's value: the second kind, recording, gets the second row with its
    // waveform and Stop title.
    return table[std::size_t(kind)];
}

const DictationStatePresentation &DictationStatePresentation::of(const DictationState &state)
{
    // Only idle with a non-empty message uses the separate row; any other kind with a message,
    // such as an error, keeps its table row.
    if (state.is(Kind::idle) && !state.message().isEmpty())
        return keyNotHeard;
    return of(state.kind());
}

bool DictationStatePresentation::acceptsPress(const DictationState &state)
{
    switch (state.kind()) {
    // Idle counts even when the key is not heard, so the button stays the way to dictate then.
    case Kind::idle:
    case Kind::recording:
    case Kind::done:
        return true;
    default:
        return false;
    }
}
