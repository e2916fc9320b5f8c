#pragma once

#include "dictation/audiocachestore.h"
#include "dictation/transcriptionhistory.h"

#include <QString>

// What the History page can offer for an entry's recording. Only a stored
// path that the audio cache resolves to a place inside itself counts as a
// recording: a path that could lead elsewhere (absolute, with "..", through a
// symbolic link out of the cache) is treated as no recording at all, so no
// file outside the cache is ever played or revealed.
struct EntryAudioState
{
    enum class Kind { notCaptured, missing, available };

    Kind kind = Kind::notCaptured;
    // The resolved location inside the cache (missing, available).
    QString path;

    // The stored path is absent or blank → notCaptured; resolved inside the
    // cache → available when anything exists there (a folder too), else
    // missing. One existence test.
    static EntryAudioState of(const HistoryEntry &entry, const AudioCacheStore &cache);

    bool operator==(const EntryAudioState &) const = default;
};
