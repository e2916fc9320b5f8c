#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// What one sweep did.
struct AudioRetentionSweepResult
{
    int deletedFileCount = 0;
    qint64 deletedBytes = 0;
    // Sizes of the listed files that are still there.
    qint64 remainingBytes = 0;

    friend bool operator==(const AudioRetentionSweepResult &, const AudioRetentionSweepResult &) = default;
};

// Deletes old recordings from the audio cache: first every file older than
// the retention time, then, oldest first, as many as it takes to bring the
// folder down to the size limit. Looks only at Murmo's own recordings
// ("recording-<UUID>.wav", AudioCacheStore::isRecordingName) that are regular
// files directly in the folder, by their modification time; anything else,
// links included, is neither removed nor counted. Runs off the main thread.
class AudioRetentionSweeper
{
public:
    using Clock = std::function<QDateTime()>;
    // Answers true for a file that must survive the sweep whatever its age
    // (the recording being made). Called on the sweeping thread.
    using InUsePredicate = std::function<bool(const QString &absoluteFilePath)>;

    // `clock` defaults to the current time.
    explicit AudioRetentionSweeper(Clock clock = {});

    // Hours below 1 count as 1, megabytes (MiB) below 1 as 1; limits beyond
    // the 64-bit range keep everything by that measure. A folder that does
    // not exist gives an empty result; one that cannot be listed throws
    // AudioCacheError. A file that cannot be removed, or is in use, stays and
    // is counted as remaining.
    AudioRetentionSweepResult sweep(const QString &directoryURL, int retentionHours, int maxSizeMB,
                                    const InUsePredicate &isInUse = {}) const;

private:
    Clock m_clock;
};
