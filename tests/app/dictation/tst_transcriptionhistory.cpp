#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <limits>

#include <sys/resource.h>

#include "dictation/transcriptionhistory.h"

static QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

static QJsonArray savedArray(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).array();
}

static QDateTime reference(double seconds)
{
    return *HistoryEntry::dateFromReferenceSeconds(seconds);
}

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
            QSignalSpy changed(&history, &TranscriptionHistory::entriesChanged);
            history.add(QStringLiteral("um, hello world"), QStringLiteral("Hello world."), QStringLiteral("en"), 1.75,
                        QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"),
                        reference(790000000.5), QStringLiteral("recording-X.wav"), QualityPass::fallback);
            history.add(QStringLiteral("ă î ș ț \"quoted\" \\ / \n \t \x01 \x7f 😀 </script>"), QString(), QStringLiteral("ro"), std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            history.togglePin(history.entries().last().id);
            QCOMPARE(changed.count(), 3);
            written = history.entries();
        }
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.first().rawText, QStringLiteral("ă î ș ț \"quoted\" \\ / \n \t \x01 \x7f 😀 </script>"));
        // Whatever the file holds is plain JSON that any reader takes.
        QCOMPARE(QJsonDocument::fromJson(readAll(path)).array().first().toObject().value("rawText").toString(),
                 written.first().rawText);
        QVERIFY(written.last().isPinned);

        TranscriptionHistory reloaded(path);
        QCOMPARE(reloaded.entries(), written);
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

        const QByteArray bytes = readAll(path);
        QVERIFY(!bytes.contains('\n')); // compact
        const QJsonArray array = savedArray(path);
        QCOMPARE(array.size(), 2);

        const QJsonObject newest = array.at(0).toObject();
        QCOMPARE(newest.keys(), (QStringList{"audioFileRelativePath", "durationSeconds", "id", "isPinned", "language",
                                             "pasteTargetAppName", "pasteTimestamp", "qualityPass", "rawText",
                                             "refinedText", "timestamp"}));
        QCOMPARE(newest.value("pasteTimestamp").toDouble(), 1.5);
        QCOMPARE(newest.value("qualityPass").toString(), QStringLiteral("fallback"));
        const QString id = newest.value("id").toString();
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toUpper());

        // Absent optional fields are left out, never null.
        const QJsonObject bare = array.at(1).toObject();
        QCOMPARE(bare.keys(), (QStringList{"id", "isPinned", "language", "qualityPass", "rawText", "refinedText",
                                           "timestamp"}));
        QCOMPARE(bare.value("isPinned").toBool(true), false);
        QCOMPARE(bare.value("qualityPass").toString(), QStringLiteral("single"));
        // Seconds since 2001-01-01 UTC: some 7.9e8 in this decade.
        const double seconds = bare.value("timestamp").toDouble();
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
        QVERIFY(entries[1].id.isNull());
        QCOMPARE(entries[2].id, QUuid(QStringLiteral("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")));
        QCOMPARE(entries[2].rawText, QStringLiteral("😀 é/"));
        QCOMPARE(entries[1].timestamp, QDateTime(QDate(2000, 12, 31), QTime(23, 59, 58, 500), Qt::UTC));
    }

    void anEmptyArrayIsAnEmptyHistory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        writeAll(path, " [ ] ");
        TranscriptionHistory history(path);
        QVERIFY(history.entries().isEmpty());
        QCOMPARE(readAll(path), QByteArray(" [ ] "));
        history.clear();
        QCOMPARE(readAll(path), QByteArray("[]"));
        QVERIFY(history.setAsidePath().isEmpty());
    }

    void anUnreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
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
        QTest::newRow("not JSON") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("an object, not an array") << QJsonDocument(validEntry()).toJson();
        QTest::newRow("an entry that is not an object") << QByteArray("[1]");
        QTest::newRow("no language") << file(without("language"));
        QTest::newRow("null rawText") << file(with("rawText", QJsonValue::Null));
        QTest::newRow("no id") << file(without("id"));
        QTest::newRow("no timestamp") << file(without("timestamp"));
        QTest::newRow("id not a UUID") << file(with("id", "not-a-uuid"));
        QTest::newRow("id in braces") << file(with("id", "{6B29FC40-CA47-1067-B31D-00DD010662DA}"));
        QTest::newRow("unknown quality pass") << file(with("qualityPass", "double"));
        QTest::newRow("timestamp as text") << file(with("timestamp", "2024-01-01T00:00:00Z"));
        QTest::newRow("pin as a number") << file(with("isPinned", 1));
        QTest::newRow("duration as text") << file(with("durationSeconds", "2"));
        QTest::newRow("app name as a number") << file(with("pasteTargetAppName", 3));
        QTest::newRow("timestamp beyond any date") << file(with("timestamp", 1e300));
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
        QTest::newRow("bad escape") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\",\"timestamp\":1,"
                                                  "\"rawText\":\"\\x41\",\"refinedText\":\"\",\"language\":\"en\"}]");
        QTest::newRow("number with a leading zero") << QByteArray("[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\","
                                                                  "\"timestamp\":01,\"rawText\":\"\",\"refinedText\":"
                                                                  "\"\",\"language\":\"en\"}]");
        QTest::newRow("an empty entry") << QByteArray("[{}]");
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
        QCOMPARE(readAll(path), bytes); // the load leaves it alone

        history.add(QStringLiteral("new"), QStringLiteral("New."), QStringLiteral("en"), 1.0, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        const QString aside = history.setAsidePath();
        QVERIFY(!aside.isEmpty());
        QCOMPARE(QFileInfo(aside).absolutePath(), QFileInfo(path).absolutePath());
        QVERIFY2(QFileInfo(aside).fileName().startsWith(QStringLiteral("history.json.corrupt-")), qPrintable(aside));
        QCOMPARE(readAll(aside), bytes);
        QCOMPARE(savedArray(path).size(), 1);

        // Set aside once: later saves write normally.
        history.clear();
        QCOMPARE(readAll(aside), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    void aFileSetAsideEarlierIsNotOverwritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        for (int round = 0; round < 2; ++round) {
            writeAll(path, QByteArray("broken ") + QByteArray::number(round));
            TranscriptionHistory history(path);
            history.clear();
        }
        QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 2);
        QByteArrayList contents;
        for (const QString &name : aside)
            contents << readAll(dir.filePath(name));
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
        QCOMPARE(ids(history.entriesForDisplay()),
                 (QList<QUuid>{uuid(newerPinned), uuid(olderPinned), uuid(today), uuid(tie), uuid(old)}));
        QCOMPARE(history.latestEntry()->id, uuid(newerPinned));
        QCOMPARE(ids(history.entries(QSet<QUuid>{uuid(old), uuid(olderPinned), uuid(today)})),
                 (QList<QUuid>{uuid(olderPinned), uuid(today), uuid(old)}));
        QVERIFY(history.entries(QSet<QUuid>()).isEmpty());
        QVERIFY(history.entries(QSet<QUuid>{QUuid::createUuid()}).isEmpty());

        // A new entry goes first in storage order, whatever the pins.
        history.add(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("en"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(history.entries().first().rawText, QStringLiteral("x"));
        QCOMPARE(history.latestEntry()->id, uuid(newerPinned));
        history.togglePin(uuid(newerPinned));
        history.togglePin(uuid(olderPinned));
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
        const QUuid a = history.entries().last().id;
        QSignalSpy changed(&history, &TranscriptionHistory::entriesChanged);
        const auto wrote = [&](const std::function<void()> &change) {
            QFile::remove(path);
            change();
            return QFileInfo::exists(path);
        };

        QVERIFY(!wrote([&] { history.deleteEntries({QUuid::createUuid()}); }));
        QVERIFY(!wrote([&] { history.deleteEntries({}); }));
        QVERIFY(!wrote([&] { history.deleteEntry(QUuid::createUuid()); }));
        QVERIFY(!wrote([&] { history.togglePin(QUuid::createUuid()); }));
        QCOMPARE(changed.count(), 0);

        QVERIFY(wrote([&] { history.togglePin(a); }));
        QVERIFY(wrote([&] { history.togglePin(a); }));
        QVERIFY(!history.entries().last().isPinned);
        QVERIFY(!savedArray(path).last().toObject().value("isPinned").toBool());

        QVERIFY(wrote([&] { history.deleteEntry(a); }));
        QCOMPARE(history.entries().size(), 1);
        QCOMPARE(savedArray(path).size(), 1);
        QVERIFY(wrote([&] { history.deleteEntries({history.entries().first().id, QUuid::createUuid()}); }));
        QVERIFY(history.entries().isEmpty());
        QVERIFY(wrote([&] { history.clear(); }));
        QCOMPARE(readAll(path), QByteArray("[]"));
        QCOMPARE(changed.count(), 5);
    }

    // A failed save keeps the change in memory and the old file on disk. Files
    // beyond a small size limit cannot be written (as on a full disk).
    void aFailedSaveLosesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        TranscriptionHistory history(path);
        history.add(QStringLiteral("kept"), QStringLiteral("kept"), QStringLiteral("en"), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
        const QByteArray before = readAll(path);

        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
        rlimit small = previous;
        small.rlim_cur = rlim_t(before.size() + 100);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        history.add(QString(20000, QLatin1Char('x')), QStringLiteral("long"), QStringLiteral("en"), std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        QCOMPARE(readAll(path), before);
        QCOMPARE(history.entries().size(), 2);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"history.json"});

        // The next save writes everything.
        history.togglePin(history.entries().first().id);
        QCOMPARE(savedArray(path).size(), 2);
    }

    void datesAreSecondsSince2001()
    {
        QCOMPARE(HistoryEntry::referenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0.0);
        QCOMPARE(HistoryEntry::referenceSeconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC)), 1.5);
        QCOMPARE(HistoryEntry::referenceSeconds(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)), -978307200.0);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(*HistoryEntry::dateFromReferenceSeconds(HistoryEntry::referenceSeconds(now)), now);
        QVERIFY(!HistoryEntry::dateFromReferenceSeconds(std::numeric_limits<double>::infinity()));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionHistory)
#include "tst_transcriptionhistory.moc"
