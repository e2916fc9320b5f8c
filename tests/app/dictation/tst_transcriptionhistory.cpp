/*
 * Qt Test suite that drives TranscriptionHistory against a real history.json in a fresh
 * QTemporaryDir for each test. A test builds the file by hand (JSON objects, the static encode, or
 * raw bytes), constructs a history on that path to load it, changes it through add, togglePin,
 * delete, clear and setPasteTarget, then calls flush() so the pending background save is on disk
 * before the bytes are read back. The checks cover the exact file format and byte-for-byte round
 * trips, rejection and setting aside of unreadable files, display ordering, saving only on real
 * change, failed writes, the saver's gathering delay and writes left pending at destruction. The
 * helpers above the class only read and write files and build entries; none of them keeps state
 * between tests.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <charconv>
#include <limits>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>


#include "dictation/historysaver.h"
#include "dictation/transcriptionhistory.h"
#include "fifotestsupport.h"
#include "filesizelimit.h"

// A file that cannot be opened reads as an empty array, the same as an empty file, so tests that
// must tell "absent" from "empty" use QFileInfo::exists instead.
static QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// On a failed open or short write the QTest macros return from this helper only; the failure is
// still recorded for the calling test.
static void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Bytes that do not parse, or parse to an object, give an empty array here, so a size of 0 alone
// does not prove the file holds "[]".
static QJsonArray savedArray(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).array();
}

// Dereferences without a check: callers pass only finite seconds, since an infinite value yields
// no date (see datesAreSecondsSince2001).
static QDateTime reference(double seconds)
{
    return *HistoryEntry::dateFromReferenceSeconds(seconds);
}

// The shortest text that reads back as the same double, as history.json
// holds numbers.
static QByteArray number(double value)
{
    // The shortest round-trip text of any double fits in well under 32 characters, so to_chars
    // cannot run out of room and its error code goes unchecked.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // result.ptr points one past the last character written; the difference is the text's length,
    // e.g. 3 for 1.5.
    return QByteArray(buffer, result.ptr - buffer);
}

// A history of `count` entries written straight to `path`.
static void writeHistory(const QString &path, int count, int repeat = 1)
{
    // Writes through the static encoder rather than a live history, so no saver thread is
    // involved. `repeat` multiplies each text's length: with repeat 40 each entry carries about
    // forty copies of its sentence, making the texts most of the memory held.
    QList<HistoryEntry> entries;
    for (int i = 0; i < count; ++i) {
        HistoryEntry entry;
        // arg(i) runs before repeated(), so the entry number is copied along with the words and
        // every text stays distinct.
        entry.rawText = QStringLiteral("um, entry number %1 of the burst, with some words to write").arg(i).repeated(repeat);
        entry.refinedText = QStringLiteral("Entry number %1 of the burst, with some words to write.").arg(i).repeated(repeat);
        entry.language = QStringLiteral("en");
        entries.append(entry);
    }
    writeAll(path, TranscriptionHistory::encode(entries));
}

// Keeps the order of the list, so comparing the results checks ordering as well as membership.
static QList<QUuid> ids(const QList<HistoryEntry> &entries)
{
    QList<QUuid> list;
    for (const HistoryEntry &e : entries)
        list << e.id;
    return list;
}

// One valid entry object; tests spoil one key at a time.
static QJsonObject validEntry(const QString &id = QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA"))
{
    // Holds every key the loader needs with a valid type; the unreadable-file rows remove or
    // retype exactly one key so that key alone explains the rejection.
    return QJsonObject{{"id", id},
                       {"timestamp", 700000000.25},
                       {"rawText", "raw"},
                       {"refinedText", "refined"},
                       {"language", "ro"},
                       {"qualityPass", "single"},
                       {"isPinned", false}};
}

class TestTranscriptionHistory : public QObject
{
    Q_OBJECT

private slots:
    void defaultFileIsInTheMurmoDataFolder()
    {
        QVERIFY(TranscriptionHistory::defaultStoragePath().endsWith(QStringLiteral("/Murmo/history.json")));
    }

    void startsEmptyAndWritesNothingUntilAChange()
    {
        // QTemporaryDir starts empty, so the Murmo folder seen afterwards was made by the
        // constructor, which still writes no file.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Murmo/history.json"));
        TranscriptionHistory history(path);
        QVERIFY(history.entries().isEmpty());
        QVERIFY(!history.latestEntry());
        QVERIFY(QFileInfo(QFileInfo(path).absolutePath()).isDir());
        QVERIFY(!QFileInfo::exists(path));
    }

    void everyFieldSurvivesASaveAndALoad()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        QList<HistoryEntry> written;
        {
            TranscriptionHistory history(path);
            // Two adds and one pin toggle are expected to give exactly three entriesChanged
            // signals.
            QSignalSpy changed(&history, &TranscriptionHistory::entriesChanged);
            history.add(QStringLiteral("um, hello world"), QStringLiteral("Hello world."), QStringLiteral("en"), 1.75,
                        QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"),
                        reference(790000000.5), QStringLiteral("recording-X.wav"), QualityPass::fallback);
            // Quotes, a backslash, a slash, control characters, an emoji and a closing script tag
            // test the escaping; the empty refined text and the nullopt fields test the bare form.
            history.add(QStringLiteral("ă î ș ț \"quoted\" \\ / \n \t \x01 \x7f 😀 </script>"), QString(), QStringLiteral("ro"), std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            // New entries go first in storage, so last() is the fully filled entry added first; it
            // is the one pinned here.
            history.togglePin(history.entries().last().id);
            QCOMPARE(changed.count(), 3);
            written = history.entries();
        }
        QCOMPARE(written.size(), 2);
        // first() is the second add, the one with the hard-to-escape text.
        QCOMPARE(written.first().rawText, QStringLiteral("ă î ș ț \"quoted\" \\ / \n \t \x01 \x7f 😀 </script>"));
        // Whatever the file holds is plain JSON that any reader takes.
        QCOMPARE(QJsonDocument::fromJson(readAll(path)).array().first().toObject().value("rawText").toString(),
                 written.first().rawText);
        QVERIFY(written.last().isPinned);

        TranscriptionHistory reloaded(path);
        QCOMPARE(reloaded.entries(), written);
        // The first add, which set every optional field; its values must come back unchanged after
        // a reload.
        const HistoryEntry full = reloaded.entries().last();
        QCOMPARE(full.durationSeconds, std::optional<double>(1.75));
        QCOMPARE(full.pasteTimestamp, std::optional<QDateTime>(reference(790000000.5)));
        QCOMPARE(full.qualityPass, QualityPass::fallback);
    }

    void theFileHasTheDocumentedShape()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        TranscriptionHistory history(path);
        history.add(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("en"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        history.add(QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("ro"), 2.5, QStringLiteral("App"),
                    std::nullopt, reference(1.5), QStringLiteral("recording-Y.wav"), QualityPass::fallback);
        history.flush();

        const QByteArray bytes = readAll(path);
        // A raw newline could only come from pretty-printing, since the encoder escapes line
        // breaks inside strings.
        QVERIFY(!bytes.contains('\n')); // compact
        const QJsonArray array = savedArray(path);
        QCOMPARE(array.size(), 2);

        const QJsonObject newest = array.at(0).toObject();
        // QJsonObject::keys() returns keys sorted, so this checks which keys are present, not the
        // order in the file; pasteTargetBundleID is missing because it was nullopt.
        QCOMPARE(newest.keys(), (QStringList{"audioFileRelativePath", "durationSeconds", "id", "isPinned", "language",
                                             "pasteTargetAppName", "pasteTimestamp", "qualityPass", "rawText",
                                             "refinedText", "timestamp"}));
        // reference(1.5) is written back as the plain number 1.5.
        QCOMPARE(newest.value("pasteTimestamp").toDouble(), 1.5);
        QCOMPARE(newest.value("qualityPass").toString(), QStringLiteral("fallback"));
        const QString id = newest.value("id").toString();
        // 36 characters is the hyphenated form without braces, e.g. 8-4-4-4-12 hex digits plus
        // four hyphens.
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toUpper());

        // Absent optional fields are left out, never null.
        const QJsonObject bare = array.at(1).toObject();
        QCOMPARE(bare.keys(), (QStringList{"id", "isPinned", "language", "qualityPass", "rawText", "refinedText",
                                           "timestamp"}));
        // The fallback of true makes a missing key fail the check, so this proves the key is
        // present and false.
        QCOMPARE(bare.value("isPinned").toBool(true), false);
        QCOMPARE(bare.value("qualityPass").toString(), QStringLiteral("single"));
        // Seconds since 2001-01-01 UTC: some 7.9e8 in this decade.
        const double seconds = bare.value("timestamp").toDouble();
        // The entry's timestamp is the current time in seconds since the reference epoch, which
        // falls in this range.
        QVERIFY(seconds > 7.5e8 && seconds < 1.2e9);
    }

    void aHandWrittenFileLoads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        // Written by hand: keys in another order, white space, nulls, a
        // lower-case id, escapes, and keys this version does not know.
        QVERIFY(QFile::copy(QStringLiteral(MURMO_SOURCE_DIR "/tests/app/dictation/data/history-handwritten.json"), path));
        TranscriptionHistory history(path);
        const QList<HistoryEntry> entries = history.entries();
        QCOMPARE(entries.size(), 3);

        const HistoryEntry &first = entries[0];
        QCOMPARE(first.id, QUuid(QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA")));
        QCOMPARE(first.timestamp, QDateTime(QDate(2020, 1, 6), QTime(10, 40), Qt::UTC));
        QCOMPARE(first.rawText, QStringLiteral("pinned text"));
        QCOMPARE(first.refinedText, QStringLiteral("Pinned text."));
        QCOMPARE(first.language, QStringLiteral("en"));
        QCOMPARE(first.durationSeconds, std::optional<double>(0.5));
        QCOMPARE(first.pasteTargetAppName, std::optional<QString>("Firefox"));
        QCOMPARE(first.pasteTargetBundleID, std::optional<QString>("firefox"));
        // The paste came 1.125 seconds after the entry's timestamp, kept to the millisecond.
        QCOMPARE(first.pasteTimestamp, std::optional<QDateTime>(first.timestamp.addMSecs(1125)));
        QCOMPARE(first.audioFileRelativePath, std::optional<QString>("recording-A.wav"));
        QCOMPARE(first.qualityPass, QualityPass::fallback);
        QVERIFY(first.isPinned);

        // Nulls read as absent, or as the defaults.
        for (const HistoryEntry &e : {entries[1], entries[2]}) {
            QVERIFY(!e.durationSeconds && !e.pasteTargetAppName && !e.pasteTargetBundleID && !e.pasteTimestamp
                    && !e.audioFileRelativePath);
            QCOMPARE(e.qualityPass, QualityPass::single);
            QVERIFY(!e.isPinned);
        }
        // This entry's id reads as a null QUuid without the file being rejected.
        QVERIFY(entries[1].id.isNull());
        QCOMPARE(entries[2].id, QUuid(QStringLiteral("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")));
        QCOMPARE(entries[2].rawText, QStringLiteral("😀 é/"));
        // A time just before the reference epoch: a negative number of seconds, here -1.5.
        QCOMPARE(entries[1].timestamp, QDateTime(QDate(2000, 12, 31), QTime(23, 59, 58, 500), Qt::UTC));
    }

    void anEmptyArrayIsAnEmptyHistory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        // White space around an empty array is valid JSON and loads as zero entries without
        // rewriting the file.
        writeAll(path, " [ ] ");
        TranscriptionHistory history(path);
        QVERIFY(history.entries().isEmpty());
        QCOMPARE(readAll(path), QByteArray(" [ ] "));
        // clear() on an already empty history still leads to a save here, which rewrites the file
        // in compact form.
        history.clear();
        history.flush();
        QCOMPARE(readAll(path), QByteArray("[]"));
        // An empty array is a readable file, so nothing was set aside.
        QVERIFY(history.setAsidePath().isEmpty());
    }

    void anUnreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Puts a valid entry before the spoiled one, so a single bad entry must reject the whole
        // file rather than be skipped.
        const auto file = [](const QJsonObject &entry) {
            return QJsonDocument(QJsonArray{validEntry(QStringLiteral("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")), entry})
                .toJson();
        };
        const auto without = [](const char *key) {
            QJsonObject entry = validEntry();
            entry.remove(QLatin1String(key));
            return entry;
        };
        const auto with = [](const char *key, const QJsonValue &value) {
            QJsonObject entry = validEntry();
            entry.insert(QLatin1String(key), value);
            return entry;
        };
        QTest::newRow("truncated") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\",\"time");
        // The explicit length keeps the leading NUL byte, which would otherwise end the C string
        // at once.
        QTest::newRow("not JSON") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("an object, not an array") << QJsonDocument(validEntry()).toJson();
        QTest::newRow("an entry that is not an object") << QByteArray("[1]");
        QTest::newRow("no language") << file(without("language"));
        QTest::newRow("null rawText") << file(with("rawText", QJsonValue::Null));
        QTest::newRow("no id") << file(without("id"));
        QTest::newRow("no timestamp") << file(without("timestamp"));
        QTest::newRow("id not a UUID") << file(with("id", "not-a-uuid"));
        // The braced form is rejected by the loader even though QUuid itself can parse braces.
        QTest::newRow("id in braces") << file(with("id", "{6B29FC40-CA47-1067-B31D-00DD010662DA}"));
        QTest::newRow("unknown quality pass") << file(with("qualityPass", "double"));
        QTest::newRow("timestamp as text") << file(with("timestamp", "2024-01-01T00:00:00Z"));
        QTest::newRow("pin as a number") << file(with("isPinned", 1));
        QTest::newRow("duration as text") << file(with("durationSeconds", "2"));
        QTest::newRow("app name as a number") << file(with("pasteTargetAppName", 3));
        // 1e400 is beyond the largest double, so the number cannot be read as a finite timestamp.
        QTest::newRow("timestamp beyond a double") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\","
                                                                 "\"timestamp\":1e400,\"rawText\":\"\",\"refinedText\":"
                                                                 "\"\",\"language\":\"en\"}]");
        // A trailing comma inside an array is not valid JSON.
        QTest::newRow("trailing comma") << QByteArray("[") + QJsonDocument(validEntry()).toJson() + ",]";
        QTest::newRow("comment") << QByteArray("// entries\n[]");
        QTest::newRow("garbage after the array") << QByteArray("[] x");
        QTest::newRow("two arrays") << QByteArray("[][]");
        QTest::newRow("malformed UTF-8") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\","
                                                      "\"timestamp\":1,\"rawText\":\"\xC3\x28\",\"refinedText\":\"\","
                                                      "\"language\":\"en\"}]");
        QTest::newRow("raw line break in a string") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\","
                                                                  "\"timestamp\":1,\"rawText\":\"a\nb\",\"refinedText\":"
                                                                  "\"\",\"language\":\"en\"}]");
        QTest::newRow("lone surrogate escape") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\","
                                                            "\"timestamp\":1,\"rawText\":\"\\ud800\",\"refinedText\":"
                                                            "\"\",\"language\":\"en\"}]");
        QTest::newRow("bad escape") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\",\"timestamp\":1,"
                                                  "\"rawText\":\"\\x41\",\"refinedText\":\"\",\"language\":\"en\"}]");
        QTest::newRow("number with a leading zero") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\","
                                                                  "\"timestamp\":01,\"rawText\":\"\",\"refinedText\":"
                                                                  "\"\",\"language\":\"en\"}]");
        QTest::newRow("an empty entry") << QByteArray("[{}]");
        // Six hundred nested arrays under a key the loader would otherwise ignore still make the
        // file unreadable.
        QTest::newRow("nested too deep") << QByteArray("[{\"future\":") + QByteArray(600, '[') + QByteArray(600, ']') + "}]";
    }
    void anUnreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        writeAll(path, bytes);

        TranscriptionHistory history(path);
        QVERIFY(history.entries().isEmpty());
        // The history holds nothing yet; the unreadable bytes stay in place until the first
        // change.
        QCOMPARE(readAll(path), bytes); // the load leaves it alone

        history.add(QStringLiteral("new"), QStringLiteral("New."), QStringLiteral("en"), 1.0, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        // Read before any flush: after the add, the aside path is already known.
        const QString aside = history.setAsidePath();
        QVERIFY(!aside.isEmpty());
        // The copy stays in the same folder, named with the history.json.corrupt- prefix, and
        // keeps the original bytes.
        QCOMPARE(QFileInfo(aside).absolutePath(), QFileInfo(path).absolutePath());
        QVERIFY2(QFileInfo(aside).fileName().startsWith(QStringLiteral("history.json.corrupt-")), qPrintable(aside));
        QCOMPARE(readAll(aside), bytes);
        history.flush();
        QCOMPARE(savedArray(path).size(), 1);

        // Set aside once: later saves write normally.
        history.clear();
        history.flush();
        QCOMPARE(savedArray(path).size(), 0);
        QCOMPARE(readAll(aside), bytes);
        // Only history.json and the single set-aside copy remain; later saves make no further
        // copies.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // A named pipe (or anything else that is not a regular file) where
    // history.json belongs is never waited on: it is unreadable, and set
    // aside before the first save.
    void aPipeAtTheFileIsSetAsideWithoutWaiting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        // A FIFO at the history path: opening one for reading blocks until a writer appears, so
        // endsWithin fails the test if loading takes longer than ten seconds.
        QVERIFY(makeFifo(path));
        qsizetype loaded = -1;
        QVERIFY2(endsWithin(10000, path, [&] { loaded = TranscriptionHistory(path).count(); }),
                 "the history waited on a named pipe");
        QCOMPARE(loaded, 0);

        TranscriptionHistory history(path);
        history.add(QStringLiteral("new"), QStringLiteral("New."), QStringLiteral("en"), 1.0, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        history.flush();
        QVERIFY(QFileInfo(history.setAsidePath()).fileName().startsWith(QStringLiteral("history.json.corrupt-")));
        // The FIFO itself is moved aside and is still a FIFO; history.json is then a new regular
        // file.
        QVERIFY(isFifo(history.setAsidePath()));
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(savedArray(path).size(), 1);
    }

    // Any finite number is a date: one far off does not cost the history.
    // It is shown clamped to what a date can show and written back as read.
    void farOffDatesAreKeptAsRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        QJsonObject farFuture = validEntry(QStringLiteral("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"));
        QJsonObject farPast = validEntry(QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA"));
        QJsonObject ordinary = validEntry(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
        QJsonObject farPaste = validEntry(QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
        // 1e300 seconds lies far beyond what QDateTime can hold; the loads below show it clamped
        // to 1e14 seconds.
        farFuture.insert(QStringLiteral("timestamp"), 1e300);
        // -1.5e14 clamps to -1e14, and the largest double used as a paste time clamps to 1e14 as
        // well.
        farPast.insert(QStringLiteral("timestamp"), -1.5e14);
        farPaste.insert(QStringLiteral("pasteTimestamp"), 1.7976931348623157e308);
        farPaste.insert(QStringLiteral("pasteTargetAppName"), QStringLiteral("Kate"));
        writeAll(path, QJsonDocument(QJsonArray{farFuture, ordinary, farPast, farPaste}).toJson(QJsonDocument::Compact));

        TranscriptionHistory history(path);
        QCOMPARE(history.count(), 4);
        const QList<HistoryEntry> entries = history.entries();
        QCOMPARE(entries.at(0).timestamp, reference(1e14));
        QCOMPARE(entries.at(1).timestamp, reference(700000000.25));
        QCOMPARE(entries.at(2).timestamp, reference(-1e14));
        QCOMPARE(entries.at(3).pasteTimestamp, std::optional(reference(1e14)));
        for (const HistoryEntry &entry : entries)
            QVERIFY(entry.timestamp.isValid());
        // Sorted by clamped date, newest first: the far-future entry leads and the far-past entry
        // ends the display list.
        QCOMPARE(history.entriesForDisplay().first().id, entries.at(0).id);
        QCOMPARE(history.entriesForDisplay().last().id, entries.at(2).id);

        // A change elsewhere writes the far numbers back as they were read.
        history.togglePin(entries.at(1).id);
        history.flush();
        const QJsonArray saved = savedArray(path);
        QCOMPARE(saved.size(), 4);
        QCOMPARE(saved.at(0).toObject().value(QStringLiteral("timestamp")).toDouble(), 1e300);
        QCOMPARE(saved.at(2).toObject().value(QStringLiteral("timestamp")).toDouble(), -1.5e14);
        QCOMPARE(saved.at(3).toObject().value(QStringLiteral("pasteTimestamp")).toDouble(), 1.7976931348623157e308);
        QVERIFY(history.setAsidePath().isEmpty());
    }

    void aFileSetAsideEarlierIsNotOverwritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        // Each round writes different broken bytes; clear() is a change, so a save sets the bad
        // file aside before the history goes out of scope.
        for (int round = 0; round < 2; ++round) {
            writeAll(path, QByteArray("broken ") + QByteArray::number(round));
            TranscriptionHistory history(path);
            history.clear();
        }
        // Two copies means the second set-aside got its own name instead of replacing the first.
        QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 2);
        QByteArrayList contents;
        for (const QString &name : aside)
            contents << readAll(dir.filePath(name));
        // The set-aside names are not predictable, so the contents are sorted before comparing.
        std::sort(contents.begin(), contents.end());
        QCOMPARE(contents, (QByteArrayList{"broken 0", "broken 1"}));
    }

    void displayOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        const auto entry = [](const char *id, double time, bool pinned) {
            QJsonObject e = validEntry(QLatin1String(id));
            e.insert("timestamp", time);
            e.insert("isPinned", pinned);
            return e;
        };
        // Storage order: today's unpinned, two pinned from earlier days, an
        // older unpinned one, and a tie with today's.
        const char *today = "00000000-0000-0000-0000-00000000000A";
        const char *olderPinned = "00000000-0000-0000-0000-00000000000B";
        const char *newerPinned = "00000000-0000-0000-0000-00000000000C";
        const char *old = "00000000-0000-0000-0000-00000000000D";
        const char *tie = "00000000-0000-0000-0000-00000000000E";
        writeAll(path, QJsonDocument(QJsonArray{entry(today, 800000000, false), entry(olderPinned, 700000000, true),
                                                entry(newerPinned, 750000000, true), entry(old, 600000000, false),
                                                entry(tie, 800000000, false)})
                           .toJson());
        TranscriptionHistory history(path);
        const auto uuid = [](const char *id) { return QUuid(QLatin1String(id)); };
        // Pinned entries come first, newer before older; unpinned follow by time, newest first.
        // today and tie share 800000000 seconds and keep their storage order.
        QCOMPARE(ids(history.entriesForDisplay()),
                 (QList<QUuid>{uuid(newerPinned), uuid(olderPinned), uuid(today), uuid(tie), uuid(old)}));
        // latestEntry here is the first entry in display order: the newer pinned one.
        QCOMPARE(history.latestEntry()->id, uuid(newerPinned));
        // A subset comes back in display order, not set order; ids no entry has are left out.
        QCOMPARE(ids(history.entries(QSet<QUuid>{uuid(old), uuid(olderPinned), uuid(today)})),
                 (QList<QUuid>{uuid(olderPinned), uuid(today), uuid(old)}));
        QVERIFY(history.entries(QSet<QUuid>()).isEmpty());
        QVERIFY(history.entries(QSet<QUuid>{QUuid::createUuid()}).isEmpty());
        // Row by row, as a view of a long history reads it.
        QCOMPARE(history.idsForDisplay(), ids(history.entriesForDisplay()));
        // entry(id) agrees with the full list for every stored id and gives no value for an
        // unknown one.
        for (const HistoryEntry &e : history.entries())
            QCOMPARE(history.entry(e.id), std::optional(e));
        QVERIFY(!history.entry(QUuid::createUuid()));

        // A new entry goes first in storage order, whatever the pins.
        history.add(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("en"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(history.entries().first().rawText, QStringLiteral("x"));
        // Though first in storage, the new unpinned entry does not replace a pinned one as
        // latestEntry.
        QCOMPARE(history.latestEntry()->id, uuid(newerPinned));
        history.togglePin(uuid(newerPinned));
        history.togglePin(uuid(olderPinned));
        // Once both pins are removed, latestEntry is the entry just added.
        QCOMPARE(history.latestEntry()->rawText, QStringLiteral("x"));
    }

    // Whether a change wrote the file: it is removed before each call.
    void changesSaveOnlyWhenSomethingChanged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        TranscriptionHistory history(path);
        history.add(QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("en"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        history.add(QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("en"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        history.flush();
        // last() is "a", the first entry added, since adds go to the front.
        const QUuid a = history.entries().last().id;
        QSignalSpy changed(&history, &TranscriptionHistory::entriesChanged);
        // Deletes the file, applies the change and flushes, so the file exists afterwards only if
        // that change caused a save.
        const auto wrote = [&](const std::function<void()> &change) {
            QFile::remove(path);
            change();
            history.flush();
            return QFileInfo::exists(path);
        };

        // Deleting unknown ids, an empty set, or toggling an unknown id changes nothing, so no
        // save and no signal follow.
        QVERIFY(!wrote([&] { history.deleteEntries({QUuid::createUuid()}); }));
        QVERIFY(!wrote([&] { history.deleteEntries({}); }));
        QVERIFY(!wrote([&] { history.deleteEntry(QUuid::createUuid()); }));
        QVERIFY(!wrote([&] { history.togglePin(QUuid::createUuid()); }));
        QCOMPARE(changed.count(), 0);

        QVERIFY(wrote([&] { history.togglePin(a); }));
        // Two toggles bring the pin back to false, yet each is a change and each writes.
        QVERIFY(wrote([&] { history.togglePin(a); }));
        QVERIFY(!history.entries().last().isPinned);
        QVERIFY(!savedArray(path).last().toObject().value("isPinned").toBool());
        changed.clear();

        QVERIFY(wrote([&] { history.deleteEntry(a); }));
        QCOMPARE(history.entries().size(), 1);
        QCOMPARE(savedArray(path).size(), 1);
        // One known id plus one unknown still deletes the known entry and counts as a single
        // change.
        QVERIFY(wrote([&] { history.deleteEntries({history.entries().first().id, QUuid::createUuid()}); }));
        QVERIFY(history.entries().isEmpty());
        QVERIFY(wrote([&] { history.clear(); }));
        QCOMPARE(readAll(path), QByteArray("[]"));
        // deleteEntry, deleteEntries and clear each give one signal: three in all.
        QCOMPARE(changed.count(), 3);
    }

    // A failed save keeps the change in memory and the old file on disk. Files
    // beyond a small size limit cannot be written (as on a full disk): a
    // history that fits in one write buffer fails only when the buffer goes
    // to the disk, inside the commit.
    void aFailedSaveLosesNothing_data()
    {
        QTest::addColumn<int>("addedLength");
        QTest::addColumn<int>("room");
        // 20000 characters against 100 bytes of room fails while writing; 300 characters against
        // 10 bytes fails only at the commit.
        QTest::newRow("one write past the limit") << 20000 << 100;
        QTest::newRow("a small history, failing at the commit") << 300 << 10;
    }
    void aFailedSaveLosesNothing()
    {
        QFETCH(int, addedLength);
        QFETCH(int, room);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        TranscriptionHistory history(path);
        history.add(QStringLiteral("kept"), QStringLiteral("kept"), QStringLiteral("en"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        history.flush();
        const QByteArray before = readAll(path);

        {
            // The limit is the current file size plus room, so the grown history cannot fit; the
            // block bounds it so the save after the block can succeed.
            const FileSizeLimit limit(before.size() + room);
            QVERIFY(limit.isSet());
            history.add(QString(addedLength, QLatin1Char('x')), QStringLiteral("long"), QStringLiteral("en"),
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            history.flush();
        }

        QCOMPARE(readAll(path), before);
        QCOMPARE(history.entries().size(), 2);
        // A failed save leaves no temporary file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"history.json"});

        // The next save writes everything.
        history.togglePin(history.entries().first().id);
        history.flush();
        QCOMPARE(savedArray(path).size(), 2);
    }

    // history.json keeps dates finer than a millisecond: a save writes back
    // the very numbers it read.
    void fineDatesSurviveASaveByteForByte()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        const double fine = 790000000.1234567;
        const double paste = 789999999.9876543;
        // Built in the encoder's exact output: keys in this order, quotes and newlines escaped
        // with a backslash, non-ASCII letters as raw UTF-8, numbers in shortest round-trip form.
        const QByteArray bytes = "[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\",\"timestamp\":" + number(fine)
            + ",\"rawText\":\"um, ș \\\"quoted\\\"\\n\",\"refinedText\":\"Ș \\\"quoted\\\".\",\"language\":\"ro\","
              "\"durationSeconds\":" + number(1.0000001) + ",\"pasteTargetAppName\":\"Firefox\","
              "\"pasteTargetBundleID\":\"firefox\",\"pasteTimestamp\":" + number(paste)
            + ",\"audioFileRelativePath\":\"recording-A.wav\",\"qualityPass\":\"fallback\",\"isPinned\":true},"
              "{\"id\":\"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11\",\"timestamp\":" + number(fine - 0.0000003)
            + ",\"rawText\":\"\",\"refinedText\":\"\",\"language\":\"en\",\"qualityPass\":\"single\","
              "\"isPinned\":false}]";
        writeAll(path, bytes);

        TranscriptionHistory history(path);
        QCOMPARE(history.count(), 2);
        // timestampSeconds returns the number as read, not a value rounded to QDateTime's
        // millisecond resolution.
        QCOMPARE(history.entries().first().timestampSeconds(), fine);
        QCOMPARE(history.entries().first().pasteTimestampSeconds(), std::optional<double>(paste));
        const QUuid id = history.entries().first().id;
        // Two toggles end in the same state but force a save, which must reproduce the file byte
        // for byte.
        history.togglePin(id);
        history.togglePin(id);
        history.flush();
        QCOMPARE(readAll(path), bytes);
        // The same through the static encoder.
        QCOMPARE(TranscriptionHistory::encode(*TranscriptionHistory::decode(bytes)), bytes);
    }

    void entriesLessThanAMillisecondApartKeepTheirOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        const auto entry = [](const char *id, double time) {
            QJsonObject e = validEntry(QLatin1String(id));
            e.insert("timestamp", time);
            return e;
        };
        // Stored older first: only the 0.3 ms tells them apart.
        const QUuid earlier(QStringLiteral("00000000-0000-0000-0000-00000000000A"));
        const QUuid later(QStringLiteral("00000000-0000-0000-0000-00000000000B"));
        writeAll(path, QJsonDocument(QJsonArray{entry("00000000-0000-0000-0000-00000000000A", 790000000.0001),
                                                entry("00000000-0000-0000-0000-00000000000B", 790000000.0004)})
                           .toJson());
        for (int round = 0; round < 2; ++round) {
            TranscriptionHistory history(path);
            QCOMPARE(ids(history.entriesForDisplay()), (QList<QUuid>{later, earlier}));
            QCOMPARE(ids(history.entries(QSet<QUuid>{earlier, later})), (QList<QUuid>{later, earlier}));
            QCOMPARE(history.latestEntry()->id, later);
            const QList<HistoryEntry> stored = history.entries();
            // displaySort(a, b) is true when a shows before b: the later entry sorts ahead of the
            // earlier one.
            QVERIFY(TranscriptionHistory::displaySort(stored.last(), stored.first()));
            QVERIFY(!TranscriptionHistory::displaySort(stored.first(), stored.last()));
            // Saved and read again, they keep it.
            history.clear();
            history.flush();
            writeAll(path, TranscriptionHistory::encode(stored));
        }
    }

    // Refined texts are kept as edits of the raw text: every kind of pair
    // comes back exactly, from memory and from the file.
    void rawAndRefinedTextsComeBackExactly()
    {
        QList<QPair<QString, QString>> pairs{
            {QStringLiteral("same text"), QStringLiteral("same text")},
            {QStringLiteral("um, so I think we should, uh, send the report by Friday you know"),
             QStringLiteral("So I think we should, send the report by Friday")},
            {QString::fromUtf8("deci păi trimite raportul până vineri și mmm graficele"),
             QString::fromUtf8("Trimite raportul până vineri și graficele.")},
            {QStringLiteral("short"), QStringLiteral("A refined text much longer than the raw one it came from, and then some.")},
            {QStringLiteral("completely different words here"), QStringLiteral("Nothing in common at all, not one bit")},
            {QString(), QStringLiteral("refined without raw")},
            {QStringLiteral("raw without refined"), QString()},
            {QString::fromUtf8("ăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăăă"), QString::fromUtf8("ăăăăăăăăăăăăăăăăăăăăîăăăăăăăăăăăăăăăăăăăă")},
            {QString(300, QLatin1Char('a')), QString(290, QLatin1Char('a')) + QStringLiteral("b")},
            {QString::fromUtf8("😀 emoji ș and \"quotes\" \\ \n\t\x01"), QString::fromUtf8("😀 Emoji ș and \"quotes\" \\ \n\t\x01.")},
        };
        // And edits of every sort at random places, multi-byte letters among them.
        QRandomGenerator random(7);
        // The emoji takes two UTF-16 units, so picks and edits by index can split it; such pairs
        // are skipped below.
        const QString alphabet = QString::fromUtf8("abc ,.ăîșțâ😀XYZ");
        for (int i = 0; i < 300; ++i) {
            QString raw;
            for (int n = int(random.bounded(200)); n > 0; --n)
                raw += alphabet.at(int(random.bounded(alphabet.size())));
            QString refined = raw;
            for (int edits = int(random.bounded(12)); edits > 0; --edits) {
                const int at = refined.isEmpty() ? 0 : int(random.bounded(refined.size()));
                switch (random.bounded(3)) {
                // Each edit removes up to 19 characters, inserts up to 3 alphabet characters, or
                // upper-cases one; the length bound of 200 keeps texts short.
                case 0: refined.remove(at, int(random.bounded(20))); break;
                case 1: refined.insert(at, alphabet.mid(int(random.bounded(alphabet.size())), 3)); break;
                default: if (!refined.isEmpty()) refined[at] = refined.at(at).toUpper();
                }
            }
            // Surrogate pairs cut in half by the edits are not text a
            // dictation produces.
            if (!raw.isValidUtf16() || !refined.isValidUtf16())
                continue;
            pairs.append({raw, refined});
        }

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        QList<HistoryEntry> added;
        {
            TranscriptionHistory history(path);
            for (const auto &[raw, refined] : pairs)
                history.add(raw, refined, QStringLiteral("ro"), std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt);
            added = history.entries();
        }
        QCOMPARE(added.size(), pairs.size());
        for (qsizetype i = 0; i < pairs.size(); ++i) {
            // Adds go to the front, so pair i is found at index size - 1 - i.
            const HistoryEntry &entry = added.at(pairs.size() - 1 - i);
            QCOMPARE(entry.rawText, pairs.at(i).first);
            QCOMPARE(entry.refinedText, pairs.at(i).second);
        }
        QCOMPARE(TranscriptionHistory(path).entries(), added);
    }

    // Changes come faster than a large history can be written: the file
    // still ends with the last of them.
    void aBurstOfChangesEndsWithTheNewestStateOnDisk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        // 5000 entries make each save slow enough that the forty changes below arrive while
        // earlier saves are still running.
        writeHistory(path, 5000);
        TranscriptionHistory history(path);
        const QList<HistoryEntry> before = history.entries();
        for (int i = 0; i < 40; ++i) {
            switch (i % 4) {
            case 0: history.add(QStringLiteral("burst %1").arg(i), QStringLiteral("Burst %1.").arg(i), QStringLiteral("en"),
                                0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt); break;
            // The indexes never overlap: deleteEntries takes i and i + 1, where i + 1 is a
            // multiple of 4 and so an add step, never a pin or delete of the same entry.
            case 1: history.togglePin(before.at(i).id); break;
            case 2: history.deleteEntry(before.at(i).id); break;
            default: history.deleteEntries({before.at(i).id, before.at(i + 1).id}); break;
            }
        }
        history.flush();
        QCOMPARE(TranscriptionHistory::decode(readAll(path)), std::optional(history.entries()));
        // Only history.json is left: overlapping saves leave no temporary files.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"history.json"});
    }

    // Each change comes once the save before it has ended and let go of its
    // snapshot on the saver's thread, with nothing passing between the two
    // threads: the file's size is watched (reading the file or flush() would
    // order them). The list then edits in place the records the saver read
    // last; ThreadSanitizer sees a hand-over the memory model leaves
    // unordered.
    void changesRightAfterASaveEndsEditWhatItRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        TranscriptionHistory history(path);
        const auto savedAfter = [&](const std::function<void()> &change) {
            const qint64 before = QFileInfo(path).size();
            change();
            // Waits up to QTRY's default timeout for the size to change; each change alters it,
            // e.g. a pin turns "false" into "true", one byte shorter.
            QTRY_VERIFY(QFileInfo(path).size() != before);
        };
        for (int i = 1; i <= 20; ++i) {
            savedAfter([&] {
                history.add(QStringLiteral("entry %1").arg(i), QStringLiteral("Entry %1.").arg(i), QStringLiteral("en"),
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            });
            savedAfter([&] { history.togglePin(history.entries().first().id); });
        }
        history.flush();
        QCOMPARE(TranscriptionHistory::decode(readAll(path)), std::optional(history.entries()));
    }

    // The texts of deleted entries are let go of once they are most of what
    // is held; the rest must come through unchanged.
    void deletingMostOfALargeHistoryKeepsTheRest()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        // 3000 entries with texts 40 times longer; keeping index 7 of each hundred keeps 30 and
        // deletes 2970.
        writeHistory(path, 3000, 40);
        TranscriptionHistory history(path);
        const QList<HistoryEntry> before = history.entries();
        QSet<QUuid> doomed;
        QList<HistoryEntry> kept;
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (i % 100 == 7)
                kept.append(before.at(i));
            else
                doomed.insert(before.at(i).id);
        }
        history.deleteEntries(doomed);
        QCOMPARE(history.entries(), kept);
        history.add(QStringLiteral("after"), QStringLiteral("After."), QStringLiteral("en"), std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        kept.prepend(history.entries().first());
        history.flush();
        // A reload of the saved file must match the kept entries plus the new one, in order.
        QCOMPARE(TranscriptionHistory(path).entries(), kept);
    }

    // A dictation's entry is kept before its paste has an outcome; the
    // outcome then names the program. Only the three paste fields change, in
    // memory, on disk in the format add() writes, and in no snapshot taken
    // before (a save under way reads one); an id that no entry has changes
    // nothing.
    void thePasteTargetIsNamedLater()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        writeHistory(path, 3000);
        TranscriptionHistory history(path);
        // The oldest entry is last in storage; pinning it leaves it at the end of entries().
        const QUuid oldest = history.entries().last().id;
        history.togglePin(oldest);
        const QUuid id = history.add(QStringLiteral("um, hello world"), QStringLiteral("Hello world."),
                                     QStringLiteral("en"), 1.75, std::nullopt, std::nullopt, std::nullopt,
                                     QStringLiteral("recording-X.wav"), QualityPass::fallback);
        history.flush();
        const QList<HistoryEntry> before = history.entries();
        // Taken before any paste target is set; the checks below show later changes leave it
        // untouched.
        const HistorySnapshot snapshot = history.snapshot();
        QSignalSpy changed(&history, &TranscriptionHistory::entriesChanged);

        // An id no entry has: no signal and no change.
        history.setPasteTarget(QUuid::createUuid(), QStringLiteral("Nowhere"), std::nullopt, reference(1.0));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(history.entries(), before);

        history.setPasteTarget(id, QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"),
                               reference(790000000.5));
        history.setPasteTarget(oldest, QStringLiteral("xterm"), std::nullopt, reference(790000001.25));
        QCOMPARE(changed.count(), 2);
        QList<HistoryEntry> expected = before;
        expected.first().pasteTargetAppName = QStringLiteral("Text Editor");
        expected.first().pasteTargetBundleID = QStringLiteral("org.gnome.TextEditor");
        expected.first().pasteTimestamp = reference(790000000.5);
        expected.last().pasteTargetAppName = QStringLiteral("xterm");
        expected.last().pasteTimestamp = reference(790000001.25);
        QCOMPARE(history.entries(), expected);
        // The snapshot's first record is the newest entry and its last the oldest; neither gained
        // a paste target name.
        QCOMPARE(snapshot.at(0).id, id);
        QVERIFY(!snapshot.at(0).has(HistoryRecord::hasPasteTargetAppName));
        QCOMPARE(snapshot.at(snapshot.size - 1).id, oldest);
        QVERIFY(!snapshot.at(snapshot.size - 1).has(HistoryRecord::hasPasteTargetAppName));

        history.flush();
        // The saved bytes equal encoding the expected entries, so setPasteTarget writes the same
        // format add() does.
        QCOMPARE(readAll(path), TranscriptionHistory::encode(expected));
        const QJsonArray saved = savedArray(path);
        QCOMPARE(saved.first().toObject().value("pasteTargetAppName").toString(), QStringLiteral("Text Editor"));
        QCOMPARE(saved.first().toObject().value("pasteTargetBundleID").toString(), QStringLiteral("org.gnome.TextEditor"));
        QCOMPARE(saved.first().toObject().value("pasteTimestamp").toDouble(), 790000000.5);
        // The bundle id was nullopt for the oldest entry, so its key stays out of the file.
        QVERIFY(!saved.last().toObject().contains("pasteTargetBundleID"));
        QCOMPARE(TranscriptionHistory(path).entries(), expected);
    }

    // A dictation's entry and the program its paste went to, named right
    // after it, reach the disk in one write, a moment after the entry: the
    // write of a long history does not run beside the paste.
    void anEntryAndItsTargetAreWrittenTogether()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        writeHistory(path, 2000);
        TranscriptionHistory history(path);
        // Non-blocking inotify, so draining the queue ends on EAGAIN instead of waiting for more
        // events.
        const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(events >= 0);
        const auto closeEvents = qScopeGuard([events] { ::close(events); });
        // IN_MOVED_TO reports each file renamed into the folder; a save is seen as its file
        // renamed over history.json.
        QVERIFY(inotify_add_watch(events, QFile::encodeName(dir.path()).constData(), IN_MOVED_TO) >= 0);
        // The writes since the last call: each renames its file over history.json.
        const auto writes = [events] {
            int seen = 0;
            // Aligned for inotify_event so the casts below read properly placed headers.
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;) {
                for (char *at = buffer; at < buffer + n;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(at);
                    seen += event->len && qstrcmp(event->name, "history.json") == 0 ? 1 : 0;
                    // Each event is its header plus len bytes of name, so the next event starts
                    // there.
                    at += sizeof(inotify_event) + event->len;
                }
            }
            return seen;
        };

        timespec kept{};
        // The wall-clock time just before the add, compared below with the file's modification
        // time.
        clock_gettime(CLOCK_REALTIME, &kept);
        const QUuid id = history.add(QStringLiteral("um, hello"), QStringLiteral("Hello."), QStringLiteral("en"), 1.0,
                                     std::nullopt, std::nullopt, std::nullopt, QStringLiteral("recording-X.wav"));
        history.setPasteTarget(id, QStringLiteral("Text Editor"), std::nullopt, reference(790000000.5));
        // Waits up to ten seconds for the saved file to name the target, showing the entry and its
        // target arrived together.
        QTRY_COMPARE_WITH_TIMEOUT(savedArray(path).first().toObject().value("pasteTargetAppName").toString(),
                                  QStringLiteral("Text Editor"), 10000);
        history.flush();
        // Exactly one rename over history.json: the add and setPasteTarget were gathered into a
        // single write.
        QCOMPARE(writes(), 1);
        struct stat written{};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &written), 0);
        // Modification time minus the start, in milliseconds: e.g. 2 s and -300000000 ns apart
        // gives 1700000000 ns, so 1700 ms.
        const qint64 afterMs = (qint64(written.st_mtim.tv_sec - kept.tv_sec) * 1000000000 + written.st_mtim.tv_nsec
                                - kept.tv_nsec) / 1000000;
        // The file system's clock ticks coarsely: a few milliseconds' leeway.
        QVERIFY2(afterMs >= HistorySaver::kGather.count() - 10, qPrintable(QString::number(afterMs)));

        // A flush writes at once what waits.
        history.togglePin(id);
        history.flush();
        QVERIFY(savedArray(path).first().toObject().value("isPinned").toBool());
        // The pin was written by the flush itself as one more rename, with no delayed write
        // following.
        QCOMPARE(writes(), 1);
    }

    void aSavePendingAtDestructionIsWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        // 5000 entries make the save slow, so the pending one is still under way when the
        // destructor runs.
        writeHistory(path, 5000);
        QList<HistoryEntry> last;
        {
            TranscriptionHistory history(path);
            history.add(QStringLiteral("the last words"), QStringLiteral("The last words."), QStringLiteral("en"),
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            // last() is the oldest entry from the file; pinning it is the second change pending at
            // destruction.
            history.togglePin(history.entries().last().id);
            last = history.entries();
        }
        QCOMPARE(TranscriptionHistory(path).entries(), last);
    }

    void datesAreSecondsSince2001()
    {
        // Zero seconds is the reference epoch itself, and one and a half seconds after it gives
        // 1.5.
        QCOMPARE(HistoryEntry::referenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0.0);
        QCOMPARE(HistoryEntry::referenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC)), 1.5);
        // The Unix epoch lies 978307200 seconds before the reference epoch.
        QCOMPARE(HistoryEntry::referenceSeconds(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)), -978307200.0);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // QDateTime holds milliseconds and a double holds them exactly at this size, so the
        // current time survives the round trip.
        QCOMPARE(*HistoryEntry::dateFromReferenceSeconds(HistoryEntry::referenceSeconds(now)), now);
        // An infinite value gives no date rather than a clamped one.
        QVERIFY(!HistoryEntry::dateFromReferenceSeconds(std::numeric_limits<double>::infinity()));
    }
};

// Runs the tests under a QCoreApplication without a GUI; its event loop is what the QTRY waits
// spin while the saver works.
QTEST_GUILESS_MAIN(TestTranscriptionHistory)
#include "tst_transcriptionhistory.moc"
