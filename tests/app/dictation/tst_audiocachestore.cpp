/*
 * Tests the audio cache store: where its folder sits, how it names new recordings, and how it
 * turns a file in the folder into a path relative to the folder and back again, refusing any path
 * that leads outside. Each test that touches the disk works under a temporary directory.
 * makeRecordingURL is expected to create the folder when asked for a name but never the file
 * itself. The relativePath and resolveURL cases are table-driven, and the last test checks that
 * the two directions agree on a freshly made name.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "dictation/audiocachestore.h"

using OptionalPath = std::optional<QString>;
// Lets an optional path be a QTest data column; an empty optional stands for a path the store must
// refuse.
Q_DECLARE_METATYPE(OptionalPath)

static void touch(const QString &path)
{
    // Creates any missing parent folders first, so a nested path such as sub/a.wav can be made in
    // one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Opening for writing creates an empty file; a failed QVERIFY here leaves touch and marks the
    // test failed, but the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
}

class TestAudioCacheStore : public QObject
{
    Q_OBJECT

private:
    // Kept for the whole test case so m_root stays a valid absolute path for the data functions
    // that build their rows from it.
    QTemporaryDir m_dir;
    QString m_root;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Nothing in these tests creates this folder; relativePath is checked against it as a path
        // only.
        m_root = m_dir.filePath(QStringLiteral("Murmo/audio-cache"));
    }

    void defaultFolderIsInTheMurmoDataFolder()
    {
        // Only the tail is fixed, because the leading part comes from the platform's data
        // location.
        QVERIFY(AudioCacheStore::defaultRootDirectory().endsWith(QStringLiteral("/Murmo/audio-cache")));
        QVERIFY(QDir::isAbsolutePath(AudioCacheStore().rootDirectoryURL()));
    }

    void recordingNamesAreNewEachTime()
    {
        QTemporaryDir dir;
        const AudioCacheStore store(dir.filePath(QStringLiteral("a/b/audio-cache")));
        // The folder must not exist yet, so the isDir check after the two names shows that
        // makeRecordingURL creates it.
        QVERIFY(!QFileInfo::exists(store.rootDirectoryURL()));
        const QString first = store.makeRecordingURL();
        const QString second = store.makeRecordingURL();
        QVERIFY(first != second);
        QVERIFY(QFileInfo(store.rootDirectoryURL()).isDir());
        // An upper-case hex UUID in 8-4-4-4-12 groups between "recording-" and ".wav".
        const QRegularExpression name(QStringLiteral("^recording-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav$"));
        for (const QString &path : {first, second}) {
            const QFileInfo info(path);
            QCOMPARE(info.absolutePath(), store.rootDirectoryURL());
            QVERIFY2(name.match(info.fileName()).hasMatch(), qPrintable(info.fileName()));
            // 10 characters for "recording-", 36 for the UUID with its dashes and 4 for ".wav"
            // make 50.
            QCOMPARE(info.fileName().size(), 50);
            // Only a name is handed out; no file is created.
            QVERIFY(!info.exists());
        }
    }

    void aFolderThatCannotBeMadeIsAnError()
    {
        QTemporaryDir dir;
        // A plain file sits where the parent folder would have to be, so the folder cannot be
        // made.
        touch(dir.filePath(QStringLiteral("file")));
        const AudioCacheStore store(dir.filePath(QStringLiteral("file/audio-cache")));
        try {
            store.makeRecordingURL();
            QFAIL("the folder should not have been made");
        } catch (const AudioCacheError &error) {
            QCOMPARE(error.kind(), AudioCacheError::Kind::couldNotCreateFolder);
            // The error has to name the folder that could not be made.
            QVERIFY(error.description().contains(store.rootDirectoryURL()));
        }
    }

    void relativePath_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<OptionalPath>("expected");
        const QString r = m_root;
        QTest::newRow("file in the folder") << r + "/recording-X.wav" << OptionalPath("recording-X.wav");
        QTest::newRow("file in a subfolder") << r + "/sub/a.wav" << OptionalPath("sub/a.wav");
        // The path is cleaned before the check, so a ".." that stays inside the folder is
        // accepted.
        QTest::newRow("through ..") << r + "/sub/../recording-X.wav" << OptionalPath("recording-X.wav");
        QTest::newRow("doubled slashes") << r + "//sub//a.wav" << OptionalPath("sub/a.wav");
        // The folder itself is not a file within it, with or without a trailing slash.
        QTest::newRow("the folder itself") << r << OptionalPath();
        QTest::newRow("the folder with a slash") << r + "/" << OptionalPath();
        QTest::newRow("another folder") << m_dir.filePath("elsewhere/a.wav") << OptionalPath();
        // A plain string-prefix check would count r + "2" as inside; this row requires a whole
        // path component to match.
        QTest::newRow("a sibling sharing the prefix") << r + "2/a.wav" << OptionalPath();
        QTest::newRow("out through ..") << r + "/../a.wav" << OptionalPath();
        QTest::newRow("empty") << QString() << OptionalPath();
    }
    void relativePath()
    {
        QFETCH(QString, file);
        QFETCH(OptionalPath, expected);
        // Each row gets a fresh store; only the file path differs between rows.
        QCOMPARE(AudioCacheStore(m_root).relativePath(file), expected);
    }

    void resolveURL_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<OptionalPath>("expected");
        const QString r = m_root;
        QTest::newRow("a recording") << "recording-X.wav" << OptionalPath(r + "/recording-X.wav");
        // Resolution does not require the file to exist.
        QTest::newRow("missing file is fine") << "recording-missing.wav" << OptionalPath(r + "/recording-missing.wav");
        QTest::newRow("in a subfolder") << "sub/a.wav" << OptionalPath(r + "/sub/a.wav");
        QTest::newRow("with a . component") << "./sub/a.wav" << OptionalPath(r + "/sub/a.wav");
        QTest::newRow("link that stays inside") << "inside-link" << OptionalPath(r + "/inside-link");
        QTest::newRow("empty") << "" << OptionalPath();
        QTest::newRow("only .") << "." << OptionalPath();
        QTest::newRow("absolute") << "/etc/passwd" << OptionalPath();
        QTest::newRow("parent") << "../history.json" << OptionalPath();
        QTest::newRow("parent inside") << "sub/../../history.json" << OptionalPath();
        // Unlike relativePath, resolution refuses any ".." component, even one that comes back
        // inside the folder.
        QTest::newRow("harmless-looking parent") << "sub/../a.wav" << OptionalPath();
        // Links are followed: a link whose target is outside the folder is refused, while
        // inside-link resolves to its own name, not its target.
        QTest::newRow("link to a file outside") << "outside-link" << OptionalPath();
        QTest::newRow("through a linked folder outside") << "outside-dir/secret.wav" << OptionalPath();
        QTest::newRow("missing file in a linked folder outside") << "outside-dir/none.wav" << OptionalPath();
        // A link with no target is refused as well.
        QTest::newRow("dangling link") << "dangling-link" << OptionalPath();
    }
    void resolveURL()
    {
        QFETCH(QString, relative);
        QFETCH(OptionalPath, expected);
        QTemporaryDir dir;
        // Each row builds its own tree of files and links, so the expected paths, written against
        // m_root, are moved onto this root below.
        const QString root = dir.filePath(QStringLiteral("Murmo/audio-cache"));
        touch(root + QStringLiteral("/recording-X.wav"));
        touch(root + QStringLiteral("/sub/a.wav"));
        touch(dir.filePath(QStringLiteral("Murmo/history.json")));
        touch(dir.filePath(QStringLiteral("private/secret.wav")));
        // Four symbolic links: one to a file inside, one to a file outside, one to a folder
        // outside and one to a path that does not exist.
        QVERIFY(QFile::link(root + QStringLiteral("/recording-X.wav"), root + QStringLiteral("/inside-link")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("Murmo/history.json")), root + QStringLiteral("/outside-link")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("private")), root + QStringLiteral("/outside-dir")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), root + QStringLiteral("/dangling-link")));

        OptionalPath wanted = expected;
        // Swaps the m_root prefix of an expected path for this row's root; an empty expectation
        // stays empty.
        if (wanted)
            wanted = root + wanted->mid(m_root.size());
        QCOMPARE(AudioCacheStore(root).resolveURL(relative), wanted);
    }

    // Stored and resolved paths meet again.
    void relativePathAndResolutionAgree()
    {
        QTemporaryDir dir;
        const AudioCacheStore store(dir.filePath(QStringLiteral("audio-cache")));
        const QString file = store.makeRecordingURL();
        const OptionalPath relative = store.relativePath(file);
        QVERIFY(relative.has_value());
        // A name from the store, made relative and then resolved, must give back the same absolute
        // path.
        QCOMPARE(store.resolveURL(*relative), OptionalPath(file));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestAudioCacheStore)
#include "tst_audiocachestore.moc"
