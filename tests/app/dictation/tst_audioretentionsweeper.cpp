/*
 * Tests the retention sweep of the audio cache folder. A sweeper with a fixed clock removes
 * recordings older than a number of hours, then the oldest of the rest until their total fits a
 * number of megabytes. It returns how many files it removed, how many bytes they held and how many
 * bytes it kept. Files are made with exact sizes and modification times relative to that clock and
 * named through rec so they match the store's recording-name pattern; anything else in the folder
 * must be left alone and not counted. Further cases cover a missing or unlistable folder, how the
 * limits are clamped, links, the name pattern itself and a callback that protects the recording in
 * use.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <climits>

#include "dictation/audiocachestore.h"
#include "dictation/audioretentionsweeper.h"

// Lets the sweep result be a QTest data column; rows compare it with QCOMPARE.
Q_DECLARE_METATYPE(AudioRetentionSweepResult)

// A fixed "now", so ages are exact to the second.
static const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

static AudioRetentionSweeper sweeperAtNow()
{
    // The sweeper takes its clock as a function, so it never reads the system time in these tests.
    return AudioRetentionSweeper([] { return now; });
}

// A file of `size` bytes last modified `ageSeconds` before now.
static void makeFile(const QString &path, qint64 size, qint64 ageSeconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // resize gives the file its size without writing any data; only the size and the modification
    // time matter to the sweep.
    QVERIFY(file.resize(size));
    // The modification time is set back from the fixed now by the age, so the sweep sees exactly
    // that age.
    QVERIFY(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

// A name Murmo gives its recordings, one for each `tag` (the sweep removes
// only files named so).
static QString rec(const QString &tag)
{
    // A fixed namespace with name-based UUIDs gives the same name for the same tag every time, so
    // a test can make a file and find it again by its tag.
    static const QUuid space(QStringLiteral("8a3a5e0e-4a51-4bd5-9e1c-9d0d3c0f5a11"));
    // Upper case and no braces, the only form the recording-name check accepts.
    return QStringLiteral("recording-%1.wav").arg(QUuid::createUuidV5(space, tag).toString(QUuid::WithoutBraces).toUpper());
}

static QStringList recs(const QStringList &tags)
{
    QStringList names;
    for (const QString &tag : tags)
        names << rec(tag);
    // Sorted so the list can be compared with a listing sorted by name.
    names.sort();
    return names;
}

static QStringList names(const QString &folder)
{
    QDir dir(folder);
    // Hidden and system entries are listed too, so a dot-named file left behind still shows in the
    // comparison.
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class TestAudioRetentionSweeper : public QObject
{
    Q_OBJECT

private slots:
    void aMissingFolderIsNoError()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("audio-cache"));
        // A default result has nothing removed and nothing kept, and the sweep must not create the
        // folder.
        QCOMPARE(sweeperAtNow().sweep(folder, 24, 2048), AudioRetentionSweepResult());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void aFolderThatCannotBeListedIsAnError()
    {
        QTemporaryDir dir;
        // A plain file stands where the folder should be, so listing it fails.
        makeFile(dir.filePath(QStringLiteral("not-a-folder")), 10, 0);
        try {
            sweeperAtNow().sweep(dir.filePath(QStringLiteral("not-a-folder")), 24, 2048);
            QFAIL("the sweep should have failed");
        } catch (const AudioCacheError &error) {
            QCOMPARE(error.kind(), AudioCacheError::Kind::couldNotListFolder);
        }
    }

    void age_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("removed");
        QTest::newRow("24 h + 1 s") << 24 << qint64(24 * 3600 + 1) << true;
        QTest::newRow("23 h 59 min") << 24 << qint64(23 * 3600 + 59 * 60) << false;
        // Only files strictly older than the limit go: exactly 24 h is kept.
        QTest::newRow("exactly 24 h stays") << 24 << qint64(24 * 3600) << false;
        // Zero hours is clamped up to one: 3601 s is past 3600 s, and 3599 s is not.
        QTest::newRow("0 h acts as 1 h, older") << 0 << qint64(3601) << true;
        QTest::newRow("0 h acts as 1 h, younger") << 0 << qint64(3599) << false;
        QTest::newRow("negative acts as 1 h") << -5 << qint64(3601) << true;
        // INT_MAX hours must not overflow into a cutoff that removes files: a file 50 years old
        // stays.
        QTest::newRow("beyond any date keeps all") << INT_MAX << qint64(50LL * 365 * 24 * 3600) << false;
    }
    void age()
    {
        QFETCH(int, hours);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        makeFile(dir.filePath(rec("old")), 1000, ageSeconds);
        makeFile(dir.filePath(rec("new")), 500, 10);
        const AudioRetentionSweepResult result = sweeperAtNow().sweep(dir.path(), hours, 2048);
        // Fields in order: files removed, bytes removed, bytes kept; the old file has 1000 bytes
        // and the new one 500.
        const AudioRetentionSweepResult expected =
            removed ? AudioRetentionSweepResult{1, 1000, 500} : AudioRetentionSweepResult{0, 0, 1500};
        QCOMPARE(result, expected);
        QCOMPARE(QFileInfo::exists(dir.filePath(rec("old"))), !removed);
        QVERIFY(QFileInfo::exists(dir.filePath(rec("new"))));
    }

    void size_data()
    {
        QTest::addColumn<QList<qint64>>("sizes"); // oldest first
        QTest::addColumn<int>("maxMB");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<AudioRetentionSweepResult>("result");
        // The limit is 1048576 bytes. Three files of 600000 make 1800000; removing the oldest
        // leaves 1200000, still over, and removing the next leaves 600000, which fits.
        QTest::newRow("oldest go until it fits") << QList<qint64>{600000, 600000, 600000} << 1 << QStringList{"f2"}
                                                 << AudioRetentionSweepResult{2, 1200000, 600000};
        // 2 x 524288 is exactly 1048576; only a total over the limit starts the size cut.
        QTest::newRow("exactly the limit stays")
            << QList<qint64>{524288, 524288} << 1 << QStringList{"f0", "f1"}
            << AudioRetentionSweepResult{0, 0, 1048576};
        // Zero MB is clamped to 1 MB; 1048577 bytes is one over, so the oldest file of 1048576
        // bytes goes.
        QTest::newRow("0 MB acts as 1 MB") << QList<qint64>{1048576, 1} << 0 << QStringList{"f1"}
                                           << AudioRetentionSweepResult{1, 1048576, 1};
        // Removing the oldest file of 10 bytes still leaves 2000000, over the limit, so the last
        // file goes as well and nothing is kept.
        QTest::newRow("one oversized file goes too") << QList<qint64>{10, 2000000} << 1 << QStringList()
                                                     << AudioRetentionSweepResult{2, 2000010, 0};
    }
    void size()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, maxMB);
        QFETCH(QStringList, kept);
        QFETCH(AudioRetentionSweepResult, result);
        // Ages are 600, 540 and 480 s, so f0 is the oldest, whatever order the folder lists them
        // in.
        QTemporaryDir dir;
        // Listing order is not age order: name them against their age.
        for (int i = 0; i < sizes.size(); ++i)
            makeFile(dir.filePath(rec(QStringLiteral("f%1").arg(i))), sizes[i], 600 - i * 60);
        QCOMPARE(sweeperAtNow().sweep(dir.path(), 24, maxMB), result);
        QCOMPARE(names(dir.path()), recs(kept));
    }

    void ageComesBeforeSize()
    {
        QTemporaryDir dir;
        // The age cut removes the 48 h file first; a and b then total 1200000, still over 1048576,
        // so a, the older, goes: 700000 + 600000 = 1300000 bytes removed and b's 600000 kept.
        makeFile(dir.filePath(rec("ancient")), 700000, 48 * 3600);
        makeFile(dir.filePath(rec("a")), 600000, 300);
        makeFile(dir.filePath(rec("b")), 600000, 200);
        QCOMPARE(sweeperAtNow().sweep(dir.path(), 24, 1), (AudioRetentionSweepResult{2, 1300000, 600000}));
        QCOMPARE(names(dir.path()), recs({"b"}));
    }

    // Only Murmo's own recordings are swept, by their names: whatever else
    // the folder holds, old and large, is left and not counted, also when the
    // cache folder is a link to a folder of the user's. A recording name that
    // is a link is neither followed nor removed.
    void onlyMurmosOwnRecordingsAreSwept_data()
    {
        QTest::addColumn<bool>("linkedFolder");
        QTest::newRow("the cache folder itself") << false;
        QTest::newRow("a cache folder that links to the user's folder") << true;
    }
    void onlyMurmosOwnRecordingsAreSwept()
    {
        QFETCH(bool, linkedFolder);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("documents"));
        QVERIFY(QDir().mkpath(folder));
        // The sweep is given either the folder itself or a symbolic link to it.
        const QString cache = linkedFolder ? dir.filePath(QStringLiteral("audio-cache")) : folder;
        if (linkedFolder)
            QVERIFY(QFile::link(folder, cache));
        constexpr qint64 threeDays = 3 * 24 * 3600;
        // Each name is a near miss of a recording name or not one at all; at 5 MB and three days
        // old, any of them would go by age or size if the sweep took it for a recording.
        const QStringList usersFiles{
            QStringLiteral("notes.txt"),
            QStringLiteral("taxes.pdf"),
            QStringLiteral("old.wav"),
            rec("lower").toLower(),
            rec("partial") + QStringLiteral(".part"),
            QStringLiteral("x") + rec("prefixed"),
            QStringLiteral(".") + rec("hidden"),
        };
        for (const QString &name : usersFiles)
            makeFile(folder + QLatin1Char('/') + name, 5000000, threeDays);
        // A folder with a recording name must be left, with its contents.
        QVERIFY(QDir(folder).mkdir(rec("a folder")));
        makeFile(folder + QLatin1Char('/') + rec("a folder") + QStringLiteral("/inner.wav"), 5000000, threeDays);
        QTemporaryDir outside;
        makeFile(outside.filePath(QStringLiteral("target.wav")), 5000000, threeDays);
        // A link with a recording name points outside; neither the link nor its target may be
        // removed.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("target.wav")), folder + QLatin1Char('/') + rec("a link")));
        makeFile(folder + QLatin1Char('/') + rec("old"), 3000, threeDays);
        makeFile(folder + QLatin1Char('/') + rec("young"), 100, 5);

        // Only rec("old") is past 24 h; rec("young") at 100 bytes fits in 1 MB, so it stays if
        // nothing else is counted.
        const AudioRetentionSweepResult result = sweeperAtNow().sweep(cache, 24, 1);

        QStringList expected = usersFiles + QStringList{rec("a folder"), rec("a link"), rec("young")};
        expected.sort();
        QCOMPARE(names(folder), expected);
        // 3000 bytes removed and 100 kept: the 5 MB files, the folder's contents and the link's
        // target are not counted.
        QCOMPARE(result, (AudioRetentionSweepResult{1, 3000, 100}));
        for (const QString &name : usersFiles)
            QCOMPARE(QFileInfo(folder + QLatin1Char('/') + name).size(), qint64(5000000));
        QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + rec("a folder") + QStringLiteral("/inner.wav")));
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("target.wav"))));
        // The cache link itself must still be a link after the sweep.
        QCOMPARE(QFileInfo(cache).isSymLink(), linkedFolder);
    }

    void recordingNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ours");
        QTest::newRow("as made") << QStringLiteral("recording-6B29FC40-CA47-1067-B31D-00DD010662DA.wav") << true;
        // Only upper-case hex is accepted, so this name would never be swept.
        QTest::newRow("lower case") << QStringLiteral("recording-6b29fc40-ca47-1067-b31d-00dd010662da.wav") << false;
        QTest::newRow("braces") << QStringLiteral("recording-{6B29FC40-CA47-1067-B31D-00DD010662DA}.wav") << false;
        QTest::newRow("dash moved") << QStringLiteral("recording-6B29FC40C-A47-1067-B31D-00DD010662DA.wav") << false;
        QTest::newRow("not hex") << QStringLiteral("recording-6B29FC40-CA47-1067-B31D-00DD010662DG.wav") << false;
        QTest::newRow("other suffix") << QStringLiteral("recording-6B29FC40-CA47-1067-B31D-00DD010662DA.WAV") << false;
        QTest::newRow("other prefix") << QStringLiteral("Recording-6B29FC40-CA47-1067-B31D-00DD010662DA.wav") << false;
        // Too short to hold a UUID.
        QTest::newRow("short") << QStringLiteral("recording-A.wav") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void recordingNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        // The sweep removes a file only when this check accepts its name.
        QCOMPARE(AudioCacheStore::isRecordingName(name), ours);
    }

    void everyNameTheStoreMakesIsARecordingName()
    {
        QTemporaryDir dir;
        const AudioCacheStore store(dir.path());
        // Twenty fresh names from the store must each pass the check the sweep uses, so the sweep
        // can remove what the store makes.
        for (int i = 0; i < 20; ++i)
            QVERIFY(AudioCacheStore::isRecordingName(QFileInfo(store.makeRecordingURL()).fileName()));
    }

    // The recording being made survives both cuts and still counts; the size
    // cut takes the next newer file in its place.
    void theRecordingInUseIsNeverDeleted()
    {
        QTemporaryDir dir;
        // The in-use file is 48 h old and would go by age; the four files total 1900000 bytes.
        makeFile(dir.filePath(rec("current")), 600000, 48 * 3600);
        makeFile(dir.filePath(rec("a")), 600000, 300);
        makeFile(dir.filePath(rec("b")), 600000, 200);
        makeFile(dir.filePath(rec("c")), 100000, 100);
        // The callback is expected to get absolute file paths, so the comparison uses the absolute
        // form.
        const QString current = QFileInfo(dir.filePath(rec("current"))).absoluteFilePath();
        QStringList asked;
        const auto inUse = [&](const QString &path) {
            asked << path;
            return path == current;
        };
        // current is skipped by the age cut but still counts toward the total, so a (1900000 -
        // 600000 = 1300000) and then b (700000) go; current's 600000 plus c's 100000 make the
        // 700000 kept.
        QCOMPARE(sweeperAtNow().sweep(dir.path(), 24, 1, inUse), (AudioRetentionSweepResult{2, 1200000, 700000}));
        QCOMPARE(names(dir.path()), recs({"c", "current"}));
        // The callback must have been asked about the in-use file, not merely left uncalled.
        QVERIFY(asked.contains(current));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestAudioRetentionSweeper)
#include "tst_audioretentionsweeper.moc"
