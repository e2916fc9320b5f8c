#pragma once

#include "common/applanguage.h"
#include "common/dictationstate.h"
#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "settings/l10n/l10n.h"

#include <QString>

// How a dictation state looks wherever it is shown with a start/stop button
// (the command center, the live dictation page) or as a badge (the popup):
// the status pill's symbol, text and tone, the button's title and tone, and
// whether the pipeline is busy processing. A function of the state alone.
struct DictationStatePresentation
{
    const char *icon;
    L10n::Key label;
    StatusPillTone tone;
    L10n::Key buttonTitle;
    StudioButtonTone buttonTone;
    // True exactly while a recording is being processed (transcribing,
    // optimizing, refining, pasting).
    bool busy;

    static const DictationStatePresentation &of(DictationState::Kind kind);
    // As of(kind), and for a key that is not heard (idle with a notice) a
    // look of its own: not Ready's check mark, and not its tone.
    static const DictationStatePresentation &of(const DictationState &state);

    QString iconName() const { return QString::fromLatin1(icon); }
    QString labelText(AppLanguage language) const { return L10n::text(label, language); }
    QString buttonTitleText(AppLanguage language) const { return L10n::text(buttonTitle, language); }

    // Whether the start/stop button has anything to do: start from idle or
    // done, stop while recording. Busy states wait for the processing, and an
    // error waits for the controller's own return to idle (it accepts no start
    // from an error), so the button is disabled there with the message shown.
    static bool acceptsPress(const DictationState &state);
};
