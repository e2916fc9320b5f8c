/*
 * Qt Test cases for PreferenceValue and JsonPreferencesBackend. They check how a stored value of
 * one kind reads as text, integer, double or boolean, and that each kind keeps its type through
 * the JSON file. Most cases write through one backend, then open a second backend on the same
 * path, so a check passes only if the value reached the disk. Other cases cover unreadable or
 * non-regular content being set aside under a .corrupt- name, entries the backend cannot read
 * being kept, and merging with changes written by another backend. They also cover nested
 * beginUpdates/endUpdates saving once, and failed saves keeping values in memory.
 */
#include "settings/inmemorypreferencesbackend.h"
#include "settings/jsonpreferencesbackend.h"
#include "fifotestsupport.h"
#include "filesizelimit.h"
#include "settingstestsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

// Each private slot is one test; a slot with a _data twin runs once per row that the twin adds.
class TestPreferencesBackend : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void kindsSurviveTheFile_data();
    void kindsSurviveTheFile();
    void removingAKeyRemovesItFromTheFile();
    void corruptFileIsSetAsideNotReplaced_data();
    void corruptFileIsSetAsideNotReplaced();
    void handWrittenScalarsAreRead();
    void unknownEntriesAreKept();
    void keysChangedFromOutsideSurviveOtherWrites();
    void groupedWritesSaveOnce();
    void writeOfWhatTheFileHoldsLeavesItAsItIs();
    void unwritableFolderKeepsValuesInMemory();
    void failedWriteNamesTheSystemsReason();
    void pipeAtTheFileIsSetAsideWithoutWaiting();
};

// Each row pairs a stored value with the string each reader should give, with "-" for no result.
// The rows show that readers convert only when nothing is lost: real(24.0) reads as integer 24 but
// real(12.5) gives no integer. qint64 max gives no double, because a double cannot hold all 19 of
// its digits exactly.
void TestPreferencesBackend::reads_data()
{
    QTest::addColumn<PreferenceValue>("stored");
    QTest::addColumn<QString>("text");      // "-" = nothing
    QTest::addColumn<QString>("integer");
    QTest::addColumn<QString>("real");
    QTest::addColumn<QString>("boolean");

    using P = PreferenceValue;
    QTest::newRow("missing") << P::missing() << "-" << "-" << "-" << "-";
    // Text is never parsed, so text that looks like a number gives no integer or double.
    QTest::newRow("text number is no number") << P::text("0.5") << "0.5" << "-" << "-" << "-";
    QTest::newRow("empty text stays a text") << P::text("") << "" << "-" << "-" << "-";
    QTest::newRow("integer 24") << P::integer(24) << "24" << "24" << "24" << "-";
    // Only 0 and 1 read as booleans; integer 24 in the row above gives no boolean.
    QTest::newRow("integer 1 is a boolean") << P::integer(1) << "1" << "1" << "1" << "true";
    QTest::newRow("integer 0 is a boolean") << P::integer(0) << "0" << "0" << "0" << "false";
    QTest::newRow("double 24.0 is the integer 24") << P::real(24.0) << "24" << "24" << "24" << "-";
    QTest::newRow("double 12.5 is no integer") << P::real(12.5) << "12.5" << "-" << "12.5" << "-";
    QTest::newRow("double 0.45") << P::real(0.45) << "0.45" << "-" << "0.45" << "-";
    QTest::newRow("double 1.0 is a boolean") << P::real(1.0) << "1" << "1" << "1" << "true";
    // reads() itself prints NaN as "nan", so this row does not depend on how QString::number
    // formats NaN.
    QTest::newRow("double nan") << P::real(std::nan("")) << "nan" << "-" << "nan" << "-";
    QTest::newRow("double 1e300 is no integer") << P::real(1e300) << "1e+300" << "-" << "1e+300" << "-";
    // A boolean reads as the text "1" or "0" and as the numbers 1 and 0.
    QTest::newRow("boolean true") << P::boolean(true) << "1" << "1" << "1" << "true";
    QTest::newRow("boolean false") << P::boolean(false) << "0" << "0" << "0" << "false";
    QTest::newRow("integer beyond a double's precision") << P::integer(std::numeric_limits<qint64>::max()) << "9223372036854775807"
                                                  << "9223372036854775807" << "-" << "-";
}

void TestPreferencesBackend::reads()
{
    QFETCH(PreferenceValue, stored);
    QFETCH(QString, text);
    QFETCH(QString, integer);
    QFETCH(QString, real);
    QFETCH(QString, boolean);

    const auto t = stored.readText();
    QCOMPARE(t ? *t : QStringLiteral("-"), text);
    const auto i = stored.readInteger();
    QCOMPARE(i ? QString::number(*i) : QStringLiteral("-"), integer);
    const auto d = stored.readDouble();
    QCOMPARE(d ? (std::isnan(*d) ? QStringLiteral("nan") : QString::number(*d, 'g', QLocale::FloatingPointShortest)) : QStringLiteral("-"), real);
    const auto b = stored.readBool();
    QCOMPARE(b ? (*b ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("-"), boolean);
}

// Values chosen to stress the JSON encoding: 64-bit extremes that a JSON double cannot hold
// exactly, a sum that needs 17 significant digits, and negative zero. It also has NaN and
// infinity, which plain JSON numbers cannot express, and text that must not come back as a number.
void TestPreferencesBackend::kindsSurviveTheFile_data()
{
    QTest::addColumn<PreferenceValue>("value");
    using P = PreferenceValue;
    QTest::newRow("text that looks like a number") << P::text("0.5");
    QTest::newRow("empty text") << P::text("");
    QTest::newRow("unicode text") << P::text(QString::fromUtf8("Păi — ok 🎙\n"));
    QTest::newRow("integer") << P::integer(24);
    QTest::newRow("largest integer") << P::integer(std::numeric_limits<qint64>::max());
    QTest::newRow("smallest integer") << P::integer(std::numeric_limits<qint64>::min());
    QTest::newRow("whole double") << P::real(24.0);
    QTest::newRow("fractional double") << P::real(12.5);
    QTest::newRow("double that needs 17 digits") << P::real(0.1 + 0.2);
    QTest::newRow("negative zero") << P::real(-0.0);
    QTest::newRow("not a number") << P::real(std::nan(""));
    QTest::newRow("infinity") << P::real(-std::numeric_limits<double>::infinity());
    QTest::newRow("true") << P::boolean(true);
    QTest::newRow("false") << P::boolean(false);
}

// Writes through one backend, checks the value in memory, then lets that backend go out of scope
// and reads the file through a fresh one. The intermediate folder does not yet exist in the new
// temporary folder, so the first save must create it.
void TestPreferencesBackend::kindsSurviveTheFile()
{
    QFETCH(PreferenceValue, value);
    QTemporaryDir dir;
    const QString path = dir.filePath("Murmo/preferences.json");
    {
        JsonPreferencesBackend backend(path);
        backend.setValue("murmo.key", value);
        QCOMPARE(backend.value("murmo.key"), value);
    }
    JsonPreferencesBackend reopened(path);
    const PreferenceValue read = reopened.value("murmo.key");
    QCOMPARE(read.type(), value.type());
    QCOMPARE(read, value);
    // Negative zero compares equal to positive zero, so its sign bit is checked on its own.
    if (value.type() == PreferenceValue::Type::real && value.realValue() == 0.0)
        QCOMPARE(std::signbit(read.realValue()), std::signbit(value.realValue()));
}

// Setting a key to missing() deletes it rather than storing an empty value, both in memory and, as
// the second backend opened on the path shows, in the file.
void TestPreferencesBackend::removingAKeyRemovesItFromTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    JsonPreferencesBackend backend(path);
    backend.setValue("murmo.a", PreferenceValue::text("x"));
    backend.setValue("murmo.b", PreferenceValue::integer(2));
    backend.setValue("murmo.a", PreferenceValue::missing());
    QCOMPARE(backend.keys(), QStringList{"murmo.b"});
    QCOMPARE(JsonPreferencesBackend(path).keys(), QStringList{"murmo.b"});
}

// Contents that must count as unreadable: a cut-off object, an empty file, valid JSON whose top
// level is an array rather than an object, and raw binary bytes.
void TestPreferencesBackend::corruptFileIsSetAsideNotReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << QByteArray("{\"murmo.language\": {\"type\": \"text\", \"val");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[1, 2]");
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
}

void TestPreferencesBackend::corruptFileIsSetAsideNotReplaced()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QVERIFY(writeFile(path, content));

    // The expectation must be registered before construction, because the warning is logged while
    // the file loads; QTest fails the test if the expected message never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^preferences file .* cannot be parsed .*set aside as"));
    JsonPreferencesBackend backend(path);
    QVERIFY(backend.keys().isEmpty());
    // An unreadable file does not make the backend read-only: canSave stays true once the file is
    // set aside.
    QVERIFY(backend.canSave());
    const QString aside = backend.setAsidePath();
    // The aside path is the original path plus ".corrupt-" and a suffix, so it sits beside the
    // original file, and its bytes are exactly the unreadable content.
    QVERIFY(aside.startsWith(path + ".corrupt-"));
    QFile asideFile(aside);
    QVERIFY(asideFile.open(QIODevice::ReadOnly));
    QCOMPARE(asideFile.readAll(), content);

    // The first save then creates a new file at the original path, which a second backend reads
    // back, while the aside copy stays untouched.
    backend.setValue("murmo.language", PreferenceValue::text("en"));
    QCOMPARE(JsonPreferencesBackend(path).value("murmo.language"), PreferenceValue::text("en"));
    // The broken original is still where it was set aside.
    QVERIFY(QFile::exists(aside));
}

// Bare JSON scalars are accepted on reading: a string reads as text, false as a boolean, 48 as an
// integer and 2.5 as a double.
void TestPreferencesBackend::handWrittenScalarsAreRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QVERIFY(writeFile(path, R"({"murmo.language": "en", "murmo.refinementEnabled": false,
                               "murmo.audioRetentionHours": 48, "murmo.ollamaTimeout": 2.5})"));
    JsonPreferencesBackend backend(path);
    QCOMPARE(backend.value("murmo.language"), PreferenceValue::text("en"));
    QCOMPARE(backend.value("murmo.refinementEnabled"), PreferenceValue::boolean(false));
    QCOMPARE(backend.value("murmo.audioRetentionHours"), PreferenceValue::integer(48));
    QCOMPARE(backend.value("murmo.ollamaTimeout"), PreferenceValue::real(2.5));
}

// An entry of a type the backend does not know, and a bare array, read as missing. They are still
// in the file after an unrelated key is saved, so a save keeps entries the backend cannot read.
void TestPreferencesBackend::unknownEntriesAreKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QVERIFY(writeFile(path, R"({"murmo.future": {"type": "date", "value": "2030-01-01"}, "murmo.list": [1, 2]})"));
    JsonPreferencesBackend backend(path);
    QCOMPARE(backend.value("murmo.future").type(), PreferenceValue::Type::missing);
    backend.setValue("murmo.language", PreferenceValue::text("en"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(object.value("murmo.future").toObject().value("value").toString(), QStringLiteral("2030-01-01"));
    QCOMPARE(object.value("murmo.list").toArray().size(), 2);
    // Values that the backend writes are objects with a "value" member, unlike the bare scalars it
    // also accepts on reading.
    QCOMPARE(object.value("murmo.language").toObject().value("value").toString(), QStringLiteral("en"));
}

// Two backends share one file. The outside backend changes only ollamaModel, and then the running
// one, which still holds the old model in memory, saves language. The reopened file has both
// changes, so a save must not write back a stale value for a key this backend did not change.
void TestPreferencesBackend::keysChangedFromOutsideSurviveOtherWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    JsonPreferencesBackend running(path);
    running.setValue("murmo.language", PreferenceValue::text("ro"));
    running.setValue("murmo.ollamaModel", PreferenceValue::text("llama3.2:3b"));

    {
        JsonPreferencesBackend outside(path);
        outside.setValue("murmo.ollamaModel", PreferenceValue::text("mistral"));
    }
    running.setValue("murmo.language", PreferenceValue::text("en"));

    JsonPreferencesBackend reopened(path);
    QCOMPARE(reopened.value("murmo.language"), PreferenceValue::text("en"));
    QCOMPARE(reopened.value("murmo.ollamaModel"), PreferenceValue::text("mistral"));
}

// Updates nest: only the outermost endUpdates saves. After the inner endUpdates the file still
// does not exist, yet the value is already readable in memory.
void TestPreferencesBackend::groupedWritesSaveOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    JsonPreferencesBackend backend(path);
    backend.beginUpdates();
    backend.setValue("murmo.a", PreferenceValue::integer(1));
    backend.beginUpdates();
    backend.setValue("murmo.b", PreferenceValue::integer(2));
    backend.endUpdates();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(backend.value("murmo.b"), PreferenceValue::integer(2));
    backend.endUpdates();
    JsonPreferencesBackend reopened(path);
    QCOMPARE(reopened.keys(), (QStringList{"murmo.a", "murmo.b"}));
}

// A save that would not change the file's content leaves its bytes alone. Here the hand-written
// spacing and the bare 0 survive setting the same text again and removing a key that is absent.
void TestPreferencesBackend::writeOfWhatTheFileHoldsLeavesItAsItIs()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const QByteArray handWritten = R"({"murmo.language": "en", "murmo.refinementEnabled": 0})";
    QVERIFY(writeFile(path, handWritten));
    auto content = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    JsonPreferencesBackend backend(path);
    backend.setValue("murmo.language", PreferenceValue::text("en"));
    backend.setValue("murmo.absent", PreferenceValue::missing());
    QCOMPARE(content(), handWritten);

    // The same number of another kind is a change.
    backend.setValue("murmo.refinementEnabled", PreferenceValue::boolean(false));
    // boolean(false) differs in kind from the stored integer 0, so it is written and reads back as
    // a boolean, while the untouched language key still reads as before.
    QCOMPARE(JsonPreferencesBackend(path).value("murmo.refinementEnabled"), PreferenceValue::boolean(false));
    QCOMPARE(JsonPreferencesBackend(path).value("murmo.language"), PreferenceValue::text("en"));
}

// A plain file at the folder's path makes folder creation fail. The save only logs a warning, and
// the value still reads back from memory.
void TestPreferencesBackend::unwritableFolderKeepsValuesInMemory()
{
    QTemporaryDir dir;
    // A file where the folder should be: the preferences can never be saved.
    QVERIFY(writeFile(dir.filePath("Murmo")));
    JsonPreferencesBackend backend(dir.filePath("Murmo/preferences.json"));
    // Registered just before setValue, because the warning comes from the save and not from the
    // constructor.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^could not create the preferences folder"));
    backend.setValue("murmo.a", PreferenceValue::integer(1));
    QCOMPARE(backend.value("murmo.a"), PreferenceValue::integer(1));
}

// Files beyond a small size limit cannot be written, as on a full disk: the
// log names the system's reason, the old file stays, and the value is kept
// for the next save.
void TestPreferencesBackend::failedWriteNamesTheSystemsReason()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    JsonPreferencesBackend backend(path);
    backend.setValue("murmo.language", PreferenceValue::text("en"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    QStringList warnings;
    // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture anything
    // and reaches the list through a static pointer instead.
    static QStringList *sink = nullptr;
    sink = &warnings;
    const auto previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtWarningMsg)
            *sink << msg;
    });
    bool limited = false;
    {
        // Caps the file size at 10 bytes more than the current file, so adding 4000 characters
        // fails with EFBIG. The limit object lives only in this block, and isSet records whether
        // the limit could be applied.
        const FileSizeLimit limit(before.size() + 10);
        limited = limit.isSet();
        backend.setValue("murmo.ollamaModel", PreferenceValue::text(QString(4000, QLatin1Char('x'))));
    }
    qInstallMessageHandler(previousHandler);
    QVERIFY(limited);

    // The failed save logs exactly once, with the path at the start and the system's text for
    // EFBIG at the end.
    QCOMPARE(warnings.size(), 1);
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    QVERIFY2(warnings.first().startsWith("could not save preferences to " + path + ": ")
                 && warnings.first().endsWith(reason),
             qPrintable(warnings.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();
    // Only preferences.json remains in the folder, so a failed save leaves no partial file beside
    // it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"preferences.json"});
    QCOMPARE(backend.value("murmo.ollamaModel").textValue().size(), 4000);

    // The next save writes it.
    backend.setValue("murmo.language", PreferenceValue::text("ro"));
    // The 4000-character value kept in memory is written by the next save, even though that save
    // changes a different key.
    QCOMPARE(JsonPreferencesBackend(path).value("murmo.ollamaModel").textValue().size(), 4000);
}

// A named pipe where preferences.json belongs is never waited on: it is set
// aside as an unparsable file is, and the preferences are saved anew.
void TestPreferencesBackend::pipeAtTheFileIsSetAsideWithoutWaiting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    QVERIFY(makeFifo(path));
    QString setAside;
    PreferenceValue read;
    // The construction, the save and the read all run under endsWithin with a limit of 10000, so a
    // backend that blocks on opening the pipe fails the test instead of hanging it.
    QVERIFY2(endsWithin(10000, path, [&] {
                 JsonPreferencesBackend backend(path);
                 setAside = backend.setAsidePath();
                 backend.setValue("murmo.language", PreferenceValue::text("en"));
                 read = backend.value("murmo.language");
             }),
             "the preferences waited on a named pipe");
    QCOMPARE(read, PreferenceValue::text("en"));
    QVERIFY2(QFileInfo(setAside).fileName().startsWith("preferences.json.corrupt-"), qPrintable(setAside));
    // The aside entry is still the pipe itself, and a regular file now stands at the original
    // path.
    QVERIFY(isFifo(setAside));
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(JsonPreferencesBackend(path).value("murmo.language"), PreferenceValue::text("en"));
}

QTEST_GUILESS_MAIN(TestPreferencesBackend)
#include "tst_preferencesbackend.moc"
