#include "desktop/systempasteservice.h"
#include "dictation/dictationflowservices.h"
#include "platform/headless/headlessdesktop.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "shell/appicon.h"
#include "shell/dictationservices.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QtTest>

// What the composition root wires besides the controller.
class ShellWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void appearanceIsAppliedAtStartAndOnEveryChange()
    {
        SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
        settings.setAppearance(AppAppearance::dark);
        QList<AppAppearance> applied;
        followAppearance(settings, [&](AppAppearance a) { applied << a; });
        QCOMPARE(applied, QList<AppAppearance>{AppAppearance::dark});
        settings.setAppearance(AppAppearance::light);
        settings.setAppearance(AppAppearance::system);
        QCOMPARE(applied, (QList<AppAppearance>{AppAppearance::dark, AppAppearance::light, AppAppearance::system}));
    }

    // Each paste is judged, then handed back after its own keystroke; a
    // keystroke that never went out, or text typed straight into a field of
    // our own, leaves nothing to hand back. The outcome reaches the
    // dictation as the paste service gave it.
    void eachPasteIsJudgedThenHandedBack()
    {
        struct Keyboard : SyntheticKeyboard
        {
            PasteKeystroke answer = PasteKeystroke::sent;
            bool isKeyDown(int) const override { return false; }
            PasteKeystroke sendPasteShortcut(PasteShortcut, int) override { return answer; }
        };
        struct Window : ActiveWindowProbe
        {
            bool ours = false;
            std::optional<ActiveWindowInfo> activeWindow() const override
            {
                return ActiveWindowInfo{QStringLiteral("Editor"), QString(), QString(), ours};
            }
        };
        auto keyboard = std::make_shared<Keyboard>();
        auto window = std::make_shared<Window>();
        QLineEdit field;
        PasteServiceDependencies deps;
        deps.keyboard = keyboard;
        deps.activeWindow = window;
        deps.hotkeyHeld = [] { return false; };
        deps.ownFocus = [&field] { return &field; };
        deps.keystrokeDelayMs = 0;
        // Long enough for the second paste to go out before the first is handed back.
        deps.restoreDelayMs = 1000;
        const std::unique_ptr<DictationPaster> paster = makeSystemDictationPaster(deps);
        QObject context;
        QStringList events;
        auto paste = [&](const QString &text) {
            paster->paste(
                text, AppLanguage::en, &context,
                [&events, text](const PasteTargetCapture &target) {
                    static const char *outcomes[] = {"read", "not sent", "taken", "unread"};
                    events << QStringLiteral("%1 %2 in %3").arg(outcomes[int(target.outcome)], text, target.appName);
                },
                [&events, text] { events << QStringLiteral("back ") + text; });
        };
        // The second dictation pastes while the first's clipboard is still
        // out: each hand-back ends its own paste.
        paste(QStringLiteral("first"));
        QTRY_COMPARE(events, (QStringList{"read first in Editor"}));
        paste(QStringLiteral("second"));
        QTRY_COMPARE(events, (QStringList{"read first in Editor", "read second in Editor", "back first", "back second"}));

        keyboard->answer = PasteKeystroke::noKeyboard;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^paste keystroke not sent")));
        paste(QStringLiteral("third"));
        QTRY_COMPARE(events.mid(4), (QStringList{"not sent third in Editor", "back third"}));

        window->ours = true;
        paste(QStringLiteral("fourth"));
        QTRY_COMPARE(events.mid(6), (QStringList{"read fourth in Editor", "back fourth"}));
        QCOMPARE(field.text(), QStringLiteral("fourth"));
    }

    // The icon is compiled in; one that is missing or unreadable leaves the
    // default icon and says so once, and the launch goes on.
    void appIconFromTheResources()
    {
        QApplication::setWindowIcon(QIcon());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^application icon :/murmo/app/missing.png "
                                                                             "is missing.*keeping the default icon$")));
        QVERIFY(!applyAppIcon(QStringLiteral(":/murmo/app/missing.png")));
        QVERIFY(QApplication::windowIcon().isNull());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be read")));
        QVERIFY(!applyAppIcon(QStringLiteral(MURMO_SOURCE_DIR "/resources/app/murmo.desktop.in")));
        QVERIFY(QApplication::windowIcon().isNull());

        QVERIFY(applyAppIcon());
        QVERIFY(QFile::exists(defaultAppIconResource()));
        QVERIFY(defaultAppIconResource().startsWith(QStringLiteral(":/")));
        QVERIFY(!QApplication::windowIcon().isNull());
        QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(256, 256));

        const QIcon icon = QApplication::windowIcon();
        const QImage full = icon.pixmap(QSize(256, 256)).toImage();
        QCOMPARE(full, QImage(defaultAppIconResource()).convertToFormat(full.format()));
        QCOMPARE(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
        QCOMPARE(icon.pixmap(QSize(400, 300)).size(), QSize(256, 256));
    }
};

QTEST_MAIN(ShellWiringTest)
#include "tst_shellwiring.moc"
