#include "design/animatedbackdropview.h"
#include "design/dropshadowunderlay.h"
#include "design/glasspanel.h"
#include "design/murmopalette.h"
#include "design/premiumtextfieldrow.h"
#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "design/voiceorbview.h"

#include "design/murmopainting.h"
#include "eventcounter.h"
#include "lookcompare.h"
#include "sanitizerbuild.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QElapsedTimer>
#include <QFile>

#include <cstdlib> // defines __GLIBC__ when the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Counts the paint events a widget receives.
struct PaintCounter : QObject
{
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    int count = 0;
};

bool sameColor(const QColor &a, const QColor &b)
{
    return qAbs(a.redF() - b.redF()) < 1e-3 && qAbs(a.greenF() - b.greenF()) < 1e-3
        && qAbs(a.blueF() - b.blueF()) < 1e-3 && qAbs(a.alphaF() - b.alphaF()) < 1e-3;
}


// A soft white disc of `diameter`, blurred by `blur`, as the orb's halo and
// glow are made.
QImage softDisc(double diameter, double blur, bool gradient)
{
    const int margin = MurmoPainting::blurMargin(blur);
    const int side = int(std::ceil(diameter)) + 2 * margin;
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(side / 2.0, side / 2.0);
        QRadialGradient g(c, diameter / 2);
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, gradient ? QColor(Qt::transparent) : QColor(Qt::white));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, diameter / 2, diameter / 2);
    }
    MurmoPainting::blur(img, blur);
    return img;
}

// The orb drawn outright, every shape by the painter: what its layers
// made once and laid on each frame must look like.
void paintOrbOutright(QPainter &painter, bool active, double level, double t, AppColorScheme scheme)
{
    const double lv = VoiceOrbView::effectiveLevel(active, level);
    const QPointF c(VoiceOrbView::boxSide / 2, VoiceOrbView::boxSide / 2);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (active) {
        const QImage halo = softDisc(VoiceOrbView::haloDiameter, VoiceOrbView::haloBlur, true);
        painter.setOpacity(VoiceOrbView::haloCentreOpacity(lv));
        painter.drawImage(c - QPointF(halo.width() / 2.0, halo.height() / 2.0), halo);
        painter.setOpacity(1);
    }
    for (const VoiceOrbBar &bar : VoiceOrbView::bars(lv, t, c)) {
        painter.setPen(QPen(QColor::fromRgbF(float(bar.grey), float(bar.grey), float(bar.grey), float(bar.alpha)),
                            VoiceOrbView::barWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(bar.start, bar.end);
    }
    const double s = VoiceOrbView::orbScale(active, lv, t);
    const double opacity = VoiceOrbView::orbOpacity(active);
    const QImage glow = softDisc(VoiceOrbView::orbDiameter, std::lround(VoiceOrbView::glowRadius(active, lv) * 4) / 4.0, false);
    painter.setOpacity(opacity * VoiceOrbView::glowOpacity(active, lv));
    painter.save();
    painter.translate(c);
    painter.scale(s, s);
    painter.drawImage(QPointF(-glow.width() / 2.0, -glow.height() / 2.0), glow);
    painter.restore();
    painter.setOpacity(opacity);
    const double r = VoiceOrbView::orbDiameter / 2;
    painter.save();
    painter.translate(c);
    painter.scale(s, s);
    painter.translate(-c);
    QRadialGradient g(QPointF(c.x() - r + 0.38 * 2 * r, c.y() - r + 0.32 * 2 * r), 30);
    g.setColorAt(0, MurmoPalette::frost().opacity(0.96).resolved(scheme));
    g.setColorAt(0.5, MurmoPalette::cloud().opacity(0.92).resolved(scheme));
    g.setColorAt(1, MurmoPalette::slate().opacity(0.94).resolved(scheme));
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawEllipse(c, r, r);
    painter.restore();
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.26f), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(c, r - 0.5, r - 0.5);
}

} // namespace

class TestDesignControls : public QObject
{
    Q_OBJECT

private slots:
    void init() { MurmoPalette::setAppearance(AppAppearance::light); }

    void pillTones()
    {
        // A neutral pill in the light appearance: 0.08 grey on translucent
        // black from 0.18 to 0.08.
        QVERIFY(sameColor(foreground(StatusPillTone::neutral).resolved(AppColorScheme::light), QColor::fromRgbF(0.08f, 0.08f, 0.1f)));
        const QGradientStops neutral = gradient(StatusPillTone::neutral).stops(AppColorScheme::light);
        QVERIFY(sameColor(neutral.first().second, QColor::fromRgbF(0, 0, 0, 0.18f)));
        QVERIFY(sameColor(neutral.last().second, QColor::fromRgbF(0, 0, 0, 0.08f)));
        // Success and accent are inverted: dark fill, near-white text in light.
        QVERIFY(sameColor(foreground(StatusPillTone::success).resolved(AppColorScheme::light), MurmoPalette::ink().light()));
        QVERIFY(sameColor(gradient(StatusPillTone::success).stops(AppColorScheme::dark).first().second,
                          QColor::fromRgbF(0.84f, 0.84f, 0.86f, 0.7f)));
        QVERIFY(gradient(StatusPillTone::accent).colors() == MurmoPalette::accentGradient().colors());
        QVERIFY(sameColor(gradient(StatusPillTone::danger).stops(AppColorScheme::dark).last().second,
                          QColor::fromRgbF(0.08f, 0.08f, 0.09f, 0.92f)));
        QVERIFY(sameColor(foreground(StatusPillTone::danger).resolved(AppColorScheme::dark), MurmoPalette::frost().dark()));
    }

    void buttonTones()
    {
        const QGradientStops darkPrimary = background(StudioButtonTone::primary).stops(AppColorScheme::dark);
        QVERIFY(sameColor(darkPrimary.first().second, QColor::fromRgbF(0.97f, 0.97f, 0.98f)));
        QVERIFY(sameColor(darkPrimary.last().second, QColor::fromRgbF(0.84f, 0.84f, 0.86f)));
        QVERIFY(sameColor(foreground(StudioButtonTone::primary).resolved(AppColorScheme::dark), MurmoPalette::ink().dark()));
        const QGradientStops lightPrimary = background(StudioButtonTone::primary).stops(AppColorScheme::light);
        QVERIFY(sameColor(lightPrimary.first().second, QColor::fromRgbF(0.08f, 0.08f, 0.1f)));
        QVERIFY(sameColor(lightPrimary.last().second, QColor::fromRgbF(0.2f, 0.2f, 0.22f)));
        QVERIFY(border(StudioButtonTone::primary) == MurmoPalette::surfaceStroke());
        QVERIFY(border(StudioButtonTone::secondary) == MurmoPalette::chipStroke());
        QVERIFY(border(StudioButtonTone::muted) == MurmoPalette::keycapStroke());
        // Danger: near-black start and white text in both appearances.
        for (AppColorScheme s : { AppColorScheme::light, AppColorScheme::dark }) {
            QVERIFY(sameColor(background(StudioButtonTone::danger).stops(s).first().second, QColor::fromRgbF(0, 0, 0, 0.94f)));
            QVERIFY(sameColor(foreground(StudioButtonTone::danger).resolved(s), Qt::white));
            QVERIFY(sameColor(border(StudioButtonTone::danger).resolved(s), QColor::fromRgbF(1, 1, 1, 0.22f)));
        }
    }

    void pressEffects()
    {
        const auto released = StudioButtonStyle::effects(0);
        QCOMPARE(released.scale, 1.0);
        QCOMPARE(released.opacity, 1.0);
        QCOMPARE(released.shadowOpacity, 0.26);
        QCOMPARE(released.shadowRadius, 8.0);
        QCOMPARE(released.shadowOffset, QPointF(0, 4));
        const auto pressed = StudioButtonStyle::effects(1);
        QCOMPARE(pressed.scale, 0.98);
        QCOMPARE(pressed.opacity, 0.9);
        QVERIFY(qAbs(pressed.shadowOpacity - 0.12) < 1e-12);
        QCOMPARE(pressed.shadowRadius, 4.0);
    }

    void buttonPressSpringsAndSettles()
    {
        QWidget host;
        auto *button = new StudioButton(QStringLiteral("Start Recording"), {}, &host);
        host.resize(300, 80);
        button->setGeometry(20, 20, 260, button->sizeHint().height());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mousePress(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(button->pressAmount() - 1.0) < 1e-6, 3000);
        QTest::mouseRelease(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(button->pressAmount()) < 1e-6, 3000);
    }

    void wideAndNarrowButtons()
    {
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *back = new StudioButton(QStringLiteral("Back"), { StudioButtonTone::secondary, false });
        auto *next = new StudioButton(QStringLiteral("Continue"), { StudioButtonTone::primary, false });
        layout->addWidget(back);
        layout->addWidget(next);
        layout->addStretch();
        row.resize(600, 60);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QFontMetricsF fm(StudioButtonStyle::labelFont());
        QCOMPARE(back->width(), int(std::ceil(fm.horizontalAdvance(QStringLiteral("Back")))) + 28);
        QCOMPARE(next->width(), int(std::ceil(fm.horizontalAdvance(QStringLiteral("Continue")))) + 28);

        QWidget column;
        auto *v = new QVBoxLayout(&column);
        v->setContentsMargins(0, 0, 0, 0);
        auto *wide = new StudioButton(QStringLiteral("Start Recording")); // isWide by default
        v->addWidget(wide);
        column.resize(500, 80);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QCOMPARE(wide->width(), 500);
        QCOMPARE(wide->height(), wide->sizeHint().height());
    }

    // A disabled button is drawn at 45 % over what lies beneath it and shows
    // no pointing hand; enabled again, it is drawn as before.
    void disabledButtonIsFaded()
    {
        // Without a parent it casts no shadow: white is all that is beneath.
        StudioButton button(QStringLiteral("Save"), { StudioButtonTone::primary, false });
        button.resize(button.sizeHint());
        const auto drawn = [&button] {
            QImage image(button.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        // Inside the fill, clear of the border, the hairline and the label.
        const QPoint inFill(8, button.height() / 2);
        const QColor enabled = drawn().pixelColor(inFill);
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);

        button.setEnabled(false);
        const QColor disabled = drawn().pixelColor(inFill);
        const double fade = StudioButton::disabledOpacity;
        QCOMPARE(fade, 0.45);
        QVERIFY2(qAbs(disabled.redF() - (fade * enabled.redF() + (1 - fade))) < 0.02,
                 qPrintable(QStringLiteral("%1 over %2").arg(disabled.name(), enabled.name())));
        QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);

        button.setEnabled(true);
        QCOMPARE(drawn().pixelColor(inFill), enabled);
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    }

    void buttonCastsShadowBeneath()
    {
        QWidget host;
        auto *button = new StudioButton(QStringLiteral("Save"), {}, &host);
        button->setGeometry(40, 40, 120, 36);
        host.resize(220, 120);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto *shadow = host.findChild<DropShadowUnderlay *>();
        QVERIFY(shadow);
        QVERIFY(shadow->geometry().contains(button->geometry()));
        QVERIFY(shadow->isVisible());
        // The shadow lies beneath the button in stacking order.
        const auto children = host.children();
        QVERIFY(children.indexOf(shadow) < children.indexOf(button));
        button->hide();
        QVERIFY(!shadow->isVisible());
    }

    void glassPanelDefaults()
    {
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *content = new QWidget;
        layout->addWidget(content);
        GlassPanel *panel = glassPanel(content);
        QCOMPARE(panel->padding(), 18.0);
        QCOMPARE(panel->cornerRadius(), 12.0);
        QCOMPARE(panel->contentLayout()->contentsMargins(), QMargins(18, 18, 18, 18));
        QCOMPARE(content->parentWidget(), panel);
        QCOMPARE(panel->parentWidget(), &host);
        QVERIFY(panel->shadow());
        QCOMPARE(panel->shadow()->blurRadius(), 14.0);
        QCOMPARE(panel->shadow()->offset(), QPointF(0, 10));
        QVERIFY(panel->shadow()->color() == MurmoPalette::panelInnerShadow());

        GlassPanel custom(nullptr, 16, 10);
        QCOMPARE(custom.contentLayout()->contentsMargins(), QMargins(16, 16, 16, 16));
    }

    // A glass card painted whole lays its frosted layers straight into the
    // window; a repaint of a part of it (a band moved, a label changed)
    // draws them from what it keeps. Each shows the same pixels, in both
    // appearances, and so does a whole repaint once it keeps them.
    void glassLooksTheSameWholeAndInParts()
    {
        for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
            MurmoPalette::setAppearance(appearance);
            AnimatedBackdropView window;
            window.resize(360, 300);
            window.setElapsedOverride(6.0);
            auto *column = new QVBoxLayout(&window);
            column->setContentsMargins(30, 30, 30, 30);
            GlassPanel *panel = glassPanel(new QWidget);
            column->addWidget(panel);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The card painted by itself, as the window's repaints reach it.
            auto render = [panel](const QRegion &region) {
                QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::magenta);
                panel->render(&image, QPoint(), region);
                return image;
            };
            // Across the card and through its corners.
            const QRect card = panel->rect();
            const QRegion parts = QRegion(0, card.height() / 2, card.width(), 30)
                + QRegion(card.width() / 2, 0, 20, card.height()) + QRegion(0, 0, 30, 30)
                + QRegion(card.width() - 30, card.height() - 30, 30, 30);
            const QImage whole = render(QRegion(card));
            const QImage inParts = render(parts);
            const QImage wholeAgain = render(QRegion(card));
            // The diagonal fill rounds by a level where its spans begin
            // elsewhere; a level is all that may differ.
            auto largestDifference = [&whole](const QImage &other, const QRegion &where) {
                int largest = 0;
                for (const QRect &r : where) {
                    for (int y = r.top(); y <= r.bottom(); ++y) {
                        for (int x = r.left(); x <= r.right(); ++x) {
                            const QRgb a = whole.pixel(x, y), b = other.pixel(x, y);
                            for (int c = 0; c < 32; c += 8)
                                largest = std::max(largest, std::abs(int((a >> c) & 0xff) - int((b >> c) & 0xff)));
                        }
                    }
                }
                return largest;
            };
            QVERIFY(largestDifference(inParts, parts) <= 1);
            QVERIFY(largestDifference(wholeAgain, QRegion(card)) <= 1);
        }
    }

    // A page with its own backdrop inside a window that has one (the Studio)
    // shows the window's: the inner one paints nothing, and glass over it
    // takes its layers from the outer one.
    void backdropInsideABackdropDefersToIt()
    {
        MurmoPalette::setAppearance(AppAppearance::dark);
        AnimatedBackdropView outer;
        outer.resize(400, 300);
        outer.setElapsedOverride(0.0);
        auto *inner = new AnimatedBackdropView(&outer);
        inner->setGeometry(100, 50, 200, 200);
        auto *onTop = new QWidget(inner);
        outer.show();
        QVERIFY(inner->isDeferred());
        QVERIFY(!outer.isDeferred());
        QCOMPARE(AnimatedBackdropView::enclosing(onTop), &outer);

        // Where the inner one lies, the outer one's own picture shows.
        const QImage shot = outer.grab().toImage();
        const QImage ground = outer.groundWithMesh();
        const qreal dpr = ground.devicePixelRatio();
        int differing = 0;
        for (int y = 60; y < 240; y += 20)
            for (int x = 110; x < 290; x += 20)
                differing += shot.pixelColor(x, y) != ground.pixelColor(int(x * dpr), int(y * dpr)) ? 1 : 0;
        QVERIFY2(differing < 10, qPrintable(QString::number(differing))); // the bands may cross a few

        // Alone, the same view draws itself.
        AnimatedBackdropView alone;
        alone.resize(200, 200);
        alone.show();
        QVERIFY(!alone.isDeferred());
    }

    // Shown, a backdrop renders its layers on other threads before its
    // first paint (while the window is mapped and its pages built), and its
    // frame is the same as one rendered outright. Closed before they are
    // done, it keeps none of them.
    void aShownBackdropRendersItsLayersBeforeItsFirstPaint()
    {
        for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
            MurmoPalette::setAppearance(appearance);
            AnimatedBackdropView outright;
            outright.resize(420, 300);
            outright.setElapsedOverride(3.5);
            const QImage expected = outright.grab().toImage();

            AnimatedBackdropView ahead;
            ahead.resize(420, 300);
            const quint64 blursBefore = MurmoPainting::blurCount();
            ahead.show();
            // No event is handled here, so nothing has painted: only the
            // show can have started the two bands' blurs.
            QElapsedTimer waited;
            waited.start();
            while (MurmoPainting::blurCount() < blursBefore + 2 && waited.elapsed() < 20000)
                QThread::msleep(5);
            QCOMPARE(MurmoPainting::blurCount(), blursBefore + 2);
            ahead.setElapsedOverride(3.5);
            const QImage shown = ahead.grab().toImage();
            // Taken, not rendered once more.
            QVERIFY(ahead.cacheGeneration() != 0);
            QCOMPARE(MurmoPainting::blurCount(), blursBefore + 2);
            QCOMPARE(shown, expected);

            // Closed while its layers are on their way: none are kept.
            ahead.hide();
            ahead.resize(440, 300);
            ahead.show();
            ahead.hide();
            QCOMPARE(ahead.cacheGeneration(), quint64(0));
        }
    }

    // The layers are made on threads of their own, where the allocator
    // would keep a thread's last freed megabytes for its next allocations,
    // beyond the reach of trimming: a window-sized backdrop shown and closed
    // again and again leaves its memory where it was after the first time.
    void layersMadeAheadLeaveNothingResident()
    {
#ifdef MURMO_SANITIZER_OWNS_MALLOC
        QSKIP("The sanitizer's allocator keeps freed memory resident (quarantined or in its own caches)");
#endif
        // What the process has freed, handed back, so that only what is
        // still held counts.
        const auto trim = [] {
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        };
        const auto resident = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return -1.0;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
            }
            return -1.0;
        };
        const auto showAndClose = [] {
            AnimatedBackdropView backdrop;
            backdrop.resize(1200, 720);
            backdrop.show();
            backdrop.grab();
            backdrop.hide();
        };
        showAndClose();
        trim();
        const double first = resident();
        QVERIFY(first > 0);
        for (int i = 0; i < 3; ++i)
            showAndClose();
        trim();
        // One set of layers is about 14 MB.
        QVERIFY2(resident() - first < 3, qPrintable(QStringLiteral("%1 MB after the first, %2 MB now")
                                                          .arg(first).arg(resident())));
    }

    // Closed, a backdrop lets its rendered layers go; shown again, it
    // renders them anew.
    void aClosedBackdropHoldsNoLayers()
    {
        AnimatedBackdropView backdrop;
        backdrop.resize(300, 200);
        backdrop.show();
        backdrop.grab();
        const quint64 shown = backdrop.cacheGeneration();
        QVERIFY(shown != 0);
        backdrop.hide();
        QCOMPARE(backdrop.cacheGeneration(), quint64(0));
        backdrop.show();
        backdrop.grab();
        QVERIFY(backdrop.cacheGeneration() > shown);
    }

    // The orb's frames are laid from layers made once and its bars are
    // stroked straight into its frame; it looks as drawn outright, active at
    // several levels and idle, in both appearances.
    void orbLooksAsDrawnOutright()
    {
        for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
            MurmoPalette::setAppearance(appearance);
            const AppColorScheme scheme = appearance == AppAppearance::dark ? AppColorScheme::dark : AppColorScheme::light;
            for (const double level : {0.0, 0.3, 0.7, 1.0}) {
                for (const bool active : {true, false}) {
                    VoiceOrbView orb(active, level);
                    const int side = int(VoiceOrbView::boxSide);
                    QImage outright(side, side, QImage::Format_ARGB32_Premultiplied);
                    outright.fill(Qt::transparent);
                    QImage laid = outright;
                    {
                        QPainter p(&outright);
                        paintOrbOutright(p, active, level, 123.4, scheme);
                    }
                    {
                        QPainter p(&laid);
                        orb.paintFrame(&p, QPointF(0, 0), 123.4);
                    }
                    const LookCompare::Difference d = LookCompare::compare(outright, laid);
                    QVERIFY2(d.largest <= 16 && d.mean < 0.4, qPrintable(QStringLiteral("level %1 %2: largest %3, mean %4")
                                                                            .arg(level)
                                                                            .arg(active ? "active" : "idle")
                                                                            .arg(d.largest)
                                                                            .arg(d.mean)));
                }
            }
        }
    }

    // The bands are moved on in steps of a few pixels, not one: a step may
    // change no pixel by more than the couple of grey levels it is allowed.
    void aDriftStepChangesNoPixelVisibly()
    {
        for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
            MurmoPalette::setAppearance(appearance);
            AnimatedBackdropView backdrop;
            backdrop.resize(1100, 700);
            backdrop.setElapsedOverride(9.0); // mid-drift
            const AnimatedBackdropView::BandPositions shown = backdrop.shownBands();
            const QImage &ground = backdrop.ground();
            auto render = [&](const AnimatedBackdropView::BandPositions &positions) {
                QImage image = ground.copy();
                QPainter p(&image);
                backdrop.paintBands(&p, QPointF(0, 0), QRectF(0, 0, 1100, 700), 1.0, positions);
                return image;
            };
            const QImage before = render(shown);
            for (int i = 0; i < 2; ++i) {
                const AnimatedBackdropView::Band band = AnimatedBackdropView::band(i);
                const QPointF drift = band.driftOffset - band.restOffset;
                const QPointF step = drift / std::hypot(drift.x(), drift.y()) * backdrop.bandStep(i);
                AnimatedBackdropView::BandPositions moved = shown;
                moved[i] += step.toPoint();
                const QImage after = render(moved);
                int largest = 0;
                for (int y = 0; y < after.height(); ++y) {
                    for (int x = 0; x < after.width(); ++x) {
                        const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
                        largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b))});
                    }
                }
                QVERIFY2(backdrop.bandStep(i) > 1, "a step of several pixels");
                // Plus two: where a band fades out its last faint pixels are
                // cut, and any move at all shifts that cut by a level or two.
                QVERIFY2(largest <= int(AnimatedBackdropView::levelsPerStep) + 2,
                         qPrintable(QStringLiteral("band %1: %2 levels").arg(i).arg(largest)));
            }
        }
    }

    // The two bands drift at their own pace, each stepping on when it
    // drifted its step; once one steps, the other steps with it when it
    // has come half of its own, so the two share a frame instead of
    // costing one each. Nothing moves before a band has drifted a step.
    void bandsStepInSharedFrames()
    {
        AnimatedBackdropView backdrop;
        backdrop.resize(1100, 700);
        const AnimatedBackdropView::BandPositions shown = backdrop.shownBands();
        const std::array<int, 2> step{ backdrop.bandStep(0), backdrop.bandStep(1) };
        QVERIFY(step[0] > 2 && step[1] > 2);
        // Short of a whole step rounded down, a whole one and more up.
        auto pixels = [](double steps, int step) {
            return int(steps < 1 ? std::floor(steps * step) : std::ceil(steps * step));
        };
        struct Case
        {
            double drifted0, drifted1; // in steps
            std::array<bool, 2> due;
        };
        const Case cases[] = {
            { 0.9, 0.9, { false, false } }, { 1.0, 0.0, { true, false } }, { 1.0, 0.3, { true, false } },
            { 1.0, 0.6, { true, true } },   { 0.6, 1.2, { true, true } },  { 0.2, 1.0, { false, true } },
            { 2.0, 2.0, { true, true } },
        };
        for (const Case &c : cases) {
            AnimatedBackdropView::BandPositions now = shown;
            now[0] += QPoint(pixels(c.drifted0, step[0]), 0);
            now[1] -= QPoint(0, pixels(c.drifted1, step[1]));
            QCOMPARE(backdrop.bandsDue(shown, now), c.due);
        }
        // Seen dimmed (through a glass card), a step is longer.
        AnimatedBackdropView::BandPositions now = shown;
        now[0] += QPoint(step[0], 0);
        QCOMPARE(backdrop.bandsDue(shown, now, 0.5), (std::array<bool, 2>{ false, false }));
    }

    // The drift is a known function of time: the backdrop wakes for the
    // steps it paints, not twenty times a second to find out whether one
    // is due.
    void theBackdropWakesOnlyForItsSteps()
    {
        AnimatedBackdropView backdrop;
        backdrop.resize(1100, 700);
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        int paints = 0, wakeups = 0;
        EventCounter painted(&backdrop, QEvent::Paint, &paints);
        EventCounter woken(qApp, QEvent::Timer, &wakeups);
        QTest::qWait(4000);
        QVERIFY2(paints >= 2, "the bands moved");
        // At most a look every two seconds where the bands turn, besides the steps.
        QVERIFY2(wakeups <= paints + 3, qPrintable(QStringLiteral("%1 wakeups for %2 frames").arg(wakeups).arg(paints)));
    }

    // What a band covers at a place is what a step repaints: every pixel
    // the band draws there lies in it, and it is the band's own slanted
    // shape, not the rectangle around it.
    void aBandsRegionHoldsAllItDraws()
    {
        AnimatedBackdropView backdrop;
        backdrop.resize(900, 600);
        const AnimatedBackdropView::BandPositions shown = backdrop.shownBands();
        for (int i = 0; i < 2; ++i) {
            for (const QPoint by : { QPoint(0, 0), QPoint(37, -11), QPoint(-240, 95), QPoint(5, 150) }) {
                const QPoint at = shown[i] + by;
                AnimatedBackdropView::BandPositions positions = shown;
                positions[i] = at;
                QImage drawn(900, 600, QImage::Format_ARGB32_Premultiplied);
                drawn.fill(Qt::transparent);
                {
                    QPainter p(&drawn);
                    AnimatedBackdropView::BandPositions away = positions;
                    away[1 - i] = QPoint(100000, 100000);
                    backdrop.paintBands(&p, QPointF(0, 0), QRectF(0, 0, 900, 600), 1.0, away);
                }
                const QRegion region = backdrop.bandRegion(i, at);
                int outside = 0;
                for (int y = 0; y < drawn.height(); ++y) {
                    const auto *line = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
                    for (int x = 0; x < drawn.width(); ++x)
                        outside += qAlpha(line[x]) > 0 && !region.contains(QPoint(x, y));
                }
                QCOMPARE(outside, 0);
                QVERIFY(QRect(0, 0, 900, 600).contains(region.boundingRect()));
                // The band's slanted shape, not the rectangle around it.
                qint64 area = 0;
                for (const QRect &r : region)
                    area += qint64(r.width()) * r.height();
                const QRect bounds = region.boundingRect();
                QVERIFY(area > 0);
                QVERIFY(area < qint64(bounds.width()) * bounds.height() * 3 / 4);
            }
        }
    }

    void orbTimerRunsOnlyWhileActive()
    {
        VoiceOrbView orb;
        orb.resize(400, 190);
        orb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&orb));
        QCOMPARE(orb.height(), 190);
        QVERIFY(!orb.isAnimating());
        orb.setActive(true);
        orb.setLevel(0.5);
        QVERIFY(orb.isAnimating());
        orb.setActive(false);
        // The fade to idle runs for half a second, then frames stop.
        QVERIFY(orb.isAnimating());
        QTRY_VERIFY_WITH_TIMEOUT(!orb.isAnimating(), 5000);
        orb.setLevel(0.9); // a level while idle schedules nothing
        QVERIFY(!orb.isAnimating());
        orb.setActive(true);
        orb.hide();
        QVERIFY(!orb.isAnimating());
    }

    // While recording, each new input level is drawn at once: the
    // metering's tick paces the frames, and no timer draws between two
    // levels. When the level holds still, frames go on by themselves.
    void orbFramesFollowTheLevel()
    {
        VoiceOrbView orb;
        orb.resize(400, 190);
        orb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&orb));
        orb.setActive(true);
        QVERIFY(orb.isAnimating());
        PaintCounter paints(&orb);
        for (int i = 0; i < 5; ++i) {
            const int before = paints.count;
            orb.setLevel(0.2 + 0.1 * i);
            // Posted events only: no timer fires here.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(paints.count, before + 1);
        }
        const int held = paints.count;
        QTRY_VERIFY_WITH_TIMEOUT(paints.count >= held + 3, 5000);
        QVERIFY(orb.isAnimating());
    }

    void textFieldRowWritesThrough()
    {
        QString owner;
        PremiumTextFieldRow row(QStringLiteral("Model"), QStringLiteral("cpu"), QStringLiteral("ggml model file"),
                                MurmoStringBinding::to(&owner));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.field()->placeholderText(), QStringLiteral("ggml model file"));
        QVERIFY(row.field()->text().isEmpty());
        QSignalSpy edited(&row, &PremiumTextFieldRow::textEdited);
        QTest::keyClicks(row.field(), QStringLiteral("ab"));
        QCOMPARE(owner, QStringLiteral("ab")); // at once, keystroke by keystroke
        QCOMPARE(edited.count(), 2);
        // The owner changes the string: the field shows it when re-read.
        owner = QStringLiteral("large-v3");
        QCOMPARE(row.text(), QStringLiteral("large-v3"));
        row.reload();
        QCOMPARE(row.field()->text(), QStringLiteral("large-v3"));
        row.setText(QStringLiteral("tiny"));
        QCOMPARE(owner, QStringLiteral("tiny"));
        QCOMPARE(row.field()->text(), QStringLiteral("tiny"));
    }

    void textFieldFollowsAppearance()
    {
        QString owner;
        PremiumTextFieldRow row(QStringLiteral("Model"), QStringLiteral("cpu"), QString(), MurmoStringBinding::to(&owner));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QColor lightText = row.field()->palette().color(QPalette::Text);
        MurmoPalette::setAppearance(AppAppearance::dark);
        const QColor darkText = row.field()->palette().color(QPalette::Text);
        QVERIFY(lightText.lightnessF() < 0.5);
        QVERIFY(darkText.lightnessF() > 0.5);
    }
};

QTEST_MAIN(TestDesignControls)
#include "tst_designcontrols.moc"
