#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "common/dictationstate.h"
#include "dictation/transcriptionhistory.h"
#include "transcription/adaptivetranscriptionservice.h"

// One dictation, from the moment its recording begins until nothing of it is
// left to do. A run moves through its stages in this order and never back; it
// skips those it has no use for (a failed transcription ends it, an empty
// transcript is never pasted).
struct DictationRun
{
    enum class Stage {
        // The microphone writes its file; at most one run records at a time.
        recording,
        // Waiting for whisper-cli, which transcribes one recording at a time
        // in the order they were made, or running it.
        transcribing,
        // The language model or the filler rules clean the transcript up.
        refining,
        // The text is final: it waits for the runs before it, then goes to
        // the focused application.
        pasting,
        // The paste has its outcome (the application read the text, or it
        // did not) and the history entry is stored; the clipboard waits for
        // its hand-back.
        judged,
        // The clipboard holds again what it held before the paste.
        handedBack,
        // Nothing more happens to it: it is forgotten.
        ended,
    };

    // The transcript once it is final, until it is stored.
    struct Text
    {
        AdaptiveTranscriptionOutcome outcome;
        QString finalText;
        double durationSeconds = 0;
    };

    quint64 id = 0;
    // The press that began it; the newest dictation is the last press's.
    quint64 dictation = 0;
    Stage stage = Stage::recording;

    QString recordingPath;
    double peak = 0.0;
    // The recording lost its input part of the way.
    bool recordingCut = false;
    // The key's watch was lost while the key held the recording open: it
    // ended there, not at a release.
    bool releaseUnseen = false;
    qint64 processingStartedMs = 0;

    // What it shows while it is the newest dictation.
    DictationState shown = DictationState::recording();

    // From the release of the key until the clipboard is handed back,
    // history.json is not rewritten: the paste's traffic with the target
    // application comes first.
    std::shared_ptr<TranscriptionHistory::SaveHold> saveHold;

    // Set once the text is final; taken when it is stored. Should Murmo quit
    // before then, it is kept without a target.
    std::optional<Text> text;
    // The paste has been handed to the paste service.
    bool pasteAsked = false;

    // Whether its processing is over: the transcript was stored, or there
    // was nothing to store.
    bool processed() const { return stage >= Stage::judged; }
};
