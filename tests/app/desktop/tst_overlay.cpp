/*
 * Tests the dictation overlay at two levels: the static helpers that place the panel, pick a
 * screen, lay out the level ring, choose a look and give the help text, and then the live panel
 * driven through OverlayPanelController. The controller owns the panel window and an
 * OverlayViewModel, and the OverlayContentView inside the panel repaints from that model's
 * announcements. So several cases count paints with PaintCounter or compare rendered images with
 * differing. One data-driven case also writes PNG pictures, one for each appearance look, into the
 * screenshots directory.
 */
#include <QApplication>
#include <QBackingStore>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "desktop/overlaycontentview.h"
#include "desktop/overlaypanelcontroller.h"
#include "desktop/overlayviewmodel.h"
#include "screenshotsupport.h"
#include "settings/l10n/l10n.h"

#include <QToolTip>

#include <QPainter>
#include <QWindow>

#include <cmath>

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // Paints are counted only from construction on, so a caller reads the change in count around
    // an action rather than the total.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // Returning false lets every event, the paint included, carry on to the widget; the filter
    // only observes.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Pixels where some channel differs by more than two levels, each image laid
// over black (the offscreen platform's backing store has no alpha channel).
int differing(const QImage &a, const QImage &b)
{
    // Premultiplying puts translucent colour over black before channels are compared, and alpha
    // itself is never compared: fully transparent (0,0,0,0) and opaque black (0,0,0,255) count as
    // equal.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Images of different sizes count as wholly different, so a resize can never pass as no
    // change.
    if (x.size() != y.size())
        return x.width() * x.height();
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            // The sum of booleans counts a pixel once however many channels differ; a gap of 2
            // levels is tolerated and 3 counts.
            count += std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2
                || std::abs(qBlue(p) - qBlue(q)) > 2;
        }
    }
    return count;
}

class TestOverlay : public QObject
{
    Q_OBJECT
private slots:
    // Each origin centres the 150-wide panel horizontally in the available area and puts it 8
    // below its top, e.g. second screen: 1440 + (1920 − 150) / 2 = 2325, and y = 0 + 8.
    void placement_data()
    {
        QTest::addColumn<QRectF>("available");
        QTest::addColumn<QPointF>("origin");
        QTest::newRow("laptop") << QRectF(0, 0, 1440, 875) << QPointF(645, 8);
        QTest::newRow("second screen") << QRectF(1440, 0, 1920, 1055) << QPointF(2325, 8);
        QTest::newRow("below a top panel") << QRectF(0, 24, 1280, 776) << QPointF(565, 32);
    }
    void placement()
    {
        QFETCH(QRectF, available);
        QFETCH(QPointF, origin);
        QCOMPARE(OverlayPanelController::panelOrigin(available, QSizeF(150, 150)), origin);
    }

    // The screen that holds most of the focused window, the first of equals.
    void screenOfTheFocusedWindow_data()
    {
        // With screens 1440×900 and 1920×1200 side by side, the overlap is measured by area:
        // "mostly on the second" spans x 1340–1740, so 100 px lie on the first and 300 on the
        // second. "Shared evenly" gives 200 to each, so the first wins. An empty or unseen window
        // yields −1.
        QTest::addColumn<QRect>("window");
        QTest::addColumn<int>("screen");
        QTest::newRow("inside the second") << QRect(1600, 200, 400, 300) << 1;
        QTest::newRow("inside the first") << QRect(100, 100, 400, 300) << 0;
        QTest::newRow("mostly on the second") << QRect(1340, 0, 400, 300) << 1;
        QTest::newRow("mostly on the first") << QRect(1140, 0, 400, 300) << 0;
        QTest::newRow("shared evenly") << QRect(1240, 0, 400, 300) << 0;
        QTest::newRow("beneath the shorter one") << QRect(1500, 1000, 400, 100) << 1;
        QTest::newRow("off every screen") << QRect(-900, -900, 400, 300) << -1;
        QTest::newRow("no size") << QRect(1600, 200, 0, 0) << -1;
    }
    void screenOfTheFocusedWindow()
    {
        QFETCH(QRect, window);
        QFETCH(int, screen);
        const QList<QRect> screens{QRect(0, 0, 1440, 900), QRect(1440, 0, 1920, 1200)};
        QCOMPARE(OverlayPanelController::screenHolding(window, screens), screen);
    }

    // The lookup returns a Bar with index −1 and a null line when an index is missing, so a
    // missing bar fails the coordinate checks instead of crashing. The endpoints place bar 0
    // straight above (75, 75) starting 32 out, bar 6 straight to the right and bar 3 at 45°
    // between them: 75 + 32·cos 45° ≈ 97.63.
    void ringAtFullLevel()
    {
        const auto bars = OverlayContentView::levelRingBars(1.0, 0.0);
        auto bar = [&](int index) {
            for (const auto &b : bars)
                if (b.index == index)
                    return b;
            return OverlayContentView::Bar{-1, {}, 0, 0};
        };
        auto near = [](double a, double b) { return std::abs(a - b) < 0.01; };
        const auto b0 = bar(0), b3 = bar(3), b6 = bar(6);
        QVERIFY(near(b0.line.x1(), 75) && near(b0.line.y1(), 43) && near(b0.line.x2(), 75) && near(b0.line.y2(), 36.84));
        QVERIFY(near(b0.grey, 0.92) && near(b0.alpha, 0.5));
        QVERIFY(near(b3.line.x1(), 97.63) && near(b3.line.y1(), 52.37));
        QVERIFY(near(b3.line.x2(), 113.18) && near(b3.line.y2(), 36.82));
        QVERIFY(near(b3.grey, 0.8204) && near(b3.alpha, 1.0));
        QVERIFY(near(b6.line.x1(), 107) && near(b6.line.y1(), 75) && near(b6.line.x2(), 113.16) && near(b6.line.y2(), 75));
        QVERIFY(near(b6.grey, 0.58) && near(b6.alpha, 0.5));
    }

    void ringGate_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("minBars");
        QTest::addColumn<int>("maxBars");
        // Silence and a level of 0.04 must both yield no bars at all, whatever the time.
        QTest::newRow("silent") << 0.0 << 0.3 << 0 << 0;
        QTest::newRow("at the gate") << 0.04 << 0.3 << 0 << 0;
        // Only bars whose wave exceeds about 0.2424 are long enough.
        QTest::newRow("just open") << 0.05 << 0.0 << 1 << 23;
        // Above about 0.0812 even a bar at wave 0 is long enough.
        QTest::newRow("all bars") << 0.09 << 0.0 << 24 << 24;
        QTest::newRow("loud") << 1.0 << 12.5 << 24 << 24;
    }
    void ringGate()
    {
        QFETCH(double, level);
        QFETCH(double, t);
        QFETCH(int, minBars);
        QFETCH(int, maxBars);
        const auto bars = OverlayContentView::levelRingBars(level, t);
        // The message carries the actual bar count, so a failure shows how far outside the range
        // it fell.
        QVERIFY2(bars.size() >= minBars && bars.size() <= maxBars, qPrintable(QString::number(bars.size())));
        for (const auto &b : bars) {
            // Whatever levelRingBars returns must be visible: nearly transparent bars and bars
            // under half a pixel long are to be left out rather than returned.
            QVERIFY(b.alpha > 0.01 && b.line.length() > 0.5);
            // Just above the gate the bars that pass stay faint, at alpha 0.08 at most; the 1e-9
            // allows for rounding. The exact comparison works because the level is the same
            // literal fetched from the row.
            if (level == 0.05)
                QVERIFY(b.alpha <= 0.08 + 1e-9);
        }
    }

    void lookByState()
    {
        const auto loud = OverlayContentView::look(DictationState::recording(), 1.0);
        QCOMPARE(loud.glowOpacity, 0.36);
        QCOMPARE(loud.glowBlur, 18.0);
        QCOMPARE(loud.pulseScale, 1.5);
        QCOMPARE(loud.pulseLineOpacity, 0.55);
        QCOMPARE(loud.pulseLayerOpacity, 0.5);
        QCOMPARE(loud.micShadowOpacity, 0.52);
        QCOMPARE(loud.iconScale, 1.06);
        QCOMPARE(loud.accentShadowOpacity, 0.56);
        // The level is clamped into 0..1: 3.0 gives 1.0 and −1.0 gives 0.0.
        QCOMPARE(OverlayContentView::look(DictationState::recording(), 3.0).level, 1.0);
        QCOMPARE(OverlayContentView::look(DictationState::recording(), -1.0).level, 0.0);

        // Outside recording the level passed in (0.9 here) is ignored: the level reads 0, the icon
        // keeps its size and the accent shadow drops to its resting 0.15.
        for (const DictationState &s : {DictationState::transcribing(), DictationState::done(), DictationState::error("x")}) {
            const auto quiet = OverlayContentView::look(s, 0.9);
            QVERIFY(!quiet.recording);
            QCOMPARE(quiet.level, 0.0);
            QCOMPARE(quiet.iconScale, 1.0);
            QCOMPARE(quiet.accentShadowOpacity, 0.15);
        }
    }

    void tooltip_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        // Idle has no help at all, so the view's tooltip is empty; an error's message and a done
        // notice are shown verbatim in any language.
        QTest::newRow("idle") << DictationState::idle() << int(AppLanguage::en) << "";
        QTest::newRow("recording en") << DictationState::recording() << int(AppLanguage::en) << "Listening...";
        QTest::newRow("recording ro") << DictationState::recording() << int(AppLanguage::ro) << "Ascult...";
        QTest::newRow("optimizing ro") << DictationState::optimizingQuality() << int(AppLanguage::ro)
                                       << "Optimizez calitatea...";
        QTest::newRow("done en") << DictationState::done() << int(AppLanguage::en) << "Done";
        QTest::newRow("done with a notice shows it")
            << DictationState::done(QStringLiteral("Part of it may be missing.")) << int(AppLanguage::en)
            << "Part of it may be missing.";
        QTest::newRow("error keeps its message") << DictationState::error("whisper-cli timed out after 3s.")
                                                 << int(AppLanguage::ro) << "whisper-cli timed out after 3s.";
    }
    void tooltip()
    {
        QFETCH(DictationState, state);
        QFETCH(int, language);
        QFETCH(QString, text);
        QCOMPARE(OverlayContentView::helpMessage(state, AppLanguage(language)), text);
        // Beyond the pure helper, showing the state through a controller must put that same text
        // on the content view's tooltip.
        OverlayPanelController controller;
        controller.show(state, AppLanguage(language));
        QCOMPARE(controller.panel()->findChild<OverlayContentView *>()->toolTip(), text);
    }

    // A dictation that was not pasted shows as the failure it is: the
    // error's look, with where the text is as the overlay's help, in the
    // interface language. Pictured with that help shown beside the panel.
    void notPastedShowsWhereTheTextIs_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("not-pasted-on-clipboard") << int(L10n::Key::dictationNotPastedOnClipboard);
        QTest::newRow("not-pasted-clipboard-taken") << int(L10n::Key::dictationNotPastedClipboardTaken);
        QTest::newRow("not-pasted-unread") << int(L10n::Key::dictationNotPastedUnread);
    }
    void notPastedShowsWhereTheTextIs()
    {
        QFETCH(int, key);
        // Every appearance look is applied in turn, and the message is built in that look's
        // language, so each key yields one picture per look.
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            const QString message = L10n::text(L10n::Key(key), look.language);
            OverlayPanelController controller;
            controller.show(DictationState::error(message), look.language);
            QWidget *panel = controller.panel();
            QVERIFY(QTest::qWaitForWindowExposed(panel));
            // The capture waits for the fade-in to end so the panel is at full opacity.
            QTRY_VERIFY(!controller.isFading());
            auto *view = panel->findChild<OverlayContentView *>();
            QCOMPARE(view->toolTip(), message);
            // The symbol depends only on the state being an error, not on its text, so a
            // not-pasted result looks like any failure.
            QCOMPARE(OverlayContentView::symbolName(DictationState::error(message)),
                     OverlayContentView::symbolName(DictationState::error(QStringLiteral("any failure"))));

            // The help is shown as a real tooltip at the panel's centre, so the picture has the
            // tip exactly as the platform draws it.
            QToolTip::showText(panel->mapToGlobal(panel->rect().center()), view->toolTip(), view);
            QTRY_VERIFY(Screenshots::shownToolTip());
            QWidget *tip = Screenshots::shownToolTip();
            // The frame the panel shows once the state has popped in.
            QImage shownPanel(panel->size() * panel->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
            shownPanel.setDevicePixelRatio(panel->devicePixelRatio());
            shownPanel.fill(Qt::transparent);
            QPainter framePainter(&shownPanel);
            view->paintFrame(&framePainter, 0.0, 0.0, 1.0);
            framePainter.end();
            const QImage shownTip = tip->grab().toImage();
            const qreal dpr = shownPanel.devicePixelRatio();
            // At a ratio of 1 this leaves 12 on the left, 12 above the panel, 8 between panel and
            // tip, and 12 below the tip.
            QImage picture(QSize(std::max(shownPanel.width(), shownTip.width()) + 24,
                                 shownPanel.height() + shownTip.height() + 32),
                           QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(dpr);
            // A desktop of the same lightness behind the translucent panel.
            picture.fill(look.scheme == AppColorScheme::dark ? QColor(0x2b, 0x2f, 0x36) : QColor(0xdf, 0xe3, 0xe8));
            QPainter painter(&picture);
            painter.drawImage(QPointF(12, 12), shownPanel);
            painter.drawImage(QPointF(12, 20 + shownPanel.height() / dpr), shownTip);
            painter.end();
            // Each file is named after the data tag and the look, e.g.
            // not-pasted-unread-<look>.png; a failed save fails the case.
            QVERIFY(picture.save(Screenshots::directory(QStringLiteral("overlay")) + QLatin1Char('/')
                                 + QString::fromLatin1(QTest::currentDataTag()) + QLatin1Char('-') + look.name()
                                 + QStringLiteral(".png")));
            // The tip is hidden before the next look, so that look starts with no tooltip on
            // screen.
            QToolTip::hideText();
        }
    }

    void levelPublishing()
    {
        OverlayPanelController controller;
        OverlayViewModel *vm = controller.viewModel();
        QCOMPARE(vm->state(), DictationState::idle());
        // Before any show the view model holds idle and Romanian.
        QCOMPARE(vm->language(), AppLanguage::ro);
        // Levels are clamped on the way in: 1.7 is stored as 1.0 and −0.2 as 0.0.
        controller.updateAudioLevel(1.7);
        QCOMPARE(vm->audioLevel(), 1.0);
        controller.updateAudioLevel(-0.2);
        QCOMPARE(vm->audioLevel(), 0.0);
        QVERIFY(!controller.panel()->isVisible()); // a level alone shows nothing

        controller.updateAudioLevel(0.7);
        controller.show(DictationState::recording(), AppLanguage::en);
        // A level given before recording began is kept, while leaving recording resets it to 0.
        QCOMPARE(vm->audioLevel(), 0.7);
        controller.show(DictationState::transcribing(), AppLanguage::en);
        QCOMPARE(vm->audioLevel(), 0.0);
    }

    // The content view repaints on every announcement: a value shown again
    // (the same level at every silent reading) must not reach it.
    void viewModelAnnouncesOnlyChanges()
    {
        OverlayPanelController controller;
        OverlayViewModel *vm = controller.viewModel();
        QSignalSpy state(vm, &OverlayViewModel::stateChanged);
        QSignalSpy language(vm, &OverlayViewModel::languageChanged);
        QSignalSpy level(vm, &OverlayViewModel::audioLevelChanged);
        controller.show(DictationState::recording(), AppLanguage::en);
        controller.show(DictationState::recording(), AppLanguage::en);
        for (int i = 0; i < 3; ++i)
            controller.updateAudioLevel(0.0);
        controller.updateAudioLevel(0.5);
        controller.updateAudioLevel(0.5);
        controller.show(DictationState::error(QStringLiteral("A")), AppLanguage::en);
        controller.show(DictationState::error(QStringLiteral("B")), AppLanguage::en);
        // State changes three times: recording, then two errors whose different messages make them
        // distinct. Language changes once, from Romanian to English, and the level twice: repeated
        // zeros match the starting 0 and the second 0.5 matches the first.
        QCOMPARE(state.count(), 3);
        QCOMPARE(language.count(), 1);
        QCOMPARE(level.count(), 2); // 0.5, then 0 on leaving recording
    }

    void showPlacesAndNeverTakesFocus()
    {
        OverlayPanelController controller;
        QWidget *panel = controller.panel();
        // Together these let the overlay appear above other windows without taking keyboard focus
        // from the window being dictated into.
        QVERIFY(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(panel->size(), QSize(150, 150));

        controller.show(DictationState::recording(), AppLanguage::en);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowOpacity(), 1.0);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // On the test platform the panel lands where panelOrigin puts it on the primary screen's
        // available area.
        QCOMPARE(panel->pos(), OverlayPanelController::panelOrigin(QRectF(available), QSizeF(150, 150)).toPoint());
        QVERIFY(!panel->isActiveWindow());
    }

    // The controller can go back to idle from any state; the hidden overlay
    // must not go on redrawing the look it was last shown with.
    void hiddenOverlayStopsAnimating()
    {
        OverlayPanelController controller;
        controller.show(DictationState::recording(), AppLanguage::en);
        auto *content = controller.panel()->findChild<OverlayContentView *>();
        QVERIFY(content->isAnimating());
        controller.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.panel()->isVisible(), 3000);
        // Hiding stops the animation but keeps the last state in the model; showing recording
        // again restarts it.
        QCOMPARE(controller.viewModel()->state(), DictationState::recording());
        QVERIFY(!content->isAnimating());
        controller.show(DictationState::recording(), AppLanguage::en);
        QVERIFY(content->isAnimating());
    }

    void hideFadesOutKeepingTheLastState()
    {
        OverlayPanelController controller;
        controller.show(DictationState::done(), AppLanguage::en);
        controller.updateAudioLevel(0.4);
        controller.hide();
        // Hide clears the level at once but keeps the state, so the fading panel shows its last
        // look without a moving ring.
        QCOMPARE(controller.viewModel()->audioLevel(), 0.0);
        QCOMPARE(controller.viewModel()->state(), DictationState::done());
        QVERIFY(controller.isFading());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.panel()->isVisible(), 3000);

        // A second hide on a hidden panel starts no new fade that would stay pending.
        controller.hide(); // twice in a row: still hidden, no error
        QTRY_VERIFY(!controller.isFading());
        QVERIFY(!controller.panel()->isVisible());
    }

    void showDuringTheFadeKeepsThePanel()
    {
        OverlayPanelController controller;
        controller.show(DictationState::done(), AppLanguage::en);
        controller.hide();
        QTest::qWait(50);
        controller.show(DictationState::recording(), AppLanguage::en);
        // 400 ms after a show that came 50 ms into the fade, the panel must still be visible at
        // full opacity, so the show cancelled the fade rather than racing it.
        QTest::qWait(400); // past the end the fade would have had
        QVERIFY(controller.panel()->isVisible());
        QCOMPARE(controller.panel()->windowOpacity(), 1.0);
    }

    // While recording, each meter reading draws the next frame in the same
    // pass of the event loop, and no second timer draws between readings:
    // one wakeup a frame, not one for the reading and one for the frame.
    void meterReadingsDrawTheFrames()
    {
        OverlayPanelController controller;
        controller.show(DictationState::recording(), AppLanguage::en);
        auto *content = controller.panel()->findChild<OverlayContentView *>();
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        // The counter starts only once the window is exposed, after the paints that showing it
        // caused.
        PaintCounter paints(content);
        QTRY_VERIFY(paints.count > 0);
        for (double level : {0.3, 0.6, 0.6, 0.2}) { // a reading is a frame even when the level holds
            const int before = paints.count;
            controller.updateAudioLevel(level);
            // Flushing posted events delivers the update the reading asked for, so exactly one
            // paint must follow each reading, the repeated 0.6 included.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(paints.count, before + 1);
        }
        // Should the readings stop, the ring still moves.
        const int lastReading = paints.count;
        // With no readings, the ring's own timer must still draw at least three more frames.
        QTRY_VERIFY(paints.count > lastReading + 2);
    }

    // What the window shows is the frame as drawn: after the ring moved
    // with the voice and faded in silence, no trace of it is left on screen.
    void theWindowShowsTheFrameAsDrawn()
    {
        OverlayPanelController controller;
        controller.show(DictationState::recording(), AppLanguage::en);
        QWidget *panel = controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // The window's backing store, what Qt hands to the screen.
        auto onScreen = [panel] { return *static_cast<QImage *>(panel->backingStore()->paintDevice()); };
        auto drawn = [panel] { return panel->grab().toImage(); };
        const QImage before = onScreen();
        for (double level : {0.8, 0.3, 0.9, 0.6, 1.0}) {
            controller.updateAudioLevel(level);
            QTest::qWait(40);
        }
        QVERIFY(differing(onScreen(), before) > 0); // the ring showed
        controller.updateAudioLevel(0.0);
        // Once the ring has faded nothing on the overlay moves: two drawings
        // some time apart are the same.
        QImage still = drawn();
        // Grabs are taken every 100 ms until two in a row match, and the case fails if that takes
        // 5 s.
        for (int waited = 0;; waited += 100) {
            QVERIFY2(waited < 5000, "the overlay never came to rest");
            QTest::qWait(100);
            const QImage now = drawn();
            if (differing(now, still) == 0)
                break;
            still = now;
        }
        // Once at rest, the backing store must come to match a fresh drawing, so no pixels of the
        // faded ring are left behind.
        QTRY_COMPARE_WITH_TIMEOUT(differing(onScreen(), drawn()), 0, 2000);
        // The centre pixel, on a 0..255 grey scale, must be lighter than 100.
        QVERIFY(qGray(onScreen().pixel(75, 75)) > 100); // the microphone
    }

    void drawsTheRingOnlyWhileRecording()
    {
        OverlayViewModel vm;
        OverlayContentView view(&vm);
        vm.setState(DictationState::recording());
        vm.setAudioLevel(1.0);
        // A view with no controller animates only while it is shown, even when recording at full
        // level.
        QVERIFY(!view.isAnimating()); // not on screen: nothing to redraw
        view.show();
        QVERIFY(view.isAnimating());
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(QColor(view.grab().toImage().pixel(75, 75)).alpha()) > 0, 2000);
        // Some bar pixels between the inner radius and the tip.
        auto ringInk = [&] {
            const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
            int count = 0;
            // The ring is sampled at 72 points, every 5° on a circle of radius 40 around the
            // centre, counting those with alpha above 60.
            for (int i = 0; i < 360; i += 5) {
                const double a = i * M_PI / 180;
                const QPoint p(int(75 + std::cos(a) * 40), int(75 + std::sin(a) * 40));
                count += qAlpha(image.pixel(p)) > 60 ? 1 : 0;
            }
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ringInk() > 5, 3000);

        vm.setState(DictationState::done());
        vm.setAudioLevel(0.0);
        // After leaving recording with the level at 0 the view must stop animating, and then no
        // sample point may hold ring ink.
        QTRY_VERIFY_WITH_TIMEOUT(!view.isAnimating(), 3000); // nothing redrawn between changes
        QCOMPARE(ringInk(), 0);
    }
};

// QTEST_MAIN runs each private slot, once for each row of its _data function, inside an
// application object that the widgets here need.
QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
