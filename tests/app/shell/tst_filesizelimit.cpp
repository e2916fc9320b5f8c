// A history save beyond the file-size limit (RLIMIT_FSIZE), in a process set
// up as murmo sets itself up: the save fails, the process lives on, the old
// history.json stays whole and the new entry stays in memory.

#include "dictation/transcriptionhistory.h"
#include "shell/murmoapp.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace {

// Passed by the test as the first argument when it starts its own executable, this switches main
// into the child mode that runs saveUnderLimit instead of the test suite.
const char kSave[] = "--save-under-limit";

// `tst_filesizelimit --save-under-limit <history.json> <limit>`: murmo's
// start-up handling, then one dictation's entry saved under the limit.
// Prints how many entries the history holds afterwards.
int saveUnderLimit(const char *path, rlim_t limit)
{
    // Runs before the limit is lowered, so the process is already set up as murmo is when the save
    // crosses the limit.
    surviveFileSizeLimits();
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    // Only the soft limit changes; the hard limit read back by getrlimit stays, which lets
    // setrlimit lower it without privilege. Exit code 3 tells a failed set-up apart from the 0 the
    // test expects.
    size.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
        return 3;
    // QCoreApplication keeps references to argc and argv, so both must outlive app on this frame.
    int argc = 1;
    char name[] = "saver";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TranscriptionHistory history(QFile::decodeName(path));
    history.add(QStringLiteral("one more dictation"), QStringLiteral("One more dictation."), QStringLiteral("en"), 1.5,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // Forces the save now, under the lowered limit; the count printed after it comes from memory.
    history.flush();
    std::printf("entries %d\n", int(history.entries().size()));
    return 0;
}

} // namespace

class FileSizeLimitTest : public QObject
{
    Q_OBJECT
private slots:
    void aSaveBeyondTheLimitFailsAndTheProcessLivesOn_data()
    {
        QTest::addColumn<qint64>("room"); // bytes the limit allows beyond the old file
        // The old file holds at least 72,000 bytes of text, so a limit 20,000 bytes below its size
        // is crossed part way through rewriting it.
        QTest::newRow("the limit reached half way through the save") << qint64(-20000);
        // Here the limit allows only 40 bytes beyond the old file, fewer than the new entry's text
        // alone needs.
        QTest::newRow("the limit reached by the new entry") << qint64(40);
    }
    void aSaveBeyondTheLimitFailsAndTheProcessLivesOn()
    {
        QFETCH(qint64, room);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        QByteArray before = "[";
        for (int i = 0; i < 100; ++i) {
            const QByteArray text = QByteArray("earlier dictation ").repeated(20);
            before += (i ? "," : "") + QByteArray("{\"id\":\"") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
                + "\",\"timestamp\":" + QByteArray::number(700000000 + i) + ",\"rawText\":\"" + text
                + "\",\"refinedText\":\"" + text + "\",\"language\":\"en\"}";
        }
        before += "]";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(before), before.size());
        }

        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kSave), path, QString::number(before.size() + room)});
        QVERIFY(saver.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(saver.readAllStandardError());
        // A normal exit shows no signal ended the child when the write crossed the limit.
        QVERIFY2(saver.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("ended by a signal\n") + errors));
        QCOMPARE(saver.exitCode(), 0);
        // 100 old entries plus the one added give 101, although the save failed.
        QCOMPARE(QString::fromLatin1(saver.readAllStandardOutput()).trimmed(), QStringLiteral("entries 101"));
        QVERIFY2(errors.contains(QStringLiteral("could not save history.json: ")), qPrintable(errors));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == before);
        // No other file, such as a partial copy, is left beside history.json.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("history.json")});
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], kSave) == 0)
        return saveUnderLimit(argv[2], rlim_t(std::strtoull(argv[3], nullptr, 10)));
    QCoreApplication app(argc, argv);
    FileSizeLimitTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filesizelimit.moc"
