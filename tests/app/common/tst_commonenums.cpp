/*
 * Pins the stored text of three settings enums and how each is read back. Every enum has a strict
 * reader that returns std::nullopt for anything but an exact raw value; two of them also have a
 * lenient reader that falls back to a default. The cases check the round trip, the order of the
 * case lists, and rejection of altered spellings.
 */
#include "common/dictationperformancemode.h"
#include "common/qualitypass.h"
#include "common/transcriptionengineoption.h"

#include <QtTest>

class CommonEnumsTest : public QObject
{
    Q_OBJECT

private slots:
    void performanceModeRoundTrips()
    {
        // The case list is ordered, faster before maxQuality, and the loop then round-trips every
        // case through both readers.
        QCOMPARE(dictationPerformanceModeAllCases(),
                 (QList<DictationPerformanceMode>{DictationPerformanceMode::faster, DictationPerformanceMode::maxQuality}));
        for (DictationPerformanceMode mode : dictationPerformanceModeAllCases()) {
            QCOMPARE(dictationPerformanceModeFromRawValue(rawValue(mode)), mode);
            QCOMPARE(dictationPerformanceModeFromRawValueOrDefault(rawValue(mode)), mode);
        }
        QCOMPARE(rawValue(DictationPerformanceMode::maxQuality), QStringLiteral("maxQuality"));
        QCOMPARE(rawValue(DictationPerformanceMode::faster), QStringLiteral("faster"));
    }

    // Altered case, surrounding blanks, an empty string and an unknown word are all rejected by
    // the strict reader; the lenient one turns each of them into faster.
    void performanceModeLenientReader_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("capitals") << "MAXQUALITY";
        QTest::newRow("lower case") << "maxquality";
        QTest::newRow("leading blank") << " maxQuality";
        QTest::newRow("trailing blank") << "maxQuality ";
        QTest::newRow("empty") << "";
        QTest::newRow("unknown") << "fastest";
    }
    void performanceModeLenientReader()
    {
        QFETCH(QString, stored);
        QCOMPARE(dictationPerformanceModeFromRawValueOrDefault(stored), DictationPerformanceMode::faster);
        QCOMPARE(dictationPerformanceModeFromRawValue(stored), std::nullopt);
    }

    // whisperCLI is the only case: the lenient reader maps any stored text, even empty, to it,
    // while the strict reader accepts only the exact spelling.
    void engineOptionReadsEverythingAsWhisperCLI()
    {
        QCOMPARE(rawValue(TranscriptionEngineOption::whisperCLI), QStringLiteral("whisperCLI"));
        QCOMPARE(transcriptionEngineOptionFromRawValue(QStringLiteral("whisperCLI")), TranscriptionEngineOption::whisperCLI);
        QCOMPARE(transcriptionEngineOptionFromRawValueOrDefault(QStringLiteral("whisperKit")), TranscriptionEngineOption::whisperCLI);
        QCOMPARE(transcriptionEngineOptionFromRawValueOrDefault(QString()), TranscriptionEngineOption::whisperCLI);
        QCOMPARE(transcriptionEngineOptionFromRawValue(QStringLiteral("whisperKit")), std::nullopt);
        QCOMPARE(transcriptionEngineOptionFromRawValue(QStringLiteral("whispercli")), std::nullopt);
        QCOMPARE(transcriptionEngineOptionAllCases(), QList<TranscriptionEngineOption>{TranscriptionEngineOption::whisperCLI});
    }

    // Only a strict reader is exercised here, so a change of case, a leading blank or an empty
    // string reads as no value.
    void qualityPassIsStrict()
    {
        QCOMPARE(rawValue(QualityPass::single), QStringLiteral("single"));
        QCOMPARE(rawValue(QualityPass::fallback), QStringLiteral("fallback"));
        QCOMPARE(qualityPassFromRawValue(QStringLiteral("single")), QualityPass::single);
        QCOMPARE(qualityPassFromRawValue(QStringLiteral("fallback")), QualityPass::fallback);
        QCOMPARE(qualityPassFromRawValue(QStringLiteral("Fallback")), std::nullopt);
        QCOMPARE(qualityPassFromRawValue(QStringLiteral(" single")), std::nullopt);
        QCOMPARE(qualityPassFromRawValue(QString()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(CommonEnumsTest)
#include "tst_commonenums.moc"
