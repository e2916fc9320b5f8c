// The desktop services against a real X server (scripts/with-test-desktop:
// Xvfb + openbox), with xdotool as the user's keyboard and mouse, and real
// programs (xterm, a GTK dialog) as paste targets.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "design/murmopalette.h"
#include "desktop/globalhotkeymanager.h"
#include "desktop/overlaypanelcontroller.h"
#include "desktop/systempasteservice.h"
#include "platform/clipboardaccess.h"
#include "platform/platformfactory.h"
#include "platform/synthetickeyboard.h"

#include "framegaps.h"
#include "netactivewindow.h"

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>

namespace {

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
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

constexpr int kWaitMs = 30000;

// Pastes as the dictation does (on the service's timers) and waits for the answer.
PasteTargetCapture paste(SystemPasteService &service, const QString &text)
{
    QObject context;
    std::optional<PasteTargetCapture> delivered;
    service.pasteAsync(text, AppLanguage::en, &context, [&](const PasteTargetCapture &capture) { delivered = capture; });
    QElapsedTimer waited;
    waited.start();
    while (!delivered && waited.elapsed() < kWaitMs)
        QTest::qWait(5);
    return delivered.value_or(PasteTargetCapture{});
}

// Another program with a text field, started for one test and ended with it.
class Program
{
public:
    Program(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QProcess &process() { return m_process; }
    // Whether the window manager made its window the active one.
    bool isActive() const
    {
        QProcess xdotoolProcess;
        xdotoolProcess.start("xdotool", {"getactivewindow", "getwindowpid"});
        xdotoolProcess.waitForFinished(kWaitMs);
        return xdotoolProcess.readAllStandardOutput().trimmed().toLongLong() == m_process.processId();
    }

private:
    QProcess m_process;
};

// The test's own field stands for another program's: its text comes by the
// keystroke, as every program's but Murmo's own does.
PasteServiceDependencies byKeystroke()
{
    PasteServiceDependencies dependencies;
    dependencies.ownFocus = [] { return nullptr; };
    return dependencies;
}

// Sends no key: reads, right after the keystroke, what the focused program
// would paste, the clipboard as the X server hands it out then. It reads as
// a window of this process, which the tests give the focus, and at the time
// a keystroke would have brought it: a property change of a window of its
// own comes back stamped with the server's time, which Qt takes for its
// request as it takes a key's.
class ReadingKeyboard : public SyntheticKeyboard, private QAbstractNativeEventFilter
{
public:
    ReadingKeyboard()
    {
        m_window.create();
        xcb_connection_t *connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        xcb_intern_atom_reply_t *tick = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, 15, "MURMO_TEST_TICK"), nullptr);
        m_tick = tick ? tick->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(tick);
        qApp->installNativeEventFilter(this);
    }
    ~ReadingKeyboard() override { qApp->removeNativeEventFilter(this); }
    bool isKeyDown(int) const override { return false; }
    PasteKeystroke sendPasteShortcut(PasteShortcut, int) override
    {
        xcb_connection_t *connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(m_window.winId()), m_tick,
                            XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(connection);
        ++m_ticks;
        return PasteKeystroke::sent;
    }
    QStringList pasted;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_property_notify_event_t *>(message);
        if (eventType != "xcb_generic_event_t" || (event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY
            || event->atom != m_tick || m_ticks == 0)
            return false;
        --m_ticks;
        // Once Qt has taken the event's time.
        QTimer::singleShot(0, &m_context, [this] { pasted << QGuiApplication::clipboard()->text(); });
        return false;
    }

    QWindow m_window;
    xcb_atom_t m_tick = XCB_ATOM_NONE;
    int m_ticks = 0;
    QObject m_context;
};

// The platform's clipboard, counting the hand-backs made while another
// program's window held the clipboard: each took it from that program.
class WatchedClipboard : public ClipboardAccess
{
public:
    WatchedClipboard(std::shared_ptr<ClipboardAccess> inner, uint32_t otherWindow)
        : m_inner(std::move(inner)), m_otherWindow(otherWindow)
    {
    }
    bool supportsPrimary() const override { return m_inner->supportsPrimary(); }
    void askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied) override
    {
        m_inner->askSave(selection, std::move(copied));
    }
    bool publishText(Selection selection, const QString &text, const QByteArray &marker, quint64 targetWindow,
                     int othersWaitMs) override
    {
        return m_inner->publishText(selection, text, marker, targetWindow, othersWaitMs);
    }
    void askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                             std::function<void(Held)> answer) override
    {
        m_inner->askHoldsPublication(selection, marker, text, std::move(answer));
    }
    bool restore(Selection selection, const ClipboardSnapshot &snapshot) override
    {
        xcb_connection_t *connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        xcb_atom_t atom = XCB_ATOM_PRIMARY;
        if (selection == Selection::clipboard) {
            xcb_intern_atom_reply_t *interned =
                xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 9, "CLIPBOARD"), nullptr);
            atom = interned ? interned->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(interned);
        }
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
        if (owner && owner->owner == m_otherWindow)
            ++handBacksOverTheirs;
        std::free(owner);
        return m_inner->restore(selection, snapshot);
    }
    std::optional<quint64> changeCount(Selection selection) const override { return m_inner->changeCount(selection); }
    void watchTargetRead(Selection selection, const QByteArray &marker, const QString &text, quint64 targetWindow,
                         std::function<void(TargetRead)> outcome) override
    {
        m_inner->watchTargetRead(selection, marker, text, targetWindow, std::move(outcome));
    }
    void stopWatchingTargetRead(Selection selection, const QByteArray &marker) override
    {
        m_inner->stopWatchingTargetRead(selection, marker);
    }
    int handBacksOverTheirs = 0;

private:
    std::shared_ptr<ClipboardAccess> m_inner;
    uint32_t m_otherWindow;
};

} // namespace

class TestDesktopX11 : public QObject
{
    Q_OBJECT

    std::unique_ptr<QLineEdit> field;
    QList<int> heldKeys;

    void holdKey(int keyCode)
    {
        QVERIFY(run("xdotool", {"keydown", QString::number(keyCode)}));
        heldKeys << keyCode;
    }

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
    void cleanup()
    {
        for (int keyCode : std::as_const(heldKeys))
            run("xdotool", {"keyup", QString::number(keyCode)});
        heldKeys.clear();
        field.reset();
    }

    void hotkeyReportsOncePerHold()
    {
        GlobalHotkeyManager manager;
        QString calls;
        manager.onKeyDown = [&] { calls += 'd'; };
        manager.onKeyUp = [&] { calls += 'u'; };
        manager.onChord = [&] { calls += 'c'; };
        manager.start();
        QVERIFY(manager.isRunning());
        // A press is heard once the watch is in place, which start() does not wait for.
        QTRY_VERIFY_WITH_TIMEOUT(manager.isListening(), kWaitMs);
        QVERIFY(threadNames().contains("Murmo.GlobalHot")); // the kernel keeps 15 characters

        // A hold with the key repeating, then a second hold.
        QVERIFY(run("xdotool", {"keydown", "108"}));
        QVERIFY(run("xdotool", {"keydown", "108"}));
        QVERIFY(run("xdotool", {"keyup", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(calls, QString("du"), kWaitMs);
        QVERIFY(run("xdotool", {"keydown", "108", "keyup", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(calls, QString("dudu"), kWaitMs);
        // Typing with Right Alt as AltGr: two keys during one hold make one chord.
        QVERIFY(run("xdotool", {"keydown", "108", "key", "24", "key", "25", "keyup", "108"}));
        QTRY_COMPARE_WITH_TIMEOUT(calls, QString("dududcu"), kWaitMs);
        QTest::qWait(100);
        QCOMPARE(calls, QString("dududcu"));

        manager.stop();
        // stop() has joined the reading thread (no handler call runs or
        // follows); the kernel drops the finished thread's task entry a moment
        // later, on its own.
        QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains("Murmo.GlobalHot"), kWaitMs);
        QVERIFY(run("xdotool", {"keydown", "108", "keyup", "108"}));
        QTest::qWait(200);
        QCOMPARE(calls, QString("dududcu"));
    }

    void pastesIntoTheFocusedFieldAndRestoresTheClipboard()
    {
        focusField();
        QApplication::clipboard()->setText("known text");
        SystemPasteService service(byKeystroke());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        const PasteTargetCapture capture = paste(service, "Hello from the microphone.");
        QCOMPARE(capture.appName, QString("Murmo Test Target"));
        QCOMPARE(capture.bundleID, std::optional<QString>("tst_desktopx11"));
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("Hello from the microphone."), kWaitMs);
        QVERIFY(restored.wait(kWaitMs));
        QCOMPARE(restored.at(0).at(0).toBool(), true);
        // Qt asks with the time of the last event it handled: once it has
        // heard of the hand-back, that is no earlier than it.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), QString("known text"), kWaitMs);
    }

    // A Ctrl+V sent while Right Alt is down would arrive as Ctrl+Alt+V.
    void waitsForTheHotkeyToComeUp()
    {
        focusField();
        QApplication::clipboard()->setText("known text");
        QVERIFY(run("xdotool", {"keydown", "108"}));
        QVERIFY(QProcess::startDetached("sh", {"-c", "sleep 0.4; xdotool keyup 108"}));
        SystemPasteService service(byKeystroke());
        paste(service, "typed after release");
        QVERIFY(!PlatformFactory::syntheticKeyboard()->isKeyDown(GlobalHotkeyManager::targetKeyCode));
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("typed after release"), kWaitMs);
    }

    // A modifier the user still holds is added by the server to synthetic
    // keys: Ctrl+V would arrive as Ctrl+Alt+V and paste nothing.
    void heldModifierDoesNotSwallowThePaste_data()
    {
        QTest::addColumn<int>("modifier");
        QTest::newRow("Left Alt") << 64;
        QTest::newRow("Shift") << 50;
        QTest::newRow("Super") << 133;
    }
    void heldModifierDoesNotSwallowThePaste()
    {
        QFETCH(int, modifier);
        focusField();
        holdKey(modifier);
        SystemPasteService service(byKeystroke());
        paste(service, "held through the paste");
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("held through the paste"), kWaitMs);
        // The user's hold is given back after the keystroke.
        QVERIFY(PlatformFactory::syntheticKeyboard()->isKeyDown(modifier));
    }

    void heldLeftAltIntoAGtkField()
    {
        // Writes its field's text as a line at every change.
        Program gtk(MURMO_GTK_TEXT_FIELD, {"GTK paste target"});
        QVERIFY(gtk.process().waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(gtk.isActive(), kWaitMs);
        holdKey(64);
        SystemPasteService service(byKeystroke());
        const PasteTargetCapture capture = paste(service, "into GTK");
        QCOMPARE(capture.appName, QString("Gtk-text-field"));
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen += gtk.process().readAllStandardOutput()).contains("\ninto GTK\n"), kWaitMs);
    }

    // xterm has no paste key for the clipboard: it gets the PRIMARY
    // selection on Shift+Insert, and both selections are given back.
    void pastesIntoARealXterm()
    {
        QTemporaryDir dir;
        const QString received = dir.filePath("line");
        const QByteArray text = "echo into xterm";
        QApplication::clipboard()->setText("known text");
        QApplication::clipboard()->setText("known selection", QClipboard::Selection);
        // Reads exactly the pasted bytes, as they come, into a file.
        Program xterm("xterm", {"-e", "sh", "-c", "stty -icanon -echo; head -c \"$1\" > \"$0\"", received,
                                QString::number(text.size())});
        QVERIFY(xterm.process().waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(xterm.isActive(), kWaitMs);
        holdKey(64); // with Left Alt held, as well
        SystemPasteService service(byKeystroke());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        const PasteTargetCapture capture = paste(service, QString::fromLatin1(text));
        QCOMPARE(capture.appName, QString("XTerm"));
        QSignalSpy ended(&xterm.process(), &QProcess::finished);
        QVERIFY(xterm.process().state() == QProcess::NotRunning || ended.wait(kWaitMs));
        QFile line(received);
        QVERIFY(line.open(QIODevice::ReadOnly));
        QCOMPARE(line.readAll(), text);
        QVERIFY(restored.size() > 0 || restored.wait(kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), QString("known text"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(QClipboard::Selection), QString("known selection"),
                                  kWaitMs);
    }

    // xterm pastes PRIMARY: a bridge that keeps taking the CLIPBOARD (every
    // 40 ms, less than the pause before the keystroke) takes nothing it reads.
    // Every paste goes in, and the CLIPBOARD is left to the bridge.
    void xtermPastesWhileTheClipboardIsContested()
    {
        QTemporaryDir dir;
        const QString received = dir.filePath("typed");
        Program xterm("xterm", {"-e", "sh", "-c", "stty -icanon -echo; exec cat > \"$0\"", received});
        QVERIFY(xterm.process().waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(xterm.isActive(), kWaitMs);
        const QString theirs = QStringLiteral("the bridge's text");
        Program bridge(MURMO_CLIPBOARD_BRIDGE, {"40", theirs});
        QVERIFY(bridge.process().waitForReadyRead(kWaitMs));
        QVERIFY(bridge.process().readLine().startsWith("ready"));
        PasteServiceDependencies dependencies = byKeystroke();
        dependencies.hotkeyHeld = [] { return false; };
        dependencies.restoreDelayMs = 200;
        SystemPasteService service(dependencies);
        QSignalSpy handedBack(&service, &SystemPasteService::restoreFinished);
        const auto typed = [&] {
            QFile file(received);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QString expected;
        int pasted = 0;
        for (int i = 1; i <= 10; ++i) {
            const QString text = QStringLiteral("dictation %1;").arg(i);
            const PasteTargetCapture capture = paste(service, text);
            pasted += capture.pasted() ? 1 : 0;
            if (!capture.pasted())
                continue;
            expected += text;
            QTRY_COMPARE_WITH_TIMEOUT(typed(), expected, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(handedBack.size(), pasted, kWaitMs);
        }
        qInfo("xterm beside a bridge taking the CLIPBOARD every 40 ms: %d of 10 pasted", pasted);
        QCOMPARE(pasted, 10);
        QCOMPARE(typed(), expected);
    }

    // A program that takes the clipboard back every few milliseconds, as
    // remote-desktop and virtual-machine clipboard bridges do: the X server
    // refuses many of our claims (the program's are later than the last
    // event Qt handled), while Qt goes on saying it holds the clipboard.
    // None of that program's text may be pasted in the transcript's place,
    // no paste may be claimed that did not go in, and no hand-back may take
    // the clipboard from that program. Once it has ended, pastes go in again.
    void aProgramThatKeepsTakingTheClipboard_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::newRow("every 10 ms") << 10;
        QTest::newRow("every 40 ms") << 40;
    }
    void aProgramThatKeepsTakingTheClipboard()
    {
        QFETCH(int, periodMs);
        focusField();
        Program bridge(MURMO_CLIPBOARD_BRIDGE, {QString::number(periodMs), "the bridge's text"});
        QVERIFY(bridge.process().waitForReadyRead(kWaitMs));
        const QList<QByteArray> ready = bridge.process().readLine().trimmed().split(' ');
        QCOMPARE(ready.value(0), QByteArray("ready"));
        auto keyboard = std::make_shared<ReadingKeyboard>();
        auto clipboard = std::make_shared<WatchedClipboard>(PlatformFactory::clipboard(), ready.value(1).toUInt());
        PasteServiceDependencies dependencies = byKeystroke();
        dependencies.keyboard = keyboard;
        dependencies.clipboard = clipboard;
        dependencies.hotkeyHeld = [] { return false; };
        dependencies.restoreDelayMs = 200;
        SystemPasteService service(dependencies);
        QSignalSpy handedBack(&service, &SystemPasteService::restoreFinished);

        int sent = 0, claimed = 0;
        const QString theirs = QStringLiteral("the bridge's text");
        for (int i = 1; i <= 20; ++i) {
            const QString text = QStringLiteral("dictation %1").arg(i);
            const qsizetype before = keyboard->pasted.size();
            const PasteTargetCapture capture = paste(service, text);
            const QStringList got = keyboard->pasted.mid(before);
            // The bridge may take the clipboard between the keystroke and the
            // read: then its text is read, and the paste is not claimed.
            QVERIFY2(got.isEmpty() || got == QStringList{text} || got == QStringList{theirs},
                     qPrintable(got.join(" | ")));
            QCOMPARE(capture.pasted(), got == QStringList{text});
            sent += capture.outcome == PasteTargetCapture::Outcome::notSent ? 0 : 1;
            claimed += capture.pasted() ? 1 : 0;
        }
        qInfo("a bridge taking the clipboard every %d ms: %d of 20 keystrokes sent, %d claimed as pasted, each with "
              "the transcript",
              periodMs, sent, claimed);
        // Every paste ends with its hand-back, sent or not.
        QTRY_COMPARE_WITH_TIMEOUT(handedBack.size(), 20, kWaitMs);
        QCOMPARE(clipboard->handBacksOverTheirs, 0);

        bridge.process().closeWriteChannel();
        QSignalSpy ended(&bridge.process(), &QProcess::finished);
        QVERIFY(bridge.process().state() == QProcess::NotRunning || ended.wait(kWaitMs));
        const PasteTargetCapture capture = paste(service, "after the bridge");
        QVERIFY(capture.pasted());
        QCOMPARE(keyboard->pasted.last(), QString("after the bridge"));
    }

    // A program that owns the clipboard and never answers (a hung one), or
    // says which formats it offers and never sends their data (a remote
    // desktop's or virtual machine's clipboard bridge that fetches it
    // lazily), when a dictation is released: Murmo's windows keep drawing (a
    // 10 ms timer stands for their frames), the paste goes in without Qt's
    // five-second wait for the data, and nothing is handed back over that
    // program, nothing could be had from it. The paste is asked for while
    // that program is still being asked (the paste then waits for the
    // questions' time-outs, holding nothing up), or after it has been given
    // up on; the dictation starts long after that program took the
    // clipboard, or right after, before this process has heard of it.
    void anOwnerThatSendsNothingFreezesNothing_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("transcriptionMs");
        QTest::addColumn<bool>("takenLongBefore");
        for (const QString &owner : {QStringLiteral("--silent"), QStringLiteral("--lazy")}) {
            const char *kind = owner == "--silent" ? "answers nobody" : "offers formats, never sends them";
            for (const bool longBefore : {true, false}) {
                const char *taken = longBefore ? "taken long before" : "taken right before";
                QTest::addRow("%s, %s, paste asked for while it is being asked", kind, taken)
                    << owner << 100 << longBefore;
                QTest::addRow("%s, %s, pasted after it was given up on", kind, taken) << owner << 1500 << longBefore;
            }
        }
    }
    void anOwnerThatSendsNothingFreezesNothing()
    {
        QFETCH(QString, owner);
        QFETCH(int, transcriptionMs);
        QFETCH(bool, takenLongBefore);
        focusField();
        QSignalSpy changed(QApplication::clipboard(), &QClipboard::changed);
        Program silent(MURMO_CLIPBOARD_BRIDGE, {"0", "the other program's text", owner});
        QVERIFY(silent.process().waitForReadyRead(kWaitMs));
        const QList<QByteArray> ready = silent.process().readLine().trimmed().split(' ');
        QCOMPARE(ready.value(0), QByteArray("ready"));
        if (takenLongBefore)
            QTRY_VERIFY_WITH_TIMEOUT(changed.contains(QVariantList{QVariant::fromValue(QClipboard::Clipboard)}), kWaitMs);
        auto clipboard = std::make_shared<WatchedClipboard>(PlatformFactory::clipboard(), ready.value(1).toUInt());
        PasteServiceDependencies dependencies = byKeystroke();
        dependencies.clipboard = clipboard;
        dependencies.restoreDelayMs = 200;
        SystemPasteService service(dependencies);
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);

        FrameGaps frames;
        // As the dictation does: the clipboard is looked at when the
        // transcription starts, and the paste follows when it is done.
        service.prepareAhead();
        QTest::qWait(transcriptionMs);
        const QString text = QStringLiteral("dictated over a program that sends nothing");
        const qint64 pasteAskedAt = frames.elapsed();
        const PasteTargetCapture capture = paste(service, text);
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), text, kWaitMs);
        const qint64 textAfter = frames.elapsed() - pasteAskedAt;
        frames.stop();
        QVERIFY(restored.wait(kWaitMs));
        qInfo("%s: the text in the field %lld ms after the paste was asked for; the longest gap between frames %lld ms",
              QTest::currentDataTag(), textAfter, frames.longest());
        QVERIFY(capture.pasted());
        QCOMPARE(restored.at(0).at(0).toBool(), false);
        QCOMPARE(clipboard->handBacksOverTheirs, 0);
        QCOMPARE(QApplication::clipboard()->text(), text);
        QVERIFY2(frames.longest() < 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(frames.longest())));
        // At most the questions' time-outs, never Qt's five seconds for the data.
        QVERIFY2(textAfter < 4500, qPrintable(QStringLiteral("the text came %1 ms after the paste").arg(textAfter)));
    }

    // A program that sends what it holds in parts (INCR, as programs do with
    // data bigger than one request carries; a bridge passes each on as it
    // comes from the other side, here every 40 ms) gets it back whole after
    // the paste, read part by part while frames keep coming.
    void aTextSentInPartsComesBackWhole()
    {
        focusField();
        const QString line = QStringLiteral("one line of a long log the user copied before dictating.\n");
        const int lines = 4000; // about 230 KB: 4 parts and the empty one that ends them
        Program owner(MURMO_CLIPBOARD_BRIDGE,
                      {"0", line, "--repeat", QString::number(lines), "--incr", "65536", "--part-delay", "40"});
        QVERIFY(owner.process().waitForReadyRead(kWaitMs));
        QVERIFY(owner.process().readLine().startsWith("ready"));
        PasteServiceDependencies dependencies = byKeystroke();
        dependencies.restoreDelayMs = 200;
        SystemPasteService service(dependencies);
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);

        FrameGaps frames;
        service.prepareAhead();
        QTest::qWait(100);
        const QString text = QStringLiteral("dictated over a long copied log");
        QVERIFY(paste(service, text).pasted());
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), text, kWaitMs);
        frames.stop();
        QVERIFY(restored.wait(kWaitMs));
        qInfo("the longest gap between frames %lld ms", frames.longest());
        QCOMPARE(restored.at(0).at(0).toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text().size(), line.size() * lines, kWaitMs);
        const QString back = QApplication::clipboard()->text();
        QVERIFY(back == line.repeated(lines));
        QVERIFY2(frames.longest() < 100,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(frames.longest())));
    }

    // A program that takes the clipboard on a timer a little slower than the
    // pause before the keystroke (a clipboard bridge): it may take it right
    // after the keystroke, before the target has read our text, and the
    // target then pastes that program's text. Such a paste is never claimed:
    // every paste claimed put the transcript into the field. A field in a
    // program of its own, Qt's and GTK's, reads it from the X server; one
    // busy for 300 ms when the keystroke arrives reads it long after the
    // keystroke went out, and the paste is judged only once it has.
    void aProgramThatTakesTheClipboardRightAfterTheKeystroke_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("pastes");
        for (int periodMs : {70, 80}) {
            QTest::addRow("Qt field, every %d ms", periodMs)
                << QStringLiteral(MURMO_QT_TEXT_FIELD) << QStringList() << periodMs << 20;
            QTest::addRow("GTK field, every %d ms", periodMs)
                << QStringLiteral(MURMO_GTK_TEXT_FIELD) << QStringList() << periodMs << 20;
        }
        const QStringList busy{"--busy-ms", "300"};
        QTest::addRow("Qt field busy 300 ms, every 200 ms") << QStringLiteral(MURMO_QT_TEXT_FIELD) << busy << 200 << 12;
        QTest::addRow("GTK field busy 300 ms, every 200 ms") << QStringLiteral(MURMO_GTK_TEXT_FIELD) << busy << 200 << 12;
    }
    void aProgramThatTakesTheClipboardRightAfterTheKeystroke()
    {
        QFETCH(QString, field);
        QFETCH(QStringList, options);
        QFETCH(int, periodMs);
        QFETCH(int, pastes);
        const QString theirs = QStringLiteral("the bridge's text");
        Program target(field, options + QStringList{"paste target"});
        QVERIFY(target.process().waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(target.isActive(), kWaitMs);
        Program bridge(MURMO_CLIPBOARD_BRIDGE, {QString::number(periodMs), theirs});
        QVERIFY(bridge.process().waitForReadyRead(kWaitMs));
        QVERIFY(bridge.process().readLine().startsWith("ready"));
        PasteServiceDependencies dependencies = byKeystroke();
        dependencies.hotkeyHeld = [] { return false; };
        dependencies.restoreDelayMs = options.isEmpty() ? 200 : 1000;
        SystemPasteService service(dependencies);

        // The field writes its whole text at every change, one line each.
        QByteArray output;
        QString shown;
        const auto fieldText = [&] {
            output += target.process().readAllStandardOutput();
            const qsizetype end = output.lastIndexOf('\n');
            const qsizetype start = end > 0 ? output.lastIndexOf('\n', end - 1) + 1 : 0;
            return end < 0 ? QString() : QString::fromUtf8(output.mid(start, end - start));
        };
        int claimedRight = 0, claimedTheirs = 0, unclaimedTheirs = 0, unclaimedRight = 0, notSent = 0;
        for (int i = 1; i <= pastes; ++i) {
            const QString text = QStringLiteral("dictation %1;").arg(i);
            QObject context;
            std::optional<PasteTargetCapture> capture;
            bool handedBackToo = false;
            service.pasteAsync(
                text, AppLanguage::en, &context, [&](const PasteTargetCapture &judged) { capture = judged; },
                [&] { handedBackToo = true; });
            QTRY_VERIFY_WITH_TIMEOUT(capture.has_value(), kWaitMs);
            if (capture->outcome == PasteTargetCapture::Outcome::notSent) {
                ++notSent;
                continue;
            }
            QTRY_VERIFY_WITH_TIMEOUT(fieldText() != shown, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(handedBackToo, kWaitMs);
            const QString now = fieldText();
            QVERIFY2(now.startsWith(shown), qPrintable(now));
            const QString arrived = now.mid(shown.size());
            shown = now;
            QVERIFY2(arrived == text || arrived == theirs, qPrintable(arrived));
            if (capture->pasted())
                ++(arrived == text ? claimedRight : claimedTheirs);
            else
                ++(arrived == text ? unclaimedRight : unclaimedTheirs);
        }
        qInfo("%s: %d pasted and claimed; %d of the other program's text claimed as pasted; %d of it not claimed; "
              "%d pasted but not claimed; %d keystrokes not sent",
              QTest::currentDataTag(), claimedRight, claimedTheirs, unclaimedTheirs, unclaimedRight, notSent);
        QCOMPARE(claimedTheirs, 0);
    }

    // A clipboard manager that takes every new text over within
    // milliseconds (through XFixes), or copies it into PRIMARY as GNOME's
    // does with "synchronise clipboards" on: its read of our text waits, so
    // the target reads from us, where its read is seen. Every paste is
    // judged read, names its program, and its text arrives; the manager
    // gets what the clipboard holds once the paste is over, the user's
    // contents handed back.
    void aManagersReadWaitsForTheTargets_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("manager");
        QTest::newRow("Qt field, a manager that takes each text over")
            << QStringLiteral(MURMO_QT_TEXT_FIELD) << QStringList{"target"} << "--take-over";
        QTest::newRow("GTK field, a manager that takes each text over")
            << QStringLiteral(MURMO_GTK_TEXT_FIELD) << QStringList{"target"} << "--take-over";
        QTest::newRow("xterm, a manager that copies each text into PRIMARY")
            << QStringLiteral("xterm") << QStringList{"-e", "sh", "-c", "stty -icanon -echo; exec cat"} << "--sync-primary";
    }
    void aManagersReadWaitsForTheTargets()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, manager);
        Program target(program, arguments);
        QVERIFY(target.process().waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(target.isActive(), kWaitMs);
        Program keeper(QStringLiteral(MURMO_CLIPBOARD_MANAGER), {manager});
        QVERIFY(keeper.process().waitForReadyRead(kWaitMs));
        QVERIFY(keeper.process().readLine().startsWith("ready"));
        QApplication::clipboard()->setText(QStringLiteral("the user's"));
        PasteServiceDependencies dependencies = byKeystroke();
        // Long enough for a loaded machine: a read seen is judged at once.
        dependencies.readWaitMs = 15000;
        SystemPasteService service(dependencies);
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QByteArray typed;
        for (int round = 1; round <= 3; ++round) {
            const QString text = QStringLiteral("beside a manager %1;").arg(round);
            const PasteTargetCapture capture = paste(service, text);
            QVERIFY2(capture.pasted(), qPrintable(QStringLiteral("round %1 judged %2").arg(round).arg(int(capture.outcome))));
            QVERIFY(capture.appName != QLatin1String("Unknown target"));
            if (program != QLatin1String("xterm")) {
                QTRY_VERIFY_WITH_TIMEOUT((typed += target.process().readAllStandardOutput()).contains(text.toUtf8()),
                                         kWaitMs);
            }
            // The manager had its copy once the paste was over.
            QByteArray said;
            QTRY_VERIFY2_WITH_TIMEOUT((said += keeper.process().readAll()).contains("took"), said.constData(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(restored.size(), round, kWaitMs);
        }
    }

    // While recording, the meter's frames reach the screen: it shows the
    // moving ring.
    void overlayFramesReachTheScreen()
    {
        OverlayPanelController overlay;
        overlay.show(DictationState::recording(), AppLanguage::en);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.panel(), 5000));
        QWidget *panel = overlay.panel();
        QTRY_VERIFY(!overlay.isFading());
        QImage shown;
        auto ringInk = [&] {
            shown = panel->screen()->grabWindow(panel->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            int count = 0;
            for (int i = 0; i < 360; i += 5) {
                const double a = i * M_PI / 180;
                const QPoint p(int(75 + std::cos(a) * 40), int(75 + std::sin(a) * 40));
                count += qGray(shown.pixel(p)) > 140 ? 1 : 0;
            }
            return count;
        };
        for (int tick = 0; tick < 10; ++tick) {
            overlay.updateAudioLevel(1.0);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY2(ringInk() > 5, "no ring on the screen");
        if (!PlatformFactory::supportsTranslucentWindows()) {
            // The dark disc lies under the frames, up to its rim.
            const QColor disc = MurmoPalette::ink().dark();
            const QColor rim = shown.pixelColor(75, 3);
            QVERIFY2(std::abs(rim.red() - disc.red()) < 24 && std::abs(rim.green() - disc.green()) < 24
                         && std::abs(rim.blue() - disc.blue()) < 24,
                     qPrintable(rim.name()));
        }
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

        // Without a compositor the panel is a dark disc: the X window itself
        // is shaped to it, while Qt paints and flushes one plain rectangle.
        if (!PlatformFactory::supportsTranslucentWindows()) {
            QVERIFY(overlay.panel()->mask().isEmpty());
            QCOMPARE(overlay.panel()->windowHandle()->mask(), QRegion(QRect(0, 0, 150, 150), QRegion::Ellipse));
        }

        // Even a click on it leaves the focus where it was.
        const QPoint centre = overlay.panel()->geometry().center();
        QVERIFY(run("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"}));
        QTest::qWait(300);
        QCOMPARE(netActiveWindow(), field->winId());
        QVERIFY(field->hasFocus());

        // And a paste while the overlay shows still lands in the field.
        overlay.show(DictationState::pasting(), AppLanguage::en);
        SystemPasteService service(byKeystroke());
        paste(service, "through the overlay");
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("through the overlay"), kWaitMs);
        QVERIFY(netActiveWindow() != overlay.panel()->winId());

        overlay.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!overlay.panel()->isVisible(), 3000);
    }
};

QTEST_MAIN(TestDesktopX11)
#include "tst_desktopx11.moc"
