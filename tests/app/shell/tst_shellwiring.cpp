#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "shell/dictationservices.h"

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
};

QTEST_MAIN(ShellWiringTest)
#include "tst_shellwiring.moc"
