// The overlay on a desktop spread over two monitors side by side
// (scripts/with-test-desktop --monitors 2: Xvfb, openbox, RandR monitors):
// it shows on the monitor where the user types, whichever that is.
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "desktop/overlaypanelcontroller.h"
#include "platform/platformfactory.h"

#include "netactivewindow.h"
#include "screenshotsupport.h"

#include <cmath>

namespace {

constexpr int kWaitMs = 10000;

// Where the panel goes on a screen.
QPoint expectedOrigin(const QScreen *screen)
{
    return OverlayPanelController::panelOrigin(QRectF(screen->availableGeometry()), QSizeF(150, 150)).toPoint();
}

// The whole X screen as it shows now, each monitor's picture at its place.
QImage grabDesktop()
{
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    QImage image(desktop.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (QScreen *screen : QGuiApplication::screens())
        painter.drawPixmap(screen->geometry().topLeft() - desktop.topLeft(), screen->grabWindow(0));
    return image;
}

// Points of the disc around the panel's centre where `desktop` (at `origin`)
// and the panel's own picture differ by more than a few levels.
int discPointsDiffering(const QImage &desktop, const QPoint &origin, const QImage &panel)
{
    int differing = 0;
    // Off the level ring, which moves between two pictures.
    for (int radius : {10, 20, 50, 60}) {
        for (int degrees = 0; degrees < 360; degrees += 15) {
            const double a = degrees * M_PI / 180;
            const QPoint p(int(75 + std::cos(a) * radius), int(75 + std::sin(a) * radius));
            const QColor onScreen = desktop.pixelColor(origin + p);
            const QColor own = panel.pixelColor(p);
            differing += std::abs(onScreen.red() - own.red()) > 8 || std::abs(onScreen.green() - own.green()) > 8
                || std::abs(onScreen.blue() - own.blue()) > 8;
        }
    }
    return differing;
}

} // namespace

class TestOverlayScreens : public QObject
{
    Q_OBJECT

    std::unique_ptr<QLineEdit> field;

    // A text field of another program, placed by it and given the keys.
    void focusFieldAt(const QRect &geometry)
    {
        field = std::make_unique<QLineEdit>();
        field->setWindowTitle("target");
        field->setText("typing here");
        field->setGeometry(geometry);
        field->show();
        field->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(field.get(), kWaitMs));
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(netActiveWindow(), field->winId(), kWaitMs);
    }

    QScreen *screen(int index) const { return QGuiApplication::screens().at(index); }

private slots:
    void initTestCase()
    {
        if (!PlatformFactory::hasX11Display())
            QSKIP("needs an X11 display: run through scripts/with-test-desktop --monitors 2");
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::primaryScreen(), screen(0));
        QCOMPARE(screen(1)->geometry().left(), screen(0)->geometry().right() + 1);
        // A plain backdrop for the picture instead of the X server's weave.
        QProcess::execute("xsetroot", {"-solid", "#5b6b7f"});
    }
    void cleanup()
    {
        field.reset();
    }

    // Before any window had the focus, and once the one that had it is gone
    // (openbox still names it then), the overlay shows on the primary monitor.
    void noFocusedWindowMeansThePrimaryMonitor()
    {
        QCOMPARE(netActiveWindow(), WId(0));
        {
            OverlayPanelController overlay;
            QCOMPARE(overlay.targetScreen(), QGuiApplication::primaryScreen());
            overlay.show(DictationState::recording(), AppLanguage::en);
            QVERIFY(QTest::qWaitForWindowExposed(overlay.panel(), kWaitMs));
            QCOMPARE(overlay.panel()->pos(), expectedOrigin(QGuiApplication::primaryScreen()));
        }

        // Gone on the server before the overlay asks: the requests of one
        // connection are handled in order.
        focusFieldAt(QRect(1580, 300, 400, 40));
        field.reset();
        OverlayPanelController overlay;
        QCOMPARE(overlay.targetScreen(), QGuiApplication::primaryScreen());
        overlay.show(DictationState::recording(), AppLanguage::en);
        QCOMPARE(overlay.panel()->pos(), expectedOrigin(QGuiApplication::primaryScreen()));
    }

    void showsWhereTheFocusedWindowIs_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<int>("screen");
        QTest::newRow("on the second monitor") << QRect(1580, 300, 400, 40) << 1;
        QTest::newRow("on the first monitor") << QRect(200, 300, 400, 40) << 0;
        QTest::newRow("across both, mostly on the second") << QRect(1180, 300, 400, 40) << 1;
        QTest::newRow("across both, mostly on the first") << QRect(980, 300, 400, 40) << 0;
    }
    void showsWhereTheFocusedWindowIs()
    {
        QFETCH(QRect, window);
        QFETCH(int, screen);
        focusFieldAt(window);
        OverlayPanelController overlay;
        overlay.show(DictationState::recording(), AppLanguage::en);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.panel(), kWaitMs));
        QCOMPARE(overlay.panel()->pos(), expectedOrigin(this->screen(screen)));
        QTRY_COMPARE_WITH_TIMEOUT(overlay.panel()->screen(), this->screen(screen), kWaitMs);
        // The keys stay where they were.
        QCOMPARE(netActiveWindow(), field->winId());
    }

    // Placed again at every show: the focus moved to the other monitor
    // between two states of one dictation takes the overlay along.
    void followsTheFocusFromShowToShow()
    {
        focusFieldAt(QRect(200, 300, 400, 40));
        OverlayPanelController overlay;
        overlay.show(DictationState::recording(), AppLanguage::en);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.panel(), kWaitMs));
        QCOMPARE(overlay.panel()->pos(), expectedOrigin(screen(0)));

        focusFieldAt(QRect(1580, 500, 400, 40));
        overlay.show(DictationState::transcribing(), AppLanguage::en);
        QCOMPARE(overlay.panel()->pos(), expectedOrigin(screen(1)));
        QTRY_COMPARE_WITH_TIMEOUT(overlay.panel()->screen(), screen(1), kWaitMs);
    }

    // What the user sees: the overlay at the top of the second monitor,
    // above the field typed into, and nothing of it on the first. Written to
    // <build>/screenshots/overlay/second-monitor.png.
    void pictureOnTheSecondMonitor()
    {
        focusFieldAt(QRect(1720, 360, 400, 40));
        OverlayPanelController overlay;
        overlay.show(DictationState::recording(), AppLanguage::en);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.panel(), kWaitMs));
        QTRY_VERIFY(!overlay.isFading());
        for (int tick = 0; tick < 10; ++tick) {
            overlay.updateAudioLevel(0.8);
            QTest::qWait(20);
        }
        const QImage own = overlay.panel()->screen()->grabWindow(overlay.panel()->winId()).toImage();
        const QImage desktop = grabDesktop();
        // Saved with the monitors' edges and names drawn in.
        QImage picture = desktop;
        {
            QPainter painter(&picture);
            painter.setPen(QPen(Qt::white, 2, Qt::DashLine));
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
            for (int i = 0; i < 2; ++i) {
                const QRect area = screen(i)->geometry();
                painter.drawRect(area.adjusted(1, 1, -1, -1));
                painter.drawText(area.adjusted(16, 0, 0, -16), Qt::AlignLeft | Qt::AlignBottom,
                                 QStringLiteral("monitor %1%2").arg(i + 1).arg(i == 0 ? " (primary)" : ""));
            }
        }
        QVERIFY(picture.save(Screenshots::directory(QStringLiteral("overlay")) + "/second-monitor.png"));

        const QPoint onSecond = expectedOrigin(screen(1));
        const QPoint onFirst = expectedOrigin(screen(0));
        QVERIFY2(discPointsDiffering(desktop, onSecond, own) < 10, "the overlay is not on the second monitor");
        QVERIFY2(discPointsDiffering(desktop, onFirst, own) > 80, "the overlay shows on the first monitor");
    }
};

QTEST_MAIN(TestOverlayScreens)
#include "tst_overlayscreens.moc"
