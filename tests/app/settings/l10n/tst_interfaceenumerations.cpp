/*
 * Checks the raw-text readers of the interface enums. The lenient language and appearance readers
 * ignore letter case but not surrounding whitespace, and fall back to ro and dark. The transition
 * sound reader matches letter case exactly and falls back to hero. Strict readers reject any
 * inexact text, and every case must round-trip through its raw text. Further tests pin case counts
 * and order, the appearance to colour-scheme map, the system sound names and how avatar preset ids
 * are repaired.
 */
#include "common/appappearance.h"
#include "common/applanguage.h"
#include "common/onboardingstep.h"
#include "common/processingtransitionsound.h"
#include "common/profileavatarpreset.h"

#include <QTest>

class TstInterfaceEnumerations : public QObject
{
    Q_OBJECT

private slots:
    void appLanguageLenientReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AppLanguage>("expected");
        QTest::newRow("en") << "en" << AppLanguage::en;
        QTest::newRow("EN") << "EN" << AppLanguage::en;
        QTest::newRow("En") << "En" << AppLanguage::en;
        QTest::newRow("RO") << "RO" << AppLanguage::ro;
        // Any unrecognised language, de included, reads as ro; padded text such as " en" is not
        // trimmed first.
        QTest::newRow("de") << "de" << AppLanguage::ro;
        QTest::newRow("empty") << "" << AppLanguage::ro;
        QTest::newRow("leading blank") << " en" << AppLanguage::ro;
        QTest::newRow("trailing newline") << "en\n" << AppLanguage::ro;
    }
    void appLanguageLenientReader()
    {
        QFETCH(QString, text);
        QFETCH(AppLanguage, expected);
        QCOMPARE(appLanguageFromRawValueOrDefault(text), expected);
    }

    void appAppearanceLenientReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AppAppearance>("expected");
        QTest::newRow("Light") << "Light" << AppAppearance::light;
        QTest::newRow("SYSTEM") << "SYSTEM" << AppAppearance::system;
        QTest::newRow("dark") << "dark" << AppAppearance::dark;
        // Only system, light and dark are known, in any letter case; auto, empty text and a
        // trailing blank all read as dark.
        QTest::newRow("auto") << "auto" << AppAppearance::dark;
        QTest::newRow("empty") << "" << AppAppearance::dark;
        QTest::newRow("trailing blank") << "light " << AppAppearance::dark;
    }
    void appAppearanceLenientReader()
    {
        QFETCH(QString, text);
        QFETCH(AppAppearance, expected);
        QCOMPARE(appAppearanceFromRawValueOrDefault(text), expected);
    }

    void transitionSoundLenientReaderDoesNotLowerCase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ProcessingTransitionSound>("expected");
        QTest::newRow("funk") << "funk" << ProcessingTransitionSound::funk;
        // Funk with a capital misses funk and falls back to hero.
        QTest::newRow("Funk") << "Funk" << ProcessingTransitionSound::hero;
        QTest::newRow("none") << "none" << ProcessingTransitionSound::none;
        QTest::newRow("ping") << "ping" << ProcessingTransitionSound::ping;
        QTest::newRow("empty") << "" << ProcessingTransitionSound::hero;
        QTest::newRow("blank") << " pop" << ProcessingTransitionSound::hero;
    }
    void transitionSoundLenientReaderDoesNotLowerCase()
    {
        QFETCH(QString, text);
        QFETCH(ProcessingTransitionSound, expected);
        QCOMPARE(processingTransitionSoundFromRawValueOrDefault(text), expected);
    }

    void strictReadersAreExact()
    {
        QVERIFY(!appLanguageFromRawValue(QStringLiteral("EN")));
        QVERIFY(!appAppearanceFromRawValue(QStringLiteral("Dark")));
        QVERIFY(!processingTransitionSoundFromRawValue(QStringLiteral("Hero")));
        QVERIFY(!profileAvatarPresetFromRawValue(QStringLiteral("Sparkles")));
        QCOMPARE(onboardingStepFromRawValue(QStringLiteral("dictationTest")), OnboardingStep::dictationTest);
        // Lower-cased, capitalised, empty and padded spellings are all rejected; only the exact
        // dictationTest matched above.
        for (const char *text : { "dictationtest", "Profile", "", "profile " })
            QVERIFY2(!onboardingStepFromRawValue(QString::fromLatin1(text)), text);
    }

    void everyCaseRoundTripsThroughItsRawText()
    {
        for (AppLanguage value : appLanguageAllCases())
            QCOMPARE(appLanguageFromRawValue(rawValue(value)), value);
        for (AppAppearance value : appAppearanceAllCases())
            QCOMPARE(appAppearanceFromRawValue(rawValue(value)), value);
        for (ProcessingTransitionSound value : processingTransitionSoundAllCases())
            QCOMPARE(processingTransitionSoundFromRawValue(rawValue(value)), value);
        for (ProfileAvatarPreset value : profileAvatarPresetAllCases())
            QCOMPARE(profileAvatarPresetFromRawValue(rawValue(value)), value);
        for (OnboardingStep value : onboardingStepAllCases())
            QCOMPARE(onboardingStepFromRawValue(rawValue(value)), value);
    }

    void caseOrder()
    {
        // Pins the case lists: language starts with ro and appearance with system. The 15 sounds
        // run from none to ping with hero at index 11, the four presets start with person, and the
        // four onboarding steps end with completed.
        QCOMPARE(appLanguageAllCases().size(), 2u);
        QCOMPARE(appLanguageAllCases().front(), AppLanguage::ro);
        QCOMPARE(appAppearanceAllCases().size(), 3u);
        QCOMPARE(rawValue(appAppearanceAllCases().front()), QStringLiteral("system"));
        const auto sounds = processingTransitionSoundAllCases();
        QCOMPARE(sounds.size(), 15u);
        QCOMPARE(sounds.front(), ProcessingTransitionSound::none);
        QCOMPARE(sounds.back(), ProcessingTransitionSound::ping);
        QCOMPARE(sounds[11], ProcessingTransitionSound::hero);
        QCOMPARE(profileAvatarPresetAllCases().size(), 4u);
        QCOMPARE(profileAvatarPresetAllCases().front(), ProfileAvatarPreset::person);
        QCOMPARE(onboardingStepAllCases().size(), 4u);
        QCOMPARE(rawValue(onboardingStepAllCases().back()), QStringLiteral("completed"));
    }

    void appearanceMapsToAColourScheme()
    {
        // System appearance has no fixed colour scheme, so it maps to no value.
        QCOMPARE(colorScheme(AppAppearance::system), std::nullopt);
        QCOMPARE(colorScheme(AppAppearance::light), AppColorScheme::light);
        QCOMPARE(colorScheme(AppAppearance::dark), AppColorScheme::dark);
    }

    void soundNames()
    {
        QCOMPARE(systemSoundName(ProcessingTransitionSound::none), std::nullopt);
        for (ProcessingTransitionSound sound : processingTransitionSoundAllCases()) {
            if (sound == ProcessingTransitionSound::none)
                continue;
            const QString raw = rawValue(sound);
            // Every sound other than none is named by its raw text with the first letter
            // upper-cased, so funk gives Funk.
            QCOMPARE(systemSoundName(sound), raw.left(1).toUpper() + raw.mid(1));
        }
        QCOMPARE(systemSoundName(ProcessingTransitionSound::sosumi), QStringLiteral("Sosumi"));
        QCOMPARE(systemSoundName(ProcessingTransitionSound::hero), QStringLiteral("Hero"));
    }

    void avatarPresetRepair_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ProfileAvatarPreset>("preset");
        QTest::newRow("person") << "person.crop.circle.fill" << ProfileAvatarPreset::person;
        QTest::newRow("work") << "briefcase.circle.fill" << ProfileAvatarPreset::work;
        QTest::newRow("spark") << "sparkles" << ProfileAvatarPreset::spark;
        QTest::newRow("voice") << "waveform.circle.fill" << ProfileAvatarPreset::voice;
        QTest::newRow("unknown") << "star.fill" << ProfileAvatarPreset::person;
        QTest::newRow("case differs") << "Sparkles" << ProfileAvatarPreset::person;
        QTest::newRow("blank") << "sparkles " << ProfileAvatarPreset::person;
        QTest::newRow("empty") << "" << ProfileAvatarPreset::person;
    }
    void avatarPresetRepair()
    {
        QFETCH(QString, text);
        QFETCH(ProfileAvatarPreset, preset);
        // Normalising keeps only exact preset ids. Unknown, differently cased, padded or empty
        // text becomes person, and the id form returns that preset's raw text.
        QCOMPARE(profileAvatarPresetNormalized(text), preset);
        QCOMPARE(profileAvatarPresetNormalizedID(text), rawValue(preset));
        QCOMPARE(profileAvatarPresetDefault(), ProfileAvatarPreset::person);
    }
};

QTEST_GUILESS_MAIN(TstInterfaceEnumerations)
#include "tst_interfaceenumerations.moc"
