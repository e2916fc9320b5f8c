/*
 * Checks the history export from the text it produces to the file it leaves on disk.
 * HistoryExportFormatter::format is compared byte for byte against fixed English and Romanian
 * texts built from sampleEntries, and against an empty list. HistoryExport::timestamp and
 * suggestedFileName are checked across time zones and user locales, with the process-wide default
 * QLocale changed only around the one call. HistoryExport::writeAtomically is checked on a file it
 * replaces, on two paths it cannot write and on a size limit it runs into. Each time the test
 * looks at what is left in a QTemporaryDir afterwards: the contents of the file and the list of
 * entries beside it.
 */
#include "history/historyexport.h"
#include "history/historyexportformatter.h"

#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// Parses ISO 8601 text with optional milliseconds. The trailing Z makes the result a UTC
// QDateTime, so every fixture time below starts in UTC.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Three entries that cover the optional lines: every paste field and
// multi-line texts; no paste field and an empty refined text (dated in a zone
// far from UTC); an empty application name and bundle id with an empty raw text.
QList<HistoryEntry> sampleEntries()
{
    HistoryEntry full;
    // The .250 milliseconds show that the export drops them: the expected line reads 09:05:07Z,
    // with no fraction.
    full.timestamp = utc("2025-01-31T09:05:07.250Z");
    full.language = QStringLiteral("ro");
    full.rawText = QStringLiteral("buna ziua\nce mai faci");
    full.refinedText = QStringLiteral("Buna ziua.\nCe mai faci?");
    full.pasteTargetAppName = QStringLiteral("Firefox");
    full.pasteTargetBundleID = QStringLiteral("firefox");
    // Two seconds after the entry and with no milliseconds, so the expected paste timestamp line
    // can be exact.
    full.pasteTimestamp = utc("2025-01-31T09:05:09Z");
    full.durationSeconds = 1.5;
    full.audioFileRelativePath = QStringLiteral("recording-A.wav");
    full.isPinned = true;

    HistoryEntry bare;
    // 23:59:59 UTC in a +05:45 zone is 05:44:59 on the 31st locally. The expected text still reads
    // 2025-01-30T23:59:59Z, so the formatter writes the UTC time and keeps the UTC date.
    bare.timestamp = utc("2025-01-30T23:59:59Z").toTimeZone(QTimeZone("Asia/Kathmandu"));
    bare.language = QStringLiteral("en");
    bare.rawText = QStringLiteral("hello world");

    HistoryEntry blanks;
    blanks.timestamp = utc("2024-12-01T00:00:00Z");
    blanks.language = QStringLiteral("auto");
    // The leading and trailing blanks and the markup are expected back verbatim in the Refined
    // block, with no trimming and no escaping.
    blanks.refinedText = QStringLiteral("  spaced  <b>x</b>");
    // In the expected text this empty app name still gets a "Paste Target App: " line. The empty
    // bundle id gets no line at all, and neither does the missing paste time.
    blanks.pasteTargetAppName = QString();
    blanks.pasteTargetBundleID = QString();
    return { full, bare, blanks };
}

} // namespace

class TestHistoryExport : public QObject
{
    Q_OBJECT

private slots:
    void formatsEntriesByteForByte_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("expected");
        // Each block is a numbered header, then a line for each field that is set, then a Raw and
        // a Refined block that each end with a blank line. An empty text still leaves its own
        // empty line, so entry 2 ends "Refined:\n\n\n".
        QTest::newRow("en") << int(AppLanguage::en)
                            << QStringLiteral("=== Entry 1 ===\n"
                                              "Timestamp: 2025-01-31T09:05:07Z\n"
                                              "Language: ro\n"
                                              "Paste Target App: Firefox\n"
                                              "Paste Target Bundle ID: firefox\n"
                                              "Paste Timestamp: 2025-01-31T09:05:09Z\n"
                                              "Raw:\n"
                                              "buna ziua\nce mai faci\n"
                                              "\n"
                                              "Refined:\n"
                                              "Buna ziua.\nCe mai faci?\n"
                                              "\n"
                                              "=== Entry 2 ===\n"
                                              "Timestamp: 2025-01-30T23:59:59Z\n"
                                              "Language: en\n"
                                              "Raw:\n"
                                              "hello world\n"
                                              "\n"
                                              "Refined:\n"
                                              "\n"
                                              "\n"
                                              "=== Entry 3 ===\n"
                                              "Timestamp: 2024-12-01T00:00:00Z\n"
                                              "Language: auto\n"
                                              "Paste Target App: \n"
                                              "Raw:\n"
                                              "\n"
                                              "\n"
                                              "Refined:\n"
                                              "  spaced  <b>x</b>\n"
                                              "\n");
        // These are the same entries with the same layout as the English row. Only the labels
        // differ: "Timestamp" and the language codes stay untranslated, so a change to the block
        // structure must be made in both rows.
        QTest::newRow("ro") << int(AppLanguage::ro)
                            << QStringLiteral("=== Intrare 1 ===\n"
                                              "Timestamp: 2025-01-31T09:05:07Z\n"
                                              "Limba: ro\n"
                                              "Aplicatie destinatie lipire: Firefox\n"
                                              "Bundle ID destinatie: firefox\n"
                                              "Timestamp lipire: 2025-01-31T09:05:09Z\n"
                                              "Brut:\n"
                                              "buna ziua\nce mai faci\n"
                                              "\n"
                                              "Rafinat:\n"
                                              "Buna ziua.\nCe mai faci?\n"
                                              "\n"
                                              "=== Intrare 2 ===\n"
                                              "Timestamp: 2025-01-30T23:59:59Z\n"
                                              "Limba: en\n"
                                              "Brut:\n"
                                              "hello world\n"
                                              "\n"
                                              "Rafinat:\n"
                                              "\n"
                                              "\n"
                                              "=== Intrare 3 ===\n"
                                              "Timestamp: 2024-12-01T00:00:00Z\n"
                                              "Limba: auto\n"
                                              "Aplicatie destinatie lipire: \n"
                                              "Brut:\n"
                                              "\n"
                                              "\n"
                                              "Rafinat:\n"
                                              "  spaced  <b>x</b>\n"
                                              "\n");
    }
    void formatsEntriesByteForByte()
    {
        QFETCH(int, language);
        QFETCH(QString, expected);
        // The whole export is compared at once, so a single missing or extra newline anywhere
        // fails the row.
        QCOMPARE(HistoryExportFormatter::format(sampleEntries(), AppLanguage(language)), expected);
    }

    void anEmptyListIsAnEmptyText()
    {
        // An empty list gives an empty string, with no header and no lone newline.
        QCOMPARE(HistoryExportFormatter::format({}, AppLanguage::ro), QString());
    }

    // The stamp of the suggested name: local wall-clock time of the given
    // zone, Gregorian and in ASCII digits whatever the user's locale uses.
    void stampsInTheZoneWithGregorianAsciiDigits_data()
    {
        QTest::addColumn<QString>("userLocale");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("expected");
        // Bucharest is UTC+2 in January, so 09:05:07.900 UTC becomes 11:05:07. The .900 is
        // dropped, not rounded up to 08.
        QTest::newRow("Bucharest, winter") << "ro_RO" << QByteArray("Europe/Bucharest") << "2025-01-31-110507";
        // New York is UTC-5 in January, so the same instant is 04:05:07 on the same date.
        QTest::newRow("New York, evening before") << "en_US" << QByteArray("America/New_York") << "2025-01-31-040507";
        // Kathmandu is UTC+5:45, so 09:05:07 gives 14:50:07. The Arabic locale must not change
        // these into its own digits.
        QTest::newRow("Arabic digits in the locale") << "ar_EG" << QByteArray("Asia/Kathmandu") << "2025-01-31-145007";
        // In UTC the stamp is the instant itself, and the year is the Gregorian 2025 even though
        // the locale uses the Persian calendar.
        QTest::newRow("Persian calendar in the locale") << "fa_IR" << QByteArray("UTC") << "2025-01-31-090507";
    }
    void stampsInTheZoneWithGregorianAsciiDigits()
    {
        QFETCH(QString, userLocale);
        QFETCH(QByteArray, zone);
        QFETCH(QString, expected);
        // The default locale is process wide. It is restored before any QCOMPARE, so a failing
        // comparison cannot leave it set for the tests that follow.
        const QLocale saved;
        QLocale::setDefault(QLocale(userLocale));
        const QString stamp = HistoryExport::timestamp(utc("2025-01-31T09:05:07.900Z"), QTimeZone(zone));
        QLocale::setDefault(saved);
        QCOMPARE(stamp, expected);
        // With allPrefix the name is expected to be murmo-history-all-, then the stamp, then .txt.
        // For the Bucharest row that is murmo-history-all-2025-01-31-110507.txt.
        QCOMPARE(HistoryExport::suggestedFileName(HistoryExport::allPrefix(), stamp),
                 QStringLiteral("murmo-history-all-") + expected + QStringLiteral(".txt"));
    }

    void writesUtf8ReplacingTheFileAtomically()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.txt"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The 5000 bytes of old content are far longer than the new text. A write that did not
        // truncate would leave a tail behind and fail the byte comparison below.
        old.write(QByteArray(5000, 'x'));
        old.close();

        // Each of these Romanian letters outside Latin-1 takes two bytes in UTF-8, so the readback
        // also checks the encoding.
        const QString text = QStringLiteral("=== Intrare 1 ===\n\u0218tefan \u0103\u00EE\u0219\u021B\n\n");
        // std::nullopt means the write succeeded; a failure comes back as a message.
        QCOMPARE(HistoryExport::writeAtomically(path, text), std::nullopt);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), text.toUtf8());
        // No temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{ QStringLiteral("export.txt") });
    }

    void aFailedWriteReportsWhyAndTouchesNothing()
    {
        QTemporaryDir dir;
        // A "folder" that is a file, and a destination that is a folder.
        const QString file = dir.filePath(QStringLiteral("plain"));
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep");
        plain.close();
        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));

        // The first path needs a directory where a regular file stands; the second names an
        // existing directory as the file to write. Both must return a non-empty message, and the
        // path is printed on failure to tell the two apart.
        for (const QString &path : { file + QStringLiteral("/export.txt"), folder }) {
            const std::optional<QString> error = HistoryExport::writeAtomically(path, QStringLiteral("text"));
            QVERIFY2(error && !error->isEmpty(), qPrintable(path));
        }
        QVERIFY(plain.open(QIODevice::ReadOnly));
        // The file that stood in the way of the first path still holds its bytes.
        QCOMPARE(plain.readAll(), QByteArray("keep"));
        QVERIFY(QFileInfo(folder).isDir());
        // Exactly plain and folder remain, hidden entries included, so no temporary file or
        // directory was left behind by either failure.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    }

    // A disk that fills while the export is written: an error, not a torn file
    // reported as saved, and the file it was to replace stays.
    void aFullDiskIsAnErrorAndKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.txt"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old export");
        old.close();

        std::optional<QString> error;
        {
            // The limit exists only inside these braces, so reading back the old file and listing
            // the directory below happen after its scope has ended.
            const FileSizeLimit limit(1000);
            QVERIFY(limit.isSet());
            // 3000 'x' characters are 3000 bytes in UTF-8, three times the 1000 given to the
            // limit, so the write cannot complete.
            error = HistoryExport::writeAtomically(path, QString(3000, QLatin1Char('x')));
        }
        // A non-empty reason is required; a bare failure is not enough.
        QVERIFY(error && !error->isEmpty());
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The old content is intact, and the listing that follows shows that the partly written
        // temporary file did not stay beside it.
        QCOMPARE(old.readAll(), QByteArray("old export"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{ QStringLiteral("export.txt") });
    }
};

QTEST_GUILESS_MAIN(TestHistoryExport)
#include "tst_historyexport.moc"
