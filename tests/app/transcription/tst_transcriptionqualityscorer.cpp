/*
 * Checks TranscriptionQualityScorer::score(text, peak) from several sides. Hand-worked values are
 * compared at four decimals. An independent copy of the formula, fed with hand-counted words,
 * characters and alphanumerics, pins Unicode counting exactly. Further slots cover blank text,
 * surrounding whitespace, out-of-range peaks, the clamp to [0, 1] and scoring from many threads at
 * once.
 */
#include "transcription/transcriptionqualityscorer.h"

#include <QtConcurrent>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The scoring formula written out independently, fed with counts worked out
// by hand, so each row checks how words, characters and alphanumerics are
// counted.
double expectedScore(int words, int characters, int alphanumerics, double peak)
{
    // The ratio can exceed 1 when combining marks count as alphanumerics, as in 5/4 for Cafe with
    // a combining accent, hence the min on its term. Characters must be non-zero, so blank text is
    // never passed here.
    const double ratio = double(alphanumerics) / double(characters);
    // Hello world. at peak 0.3 has 2 words, 12 characters and 10 alphanumerics: 0.15 + 0.0571 +
    // 0.0375 + 0.2 + 0.0833 = 0.5280, the first worked row.
    double s = 0.15 + 0.4 * std::min(1.0, words / 14.0) + 0.25 * std::min(1.0, characters / 80.0)
        + 0.2 * std::min(1.0, peak / 0.3) + 0.1 * std::min(1.0, ratio);
    // A single word and a ratio under 0.35 each cost 0.1: ... at peak 1 incurs both, 0.3879 − 0.2
    // = 0.1879.
    if (words <= 1)
        s -= 0.1;
    if (ratio < 0.35)
        s -= 0.1;
    // The full terms sum to 1.1 less any penalties, so the upper clamp is what brings long, loud,
    // clean text to exactly 1.0.
    return std::clamp(s, 0.0, 1.0);
}

} // namespace

class TranscriptionQualityScorerTest : public QObject
{
    Q_OBJECT

private slots:
    void workedValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("expected");
        QTest::newRow("hello world loud") << "Hello world." << 0.3 << 0.5280;
        // Differs from the loud row only in the peak term: 0.2·0.15/0.3 is 0.1 less.
        QTest::newRow("hello world quieter") << "Hello world." << 0.15 << 0.4280;
        // ok at peak 0 gives 0.15 + 0.0286 + 0.0063 + 0 + 0.1 − 0.1 = 0.1848.
        QTest::newRow("one word silent") << "ok" << 0.0 << 0.1848;
        QTest::newRow("one word full") << "Hello" << 1.0 << 0.3942;
        QTest::newRow("punctuation only") << "..." << 1.0 << 0.1879;
        // Three whitespace-separated words with no alphanumerics: 0.4513 less the ratio penalty
        // gives 0.3513.
        QTest::newRow("low ratio") << "? ! ?" << 0.5 << 0.3513;
    }
    void workedValues()
    {
        QFETCH(QString, text);
        QFETCH(double, peak);
        QFETCH(double, expected);
        const double score = TranscriptionQualityScorer().score(text, peak);
        // The tolerance is half a unit in the fourth decimal, matching how the expected values
        // were rounded.
        QVERIFY2(std::fabs(score - expected) < 0.00005, qPrintable(QString::number(score, 'f', 6)));
    }

    void counting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("characters");
        QTest::addColumn<int>("alphanumerics");
        // Combining accent: one character, two alphanumeric scalars.
        QTest::newRow("combining accent") << QStringLiteral("Cafe\u0301") << 1 << 4 << 5;
        QTest::newRow("precomposed accent") << QStringLiteral("Caf\u00e9") << 1 << 4 << 4;
        QTest::newRow("Romanian diacritics")
            << QStringLiteral("\u0219i \u021bara mea") << 3 << 11 << 9;
        // Emoji with a skin-tone modifier is one character and no letter.
        QTest::newRow("emoji cluster") << QStringLiteral("\U0001F44D\U0001F3FD ok") << 2 << 4 << 2;
        // Two regional indicators form one character with no alphanumerics.
        QTest::newRow("flag") << QStringLiteral("\U0001F1F7\U0001F1F4") << 1 << 1 << 0;
        // CR LF is a single character, and a whitespace one.
        QTest::newRow("crlf") << QStringLiteral("a\r\nb") << 2 << 3 << 2;
        // Every newline and tab counts as its own character, 3 + 3 + 3 + 2 + 5 = 16, while any run
        // of whitespace separates words.
        QTest::newRow("newlines and tabs") << QStringLiteral("one\n\n\ttwo  three") << 3 << 16 << 11;
        // No-break and ideographic spaces separate words just as an ordinary space does.
        QTest::newRow("no-break space") << QStringLiteral("one\u00a0two") << 2 << 7 << 6;
        QTest::newRow("ideographic space") << QStringLiteral("one\u3000two") << 2 << 7 << 6;
        // Zero-width space is a format character, not whitespace.
        QTest::newRow("zero-width space") << QStringLiteral("x\u200by") << 1 << 3 << 2;
        // Arabic-Indic digits count as alphanumerics.
        QTest::newRow("arabic-indic digits") << QStringLiteral("\u0663\u0664 apples") << 2 << 9 << 8;
        QTest::newRow("cjk") << QStringLiteral("\u4f60\u597d") << 1 << 2 << 2;
        QTest::newRow("supplementary letter") << QStringLiteral("\U0001D400b c") << 2 << 4 << 3;
        // Three jamo make one character but count as three alphanumerics.
        QTest::newRow("hangul jamo cluster") << QStringLiteral("\u1100\u1161\u11a8 x") << 2 << 3 << 4;
    }
    void counting()
    {
        QFETCH(QString, text);
        QFETCH(int, words);
        QFETCH(int, characters);
        QFETCH(int, alphanumerics);
        // Each row is checked below, at and inside the cap of the peak term.
        for (double peak : {0.0, 0.1, 0.3}) {
            const double expected = expectedScore(words, characters, alphanumerics, peak);
            const double score = TranscriptionQualityScorer().score(text, peak);
            // The tolerance is tight because both sides run the same formula; miscounting a single
            // character moves the score by 0.25/80 = 0.003125.
            QVERIFY2(std::fabs(score - expected) < 1e-12,
                     qPrintable(QStringLiteral("peak %1: got %2, expected %3").arg(peak).arg(score, 0, 'f', 9).arg(expected, 0, 'f', 9)));
        }
    }

    void blankTextScoresZero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces tabs newlines") << QStringLiteral("  \t\n \r\n ");
        QTest::newRow("unicode separators") << QStringLiteral("\u00a0\u2028\u3000\u0085");
    }
    void blankTextScoresZero()
    {
        QFETCH(QString, text);
        // Whitespace-only text, including line separators and NEL, scores 0 at any peak, even an
        // infinite one.
        for (double peak : {0.0, 0.5, 1.0, std::numeric_limits<double>::infinity()})
            QCOMPARE(TranscriptionQualityScorer().score(text, peak), 0.0);
    }

    void surroundingWhitespaceIsIgnored()
    {
        const TranscriptionQualityScorer scorer;
        // Trimming happens before counting, so surrounding whitespace changes neither the
        // character count nor the ratio.
        QCOMPARE(scorer.score(QStringLiteral(" \n\tHello world.\r\n "), 0.3), scorer.score(QStringLiteral("Hello world."), 0.3));
    }

    void peakLevelEdges()
    {
        const TranscriptionQualityScorer scorer;
        const QString text = QStringLiteral("Hello world.");
        const double silent = scorer.score(text, 0.0);
        // NaN and negative peaks score like silence, while infinite and above-cap peaks score like
        // 0.3.
        QCOMPARE(scorer.score(text, std::nan("")), silent);
        QCOMPARE(scorer.score(text, -0.5), silent);
        QCOMPARE(scorer.score(text, -std::numeric_limits<double>::infinity()), silent);
        QCOMPARE(scorer.score(text, std::numeric_limits<double>::infinity()), scorer.score(text, 0.3));
        QCOMPARE(scorer.score(text, 1.0), scorer.score(text, 0.3));
    }

    void longLoudCleanTextReachesExactlyOne()
    {
        const QString text = QStringLiteral(
            "This is a long and clean transcript with more than fourteen words in it, spoken loudly enough today.");
        // The peak term is already full at 0.3, so the score reaches 1.0 there and stays at 1.0
        // above it.
        QCOMPARE(TranscriptionQualityScorer().score(text, 0.3), 1.0);
        QCOMPARE(TranscriptionQualityScorer().score(text, 1.0), 1.0);
    }

    void longLowRatioTextStaysBelowCap()
    {
        QString text;
        // 20 repetitions give 60 words and about 200 characters, 20 of them alphanumeric, a ratio
        // near 0.1: 0.15 + 0.4 + 0.25 + 0.2 + 0.01 − 0.1 ≈ 0.91.
        for (int i = 0; i < 20; ++i)
            text += QStringLiteral("a ... ... ");
        const double score = TranscriptionQualityScorer().score(text, 1.0);
        // Without the ratio penalty the sum would clamp to 1.0; with it the score lands near 0.91,
        // under the bound.
        QVERIFY2(score < 0.935, qPrintable(QString::number(score)));
        QVERIFY(score > 0.8);
    }

    void scoreStaysInRange()
    {
        const TranscriptionQualityScorer scorer;
        // A lone punctuation mark, a lone emoji, one letter and a stack of combining accents, each
        // tried against negative, zero, mid and far-above-cap peaks.
        for (const QString &text : {QStringLiteral("?"), QStringLiteral("\U0001F600"), QStringLiteral("a"),
                                    QStringLiteral("e\u0301\u0301\u0301\u0301 x")}) {
            for (double peak : {-1.0, 0.0, 0.2, 5.0}) {
                const double score = scorer.score(text, peak);
                QVERIFY(score >= 0.0 && score <= 1.0);
            }
        }
    }

    void scoresFromManyThreadsAgree()
    {
        const QString text = QStringLiteral("Bun\u0103 diminea\u021ba, \u00een\u021beleg \U0001F44D\U0001F3FD perfect.");
        const double reference = TranscriptionQualityScorer().score(text, 0.2);
        QList<QFuture<bool>> futures;
        // Eight tasks of 500 scores each run on the global thread pool. Each compares with exact
        // equality, and any mismatch makes its future return false.
        for (int i = 0; i < 8; ++i) {
            futures << QtConcurrent::run([text, reference] {
                for (int n = 0; n < 500; ++n) {
                    if (TranscriptionQualityScorer().score(text, 0.2) != reference)
                        return false;
                }
                return true;
            });
        }
        // result() blocks until the task has finished, so every task is checked before the slot
        // ends.
        for (QFuture<bool> &future : futures)
            QVERIFY(future.result());
    }
};

QTEST_GUILESS_MAIN(TranscriptionQualityScorerTest)
#include "tst_transcriptionqualityscorer.moc"
