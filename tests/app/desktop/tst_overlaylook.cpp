// The overlay is drawn from layers rendered once. These tests hold it to the
// look of the plain recipe, every layer made and blurred anew for each frame
// (the reference below), in both appearances, and write both side by side
// into <build>/screenshots/overlay/ for people to compare.
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "desktop/overlaycontentview.h"
#include "desktop/overlayviewmodel.h"
#include "lookcompare.h"
#include "screenshotsupport.h"

#include <QPainter>
#include <QRadialGradient>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

using K = DictationState::Kind;
// kPanel is the view's panel side in points; kSide is the same as whole pixels, the side of every
// test frame, which frame() paints with no device pixel ratio set.
constexpr double kPanel = OverlayContentView::panelSize;
constexpr int kSide = int(kPanel);
// kCanvas is the side of the square icon layer, drawn centred on the panel; kRingTime is the one
// time given to both the reference and the view, so their level ring bars come out the same.
constexpr double kCanvas = 110;
constexpr double kRingTime = 100.0;

// Scales the colour's own alpha rather than replacing it, clamped to [0, 1]: alpha 0.8 with
// opacity 0.9 gives 0.72.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

// SourceIn over the drawn shape keeps the shape's coverage and swaps in `color`, so the result is
// the shape's outline in one colour, blurred; it keeps the shape's size and pixel ratio.
QImage silhouetteBlurred(const QImage &shape, const QColor &color, double radius)
{
    const double dpr = shape.devicePixelRatio();
    QImage shadow(shape.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(Qt::transparent);
    QPainter p(&shadow);
    p.drawImage(0, 0, shape);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shadow.rect(), color);
    p.end();
    // The radius is in points and the blur works in pixels: radius 4 at ratio 2 blurs by 8 pixels.
    MurmoPainting::blur(shadow, radius * dpr);
    return shadow;
}

// One frame the plain way: glow painted and blurred, the icon with the
// pulse ring painted into a layer, its two shadows blurred from that layer.
void paintReference(QPainter &painter, const QWidget *colours, const DictationState &state, double level,
                    double presence)
{
    const double dpr = painter.device()->devicePixelRatioF();
    const OverlayContentView::Look look = OverlayContentView::look(state, level);
    // Presence above 1 only enlarges the pop scale below; both opacities clamp it to 1. The done
    // row's 1.15 gives pop 0.85 + 0.15 × 1.15 = 1.0225 at full opacity.
    presence = std::clamp(presence, 0.0, 1.2);
    painter.setRenderHint(QPainter::Antialiasing);
    if (look.recording) {
        painter.save();
        painter.setOpacity(std::min(1.0, presence));
        // The glow covers the whole panel and is blurred as a separate layer before it is drawn.
        QImage glow(QSize(int(kPanel * dpr), int(kPanel * dpr)), QImage::Format_ARGB32_Premultiplied);
        glow.setDevicePixelRatio(dpr);
        glow.fill(Qt::transparent);
        {
            QPainter p(&glow);
            p.setRenderHint(QPainter::Antialiasing);
            const QPointF centre(kPanel / 2, kPanel / 2);
            // White at glowOpacity in the centre, fading to nothing at radius 60, then softened by
            // glowBlur points.
            QRadialGradient gradient(centre, 60);
            gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, float(look.glowOpacity)));
            gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(gradient);
            p.drawEllipse(centre, 60, 60);
        }
        MurmoPainting::blur(glow, look.glowBlur * dpr);
        painter.drawImage(QPointF(0, 0), glow);
        // The level ring bars go straight onto the panel, outside the icon layer, so they are
        // neither blurred nor given the icon's shadows.
        for (const OverlayContentView::Bar &bar : OverlayContentView::levelRingBars(look.level, kRingTime)) {
            QPen pen(QColor::fromRgbF(float(bar.grey), float(bar.grey), float(bar.grey), float(bar.alpha)));
            pen.setWidthF(OverlayContentView::barWidth);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            painter.drawLine(bar.line);
        }
        painter.restore();
    }

    // Everything drawn into this layer casts the accent and contact shadows added at the end,
    // including the pulse ring.
    QImage layer(QSize(int(kCanvas * dpr), int(kCanvas * dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    const QPointF centre(kCanvas / 2, kCanvas / 2);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the symbol by its size in points (pixels divided by its ratio) and puts the symbol's
    // own blurred outline under it.
    auto drawSymbol = [&](const QImage &symbol, const QColor &shadowColor, double shadowRadius) {
        const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
        const QPointF topLeft = centre - QPointF(size.width() / 2, size.height() / 2);
        p.drawImage(topLeft, silhouetteBlurred(symbol, shadowColor, shadowRadius));
        p.drawImage(topLeft, symbol);
    };
    if (state.is(K::recording)) {
        p.save();
        p.setOpacity(look.pulseLayerOpacity);
        // Translating before scaling makes the ring grow about the layer centre: radius 21 at
        // pulseScale 1.2 is 25.2 points.
        p.translate(centre);
        p.scale(look.pulseScale, look.pulseScale);
        QPen ring(QColor::fromRgbF(1, 1, 1, float(look.pulseLineOpacity)));
        ring.setWidthF(2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 21, 21);
        p.restore();
        QImage mic = MurmoSymbols::image(QStringLiteral("mic.fill"), MurmoSymbols::sizeForFont(22), Qt::white, dpr).copy();
        {
            // SourceIn keeps the mic's shape and repaints it as a vertical gradient from white at
            // the top towards cloud at 90 % opacity.
            QPainter tint(&mic);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            QLinearGradient fill(0, 0, 0, mic.height());
            fill.setColorAt(0, Qt::white);
            fill.setColorAt(1, withOpacity(MurmoPalette::cloud().resolved(colours), 0.9));
            tint.fillRect(mic.rect(), fill);
        }
        drawSymbol(mic, QColor::fromRgbF(1, 1, 1, float(look.micShadowOpacity)), 5);
    } else if (state.is(K::transcribing)) {
        // The spinner is drawn into its own image of the layer's size so its dark shadow can be
        // blurred from it and laid at the same place.
        QImage spinner(layer.size(), QImage::Format_ARGB32_Premultiplied);
        spinner.setDevicePixelRatio(dpr);
        spinner.fill(Qt::transparent);
        {
            QPainter s(&spinner);
            s.setRenderHint(QPainter::Antialiasing);
            s.translate(centre);
            for (int i = 0; i < 12; ++i) {
                QColor c = MurmoPalette::frost().dark();
                // The alpha factor is 1 − ((12 − i) mod 12) × 0.07: spoke 0 stays full, spoke 1
                // drops to 0.23 and spoke 11 to 0.93, so the spokes brighten going round towards
                // spoke 0.
                c.setAlphaF(float(c.alphaF() * (1.0 - ((12 - i) % 12) * 0.07)));
                QPen pen(c);
                pen.setWidthF(1.8);
                pen.setCapStyle(Qt::RoundCap);
                s.setPen(pen);
                // Subtracting π/2 puts spoke 0 straight up, since y grows downwards; each spoke
                // runs from 4.2 to 8 points out.
                const double a = 2 * M_PI * i / 12 - M_PI / 2;
                s.drawLine(QPointF(std::cos(a) * 4.2, std::sin(a) * 4.2), QPointF(std::cos(a) * 8, std::sin(a) * 8));
            }
        }
        p.drawImage(QPointF(0, 0), silhouetteBlurred(spinner, QColor::fromRgbF(0, 0, 0, 0.33f), 2));
        p.drawImage(QPointF(0, 0), spinner);
    } else {
        // Per state: symbol font size, fill alpha, the palette colour of its shadow (null means
        // white) and that shadow's opacity; the last row takes every other kind.
        struct Style { double size, fill; const MurmoColor *shadow; double shadowOpacity; };
        const Style style = state.is(K::idle)   ? Style{15, 0.9, nullptr, 0.3}
            : state.is(K::pasting)              ? Style{15, 1.0, &MurmoPalette::cloud(), 0.7}
            : state.is(K::done)                 ? Style{17, 1.0, &MurmoPalette::frost(), 0.8}
            : state.is(K::error)                ? Style{16, 1.0, &MurmoPalette::smoke(), 0.8}
                                                : Style{16, 1.0, nullptr, 0.8};
        // Resolving against `colours` makes the shadow follow the appearance currently applied.
        const QColor shadowBase = style.shadow ? style.shadow->resolved(colours) : QColor(Qt::white);
        drawSymbol(MurmoSymbols::image(OverlayContentView::symbolName(state), MurmoSymbols::sizeForFont(style.size),
                                       QColor::fromRgbF(1, 1, 1, float(style.fill)), dpr),
                   withOpacity(shadowBase, style.shadowOpacity), 4);
    }
    p.end();

    // White for idle and recording, frost for done, smoke for error, cloud for every other state.
    const QColor accent = state.is(K::idle) || state.is(K::recording) ? QColor(Qt::white)
        : state.is(K::done)                                          ? MurmoPalette::frost().resolved(colours)
        : state.is(K::error)                                         ? MurmoPalette::smoke().resolved(colours)
                                                                     : MurmoPalette::cloud().resolved(colours);
    // Both shadows are outlines of the whole finished layer: a wide coloured one (8 points) and a
    // tight black one at 0.28 opacity (4 points).
    const QImage accentShadow = silhouetteBlurred(layer, withOpacity(accent, look.accentShadowOpacity), 8);
    const QImage contactShadow = silhouetteBlurred(layer, QColor::fromRgbF(0, 0, 0, 0.28f), 4);
    // The icon pops in with presence: 0.6 scales it by 0.94, 1 by exactly 1.
    const double pop = 0.85 + 0.15 * presence;
    painter.save();
    painter.setOpacity(std::clamp(presence, 0.0, 1.0));
    // Scaling after moving to the panel centre, with the layer's centre drawn at the origin, makes
    // the icon grow about the panel centre.
    painter.translate(kPanel / 2, kPanel / 2);
    painter.scale(look.iconScale * pop, look.iconScale * pop);
    const QPointF origin(-kCanvas / 2, -kCanvas / 2);
    // Shadows first, 2 and 3 points lower, so the layer covers them.
    painter.drawImage(origin + QPointF(0, 2), contactShadow);
    painter.drawImage(origin + QPointF(0, 3), accentShadow);
    painter.drawImage(origin, layer);
    painter.restore();
}

QImage frame(const std::function<void(QPainter &)> &paint)
{
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p);
    return image;
}

// The two frames over the dark disc the overlay shows where windows cannot
// be see-through: the plain recipe on the left, the view on the right.
void saveSideBySide(const QImage &reference, const QImage &cached, const QString &name, const Screenshots::Look &look)
{
    // Two panels with a 12-point gap on grey, each over the dark ink disc, so faint shadows stay
    // visible.
    QImage sheet(int(2 * kPanel + 12), int(kPanel), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(128, 128, 128));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 2; ++i) {
        const QPointF at(i * (kPanel + 12), 0);
        p.setPen(Qt::NoPen);
        p.setBrush(MurmoPalette::ink().dark());
        p.drawEllipse(QRectF(at, QSizeF(kPanel, kPanel)));
        p.drawImage(at, i == 0 ? reference : cached);
    }
    p.end();
    // Named after the data row and the look, e.g. "done-" followed by the look's name and ".png".
    sheet.save(Screenshots::directory(QStringLiteral("overlay")) + QLatin1Char('/') + name + QLatin1Char('-')
               + look.name() + QStringLiteral(".png"));
}

} // namespace

class TestOverlayLook : public QObject
{
    Q_OBJECT

private slots:
    // Level feeds the ring and the look; presence 0.6 catches the pop-in and 1.15 the overshoot.
    void looksAsThePlainRecipe_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("presence");
        QTest::newRow("recording-low") << DictationState::recording() << 0.1 << 1.0;
        QTest::newRow("recording-mid") << DictationState::recording() << 0.5 << 1.0;
        QTest::newRow("recording-high") << DictationState::recording() << 1.0 << 1.0;
        QTest::newRow("recording-popping-in") << DictationState::recording() << 0.3 << 0.6;
        QTest::newRow("idle") << DictationState::idle() << 0.0 << 1.0;
        QTest::newRow("transcribing") << DictationState::transcribing() << 0.0 << 1.0;
        QTest::newRow("optimizing") << DictationState::optimizingQuality() << 0.0 << 1.0;
        QTest::newRow("refining") << DictationState::refining() << 0.0 << 1.0;
        QTest::newRow("pasting") << DictationState::pasting() << 0.0 << 1.0;
        QTest::newRow("done") << DictationState::done() << 0.0 << 1.15;
        QTest::newRow("error") << DictationState::error(QStringLiteral("No microphone")) << 0.0 << 1.0;
    }

    void looksAsThePlainRecipe()
    {
        QFETCH(DictationState, state);
        QFETCH(double, level);
        QFETCH(double, presence);
        // Each look's appearance is applied before the model and view are made, so both painters
        // resolve colours in it; the reference takes the view as its colour source.
        for (const Screenshots::Look &shade : {Screenshots::allLooks[0], Screenshots::allLooks[1]}) {
            shade.applyAppearance();
            OverlayViewModel model;
            model.setState(state);
            OverlayContentView view(&model);
            const QImage reference = frame([&](QPainter &p) { paintReference(p, &view, state, level, presence); });
            const QImage cached = frame([&](QPainter &p) { view.paintFrame(&p, level, kRingTime, presence); });
            saveSideBySide(reference, cached, QString::fromLatin1(QTest::currentDataTag()), shade);
            const LookCompare::Difference d = LookCompare::compare(reference, cached);
            // No patch of the frame darker or lighter by more than 8 %, and on
            // the whole less than a grey level and a half apart.
            QVERIFY2(d.largest <= 20 && d.mean < 1.5,
                     qPrintable(QStringLiteral("%1: largest %2, mean %3").arg(shade.name()).arg(d.largest).arg(d.mean)));
        }
    }

    // The overlay lies dark in both looks (the disc where windows cannot be
    // see-through, the symbols' own dark shadows elsewhere): the transcribing
    // spinner is light on it in both, as bright in the light look as in the
    // dark one, never the light look's near-black foreground.
    void theSpinnerIsLightOnTheDiscInBothLooks()
    {
        // Luminance linearises each sRGB channel and weights them 0.2126, 0.7152 and 0.0722; a
        // channel of 255 becomes 1.0.
        const QColor disc = MurmoPalette::ink().dark();
        const auto luminance = [](QRgb rgb) {
            const auto linear = [](int c) {
                const double v = c / 255.0;
                return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
        };
        QList<int> brightest;
        for (const Screenshots::Look &shade : {Screenshots::allLooks[0], Screenshots::allLooks[1]}) {
            shade.applyAppearance();
            OverlayViewModel model;
            model.setState(DictationState::transcribing());
            OverlayContentView view(&model);
            view.setDisc(disc);
            // Converted to RGB32 so every pixel is opaque and qGray compares plain colours.
            const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY(!Screenshots::save(&view, QStringLiteral("overlay"), QStringLiteral("transcribing-on-disc"), shade)
                         .isNull());
            // The spinner's spokes reach 8 points from the centre.
            QRgb top = disc.rgb();
            // Scans the 21 × 21 square around the centre, which holds every spoke, for the
            // brightest grey, starting from the disc itself.
            const QPoint centre(shown.width() / 2, shown.height() / 2);
            for (int y = centre.y() - 10; y <= centre.y() + 10; ++y) {
                for (int x = centre.x() - 10; x <= centre.x() + 10; ++x) {
                    const QRgb pixel = shown.pixel(x, y);
                    if (qGray(pixel) > qGray(top))
                        top = pixel;
                }
            }
            // Contrast ratio of the brightest spoke to the disc: white on black would be (1 +
            // 0.05) / (0 + 0.05) = 21.
            const double contrast = (luminance(top) + 0.05) / (luminance(disc.rgb()) + 0.05);
            QVERIFY2(contrast >= 7, qPrintable(QStringLiteral("%1: brightest spoke grey %2 on the disc's %3, contrast %4:1")
                                                   .arg(shade.name()).arg(qGray(top)).arg(qGray(disc.rgb()))
                                                   .arg(contrast, 0, 'f', 1)));
            brightest << qGray(top);
        }
        // Index 0 is the light look, 1 the dark one, as the message labels them.
        QVERIFY2(std::abs(brightest.at(0) - brightest.at(1)) <= 8,
                 qPrintable(QStringLiteral("light %1, dark %2").arg(brightest.at(0)).arg(brightest.at(1))));
    }

    // Frame after frame the level moves; once every layer exists nothing is
    // blurred again, neither for a level seen before nor after a state went
    // and came back.
    void noBlurWhileTheLevelMoves()
    {
        MurmoPalette::setAppearance(AppAppearance::dark);
        OverlayViewModel model;
        model.setState(DictationState::recording());
        OverlayContentView view(&model);
        QImage target(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
        // 201 frames with the level rising 0 to 1 in steps of 0.005 and the time moving 1/60 per
        // frame, so both level and ring change every frame.
        auto sweep = [&] {
            for (int i = 0; i <= 200; ++i) {
                target.fill(Qt::transparent);
                QPainter p(&target);
                view.paintFrame(&p, i / 200.0, kRingTime + i / 60.0, 1.0);
            }
        };
        // The first sweep builds the recording layers; the second must add no blur at all.
        sweep();
        const quint64 blurs = MurmoPainting::blurCount();
        sweep();
        QCOMPARE(MurmoPainting::blurCount(), blurs);
        // Done's layers are built here; going back to recording and then to done again must reuse
        // both sets.
        model.setState(DictationState::done());
        sweep();
        const quint64 afterDone = MurmoPainting::blurCount();
        model.setState(DictationState::recording());
        sweep();
        model.setState(DictationState::done());
        sweep();
        QCOMPARE(MurmoPainting::blurCount(), afterDone);
    }
};

QTEST_MAIN(TestOverlayLook)
#include "tst_overlaylook.moc"
