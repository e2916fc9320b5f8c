#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

#include "dictation/audiocachestore.h"
#include "dictation/audioretentionsweeper.h"

Q_DECLARE_METATYPE(AudioRetentionSweepResult)

// A fixed "now", so ages are exact to the second.
static const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

static AudioRetentionSweeper sweeperAtNow()
{
    return AudioRetentionSweeper([] { return now; });
}

// A file of `size` bytes last modified `ageSeconds` before now.
static void makeFile(const QString &path, qint64 size, qint64 ageSeconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
    QVERIFY(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

static QStringList names(const QString &folder)
{
    QDir dir(folder);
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
        QCOMPARE(sweeperAtNow().sweep(folder, 24, 2048), AudioRetentionSweepResult());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void aFolderThatCannotBeListedIsAnError()
    {
        QTemporaryDir dir;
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
        QTest::newRow("exactly 24 h stays") << 24 << qint64(24 * 3600) << false;
        QTest::newRow("0 h acts as 1 h, older") << 0 << qint64(3601) << true;
        QTest::newRow("0 h acts as 1 h, younger") << 0 << qint64(3599) << false;
        QTest::newRow("negative acts as 1 h") << -5 << qint64(3601) << true;
        QTest::newRow("beyond any date keeps all") << INT_MAX << qint64(50LL * 365 * 24 * 3600) << false;
    }
    void age()
    {
        QFETCH(int, hours);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        makeFile(dir.filePath(QStringLiteral("old.wav")), 1000, ageSeconds);
        makeFile(dir.filePath(QStringLiteral("new.wav")), 500, 10);
        const AudioRetentionSweepResult result = sweeperAtNow().sweep(dir.path(), hours, 2048);
        const AudioRetentionSweepResult expected =
            removed ? AudioRetentionSweepResult{1, 1000, 500} : AudioRetentionSweepResult{0, 0, 1500};
        QCOMPARE(result, expected);
        QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("old.wav"))), !removed);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("new.wav"))));
    }

    void size_data()
    {
        QTest::addColumn<QList<qint64>>("sizes"); // oldest first
        QTest::addColumn<int>("maxMB");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<AudioRetentionSweepResult>("result");
        QTest::newRow("oldest go until it fits") << QList<qint64>{600000, 600000, 600000} << 1 << QStringList{"f2.wav"}
                                                 << AudioRetentionSweepResult{2, 1200000, 600000};
        QTest::newRow("exactly the limit stays")
            << QList<qint64>{524288, 524288} << 1 << QStringList{"f0.wav", "f1.wav"}
            << AudioRetentionSweepResult{0, 0, 1048576};
        QTest::newRow("0 MB acts as 1 MB") << QList<qint64>{1048576, 1} << 0 << QStringList{"f1.wav"}
                                           << AudioRetentionSweepResult{1, 1048576, 1};
        QTest::newRow("one oversized file goes too") << QList<qint64>{10, 2000000} << 1 << QStringList()
                                                     << AudioRetentionSweepResult{2, 2000010, 0};
    }
    void size()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, maxMB);
        QFETCH(QStringList, kept);
        QFETCH(AudioRetentionSweepResult, result);
        QTemporaryDir dir;
        // Listing order is not age order: name them against their age.
        for (int i = 0; i < sizes.size(); ++i)
            makeFile(dir.filePath(QStringLiteral("f%1.wav").arg(i)), sizes[i], 600 - i * 60);
        QCOMPARE(sweeperAtNow().sweep(dir.path(), 24, maxMB), result);
        QCOMPARE(names(dir.path()), kept);
    }

    void ageComesBeforeSize()
    {
        QTemporaryDir dir;
        makeFile(dir.filePath(QStringLiteral("ancient.wav")), 700000, 48 * 3600);
        makeFile(dir.filePath(QStringLiteral("a.wav")), 600000, 300);
        makeFile(dir.filePath(QStringLiteral("b.wav")), 600000, 200);
        QCOMPARE(sweeperAtNow().sweep(dir.path(), 24, 1), (AudioRetentionSweepResult{2, 1300000, 600000}));
        QCOMPARE(names(dir.path()), QStringList{"b.wav"});
    }

    void onlyVisibleRegularFilesCount()
    {
        QTemporaryDir dir;
        makeFile(dir.filePath(QStringLiteral(".hidden.wav")), 5000000, 48 * 3600);
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        makeFile(dir.filePath(QStringLiteral("sub/inner.wav")), 5000000, 48 * 3600);
        QTemporaryDir outside;
        makeFile(outside.filePath(QStringLiteral("target.wav")), 5000000, 48 * 3600);
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("target.wav")), dir.filePath(QStringLiteral("link.wav"))));
        makeFile(dir.filePath(QStringLiteral("young.wav")), 100, 5);

        QCOMPARE(sweeperAtNow().sweep(dir.path(), 24, 1), (AudioRetentionSweepResult{0, 0, 100}));
        QCOMPARE(names(dir.path()), (QStringList{".hidden.wav", "link.wav", "sub", "young.wav"}));
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("target.wav"))));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("sub/inner.wav"))));
    }

    // The recording being made survives both cuts and still counts; the size
    // cut takes the next newer file in its place.
    void theRecordingInUseIsNeverDeleted()
    {
        QTemporaryDir dir;
        makeFile(dir.filePath(QStringLiteral("current.wav")), 600000, 48 * 3600);
        makeFile(dir.filePath(QStringLiteral("a.wav")), 600000, 300);
        makeFile(dir.filePath(QStringLiteral("b.wav")), 600000, 200);
        makeFile(dir.filePath(QStringLiteral("c.wav")), 100000, 100);
        const QString current = QFileInfo(dir.filePath(QStringLiteral("current.wav"))).absoluteFilePath();
        QStringList asked;
        const auto inUse = [&](const QString &path) {
            asked << path;
            return path == current;
        };
        QCOMPARE(sweeperAtNow().sweep(dir.path(), 24, 1, inUse), (AudioRetentionSweepResult{2, 1200000, 700000}));
        QCOMPARE(names(dir.path()), (QStringList{"c.wav", "current.wav"}));
        QVERIFY(asked.contains(current));
    }
};

QTEST_GUILESS_MAIN(TestAudioRetentionSweeper)
#include "tst_audioretentionsweeper.moc"
