#include "transcription/transcriptionsanitizer.h"

#include <QtConcurrent>
#include <QtTest>

#include <cmath>
#include <limits>

class TranscriptionSanitizerTest : public QObject
{
    Q_OBJECT

private slots:
    void sanitize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("peak");
        QTest::addColumn<QString>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();

        QTest::newRow("empty") << QString() << 0.0 << QString();
        QTest::newRow("only whitespace") << QStringLiteral(" \t\n\r\n ") << 0.0 << QString();
        QTest::newRow("quiet thank you") << QStringLiteral("Thank you.") << 0.05 << QString();
        QTest::newRow("thank you at the threshold") << QStringLiteral("Thank you.") << 0.06 << QStringLiteral("Thank you.");
        QTest::newRow("loud thank you kept as is") << QStringLiteral("Thank you.") << 0.9 << QStringLiteral("Thank you.");
        QTest::newRow("padded thanks for watching")
            << QStringLiteral("  Thanks for watching!\n") << 0.0 << QString();
        QTest::newRow("spread out thanks for watching")
            << QStringLiteral("  Thanks   for watching...  ") << 0.0 << QString();
        QTest::newRow("exclamation") << QStringLiteral("Thank you!") << 0.0 << QString();
        QTest::newRow("capitals") << QStringLiteral("THANK YOU.") << 0.0 << QString();
        QTest::newRow("hyphenated") << QStringLiteral("thank-you") << 0.0 << QString();
        QTest::newRow("tab and newline inside") << QStringLiteral("Thank\t\nyou") << 0.0 << QString();
        QTest::newRow("no-break space inside") << QStringLiteral("Thank\u00a0you") << 0.0 << QString();
        QTest::newRow("surrounding emoji") << QStringLiteral("\U0001F64F thank you \U0001F64F") << 0.0 << QString();
        QTest::newRow("longer phrase kept")
            << QStringLiteral("Thank you very much") << 0.0 << QStringLiteral("Thank you very much");
        QTest::newRow("phrase with more words kept")
            << QStringLiteral("thank you, everyone") << 0.0 << QStringLiteral("thank you, everyone");
        // Accented letters become spaces, so this is no longer the phrase.
        QTest::newRow("accented letter") << QStringLiteral("Th\u00e2nk you") << 0.0 << QStringLiteral("Th\u00e2nk you");
        QTest::newRow("trimmed otherwise unchanged")
            << QStringLiteral("\n  Bun\u0103 ziua, lume.\t ") << 0.0 << QStringLiteral("Bun\u0103 ziua, lume.");
        QTest::newRow("not a number never removes") << QStringLiteral("Thank you.") << nan << QStringLiteral("Thank you.");
        QTest::newRow("negative peak removes") << QStringLiteral("thank you") << -1.0 << QString();
        QTest::newRow("thanks alone kept") << QStringLiteral("Thanks.") << 0.0 << QStringLiteral("Thanks.");
        QTest::newRow("digits kept") << QStringLiteral("thank you 2") << 0.0 << QStringLiteral("thank you 2");
    }
    void sanitize()
    {
        QFETCH(QString, text);
        QFETCH(double, peak);
        QFETCH(QString, expected);
        const QString result = TranscriptionSanitizer::sanitize(text, peak);
        QCOMPARE(result, expected);
        QCOMPARE(result.isEmpty(), expected.isEmpty());
    }

    void sanitizeFromManyThreads()
    {
        QList<QFuture<bool>> futures;
        for (int i = 0; i < 8; ++i) {
            futures << QtConcurrent::run([] {
                for (int n = 0; n < 300; ++n) {
                    if (!TranscriptionSanitizer::sanitize(QStringLiteral(" Thank you! "), 0.0).isEmpty())
                        return false;
                    if (TranscriptionSanitizer::sanitize(QStringLiteral(" Thank you! "), 0.5) != QStringLiteral("Thank you!"))
                        return false;
                }
                return true;
            });
        }
        for (QFuture<bool> &future : futures)
            QVERIFY(future.result());
    }
};

QTEST_GUILESS_MAIN(TranscriptionSanitizerTest)
#include "tst_transcriptionsanitizer.moc"
