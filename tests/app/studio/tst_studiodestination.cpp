/*
 * Checks the StudioDestinations table without a GUI: seven destinations in sidebar order, each
 * with its raw value and icon, the round trip from raw value back to destination, exact-match
 * parsing, and titles that change with the app language.
 */
#include "studio/studiodestination.h"

#include <QtTest>

class StudioDestinationTest : public QObject
{
    Q_OBJECT

private slots:
    void tableInSidebarOrder()
    {
        // Both lists are indexed in step with allCases.
        const QStringList raw{"commandCenter", "profile", "dictationLive", "history", "templates", "health", "settings"};
        const QStringList icons{"command.circle", "person.crop.circle", "waveform.circle", "clock.arrow.circlepath",
                                "wand.and.stars", "stethoscope", "gearshape"};
        QCOMPARE(StudioDestinations::allCases.size(), std::size_t(7));
        for (int i = 0; i < 7; ++i) {
            const StudioDestination d = StudioDestinations::allCases[i];
            QCOMPARE(StudioDestinations::rawValue(d), raw[i]);
            QCOMPARE(StudioDestinations::icon(d), icons[i]);
            QCOMPARE(StudioDestinations::fromRawValue(raw[i]), std::optional<StudioDestination>(d));
        }
    }

    void rawValuesAreExact()
    {
        QCOMPARE(StudioDestinations::fromRawValue("history"), std::optional(StudioDestination::history));
        // Parsing is case-sensitive, does no trimming, and maps an empty string to no destination.
        QCOMPARE(StudioDestinations::fromRawValue("History"), std::nullopt);
        QCOMPARE(StudioDestinations::fromRawValue(""), std::nullopt);
        QCOMPARE(StudioDestinations::fromRawValue("history "), std::nullopt);
    }

    void titlesFollowTheLanguage()
    {
        QCOMPARE(StudioDestinations::title(StudioDestination::health, AppLanguage::en), QStringLiteral("Health"));
        QCOMPARE(StudioDestinations::title(StudioDestination::commandCenter, AppLanguage::en),
                 QStringLiteral("Command Center"));
        // The Romanian title is only required to differ from the English one, so the translation
        // itself is not fixed here.
        QVERIFY(StudioDestinations::title(StudioDestination::health, AppLanguage::ro)
                != StudioDestinations::title(StudioDestination::health, AppLanguage::en));
    }
};

QTEST_GUILESS_MAIN(StudioDestinationTest)
#include "tst_studiodestination.moc"
