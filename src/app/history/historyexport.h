#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

// The file side of a history export: the suggested file name and the write.
namespace HistoryExport {

// The name prefixes of Export Selected and Export All.
inline QString selectedPrefix() { return QStringLiteral("murmo-history-selected"); }
inline QString allPrefix() { return QStringLiteral("murmo-history-all"); }

// "yyyy-MM-dd-HHmmss" of `moment` as wall-clock time in `zone`, always with
// the Gregorian calendar and ASCII digits, whatever the user's locale.
QString timestamp(const QDateTime &moment, const QTimeZone &zone = QTimeZone::systemTimeZone());

// "<prefix>-<stamp>.txt".
QString suggestedFileName(const QString &prefix, const QString &stamp);

// Writes `text` as UTF-8 to `path` through a temporary file in the same
// folder that then replaces `path`, so a failed write leaves whatever was
// there untouched. The failure's description, or nothing on success.
std::optional<QString> writeAtomically(const QString &path, const QString &text);

} // namespace HistoryExport
