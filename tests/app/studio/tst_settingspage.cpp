// The Settings page over a real preferences file: every control writes its
// key and follows the store back, the option lists keep their order and
// language, and the page's own rules (unknown codes, volumes, the time-out,
// the endpoint and path notes, the updater's states) hold.

#include "core/ollamaconfiguration.h"
#include "design/studiobuttonstyle.h"
#include "design/toggleswitch.h"
#include "settings/l10n/l10n.h"
#include "studio/murmostudiowindow.h"
#include "studio/settingsenginetab.h"
#include "studio/settingsgeneraltab.h"
#include "studio/settingspathcheck.h"
#include "studio/settingsrefinementtab.h"
#include "studio/settingswidgets.h"
#include "studio/studiorouter.h"

#include "settingspagerig.h"
#include "updatebackenddouble.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace SettingsPageTest;

namespace {

using Use = std::function<void(SettingsPage &)>;
using Change = std::function<void(SettingsStore &)>;
using Shown = std::function<QString(SettingsPage &)>;

// Each tab as the user reaches it: chosen first (it is built then).
SettingsGeneralTab &general(SettingsPage &page)
{
    page.setCurrentTab(SettingsPage::Tab::general);
    return *page.generalTab();
}
SettingsEngineTab &engine(SettingsPage &page)
{
    page.setCurrentTab(SettingsPage::Tab::engine);
    return *page.engineTab();
}
SettingsRefinementTab &refinement(SettingsPage &page)
{
    page.setCurrentTab(SettingsPage::Tab::refinement);
    return *page.refinementTab();
}

// Replaces what a field holds by typing, key by key.
void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

Use choose(std::function<SettingsPicker *(SettingsPage &)> picker, const QString &rawValue)
{
    return [picker, rawValue](SettingsPage &page) { QVERIFY(pick(picker(page), rawValue)); };
}

Shown selection(std::function<SettingsPicker *(SettingsPage &)> picker)
{
    return [picker](SettingsPage &page) { return picker(page)->selectedRawValue(); };
}

// A fake whisper-cli that leaves a mark if anything ever runs it.
QString writeScript(const QString &path, const QString &marker, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
    file.close();
    file.setPermissions(permissions);
    return path;
}

} // namespace

class SettingsPageTest_ : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QLocale::setDefault(QLocale::c());
    }

    // Each control as a user works it: the key and value land in the
    // preferences file; a change of the store shows in the control.
    void everyControlWritesThroughAndFollowsBack_data()
    {
        QTest::addColumn<SettingsPage::Tab>("tab");
        QTest::addColumn<Use>("use");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("written");
        QTest::addColumn<Change>("change");
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<QString>("expectedShown");

        using T = SettingsPage::Tab;
        const auto appearance = [](SettingsPage &p) { return general(p).appearancePicker(); };
        const auto uiLanguage = [](SettingsPage &p) { return general(p).uiLanguagePicker(); };
        const auto transcription = [](SettingsPage &p) { return general(p).transcriptionLanguagePicker(); };
        const auto engineOption = [](SettingsPage &p) { return engine(p).enginePicker(); };
        const auto performance = [](SettingsPage &p) { return engine(p).performancePicker(); };
        const auto sound = [](SettingsPage &p) { return engine(p).soundPicker(); };

        QTest::newRow("appearance") << T::general << choose(appearance, "light") << "murmo.appearance"
                                    << "text:light" << Change([](SettingsStore &s) { s.setAppearance(AppAppearance::system); })
                                    << selection(appearance) << "system";
        QTest::newRow("interface language")
            << T::general << choose(uiLanguage, "ro") << "murmo.uiLanguage" << "text:ro"
            << Change([](SettingsStore &s) { s.setUiLanguage(AppLanguage::en); }) << selection(uiLanguage) << "en";
        QTest::newRow("transcription language")
            << T::general << choose(transcription, "fr") << "murmo.language" << "text:fr"
            << Change([](SettingsStore &s) { s.setLanguage(QStringLiteral("de")); }) << selection(transcription) << "de";
        QTest::newRow("engine") << T::engine << choose(engineOption, "whisperCLI") << "murmo.transcriptionEngine"
                                << "text:whisperCLI" << Change([](SettingsStore &) {}) << selection(engineOption)
                                << "whisperCLI";
        QTest::newRow("whisper-cli path")
            << T::engine << Use([](SettingsPage &p) { typeInto(engine(p).binaryPathField()->field(), "/opt/w/whisper-cli"); })
            << "murmo.whisperBinaryPath" << "text:/opt/w/whisper-cli"
            << Change([](SettingsStore &s) { s.setWhisperBinaryPath(QStringLiteral("/usr/local/bin/whisper-cli")); })
            << Shown([](SettingsPage &p) { return engine(p).binaryPathField()->field()->text(); })
            << "/usr/local/bin/whisper-cli";
        QTest::newRow("model path")
            << T::engine << Use([](SettingsPage &p) { typeInto(engine(p).modelPathField()->field(), "/m/ggml-small.bin"); })
            << "murmo.modelPath" << "text:/m/ggml-small.bin"
            << Change([](SettingsStore &s) { s.setModelPath(QStringLiteral("/m/ggml-large-v3.bin")); })
            << Shown([](SettingsPage &p) { return engine(p).modelPathField()->field()->text(); })
            << "/m/ggml-large-v3.bin";
        QTest::newRow("performance mode")
            << T::engine << choose(performance, "maxQuality") << "murmo.performanceMode" << "text:maxQuality"
            << Change([](SettingsStore &s) { s.setPerformanceMode(DictationPerformanceMode::faster); })
            << selection(performance) << "faster";
        QTest::newRow("transition sound")
            << T::engine << choose(sound, "frog") << "murmo.processingTransitionSound" << "text:frog"
            << Change([](SettingsStore &s) { s.setProcessingTransitionSound(ProcessingTransitionSound::none); })
            << selection(sound) << "none";
        QTest::newRow("processing volume")
            << T::engine << Use([](SettingsPage &p) { engine(p).volumeSlider()->setValue(7); })
            << "murmo.processingTransitionSoundVolume" << "double:0.34999999999999998"
            << Change([](SettingsStore &s) { s.setProcessingTransitionSoundVolume(0.8); })
            << Shown([](SettingsPage &p) {
                   return QString::number(engine(p).volumeSlider()->value()) + QLatin1Char(' ')
                       + engine(p).volumeLabel()->text();
               })
            << "16 80%";
        QTest::newRow("preview volume")
            << T::engine << Use([](SettingsPage &p) { QTest::keyClick(engine(p).previewVolumeSlider(), Qt::Key_Left); })
            << "murmo.processingTransitionPreviewVolume" << "double:0.65000000000000002"
            << Change([](SettingsStore &s) { s.setProcessingTransitionPreviewVolume(0.05); })
            << Shown([](SettingsPage &p) {
                   return QString::number(engine(p).previewVolumeSlider()->value()) + QLatin1Char(' ')
                       + engine(p).previewVolumeLabel()->text();
               })
            << "1 5%";
        QTest::newRow("refinement switch")
            << T::refinement << Use([](SettingsPage &p) { QTest::mouseClick(refinement(p).refinementToggle(), Qt::LeftButton); })
            << "murmo.refinementEnabled" << "bool:false"
            << Change([](SettingsStore &s) { s.setRefinementEnabled(true); })
            << Shown([](SettingsPage &p) { return QString::number(refinement(p).refinementToggle()->isChecked()); })
            << "1";
        QTest::newRow("endpoint")
            << T::refinement
            << Use([](SettingsPage &p) { typeInto(refinement(p).endpointField()->field(), "https://ollama.lan:8443"); })
            << "murmo.ollamaEndpoint" << "text:https://ollama.lan:8443"
            << Change([](SettingsStore &s) { s.setOllamaEndpoint(QStringLiteral("http://localhost:11434")); })
            << Shown([](SettingsPage &p) { return refinement(p).endpointField()->field()->text(); })
            << "http://localhost:11434";
        QTest::newRow("model")
            << T::refinement << Use([](SettingsPage &p) { typeInto(refinement(p).modelField()->field(), "qwen2.5:7b"); })
            << "murmo.ollamaModel" << "text:qwen2.5:7b"
            << Change([](SettingsStore &s) { s.setOllamaModel(QStringLiteral("phi3")); })
            << Shown([](SettingsPage &p) { return refinement(p).modelField()->field()->text(); }) << "phi3";
        QTest::newRow("time-out")
            << T::refinement
            << Use([](SettingsPage &p) {
                   typeInto(refinement(p).timeoutField()->field(), "2.5");
                   QTest::keyClick(refinement(p).timeoutField()->field(), Qt::Key_Return);
               })
            << "murmo.ollamaTimeout" << "double:2.5" << Change([](SettingsStore &s) { s.setOllamaTimeout(30); })
            << Shown([](SettingsPage &p) { return refinement(p).timeoutField()->field()->text(); }) << "30";
        QTest::newRow("system prompt")
            << T::refinement
            << Use([](SettingsPage &p) {
                   QPlainTextEdit *editor = refinement(p).promptEditor();
                   editor->setFocus();
                   editor->selectAll();
                   QTest::keyClicks(editor, "Be brief.");
               })
            << "murmo.ollamaSystemPrompt" << "text:Be brief."
            << Change([](SettingsStore &s) { s.setOllamaSystemPrompt(QStringLiteral("Keep names.")); })
            << Shown([](SettingsPage &p) { return refinement(p).promptEditor()->toPlainText(); }) << "Keep names.";
    }

    void everyControlWritesThroughAndFollowsBack()
    {
        QFETCH(SettingsPage::Tab, tab);
        QFETCH(Use, use);
        QFETCH(QString, key);
        QFETCH(QString, written);
        QFETCH(Change, change);
        QFETCH(Shown, shown);
        QFETCH(QString, expectedShown);

        Rig rig;
        rig.page->setCurrentTab(tab);
        rig.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));

        use(*rig.page);
        QCOMPARE(describe(rig.onDisk(key)), written);

        change(*rig.settings);
        QCOMPARE(shown(*rig.page), expectedShown);
    }

    // The options of every picker in their order, named in the interface
    // language, and named anew the moment that language changes.
    void optionsKeepTheirOrderInBothLanguages()
    {
        Rig rig(AppLanguage::en);
        SettingsPage &page = *rig.page;
        struct Expected
        {
            SettingsPicker *picker;
            QStringList rawValues;
            QStringList english;
            QStringList romanian;
        };
        const QStringList sounds{ "Funk", "Blow", "Tink", "Pop", "Purr", "Morse", "Hero", "Submarine",
                                  "Glass", "Bottle", "Frog", "Basso", "Ping", "Sosumi" };
        const QList<Expected> all{
            { general(page).appearancePicker(), { "system", "light", "dark" }, { "System", "Light", "Dark" },
              { "Sistem", "Luminos", "Intunecat" } },
            { general(page).uiLanguagePicker(), { "ro", "en" }, { "Romanian", "English" }, { "Romana", "Engleza" } },
            { general(page).transcriptionLanguagePicker(),
              { "ro", "en", "auto", "es", "fr", "de", "it", "pt" },
              { "Romanian", "English", "Auto-detect", "Spanish", "French", "German", "Italian", "Portuguese" },
              { "Romana", "Engleza", "Auto-detect", "Spaniola", "Franceza", "Germana", "Italiana", "Portugheza" } },
            { engine(page).enginePicker(), { "whisperCLI" }, { "whisper.cpp (CLI, local)" }, { "whisper.cpp (CLI, local)" } },
            { engine(page).performancePicker(), { "faster", "maxQuality" }, { "Faster", "Max quality" },
              { "Mai rapid", "Calitate maxima" } },
            { engine(page).soundPicker(),
              { "funk", "blow", "tink", "pop", "purr", "morse", "hero", "submarine", "glass", "bottle", "frog",
                "basso", "ping", "sosumi", "none" },
              sounds + QStringList{ "None" }, sounds + QStringList{ "Fara sunet" } },
        };
        for (const Expected &e : all) {
            QCOMPARE(e.picker->rawValues(), e.rawValues);
            QCOMPARE(e.picker->labels(), e.english);
        }
        QCOMPARE(page.tabBar()->tab(0).title, QStringLiteral("General"));
        QCOMPARE(page.titleLabel()->text(), QStringLiteral("Settings"));
        QCOMPARE(engine(page).binaryPathField()->title(), QStringLiteral("Binary path"));

        QVERIFY(pick(general(page).uiLanguagePicker(), "ro"));
        for (const Expected &e : all) {
            QCOMPARE(e.picker->rawValues(), e.rawValues);
            QCOMPARE(e.picker->labels(), e.romanian);
        }
        QCOMPARE(page.tabBar()->tab(2).title, QStringLiteral("Rafinare"));
        QCOMPARE(page.titleLabel()->text(), QStringLiteral("Setari"));
        QCOMPARE(engine(page).binaryPathField()->title(), QStringLiteral("Cale binar"));
        QCOMPARE(refinement(page).endpointField()->title(), QStringLiteral("Endpoint Ollama"));
        QCOMPARE(general(page).hotkeyLabel()->text(), QStringLiteral("Right Alt"));
        // The selections survived the relabelling.
        QCOMPARE(general(page).uiLanguagePicker()->selectedRawValue(), QStringLiteral("ro"));
        QCOMPARE(engine(page).soundPicker()->selectedRawValue(), QStringLiteral("hero"));
    }

    // A stored code the list does not know shows no selection and is never
    // written over, whatever else happens on the page.
    void unknownStoredCodeIsNeitherShownNorOverwritten()
    {
        Rig rig(AppLanguage::en, { { QStringLiteral("murmo.language"), PreferenceValue::text(QStringLiteral("sv")) } });
        SettingsPicker *picker = general(*rig.page).transcriptionLanguagePicker();
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(picker->selectedRawValue(), QString());

        rig.page->show();
        QVERIFY(pick(general(*rig.page).uiLanguagePicker(), "ro"));
        QVERIFY(pick(general(*rig.page).appearancePicker(), "light"));
        rig.page->setCurrentTab(SettingsPage::Tab::engine);
        rig.page->hide();
        rig.page->show();
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(rig.settings->language(), QStringLiteral("sv"));
        QCOMPARE(describe(rig.onDisk("murmo.language")), QStringLiteral("text:sv"));

        QVERIFY(pick(picker, "it"));
        QCOMPARE(describe(rig.onDisk("murmo.language")), QStringLiteral("text:it"));
    }

    void volumeText_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.125 rounds up") << 0.125 << "13%";
        QTest::newRow("0.375 rounds up") << 0.375 << "38%";
        QTest::newRow("default") << 0.45 << "45%";
        QTest::newRow("full") << 1.0 << "100%";
        QTest::newRow("silent") << 0.0 << "0%";
        QTest::newRow("a hair below zero") << -0.001 << "0%";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0%";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "0%";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "0%";
        QTest::newRow("huge") << 1e300 << QString::number(1e302, 'f', 0) + "%";
    }

    void volumeText()
    {
        QFETCH(double, volume);
        QFETCH(QString, text);
        QCOMPARE(SettingsEngineTab::volumeText(volume), text);
    }

    // Every multiple of 5 % is a step of the slider, and the page never puts
    // a volume that is not a number into the store.
    void slidersStepByFivePercentAndWriteNoNaN()
    {
        Rig rig;
        QSlider *slider = engine(*rig.page).volumeSlider();
        for (int step = 0; step <= 20; ++step) {
            slider->setValue(step);
            QCOMPARE(engine(*rig.page).volumeLabel()->text(), QString::number(step * 5) + "%");
        }

        rig.settings->setProcessingTransitionSoundVolume(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(slider->value(), 0);
        QCOMPARE(engine(*rig.page).volumeLabel()->text(), QStringLiteral("0%"));
        QSignalSpy writes(rig.settings.get(), &SettingsStore::processingTransitionSoundVolumeChanged);
        QVERIFY(pick(general(*rig.page).uiLanguagePicker(), "ro"));
        QCOMPARE(writes.count(), 0);
        QVERIFY(std::isnan(rig.settings->processingTransitionSoundVolume()));

        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(rig.settings->processingTransitionSoundVolume(), 0.05);
    }

    // A wheel turned over a picker or a slider while scrolling the page
    // is left to the page (ignored, so it travels on to the scroll area) and
    // changes nothing; once the control has the focus it works the control.
    void wheelIsLeftToThePageUnlessTheControlHasFocus()
    {
        Rig rig;
        rig.page->setCurrentTab(SettingsPage::Tab::engine);
        rig.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
        const auto turn = [](QWidget *control) {
            const QPointF at = QPointF(control->rect().center());
            QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(control, &wheel);
            return wheel.isAccepted();
        };
        QWidget *picker = engine(*rig.page).soundPicker();
        QWidget *slider = engine(*rig.page).volumeSlider();
        rig.page->scrollArea()->setFocus();
        QVERIFY(!turn(picker));
        QVERIFY(!turn(slider));
        QCOMPARE(rig.settings->processingTransitionSound(), ProcessingTransitionSound::hero);
        QCOMPARE(rig.settings->processingTransitionSoundVolume(), 0.45);

        picker->setFocus();
        QVERIFY(turn(picker));
        QCOMPARE(rig.settings->processingTransitionSound(), ProcessingTransitionSound::submarine);
    }

    void previewPlaysTheChosenCueOnce()
    {
        Rig rig;
        SettingsEngineTab &tab = engine(*rig.page);
        rig.page->setCurrentTab(SettingsPage::Tab::engine);
        rig.page->show();
        QVERIFY(tab.previewButton()->isEnabled());

        QTest::mouseClick(tab.previewButton(), Qt::LeftButton);
        QTest::mouseClick(tab.previewButton(), Qt::LeftButton);
        QCOMPARE(rig.preview->calls, (QStringList{ "stop", "play hero 0.7", "stop", "play hero 0.7" }));

        rig.preview->calls.clear();
        QVERIFY(pick(tab.soundPicker(), "glass"));
        QTest::keyClick(tab.previewVolumeSlider(), Qt::Key_Home);
        QCOMPARE(rig.preview->calls, QStringList()); // neither a choice nor a volume plays anything
        QTest::mouseClick(tab.previewButton(), Qt::LeftButton);
        QCOMPARE(rig.preview->calls, (QStringList{ "stop", "play glass 0" }));

        QVERIFY(pick(tab.soundPicker(), "none"));
        QVERIFY(!tab.previewButton()->isEnabled());
        rig.preview->calls.clear();
        QTest::mouseClick(tab.previewButton(), Qt::LeftButton);
        QCOMPARE(rig.preview->calls, QStringList());
        rig.settings->setProcessingTransitionSound(ProcessingTransitionSound::ping);
        QVERIFY(tab.previewButton()->isEnabled());
    }

    // The time-out is read in the user's locale when editing ends; text
    // that is no number leaves the stored value; a value the client would
    // not use as it stands is kept, and the note says what is used.
    void timeoutFollowsTheLocale()
    {
        QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania));
        Rig rig;
        rig.page->setCurrentTab(SettingsPage::Tab::refinement);
        rig.page->show();
        SettingsRefinementTab &tab = refinement(*rig.page);
        QLineEdit *field = tab.timeoutField()->field();
        QCOMPARE(field->text(), QStringLiteral("10"));
        QVERIFY(tab.timeoutNote()->isHidden());

        const auto commit = [&](const QString &text) {
            typeInto(field, text);
            // Typing alone writes nothing.
            QCOMPARE(field->text(), text);
            QTest::keyClick(field, Qt::Key_Return);
        };
        commit(QStringLiteral("2,5"));
        QCOMPARE(describe(rig.onDisk("murmo.ollamaTimeout")), QStringLiteral("double:2.5"));
        QCOMPARE(field->text(), QStringLiteral("2,5"));

        commit(QStringLiteral("doua"));
        QCOMPARE(rig.settings->ollamaTimeout(), 2.5);
        QCOMPARE(field->text(), QStringLiteral("2,5"));

        commit(QStringLiteral("-3"));
        QCOMPARE(describe(rig.onDisk("murmo.ollamaTimeout")), QStringLiteral("double:-3"));
        QCOMPARE(field->text(), QStringLiteral("-3"));
        QVERIFY(!tab.timeoutNote()->isHidden());
        QCOMPARE(tab.timeoutNote()->text(), L10n::text(L10n::Key::settingsTimeoutUsedAs, AppLanguage::en));

        // As long as one likes is as long as the client waits at most.
        commit(QStringLiteral("1000000000"));
        QCOMPARE(rig.settings->ollamaTimeout(), 1e9);
        QVERIFY(!tab.timeoutNote()->isHidden());
        QCOMPARE(tab.timeoutNote()->text(), L10n::text(L10n::Key::settingsTimeoutUsedAsLongest, AppLanguage::en));

        commit(QStringLiteral("0,5"));
        QCOMPARE(rig.settings->ollamaTimeout(), 0.5);
        QVERIFY(tab.timeoutNote()->isHidden());
        QLocale::setDefault(QLocale::c());
    }

    void resetRestoresTheDefaultPromptExactly()
    {
        Rig rig(AppLanguage::en, { { QStringLiteral("murmo.ollamaSystemPrompt"),
                                     PreferenceValue::text(QStringLiteral("Keep\u00a0this")) } });
        SettingsRefinementTab &tab = refinement(*rig.page);
        rig.page->setCurrentTab(SettingsPage::Tab::refinement);
        rig.page->show();
        // Showing a prompt writes nothing back, not even the editor's reading
        // of a no-break space.
        QCOMPARE(rig.settings->ollamaSystemPrompt(), QStringLiteral("Keep\u00a0this"));

        QTest::mouseClick(tab.resetPromptButton(), Qt::LeftButton);
        const QString prompt = OllamaConfiguration::defaultSystemPrompt();
        QCOMPARE(prompt.toUtf8().size(), 361);
        QCOMPARE(rig.settings->ollamaSystemPrompt().toUtf8(), prompt.toUtf8());
        QCOMPARE(rig.onDisk("murmo.ollamaSystemPrompt").textValue().toUtf8(), prompt.toUtf8());
        QCOMPARE(tab.promptEditor()->toPlainText(), prompt);
        QVERIFY(tab.promptEditor()->minimumHeight() >= 140);
    }

    void serverRowsShowOnlyWhileRefinementIsOn()
    {
        Rig rig(AppLanguage::en, { { QStringLiteral("murmo.refinementEnabled"), PreferenceValue::boolean(false) } });
        SettingsRefinementTab &tab = refinement(*rig.page);
        rig.page->setCurrentTab(SettingsPage::Tab::refinement);
        rig.page->show();
        QVERIFY(tab.refinementToggle()->isVisible());
        for (QWidget *row : { static_cast<QWidget *>(tab.endpointField()), static_cast<QWidget *>(tab.modelField()),
                              static_cast<QWidget *>(tab.timeoutField()), static_cast<QWidget *>(tab.promptCard()) })
            QVERIFY(!row->isVisible());

        QTest::mouseClick(tab.refinementToggle(), Qt::LeftButton);
        for (QWidget *row : { static_cast<QWidget *>(tab.endpointField()), static_cast<QWidget *>(tab.modelField()),
                              static_cast<QWidget *>(tab.timeoutField()), static_cast<QWidget *>(tab.promptCard()) })
            QVERIFY(row->isVisible());
        QCOMPARE(tab.modelField()->field()->text(), QStringLiteral("llama3.2:3b"));
        QCOMPARE(tab.timeoutField()->field()->text(), QStringLiteral("10"));
    }

    void endpointNote_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("kind"); // -1: no note
        QTest::addColumn<int>("key");
        using K = L10n::Key;
        using N = SettingsNote::Kind;
        QTest::newRow("loopback address") << "http://127.0.0.1:11434" << -1 << 0;
        QTest::newRow("localhost") << "http://localhost:11434" << -1 << 0;
        QTest::newRow("IPv6 loopback") << "http://[::1]:11434" << -1 << 0;
        QTest::newRow("https elsewhere") << "https://ollama.example.org" << -1 << 0;
        QTest::newRow("http elsewhere") << "http://192.168.1.20:11434" << int(N::warning) << int(K::settingsEndpointUnencrypted);
        QTest::newRow("HTTP elsewhere") << "HTTP://gpu-box:11434" << int(N::warning) << int(K::settingsEndpointUnencrypted);
        QTest::newRow("empty") << "" << int(N::problem) << int(K::settingsEndpointNotAUrl);
        QTest::newRow("broken") << "http://[::1" << int(N::problem) << int(K::settingsEndpointNotAUrl);
        QTest::newRow("ftp") << "ftp://127.0.0.1" << int(N::problem) << int(K::settingsEndpointUnsupportedScheme);
        QTest::newRow("no scheme") << "localhost:11434" << int(N::problem) << int(K::settingsEndpointUnsupportedScheme);
        QTest::newRow("no host") << "http://" << int(N::problem) << int(K::settingsEndpointNoHost);
        QTest::newRow("password") << "http://me:secret@127.0.0.1:11434" << int(N::problem)
                                  << int(K::settingsEndpointHasUserInfo);
    }

    void endpointNote()
    {
        QFETCH(QString, endpoint);
        QFETCH(int, kind);
        QFETCH(int, key);
        Rig rig(AppLanguage::ro);
        rig.page->setCurrentTab(SettingsPage::Tab::refinement);
        rig.page->show();
        SettingsTextField *field = refinement(*rig.page).endpointField();
        typeInto(field->field(), endpoint);
        QCOMPARE(rig.settings->ollamaEndpoint(), endpoint);
        if (kind < 0) {
            QVERIFY(field->note()->isHidden());
            return;
        }
        QVERIFY(field->note()->isVisible());
        QCOMPARE(int(field->note()->kind()), kind);
        QCOMPARE(field->note()->text(), L10n::text(L10n::Key(key), AppLanguage::ro));
    }

    // What the path notes say, found without running anything.
    void pathNotes()
    {
        Rig rig;
        QDir dir(rig.dir.path());
        const QString marker = dir.filePath("ran");
        const auto exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        const QString runnable = writeScript(dir.filePath("whisper-cli"), marker, exec);
        const QString plain = writeScript(dir.filePath("not-executable"), marker, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QFile::link(runnable, dir.filePath("linked-cli")));
        QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));
        QVERIFY(dir.mkdir("folder"));

        using V = SettingsPathCheck::Verdict;
        const QList<std::pair<QString, V>> executables{
            { runnable, V::executableFile }, { dir.filePath("linked-cli"), V::executableFile },
            { plain, V::notExecutable },     { dir.filePath("folder"), V::notAFile },
            { dir.filePath("gone"), V::missing }, { dir.filePath("dangling"), V::missing },
            { QString(), V::empty },
        };
        for (const auto &[path, verdict] : executables)
            QCOMPARE(SettingsPathCheck::executable(path), verdict);
        const QList<std::pair<QString, V>> models{
            { plain, V::regularFile }, { dir.filePath("linked-cli"), V::regularFile },
            { dir.filePath("folder"), V::notAFile }, { dir.filePath("gone"), V::missing }, { QString(), V::empty },
        };
        for (const auto &[path, verdict] : models)
            QCOMPARE(SettingsPathCheck::regularFile(path), verdict);

        // On the page, each keystroke's path is judged at once.
        rig.page->setCurrentTab(SettingsPage::Tab::engine);
        rig.page->show();
        SettingsTextField *binary = engine(*rig.page).binaryPathField();
        typeInto(binary->field(), runnable);
        QCOMPARE(binary->note()->text(), L10n::text(L10n::Key::settingsPathExecutable, AppLanguage::en));
        QCOMPARE(binary->note()->kind(), SettingsNote::Kind::fine);
        QTest::keyClick(binary->field(), Qt::Key_X);
        QCOMPARE(binary->note()->text(), L10n::text(L10n::Key::settingsPathMissing, AppLanguage::en));
        QCOMPARE(binary->note()->kind(), SettingsNote::Kind::problem);
        SettingsTextField *model = engine(*rig.page).modelPathField();
        typeInto(model->field(), dir.filePath("folder"));
        QCOMPARE(model->note()->text(), L10n::text(L10n::Key::settingsPathNotAFile, AppLanguage::en));
        QVERIFY(!QFile::exists(marker));
    }

    void updaterStates_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::newRow("not configured") << false;
        QTest::newRow("configured, cannot check yet") << true;
    }

    void updaterStates()
    {
        QFETCH(bool, configured);
        UpdateBackendDouble *backend = nullptr;
        std::unique_ptr<AppUpdater> updater;
        if (configured) {
            // A check cannot start until the test says so.
            updater = std::make_unique<AppUpdater>(
                UpdateBackendDouble::configured(),
                UpdateBackendDouble::factory(backend, [](UpdateBackendDouble &made) { made.canCheck = false; }));
            // The start-up mirror and its one write-back have settled.
            QTRY_COMPARE(backend->writes, QList<bool>{ true });
        }
        Rig rig(AppLanguage::en, {}, std::move(updater));
        rig.page->show();
        SettingsGeneralTab &tab = general(*rig.page);

        QCOMPARE(tab.automaticChecksToggle()->isChecked(), configured);
        QCOMPARE(tab.automaticChecksToggle()->isEnabled(), configured);
        QVERIFY(!tab.checkNowButton()->isEnabled());
        QCOMPARE(tab.notConfiguredHint()->isVisible(), !configured);
        if (!configured) {
            // The hint is the Updates card's last row.
            QCOMPARE(tab.cards().last()->rows()->itemAt(tab.cards().last()->rows()->count() - 1)->widget(),
                     static_cast<QWidget *>(tab.notConfiguredHint()));
            QTest::mouseClick(tab.automaticChecksToggle(), Qt::LeftButton);
            QVERIFY(!rig.updater->automaticallyChecksForUpdates());
            return;
        }
        backend->setCanCheck(true);
        QTRY_VERIFY(tab.checkNowButton()->isEnabled());
        QTest::mouseClick(tab.checkNowButton(), Qt::LeftButton);
        QCOMPARE(backend->checks, 1);
        QTest::mouseClick(tab.automaticChecksToggle(), Qt::LeftButton);
        QTRY_COMPARE(backend->writes, (QList<bool>{ true, false }));
        QVERIFY(!tab.automaticChecksToggle()->isChecked());
    }

    void openProfileNavigatesAndReopeningShowsGeneral()
    {
        Rig rig;
        rig.page->show();
        QCOMPARE(rig.page->currentTab(), SettingsPage::Tab::general);
        const QByteArray before = [&] {
            QFile f(rig.preferencesFile());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QTest::mouseClick(general(*rig.page).openProfileButton(), Qt::LeftButton);
        QCOMPARE(rig.navigations, QList<StudioDestination>{ StudioDestination::profile });
        QFile after(rig.preferencesFile());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);

        QTest::mouseClick(rig.page->tabBar()->button(1), Qt::LeftButton);
        QCOMPARE(rig.page->currentTab(), SettingsPage::Tab::engine);
        QVERIFY(rig.page->engineTab()->isVisible());
        QVERIFY(!rig.page->generalTab()->isVisible());
        rig.page->hide();
        rig.page->show();
        QCOMPARE(rig.page->currentTab(), SettingsPage::Tab::general);
        QVERIFY(rig.page->generalTab()->isVisible());
        QVERIFY(!rig.page->engineTab()->isVisible());
    }

    // A visit builds only the tabs it looks at: General at first, each other
    // one when its button is first clicked.
    void tabsAreBuiltWhenFirstChosen()
    {
        Rig rig;
        rig.page->show();
        QVERIFY(rig.page->generalTab());
        QVERIFY(!rig.page->engineTab());
        QVERIFY(!rig.page->refinementTab());
        QTest::mouseClick(rig.page->tabBar()->button(2), Qt::LeftButton);
        QVERIFY(rig.page->refinementTab() && rig.page->refinementTab()->isVisible());
        QVERIFY(!rig.page->engineTab());
        QVERIFY(!rig.page->generalTab()->isVisible());
    }

    // In the Studio window, built as the window builds its pages: "Open
    // Profile" moves the window to the profile page, and the settings page
    // comes back on General.
    void insideTheStudioWindow()
    {
        Rig rig;
        rig.settings->setHasCompletedOnboarding(true);
        StudioRouter router;
        StudioWindowDependencies deps;
        deps.settings = rig.settings.get();
        deps.router = &router;
        deps.updater = rig.updater.get();
        deps.pageFactory = [](StudioDestination d, const StudioPageContext &c) -> QWidget * {
            if (d == StudioDestination::settings)
                return new SettingsPage(c.settings, c.updater, c.onNavigate);
            return new StudioPlaceholderPage(d, c.settings);
        };
        MurmoStudioWindow window(std::move(deps));
        router.setDestination(StudioDestination::settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *page = qobject_cast<SettingsPage *>(window.page());
        QVERIFY(page);
        QAbstractButton *openProfile = general(*page).openProfileButton();
        QTRY_VERIFY(openProfile->isVisible() && openProfile->height() > 0); // laid out
        QTest::mouseClick(openProfile, Qt::LeftButton);
        QCOMPARE(router.destination(), StudioDestination::profile);
        QTRY_COMPARE(window.pageDestination(), StudioDestination::profile);

        // Left on the Engine tab, the page comes back on General.
        router.setDestination(StudioDestination::settings);
        QTRY_VERIFY(qobject_cast<SettingsPage *>(window.page()));
        qobject_cast<SettingsPage *>(window.page())->setCurrentTab(SettingsPage::Tab::engine);
        router.setDestination(StudioDestination::history);
        QTRY_COMPARE(window.pageDestination(), StudioDestination::history);
        router.setDestination(StudioDestination::settings);
        QTRY_VERIFY(qobject_cast<SettingsPage *>(window.page()));
        QCOMPARE(qobject_cast<SettingsPage *>(window.page())->currentTab(), SettingsPage::Tab::general);
    }
};

QTEST_MAIN(SettingsPageTest_)
#include "tst_settingspage.moc"
