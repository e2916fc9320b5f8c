#pragma once

#include "common/applanguage.h"
#include "dictation/transcriptionhistory.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The plain text of a history export: one block of labelled lines per entry,
// labels in the interface language, values exactly as stored. Pure; safe on
// any thread (the labels come from the immutable text table).
class HistoryExportFormatter
{
public:
    HistoryExportFormatter() = delete;

    // "" for no entries; otherwise the blocks separated by an empty line,
    // ending with two line feeds.
    static QString format(const QList<HistoryEntry> &entries, AppLanguage language = AppLanguage::en);

    // "2025-01-31T09:05:07Z": UTC, whole seconds, whatever the machine's zone.
    static QString isoDate(const QDateTime &date);
};
