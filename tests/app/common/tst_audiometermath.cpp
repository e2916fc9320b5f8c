/*
 * Checks the meter's pure numeric helpers through table-driven QtTest cases: clamping onto 0 to 1,
 * mapping a decibel power over a floor onto that scale, and easing a shown level toward a target
 * at separate rise and decay rates. Each function is called directly, with no widgets or event
 * loop, so each row pins one input to one exact or near-exact output.
 */
#include "common/audiometermath.h"

#include <QtTest>

#include <cmath>
#include <limits>

class AudioMeterMathTest : public QObject
{
    Q_OBJECT

private slots:
    // Both bounds and both infinities are rows, so the scale is closed at 0 and 1 and an infinite
    // input lands on the nearer end.
    void clamp_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("negative") << -0.2 << 0.0;
        QTest::newRow("inside") << 0.4 << 0.4;
        QTest::newRow("above") << 1.7 << 1.0;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("one") << 1.0 << 1.0;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 0.0;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 1.0;
    }
    void clamp()
    {
        QFETCH(double, value);
        QFETCH(double, expected);
        QCOMPARE(AudioMeterMath::clamp(value), expected);
    }

    // NaN is the one input clamp leaves off the scale, unlike normalizedLevel, which turns a NaN
    // power into 0.
    void clampPassesNotANumberThrough()
    {
        QVERIFY(std::isnan(AudioMeterMath::clamp(std::nan(""))));
    }

    // Exact comparisons: these widened single-precision values are what the
    // sanitiser's 0.06 and the scorer's 0.3 are judged against.
    void normalizedLevel_data()
    {
        QTest::addColumn<float>("power");
        QTest::addColumn<float>("floor");
        QTest::addColumn<double>("expected");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("0 dB") << 0.0f << -50.0f << 1.0;
        QTest::newRow("+3 dB") << 3.0f << -50.0f << 1.0;
        // Linear between the floor and 0 dB: (-25 - -50) / 50 = 0.5.
        QTest::newRow("-25 dB") << -25.0f << -50.0f << 0.5;
        // 3/50 worked out in float and widened, so a hair under 0.06 rather than 0.06 itself.
        QTest::newRow("-47 dB") << -47.0f << -50.0f << 0.0599999986588955;
        QTest::newRow("-35 dB") << -35.0f << -50.0f << 0.300000011920929;
        QTest::newRow("-50 dB") << -50.0f << -50.0f << 0.0;
        QTest::newRow("-60 dB") << -60.0f << -50.0f << 0.0;
        QTest::newRow("not a number") << nan << -50.0f << 0.0;
        QTest::newRow("minus infinity") << -inf << -50.0f << 0.0;
        // An infinite power counts as no signal, not as full scale.
        QTest::newRow("plus infinity") << inf << -50.0f << 0.0;
        // A floor at or above 0 dB leaves no span to divide by, so every power reads as 0.
        QTest::newRow("floor zero") << -10.0f << 0.0f << 0.0;
        QTest::newRow("floor positive") << -10.0f << 10.0f << 0.0;
        QTest::newRow("floor not a number") << -10.0f << nan << 0.0;
        // (-25 - -100) / 100 = 0.75.
        QTest::newRow("floor -100") << -25.0f << -100.0f << 0.75;
    }
    void normalizedLevel()
    {
        QFETCH(float, power);
        QFETCH(float, floor);
        QFETCH(double, expected);
        const double level = AudioMeterMath::normalizedLevel(power, floor);
        // A tolerance of 1e-15 holds the result to the widened float value; on failure the message
        // prints it with 17 digits.
        QVERIFY2(std::fabs(level - expected) < 1e-15, qPrintable(QString::number(level, 'g', 17)));
    }

    // Checked in double against the plain constants: -47 dB gives about 0.05999999866, below 0.06,
    // and -35 dB about 0.30000001192, above 0.3.
    void normalizedLevelStaysOnTheSinglePrecisionSideOfTheThresholds()
    {
        QVERIFY(AudioMeterMath::normalizedLevel(-47.0f) < 0.06);
        QVERIFY(AudioMeterMath::normalizedLevel(-35.0f) > 0.3);
        QCOMPARE(AudioMeterMath::normalizedLevel(-47.0f), static_cast<double>(3.0f / 50.0f));
        QCOMPARE(AudioMeterMath::normalizedLevel(-25.0f), AudioMeterMath::normalizedLevel(-25.0f, AudioMeterMath::defaultFloor));
    }

    void smoothedLevel_data()
    {
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("expected");
        // The default factors move a rising level 0.34 of the gap and a falling one 0.14 of it, so
        // 1 toward 0 gives 0.86.
        QTest::newRow("rise") << 0.0 << 1.0 << 0.34;
        QTest::newRow("decay") << 1.0 << 0.0 << 0.86;
        QTest::newRow("steady") << 0.5 << 0.5 << 0.5;
        QTest::newRow("out of range clamped first") << -1.0 << 2.0 << 0.34;
        // 0.2 + 0.5 * 0.34 = 0.37.
        QTest::newRow("partial rise") << 0.2 << 0.7 << 0.2 + 0.5 * 0.34;
        QTest::newRow("partial decay") << 0.7 << 0.2 << 0.7 - 0.5 * 0.14;
    }
    void smoothedLevel()
    {
        QFETCH(double, current);
        QFETCH(double, target);
        QFETCH(double, expected);
        QVERIFY(std::fabs(AudioMeterMath::smoothedLevel(current, target) - expected) < 1e-12);
    }

    void smoothedLevelUsesGivenFactors()
    {
        // With a rise of 0.5 and a decay of 0.25: 0 toward 1 gives 0.5, and 1 toward 0 gives 1 -
        // 0.25 = 0.75.
        QCOMPARE(AudioMeterMath::smoothedLevel(0.0, 1.0, 0.5, 0.25), 0.5);
        QCOMPARE(AudioMeterMath::smoothedLevel(1.0, 0.0, 0.5, 0.25), 0.75);
        // A factor above 1 overshoots, but the result stays on the scale.
        QCOMPARE(AudioMeterMath::smoothedLevel(0.5, 1.0, 3.0, 0.1), 1.0);
    }
};

QTEST_GUILESS_MAIN(AudioMeterMathTest)
#include "tst_audiometermath.moc"
