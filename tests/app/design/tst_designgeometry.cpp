/*
 * Checks the geometry and pixel math of the design views against hand-worked numbers: the
 * backdrop's diagonal mesh and drifting bands, the voice orb's bars, scale and glow, the signal
 * wave's bar heights, and the shared painting helpers. Most slots call static functions of the
 * view classes directly, with no widget shown. The pixel slots build their own reference, such as
 * boxPass for the blur, a directly painted and blurred silhouette for shadows, or a round-capped
 * QPen for bars, and compare it channel by channel with the helper's output. Each data-driven slot
 * fetches, in order, the columns its `_data` twin adds.
 */
#include "design/animatedbackdropview.h"
#include "design/murmopainting.h"
#include "design/signalwaveview.h"
#include "design/voiceorbview.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// One box pass of radius r over every line of `image` (rows, or columns when
// `down`), each channel on its own, pixels beyond the edge transparent.
QImage boxPass(const QImage &image, int r, bool down)
{
    // Every pixel of `out` is written below, so it is not filled first.
    QImage out(image.size(), image.format());
    // With `down`, a line is one column (x fixed) walked along y, so the counts of lines and their
    // length swap.
    const int lines = down ? image.width() : image.height();
    const int length = down ? image.height() : image.width();
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < length; ++i) {
            // QRgb keeps blue, green, red and alpha as bytes at shifts 0, 8, 16 and 24, and each
            // is summed on its own.
            int sum[4] = {};
            for (int k = i - r; k <= i + r; ++k) {
                // Taps beyond the edge add nothing, but the divisor below stays 2r+1, so edges
                // fade: with r = 1 at i = 0 and values 90 and 30, the result is (90 + 30) / 3 =
                // 40.
                if (k < 0 || k >= length)
                    continue;
                const QRgb p = down ? image.pixel(line, k) : image.pixel(k, line);
                for (int c = 0; c < 4; ++c)
                    sum[c] += int((p >> (8 * c)) & 0xff);
            }
            QRgb result = 0;
            for (int c = 0; c < 4; ++c)
                result |= QRgb(sum[c] / (2 * r + 1)) << (8 * c);
            if (down)
                out.setPixel(line, i, result);
            else
                out.setPixel(i, line, result);
        }
    }
    return out;
}

} // namespace

class TestDesignGeometry : public QObject
{
    Q_OBJECT

private slots:
    void meshForStudioWindow()
    {
        // Lines start one height left of the rectangle (x = -700) and step by 18 up to x = 1100:
        // (1100 + 700) / 18 = 100 gaps, which makes 101 lines.
        const auto lines = AnimatedBackdropView::meshLines(QSizeF(1100, 700));
        QCOMPARE(lines.size(), 101);
        QCOMPARE(lines.first(), QLineF(-700, 0, 0, 700));
        QCOMPARE(lines.last(), QLineF(1100, 0, 1800, 700));
        for (const QLineF &line : lines) {
            QCOMPARE(line.dx(), 700.0); // 45 degrees, down and to the right
            QCOMPARE(line.dy(), 700.0);
        }
        QCOMPARE(lines.at(1).p1().x() - lines.at(0).p1().x(), 18.0);
        // One path holding every segment, stroked once.
        const QPainterPath path = AnimatedBackdropView::meshPath(QSizeF(1100, 700));
        // A moveTo and a lineTo per line give two elements each, so all 101 lines sit in one path.
        QCOMPARE(path.elementCount(), 2 * 101);
    }

    void meshForOtherSizes_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("lastX");
        // 100x50 starts at -50 and steps by 18 to -50 + 8·18 = 94, which is 9 lines, since the
        // next start, 112, is past the width. 18x18 gives -18, 0 and 18, so a start exactly on the
        // right edge is kept. A zero size gives no lines at all.
        QTest::newRow("100x50") << QSizeF(100, 50) << 9 << 94.0;
        QTest::newRow("18x18 ends on the edge") << QSizeF(18, 18) << 3 << 18.0;
        QTest::newRow("empty") << QSizeF(0, 0) << 0 << 0.0;
    }

    void meshForOtherSizes()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, count);
        QFETCH(double, lastX);
        const auto lines = AnimatedBackdropView::meshLines(size);
        QCOMPARE(lines.size(), count);
        // last() on an empty list is not allowed, so the end is checked only when lines are
        // expected.
        if (count)
            QCOMPARE(lines.last().p1().x(), lastX);
    }

    void bandsDriftBackAndForth()
    {
        // Progress goes 0 → 1 over 18 and back to 0 by 36, then repeats: 54 lies 18 into the
        // second round, so it is at 1 again.
        QCOMPARE(AnimatedBackdropView::driftProgress(0), 0.0);
        QVERIFY(qAbs(AnimatedBackdropView::driftProgress(9) - 0.5) < 1e-6);
        QVERIFY(qAbs(AnimatedBackdropView::driftProgress(18) - 1.0) < 1e-6);
        QVERIFY(qAbs(AnimatedBackdropView::driftProgress(36)) < 1e-6);
        QVERIFY(qAbs(AnimatedBackdropView::driftProgress(54) - 1.0) < 1e-6);
        // Eased: slow at the ends, fastest in the middle.
        QVERIFY(AnimatedBackdropView::driftProgress(1) < 1.0 / 18);
        QVERIFY(AnimatedBackdropView::driftProgress(20) > 1.0 - 2.0 / 18);

        // Each band moves between a start offset at progress 0 and an end offset at progress 1.
        // Band 0 goes from (-220, -80) to (220, -140) and band 1 from (180, 120) to (-180, 180).
        // At 36 the progress is back to 0, so band 0 returns to its start.
        QCOMPARE(AnimatedBackdropView::bandOffset(0, 0), QPointF(-220, -80));
        QCOMPARE(AnimatedBackdropView::bandOffset(1, 0), QPointF(180, 120));
        QCOMPARE(AnimatedBackdropView::bandOffset(0, AnimatedBackdropView::driftProgress(18)), QPointF(220, -140));
        QCOMPARE(AnimatedBackdropView::bandOffset(1, AnimatedBackdropView::driftProgress(18)), QPointF(-180, 180));
        QCOMPARE(AnimatedBackdropView::bandOffset(0, AnimatedBackdropView::driftProgress(36)), QPointF(-220, -80));

        // Size, blur and tilt are fixed per band index and do not depend on time.
        const auto first = AnimatedBackdropView::band(0);
        const auto second = AnimatedBackdropView::band(1);
        QCOMPARE(first.height, 120.0);
        QCOMPARE(first.blurRadius, 28.0);
        QCOMPARE(first.rotationDegrees, -18.0);
        QCOMPARE(second.height, 80.0);
        QCOMPARE(second.blurRadius, 20.0);
        QCOMPARE(second.rotationDegrees, 24.0);
    }

    void orbBarsAtLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("gate");
        QTest::addColumn<int>("drawnAtT0");
        QTest::newRow("0") << 0.0 << 0.0 << 0;
        QTest::newRow("0.04") << 0.04 << 0.0 << 0;
        // Bars 0, 8, 16 and 24 have wave 0 at t = 0 and fall to the length cut-off.
        QTest::newRow("0.05") << 0.05 << 0.08 << 28;
        // At 0.06 the shortest bar is 30·0.06·0.28 = 0.504, just over the 0.5 cut-off, so all 32
        // are drawn. At 0.05 the wave-0 bars get 0.42 and drop out.
        QTest::newRow("0.06") << 0.06 << 0.16 << 32;
        QTest::newRow("1") << 1.0 << 1.0 << 32;
        // Levels above 1 act as 1, and negative levels give 0, with no bars.
        QTest::newRow("above 1") << 3.0 << 1.0 << 32;
        QTest::newRow("negative") << -0.5 << 0.0 << 0;
    }

    void orbBarsAtLevel()
    {
        QFETCH(double, level);
        QFETCH(double, gate);
        QFETCH(int, drawnAtT0);
        // effectiveLevel(true, …) clamps the raw level into [0, 1], as the next check asserts for
        // every row.
        const double lv = VoiceOrbView::effectiveLevel(true, level);
        QVERIFY(lv >= 0 && lv <= 1);
        QVERIFY(qAbs(VoiceOrbView::gate(lv) - gate) < 1e-9);
        const auto drawn = VoiceOrbView::bars(lv, 0.0);
        QCOMPARE(drawn.size(), drawnAtT0);
        for (const VoiceOrbBar &bar : drawn) {
            // Length and alpha grow with the bar's wave from fixed floors: at level 1 and wave
            // 0.5, length is 30·(0.28 + 0.36) = 19.2.
            QVERIFY(qAbs(bar.length - 30 * lv * (0.28 + 0.72 * bar.wave)) < 1e-9);
            QVERIFY(qAbs(bar.alpha - gate * (0.48 + 0.52 * bar.wave)) < 1e-9);
            QVERIFY(bar.length > 0.5 && bar.alpha > 0.01);
            const QPointF c(95, 95);
            // Each bar starts on a circle of radius 34 round the view centre (95, 95) and runs
            // straight outward by its length.
            QVERIFY(qAbs(QLineF(c, bar.start).length() - 34) < 1e-9);
            QVERIFY(qAbs(QLineF(c, bar.end).length() - (34 + bar.length)) < 1e-9);
        }
        // From 0.06 upward every bar is drawn, whatever the time.
        if (lv >= 0.06) {
            // The large time checks that a long-running clock still draws every bar, since at 0.06
            // even a wave of 0 is above the length cut-off.
            for (double t : { 0.1, 1.7, 123456.789 })
                QCOMPARE(VoiceOrbView::bars(lv, t).size(), 32);
        }
    }

    void orbLengthCutOffAtLevel005()
    {
        // Bar 0's wave is |sin(3.4 t)|: just under and just over 1/13.5.
        const double under = std::asin(0.07) / 3.4;
        const double over = std::asin(0.08) / 3.4;
        auto hasBar0 = [](double t) {
            // Dropped bars are removed from the list rather than left empty, so bar 0 is looked up
            // by its index and not by its position.
            for (const VoiceOrbBar &bar : VoiceOrbView::bars(0.05, t))
                if (bar.index == 0)
                    return true;
            return false;
        };
        QVERIFY(!hasBar0(under));
        QVERIFY(hasBar0(over));
    }

    void orbAtFullLevel()
    {
        // At full level, length spans 30·0.28 = 8.4 up to 30, so bar ends stay within 34 + 30 = 64
        // of the centre and alpha within 0.48 to 1, at about 15 sampled times.
        for (double t = 0; t < 2; t += 0.137) {
            const auto drawn = VoiceOrbView::bars(1.0, t);
            QCOMPARE(drawn.size(), 32);
            for (const VoiceOrbBar &bar : drawn) {
                QVERIFY(bar.length >= 8.4 - 1e-9 && bar.length <= 30 + 1e-9);
                QVERIFY(QLineF(QPointF(95, 95), bar.end).length() <= 64 + 1e-9);
                QVERIFY(bar.alpha >= 0.48 - 1e-9 && bar.alpha <= 1 + 1e-9);
            }
            QVERIFY(VoiceOrbView::orbScale(true, 1.0, t) <= 1.12 + 1e-9);
        }
        QVERIFY(qAbs(VoiceOrbView::glowOpacity(true, 1.0) - 0.40) < 1e-9);
        QCOMPARE(VoiceOrbView::glowRadius(true, 1.0), 12.0);
        QVERIFY(qAbs(VoiceOrbView::haloCentreOpacity(1.0) - 0.32) < 1e-9);
    }

    void orbAtSilence()
    {
        QCOMPARE(VoiceOrbView::haloCentreOpacity(0), 0.18);
        QCOMPARE(VoiceOrbView::glowOpacity(true, 0), 0.22);
        QCOMPARE(VoiceOrbView::glowRadius(true, 0), 7.0);
        // These are the times where sin(2.1·t) is 1 and −1. At silence the scale is expected to
        // swing by 0.04 either side of 1 there.
        const double peak = M_PI / 2 / 2.1, trough = 3 * M_PI / 2 / 2.1;
        QVERIFY(qAbs(VoiceOrbView::orbScale(true, 0, peak) - 1.04) < 1e-9);
        QVERIFY(qAbs(VoiceOrbView::orbScale(true, 0, trough) - 0.96) < 1e-9);
    }

    void orbWhenIdle()
    {
        // An inactive orb reads its level as 0 whatever is passed, and NaN also becomes 0, so
        // neither produces bars.
        QCOMPARE(VoiceOrbView::effectiveLevel(false, 0.8), 0.0);
        QCOMPARE(VoiceOrbView::effectiveLevel(true, std::nan("")), 0.0);
        QVERIFY(VoiceOrbView::bars(VoiceOrbView::effectiveLevel(false, 0.8), 5.0).isEmpty());
        // Idle, the scale stays at 0.88 at different times, with no breathing.
        QCOMPARE(VoiceOrbView::orbScale(false, 0, 1.0), 0.88);
        QCOMPARE(VoiceOrbView::orbScale(false, 0, 2.0), 0.88);
        QCOMPARE(VoiceOrbView::orbOpacity(false), 0.6);
        QCOMPARE(VoiceOrbView::glowOpacity(false, 1.0), 0.08);
        QCOMPARE(VoiceOrbView::glowRadius(false, 1.0), 3.0);
    }

    void orbBarPlacement()
    {
        // At level 1 every bar is drawn, so each index below is found. A missing one would come
        // back as a default VoiceOrbBar and fail the position checks.
        const auto drawn = VoiceOrbView::bars(1.0, 0.3);
        auto bar = [&](int index) {
            for (const VoiceOrbBar &b : drawn)
                if (b.index == index)
                    return b;
            return VoiceOrbBar{};
        };
        const QPointF c(95, 95);
        auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 1e-9; };
        // With 32 bars, index 8 is a quarter turn on from the top. Since y grows downward, that
        // puts it to the right of the centre, and indexes 16 and 24 at the bottom and the left.
        QVERIFY(near(bar(0).start, c + QPointF(0, -34)));  // top
        QVERIFY(near(bar(8).start, c + QPointF(34, 0)));   // right
        QVERIFY(near(bar(16).start, c + QPointF(0, 34)));  // bottom
        QVERIFY(near(bar(24).start, c + QPointF(-34, 0))); // left
        // Grey is 0.92 at the top and bottom and 0.58 at the sides.
        QVERIFY(qAbs(bar(0).grey - 0.92) < 1e-9);
        QVERIFY(qAbs(bar(16).grey - 0.92) < 1e-9);
        QVERIFY(qAbs(bar(8).grey - 0.58) < 1e-9);
        QVERIFY(qAbs(bar(24).grey - 0.58) < 1e-9);
    }

    void timelineClockCountsFrom2001()
    {
        const double expected = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() / 1000.0
            - QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() / 1000.0;
        // The two clocks are read a moment apart, so a 5-second window is allowed.
        QVERIFY(qAbs(VoiceOrbView::timelineSeconds() - expected) < 5);
    }

    void waveResting()
    {
        const double expected[] = { 18, 11, 11, 11, 18, 11, 11, 11, 18 };
        for (int i = 0; i < 9; ++i) {
            // When inactive the level is ignored: heights are the same at 0 and 0.9, with 18 on
            // every fourth bar and 11 between.
            QCOMPARE(SignalWaveView::barHeight(false, 0.0, 28, i), expected[i]);
            QCOMPARE(SignalWaveView::barHeight(false, 0.9, 28, i), expected[i]);
        }
    }

    void waveSilent_data()
    {
        QTest::addColumn<double>("level");
        QTest::newRow("0") << 0.0;
        QTest::newRow("0.001") << 0.001;
        QTest::newRow("negative") << -2.0;
    }

    void waveSilent()
    {
        QFETCH(double, level);
        // Active but silent, whether the level is 0, tiny or negative, gives 13 on every third bar
        // and 10 between.
        const double expected[] = { 13, 10, 10, 13, 10, 10, 13 };
        for (int i = 0; i < 7; ++i)
            QCOMPARE(SignalWaveView::barHeight(true, level, 28, i), expected[i]);
    }

    void waveFollowsLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("height");
        // At level 1, bar 13 reaches the 72 cap and bar 12 falls just short. Ends are lower, and
        // bar 0 is lower than bar 27.
        QTest::newRow("1, bar 13 capped") << 1.0 << 13 << 72.0;
        QTest::newRow("1, bar 12") << 1.0 << 12 << 71.15;
        QTest::newRow("1, bar 0") << 1.0 << 0 << 24.64;
        QTest::newRow("1, bar 27") << 1.0 << 27 << 33.36;
        QTest::newRow("0.5, bar 13") << 0.5 << 13 << 45.83;
        QTest::newRow("0.5, bar 12") << 0.5 << 12 << 43.27;
        QTest::newRow("0.5, bar 0") << 0.5 << 0 << 17.62;
        QTest::newRow("0.5, bar 27") << 0.5 << 27 << 21.98;
        QTest::newRow("above 1 acts as 1") << 4.0 << 12 << 71.15;
    }

    void waveFollowsLevel()
    {
        QFETCH(double, level);
        QFETCH(int, index);
        QFETCH(double, height);
        // Expected heights are rounded to two decimals, so 0.006 covers the rounding. A failure
        // prints the actual height.
        QVERIFY2(qAbs(SignalWaveView::barHeight(true, level, 28, index) - height) < 0.006,
                 qPrintable(QString::number(SignalWaveView::barHeight(true, level, 28, index))));
    }

    // The blur is three box passes along the rows, then three down the
    // columns, each rounding down: checked against those passes done the
    // plain way, on images narrower and wider than the box.
    void blurIsThreeBoxPassesEachWay_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("radius");
        QTest::newRow("card") << QSize(37, 23) << 6.0;
        QTest::newRow("box wider than the image") << QSize(5, 9) << 14.0;
        QTest::newRow("one pixel") << QSize(1, 1) << 3.0;
        QTest::newRow("one row") << QSize(19, 1) << 2.0;
    }
    void blurIsThreeBoxPassesEachWay()
    {
        QFETCH(QSize, size);
        QFETCH(double, radius);
        // A fixed seed makes the random image the same on every run. qPremultiply keeps each
        // colour at or below its alpha, as the premultiplied format needs.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        QRandomGenerator random(7);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const int alpha = int(random.bounded(256));
                image.setPixel(x, y, qPremultiply(qRgba(int(random.bounded(256)), int(random.bounded(256)),
                                                        int(random.bounded(256)), alpha)));
            }
        }
        const double sigma = radius / 2.0;
        // The box radius comes from sigma = radius / 2. For example, radius 6 gives sigma 3, (√37
        // − 1) / 2 ≈ 2.54, which rounds to 3, while radius 14 gives 7 and radii 2 and 3 give 1. It
        // is never below 1.
        const int box = std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
        QImage expected = image;
        // Rows first, three times, then columns three times. The in-place blur must match this
        // order bit for bit.
        for (bool down : { false, false, false, true, true, true })
            expected = boxPass(expected, box, down);

        MurmoPainting::blur(image, radius);
        QCOMPARE(image, expected);
    }

    // A shadow of any size is the blur of its own silhouette, though cards
    // share one blur: exactly so at whole device pixel ratios, within a
    // level at fractional ones.
    void shadowsMatchTheBlurOfTheirOwnSilhouette_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("small, nothing repeated") << QSizeF(30, 20) << 1.0 << 0;
        QTest::newRow("wide") << QSizeF(420, 56) << 1.0 << 0;
        QTest::newRow("tall") << QSizeF(90, 510) << 1.0 << 0;
        QTest::newRow("fractional size") << QSizeF(421.5, 233.25) << 1.0 << 0;
        QTest::newRow("double density") << QSizeF(300, 180) << 2.0 << 0;
        QTest::newRow("fractional density") << QSizeF(300, 180) << 1.25 << 1;
    }
    void shadowsMatchTheBlurOfTheirOwnSilhouette()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, dpr);
        QFETCH(int, tolerance);
        const QColor color(10, 20, 40, 90);
        // The arguments are the logical size, corner radius 12, colour, blur radius 14 in logical
        // pixels, and dpr.
        const QImage shadow = MurmoPainting::shadowImage(size, 12, color, 14, dpr);

        const int margin = MurmoPainting::blurMargin(14 * dpr);
        // The canvas is the size in device pixels, rounded up, plus a blur margin on each side.
        // For example, 421.5 × 233.25 at dpr 1 needs 422 × 234 before margins, and 300 × 180 at
        // 1.25 gives 375 × 225.
        QImage expected(int(std::ceil(size.width() * dpr)) + 2 * margin, int(std::ceil(size.height() * dpr)) + 2 * margin,
                        QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            p.setRenderHint(QPainter::Antialiasing);
            // Translating before scaling keeps the margin in device pixels while the shape is
            // drawn in logical units.
            p.translate(margin, margin);
            p.scale(dpr, dpr);
            p.fillPath(MurmoPainting::continuousRoundedRect(QRectF(QPointF(0, 0), size), 12), color);
        }
        // The blur radius is scaled by dpr as well, matching the margin.
        MurmoPainting::blur(expected, 14 * dpr);

        QCOMPARE(shadow.size(), expected.size());
        // The shadow must carry its dpr so it is drawn back at its logical size.
        QCOMPARE(shadow.devicePixelRatio(), dpr);
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = shadow.pixel(x, y), b = expected.pixel(x, y);
                // Shifts 0, 8, 16 and 24 cover all four channels. `worst` keeps the largest byte
                // difference seen.
                for (int c = 0; c < 32; c += 8)
                    worst = std::max(worst, std::abs(int((a >> c) & 0xff) - int((b >> c) & 0xff)));
            }
        }
        QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("differs by %1").arg(worst)));
    }

    // The level bars are filled, not stroked, and must look as a
    // round-capped pen draws them: within a few levels along the smoothed
    // edge, at any angle, length, width and density.
    void roundCappedLineMatchesARoundCappedPen_data()
    {
        QTest::addColumn<QLineF>("line");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("dpr");
        QTest::newRow("orb bar, upward") << QLineF(40, 60, 40, 20) << 3.5 << 1.0;
        QTest::newRow("orb bar, slanted") << QLineF(20.3, 17.8, 61.2, 49.4) << 3.5 << 1.0;
        QTest::newRow("overlay bar, double density") << QLineF(55, 40, 30.5, 12.25) << 3.0 << 2.0;
        QTest::newRow("short, fractional density") << QLineF(30, 30, 31.2, 30.4) << 3.0 << 1.25;
        QTest::newRow("wide") << QLineF(10, 60, 70, 10) << 9.0 << 1.0;
    }
    void roundCappedLineMatchesARoundCappedPen()
    {
        QFETCH(QLineF, line);
        QFETCH(double, width);
        QFETCH(double, dpr);
        const QColor color = QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.7f);
        auto draw = [&](auto &&paint) {
            // The canvas is 80 × 80 logical pixels scaled by dpr, for example 100 × 100 at 1.25,
            // and the painter's scale maps the line back onto it.
            QImage image(QSize(80, 80) * dpr, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            paint(p);
            // The painter is ended before the image is returned, so all drawing is done by then.
            p.end();
            return image;
        };
        const QImage filled = draw([&](QPainter &p) { MurmoPainting::fillRoundCappedLine(p, line, width, color); });
        const QImage stroked = draw([&](QPainter &p) {
            p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(line);
        });
        int worst = 0;
        qint64 filledAlpha = 0, strokedAlpha = 0;
        for (int y = 0; y < filled.height(); ++y) {
            for (int x = 0; x < filled.width(); ++x) {
                const int a = qAlpha(filled.pixel(x, y)), b = qAlpha(stroked.pixel(x, y));
                worst = std::max(worst, std::abs(a - b));
                filledAlpha += a;
                strokedAlpha += b;
            }
        }
        // Without ink in the stroked image, the 2 % check below would pass trivially.
        QVERIFY(strokedAlpha > 0);
        // A few levels along the edge; the whole within 2 %.
        QVERIFY2(worst <= 12, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));
        // strokedAlpha / 50 is 2 % of the pen's total coverage.
        QVERIFY2(std::abs(filledAlpha - strokedAlpha) <= strokedAlpha / 50,
                 qPrintable(QStringLiteral("coverage %1 against %2").arg(filledAlpha).arg(strokedAlpha)));
    }

    void waveEdgeCounts()
    {
        // One bar: x is 0, so its centre weight is 0.1.
        QVERIFY(qAbs(SignalWaveView::barHeight(true, 1.0, 1, 0) - (10 + 0.6 + 24.2 * 0.58)) < 1e-9);
        // A row of 28 bars is 248 wide, and a row of none has width 0.
        QCOMPARE(SignalWaveView::rowWidth(28), 248.0);
        QCOMPARE(SignalWaveView::rowWidth(0), 0.0);
        // With no bars the view still asks for a height of 88, with zero width.
        SignalWaveView empty(true, 0.5, Qt::white, 0);
        QCOMPARE(empty.sizeHint().height(), 88);
        QCOMPARE(empty.sizeHint().width(), 0);
        SignalWaveView negative(true, 0.5, Qt::white, -3);
        // A negative bar count is stored as 0.
        QCOMPARE(negative.bars(), 0);
    }
};

QTEST_MAIN(TestDesignGeometry)
#include "tst_designgeometry.moc"
