// What the window shows after a change must be what a fresh render of the
// same state shows: no patch of the backdrop or of a glass card may keep
// pixels of an earlier state. The screen is read back from the window's
// backing store; the fresh render draws every widget anew.
#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmopalette.h"
#include "design/studiobuttonstyle.h"
#include "design/voiceorbview.h"
#include "eventcounter.h"

#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

QImage onScreen(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage freshRender(QWidget *window)
{
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels where some channel differs by more than two levels, outside `skip`.
int stalePixels(const QImage &screen, const QImage &fresh, const QRect &skip = QRect())
{
    if (screen.size() != fresh.size())
        return screen.width() * screen.height();
    int count = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(fresh.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (skip.contains(x, y))
                continue;
            if (std::abs(qRed(a[x]) - qRed(b[x])) > 2 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 2
                || std::abs(qBlue(a[x]) - qBlue(b[x])) > 2)
                ++count;
        }
    }
    return count;
}

void settle(QWidget *window)
{
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

GlassPanel *card(QLabel *label)
{
    auto *panel = new GlassPanel(nullptr, 16, 12);
    label->setWordWrap(true);
    panel->contentLayout()->addWidget(label);
    return panel;
}

// Lets its native window go, as the Studio does once hidden.
class WindowLettingGo : public AnimatedBackdropView
{
public:
    void letGo() { destroy(); }
};

// An orb on a card on `window`, whose bands stand still; shown.
VoiceOrbView *orbOnCard(AnimatedBackdropView &window)
{
    window.setElapsedOverride(4.0);
    window.resize(480, 400);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 24, 24, 24);
    auto *card = new GlassPanel(&window, 12, 12);
    auto *orb = new VoiceOrbView(true, 0.6, card);
    card->contentLayout()->addWidget(orb);
    column->addWidget(card);
    column->addStretch(1);
    window.show();
    settle(&window);
    return orb;
}

} // namespace

class TestBackdropRepaint : public QObject
{
    Q_OBJECT

private slots:
    void init() { MurmoPalette::setAppearance(AppAppearance::dark); }

    // A text above a card grows (a longer text, another language) and
    // pushes the card down: the card shows the part of the backdrop it now
    // lies over, not the part it was drawn over before it moved.
    void aCardMovedByTheTextAboveShowsItsNewGround()
    {
        AnimatedBackdropView window;
        window.resize(420, 520);
        window.setElapsedOverride(6.0);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(18);
        auto *title = new QLabel(QStringLiteral("Welcome"));
        title->setWordWrap(true);
        column->addWidget(title);
        column->addWidget(card(new QLabel(QStringLiteral("Display name"))));
        column->addStretch(1);
        window.show();
        settle(&window);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);

        title->setText(QStringLiteral("Bun venit! Alege un nume afișat și o imagine, apoi dă voie microfonului și "
                                      "accesibilității, ca să poți dicta oriunde ții apăsat Alt dreapta."));
        settle(&window);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);

        title->setText(QStringLiteral("Welcome"));
        settle(&window);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);
    }

    // A card repainted in part keeps its frosted ground for such repaints.
    // Laid out for a moment at another size and back (a layout settling in
    // two passes), it is drawn whole each time: its body too, not only the
    // text on it over the drawing of the other size.
    void aCardBackAtItsSizeDrawsItsBody()
    {
        AnimatedBackdropView window;
        window.resize(420, 300);
        window.setElapsedOverride(6.0);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 24, 24, 24);
        auto *label = new QLabel(QStringLiteral("Ready"));
        GlassPanel *panel = card(label);
        panel->setFixedHeight(120);
        column->addWidget(panel);
        column->addStretch(1);
        window.show();
        settle(&window);
        label->setText(QStringLiteral("Error")); // in part
        settle(&window);
        panel->setFixedHeight(130);
        settle(&window);
        panel->setFixedHeight(120);
        settle(&window);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);
    }

    // While the bands drift they pass beneath glass cards, which draw them
    // over themselves: a card shows them where the rest of the window does,
    // after every step of the drift and after a repaint of a part of it (a
    // label whose text changed) between two steps.
    void bandsDriftingBeneathCardsStayWhole()
    {
        AnimatedBackdropView window;
        window.resize(480, 400);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 24, 24, 24);
        auto *label = new QLabel(QStringLiteral("Ready"));
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        auto *inside = new QLabel(QStringLiteral("A card the bands pass beneath"));
        GlassPanel *panel = card(inside);
        panel->setMinimumHeight(260);
        column->addWidget(panel);
        window.show();
        settle(&window);

        // The bands ease in: after a couple of seconds they move a few
        // pixels in a fraction of one, step after step.
        QTest::qWait(2500);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);

        // No step of the drift runs while the thread sleeps; then two labels
        // are repainted before any timer fires.
        QThread::msleep(600);
        label->setText(QStringLiteral("Recording"));
        inside->setText(QStringLiteral("Listening"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);

        QTest::qWait(400);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);
    }

    // The orb draws its frames over a copy of what its card shows beneath
    // it. Around its drawing box that copy must be the card as the card
    // itself would paint it now: after the bands drifted beneath it and
    // after the appearance changed.
    void anOrbShowsTheCardBeneathItAsItIsNow()
    {
        AnimatedBackdropView window;
        window.resize(480, 400);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 24, 24, 24);
        // Made inside their parents, as the pages make them.
        auto *panel = new GlassPanel(&window, 12, 12);
        auto *orb = new VoiceOrbView(false, 0, panel);
        QSizePolicy keepPlace = orb->sizePolicy();
        keepPlace.setRetainSizeWhenHidden(true);
        orb->setSizePolicy(keepPlace);
        panel->contentLayout()->addWidget(orb);
        column->addWidget(panel);
        column->addStretch(1);
        window.show();
        settle(&window);

        // The orb's place: on screen, and the card painted afresh without
        // the orb. The box the orb draws in is not compared.
        const QRect place(orb->mapTo(&window, QPoint(0, 0)), orb->size());
        const QRect box = QRect(QPoint((orb->width() - 190) / 2, 0), QSize(190, 190)).adjusted(-1, -1, 1, 1);
        auto cardAlone = [&] {
            orb->hide();
            const QImage fresh = freshRender(&window).copy(place);
            orb->show();
            settle(&window);
            return fresh;
        };
        for (AppAppearance appearance : { AppAppearance::dark, AppAppearance::light }) {
            MurmoPalette::setAppearance(appearance);
            settle(&window);
            QTest::qWait(2500);
            const QImage screen = onScreen(&window).copy(place);
            QCOMPARE(stalePixels(screen, cardAlone(), box), 0);
        }
    }

    // The orb's frames are repaints of its box over the card: after it
    // animated and came to rest, the window shows what a fresh render of
    // it shows; also after the bands beneath drifted and the appearance
    // changed. (At rest its drawing no longer follows the clock.)
    void anOrbAtRestShowsItsLastFrameOverTheCard()
    {
        AnimatedBackdropView window;
        VoiceOrbView *orb = orbOnCard(window);
        int orbPaints = 0;
        EventCounter paints(orb, QEvent::Paint, &orbPaints);
        for (const double elapsed : {4.0, 9.0}) {
            if (elapsed != 4.0) {
                window.setElapsedOverride(elapsed);
                MurmoPalette::setAppearance(AppAppearance::light);
                orb->setActive(true);
                orb->setLevel(0.8);
            }
            orbPaints = 0;
            QTRY_VERIFY_WITH_TIMEOUT(orbPaints >= 5, 30000);
            orb->setActive(false);
            QTRY_VERIFY_WITH_TIMEOUT(!orb->isAnimating(), 30000);
            settle(&window);
            QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);
        }
    }

    // The Studio lets its native window go when hidden: shown again, the
    // orb on its page draws its frames into the new one.
    void anOrbDrawsAgainOnceItsWindowIsMadeAnew()
    {
        WindowLettingGo window;
        VoiceOrbView *orb = orbOnCard(window);
        window.hide();
        window.letGo();
        QVERIFY(!window.windowHandle());

        window.show();
        settle(&window);
        int orbPaints = 0;
        EventCounter paints(orb, QEvent::Paint, &orbPaints);
        QTRY_VERIFY_WITH_TIMEOUT(orbPaints >= 5, 30000);
        QVERIFY(!orb->windowHandle() || orb->windowHandle() == window.windowHandle());
        orb->setActive(false);
        QTRY_VERIFY_WITH_TIMEOUT(!orb->isAnimating(), 30000);
        settle(&window);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);
    }

    // Band steps pass beneath a button standing on the backdrop (as on
    // Dictation Live) and repaint the ground under it: at rest the button
    // lays the drawing it made once, and the window still shows what a
    // fresh render shows.
    void aButtonAtRestIsDrawnOnceWhileTheBandsPass()
    {
        AnimatedBackdropView window;
        window.resize(480, 400);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 24, 24, 24);
        auto *button = new StudioButton(QStringLiteral("Start Recording"), {}, &window);
        button->setFixedHeight(300);
        column->addWidget(button);
        window.show();
        settle(&window);
        const int drawn = button->lookDrawings();
        QCOMPARE(drawn, 1);

        int repaints = 0;
        EventCounter counter(button, QEvent::Paint, &repaints);
        QTRY_VERIFY_WITH_TIMEOUT(repaints >= 3, 15000);
        QCOMPARE(button->lookDrawings(), drawn);
        QCOMPARE(stalePixels(onScreen(&window), freshRender(&window)), 0);
    }

    // The drawing kept at rest is the one the button's state asks for: after
    // each change it equals the style's drawing of that state, each part
    // faded on its own while disabled.
    void aButtonAtRestShowsItsCurrentState()
    {
        auto look = [](StudioButton &b) {
            QImage image(b.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            b.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        auto fresh = [&](const QString &text, StudioButtonTone tone, bool enabled, QSize size) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            if (!enabled)
                p.setOpacity(StudioButton::disabledOpacity);
            StudioButtonStyle(tone, false).paint(&p, QRectF(QPointF(0, 0), QSizeF(size)), text, 0,
                                                 MurmoPalette::colorScheme());
            return image;
        };
        StudioButton button(QStringLiteral("Save"), { StudioButtonTone::primary, false });
        button.resize(160, 44);
        const QImage first = look(button);
        QCOMPARE(first, fresh(QStringLiteral("Save"), StudioButtonTone::primary, true, QSize(160, 44)));

        button.setText(QStringLiteral("Salvează"));
        QCOMPARE(look(button), fresh(QStringLiteral("Salvează"), StudioButtonTone::primary, true, QSize(160, 44)));
        button.setTone(StudioButtonTone::danger);
        QCOMPARE(look(button), fresh(QStringLiteral("Salvează"), StudioButtonTone::danger, true, QSize(160, 44)));
        button.setEnabled(false);
        QCOMPARE(look(button), fresh(QStringLiteral("Salvează"), StudioButtonTone::danger, false, QSize(160, 44)));
        button.resize(200, 44);
        QCOMPARE(look(button), fresh(QStringLiteral("Salvează"), StudioButtonTone::danger, false, QSize(200, 44)));
        const QImage dark = look(button);
        MurmoPalette::setAppearance(AppAppearance::light);
        const QImage light = look(button);
        QVERIFY(light != dark);
        QCOMPARE(light, fresh(QStringLiteral("Salvează"), StudioButtonTone::danger, false, QSize(200, 44)));
        QVERIFY(look(button) != first);
    }
};

QTEST_MAIN(TestBackdropRepaint)
#include "tst_backdroprepaint.moc"
