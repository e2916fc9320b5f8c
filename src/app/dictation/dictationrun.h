#pragma once

#include <QString>
#include <QUuid>

#include <optional>

#include "common/dictationstate.h"
#include "transcription/adaptivetranscriptionservice.h"

// One dictation, from the moment its recording begins until nothing of it is
// left to do. A run moves through its stages in this order and never back; it
// skips those it has no use for. It is forgotten when it ends: its
// transcription failed, its transcript was empty, or its paste's clipboard
// was handed back.
struct DictationRun
{
    enum class Stage {
        // The microphone writes its file. At most one run records at a time:
        // the last one begun.
        recording,
        // Waiting for whisper-cli, which transcribes one recording at a time
        // in the order they were made, or running it.
        transcribing,
        // The language model or the filler rules clean the transcript up.
        refining,
        // The text is final: it waits for the pastes of the runs before it.
        awaitingPaste,
        // The paste service has the text; the paste has no outcome yet.
        pasting,
        // The paste has its outcome (the application read the text, or it
        // did not); the clipboard waits for its hand-back, until which the
        // application may still ask for the text late.
        judged,
    };

    // The transcript once it is final.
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

    // Set once the text is final.
    std::optional<Text> text;
    // The history entry of its text, kept as soon as the text is final, in
    // the order said, and before the text is pasted: whatever becomes of the
    // paste, and should Murmo end meanwhile, what was said is in History.
    std::optional<QUuid> entry;
    // The application read the text: the entry names it.
    bool pasted = false;
};
