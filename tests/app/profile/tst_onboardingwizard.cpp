/*
 * Tests the onboarding wizard at two levels. First, the pure rules of OnboardingWizardModel are
 * checked as static functions in data-driven rows. Then a real OnboardingWizard is shown over a
 * FlowRig and driven by clicks, key presses and the rig's own controls: its clock, transcription
 * gate, history and microphone permission. The settings store is the shared state in every dialog
 * test. Tests seed it through markOnboardingAdvanced, markOnboardingCompleted or
 * setProfileDisplayName before opening a Wizard. They then read back the stored last step, skip
 * time, completion and reminder to see what Skip, Finish, closing and navigation left behind.
 */
#include "profile/onboardingwizard.h"
#include "profile/onboardingwizardmodel.h"
#include "profile/profileavatareditor.h"
#include "profile/profilewidgets.h"
#include "design/studiobuttonstyle.h"

#include "profileflowrig.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>
#include <QSemaphore>
#include <QtTest>

using namespace ProfileTest;
using Step = OnboardingStep;
using Action = OnboardingWizardModel::DictationAction;

// Needed so OnboardingWizardFacts can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(OnboardingWizardFacts)

namespace {

// Flattens the three markers into their symbol names, so one QCOMPARE shows the whole row and a
// mismatch names every marker at once.
QStringList symbols(const std::array<OnboardingMarker, 3> &markers)
{
    QStringList result;
    for (const OnboardingMarker &marker : markers)
        result << marker.symbol();
    return result;
}

// Maps each marker to "current" or "-". model() compares this against a list that has exactly one
// "current" at the expected index.
QStringList currents(const std::array<OnboardingMarker, 3> &markers)
{
    QStringList result;
    for (const OnboardingMarker &marker : markers)
        result << (marker.current ? QStringLiteral("current") : QStringLiteral("-"));
    return result;
}

// Going by the rows in model_data, check marks an earlier step or a current step whose condition
// holds. Inset marks the current step while it is not yet done, and open marks every later step.
const QString check = QStringLiteral("checkmark.circle.fill");
const QString inset = QStringLiteral("circle.inset.filled");
const QString open = QStringLiteral("circle");

// A wizard shown on its own over a rig, with a count of its closes.
struct Wizard
{
    // Held by reference, so a Wizard must not outlive the FlowRig it was built on.
    FlowRig &rig;
    // Counts calls of the close callback handed to the dialog. Skip and Finish raise it; closing
    // the window by other means leaves it at zero.
    int closes = 0;
    bool micGranted;
    std::unique_ptr<OnboardingWizard> dialog;

    // The microphone check is replaced by one that returns the fixed answer. The accessibility
    // reason defaults to a Wayland session unless the caller supplies one, so the hint texts are
    // predictable. The close callback captures this, so the Wizard must stay where it was
    // constructed.
    Wizard(FlowRig &rig, bool microphone = true, ProfileServices services = {})
        : rig(rig)
        , micGranted(microphone)
    {
        services.microphoneCheck = [granted = microphone] { return granted; };
        if (!services.accessibilityReason)
            services.accessibilityReason = [] { return AccessibilityUnavailableReason::waylandSession; };
        dialog = std::make_unique<OnboardingWizard>(rig.flow.get(), rig.settings.get(), [this] { ++closes; }, services);
        dialog->show();
        // Wrapped in a lambda so the macro's early return on failure ends only the lambda.
        // Construction pumps events until the microphone answer is known, and only then do the
        // tests read buttons and hints.
        [&] { QTRY_VERIFY(dialog->microphone()->known()); }();
    }
    // Lets tests reach dialog members as wizard->x, while wizard.closes still reaches the counter.
    OnboardingWizard *operator->() const { return dialog.get(); }
};

} // namespace

class OnboardingWizardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registers DictationState with Qt's meta-type system before the data functions put it
        // into rows.
        qRegisterMetaType<DictationState>();
    }

    // The rules alone: what may be done and shown for each step and set of facts.
    void model_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<OnboardingWizardFacts>("facts");
        QTest::addColumn<bool>("canAdvance");
        QTest::addColumn<QStringList>("markers");
        QTest::addColumn<int>("currentIndex");
        QTest::addColumn<bool>("canGoBack");
        QTest::addColumn<bool>("finish");

        // The facts are, in order: a name, the microphone, trust, and a finished test. With the
        // default facts, the profile step cannot advance and shows inset, open, open.
        QTest::newRow("profile, default name") << Step::profile << OnboardingWizardFacts{} << false
                                               << QStringList{ inset, open, open } << 0 << false << false;
        QTest::newRow("profile, a name") << Step::profile << OnboardingWizardFacts{ true, false, false, false } << true
                                         << QStringList{ check, open, open } << 0 << false << false;
        // All facts true still shows the later markers as open, since a step's marker reflects
        // facts only once that step is reached.
        QTest::newRow("a later step never shows done")
            << Step::profile << OnboardingWizardFacts{ true, true, true, true } << true
            << QStringList{ check, open, open } << 0 << false << false;
        // The permissions step needs both the microphone and trust. One of them alone keeps
        // Continue disabled and the marker inset.
        QTest::newRow("permissions, microphone only") << Step::permissions
                                                      << OnboardingWizardFacts{ true, true, false, false } << false
                                                      << QStringList{ check, inset, open } << 1 << true << false;
        QTest::newRow("permissions, X11 trust only") << Step::permissions
                                                     << OnboardingWizardFacts{ true, false, true, false } << false
                                                     << QStringList{ check, inset, open } << 1 << true << false;
        // Going by these rows, the permissions step never reads the name fact. {false, true, true,
        // false} still advances and shows check on the second marker.
        QTest::newRow("permissions, both") << Step::permissions << OnboardingWizardFacts{ false, true, true, false }
                                           << true << QStringList{ check, check, open } << 1 << true << false;
        // On the test step, the first two markers show check even with empty facts. Back is
        // allowed, and the continue title becomes Finish.
        QTest::newRow("test pending, earlier steps done regardless")
            << Step::dictationTest << OnboardingWizardFacts{} << false << QStringList{ check, check, inset } << 2
            << true << true;
        QTest::newRow("test done") << Step::dictationTest << OnboardingWizardFacts{ false, false, false, true } << true
                                   << QStringList{ check, check, check } << 2 << true << true;
    }
    void model()
    {
        QFETCH(Step, step);
        QFETCH(OnboardingWizardFacts, facts);
        QFETCH(bool, canAdvance);
        QFETCH(QStringList, markers);
        QFETCH(int, currentIndex);
        QFETCH(bool, canGoBack);
        QFETCH(bool, finish);
        // Each column is checked against its own pure function, so a failing row names the rule
        // that changed.
        QCOMPARE(OnboardingWizardModel::canAdvance(step, facts), canAdvance);
        const auto shown = OnboardingWizardModel::markers(step, facts);
        QCOMPARE(symbols(shown), markers);
        // For example, currentIndex 2 turns { "-", "-", "-" } into { "-", "-", "current" }.
        QStringList expectedCurrents{ "-", "-", "-" };
        expectedCurrents[currentIndex] = QStringLiteral("current");
        QCOMPARE(currents(shown), expectedCurrents);
        QCOMPARE(OnboardingWizardModel::canGoBack(step), canGoBack);
        // The finish column selects which key continueTitle must return; only the dictation-test
        // rows expect Finish.
        QCOMPARE(OnboardingWizardModel::continueTitle(step),
                 finish ? L10n::Key::onboardingFinish : L10n::Key::onboardingContinue);
    }

    void modelMovesAndTitles()
    {
        // A completed onboarding restarts at the profile step, while an unfinished one resumes at
        // its stored step.
        QCOMPARE(OnboardingWizardModel::initialStep(Step::completed), Step::profile);
        QCOMPARE(OnboardingWizardModel::initialStep(Step::permissions), Step::permissions);
        QCOMPARE(OnboardingWizardModel::next(Step::profile), Step::permissions);
        QCOMPARE(OnboardingWizardModel::next(Step::permissions), Step::dictationTest);
        QCOMPARE(OnboardingWizardModel::previous(Step::dictationTest), Step::permissions);
        // previous() stops at the first step instead of going before it.
        QCOMPARE(OnboardingWizardModel::previous(Step::profile), Step::profile);
        QCOMPARE(OnboardingWizardModel::stepTitle(Step::permissions),
                 std::optional<L10n::Key>(L10n::Key::onboardingStepPermissionsTitle));
        // The completed pseudo-step has no title, so stepTitle returns an empty optional.
        QCOMPARE(OnboardingWizardModel::stepTitle(Step::completed), std::optional<L10n::Key>());
    }

    void dictationButtonByState_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("action");
        // Only recording shows Stop with the danger tone. Idle and done offer start, and the
        // middle states are busy with no action.
        QTest::newRow("idle") << DictationState::idle() << false << false << int(Action::start);
        QTest::newRow("recording") << DictationState::recording() << true << false << int(Action::stop);
        QTest::newRow("transcribing") << DictationState::transcribing() << false << true << int(Action::none);
        QTest::newRow("optimizing") << DictationState::optimizingQuality() << false << true << int(Action::none);
        QTest::newRow("refining") << DictationState::refining() << false << true << int(Action::none);
        QTest::newRow("pasting") << DictationState::pasting() << false << true << int(Action::none);
        QTest::newRow("done") << DictationState::done() << false << false << int(Action::start);
        // An error is not busy, yet offers no action. aFailedStartShowsErrorAndThePressDoesNothing
        // relies on this.
        QTest::newRow("error") << DictationState::error(QStringLiteral("x")) << false << false << int(Action::none);
    }
    void dictationButtonByState()
    {
        QFETCH(DictationState, state);
        QFETCH(bool, stop);
        QFETCH(bool, busy);
        QFETCH(int, action);
        // Title, tone, busy flag and action are all derived from the same state, and must agree
        // for each row.
        QCOMPARE(OnboardingWizardModel::dictationButtonTitle(state),
                 stop ? L10n::Key::commandCenterStopTranscribe : L10n::Key::commandCenterStartRecording);
        QCOMPARE(OnboardingWizardModel::dictationButtonTone(state),
                 stop ? StudioButtonTone::danger : StudioButtonTone::primary);
        QCOMPARE(OnboardingWizardModel::isDictationBusy(state), busy);
        QCOMPARE(int(OnboardingWizardModel::dictationAction(state)), action);
    }

    void freshStartOnProfileAndTheNameGatesContinue()
    {
        FlowRig rig;
        Wizard wizard(rig);
        QCOMPARE(wizard->currentStep(), Step::profile);
        QVERIFY(!wizard->backButton()->isEnabled());
        QVERIFY(!wizard->continueButton()->isEnabled());
        // The first presentation already writes the profile step to the store, before any input.
        QCOMPARE(rig.settings->onboardingLastStep(), Step::profile);

        QLineEdit *field = wizard->nameField()->lineEdit();
        // The window is activated and the test waits for focus, so the simulated key clicks reach
        // the field.
        wizard->activateWindow();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // Selecting first makes the typing replace the default name instead of adding to it.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Ana Maria"));
        // Typed as it was typed: the space before "Maria" survived.
        QCOMPARE(field->text(), QStringLiteral("Ana Maria"));
        // Each keystroke is stored at once; no separate confirm step is needed.
        QCOMPARE(rig.settings->profileDisplayName(), QStringLiteral("Ana Maria"));
        QVERIFY(wizard->continueButton()->isEnabled());
        QCOMPARE(wizard->shownMarkers()[0].symbol(), check);

        // Cleared: the store keeps "User", the step is open again.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // An empty field leaves "User" in the store. The model reads that as no name, so Continue
        // is disabled again.
        QCOMPARE(rig.settings->profileDisplayName(), QStringLiteral("User"));
        QVERIFY(!wizard->continueButton()->isEnabled());

        // A click on a disabled button does nothing, so the step stays on profile.
        QTest::mouseClick(wizard->continueButton(), Qt::LeftButton);
        QCOMPARE(wizard->currentStep(), Step::profile);
    }

    void skipStoresStepAndTime_data()
    {
        QTest::addColumn<Step>("step");
        QTest::newRow("profile") << Step::profile;
        QTest::newRow("permissions") << Step::permissions;
        QTest::newRow("dictation test") << Step::dictationTest;
    }
    void skipStoresStepAndTime()
    {
        QFETCH(Step, step);
        FlowRig rig;
        // Seeds the stored step, which the Wizard opens on.
        rig.settings->markOnboardingAdvanced(step);
        Wizard wizard(rig);
        QCOMPARE(wizard->currentStep(), step);
        // The accepted window is widened by one second on each side, so the timing check does not
        // depend on how fast the click runs.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QTest::mouseClick(wizard->skipButton(), Qt::LeftButton);
        QCOMPARE(wizard.closes, 1);
        QVERIFY(!wizard->isVisible());
        // Skip closes the wizard once, but leaves the onboarding unfinished and the stored step
        // unchanged. It only records when it happened.
        QCOMPARE(rig.settings->hasCompletedOnboarding(), false);
        QCOMPARE(rig.settings->onboardingLastStep(), step);
        QVERIFY(rig.settings->onboardingSkippedAt().has_value());
        // The skip time is stored as ISO text with milliseconds. A value that fails to parse would
        // be invalid and fail the next check.
        const QDateTime skippedAt = QDateTime::fromString(*rig.settings->onboardingSkippedAt(), Qt::ISODateWithMs);
        QVERIFY(skippedAt.isValid());
        QVERIFY(skippedAt >= before && skippedAt <= QDateTime::currentDateTimeUtc().addSecs(1));

        // The next presentation resumes where the user left.
        Wizard again(rig);
        QCOMPARE(again->currentStep(), step);
    }

    // Only Skip and Finish end the onboarding: a wizard closed any other
    // way (a quit closes every window) leaves it unfinished, unskipped, at
    // the step it was on, and the next presentation starts there.
    void closingTheWindowIsNoSkip_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("every window closed, as a quit does") << QStringLiteral("all windows");
    }
    void closingTheWindowIsNoSkip()
    {
        QFETCH(QString, how);
        FlowRig rig;
        rig.settings->markOnboardingAdvanced(Step::permissions);
        Wizard wizard(rig);
        QCOMPARE(wizard->currentStep(), Step::permissions);
        // Three ways to close without Skip: the window's own close, an Escape key press on the
        // dialog, and closing every application window.
        if (how == QLatin1String("close"))
            wizard->close();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(wizard.dialog.get(), Qt::Key_Escape);
        else
            QApplication::closeAllWindows();
        QVERIFY(!wizard->isVisible());
        // None of these calls the close callback, which only Skip and Finish reach.
        QCOMPARE(wizard.closes, 0);
        QCOMPARE(rig.settings->onboardingSkippedAt(), std::optional<QString>());
        QCOMPARE(rig.settings->hasCompletedOnboarding(), false);
        QCOMPARE(rig.settings->onboardingLastStep(), Step::permissions);
        // With no skip recorded and no completion, the store still asks for a reminder.
        QVERIFY(rig.settings->shouldShowOnboardingReminder());

        Wizard again(rig);
        QCOMPARE(again->currentStep(), Step::permissions);
    }

    void permissionsStepOnLinux()
    {
        FlowRig rig;
        rig.settings->markOnboardingAdvanced(Step::permissions);
        // The microphone is denied, and the Wizard's default reason reports a Wayland session for
        // accessibility.
        Wizard wizard(rig, false);
        QCOMPARE(wizard->currentStep(), Step::permissions);
        QVERIFY(!wizard->continueButton()->isEnabled());
        QVERIFY(!wizard->grantMicrophoneButton()->isHidden());
        QVERIFY(!wizard->grantAccessibilityButton()->isHidden());
        // Each missing row says why, and how to go on.
        QCOMPARE(wizard->microphoneHint(), L10n::text(L10n::Key::onboardingMicrophoneMissingHint, AppLanguage::en));
        QCOMPARE(wizard->accessibilityHint(), L10n::text(L10n::Key::onboardingAccessibilityWaylandHint, AppLanguage::en));
        QVERIFY(wizard->skipButton()->isEnabled());

        // The rig marks the hotkey trusted, requests accessibility, and advances the manual clock
        // by one poll interval. The flow sees the trust on that poll, and the wizard updates from
        // it.
        rig.grantAccessibility();
        QVERIFY(rig.flow->accessibilityGranted());
        QVERIFY(wizard->grantAccessibilityButton()->isHidden());
        QVERIFY(wizard->accessibilityHint().isEmpty());
        // Trust alone is not enough: the microphone is still missing, so Continue stays disabled
        // and the marker stays inset.
        QVERIFY(!wizard->continueButton()->isEnabled());
        QCOMPARE(wizard->shownMarkers()[1].symbol(), inset);
    }

    void bothPermissionsOpenTheWay()
    {
        // The hotkey is trusted from the start, and the Wizard grants the microphone, so both
        // grant buttons are hidden from the beginning.
        FlowRig rig(AppLanguage::en, true);
        rig.settings->markOnboardingAdvanced(Step::permissions);
        Wizard wizard(rig, true);
        QVERIFY(wizard->grantMicrophoneButton()->isHidden());
        QVERIFY(wizard->grantAccessibilityButton()->isHidden());
        QCOMPARE(wizard->shownMarkers()[1].symbol(), check);
        QTest::mouseClick(wizard->continueButton(), Qt::LeftButton);
        QCOMPARE(wizard->currentStep(), Step::dictationTest);
        // Continue stores the new step, and Back stores the previous one again. Either direction
        // is resumable.
        QCOMPARE(rig.settings->onboardingLastStep(), Step::dictationTest);
        QTest::mouseClick(wizard->backButton(), Qt::LeftButton);
        QCOMPARE(rig.settings->onboardingLastStep(), Step::permissions);
    }

    // The test button through a whole dictation, then Finish.
    void dictationTestAndFinish()
    {
        FlowRig rig;
        // The gate holds each transcription inside the transcribing state until the test releases
        // it.
        QSemaphore gate;
        rig.gate = &gate;
        rig.settings->markOnboardingAdvanced(Step::dictationTest);
        // A skip is recorded beforehand, so the end of the test can show that Finish clears it.
        rig.settings->markOnboardingSkipped(Step::dictationTest);
        Wizard wizard(rig);
        StudioButton *button = wizard->dictationButton();
        const auto en = [](L10n::Key key) { return L10n::text(key, AppLanguage::en); };

        QCOMPARE(wizard->continueButton()->text(), en(L10n::Key::onboardingFinish));
        QVERIFY(!wizard->continueButton()->isEnabled());
        QCOMPARE(button->text(), en(L10n::Key::commandCenterStartRecording));
        QCOMPARE(wizard->stateLine(), en(L10n::Key::stateReady));
        QVERIFY(!wizard->showsEarlierHistoryNote());

        // The first press starts recording; the button turns to Stop with the danger tone.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(rig.flow->state(), DictationState::recording());
        QCOMPARE(button->text(), en(L10n::Key::commandCenterStopTranscribe));
        QCOMPARE(button->buttonStyle().tone, StudioButtonTone::danger);

        // The second press stops recording. While transcription waits at the gate, the button is
        // disabled and shows Start again.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(rig.flow->state(), DictationState::transcribing());
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->text(), en(L10n::Key::commandCenterStartRecording));
        QCOMPARE(wizard->stateLine(), en(L10n::Key::stateTranscribing));
        QCOMPARE(wizard->dictationStatusText(), en(L10n::Key::onboardingDictationPending));

        // Releasing the gate lets the double return its fixed text. The flow reaches done, the
        // history grows, and the step's condition is met.
        gate.release();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QVERIFY(button->isEnabled());
        QCOMPARE(wizard->dictationStatusText(), en(L10n::Key::onboardingDictationDone));
        QVERIFY(wizard->continueButton()->isEnabled());
        QCOMPARE(wizard->shownMarkers()[2].symbol(), check);

        QTest::mouseClick(wizard->continueButton(), Qt::LeftButton);
        // A second advance after Finish leaves closes at one, so finishing calls the callback only
        // once.
        wizard->advance();
        QCOMPARE(wizard.closes, 1);
        QVERIFY(rig.settings->hasCompletedOnboarding());
        QCOMPARE(rig.settings->onboardingLastStep(), Step::completed);
        // Finishing clears the earlier skip time, and the reminder is no longer due.
        QCOMPARE(rig.settings->onboardingSkippedAt(), std::optional<QString>());
        QVERIFY(!rig.settings->shouldShowOnboardingReminder());
    }

    void aFailedStartShowsErrorAndThePressDoesNothing()
    {
        FlowRig rig;
        // With the microphone denied, starting drives the flow into an error state.
        rig.microphone->permission = ProfileTest::Microphone::Permission::deny;
        rig.settings->markOnboardingAdvanced(Step::dictationTest);
        Wizard wizard(rig);
        QTest::mouseClick(wizard->dictationButton(), Qt::LeftButton);
        QTRY_VERIFY(rig.flow->state().isError());
        QCOMPARE(wizard->stateLine(), L10n::text(L10n::Key::stateError, AppLanguage::en));
        // The reason stands in the step, the popup's own text.
        QVERIFY(!rig.flow->state().message().isEmpty());
        // The wizard shows the flow's own error message, not a separate text.
        QCOMPARE(wizard->dictationErrorText(), rig.flow->state().message());
        QVERIFY(wizard->dictationButton()->isEnabled());
        // Granting permission afterwards does not help: in the error state the model offers no
        // action, so the press is ignored.
        rig.microphone->permission = ProfileTest::Microphone::Permission::grant;
        QTest::mouseClick(wizard->dictationButton(), Qt::LeftButton);
        // Pumps events so that any start the press had queued would have shown in the state before
        // the check.
        QCoreApplication::processEvents();
        QVERIFY(rig.flow->state().isError());
    }

    // Only growth past the count at opening completes the test; an older
    // history is explained rather than counted.
    void historyMustGrowWhileOpen()
    {
        // The rig starts with two history entries, so the wizard shows the note about earlier
        // dictations.
        FlowRig rig(AppLanguage::en, false, 2);
        rig.settings->markOnboardingAdvanced(Step::dictationTest);
        Wizard wizard(rig);
        QVERIFY(wizard->showsEarlierHistoryNote());
        QVERIFY(!wizard->continueButton()->isEnabled());

        // One deletion and one addition bring the count back to two, the count at opening. That
        // does not satisfy the test, because the count must exceed two.
        rig.flow->history()->deleteEntry(rig.flow->history()->entries().first().id);
        rig.addHistoryEntry();
        QVERIFY(!wizard->continueButton()->isEnabled());
        // A third entry takes the count past the opening count. Continue is enabled and the
        // earlier-history note is hidden.
        rig.addHistoryEntry();
        QVERIFY(wizard->continueButton()->isEnabled());
        QVERIFY(!wizard->showsEarlierHistoryNote());
        // Nothing takes it back.
        rig.flow->history()->clear();
        QVERIFY(wizard->continueButton()->isEnabled());
    }

    void aDictationOnTheFirstStepCountsOnArrival()
    {
        FlowRig rig(AppLanguage::en, true);
        Wizard wizard(rig);
        // The name is set through the store, not the field, and the wizard follows it.
        rig.settings->setProfileDisplayName(QStringLiteral("Ana"));
        rig.addHistoryEntry();
        // The dictation already counts, but the third marker stays open while the profile step is
        // current.
        QCOMPARE(wizard->shownMarkers()[2].symbol(), open);
        // Two advances go from profile through permissions, which the trusted rig and granted
        // microphone allow, to the test step. There the earlier growth shows at once.
        wizard->advance();
        wizard->advance();
        QCOMPARE(wizard->currentStep(), Step::dictationTest);
        QCOMPARE(wizard->shownMarkers()[2].symbol(), check);
        QVERIFY(wizard->continueButton()->isEnabled());
    }

    void afterCompletionMovesAndSkipKeepItCompleted()
    {
        FlowRig rig(AppLanguage::en, true);
        // A completed onboarding opens on the profile step again, as initialStep(completed) gives.
        rig.settings->markOnboardingCompleted();
        rig.settings->setProfileDisplayName(QStringLiteral("Ana"));
        Wizard wizard(rig);
        QCOMPARE(wizard->currentStep(), Step::profile);
        wizard->advance();
        QCOMPARE(wizard->currentStep(), Step::permissions);
        // Moving between steps after completion does not overwrite the stored completed step.
        QCOMPARE(rig.settings->onboardingLastStep(), Step::completed);
        // Skip after completion closes the wizard, but keeps it completed and records no skip
        // time.
        QTest::mouseClick(wizard->skipButton(), Qt::LeftButton);
        QCOMPARE(wizard.closes, 1);
        QVERIFY(rig.settings->hasCompletedOnboarding());
        QCOMPARE(rig.settings->onboardingLastStep(), Step::completed);
        QCOMPARE(rig.settings->onboardingSkippedAt(), std::optional<QString>());
    }

    void aLanguageSwitchRelabelsEverything()
    {
        FlowRig rig;
        Wizard wizard(rig);
        const auto ro = [](L10n::Key key) { return L10n::text(key, AppLanguage::ro); };
        // A failure from the avatar editor opens an alert box with a message, so the language
        // switch can be checked on a live dialog too.
        wizard->avatarEditor()->failed(QStringLiteral("message made in English"));
        QVERIFY(wizard->avatarAlert()->box());

        // Changing only the store's language relabels the window, buttons, marker titles, state
        // line, editor and field placeholder without reopening the wizard.
        rig.settings->setUiLanguage(AppLanguage::ro);
        QCOMPARE(wizard->windowTitle(), ro(L10n::Key::onboardingTitle));
        QCOMPARE(wizard->skipButton()->text(), ro(L10n::Key::onboardingSkip));
        QCOMPARE(wizard->backButton()->text(), ro(L10n::Key::onboardingBack));
        QCOMPARE(wizard->continueButton()->text(), ro(L10n::Key::onboardingContinue));
        QCOMPARE(wizard->markerTitles(), QStringList({ ro(L10n::Key::onboardingStepProfileTitle),
                                                      ro(L10n::Key::onboardingStepPermissionsTitle),
                                                      ro(L10n::Key::onboardingStepDictationTitle) }));
        QCOMPARE(wizard->stateLine(), ro(L10n::Key::stateReady));
        QCOMPARE(wizard->dictationButton()->text(), ro(L10n::Key::commandCenterStartRecording));
        QCOMPARE(wizard->avatarEditor()->uploadButton()->text(), ro(L10n::Key::profileUploadAvatar));
        QCOMPARE(wizard->avatarEditor()->removeButton()->text(), ro(L10n::Key::profileRemoveAvatar));
        QCOMPARE(wizard->nameField()->lineEdit()->placeholderText(), ro(L10n::Key::settingsDisplayNamePlaceholder));
        QMessageBox *box = wizard->avatarAlert()->box();
        // The alert's title and OK button follow the new language.
        QCOMPARE(box->text(), ro(L10n::Key::profileAvatarErrorTitle));
        QCOMPARE(box->button(QMessageBox::Ok)->text(), ro(L10n::Key::commonOK));
        // The message keeps the language it was made in.
        QCOMPARE(box->informativeText(), QStringLiteral("message made in English"));

        // Pressing OK closes the alert; the wizard then holds no box and clears the stored
        // message.
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!wizard->avatarAlert()->box());
        QVERIFY(wizard->avatarAlert()->message().isEmpty());
    }
};

QTEST_MAIN(OnboardingWizardTest)
#include "tst_onboardingwizard.moc"
