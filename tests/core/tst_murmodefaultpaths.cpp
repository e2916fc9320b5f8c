#include <QTest>

#include "core/murmodefaultpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void makeFile(const QString &path, mode_t mode = 0644)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// A tree with a current folder, an executable's folder four levels down
// and a support folder, all under one temporary root.
struct Tree
{
    QTemporaryDir dir;
    MurmoDefaultPaths::Context context;

    Tree()
    {
        context.currentDirectory = dir.filePath("work");
        context.applicationSupportFolder = dir.filePath("share/Murmo");
        context.executablePath = dir.filePath("opt/murmo/build/bin/murmo");
        context.systemBinaryLocations = {dir.filePath("usr/local/bin/whisper-cli"), dir.filePath("usr/bin/whisper-cli")};
        QDir().mkpath(context.currentDirectory);
    }
    QString path(const QString &relative) const { return dir.filePath(relative); }
};

// Sets (or, with a null value, removes) an environment variable while it lives.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char *name, const QString &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentVariable()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_saved;
};

} // namespace

class TestMurmoDefaultPaths : public QObject
{
    Q_OBJECT
private slots:
    void rootsAreCurrentFolderThenExecutableAncestors()
    {
        Tree tree;
        const QStringList roots = MurmoDefaultPaths::rootCandidates(tree.context);
        QCOMPARE(roots.value(0), tree.context.currentDirectory);
        QCOMPARE(roots.value(1), tree.path("opt/murmo/build/bin"));
        QCOMPARE(roots.value(2), tree.path("opt/murmo/build"));
        QCOMPARE(roots.value(5), tree.dir.path());
        // The folder itself plus at most 8 ancestors, fewer near the top.
        const int depth = QDir::cleanPath(tree.path("opt/murmo/build/bin")).count('/');
        QCOMPARE(roots.size(), 1 + qMin(9, depth + 1));
        QCOMPARE(QSet<QString>(roots.begin(), roots.end()).size(), roots.size());
    }

    void currentFolderEqualToExecutableFolderIsListedOnce()
    {
        Tree tree;
        tree.context.currentDirectory = tree.path("opt/murmo/build/bin");
        const QStringList roots = MurmoDefaultPaths::rootCandidates(tree.context);
        QCOMPARE(roots.value(0), tree.context.currentDirectory);
        QCOMPARE(roots.value(1), tree.path("opt/murmo/build"));
    }

    void noExecutableMeansOnlyTheCurrentFolder()
    {
        Tree tree;
        tree.context.executablePath.clear();
        QCOMPARE(MurmoDefaultPaths::rootCandidates(tree.context), QStringList{tree.context.currentDirectory});
    }

    void ancestorWalkStopsAtTheTop()
    {
        MurmoDefaultPaths::Context context;
        context.currentDirectory = "/";
        context.executablePath = "/murmo";
        QCOMPARE(MurmoDefaultPaths::rootCandidates(context), QStringList{"/"});
        context.currentDirectory = "/tmp";
        context.executablePath = "/a/murmo";
        QCOMPARE(MurmoDefaultPaths::rootCandidates(context), (QStringList{"/tmp", "/a", "/"}));
    }

    void binaryCandidatesInOrder()
    {
        Tree tree;
        tree.context.executablePath.clear();
        const QStringList expected{
            tree.path("share/Murmo/tools/whisper-cli"),
            tree.path("work/.tools/whisper-cli"),
            tree.path("work/.vendor/whisper.cpp/build/bin/whisper-cli"),
            tree.path("work/.vendor/whisper.cpp/build/bin/main"),
            tree.path("usr/local/bin/whisper-cli"),
            tree.path("usr/bin/whisper-cli"),
        };
        QCOMPARE(MurmoDefaultPaths::whisperBinaryCandidates(tree.context), expected);
    }

    void realContextUsesLinuxFolders()
    {
        const MurmoDefaultPaths::Context context = MurmoDefaultPaths::Context::current("/srv");
        QCOMPARE(context.currentDirectory, QString("/srv"));
        QVERIFY(context.applicationSupportFolder.endsWith("/Murmo"));
        QCOMPARE(context.executablePath, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QCOMPARE(context.systemBinaryLocations.value(0), QString("/usr/local/bin/whisper-cli"));
        QCOMPARE(context.systemBinaryLocations.value(1), QString("/usr/bin/whisper-cli"));
        QCOMPARE(context.systemBinaryLocations.value(2), QDir::homePath() + "/.local/bin/whisper-cli");
        const QStringList candidates = MurmoDefaultPaths::whisperBinaryCandidates(QString("/srv"));
        QCOMPARE(candidates.value(1), QString("/srv/.tools/whisper-cli"));
        QVERIFY(candidates.contains(QCoreApplication::applicationDirPath() + "/.tools/whisper-cli"));
    }

    void defaultBinary()
    {
        Tree tree;
        // Nothing anywhere: the support folder's path, though it does not exist.
        QCOMPARE(MurmoDefaultPaths::defaultWhisperBinaryURL(tree.context), tree.path("share/Murmo/tools/whisper-cli"));
        MurmoDefaultPaths::Context noSupport = tree.context;
        noSupport.applicationSupportFolder.clear();
        QCOMPARE(MurmoDefaultPaths::defaultWhisperBinaryURL(noSupport), tree.path("work/.tools/whisper-cli"));

        // A file without the execute permission is skipped.
        makeFile(tree.path("work/.tools/whisper-cli"), 0644);
        makeFile(tree.path("usr/bin/whisper-cli"), 0755);
        QCOMPARE(MurmoDefaultPaths::defaultWhisperBinaryURL(tree.context), tree.path("usr/bin/whisper-cli"));

        // An executable in the executable's folder beats the system ones.
        makeFile(tree.path("opt/murmo/build/bin/.vendor/whisper.cpp/build/bin/main"), 0755);
        QCOMPARE(MurmoDefaultPaths::defaultWhisperBinaryURL(tree.context),
                 tree.path("opt/murmo/build/bin/.vendor/whisper.cpp/build/bin/main"));

        // The support folder comes first of all.
        makeFile(tree.path("share/Murmo/tools/whisper-cli"), 0700);
        QCOMPARE(MurmoDefaultPaths::defaultWhisperBinaryURL(tree.context), tree.path("share/Murmo/tools/whisper-cli"));
    }

    void plantedExecutablesDoNotCount_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("group-writable") << "group";
        QTest::newRow("world-writable") << "other";
        QTest::newRow("owned by another user") << "foreign";
        QTest::newRow("a folder, not a file") << "folder";
    }

    void plantedExecutablesDoNotCount()
    {
        QFETCH(QString, situation);
        Tree tree;
        const QString planted = tree.path("work/.tools/whisper-cli");
        if (situation == "folder") {
            QVERIFY(QDir().mkpath(planted));
        } else {
            makeFile(planted, situation == "group" ? 0775 : situation == "other" ? 0757 : 0755);
        }
        if (situation == "foreign") {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QVERIFY(::chown(QFile::encodeName(planted).constData(), 65534, 65534) == 0);
        }
        makeFile(tree.path("usr/bin/whisper-cli"), 0755);
        QVERIFY(!MurmoDefaultPaths::isTrustedExecutable(planted));
        QCOMPARE(MurmoDefaultPaths::defaultWhisperBinaryURL(tree.context), tree.path("usr/bin/whisper-cli"));

        // Once it is ours and closed to others, it counts.
        if (situation != "folder") {
            QVERIFY(::chown(QFile::encodeName(planted).constData(), ::geteuid(), ::getegid()) == 0);
            QVERIFY(::chmod(QFile::encodeName(planted).constData(), 0755) == 0);
            QVERIFY(MurmoDefaultPaths::isTrustedExecutable(planted));
            QCOMPARE(MurmoDefaultPaths::defaultWhisperBinaryURL(tree.context), planted);
        }
    }

    void modelCandidatesPutLocationBeforeSize()
    {
        Tree tree;
        tree.context.executablePath.clear();
        const QStringList candidates = MurmoDefaultPaths::modelCandidates(tree.context);
        QCOMPARE(candidates.size(), 22);
        QCOMPARE(candidates.value(0), tree.path("share/Murmo/models/ggml-large-v3.bin"));
        QCOMPARE(candidates.value(10), tree.path("share/Murmo/models/ggml-base.en.bin"));
        QCOMPARE(candidates.value(11), tree.path("work/.models/ggml-large-v3.bin"));
        QCOMPARE(candidates.value(21), tree.path("work/.models/ggml-base.en.bin"));
        QCOMPARE(MurmoDefaultPaths::modelFileNames().value(1), QString("ggml-large-v3-turbo.bin"));
    }

    void defaultModel()
    {
        Tree tree;
        QCOMPARE(MurmoDefaultPaths::defaultModelURL(tree.context), tree.path("work/.models/ggml-large-v3.bin"));

        makeFile(tree.path("opt/murmo/.models/ggml-large-v3.bin"));
        QCOMPARE(MurmoDefaultPaths::defaultModelURL(tree.context), tree.path("opt/murmo/.models/ggml-large-v3.bin"));

        // A folder carrying a model's name is accepted.
        QVERIFY(QDir().mkpath(tree.path("work/.models/ggml-small.bin")));
        QCOMPARE(MurmoDefaultPaths::defaultModelURL(tree.context), tree.path("work/.models/ggml-small.bin"));

        // The support folder's small model beats a large one in a root.
        makeFile(tree.path("share/Murmo/models/ggml-base.en.bin"));
        QCOMPARE(MurmoDefaultPaths::defaultModelURL(tree.context), tree.path("share/Murmo/models/ggml-base.en.bin"));
    }

    void privateFolders()
    {
        QTemporaryDir runtime;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QCOMPARE(MurmoDefaultPaths::transcriptOutputDirectory(), runtime.path() + "/murmo/murmo-transcripts");

        MurmoDefaultPaths::PrivateFolderRefusal refusal;
        QVERIFY2(MurmoDefaultPaths::ensurePrivateDirectory(MurmoDefaultPaths::transcriptOutputDirectory(), &refusal),
                 qPrintable(refusal.reason));
        for (const QString &folder : {runtime.path() + "/murmo", runtime.path() + "/murmo/murmo-transcripts"}) {
            struct stat st{};
            QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
            QCOMPARE(int(st.st_mode & 0777), 0700);
        }

        // A runtime folder others can enter is not used.
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0755) == 0);
        QVERIFY(!MurmoDefaultPaths::transcriptOutputDirectory().startsWith(runtime.path()));
        qunsetenv("XDG_RUNTIME_DIR");
        QVERIFY(MurmoDefaultPaths::transcriptOutputDirectory().endsWith("/murmo/murmo-transcripts"));
        QVERIFY(!MurmoDefaultPaths::transcriptOutputDirectory().startsWith("/tmp/murmo"));
        if (hadRuntime)
            qputenv("XDG_RUNTIME_DIR", saved);
    }

    // The folders from the private temporary folder down are Murmo's alone:
    // what sits at their names is made a real private folder before anything
    // is written there, and nothing reached through a link is changed.
    void privateFoldersAreRealFoldersOfOurOwn_data()
    {
        QTest::addColumn<bool>("runtime");    // $XDG_RUNTIME_DIR, else the cache folder
        QTest::addColumn<QString>("planted"); // below the private temporary folder's parent
        QTest::addColumn<QString>("kind");    // what is planted there
        QTest::addColumn<bool>("usable");
        QTest::newRow("runtime: murmo a link to another folder") << true << "murmo" << "link" << true;
        QTest::newRow("runtime: the transcripts folder a link")
            << true << "murmo/murmo-transcripts" << "link" << true;
        QTest::newRow("cache: murmo a link to another folder") << false << "murmo" << "link" << true;
        QTest::newRow("cache: the transcripts folder a link") << false << "murmo/murmo-transcripts" << "link" << true;
        QTest::newRow("runtime: murmo a dangling link") << true << "murmo" << "dangling" << true;
        QTest::newRow("runtime: murmo readable by others") << true << "murmo" << "open folder" << true;
        QTest::newRow("runtime: murmo writable by others") << true << "murmo" << "writable folder" << false;
        QTest::newRow("runtime: a file where murmo belongs") << true << "murmo" << "file" << false;
    }
    void privateFoldersAreRealFoldersOfOurOwn()
    {
        QFETCH(bool, runtime);
        QFETCH(QString, planted);
        QFETCH(QString, kind);
        QFETCH(bool, usable);

        QTemporaryDir dir;
        const QString base = dir.filePath(runtime ? "runtime" : "cache");
        QVERIFY(QDir().mkpath(base));
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 0700) == 0);
        EnvironmentVariable runtimeVariable("XDG_RUNTIME_DIR", runtime ? base : QString());
        EnvironmentVariable cacheVariable("XDG_CACHE_HOME", runtime ? dir.filePath("unused-cache") : base);
        const QString transcripts = MurmoDefaultPaths::transcriptOutputDirectory();
        QCOMPARE(transcripts, base + "/murmo/murmo-transcripts");

        // Another folder of the user's, open to others, with a file in it.
        const QString elsewhere = dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
        makeFile(elsewhere + "/notes.txt");
        const QString at = base + "/" + planted;
        QVERIFY(QDir().mkpath(QFileInfo(at).path()));
        if (kind == "link")
            QVERIFY(QFile::link(elsewhere, at));
        else if (kind == "dangling")
            QVERIFY(QFile::link(dir.filePath("nothing-here"), at));
        else if (kind == "open folder")
            QVERIFY(QDir().mkpath(at) && ::chmod(QFile::encodeName(at).constData(), 0755) == 0);
        else if (kind == "writable folder")
            QVERIFY(QDir().mkpath(at) && ::chmod(QFile::encodeName(at).constData(), 0777) == 0);
        else
            makeFile(at);

        if (kind == "file") {
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("not using the private folder %1: not a folder").arg(transcripts)));
        } else if (kind == "writable folder") {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("not using the private folder %1: %2 is "
                                                                         "writable by other users")
                                                              .arg(transcripts, at)));
        } else if (kind != "open folder") {
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QStringLiteral("%1 was a symbolic link; made a private folder in its place").arg(at)));
        }
        MurmoDefaultPaths::PrivateFolderRefusal refusal;
        QCOMPARE(MurmoDefaultPaths::ensurePrivateDirectory(transcripts, &refusal), usable);

        // The other folder is as it was: same mode, same contents.
        struct stat st{};
        QVERIFY(::stat(QFile::encodeName(elsewhere).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), 0755);
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"notes.txt"});
        QVERIFY(!QFileInfo::exists(dir.filePath("nothing-here")));
        if (!usable) {
            QVERIFY(!refusal.reason.isEmpty());
            // Which folder, and whether the user can mend it.
            using Kind = MurmoDefaultPaths::PrivateFolderRefusal::Kind;
            QCOMPARE(refusal.kind, kind == "file" ? Kind::unusable : Kind::writableByOthers);
            QCOMPARE(refusal.folder, kind == "file" ? transcripts : at);
            // Refused, and left as it was.
            QVERIFY(::lstat(QFile::encodeName(at).constData(), &st) == 0);
            QCOMPARE(int(st.st_mode & (S_IFMT | 0777)), kind == "file" ? int(S_IFREG | 0644) : int(S_IFDIR | 0777));
            QVERIFY(!QFileInfo::exists(transcripts));
            return;
        }
        for (const QString &folder : {base + "/murmo", transcripts}) {
            QVERIFY2(::lstat(QFile::encodeName(folder).constData(), &st) == 0, qPrintable(folder));
            QVERIFY2(S_ISDIR(st.st_mode), qPrintable(folder));
            QCOMPARE(int(st.st_mode & 0777), 0700);
            QCOMPARE(st.st_uid, ::geteuid());
        }
    }

    // Above the private temporary folder the user's own layout stands: a
    // cache folder that is a link to another disk is used as it is.
    void aLinkedCacheFolderIsTheUsers()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("disk/cache")));
        QVERIFY(QFile::link(dir.filePath("disk/cache"), dir.filePath("cache")));
        EnvironmentVariable runtimeVariable("XDG_RUNTIME_DIR", QString());
        EnvironmentVariable cacheVariable("XDG_CACHE_HOME", dir.filePath("cache"));
        MurmoDefaultPaths::PrivateFolderRefusal refusal;
        QVERIFY2(MurmoDefaultPaths::ensurePrivateDirectory(MurmoDefaultPaths::transcriptOutputDirectory(), &refusal),
                 qPrintable(refusal.reason));
        QVERIFY(QFileInfo(dir.filePath("cache")).isSymLink());
        QVERIFY(QFileInfo(dir.filePath("disk/cache/murmo/murmo-transcripts")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestMurmoDefaultPaths)
#include "tst_murmodefaultpaths.moc"
