// The desktop services against a real X server (scripts/with-test-desktop:
// Xvfb + openbox), with xdotool as the user's keyboard and mouse.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "desktop/globalhotkeymanager.h"
#include "desktop/overlaypanelcontroller.h"
#include "desktop/systempasteservice.h"
#include "platform/platformfactory.h"
#include "platform/synthetickeyboard.h"

namespace {

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

// The window the window manager calls active, 0 when none.
WId netActiveWindow()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_ACTIVE_WINDOW"});
    xprop.waitForFinished(5000);
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression("window id # (0x[0-9a-fA-F]+)").match(out);
    return m.hasMatch() ? WId(m.captured(1).toULongLong(nullptr, 16)) : WId(0);
}

QStringList threadNames()
{
    QStringList names;
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromLatin1(comm.readAll()).trimmed();
    }
    return names;
}

} // namespace

class TestDesktopX11 : public QObject
{
    Q_OBJECT

    std::unique_ptr<QLineEdit> field;

    void focusField()
    {
        field = std::make_unique<QLineEdit>();
        field->setWindowTitle("target");
        field->setGeometry(200, 300, 400, 40);
        field->show();
        field->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(field.get(), 10000));
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(netActiveWindow(), field->winId(), 5000);
    }

private slots:
    void initTestCase()
    {
        if (!PlatformFactory::hasX11Display())
            QSKIP("needs an X11 display: run through scripts/with-test-desktop");
        QCoreApplication::setApplicationName("Murmo Test Target");
        QVERIFY(GlobalHotkeyManager::checkAccessibility());
    }
    void cleanup() { field.reset(); }

    void hotkeyReportsOncePerHold()
    {
        GlobalHotkeyManager manager;
        QString calls;
        manager.onKeyDown = [&] { calls += 'd'; };
        manager.onKeyUp = [&] { calls += 'u'; };
        manager.start();
        QVERIFY(manager.isRunning());
        QVERIFY(threadNames().contains("Murmo.GlobalHot")); // the kernel keeps 15 characters

        // A hold with the key repeating, Shift tapped in between, then a second hold.
        QVERIFY(run("xdotool", {"keydown", "108"}));
        QVERIFY(run("xdotool", {"keydown", "108"}));
        QVERIFY(run("xdotool", {"key", "50"}));
        QVERIFY(run("xdotool", {"keyup", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(calls, QString("du"), 5000);
        QVERIFY(run("xdotool", {"keydown", "108", "keyup", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(calls, QString("dudu"), 5000);
        QTest::qWait(100);
        QCOMPARE(calls, QString("dudu"));

        manager.stop();
        // stop() has joined the reading thread (no handler call runs or
        // follows); the kernel drops the finished thread's task entry a moment
        // later, on its own.
        QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains("Murmo.GlobalHot"), 5000);
        QVERIFY(run("xdotool", {"keydown", "108", "keyup", "108"}));
        QTest::qWait(200);
        QCOMPARE(calls, QString("dudu"));
    }

    void pastesIntoTheFocusedFieldAndRestoresTheClipboard()
    {
        focusField();
        QApplication::clipboard()->setText("known text");
        SystemPasteService service;
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        const PasteTargetCapture capture = service.paste("Hello from the microphone.", AppLanguage::en);
        QCOMPARE(capture.appName, QString("Murmo Test Target"));
        QCOMPARE(capture.bundleID, std::optional<QString>("tst_desktopx11"));
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("Hello from the microphone."), 5000);
        QVERIFY(restored.wait(5000));
        QCOMPARE(restored.at(0).at(0).toBool(), true);
        QCOMPARE(QApplication::clipboard()->text(), QString("known text"));
    }

    // A Ctrl+V sent while Right Alt is down would arrive as Ctrl+Alt+V.
    void waitsForTheHotkeyToComeUp()
    {
        focusField();
        QApplication::clipboard()->setText("known text");
        QVERIFY(run("xdotool", {"keydown", "108"}));
        QVERIFY(QProcess::startDetached("sh", {"-c", "sleep 0.4; xdotool keyup 108"}));
        SystemPasteService service;
        service.paste("typed after release", AppLanguage::en);
        QVERIFY(!PlatformFactory::syntheticKeyboard()->isKeyDown(GlobalHotkeyManager::targetKeyCode));
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("typed after release"), 5000);
    }

    void overlayNeverBecomesTheActiveWindow()
    {
        focusField();
        OverlayPanelController overlay;
        overlay.show(DictationState::recording(), AppLanguage::en);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.panel(), 5000));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(overlay.panel()->pos().y(), available.top() + 8);
        for (double level : {0.2, 0.7, 1.0}) {
            overlay.updateAudioLevel(level);
            QTest::qWait(100);
            QCOMPARE(netActiveWindow(), field->winId());
        }

        // Even a click on it leaves the focus where it was.
        const QPoint centre = overlay.panel()->geometry().center();
        QVERIFY(run("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
        QTest::qWait(300);
        QCOMPARE(netActiveWindow(), field->winId());
        QVERIFY(field->hasFocus());

        // And a paste while the overlay shows still lands in the field.
        overlay.show(DictationState::pasting(), AppLanguage::en);
        SystemPasteService service;
        service.paste("through the overlay", AppLanguage::en);
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("through the overlay"), 5000);
        QVERIFY(netActiveWindow() != overlay.panel()->winId());

        overlay.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!overlay.panel()->isVisible(), 3000);
    }
};

QTEST_MAIN(TestDesktopX11)
#include "tst_desktopx11.moc"
