/*
 * Tests for the menu-bar popup. They build a DictationFlowManager over FlowRig doubles and wrap it
 * in a MenuBarPopupView, whose calls to the outside are counted by Popup: window opening through
 * the router, refiner rebuilds, quitting and the avatar image. FlowRig helpers drive the
 * controller into recording, transcription, success or failure, and the tests check what the
 * badge, error row, transcript card, header, pickers, switch and buttons show, along with focus
 * and placement. PopupInState holds the controller in one named state by gating the refiner,
 * paster or transcription, and its destructor releases those gates so the flow can finish. Many
 * tests repeat their checks for each of Screenshots::allLooks and save a picture of each.
 */
#include "design/toggleswitch.h"
#include "core/textrefiner.h"
#include "flowrig.h"
#include "screenshotsupport.h"

#include "settings/l10n/l10n.h"
#include "shell/menubarpopupview.h"
#include "studio/studiorouter.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

namespace {

// The popup over a controller of doubles, with its outside calls counted.
struct Popup
{
    FlowRig::Rig rig;
    std::unique_ptr<DictationFlowManager> flow;
    StudioRouter router;
    UpdateBackendDouble *updates = nullptr;
    std::unique_ptr<AppUpdater> updater;
    // Window ids the router asked to open, in order, recorded instead of opening anything.
    QStringList opened;
    int refinerConfigurations = 0;
    int quits = 0;
    // Returned by the avatar provider each time the popup asks, so a test changes it between
    // showings.
    QImage avatar;
    std::unique_ptr<MenuBarPopupView> view;

    explicit Popup(bool updatesConfigured = false, std::function<void(FlowRig::Rig &)> prepare = {})
    {
        // `prepare` runs before the dependencies are taken from the rig, so settings it changes
        // are what the controller starts with.
        if (prepare)
            prepare(rig);
        DictationFlowDependencies deps = rig.dependencies();
        flow = std::make_unique<DictationFlowManager>(std::move(deps));
        // A configured updater gets UpdateBackendDouble::configured(). Otherwise it gets an empty
        // map, which leaves "Check for Updates" disabled.
        updater = std::make_unique<AppUpdater>(updatesConfigured ? UpdateBackendDouble::configured() : QVariantMap(),
                                               FlowRig::updates(updates));
        // The router's open-window action only records the id, so clicks can be checked without a
        // Studio window.
        router.setOpenWindowAction([this](const QString &id) { opened << id; });
        MenuBarPopupView::Dependencies d;
        d.flowManager = flow.get();
        d.settings = rig.settings.get();
        d.router = &router;
        d.updater = updater.get();
        // Reads `avatar` at call time, not at construction, so later changes to it reach the next
        // showing.
        d.avatarThumbnail = [this](SettingsStore &) { return avatar; };
        d.configureRefiner = [this] { ++refinerConfigurations; };
        d.quit = [this] { ++quits; };
        view = std::make_unique<MenuBarPopupView>(std::move(d));
    }

    void open()
    {
        // An empty icon rectangle is passed; processing events lets the popup show and lay out
        // before any assertion reads it.
        view->showAt(QRect());
        QApplication::processEvents();
    }
};

QStringList entries(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// A refiner that answers only when the test lets it go.
struct HeldRefiner final : TextRefiner
{
    // Shared with PopupInState, which releases it when the test ends.
    std::shared_ptr<QSemaphore> gate;
    QString refine(const QString &text) const override
    {
        // Blocks until the test releases a permit, which holds the controller in its refining
        // state. After that, the text is returned unchanged.
        gate->acquire();
        return text;
    }
};

// The states the popup's badge shows, each reached as a dictation reaches
// it (the idle state also while the key cannot be heard).
const QStringList &popupStates()
{
    // Nine states, each of which becomes two rows of theHeaderKeepsTheNameReadable, one per name.
    static const QStringList states{ "idle",     "key-not-heard", "recording", "transcribing", "optimizing",
                                     "refining", "pasting",       "done",      "error" };
    return states;
}

// The popup over a controller held in one of popupStates(); what holds it
// there lets go when this ends, whatever the test's outcome.
struct PopupInState
{
    FlowRig::Rig rig;
    // Created before the controller, so the makeRefiner lambda below captures the same semaphore
    // that the destructor releases.
    std::shared_ptr<QSemaphore> refinerGate = std::make_shared<QSemaphore>();
    std::unique_ptr<DictationFlowManager> flow;
    StudioRouter router;
    std::unique_ptr<MenuBarPopupView> view;
    bool reached = false;

    PopupInState(const QString &state, const QString &name)
    {
        rig.settings->setProfileDisplayName(name);
        // Refinement is on only for "refining", so no other state passes through the held refiner.
        rig.settings->setRefinementEnabled(state == QLatin1String("refining"));
        DictationFlowDependencies deps = rig.dependencies();
        deps.makeRefiner = [gate = refinerGate](const OllamaConfiguration &) {
            auto refiner = std::make_shared<HeldRefiner>();
            refiner->gate = gate;
            return std::shared_ptr<TextRefiner>(refiner);
        };
        flow = std::make_unique<DictationFlowManager>(std::move(deps));
        // enter() is called last, after the view exists, so the popup has followed every change of
        // state on the way.
        view = std::make_unique<MenuBarPopupView>(FlowRig::popupDependencies(rig, *flow, router));
        // False when the state was not reached. The test checks this before looking at the popup.
        reached = enter(state);
    }
    ~PopupInState()
    {
        // The view goes first, so it no longer follows the controller while the gates are opened.
        view.reset();
        // Many permits are released at once, so every acquire still waiting in a held refiner or
        // transcription returns and the controller can finish before it is destroyed.
        refinerGate->release(100);
        FlowRig::releaseTranscription(rig);
        rig.transcription->gate.release(100);
        flow.reset();
    }

    bool enter(const QString &state)
    {
        using K = DictationState::Kind;
        // Waits up to 10 seconds of real time for the controller's state to become `kind`.
        const auto reach = [this](K kind) { return QTest::qWaitFor([&] { return flow->state().is(kind); }, 10000); };
        if (state == QLatin1String("idle"))
            return QTest::qWaitFor([&] { return bool(rig.hotkey->down); }, 5000);
        if (state == QLatin1String("key-not-heard")) {
            if (!QTest::qWaitFor([&] { return bool(rig.hotkey->down); }, 5000))
                return false;
            // After the hotkey double's watch is lost, the controller stays idle but carries a
            // message. The badge reads that message as the key not being heard.
            rig.hotkey->loseWatch(false);
            return !flow->state().message().isEmpty();
        }
        if (state == QLatin1String("recording"))
            return FlowRig::startRecording(rig, *flow);
        if (state == QLatin1String("transcribing"))
            return FlowRig::holdInTranscribing(rig, *flow) && flow->state().is(K::transcribing);
        if (state == QLatin1String("optimizing")) {
            // With the second pass on, the transcription goes on to the optimizing state instead
            // of ending there.
            rig.transcription->secondPass = true;
            return FlowRig::holdInTranscribing(rig, *flow) && reach(K::optimizingQuality);
        }
        if (state == QLatin1String("refining")) {
            if (!FlowRig::startRecording(rig, *flow))
                return false;
            // Releasing the key ends the recording. With refinement on, the held refiner stops the
            // flow in refining.
            rig.hotkey->up();
            return reach(K::refining);
        }
        if (state == QLatin1String("pasting")) {
            // Holding the paster stops the flow at pasting once the key is released.
            rig.paster->hold = true;
            if (!FlowRig::startRecording(rig, *flow))
                return false;
            rig.hotkey->up();
            return reach(K::pasting);
        }
        if (state == QLatin1String("done"))
            return FlowRig::dictate(rig, *flow, QStringLiteral("Short note."));
        if (state == QLatin1String("error"))
            return FlowRig::fail(rig, *flow, TranscriptionEngineError::missingModel(QStringLiteral("/models/x.bin")));
        // Any name not listed is never reached, so the test reports it through `reached`.
        return false;
    }
};

} // namespace

class MenuBarPopupTest : public QObject
{
    Q_OBJECT

private slots:
    // Each state's indicator and colour, the light and dark value of the colour.
    void badgeTable_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<int>("indicator");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        using I = PopupBadgeLook::Indicator;
        const MurmoColor &frost = MurmoPalette::frost();
        const MurmoColor &cloud = MurmoPalette::cloud();
        const MurmoColor &smoke = MurmoPalette::smoke();
        QTest::newRow("idle") << DictationState::idle() << int(I::none) << frost.light() << frost.dark();
        // A key that is not heard is no Ready: a sign of its own, in a grey
        // apart from Ready's.
        QTest::newRow("key not heard") << DictationState::idle(QStringLiteral("Connecting")) << int(I::sign)
                                       << smoke.light() << smoke.dark();
        // White cannot be read on the light popup: the palette's ink there.
        QTest::newRow("recording") << DictationState::recording() << int(I::dot) << MurmoPalette::ink().dark()
                                   << QColor(Qt::white);
        QTest::newRow("transcribing") << DictationState::transcribing() << int(I::spinner) << cloud.light()
                                      << cloud.dark();
        QTest::newRow("optimizingQuality")
            << DictationState::optimizingQuality() << int(I::spinner) << cloud.light() << cloud.dark();
        QTest::newRow("refining") << DictationState::refining() << int(I::spinner) << cloud.light() << cloud.dark();
        QTest::newRow("pasting") << DictationState::pasting() << int(I::none) << cloud.light() << cloud.dark();
        QTest::newRow("done") << DictationState::done() << int(I::none) << frost.light() << frost.dark();
        QTest::newRow("error") << DictationState::error(QStringLiteral("boom")) << int(I::none) << smoke.light()
                               << smoke.dark();
    }
    // The indicator is compared as an int, because the data column stores it as one.
    void badgeTable()
    {
        QFETCH(DictationState, state);
        QFETCH(int, indicator);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);
        const PopupBadgeLook look = popupBadgeLook(state);
        QCOMPARE(int(look.indicator), indicator);
        QCOMPARE(look.color.light(), light);
        QCOMPARE(look.color.dark(), dark);
    }

    // The badge shows the controller's state as it moves, labelled in the
    // interface language; an error shows its message beside, never as a button.
    void badgeAndErrorFollowTheController()
    {
        Popup p;
        p.open();
        // Read before any dictation, the idle badge reads "Ready".
        QCOMPARE(p.view->stateBadge()->label(), QStringLiteral("Ready"));
        QVERIFY(FlowRig::startRecording(p.rig, *p.flow));
        QCOMPARE(p.view->stateBadge()->state(), DictationState::recording());
        QCOMPARE(p.view->stateBadge()->label(), QStringLiteral("Recording"));
        // The badge, title and subtitle relabel as soon as the language setting changes, with no
        // reopening.
        p.rig.settings->setUiLanguage(AppLanguage::ro);
        QCOMPARE(p.view->stateBadge()->label(), QStringLiteral("Inregistrare"));
        QCOMPARE(p.view->subtitleLabel()->text(), QStringLiteral("Lansator Studio"));
        QCOMPARE(p.view->titleLabel()->text(), QStringLiteral("Murmo Flow"));
        p.rig.settings->setUiLanguage(AppLanguage::en);
        p.rig.hotkey->up();
        // The popup follows the flow to done.
        QTRY_VERIFY(p.flow->state().is(DictationState::Kind::done));
        QVERIFY(p.view->errorRow()->isHidden());

        const TranscriptionEngineError error = TranscriptionEngineError::missingModel(QStringLiteral("/models/x.bin"));
        QVERIFY(FlowRig::fail(p.rig, *p.flow, error));
        QCOMPARE(p.view->stateBadge()->label(), QStringLiteral("Error"));
        QVERIFY(p.view->errorRow()->isVisible());
        QCOMPARE(p.view->errorText()->text(), error.description());
        QVERIFY(p.view->errorRow()->findChildren<QAbstractButton *>().isEmpty());
        // Advancing the clock double by the reset interval returns the badge to Ready with no real
        // wait, and hides the error row.
        p.rig.clock->advance(DictationFlowManager::errorResetMs);
        QCOMPARE(p.view->stateBadge()->label(), QStringLiteral("Ready"));
        QVERIFY(p.view->errorRow()->isHidden());

        // Done all the same, with what the user should know in the same place.
        p.rig.live->cut = true;
        QVERIFY(FlowRig::dictate(p.rig, *p.flow, QStringLiteral("Cut short.")));
        QCOMPARE(p.view->stateBadge()->label(), QStringLiteral("Done"));
        QVERIFY(p.view->errorRow()->isVisible());
        QCOMPARE(p.view->errorText()->text(), L10n::text(L10n::Key::stateRecordingCut, AppLanguage::en));
        p.rig.clock->advance(DictationFlowManager::errorResetMs);
        QCOMPARE(p.view->stateBadge()->label(), QStringLiteral("Ready"));
        QVERIFY(p.view->errorRow()->isHidden());
    }

    // A long failure reads from its start, where it says what failed, as
    // the Studio shows it: its first lines, the last cut with "…", whatever
    // the message holds (whisper-cli's log line by line, or one long
    // paragraph); the whole message is the tool tip (as plain text).
    void aLongFailureShowsItsStart_data()
    {
        QTest::addColumn<QString>("log");
        QTest::newRow("long-failure") << QStringLiteral(
            "whisper_init_from_file_with_params_no_state: loading model from '/home/ana/models/ggml-large-v3-turbo.bin'\n"
            "whisper_init_with_params_no_state: use gpu    = 1\n"
            "whisper_model_load: loading model\n"
            "whisper_model_load: n_vocab       = 51866\n"
            "error: failed to read WAV file '/run/user/1000/murmo/take.wav' <unsupported>");
        QTest::newRow("long-failure-one-paragraph") << QStringLiteral(
            "error: failed to read audio data as wav (Unknown format) from '/run/user/1000/murmo/recordings/"
            "3F2504E0-4F89-11D3-9A0C-0305E82C3301.wav'; whisper_full_with_state: input is too short - 0 ms < 1000 ms; "
            "main: failed to process audio file, try another file or check that the file is a valid WAV, MP3, FLAC or OGG");
    }
    void aLongFailureShowsItsStart()
    {
        QFETCH(QString, log);
        const TranscriptionEngineError error = TranscriptionEngineError::processFailed(1, log);
        const QString what = QStringLiteral("whisper-cli failed with exit code 1.");
        QVERIFY(error.description().startsWith(what));
        // Removes all whitespace, so comparisons ignore where the view wrapped and runs of spaces.
        const auto squeeze = [](QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); };
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            Popup p;
            p.rig.settings->setUiLanguage(look.language);
            QVERIFY(FlowRig::fail(p.rig, *p.flow, error));
            p.open();
            MurmoTextView *text = p.view->errorText();
            QVERIFY(text->isVisible());
            QCOMPARE(text->text(), error.description());

            const QStringList shown = text->shownText().split(QLatin1Char('\n'));
            // The shown text fills exactly the view's line limit, which tells the message was cut.
            QCOMPARE(shown.size(), text->maxLines());
            QVERIFY2(shown.first().startsWith(what), qPrintable(shown.join(u'|')));
            QVERIFY2(shown.last().endsWith(QChar(0x2026)), qPrintable(shown.join(u'|')));
            // The shown lines are joined and the trailing ellipsis dropped. What remains,
            // whitespace aside, must be the start of the whole description.
            QString cut = shown.join(QString());
            cut.chop(1);
            QVERIFY2(squeeze(error.description()).startsWith(squeeze(cut)), qPrintable(shown.join(u'|')));
            // The view's height must match its height for its own width, so the cut text is not
            // clipped further.
            QCOMPARE(text->height(), text->heightForWidth(text->width()));

            // Line by line; runs of spaces show as one, as a tool tip wraps.
            QTextDocument tip;
            // The tool tip is HTML. Reading it through QTextDocument gives its plain text, and
            // each line is simplified because a tool tip collapses runs of spaces.
            tip.setHtml(text->toolTip());
            const auto lines = [](const QString &s) {
                QStringList result = s.split(QLatin1Char('\n'));
                for (QString &line : result)
                    line = line.simplified();
                return result;
            };
            QCOMPARE(lines(tip.toPlainText()), lines(error.description()));
            QVERIFY(!Screenshots::save(p.view.get(), QStringLiteral("popup"), QString::fromLatin1(QTest::currentDataTag()),
                                       look).isNull());
        }
    }

    // A long reason in the tool tip wraps at its spaces within the screen,
    // also on a small one: none of it runs off the edge.
    void aLongReasonsToolTipStaysOnTheScreen()
    {
        const QString reason = QStringLiteral(
            "whisper-cli stopped: the model file at /home/ana/.local/share/Murmo/models/ggml-large-v3-turbo.bin "
            "could not be read because the disk reported an input or output error while loading the tensors; "
            "check the drive and download the model again from the Engine settings");
        // Guards the test's premise that the reason is long enough to need wrapping.
        QVERIFY(reason.size() >= 250);
        Popup p;
        QVERIFY(FlowRig::fail(p.rig, *p.flow, TranscriptionEngineError::processFailed(1, reason)));
        p.open();
        MurmoTextView *text = p.view->errorText();
        QVERIFY(text->isVisible());
        QToolTip::showText(text->mapToGlobal(text->rect().center()), text->toolTip(), text);
        QTRY_VERIFY(Screenshots::shownToolTip());
        const QRect tip = Screenshots::shownToolTip()->geometry();
        const QRect screen = text->screen()->geometry();
        QToolTip::hideText();
        // The premise is a narrow screen, where an unwrapped 250-character line would run off the
        // edge.
        QVERIFY2(screen.width() <= 1024, "the test's screen is at most 1024 px wide");
        // The shown tool tip must lie wholly within the screen.
        QVERIFY2(screen.contains(tip), qPrintable(QStringLiteral("tip %1,%2 %3x%4 on a screen %5 px wide")
                                                      .arg(tip.x()).arg(tip.y()).arg(tip.width()).arg(tip.height())
                                                      .arg(screen.width())));
    }

    // A dictation that did not go in is shown as the failure it is, with
    // where the text is; the transcript stays in the card. Back to Ready as
    // errors go.
    void aDictationThatWasNotPastedShowsWhereTheTextIs_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("key");
        using Outcome = PasteTargetCapture::Outcome;
        // Each row gives a paste outcome for the paster double and the message key that outcome
        // must show.
        QTest::newRow("not-pasted-on-clipboard") << int(Outcome::notSent) << int(L10n::Key::dictationNotPastedOnClipboard);
        QTest::newRow("not-pasted-clipboard-taken") << int(Outcome::taken)
                                                    << int(L10n::Key::dictationNotPastedClipboardTaken);
        QTest::newRow("not-pasted-unread") << int(Outcome::unread) << int(L10n::Key::dictationNotPastedUnread);
    }
    void aDictationThatWasNotPastedShowsWhereTheTextIs()
    {
        QFETCH(int, outcome);
        QFETCH(int, key);
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            Popup p;
            p.rig.settings->setUiLanguage(look.language);
            // The paster double reports this outcome for the dictation, which the controller turns
            // into an error state.
            p.rig.paster->outcome = PasteTargetCapture::Outcome(outcome);
            QVERIFY(FlowRig::startRecording(p.rig, *p.flow));
            p.rig.hotkey->up();
            QTRY_VERIFY(p.flow->state().isError());
            p.open();
            QCOMPARE(p.view->stateBadge()->label(), L10n::text(L10n::Key::stateError, look.language));
            QVERIFY(p.view->errorText()->isVisible());
            QCOMPARE(p.view->errorText()->text(), L10n::text(L10n::Key(key), look.language));
            // Every character shows, whatever the wrapping: newlines and spaces are removed from
            // both sides before comparing, so no ellipsis or cut can pass.
            QCOMPARE(p.view->errorText()->shownText().remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                     p.view->errorText()->text().remove(QLatin1Char(' ')));
            // The transcript card keeps the text even though it was not pasted.
            QCOMPARE(p.view->transcriptText()->text(), p.rig.transcription->text);
            QVERIFY(!Screenshots::save(p.view.get(), QStringLiteral("popup"), QString::fromLatin1(QTest::currentDataTag()),
                                       look).isNull());
            p.rig.clock->advance(DictationFlowManager::errorResetMs);
            QCOMPARE(p.view->stateBadge()->label(), L10n::text(L10n::Key::stateReady, look.language));
            QVERIFY(p.view->errorRow()->isHidden());
        }
    }

    // While Right Alt cannot be heard the badge says so instead of "Ready",
    // in the interface language, with a sign of its own and not in Ready's
    // colour; the reminder to hold the key, which would invite a press that
    // starts nothing, gives way to the notice of what to do instead. Once
    // the key is heard, "Ready" and the reminder come back. So too in a
    // popup opened while the key is not heard.
    void aKeyThatIsNotHeardShowsInTheBadge()
    {
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            Popup p;
            p.rig.settings->setUiLanguage(look.language);
            p.open();
            QCOMPARE(p.view->stateBadge()->label(), L10n::text(L10n::Key::stateReady, look.language));
            QVERIFY(p.view->hotkeyReminder()->isVisible());
            // The Ready look and height are kept, to check that the not-heard look differs from
            // them and that the height comes back afterwards.
            const PopupBadgeLook ready = p.view->stateBadge()->look();
            const int readyHeight = p.view->height();

            // After the hotkey double's watch is lost, the controller stays idle with a message,
            // as in the "key not heard" row of badgeTable.
            p.rig.hotkey->loseWatch(false);
            const auto checkNotHeard = [&] {
                QCOMPARE(p.view->stateBadge()->label(), L10n::text(L10n::Key::stateKeyNotHeard, look.language));
                const PopupBadgeLook notHeard = p.view->stateBadge()->look();
                QCOMPARE(notHeard.indicator, PopupBadgeLook::Indicator::sign);
                QVERIFY(notHeard.color.light() != ready.color.light() && notHeard.color.dark() != ready.color.dark());
                QVERIFY(!p.view->hotkeyReminder()->isVisible());
                QVERIFY(p.view->errorRow()->isVisible());
                QCOMPARE(p.view->errorText()->text(),
                         L10n::text(L10n::Key::stateKeyNotHeardReconnecting, look.language));
            };
            checkNotHeard();
            QVERIFY(!Screenshots::save(p.view.get(), QStringLiteral("popup"), QStringLiteral("key-not-heard"), look)
                         .isNull());
            // Hiding and reopening checks that a popup opened while the key is not heard shows the
            // same thing.
            p.view->hide();
            p.open();
            checkNotHeard();

            p.rig.hotkey->restoreWatch();
            QCOMPARE(p.view->stateBadge()->label(), L10n::text(L10n::Key::stateReady, look.language));
            QCOMPARE(p.view->stateBadge()->look().indicator, PopupBadgeLook::Indicator::none);
            QVERIFY(p.view->hotkeyReminder()->isVisible());
            QVERIFY(!p.view->errorRow()->isVisible());
            // Once the notice row hides again, the popup returns to its Ready height.
            QCOMPARE(p.view->height(), readyHeight);
        }
    }

    // Tab moves through the popup with its mark; closed with Escape and
    // opened again, it starts with nothing focused, so no key changes a
    // setting the user cannot see focused (Down on a picker would pick the
    // next language); Tab starts again at the first control, marked.
    void aReopenedPopupHasNothingFocused()
    {
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            Popup p;
            p.rig.settings->setUiLanguage(look.language);
            // The language setting is "it", a value to detect any change that the keys below might
            // make.
            p.rig.settings->setLanguage(QStringLiteral("it"));
            const bool refinement = p.rig.settings->refinementEnabled();
            p.open();
            QVERIFY(QTest::qWaitForWindowExposed(p.view.get()));
            QWindow *window = p.view->windowHandle();
            // From nothing focused and with no transcript card, three Tabs go profile chip,
            // interface picker, transcription picker.
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(window, Qt::Key_Tab);
            QVERIFY(p.view->transcriptionLanguagePicker()->hasFocus());
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!p.view->isVisible());

            p.open();
            QVERIFY(QTest::qWaitForWindowExposed(p.view.get()));
            QWidget *focused = p.view->focusWidget();
            QVERIFY2(!focused, focused ? focused->metaObject()->className() : "");
            QVERIFY(!p.view->isAncestorOf(QApplication::focusWidget()));
            QVERIFY(!Screenshots::save(p.view.get(), QStringLiteral("popup"), QStringLiteral("reopened"), look).isNull());
            window = p.view->windowHandle();
            // Down, Up and Space would change a focused picker or switch. The settings are
            // compared afterwards to show that none of them took effect.
            QTest::keyClick(window, Qt::Key_Down);
            QTest::keyClick(window, Qt::Key_Up);
            QTest::keyClick(window, Qt::Key_Space);
            QCOMPARE(p.rig.settings->language(), QStringLiteral("it"));
            QCOMPARE(p.rig.settings->uiLanguage(), look.language);
            QCOMPARE(p.rig.settings->refinementEnabled(), refinement);
            QVERIFY(p.view->isVisible());

            QTest::keyClick(window, Qt::Key_Tab);
            // After reopening, the first Tab goes to the first control in the chain.
            QVERIFY(p.view->profileChip()->hasFocus());
            QVERIFY(!Screenshots::save(p.view.get(), QStringLiteral("popup"), QStringLiteral("reopened-then-tab"), look)
                         .isNull());
            p.view->hide();
        }
    }

    // The spinner turns while processing is on screen, and only then.
    void spinnerRunsOnlyWhileShown()
    {
        Popup p;
        QVERIFY(FlowRig::holdInTranscribing(p.rig, *p.flow));
        // Although the controller is transcribing, the spinner does not turn until the popup is
        // shown.
        QVERIFY(!p.view->stateBadge()->isSpinning());
        p.open();
        QVERIFY(p.view->stateBadge()->isSpinning());
        p.view->hide();
        QVERIFY(!p.view->stateBadge()->isSpinning());
        // Releases the held transcription, so the controller can finish before the rig is
        // destroyed.
        FlowRig::releaseTranscription(p.rig);
    }

    void chipElidesAtNinetyAndOpensTheProfile()
    {
        Popup p;
        const QString name = QStringLiteral("Alexandra Maria Popescu-Ionescu Vasilica");
        // Forty characters, too long for the 90-pixel chip, so it has to elide.
        QCOMPARE(name.size(), 40);
        p.rig.settings->setProfileDisplayName(name);
        p.open();
        PopupProfileChip *chip = p.view->profileChip();
        QVERIFY(chip->width() <= 90);
        QCOMPARE(chip->name(), name);
        QVERIFY(chip->shownName().endsWith(QChar(0x2026)));
        QVERIFY(chip->shownName().size() < name.size());

        p.rig.settings->setProfileDisplayName(QStringLiteral("Ana"));
        // A short name set while shown replaces the elided one whole.
        QCOMPARE(chip->shownName(), QStringLiteral("Ana"));

        chip->click();
        QCOMPARE(p.router.destination(), StudioDestination::profile);
        // The click sets the router's destination and asks for the Studio window once.
        QCOMPARE(p.opened, QStringList{MurmoWindowID::studio});
    }

    // In every state, in both looks and languages, the header shows the
    // user's name readably beside the whole badge and the whole title: a
    // short name whole, a long one by its start and an ellipsis; nothing
    // overlaps. Pictures of each for people to look at, in
    // build/screenshots/popup/.
    void theHeaderKeepsTheNameReadable_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("name");
        for (const QString &state : popupStates()) {
            // Two rows for each state, 18 in all: a short name, and one of exactly 30 characters.
            QTest::addRow("%s, User", qPrintable(state)) << state << QStringLiteral("User");
            QTest::addRow("%s, 30 letters", qPrintable(state)) << state << QStringLiteral("Alexandra Popescu-Ionescu Vasi");
        }
    }
    void theHeaderKeepsTheNameReadable()
    {
        QFETCH(QString, state);
        QFETCH(QString, name);
        // One controller held in the row's state serves every look. Only the appearance and
        // language change between pictures.
        PopupInState p(state, name);
        QVERIFY2(p.reached, qPrintable(state));
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            p.rig.settings->setUiLanguage(look.language);
            p.view->showAt(QRect());
            QApplication::processEvents();
            const QString file = QStringLiteral("header-") + state
                + (name == QLatin1String("User") ? QStringLiteral("-user") : QStringLiteral("-long-name"));
            QVERIFY(!Screenshots::save(p.view.get(), QStringLiteral("popup"), file, look).isNull());
            PopupProfileChip *chip = p.view->profileChip();
            PopupStateBadge *badge = p.view->stateBadge();
            const QString where = state + QLatin1Char(' ') + look.name() + QStringLiteral(": ");
            const QString shown = chip->shownName();
            // The name shows whole, or as a prefix and an ellipsis keeping at least
            // PopupProfileChip::leastShownLetters letters. For example, "Alexandra…" passes with 9
            // letters if that is enough.
            QVERIFY2(shown == name || (shown.endsWith(QChar(0x2026)) && name.startsWith(shown.chopped(1))
                                       && shown.size() - 1 >= PopupProfileChip::leastShownLetters),
                     qPrintable(where + shown));
            if (name == QLatin1String("User"))
                QCOMPARE(shown, name);
            QCOMPARE(badge->label(), L10n::dictationStateLabel(p.flow->state(), look.language));
            // The badge is never narrower than its size hint, so its label is never cut.
            QVERIFY2(badge->width() >= badge->sizeHint().width(), qPrintable(where + badge->label()));
            QCOMPARE(p.view->titleLabel()->shownText(), p.view->titleLabel()->text());
            QCOMPARE(p.view->subtitleLabel()->shownText(), p.view->subtitleLabel()->text());
            // Inside the section's padding, none over another.
            const QWidget *header = chip->parentWidget();
            // Three parts: title and subtitle as one rectangle, the chip, and the badge.
            const QList<QRect> parts{ p.view->titleLabel()->geometry().united(p.view->subtitleLabel()->geometry()),
                                      chip->geometry(), badge->geometry() };
            for (qsizetype i = 0; i < parts.size(); ++i) {
                // Each part starts at x 14 or more, and its right() stays below the header width
                // minus 13. For example, in a 320-wide header, right() may be at most 306.
                QVERIFY2(parts[i].left() >= 14 && parts[i].right() < header->width() - 13,
                         qPrintable(where + QStringLiteral("part %1 at %2..%3").arg(i).arg(parts[i].left()).arg(parts[i].right())));
                // Comparing each part only with the parts before it checks each of the three pairs
                // once.
                for (qsizetype j = 0; j < i; ++j)
                    QVERIFY2(!parts[i].intersects(parts[j]),
                             qPrintable(where + QStringLiteral("parts %1 and %2 overlap").arg(j).arg(i)));
            }
            p.view->hide();
        }
    }

    void chipShowsThePictureElseThePresetSymbol()
    {
        Popup p;
        p.rig.settings->setProfileAvatarID(QStringLiteral("briefcase.circle.fill"));
        p.open();
        PopupProfileChip *chip = p.view->profileChip();
        // The avatar provider still returns a null image, so the chip shows the preset symbol.
        QVERIFY(!chip->showsPicture());
        QCOMPARE(chip->presetSymbol(), QStringLiteral("briefcase.circle.fill"));

        // The provider is asked again at every showing: a picture that is gone shows the preset.
        p.view->hide();
        // A 96×96 image from the provider makes the chip show the picture at the next showing.
        p.avatar = QImage(96, 96, QImage::Format_RGB32);
        p.avatar.fill(Qt::darkCyan);
        p.open();
        QVERIFY(chip->showsPicture());
        p.view->hide();
        // A null image again brings the preset back on reopening, since the provider is asked at
        // each showing.
        p.avatar = QImage();
        p.open();
        QVERIFY(!chip->showsPicture());
    }

    // A closed popup gives its window back to the display, and opens again
    // whole.
    void aClosedPopupKeepsNoWindow()
    {
        Popup p;
        p.open();
        QVERIFY(QTest::qWaitForWindowExposed(p.view.get()));
        const QSize shown = p.view->size();
        p.view->hide();
        // The native window may go after hide() returns, so the test waits for windowHandle() to
        // become null.
        QTRY_VERIFY(!p.view->windowHandle());
        p.open();
        QVERIFY(QTest::qWaitForWindowExposed(p.view.get()));
        // The reopened popup has the same size as before, so it is rebuilt whole.
        QCOMPARE(p.view->size(), shown);
        QVERIFY(p.view->windowHandle()->isVisible());
    }

    void transcriptCardOnlyWithATranscript()
    {
        Popup p;
        p.open();
        QVERIFY(p.view->transcriptCard()->isHidden());
        const int bare = p.view->height();

        // Two hundred "word " with the final space trimmed: 999 characters, far more than four
        // lines at 320 pixels.
        const QString longText = QStringLiteral("word ").repeated(200).trimmed();
        QVERIFY(FlowRig::dictateAndSettle(p.rig, *p.flow, longText));
        QVERIFY(p.view->transcriptCard()->isVisible());
        QCOMPARE(p.view->width(), 320);
        QVERIFY(p.view->height() > bare);
        const QStringList lines = p.view->transcriptText()->shownText().split(QLatin1Char('\n'));
        // The card shows four lines, the last ending in an ellipsis.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));

        // Copy puts the whole text, not the four lines shown.
        p.view->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), longText);

        // An empty dictation hides the card, and the popup returns to its bare height.
        QVERIFY(FlowRig::dictateAndSettle(p.rig, *p.flow, QString()));
        QVERIFY(p.view->transcriptCard()->isHidden());
        QCOMPARE(p.view->height(), bare);
    }

    void warningOrKeyReminder()
    {
        // English is set before the controller is built, through the prepare hook.
        Popup p(false, [](FlowRig::Rig &rig) { rig.settings->setUiLanguage(AppLanguage::en); });
        p.rig.hotkey->trusted = false;
        // Trust is read again at the set-up.
        QTRY_VERIFY(!p.flow->accessibilityGranted());
        p.open();
        QVERIFY(p.view->accessibilityWarning()->isVisible());
        QVERIFY(p.view->hotkeyReminder()->isHidden());
        p.rig.hotkey->trusted = true;
        p.view->grantButton()->click();
        // The accessibility poll re-reads trust only when the clock double passes its interval, so
        // the warning gives way to the key reminder after this advance.
        p.rig.clock->advance(DictationFlowManager::accessibilityPollIntervalMs);
        QVERIFY(p.flow->accessibilityGranted());
        QVERIFY(p.view->accessibilityWarning()->isHidden());
        QVERIFY(p.view->hotkeyReminder()->isVisible());
    }

    void pickersOfferTheLanguagesAndWriteTheSettings()
    {
        Popup p;
        p.open();
        QComboBox *ui = p.view->interfaceLanguagePicker();
        QComboBox *transcription = p.view->transcriptionLanguagePicker();
        QCOMPARE(ui->width(), 110);
        QCOMPARE(transcription->width(), 110);
        // The interface picker lists Romanian before English. The transcription picker has eight
        // entries, with Auto-detect at index 2.
        QCOMPARE(entries(ui), (QStringList{"Romanian", "English"}));
        QCOMPARE(transcription->count(), 8);
        QCOMPARE(transcription->itemText(2), QStringLiteral("Auto-detect"));
        QCOMPARE(transcription->currentText(), QStringLiteral("Romanian"));

        // Emitting activated(0) stands in for the user choosing the first entry. The setting
        // changes and every label is translated at once, while Auto-detect keeps its text.
        emit ui->activated(0);
        QCOMPARE(p.rig.settings->uiLanguage(), AppLanguage::ro);
        QCOMPARE(entries(ui), (QStringList{"Romana", "Engleza"}));
        QCOMPARE(transcription->itemText(3), QStringLiteral("Spaniola"));
        QCOMPARE(transcription->itemText(2), QStringLiteral("Auto-detect"));
        QCOMPARE(p.view->openStudioButton()->text(), L10n::text(L10n::Key::menuBarOpenStudio, AppLanguage::ro));

        // Entry 4 of the transcription picker writes the code "fr".
        emit transcription->activated(4);
        QCOMPARE(p.rig.settings->language(), QStringLiteral("fr"));

        // A code the picker does not offer shows no entry and stays stored.
        p.rig.settings->setLanguage(QStringLiteral("ja"));
        // A stored code with no entry leaves the picker on index −1. Reopening does not overwrite
        // the setting.
        QCOMPARE(transcription->currentIndex(), -1);
        p.view->hide();
        p.open();
        QCOMPARE(p.rig.settings->language(), QStringLiteral("ja"));
    }

    // The controller's refiner is rebuilt once for each change of the switch
    // seen while the popup is shown; never because the popup opened.
    void refineSwitchConfiguresTheRefinerOncePerChange()
    {
        Popup p;
        // Set before opening, so the count starts at 0 and shows that opening alone rebuilds
        // nothing.
        p.rig.settings->setRefinementEnabled(false);
        p.open();
        QCOMPARE(p.refinerConfigurations, 0);
        QVERIFY(!p.view->refinementSwitch()->isChecked());

        p.view->refinementSwitch()->click();
        QVERIFY(p.rig.settings->refinementEnabled());
        QCOMPARE(p.refinerConfigurations, 1);
        // Setting the value the switch already shows is no change, so the count stays at 1.
        p.rig.settings->setRefinementEnabled(true);
        QCOMPARE(p.refinerConfigurations, 1);
        p.view->refinementSwitch()->click();
        QVERIFY(!p.rig.settings->refinementEnabled());
        QCOMPARE(p.refinerConfigurations, 2);
        // Changed elsewhere while shown: still once.
        p.rig.settings->setRefinementEnabled(true);
        QCOMPARE(p.refinerConfigurations, 3);
        QVERIFY(p.view->refinementSwitch()->isChecked());

        p.view->hide();
        // A change while hidden is not counted. The reopened switch still shows the new value.
        p.rig.settings->setRefinementEnabled(false);
        p.open();
        QCOMPARE(p.refinerConfigurations, 3);
        QVERIFY(!p.view->refinementSwitch()->isChecked());
    }

    // The buttons open the Studio where they say and give it the screen.
    void actionsOpenTheStudioAndQuit_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<StudioDestination>("destination");
        // Row values pick the button clicked: 0 is Open Studio, 1 is Settings.
        QTest::newRow("Open Studio") << 0 << StudioDestination::commandCenter;
        QTest::newRow("Settings") << 1 << StudioDestination::settings;
    }
    void actionsOpenTheStudioAndQuit()
    {
        QFETCH(int, button);
        QFETCH(StudioDestination, destination);
        Popup p;
        // Starting at history makes the change to each button's destination visible.
        p.router.setDestination(StudioDestination::history);
        p.open();
        QCOMPARE(p.view->settingsButton()->hint(), QStringLiteral("Ctrl+,"));
        // The shortcut is shown as a hint only. The button binds no key, so the popup takes no
        // shortcut.
        QVERIFY(p.view->settingsButton()->shortcut().isEmpty());
        (button == 0 ? p.view->openStudioButton() : p.view->settingsButton())->click();
        QCOMPARE(p.router.destination(), destination);
        QCOMPARE(p.opened, QStringList{MurmoWindowID::studio});
        // Opening the Studio also hides the popup.
        QVERIFY(!p.view->isVisible());

        p.open();
        QCOMPARE(p.view->quitButton()->hint(), QStringLiteral("Ctrl+Q"));
        QVERIFY(p.view->quitButton()->shortcut().isEmpty());
        p.view->quitButton()->click();
        QCOMPARE(p.quits, 1);
    }

    void checkForUpdatesFollowsTheUpdater()
    {
        {
            Popup unconfigured;
            unconfigured.open();
            QVERIFY(!unconfigured.view->checkForUpdatesButton()->isEnabled());
        }
        Popup p(true);
        QVERIFY(p.updates);
        p.open();
        QVERIFY(!p.view->checkForUpdatesButton()->isEnabled());
        p.updates->setCanCheck(true);
        // The button follows the backend's ability to check, which may arrive later, hence the
        // wait.
        QTRY_VERIFY(p.view->checkForUpdatesButton()->isEnabled());
        p.view->checkForUpdatesButton()->click();
        QCOMPARE(p.updates->checks, 1);
        p.updates->setCanCheck(false);
        p.open();
        QTRY_VERIFY(!p.view->checkForUpdatesButton()->isEnabled());
    }

    void placementBesideTheIcon_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QPoint>("expected");
        // A 320 × 400 popup on a screen 1280 × 800 with a 24-point panel at the top.
        QTest::newRow("top right: under the icon, inside the right edge")
            << QRect(1250, 0, 24, 24) << QPoint() << QPoint(960, 28);
        // The expected 451 is 611 − 160, where 611 is QRect(600, 0, 24, 24).center().x().
        QTest::newRow("top middle: centred under the icon") << QRect(600, 0, 24, 24) << QPoint() << QPoint(451, 28);
        // Above the icon: 776 − 400 − 4 = 372, with x clamped to the left edge at 0.
        QTest::newRow("bottom left: above the icon, inside the left edge")
            << QRect(4, 776, 24, 24) << QPoint() << QPoint(0, 372);
        // With no icon rectangle, the popup centres on the cursor: 700 − 160 = 540.
        QTest::newRow("no geometry: at the cursor") << QRect() << QPoint(700, 10) << QPoint(540, 15);
    }
    void placementBesideTheIcon()
    {
        QFETCH(QRect, icon);
        QFETCH(QPoint, cursor);
        QFETCH(QPoint, expected);
        const QRect screen(0, 0, 1280, 800);
        QCOMPARE(popupPosition(icon, cursor, QSize(320, 400), screen), expected);
        // In every row the whole 320×400 popup must fit on the screen.
        QVERIFY(screen.contains(QRect(popupPosition(icon, cursor, QSize(320, 400), screen), QSize(320, 400))));
    }
};

QTEST_MAIN(MenuBarPopupTest)
#include "tst_menubarpopup.moc"
