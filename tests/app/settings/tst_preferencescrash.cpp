#include "settings/jsonpreferencesbackend.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <signal.h>

// The preferences file must survive the writer being killed at any moment:
// afterwards it parses, and every key holds the value of one round, the keys
// in write order never more than one round apart, and no older than the last
// round the writer reported as saved.
class TestPreferencesCrash : public QObject
{
    Q_OBJECT

private slots:
    void survivesKillDuringWrites();
};

void TestPreferencesCrash::survivesKillDuringWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Murmo/preferences.json");

    for (int attempt = 0; attempt < 12; ++attempt) {
        QProcess writer;
        writer.setProgram(QStringLiteral(MURMO_PREFERENCES_WRITER));
        writer.setArguments({path});
        writer.start();
        QVERIFY2(writer.waitForStarted(20000), qPrintable(writer.errorString()));

        // Let it run a few rounds, then kill it somewhere in the middle of one.
        const int target = 3 + QRandomGenerator::global()->bounded(20);
        qint64 reported = 0;
        QByteArray output;
        QDeadlineTimer deadline(60000);
        while (reported < target && !deadline.hasExpired()) {
            writer.waitForReadyRead(1000);
            output += writer.readAllStandardOutput();
            const int last = output.lastIndexOf("round ");
            if (last >= 0) {
                const int end = output.indexOf('\n', last);
                if (end > last)
                    reported = output.mid(last + 6, end - last - 6).toLongLong();
            }
        }
        QVERIFY2(reported >= target, "the writer made no progress");
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        QCOMPARE(::kill(static_cast<pid_t>(writer.processId()), SIGKILL), 0);
        QVERIFY(writer.waitForFinished(20000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        JsonPreferencesBackend reopened(path);
        QVERIFY2(reopened.setAsidePath().isEmpty(), "the file was left unreadable");
        const auto text = reopened.value("murmo.text").readText();
        const auto integer = reopened.value("murmo.integer").readInteger();
        const auto real = reopened.value("murmo.double").readDouble();
        const auto boolean = reopened.value("murmo.boolean").readBool();
        const auto large = reopened.value("murmo.large").readText();
        QVERIFY(text && integer && real && boolean && large);
        QCOMPARE(reopened.value("murmo.integer").type(), PreferenceValue::Type::integer);
        QCOMPARE(reopened.value("murmo.double").type(), PreferenceValue::Type::real);

        const qint64 textRound = text->toLongLong();
        const qint64 integerRound = *integer;
        const qint64 doubleRound = static_cast<qint64>(*real - 0.5);
        const qint64 largeRound = large->section(':', 0, 0).toLongLong();
        QCOMPARE(*real - 0.5, double(doubleRound));
        QCOMPARE(large->size(), large->section(':', 0, 0).size() + 1 + 256 * 1024);
        const QString rounds = QStringLiteral("rounds %1 %2 %3 %4, last reported %5")
                                   .arg(textRound).arg(integerRound).arg(doubleRound).arg(largeRound).arg(reported);
        // Nothing older than the last saved round; keys written later in a
        // round may lag at most one round behind the earlier ones.
        QVERIFY2(largeRound >= reported, qPrintable(rounds));
        QVERIFY2(textRound >= integerRound && integerRound >= doubleRound && doubleRound >= largeRound,
                 qPrintable(rounds));
        QVERIFY2(textRound - largeRound <= 1, qPrintable(rounds));
        // The boolean (true on odd rounds) is written between the double and the large text.
        QVERIFY2(*boolean == (doubleRound % 2 == 1) || *boolean == (largeRound % 2 == 1), qPrintable(rounds));
    }
}

QTEST_GUILESS_MAIN(TestPreferencesCrash)
#include "tst_preferencescrash.moc"
