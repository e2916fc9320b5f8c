// Runs on a real X server (scripts/with-test-desktop): images put straight
// onto a window, whole or in part, read back from the server.
#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include "platform/platformfactory.h"
#include "platform/windowimagepresenter.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// What the server holds in `window`, as 0xRRGGBB.
QImage serverPixels(QWindow &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const QSize size = window.size() * window.devicePixelRatio();
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window.winId()), 0, 0,
                      quint16(size.width()), quint16(size.height()), ~0u),
        nullptr);
    if (!reply)
        return QImage();
    QImage image(xcb_get_image_data(reply), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
    image = image.copy();
    std::free(reply);
    return image;
}

} // namespace

class TestX11WindowImagePresenter : public QObject
{
    Q_OBJECT
private slots:
    // A part of an image goes where it lies in the image, and nothing
    // beyond it: parts as wide as the image and narrower ones, at an offset.
    void partsLandWhereTheyLie_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QRegion>("region");
        QTest::newRow("narrow parts") << QPoint(0, 0) << (QRegion(10, 5, 20, 10) + QRegion(41, 22, 7, 3));
        QTest::newRow("whole rows") << QPoint(0, 0) << QRegion(0, 30, 50, 4);
        QTest::newRow("offset, both kinds") << QPoint(6, 3) << (QRegion(0, 0, 50, 2) + QRegion(13, 17, 9, 11));
        QTest::newRow("beyond the image") << QPoint(0, 0) << QRegion(40, 30, 40, 40);
    }
    void partsLandWhereTheyLie()
    {
        QFETCH(QPoint, at);
        QFETCH(QRegion, region);
        QWindow window;
        window.setSurfaceType(QSurface::RasterSurface);
        window.resize(64, 48);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.devicePixelRatio(), 1.0);
        std::unique_ptr<WindowImagePresenter> presenter = PlatformFactory::windowImagePresenter();
        QVERIFY(presenter);

        // The image has a different colour in every pixel, so a part sent
        // from the wrong place shows.
        QImage image(50, 40, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 5, y * 6, 200));
        QVERIFY(presenter->present(&window, filled(window.size(), Qt::black), QPoint(0, 0)));
        QVERIFY(presenter->presentRegion(&window, image, at, region));

        const QImage shown = serverPixels(window);
        QCOMPARE(shown.size(), window.size());
        const QRegion sent = (region & image.rect()).translated(at);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb expected = sent.contains(QPoint(x, y)) ? image.pixel(x - at.x(), y - at.y()) : qRgb(0, 0, 0);
                if ((shown.pixel(x, y) & 0xffffff) != (expected & 0xffffff))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3, expected %4")
                                         .arg(x).arg(y).arg(shown.pixel(x, y) & 0xffffff, 6, 16)
                                         .arg(expected & 0xffffff, 6, 16)));
            }
        }
    }
};

QTEST_MAIN(TestX11WindowImagePresenter)
#include "tst_x11windowimagepresenter.moc"
