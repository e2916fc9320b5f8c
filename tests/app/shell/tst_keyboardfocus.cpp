// Keyboard use of the real Studio window, the onboarding wizard and the tray
// popup: Tab reaches every page's controls in reading order, and each kind
// of control shows where the focus is.

#include "focusmark.h"
#include "studiolayoutrig.h"
#include "tabchain.h"

#include "design/murmoappstyle.h"
#include "design/toggleswitch.h"
#include "history/historypage.h"
#include "history/historywidgets.h"
#include "profile/onboardingwizard.h"
#include "profile/profileavatareditor.h"
#include "profile/profilepage.h"
#include "profile/profilewidgets.h"
#include "shell/menubarpopupview.h"
#include "shell/popupwidgets.h"
#include "studio/settingsenginetab.h"
#include "studio/settingspage.h"
#include "studio/settingsrefinementtab.h"
#include "studio/settingswidgets.h"
#include "studio/studiocommandcenterview.h"
#include "studio/studiosidebar.h"

#include <QComboBox>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>

#include <functional>

using namespace StudioLayoutRig;

namespace {

// Joins the shot's folder and name with a slash, giving the key that expectedPages() is looked up
// by. For example, folder "studio" and name "health" give "studio/health".
QString shotName(const Shot &shot)
{
    return QLatin1String(shot.folder) + QLatin1Char('/') + QLatin1String(shot.name);
}

// What Tab reaches on each page after the sidebar, top to bottom and, within
// a row, left to right.
const QHash<QString, QStringList> &expectedPages()
{
    // The hash is built once, on the first call. A shot with no entry gets an empty list from
    // value(), so its expected chain holds only the window's own first stop.
    static const QHash<QString, QStringList> pages{
        { QStringLiteral("studio/commandcenter"),
          { "Ana Popescu", "Start Recording", "Open Dictation Live", "Open History", "Open Templates",
            "Run Health Checks" } },
        { QStringLiteral("profile/page"), { "Your name", "Default", "Upload avatar" } },
        { QStringLiteral("studio/dictationlive"), { "Start Recording", "Copy" } },
        { QStringLiteral("history/page"),
          { "Search raw or refined text", "Select all shown", "Export All", "Clear All", "History", "Copy Raw",
            "Copy Refined" } },
        { QStringLiteral("templates/page"), { "Email Clear", "Apply Template", "Copy Output" } },
        { QStringLiteral("studio/health"), { "Run Checks Again" } },
        { QStringLiteral("settings/general"),
          { "General", "Engine", "Refinement", "Dark", "English", "Romanian", "Open Profile" } },
        { QStringLiteral("settings/engine"),
          { "General", "Engine", "Refinement", "whisper.cpp (CLI, local)", "Binary path", "Model path", "Faster",
            "Hero", "Processing volume", "Preview volume", "Preview" } },
        { QStringLiteral("settings/refinement"),
          { "General", "Engine", "Refinement", "Enable text refinement", "Ollama endpoint", "Model",
            "Timeout (seconds)", "Reset to Default", "System Prompt" } },
    };
    return pages;
}

// Sets only the flow manager, settings and router, and gives a quit that does nothing so no test
// can end the application. Every other dependency keeps its default.
MenuBarPopupView::Dependencies popupDependencies(Stage &stage, StudioRouter &router)
{
    MenuBarPopupView::Dependencies deps;
    deps.flowManager = stage.flow.get();
    deps.settings = stage.rig.settings.get();
    deps.router = &router;
    deps.quit = [] {};
    return deps;
}

// Room around a control for the mark drawn by what holds it: a text
// field's well, a picker's edge.
constexpr int kMarkMargin = 12;

// Whether `control`, reached with Tab from nothing focused, shows the focus
// against its unfocused look; records what failed in `faint` and saves the
// two looks side by side (twice the size) for people to look at.
void checkKeyboardFocus(QWidget *control, const QString &what, AppAppearance appearance, QStringList &faint)
{
    // A failing QVERIFY here returns from this helper only. Callers check
    // QTest::currentTestFailed() to stop their own loops.
    QVERIFY2(control, qPrintable(what));
    // The unfocused picture has to be taken with nothing focused first. Otherwise both pictures
    // could show a mark and the change between them would read as none.
    QVERIFY(FocusMark::showUnfocused(control));
    const QImage unfocused = FocusMark::picture(control, kMarkMargin);
    QVERIFY2(FocusMark::tabTo(control), qPrintable(what));
    const QImage focused = FocusMark::picture(control, kMarkMargin);
    // A mark too faint to see does not fail the test at once. It is collected in `faint`, so one
    // run reports every control that falls short.
    const FocusMark::Change change = FocusMark::change(unfocused, focused);
    if (!FocusMark::visible(change))
        faint << what + QStringLiteral(": ") + FocusMark::describe(change);
    // The size is two pictures side by side with an 8-pixel gap, then doubled in both directions.
    // For example, 100×40 pictures give (208×40)·2 = 416×80.
    QImage pair(QSize(unfocused.width() * 2 + 8, unfocused.height()) * 2, QImage::Format_RGB32);
    pair.fill(Qt::gray);
    QPainter p(&pair);
    // With the painter scaled by 2, the drawImage calls below use unscaled coordinates and still
    // fill the doubled image.
    p.scale(2, 2);
    p.drawImage(0, 0, unfocused);
    p.drawImage(unfocused.width() + 8, 0, focused);
    p.end();
    // Spaces become dashes in the file name. For example, "profile chip" in the dark look is saved
    // as "profile-chip-dark.png", and the pair as "pair-profile-chip-dark.png".
    const QString name = QString(what).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString look = appearance == AppAppearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    QVERIFY(pair.save(Screenshots::directory(QStringLiteral("focus")) + QStringLiteral("/pair-") + name + look));
    // The whole window is saved as well, so people can see the control in its setting.
    QVERIFY(control->window()->grab().save(Screenshots::directory(QStringLiteral("focus")) + QLatin1Char('/') + name
                                           + look));
}

} // namespace

class KeyboardFocusTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before every test function.
    void initTestCase()
    {
        // The stock widgets (pickers, sliders) in the application's style,
        // which marks their keyboard focus itself.
        MurmoAppStyle::install();
        // Light is the starting look. The data-driven tests below set their own look from their
        // row.
        MurmoPalette::setAppearance(AppAppearance::light);
    }

    void studioPagesInReadingOrder()
    {
        // One Studio serves every shot. It is resized to the default window size so that page
        // layouts, and so the reading order, match the size the expectations were written for.
        Studio studio(Scene::ordinary);
        // The dictation gives pages such as history their content, so the controls that depend on
        // it are in the chain.
        QVERIFY(studio.dictate(Scene::ordinary));
        studio.window->resize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
        QStringList faults;
        // The loop covers each shot of StudioLayoutRig::kShots. A shot with no expectedPages()
        // entry is still walked.
        for (const Shot &shot : kShots) {
            studio.show(shot.destination);
            QVERIFY(prepareShot(studio, shot));
            settle();
            // The window's own first stop leads the chain, followed by the page's controls in
            // reading order.
            const QStringList expected = QStringList{ QStringLiteral("Murmo Studio") } + expectedPages().value(shotName(shot));
            // Records a mismatch as a two-line report instead of failing, so every shot and both
            // walks are reported in one run. `when` tells the walk before the language change from
            // the walk after it.
            const auto check = [&](const QString &when) {
                const QStringList chain = TabChain::walk(studio.window.get());
                if (chain != expected)
                    faults << shotName(shot) + when + QStringLiteral(":\n  reached  ") + chain.join(QStringLiteral(" | "))
                            + QStringLiteral("\n  expected ") + expected.join(QStringLiteral(" | "));
            };
            check(QString());
            // Relabelled in another language and back, nothing moves.
            studio.rig.settings->setUiLanguage(AppLanguage::ro);
            settle();
            studio.rig.settings->setUiLanguage(AppLanguage::en);
            settle();
            // The shot's set-up is run again, so the second walk sees the page prepared as it was
            // for the first.
            QVERIFY(prepareShot(studio, shot));
            check(QStringLiteral(" after a change of language"));
        }
        // All faults are joined one per line, so the failure message lists every mismatched shot.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Each kind of control, reached with Tab, changes by a contrast of 3 or
    // more along its edge (40 pixels at least), in both looks: pickers and
    // text fields too, whose mark is drawn along their edge or their well.
    void studioControlsShowTheKeyboardFocus_data()
    {
        // Each row runs the whole test function once, in that row's appearance.
        QTest::addColumn<AppAppearance>("appearance");
        QTest::newRow("light") << AppAppearance::light;
        QTest::newRow("dark") << AppAppearance::dark;
    }
    void studioControlsShowTheKeyboardFocus()
    {
        QFETCH(AppAppearance, appearance);
        // The appearance is set before the Studio is built, so its widgets are created in that
        // look.
        MurmoPalette::setAppearance(appearance);
        Studio studio(Scene::ordinary);
        QVERIFY(studio.dictate(Scene::ordinary));
        studio.window->resize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
        // `find` receives the page currently shown and returns the control to check, or null. A
        // null control makes checkKeyboardFocus fail with the case's label.
        struct Case
        {
            const char *what;
            StudioDestination page;
            std::function<QWidget *(QWidget *)> find;
        };
        const Case cases[] = {
            { "sidebar row", StudioDestination::commandCenter,
              [&studio](QWidget *) { return static_cast<QWidget *>(studio.window->sidebar()->list()); } },
            { "profile chip", StudioDestination::commandCenter,
              [](QWidget *page) { return page->findChild<QWidget *>(QStringLiteral("profileChip")); } },
            { "settings tab", StudioDestination::settings,
              [](QWidget *page) { return static_cast<QWidget *>(qobject_cast<SettingsPage *>(page)->tabBar()->button(1)); } },
            { "settings switch", StudioDestination::settings,
              [](QWidget *page) {
                  // The settings lambdas switch tab and settle before searching, because controls
                  // on a hidden tab are not visible and would not be found by the visibility
                  // checks.
                  qobject_cast<SettingsPage *>(page)->setCurrentTab(SettingsPage::Tab(2));
                  settle();
                  // Takes the first switch that is visible and enabled. If there is none, it
                  // returns null.
                  for (ToggleSwitch *toggle : page->findChildren<ToggleSwitch *>())
                      if (toggle->isVisible() && toggle->isEnabled())
                          return static_cast<QWidget *>(toggle);
                  return static_cast<QWidget *>(nullptr);
              } },
            { "settings picker", StudioDestination::settings,
              [](QWidget *page) {
                  qobject_cast<SettingsPage *>(page)->setCurrentTab(SettingsPage::Tab(0));
                  settle();
                  return static_cast<QWidget *>(page->findChild<SettingsPicker *>());
              } },
            { "settings slider", StudioDestination::settings,
              [](QWidget *page) {
                  qobject_cast<SettingsPage *>(page)->setCurrentTab(SettingsPage::Tab(1));
                  settle();
                  // Takes the first visible slider on the chosen tab. If there is none, it returns
                  // null.
                  for (SettingsSlider *slider : page->findChildren<SettingsSlider *>())
                      if (slider->isVisible())
                          return static_cast<QWidget *>(slider);
                  return static_cast<QWidget *>(nullptr);
              } },
            { "settings preview volume slider", StudioDestination::settings,
              [](QWidget *page) {
                  auto *settings = qobject_cast<SettingsPage *>(page);
                  settings->setCurrentTab(SettingsPage::Tab(1));
                  settle();
                  return static_cast<QWidget *>(settings->engineTab()->previewVolumeSlider());
              } },
            { "settings endpoint", StudioDestination::settings,
              [](QWidget *page) {
                  auto *settings = qobject_cast<SettingsPage *>(page);
                  settings->setCurrentTab(SettingsPage::Tab(2));
                  settle();
                  return static_cast<QWidget *>(settings->refinementTab()->endpointField()->field());
              } },
            { "settings system prompt", StudioDestination::settings,
              [](QWidget *page) {
                  auto *settings = qobject_cast<SettingsPage *>(page);
                  settings->setCurrentTab(SettingsPage::Tab(2));
                  settle();
                  return static_cast<QWidget *>(settings->refinementTab()->promptEditor());
              } },
            { "history check box", StudioDestination::history,
              [](QWidget *page) { return page->findChild<QWidget *>(QStringLiteral("selectShown")); } },
            { "history search", StudioDestination::history,
              [](QWidget *page) { return static_cast<QWidget *>(qobject_cast<HistoryPage *>(page)->searchField()); } },
            { "profile name field", StudioDestination::profile,
              [](QWidget *page) {
                  return static_cast<QWidget *>(qobject_cast<ProfilePage *>(page)->nameField()->lineEdit());
              } },
            { "profile avatar picker", StudioDestination::profile,
              [](QWidget *page) {
                  return static_cast<QWidget *>(qobject_cast<ProfilePage *>(page)->avatarEditor()->presetPicker());
              } },
            { "templates preset picker", StudioDestination::templates,
              [](QWidget *page) { return static_cast<QWidget *>(page->findChild<QComboBox *>(QStringLiteral("presetPicker"))); } },
        };
        QStringList faint;
        // Each case shows its page, settles, then finds the control on studio.window->page(), the
        // page just shown.
        for (const Case &c : cases) {
            studio.show(c.page);
            settle();
            checkKeyboardFocus(c.find(studio.window->page()), QLatin1String(c.what), appearance, faint);
            // A hard failure inside checkKeyboardFocus only leaves the helper, so the loop stops
            // here rather than running on with a failed test.
            if (QTest::currentTestFailed())
                return;
        }
        // Marks that are there but too faint fail the test only once every case has run.
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
    }

    // Each volume slider of the Engine tab reached with Tab, ringed along
    // its edge, in the four looks: pictures of the tab for people to look
    // at, in build/screenshots/focus/.
    void eachVolumeSliderShowsTheRing()
    {
        // Each look applies its appearance before a fresh Studio is built, so the widgets take
        // that look. Its language is then set on the settings.
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            Studio studio(Scene::ordinary);
            studio.rig.settings->setUiLanguage(look.language);
            studio.window->resize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
            studio.show(StudioDestination::settings);
            auto *settings = qobject_cast<SettingsPage *>(studio.window->page());
            QVERIFY(settings);
            settings->setCurrentTab(SettingsPage::Tab::engine);
            settle();
            // Each entry pairs a file-name fragment with the slider it names.
            const std::pair<const char *, QSlider *> sliders[] = {
                { "processing-volume", settings->engineTab()->volumeSlider() },
                { "preview-volume", settings->engineTab()->previewVolumeSlider() },
            };
            for (const auto &[name, slider] : sliders) {
                QVERIFY(FocusMark::showUnfocused(slider));
                // Without a margin argument, the picture is taken with FocusMark::picture's
                // default. Both pictures are taken the same way, so they compare like for like.
                const QImage unfocused = FocusMark::picture(slider);
                QVERIFY(FocusMark::tabTo(slider));
                const FocusMark::Change change = FocusMark::change(unfocused, FocusMark::picture(slider));
                QVERIFY2(FocusMark::visible(change), qPrintable(QLatin1String(name) + QLatin1Char(' ')
                                                                + look.name() + QStringLiteral(": ")
                                                                + FocusMark::describe(change)));
                // A null result from Screenshots::save means the picture was not written.
                QVERIFY(!Screenshots::save(studio.window.get(), QStringLiteral("focus"),
                                           QStringLiteral("settings-engine-") + QLatin1String(name) + QStringLiteral("-slider"),
                                           look)
                             .isNull());
            }
        }
    }

    // The same on the wizard's first step, in its own window.
    void wizardControlsShowTheKeyboardFocus_data() { studioControlsShowTheKeyboardFocus_data(); }
    void wizardControlsShowTheKeyboardFocus()
    {
        QFETCH(AppAppearance, appearance);
        MurmoPalette::setAppearance(appearance);
        Stage stage(Scene::ordinary);
        // With onboarding not completed and its last step set to profile, the wizard opens on its
        // profile step. That step holds the avatar picker and the name field.
        stage.rig.settings->setHasCompletedOnboarding(false);
        stage.rig.settings->setOnboardingLastStep(OnboardingStep::profile);
        OnboardingWizard wizard(stage.flow.get(), stage.rig.settings.get(), [] {});
        wizard.show();
        settle();
        QStringList faint;
        // Each check starts by clearing focus, so the name field is measured from nothing focused
        // even after the picker took focus.
        checkKeyboardFocus(wizard.avatarEditor()->presetPicker(), QStringLiteral("wizard avatar picker"), appearance,
                           faint);
        checkKeyboardFocus(wizard.nameField()->lineEdit(), QStringLiteral("wizard name field"), appearance, faint);
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
    }

    void popupControlsShowTheKeyboardFocus_data() { studioControlsShowTheKeyboardFocus_data(); }
    void popupControlsShowTheKeyboardFocus()
    {
        QFETCH(AppAppearance, appearance);
        MurmoPalette::setAppearance(appearance);
        Stage stage(Scene::ordinary);
        StudioRouter router;
        MenuBarPopupView popup(popupDependencies(stage, router));
        QStringList faint;
        // Where the popup offers no accessor, the control is found by type. findChild returns the
        // first match.
        const std::pair<const char *, QWidget *> controls[] = {
            { "popup profile chip", popup.findChild<PopupProfileChip *>() },
            { "popup interface language picker", popup.interfaceLanguagePicker() },
            { "popup transcription language picker", popup.transcriptionLanguagePicker() },
            { "popup switch", popup.findChild<ToggleSwitch *>() },
        };
        // The loop stops at the first hard failure, as the Studio loop does.
        for (const auto &[what, control] : controls) {
            checkKeyboardFocus(control, QLatin1String(what), appearance, faint);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
    }

    void wizardStepsInReadingOrder_data()
    {
        QTest::addColumn<OnboardingStep>("step");
        QTest::addColumn<QStringList>("expected");
        // Each row names the step the wizard opens on and the labels Tab must reach there, in
        // order.
        QTest::newRow("profile") << OnboardingStep::profile
                                 << QStringList{ "Skip for now", "Your name", "Default", "Upload avatar", "Continue" };
        QTest::newRow("permissions") << OnboardingStep::permissions
                                     << QStringList{ "Skip for now", "Grant microphone", "Back" };
        QTest::newRow("dictation test") << OnboardingStep::dictationTest
                                        << QStringList{ "Skip for now", "Start Recording", "Back" };
    }
    void wizardStepsInReadingOrder()
    {
        QFETCH(OnboardingStep, step);
        QFETCH(QStringList, expected);
        Stage stage(Scene::ordinary);
        ProfileServices services;
        // The microphone check reports false and the accessibility reason is a Wayland session.
        // With these answers, the permissions step offers "Grant microphone".
        services.microphoneCheck = [] { return false; };
        services.accessibilityReason = [] { return AccessibilityUnavailableReason::waylandSession; };
        stage.rig.settings->setHasCompletedOnboarding(false);
        stage.rig.settings->setOnboardingLastStep(step);
        OnboardingWizard wizard(stage.flow.get(), stage.rig.settings.get(), [] {}, services);
        wizard.show();
        // Waits until the microphone check has answered, so the walk sees the controls the
        // finished check leaves on the step.
        QTRY_VERIFY(wizard.microphone()->known());
        settle();
        QCOMPARE(TabChain::walk(&wizard), expected);
    }

    void popupInReadingOrder()
    {
        Stage stage(Scene::ordinary);
        // The dictation leaves a transcript, so the popup shows its card and "Copy" appears in the
        // chain after the profile chip.
        QVERIFY(stage.dictate(Scene::ordinary));
        StudioRouter router;
        MenuBarPopupView popup(popupDependencies(stage, router));
        const QStringList expected{ "Ana Popescu", "Copy",        "English",     "Romanian",
                                    "LLM Refine",  "Open Studio", "Settings...", "Quit Murmo" };
        QCOMPARE(TabChain::walk(&popup), expected);
    }
};

QTEST_MAIN(KeyboardFocusTest)
#include "tst_keyboardfocus.moc"
