/*
 * Turns history entries into the export's plain text. Labels are looked up once per call in the
 * given language; each entry then becomes a numbered block with UTC ISO timestamps. Paste lines
 * appear only for values the entry has, and an empty bundle ID is left out.
 */
#include "history/historyexportformatter.h"

#include "settings/l10n/l10n.h"

#include <QLocale>
#include <QStringList>

QString HistoryExportFormatter::isoDate(const QDateTime &date)
{
    // The C locale keeps the digits ASCII whatever the process locale is.
    return QLocale::c().toString(date.toUTC(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString HistoryExportFormatter::format(const QList<HistoryEntry> &entries, AppLanguage language)
{
    if (entries.isEmpty())
        return QString();
    using K = L10n::Key;
    const auto label = [language](K key) { return L10n::text(key, language); };
    const QString entryPrefix = label(K::historyExportEntryPrefix);
    const QString timestamp = label(K::historyExportTimestampLabel) + QLatin1String(": ");
    const QString languageLabel = label(K::historyExportLanguageLabel) + QLatin1String(": ");
    const QString app = label(K::historyExportPasteTargetAppLabel) + QLatin1String(": ");
    const QString bundle = label(K::historyExportPasteTargetBundleIDLabel) + QLatin1String(": ");
    const QString pasteTime = label(K::historyExportPasteTimestampLabel) + QLatin1String(": ");
    const QString raw = label(K::historyExportRawLabel) + QLatin1Char(':');
    const QString refined = label(K::historyExportRefinedLabel) + QLatin1Char(':');
    const QChar lf(QLatin1Char('\n'));

    QString text;
    // Counts from 1, for the "=== <prefix> n ===" headers.
    qsizetype n = 0;
    for (const HistoryEntry &entry : entries) {
        ++n;
        if (n > 1)
            text += lf; // with the block's own last line feed: one empty line
        text += QLatin1String("=== ") + entryPrefix + QLatin1Char(' ') + QString::number(n) + QLatin1String(" ===") + lf;
        text += timestamp + isoDate(entry.timestamp) + lf;
        text += languageLabel + entry.language + lf;
        if (entry.pasteTargetAppName)
            text += app + *entry.pasteTargetAppName + lf;
        if (entry.pasteTargetBundleID && !entry.pasteTargetBundleID->isEmpty())
            text += bundle + *entry.pasteTargetBundleID + lf;
        if (entry.pasteTimestamp)
            text += pasteTime + isoDate(*entry.pasteTimestamp) + lf;
        // Raw and refined each give a label line, then their text; an empty line separates the
        // two. With two entries the text runs: block 1, one extra line feed, block 2, then the
        // closing line feed below.
        text += raw + lf;
        text += entry.rawText + lf;
        text += lf;
        text += refined + lf;
        text += entry.refinedText + lf;
    }
    // The text ends with two line feeds, since the last block already ends in one.
    text += lf;
    return text;
}
