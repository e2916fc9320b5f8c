#include "history/entryaudiostate.h"

#include <QFileInfo>

EntryAudioState EntryAudioState::of(const HistoryEntry &entry, const AudioCacheStore &cache)
{
    if (!entry.audioFileRelativePath || entry.audioFileRelativePath->trimmed().isEmpty())
        return {};
    // Resolved untrimmed: a blank around the name is part of the stored name.
    const std::optional<QString> resolved = cache.resolveURL(*entry.audioFileRelativePath);
    if (!resolved)
        return {};
    // QFileInfo follows a symbolic link to its target.
    return { QFileInfo::exists(*resolved) ? Kind::available : Kind::missing, *resolved };
}
