// Runs on a real X server (scripts/with-test-desktop): images put straight
// onto a window, whole or in part, read back from the server. The same
// cases run again in a child process on a server of its own that has no
// shared memory extension.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include "platform/platformfactory.h"
#include "platform/windowimagepresenter.h"
#include "platform/x11/x11windowimagepresenter.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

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

// Set in the child that runs on a server without shared memory.
bool serverLacksSharedMemory()
{
    return qEnvironmentVariableIsSet("MURMO_TEST_SERVER_WITHOUT_SHM");
}

// An image with a different colour in every pixel, so a part sent from the
// wrong place, or from another frame, shows.
QImage distinct(QSize size, int blue)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 5, y * 6, blue));
    return image;
}

// Empty when `shown` holds `expected(x, y)` in every pixel; else the first
// pixel that does not.
template<typename Expected>
QString firstWrongPixel(const QImage &shown, Expected expected)
{
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb want = expected(x, y) & 0xffffff;
            if ((shown.pixel(x, y) & 0xffffff) != want)
                return QStringLiteral("pixel %1,%2: %3, expected %4")
                    .arg(x).arg(y).arg(shown.pixel(x, y) & 0xffffff, 6, 16).arg(want, 6, 16);
        }
    }
    return QString();
}

bool sharesMemory(const WindowImagePresenter &presenter)
{
    const auto *x11 = dynamic_cast<const X11WindowImagePresenter *>(&presenter);
    return x11 && x11->sharesMemory();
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

        const QImage image = distinct(QSize(50, 40), 200);
        QVERIFY(presenter->present(&window, filled(window.size(), Qt::black), QPoint(0, 0)));
        QVERIFY(presenter->presentRegion(&window, image, at, region));
        // A local server takes the pixels through shared memory; one
        // without the extension gets them in the requests.
        QCOMPARE(sharesMemory(*presenter), !serverLacksSharedMemory());

        const QImage shown = serverPixels(window);
        QCOMPARE(shown.size(), window.size());
        const QRegion sent = (region & image.rect()).translated(at);
        const QString wrong = firstWrongPixel(shown, [&](int x, int y) {
            return sent.contains(QPoint(x, y)) ? image.pixel(x - at.x(), y - at.y()) : qRgb(0, 0, 0);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Frames sent one right after the other, before the server has read
    // any of them: each part shows the frame it was sent with. A second
    // connection holds the server while they are sent. Each frame puts its
    // own cell and two corner pixels, so it spans the whole image, and a
    // frame written over one the server has not read yet shows in that
    // one's cell. More frames than a presenter would keep in flight; with
    // two presenters on the connection (as the overlay's and the orb's
    // are), taking turns, which share what the server says it has read.
    void framesSentBeforeTheServerReadsThemEachShowTheirOwn_data()
    {
        QTest::addColumn<int>("presenterCount");
        QTest::newRow("one presenter") << 1;
        QTest::newRow("two presenters taking turns") << 2;
    }
    void framesSentBeforeTheServerReadsThemEachShowTheirOwn()
    {
        QFETCH(int, presenterCount);
        QWindow window;
        window.setSurfaceType(QSurface::RasterSurface);
        window.resize(64, 48);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::vector<std::unique_ptr<WindowImagePresenter>> presenters;
        for (int n = 0; n < presenterCount; ++n) {
            presenters.push_back(PlatformFactory::windowImagePresenter());
            QVERIFY(presenters.back());
        }
        const QSize size = window.size();
        for (const auto &presenter : presenters)
            QVERIFY(presenter->present(&window, filled(size, Qt::black), QPoint(0, 0)));
        QVERIFY(!serverPixels(window).isNull()); // the server has read them

        xcb_connection_t *holder = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(holder));
        xcb_grab_server(holder);
        std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
        // Let go of the server a while after the frames are handed over. A
        // presenter that waits for the server to read a frame before writing
        // over it waits here, and is right whenever the server is let go.
        std::thread releaser([holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xcb_ungrab_server(holder);
            xcb_flush(holder);
        });

        constexpr int frameCount = 40;
        const QRegion corners = QRegion(0, 0, 1, 1) + QRegion(size.width() - 1, size.height() - 1, 1, 1);
        std::vector<QImage> images;
        std::vector<QRect> cells;
        for (int n = 0; n < frameCount; ++n) {
            images.push_back(distinct(size, 10 + n * 12));
            cells.emplace_back(2 + n % 8 * 7, 2 + n / 8 * 9, 6, 8);
            WindowImagePresenter *presenter = presenters[std::size_t(n) % presenters.size()].get();
            QVERIFY(presenter->presentRegion(&window, images.back(), QPoint(0, 0), corners + cells.back()));
        }
        releaser.join();
        xcb_disconnect(holder);

        const QString wrong = firstWrongPixel(serverPixels(window), [&](int x, int y) {
            if (corners.contains(QPoint(x, y)))
                return images.back().pixel(x, y);
            for (int n = 0; n < frameCount; ++n) {
                if (cells[std::size_t(n)].contains(x, y))
                    return images[std::size_t(n)].pixel(x, y);
            }
            return qRgb(0, 0, 0);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // On a server without the shared memory extension (a display of
    // another machine is the same to us) the images still arrive: the cases
    // above run again in a child on a private server started without it.
    void aServerWithoutSharedMemoryGetsTheImagesAllTheSame()
    {
        if (serverLacksSharedMemory())
            QSKIP("this is the child");
        QProcess server;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                              QStringLiteral("-extension"), QStringLiteral("MIT-SHM"),
                                              QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("200x200x24")});
        QVERIFY2(server.waitForStarted(), "Xvfb did not start");
        QByteArray number;
        QTRY_VERIFY_WITH_TIMEOUT((number += server.readAllStandardOutput()).contains('\n')
                                     || server.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(number.contains('\n'), server.readAllStandardError().constData());

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        environment.insert(QStringLiteral("MURMO_TEST_SERVER_WITHOUT_SHM"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("partsLandWhereTheyLie"),
                     QStringLiteral("framesSentBeforeTheServerReadsThemEachShowTheirOwn")});
        const bool ended = child.waitForFinished(90000);
        const QByteArray output = child.readAll();
        server.terminate();
        server.waitForFinished(10000);
        QVERIFY2(ended, output.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

QTEST_MAIN(TestX11WindowImagePresenter)
#include "tst_x11windowimagepresenter.moc"
