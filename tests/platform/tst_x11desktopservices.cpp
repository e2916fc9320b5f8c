// Runs on a real X server (scripts/with-test-desktop): the key source, the
// key state, the synthetic Ctrl+V and the active-window probe against Xvfb and
// openbox, driven by xdotool as a user's keyboard would.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QThread>

#include "platform/accessibilitytrust.h"
#include "platform/activewindowprobe.h"
#include "platform/clipboardaccess.h"
#include "platform/keyeventsource.h"
#include "platform/platformfactory.h"
#include "platform/synthetickeyboard.h"

#include <mutex>

namespace {

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class TestX11DesktopServices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!PlatformFactory::hasX11Display())
            QSKIP("needs an X11 display: run through scripts/with-test-desktop");
        // Qt names its windows' WM_CLASS after these: instance = program, class = application name.
        QCoreApplication::setApplicationName(QStringLiteral("Paste Target"));
    }

    void serverOffersWhatTheKeyAndPasteNeed()
    {
        QVERIFY(PlatformFactory::accessibilityTrust()->isTrusted());

        // The same X server reached as XWayland inside a Wayland session: not trusted.
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        const bool underWayland = PlatformFactory::accessibilityTrust()->isTrusted();
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(!underWayland);
    }

    void keySourceSeesOnlyTheWatchedKey()
    {
        std::mutex mutex;
        QList<bool> events;
        QList<QThread *> threads;
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, [&](bool pressed) {
            std::lock_guard lock(mutex);
            events << pressed;
            threads << QThread::currentThread();
        }));
        QVERIFY(source->isRunning());

        QVERIFY(xdotool({"keydown", "108"}));
        QTRY_VERIFY_WITH_TIMEOUT(PlatformFactory::syntheticKeyboard()->isKeyDown(108), 5000);
        QVERIFY(xdotool({"key", "50"})); // Shift alone, while Right Alt is held
        QVERIFY(xdotool({"keyup", "108"}));
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard l(mutex); return events.size() >= 2; })(), 5000);
        QTest::qWait(100);
        source->stop();
        QVERIFY(!source->isRunning());
        QVERIFY(!PlatformFactory::syntheticKeyboard()->isKeyDown(108));

        std::lock_guard lock(mutex);
        QCOMPARE(events, QList<bool>({true, false}));
        for (QThread *t : threads)
            QVERIFY(t != qApp->thread());
    }

    void stoppedSourceReportsNothing()
    {
        std::atomic<int> calls{0};
        std::unique_ptr<KeyEventSource> source = PlatformFactory::createKeyEventSource();
        QVERIFY(source->start(108, [&](bool) { ++calls; }));
        source->stop();
        source->stop(); // twice is harmless
        QVERIFY(xdotool({"key", "108"}));
        QTest::qWait(200);
        QCOMPARE(calls.load(), 0);
    }

    void syntheticPasteReachesTheFocusedField()
    {
        QLineEdit field;
        field.setWindowTitle("paste target");
        field.resize(300, 40);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field, 10000));
        field.setFocus();

        QApplication::clipboard()->setText("pasted by XTest");
        QVERIFY(PlatformFactory::syntheticKeyboard()->sendPasteShortcut());
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QString("pasted by XTest"), 5000);

        std::optional<ActiveWindowInfo> active = PlatformFactory::activeWindowProbe()->activeWindow();
        QVERIFY(active.has_value());
        QCOMPARE(active->name, QString("Paste Target"));
        QCOMPARE(active->desktopId, QString("tst_x11desktopservices"));

        // An application that publishes its desktop id is known by it.
        const QString window = QString::number(field.winId());
        QVERIFY(QProcess::execute("xprop", {"-id", window, "-f", "_GTK_APPLICATION_ID", "8u", "-set",
                                            "_GTK_APPLICATION_ID", "org.example.PasteTarget"}) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(PlatformFactory::activeWindowProbe()->activeWindow().value_or(ActiveWindowInfo{}).desktopId,
                                  QString("org.example.PasteTarget"), 5000);
    }

    // Another client owns the clipboard: its contents are read over the X
    // selection protocol, without the bookkeeping targets, and given back.
    void clipboardOfAnotherClientIsSavedAndRestored()
    {
        QProcess owner;
        owner.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "text/html"});
        QVERIFY(owner.waitForStarted(5000));
        owner.write("<b>from another client</b>");
        owner.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->mimeData()->hasFormat("text/html"), 5000);

        QtClipboardAccess access;
        const ClipboardSnapshot saved = access.save();
        QVERIFY(!saved.secret);
        QStringList formats;
        for (const auto &f : saved.formats) {
            formats << f.first;
            QVERIFY2(!ClipboardAccess::isBookkeepingFormat(f.first), qPrintable(f.first));
        }
        QVERIFY2(formats.contains("text/html"), qPrintable(formats.join(',')));

        access.publishText("dictated", "marker");
        QTRY_VERIFY_WITH_TIMEOUT(owner.state() == QProcess::NotRunning, 5000); // it lost the selection to us
        QVERIFY(access.holdsMarker("marker"));
        access.restore(saved);
        QVERIFY(!access.holdsMarker("marker"));

        // Read back by another client, as the user's next paste would.
        QProcess reader;
        reader.start("xclip", {"-o", "-selection", "clipboard", "-t", "text/html"});
        // We own the selection now: the event loop must turn to serve it.
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 5000);
        QCOMPARE(reader.readAllStandardOutput(), QByteArray("<b>from another client</b>"));
    }

    void clipboardMarkedSecretByAnotherClientIsNotKept()
    {
        QProcess owner;
        owner.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"});
        QVERIFY(owner.waitForStarted(5000));
        owner.write("secret");
        owner.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"), 5000);
        const ClipboardSnapshot saved = QtClipboardAccess().save();
        QVERIFY(saved.secret);
        QVERIFY(saved.formats.isEmpty());
        owner.kill();
        owner.waitForFinished(5000);
    }
};

QTEST_MAIN(TestX11DesktopServices)
#include "tst_x11desktopservices.moc"
