/*
 * Builds export file names from a timestamp taken in a given zone, and writes the export text
 * through QSaveFile, so the target is replaced only on commit and each failure returns Qt's error
 * description.
 */
#include "history/historyexport.h"

#include "common/wholefilewrite.h"

#include <QLocale>
#include <QSaveFile>

namespace HistoryExport {

QString timestamp(const QDateTime &moment, const QTimeZone &zone)
{
    // QDateTime counts in the proleptic Gregorian calendar; the C locale
    // keeps the digits ASCII.
    return QLocale::c().toString(moment.toTimeZone(zone), QStringLiteral("yyyy-MM-dd-HHmmss"));
}

QString suggestedFileName(const QString &prefix, const QString &stamp)
{
    return prefix + QLatin1Char('-') + stamp + QStringLiteral(".txt");
}

std::optional<QString> writeAtomically(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!WholeFileWrite::open(file))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // The error is read before cancelWriting() discards the partial temporary file.
    if (!WholeFileWrite::write(file, bytes.constData(), bytes.size())) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace HistoryExport
