/*
 * Checks the L10n label helpers, which turn enum values, language codes, counts and partial
 * strings into English or Romanian display text, by comparing each call with a literal string.
 * Each `_data` slot fills rows that QTest feeds, one row at a time, to the slot of the same name
 * without the suffix, which reads the columns with QFETCH. The slots share no state, so they can
 * run in any order. All expected Romanian is plain ASCII, with no diacritics.
 */
#include "settings/l10n/l10n.h"

#include <QTest>

class TstL10nLabels : public QObject
{
    Q_OBJECT

private slots:
    void names()
    {
        // The first argument of appLanguageName is the language being named and the second is the
        // language the label is written in.
        const auto en = AppLanguage::en;
        const auto ro = AppLanguage::ro;
        // Romanian named in Romanian gives "Romana", and English named in Romanian gives
        // "Engleza"; the two English rows below mirror these.
        QCOMPARE(L10n::appLanguageName(AppLanguage::ro, ro), QStringLiteral("Romana"));
        QCOMPARE(L10n::appLanguageName(AppLanguage::en, ro), QStringLiteral("Engleza"));
        QCOMPARE(L10n::appLanguageName(AppLanguage::en, en), QStringLiteral("English"));
        QCOMPARE(L10n::appLanguageName(AppLanguage::ro, en), QStringLiteral("Romanian"));

        // Only the system case is checked in English; light and dark are checked through their
        // Romanian words.
        QCOMPARE(L10n::appAppearanceName(AppAppearance::system, en), QStringLiteral("System"));
        QCOMPARE(L10n::appAppearanceName(AppAppearance::light, ro), QStringLiteral("Luminos"));
        QCOMPARE(L10n::appAppearanceName(AppAppearance::dark, ro), QStringLiteral("Intunecat"));

        QCOMPARE(L10n::performanceModeName(DictationPerformanceMode::faster, en), QStringLiteral("Faster"));
        QCOMPARE(L10n::performanceModeName(DictationPerformanceMode::faster, ro), QStringLiteral("Mai rapid"));
        QCOMPARE(L10n::performanceModeName(DictationPerformanceMode::maxQuality, en), QStringLiteral("Max quality"));
        QCOMPARE(L10n::performanceModeName(DictationPerformanceMode::maxQuality, ro),
                 QStringLiteral("Calitate maxima"));

        // The engine label is checked in Romanian only, and it keeps the same text as in English.
        QCOMPARE(L10n::transcriptionEngineName(TranscriptionEngineOption::whisperCLI, ro),
                 QStringLiteral("whisper.cpp (CLI, local)"));

        // Avatar labels are not the enum names: person shows "Default" in English and "Standard"
        // in Romanian, and work shows "Office" in Romanian.
        QCOMPARE(L10n::profileAvatarName(ProfileAvatarPreset::person, en), QStringLiteral("Default"));
        QCOMPARE(L10n::profileAvatarName(ProfileAvatarPreset::person, ro), QStringLiteral("Standard"));
        QCOMPARE(L10n::profileAvatarName(ProfileAvatarPreset::work, ro), QStringLiteral("Office"));
        QCOMPARE(L10n::profileAvatarName(ProfileAvatarPreset::spark, en), QStringLiteral("Creative"));
        QCOMPARE(L10n::profileAvatarName(ProfileAvatarPreset::spark, ro), QStringLiteral("Creativ"));
        QCOMPARE(L10n::profileAvatarName(ProfileAvatarPreset::voice, en), QStringLiteral("Voice"));
        QCOMPARE(L10n::profileAvatarName(ProfileAvatarPreset::voice, ro), QStringLiteral("Dictare"));
    }

    // Names must come from each sound's own identity, so that reordering either list cannot shift
    // the labels.
    void transitionSoundNamesGoByName()
    {
        // The keys are declared in another order than the sounds: a positional
        // mapping would give "Hero" for funk.
        const char *expected[] = { "None", "Funk",   "Submarine", "Blow", "Morse", "Pop",   "Bottle", "Frog",
                                   "Purr", "Sosumi", "Tink",      "Hero", "Glass", "Basso", "Ping" };
        // The `expected` array holds one English name per sound, in the order this call returns
        // the cases, and the loop indexes both by the same `i`.
        const auto sounds = processingTransitionSoundAllCases();
        for (std::size_t i = 0; i < sounds.size(); ++i) {
            QCOMPARE(L10n::transitionSoundName(sounds[i], AppLanguage::en), QString::fromLatin1(expected[i]));
            // The none sound is skipped here because its Romanian label is translated; every other
            // sound keeps its English name in Romanian.
            if (sounds[i] != ProcessingTransitionSound::none)
                QCOMPARE(L10n::transitionSoundName(sounds[i], AppLanguage::ro), QString::fromLatin1(expected[i]));
        }
        // Checks none and hero directly, so the two ends of the mismatch named above are pinned by
        // name.
        QCOMPARE(L10n::transitionSoundName(ProcessingTransitionSound::none, AppLanguage::ro),
                 QStringLiteral("Fara sunet"));
        QCOMPARE(L10n::transitionSoundName(ProcessingTransitionSound::hero, AppLanguage::ro), QStringLiteral("Hero"));
    }

    // Listed codes map to language names. Any other input is echoed back upper-cased, with no
    // trimming and no matching, and empty input gives empty output. The auto row keeps the same
    // text in both languages.
    void transcriptionLanguageName_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("romanian");
        QTest::newRow("ro") << "ro" << "Romanian" << "Romana";
        QTest::newRow("en") << "en" << "English" << "Engleza";
        QTest::newRow("auto") << "auto" << "Auto-detect" << "Auto-detect";
        QTest::newRow("es") << "es" << "Spanish" << "Spaniola";
        QTest::newRow("fr") << "fr" << "French" << "Franceza";
        QTest::newRow("de") << "de" << "German" << "Germana";
        QTest::newRow("it") << "it" << "Italian" << "Italiana";
        QTest::newRow("pt") << "pt" << "Portuguese" << "Portugheza";
        // Matching is exact-case, so "EN" is not found; upper-casing it again leaves "EN".
        QTest::newRow("capitals are no listed code") << "EN" << "EN" << "EN";
        // A region code is not reduced to its base language: "pt-br" is not matched, and it comes
        // back as "PT-BR".
        QTest::newRow("region") << "pt-br" << "PT-BR" << "PT-BR";
        // The leading blank is kept, so the code does not match "ro" and it stays in the
        // upper-cased echo.
        QTest::newRow("untrimmed") << " ro" << " RO" << " RO";
        QTest::newRow("empty") << "" << "" << "";
        // Full Unicode upper-casing turns the sharp s into two letters, so the 6-character input
        // becomes the 7-character "STRASSE".
        QTest::newRow("full upper-case mapping") << QString::fromUtf8("stra\u00dfe") << "STRASSE" << "STRASSE";
    }
    void transcriptionLanguageName()
    {
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, romanian);
        QCOMPARE(L10n::transcriptionLanguageName(code, AppLanguage::en), english);
        QCOMPARE(L10n::transcriptionLanguageName(code, AppLanguage::ro), romanian);
    }

    // The number must be printed with no locale formatting: no group separator, a plain minus
    // sign, and the full 64-bit range.
    void counts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("number");
        QTest::newRow("zero") << qint64(0) << "0";
        // A count of 1 still uses the plural word, for example "1 selected".
        QTest::newRow("one has no singular") << qint64(1) << "1";
        QTest::newRow("no group separator") << qint64(12345) << "12345";
        QTest::newRow("negative") << qint64(-7) << "-7";
        // The largest qint64 must print with all its 19 digits.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9223372036854775807";
    }
    void counts()
    {
        QFETCH(qint64, count);
        QFETCH(QString, number);
        // The history count keeps the word " total" in Romanian too, while the selected and pinned
        // counts change their words.
        QCOMPARE(L10n::historyCount(count, AppLanguage::en), number + " total");
        QCOMPARE(L10n::historyCount(count, AppLanguage::ro), number + " total");
        QCOMPARE(L10n::selectedCount(count, AppLanguage::en), number + " selected");
        QCOMPARE(L10n::selectedCount(count, AppLanguage::ro), number + " selectate");
        QCOMPARE(L10n::pinnedCount(count, AppLanguage::en), "Pinned: " + number + ".");
        QCOMPARE(L10n::pinnedCount(count, AppLanguage::ro), "Fixate: " + number + ".");
    }

    // Step and total are printed as given, with no clamping or checks: 4/3 and -1/0 pass through
    // unchanged.
    void onboardingProgressKeepsNumbersUnchanged()
    {
        QCOMPARE(L10n::onboardingProgress(4, 3, AppLanguage::en), QStringLiteral("Progress: 4/3"));
        QCOMPARE(L10n::onboardingProgress(1, 3, AppLanguage::ro), QStringLiteral("Progres: 1/3"));
        QCOMPARE(L10n::onboardingProgress(-1, 0, AppLanguage::en), QStringLiteral("Progress: -1/0"));
    }

    void composedLabels()
    {
        // languageLabel upper-cases the code instead of naming the language: "ro" becomes "RO". An
        // empty code leaves the prefix followed by a single blank.
        QCOMPARE(L10n::languageLabel(QStringLiteral("ro"), AppLanguage::en), QStringLiteral("Language: RO"));
        QCOMPARE(L10n::languageLabel(QString(), AppLanguage::ro), QStringLiteral("Limba: "));
        QCOMPARE(L10n::languageLabel(QStringLiteral("pt-br"), AppLanguage::ro), QStringLiteral("Limba: PT-BR"));

        // copyTitle joins the verb, one blank and the argument, so an empty argument still leaves
        // the trailing blank.
        QCOMPARE(L10n::copyTitle(QString(), AppLanguage::en), QStringLiteral("Copy "));
        QCOMPARE(L10n::copyTitle(QStringLiteral("Raw"), AppLanguage::en), QStringLiteral("Copy Raw"));
        QCOMPARE(L10n::copyTitle(QStringLiteral("Brut"), AppLanguage::ro), QStringLiteral("Copiaza Brut"));

        // No value and an empty string both fall back to the localized unknown-target text.
        QCOMPARE(L10n::pasteTargetLabel(std::nullopt, AppLanguage::en), QStringLiteral("Pasted to: Unknown target"));
        QCOMPARE(L10n::pasteTargetLabel(QString(), AppLanguage::en), QStringLiteral("Pasted to: Unknown target"));
        QCOMPARE(L10n::pasteTargetLabel(QString(), AppLanguage::ro),
                 QStringLiteral("Lipire in: Destinatie necunoscuta"));
        QCOMPARE(L10n::pasteTargetLabel(QStringLiteral("Firefox"), AppLanguage::ro),
                 QStringLiteral("Lipire in: Firefox"));
        // Blanks are a name, used as they are.
        QCOMPARE(L10n::pasteTargetLabel(QStringLiteral("  "), AppLanguage::en), QStringLiteral("Pasted to:   "));
    }

    // Each DictationState factory maps to one fixed label per language. An error's message never
    // reaches the label, as the two error rows show.
    void dictationStateLabel_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("romanian");
        QTest::newRow("idle") << DictationState::idle() << "Ready" << "Gata";
        QTest::newRow("recording") << DictationState::recording() << "Recording" << "Inregistrare";
        QTest::newRow("transcribing") << DictationState::transcribing() << "Transcribing" << "Transcriere";
        QTest::newRow("optimizing") << DictationState::optimizingQuality() << "Optimizing quality..."
                                    << "Optimizare calitate...";
        QTest::newRow("refining") << DictationState::refining() << "Refining" << "Rafinare";
        QTest::newRow("pasting") << DictationState::pasting() << "Pasting" << "Lipire";
        QTest::newRow("done") << DictationState::done() << "Done" << "Finalizat";
        QTest::newRow("error") << DictationState::error(QStringLiteral("Microphone access denied")) << "Error"
                               << "Eroare";
        QTest::newRow("error without message") << DictationState::error(QString()) << "Error" << "Eroare";
    }
    void dictationStateLabel()
    {
        QFETCH(DictationState, state);
        QFETCH(QString, english);
        QFETCH(QString, romanian);
        QCOMPARE(L10n::dictationStateLabel(state, AppLanguage::en), english);
        QCOMPARE(L10n::dictationStateLabel(state, AppLanguage::ro), romanian);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication instead of a GUI application, so the test runs
// without a display.
QTEST_GUILESS_MAIN(TstL10nLabels)
#include "tst_l10nlabels.moc"
