#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "shell/appicon.h"
#include "shell/dictationservices.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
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
    }
};

QTEST_MAIN(ShellWiringTest)
#include "tst_shellwiring.moc"
