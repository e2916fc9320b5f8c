// The command center and the live dictation page against a scripted
// controller: the start/stop guard, what each page shows and where its
// buttons lead.

#include "design/studiobuttonstyle.h"
#include "design/themedlabel.h"
#include "fakedictationcontrol.h"

#include "design/statuspill.h"
#include "design/voiceorbview.h"
#include "dictation/transcriptionhistory.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/studiocommandcenterview.h"
#include "studio/studiodictationliveview.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

using Kind = DictationState::Kind;
using Key = L10n::Key;

namespace {

// Builds a history entry whose raw and refined text and language are fixed; only the time, the pin
// and the paste target vary between rows.
HistoryEntry entry(const QDateTime &time, bool pinned, std::optional<QString> target)
{
    HistoryEntry e;
    e.timestamp = time;
    e.rawText = e.refinedText = QStringLiteral("text");
    e.language = QStringLiteral("en");
    e.isPinned = pinned;
    e.pasteTargetAppName = std::move(target);
    return e;
}

// The microphone as the command center asks it, on a pool thread. The check
// holds it by value: a check still running when its page and rig are gone
// touches nothing of theirs.
struct Microphone
{
    // Counts calls of the microphone source; atomic because the check runs on a pool thread.
    std::atomic<int> reads{0};
    std::atomic<bool> granted{true};
    // While set, a check waits at `resume` after saying it has `started`.
    std::atomic<bool> gated{false};
    // A gated check releases started, then blocks acquiring resume, which lets a test hold it
    // mid-run.
    QSemaphore started;
    QSemaphore resume;
};

// One page on a scripted controller, a store in memory and a history file
// of the test's own.
struct Rig
{
    QTemporaryDir dir;
    FakeDictationControl control;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<TranscriptionHistory> history;
    // Owns the page under test; each make, commandCenter or live call replaces and deletes the
    // previous page.
    std::unique_ptr<QWidget> page;
    // Destinations passed to the navigate callback, in click order; resumes counts calls of the
    // resume callback.
    QList<StudioDestination> navigations;
    int resumes = 0;
    int avatarReads = 0;
    // Shared so that a microphone check can keep it alive after the rig is destroyed.
    std::shared_ptr<Microphone> microphone = std::make_shared<Microphone>();
    QImage avatar;

    // Given entries are encoded into the history file before TranscriptionHistory opens it, so the
    // page starts with them; with none, no file is written.
    explicit Rig(const QList<HistoryEntry> &entries = {})
    {
        settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
        settings->setUiLanguage(AppLanguage::en);
        const QString path = dir.filePath(QStringLiteral("history.json"));
        if (!entries.isEmpty()) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(TranscriptionHistory::encode(entries));
        }
        history = std::make_unique<TranscriptionHistory>(path);
    }

    StudioCommandCenterView *commandCenter()
    {
        StudioCommandCenterView::Sources sources;
        // Ignores the store it is given, counts the read and returns whatever avatar the test has
        // set.
        sources.avatarThumbnail = [this](SettingsStore *) {
            ++avatarReads;
            return avatar;
        };
        // Captures a copy of the shared pointer rather than this, so a check that finishes after
        // the rig is gone still has a live Microphone.
        sources.microphoneGranted = [microphone = microphone] {
            ++microphone->reads;
            if (microphone->gated) {
                microphone->started.release();
                microphone->resume.acquire();
            }
            return microphone->granted.load();
        };
        // The navigate callback appends to navigations and the resume callback increments resumes.
        auto *view = new StudioCommandCenterView(
            &control, history.get(), settings.get(), [this](StudioDestination d) { navigations << d; },
            [this] { ++resumes; }, sources);
        page.reset(view);
        view->resize(880, 1000);
        return view;
    }

    StudioDictationLiveView *live()
    {
        auto *view = new StudioDictationLiveView(&control, settings.get());
        page.reset(view);
        view->resize(880, 800);
        return view;
    }

    // The kind "live" builds the live dictation page; any other kind builds the command center.
    QWidget *make(const QString &kind) { return kind == QLatin1String("live") ? static_cast<QWidget *>(live()) : commandCenter(); }

    // Both pages must give their start/stop button the object name dictationButton for the shared
    // tests to find it.
    StudioButton *button() const { return page->findChild<StudioButton *>(QStringLiteral("dictationButton")); }
    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }
    // What a label or a text view named `name` shows.
    QString text(const char *name) const
    {
        const QWidget *shown = child(name);
        return shown ? shown->property("text").toString() : QStringLiteral("<none>");
    }
};

// Data rows for tests that run once on each page.
void addPageRows()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("command center") << QStringLiteral("commandCenter");
    QTest::newRow("dictation live") << QStringLiteral("live");
}

} // namespace

class StudioDictationPagesTest : public QObject
{
    Q_OBJECT

private slots:
    // Registers DictationState so it can serve as a QTest data column.
    void initTestCase() { qRegisterMetaType<DictationState>(); }

    // ---- the start/stop guard, on both pages ---------------------------------

    void doublePressMakesOneCall_data() { addPageRows(); }
    void doublePressMakesOneCall()
    {
        QFETCH(QString, kind);
        Rig rig;
        rig.make(kind);
        // With the later answer the fake does not answer the start at once, so the second click
        // lands while the first is still pending.
        rig.control.startAnswer = FakeDictationControl::StartAnswer::later;
        StudioButton *button = rig.button();
        QVERIFY(button->isEnabled());

        button->click();
        button->click();
        QVERIFY(!button->isEnabled());
        QTRY_COMPARE(rig.control.starts, 1);
        // One more round of events catches a second start that might arrive late.
        QCoreApplication::processEvents();
        QCOMPARE(rig.control.starts, 1);
        // Waiting for the permission: still idle, still "Start Recording", disabled.
        QCOMPARE(button->text(), QStringLiteral("Start Recording"));
        QVERIFY(!button->isEnabled());

        // Reaching recording ends the wait: the button is enabled again and becomes the
        // danger-toned stop action.
        rig.control.setState(DictationState::recording());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Stop + Transcribe"));
        QCOMPARE(button->buttonStyle().tone, StudioButtonTone::danger);
    }

    // The guard itself, whatever the button shows: a second press while the
    // first one runs is refused, and so is one before its task has run.
    void guardTakesOnePressAtATime()
    {
        FakeDictationControl control;
        control.startAnswer = FakeDictationControl::StartAnswer::later;
        DictationActionGuard guard(&control);
        // runningChanged fires on the first accepted press and again when the state reaches
        // recording, hence the count of 2 below.
        QSignalSpy running(&guard, &DictationActionGuard::runningChanged);
        QVERIFY(guard.press());
        QVERIFY(!guard.press());
        QTRY_COMPARE(control.starts, 1);
        // Still refused after the start call was made, because the state has not changed yet.
        QVERIFY(!guard.press());
        control.setState(DictationState::recording());
        QVERIFY(!guard.isRunning());
        QCOMPARE(running.count(), 2);
        // In recording the next press goes to stop, so the start count stays at one.
        QVERIFY(guard.press());
        QTRY_COMPARE(control.stops, 1);
        QCOMPARE(control.starts, 1);
    }

    void disabledFromStopThroughDone_data() { addPageRows(); }
    void disabledFromStopThroughDone()
    {
        QFETCH(QString, kind);
        Rig rig;
        rig.make(kind);
        rig.control.setState(DictationState::recording());
        StudioButton *button = rig.button();
        // A click while recording asks the fake to stop, which moves it to transcribing.
        button->click();
        QTRY_COMPARE(rig.control.stops, 1);
        QCOMPARE(rig.control.state(), DictationState::transcribing());
        // Through each later processing state and through done after a button-driven stop, the
        // button stays disabled and keeps the start label; the failure message names the state.
        for (const DictationState &state : {DictationState::optimizingQuality(), DictationState::refining(),
                                            DictationState::pasting(), DictationState::done()}) {
            rig.control.setState(state);
            QVERIFY2(!button->isEnabled(), qPrintable(L10n::dictationStateLabel(state, AppLanguage::en)));
            QCOMPARE(button->text(), QStringLiteral("Start Recording"));
        }
        // Only idle re-enables the button, and the next click starts a new dictation.
        rig.control.setState(DictationState::idle());
        QVERIFY(button->isEnabled());
        button->click();
        QTRY_COMPARE(rig.control.starts, 1);
    }

    // A dictation in error cannot be restarted by the controller: the button
    // is disabled with the message in view until the controller is back at
    // idle by itself. A stop that fails also ends the guard.
    void errorDisablesTheButtonWithTheMessageShown_data() { addPageRows(); }
    void errorDisablesTheButtonWithTheMessageShown()
    {
        QFETCH(QString, kind);
        Rig rig;
        QWidget *page = rig.make(kind);
        page->show();
        rig.control.setState(DictationState::recording());
        rig.button()->click();
        QTRY_COMPARE(rig.control.stops, 1);
        const QString message = QStringLiteral("whisper-cli binary not found or not executable at /nowhere.");
        // The error comes after a button-driven stop, so the guard opened by that stop has to end
        // here as well.
        rig.control.setState(DictationState::error(message));

        StudioButton *button = rig.button();
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Start Recording"));
        auto *pill = rig.child<StatusPill>("statusPill");
        QCOMPARE(pill->text(), QStringLiteral("Error"));
        QCOMPARE(pill->tone(), StatusPillTone::danger);
        // The live page shows the message in its error row; the command center shows it in place
        // of its hint.
        if (kind == QLatin1String("live")) {
            QVERIFY(rig.child<QWidget>("errorRow")->isVisible());
            QCOMPARE(rig.text("errorMessage"), message);
        } else {
            QVERIFY(rig.child("dictationError")->isVisible());
            QCOMPARE(rig.text("dictationError"), message);
            QVERIFY(!rig.child("dictationHint")->isVisible());
        }
        // A click in error makes no start call.
        button->click();
        QCoreApplication::processEvents();
        QCOMPARE(rig.control.starts, 0);

        // The controller returning to idle re-enables the button and hides the message again.
        rig.control.setState(DictationState::idle());
        QVERIFY(button->isEnabled());
        if (kind == QLatin1String("live"))
            QVERIFY(!rig.child<QWidget>("errorRow")->isVisible());
        else
            QVERIFY(rig.child("dictationHint")->isVisible());
    }

    // While Right Alt cannot be heard, the state is no Ready: the pill has
    // its own sign and tone, the notice says why, and the page's button,
    // the way to dictate meanwhile, stays enabled. Once the key is heard
    // again it is Ready's.
    void aKeyThatIsNotHeardIsNoReady_data() { addPageRows(); }
    void aKeyThatIsNotHeardIsNoReady()
    {
        QFETCH(QString, kind);
        Rig rig;
        QWidget *page = rig.make(kind);
        page->show();
        auto *pill = rig.child<StatusPill>("statusPill");
        rig.control.setState(DictationState::idle());
        // The Ready pill's icon and tone are captured first, so the notice state can be compared
        // against them.
        const QString readyIcon = pill->icon();
        const StatusPillTone readyTone = pill->tone();
        const QString notice = L10n::text(Key::stateKeyNotHeardReconnecting, AppLanguage::en);
        rig.control.setState(DictationState::idle(notice));
        QCOMPARE(pill->text(), QStringLiteral("Key not heard"));
        QVERIFY2(pill->icon() != readyIcon, qPrintable(pill->icon()));
        QVERIFY(pill->tone() != readyTone);
        QVERIFY(pill->tone() != StatusPillTone::success);
        // The notice appears in the same label each page uses for errors.
        QCOMPARE(rig.text(kind == QLatin1String("live") ? "errorMessage" : "dictationError"), notice);
        QVERIFY(rig.button()->isEnabled());
        rig.button()->click();
        QTRY_COMPARE(rig.control.starts, 1);

        rig.control.setState(DictationState::idle());
        QCOMPARE(pill->text(), QStringLiteral("Ready"));
        QCOMPARE(pill->icon(), readyIcon);
        QCOMPARE(pill->tone(), readyTone);
    }

    void keyDrivenDictationLeavesTheButtonEnabledInDone_data() { addPageRows(); }
    void keyDrivenDictationLeavesTheButtonEnabledInDone()
    {
        QFETCH(QString, kind);
        Rig rig;
        rig.make(kind);
        // The states are set directly, as a hotkey dictation would set them, so the button's guard
        // never runs.
        for (const DictationState &state : {DictationState::recording(), DictationState::transcribing(),
                                            DictationState::pasting(), DictationState::done()})
            rig.control.setState(state);
        StudioButton *button = rig.button();
        // Unlike after a button-driven stop, the button is enabled in done, and a click starts
        // recording.
        QVERIFY(button->isEnabled());
        button->click();
        QTRY_COMPARE(rig.control.starts, 1);
        QCOMPARE(rig.control.state(), DictationState::recording());
    }

    // ---- command center -----------------------------------------------------

    void historyFigures_data()
    {
        QTest::addColumn<QList<HistoryEntry>>("entries");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("destination");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // With no entries: zero total, zero pinned and an unknown target.
        QTest::newRow("empty") << QList<HistoryEntry>{} << "0 total" << "Pinned: 0." << "Unknown target";
        // Storage order is not time order: the newest by time decides.
        QTest::newRow("older pinned, newer unpinned")
            << QList<HistoryEntry>{entry(now.addSecs(-3600), true, QStringLiteral("Mail")),
                                   entry(now, false, QStringLiteral("Editor"))}
            << "2 total" << "Pinned: 1." << "Editor";
        QTest::newRow("newest without a target")
            << QList<HistoryEntry>{entry(now, true, std::nullopt), entry(now.addSecs(-60), true, QStringLiteral("Mail"))}
            << "2 total" << "Pinned: 2." << "Unknown target";
        // Seven entries 100 s apart with App 0 the newest; odd indices are pinned, which gives
        // three (1, 3 and 5).
        QList<HistoryEntry> mixed;
        for (int i = 0; i < 7; ++i)
            mixed << entry(now.addSecs(-100 * i), i % 2 == 1, QStringLiteral("App %1").arg(i));
        // Moves App 1 to the end, so list position no longer follows time, while App 0 stays first
        // and newest.
        mixed.move(1, 6); // storage order is not time order
        QTest::newRow("three pinned among seven, newest unpinned") << mixed << "7 total" << "Pinned: 3." << "App 0";
        // Pinning App 0 raises the count to four and makes the newest entry a pinned one.
        mixed[0].isPinned = true;
        QTest::newRow("four pinned among seven, newest pinned") << mixed << "7 total" << "Pinned: 4." << "App 0";
    }

    void historyFigures()
    {
        QFETCH(QList<HistoryEntry>, entries);
        QFETCH(QString, total);
        QFETCH(QString, pinned);
        QFETCH(QString, destination);
        Rig rig(entries);
        rig.commandCenter();
        QCOMPARE(rig.text("historyTotal"), total);
        // Only the opening "Pinned: N." and the space after it are checked; the rest of the hint
        // may be anything.
        QVERIFY2(rig.text("historyHint").startsWith(pinned + QLatin1Char(' ')),
                 qPrintable(rig.text("historyHint")));
        QCOMPARE(rig.text("lastDestination"), destination);
    }

    void historyChangesAreFollowed()
    {
        Rig rig;
        rig.commandCenter();
        // An entry added after the page is built updates both figures without a rebuild.
        rig.history->add("a", "a", "en", 1.0, QStringLiteral("Terminal"), std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(rig.text("historyTotal"), QStringLiteral("1 total"));
        QCOMPARE(rig.text("lastDestination"), QStringLiteral("Terminal"));
    }

    void onboardingProgress_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<bool>("dictated");
        QTest::addColumn<int>("steps");
        // The rows count three steps: a display name that is neither blank nor User in any letter
        // case, microphone and accessibility both granted, and at least one dictation in history.
        QTest::newRow("nothing yet") << "User" << true << false << false << 0;
        QTest::newRow("User in any case is not a name") << "uSeR" << true << true << false << 1;
        QTest::newRow("blank is User") << "   " << false << true << true << 1;
        QTest::newRow("microphone without accessibility") << "Ana" << true << false << true << 2;
        QTest::newRow("all three") << "Ana" << true << true << true << 3;
    }

    void onboardingProgress()
    {
        QFETCH(QString, name);
        QFETCH(bool, microphone);
        QFETCH(bool, accessibility);
        QFETCH(bool, dictated);
        QFETCH(int, steps);
        Rig rig;
        rig.settings->setProfileDisplayName(name);
        rig.microphone->granted = microphone;
        rig.control.setAccessibility(accessibility);
        if (dictated)
            rig.history->add("a", "a", "en", 1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        auto *view = rig.commandCenter();
        // The microphone is read on a pool thread, so the test waits for the read and then for the
        // step count to settle.
        QTRY_VERIFY(rig.microphone->reads > 0);
        QTRY_COMPARE(view->completedOnboardingSteps(), steps);
        QCOMPARE(rig.text("onboardingProgress"), QStringLiteral("Progress: %1/3").arg(steps));
    }

    void onboardingCardFollowsTheSettings()
    {
        Rig rig;
        auto *view = rig.commandCenter();
        view->show();
        auto *card = rig.child<QWidget>("onboardingCard");
        QVERIFY(card->isVisible());
        rig.control.setAccessibility(false);
        QTRY_VERIFY(rig.microphone->reads > 0);
        QCOMPARE(rig.text("onboardingProgress"), QStringLiteral("Progress: 0/3"));
        rig.control.setAccessibility(true);
        // Awaited with QTRY because the count also depends on the asynchronous microphone result,
        // while the name change below is compared at once.
        QTRY_COMPARE(rig.text("onboardingProgress"), QStringLiteral("Progress: 1/3"));
        rig.settings->setProfileDisplayName(QStringLiteral("Ana"));
        QCOMPARE(rig.text("onboardingProgress"), QStringLiteral("Progress: 2/3"));

        // The card hides for onboarding version 2, shows again for version 1, and hides once
        // onboarding is marked completed.
        rig.settings->setOnboardingVersion(2);
        QVERIFY(!card->isVisible());
        rig.settings->setOnboardingVersion(1);
        QVERIFY(card->isVisible());
        rig.settings->markOnboardingCompleted();
        QVERIFY(!card->isVisible());
    }

    void buttonsNavigate()
    {
        Rig rig;
        rig.commandCenter();
        const QList<QPair<const char *, StudioDestination>> buttons{
            {"profileChip", StudioDestination::profile},   {"openDictationLive", StudioDestination::dictationLive},
            {"openHistory", StudioDestination::history},   {"openTemplates", StudioDestination::templates},
            {"openHealth", StudioDestination::health},
        };
        QList<StudioDestination> expected;
        // Each button is clicked in turn, and the recorded navigations must follow that order.
        for (const auto &[name, destination] : buttons) {
            rig.child<QAbstractButton>(name)->click();
            expected << destination;
        }
        QCOMPARE(rig.navigations, expected);
        QCOMPARE(rig.resumes, 0);
        // Continue calls the resume callback and navigates nowhere.
        rig.child<QAbstractButton>("onboardingContinue")->click();
        QCOMPARE(rig.resumes, 1);
        QCOMPARE(rig.navigations, expected);
    }

    void profileChip()
    {
        Rig rig;
        rig.settings->setProfileDisplayName(QStringLiteral("Ana Pop"));
        rig.settings->setProfileAvatarID(QStringLiteral("sparkles"));
        rig.settings->setCustomAvatar(QStringLiteral("profile/avatar.jpg"), QStringLiteral("profile/avatar-thumb.jpg"));
        // A red 32 by 32 image makes the avatar source return a non-null thumbnail.
        rig.avatar = QImage(32, 32, QImage::Format_ARGB32);
        rig.avatar.fill(Qt::red);
        rig.commandCenter();
        auto *chip = rig.child<ProfileChip>("profileChip");
        QCOMPARE(chip->displayName(), QStringLiteral("Ana Pop"));
        QVERIFY(!chip->thumbnail().isNull());

        // The custom picture removed: the preset's symbol at the next change.
        rig.avatar = QImage();
        // The avatar source is emptied before the store is cleared, so any later read returns no
        // picture.
        rig.settings->clearCustomAvatar();
        QTRY_VERIFY(chip->thumbnail().isNull());
        QCOMPARE(chip->symbol(), QStringLiteral("sparkles"));
        // An id the store would not keep still shows the default person.
        rig.settings->setProfileAvatarID(QStringLiteral("no.such.symbol"));
        QTRY_COMPARE(chip->symbol(), QStringLiteral("person.crop.circle.fill"));
    }

    // The audio level while recording is not the command center's business:
    // no avatar file and no microphone status is read for it.
    void recordingLevelReadsNothing()
    {
        Rig rig;
        rig.commandCenter()->show();
        rig.control.setState(DictationState::recording());
        QTRY_VERIFY(rig.microphone->reads > 0);
        QCoreApplication::processEvents();
        // Baseline counts are taken once the first reads have settled.
        const int avatarReads = rig.avatarReads, microphoneReads = rig.microphone->reads;
        // Fifty level changes, from 0 to 0.49, must read neither the avatar nor the microphone.
        for (int i = 0; i < 50; ++i)
            rig.control.setLevel(0.01 * i);
        QCoreApplication::processEvents();
        QCOMPARE(rig.avatarReads, avatarReads);
        QCOMPARE(rig.microphone->reads, microphoneReads);
    }

    // The page gives up waiting for a check when it goes away; the check
    // itself runs on, past the page and the rig, and must reach none of them.
    void aMicrophoneCheckMayOutliveItsPage()
    {
        std::shared_ptr<Microphone> microphone;
        {
            Rig rig;
            microphone = rig.microphone;
            // Gating makes the first check block on its pool thread once it has begun.
            microphone->gated = true;
            rig.commandCenter();
            // Waits up to 10 s for the check to begin; leaving the scope then destroys the rig and
            // its page while the check is blocked.
            QVERIFY(microphone->started.tryAcquire(1, 10000));
        }
        microphone->gated = false;
        microphone->resume.release();
        // Once the check is released, waiting for the global pool makes sure it has finished; a
        // single read shows it ran once, to its end.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(microphone->reads.load(), 1);
    }

    void languageChangeRelabels_data() { addPageRows(); }
    void languageChangeRelabels()
    {
        QFETCH(QString, kind);
        Rig rig;
        rig.make(kind);
        const QString message = QStringLiteral("device busy");
        rig.control.setState(DictationState::error(message));
        // Switching to Romanian while in error must relabel the pill, the button and the page
        // title.
        rig.settings->setUiLanguage(AppLanguage::ro);
        QCOMPARE(rig.child<StatusPill>("statusPill")->text(), L10n::text(Key::stateError, AppLanguage::ro));
        QCOMPARE(rig.button()->text(), L10n::text(Key::commandCenterStartRecording, AppLanguage::ro));
        const Key title = kind == QLatin1String("live") ? Key::dictationLiveTitle : Key::commandCenterTitle;
        bool titleShown = false;
        // The title has no object name, so every ThemedLabel is searched for the Romanian text.
        for (ThemedLabel *label : rig.page->findChildren<ThemedLabel *>())
            titleShown = titleShown || label->text() == L10n::text(title, AppLanguage::ro);
        QVERIFY(titleShown);
        // The message is shown as the controller gave it.
        const char *messageLabel = kind == QLatin1String("live") ? "errorMessage" : "dictationError";
        QCOMPARE(rig.text(messageLabel), message);
    }

    // ---- dictation live ------------------------------------------------------

    void liveProcessingNotice_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<QString>("notice"); // empty: none shown
        // Transcribing, refining and pasting share one processing text, optimizing has its own,
        // and the other states show nothing.
        const QString processing = L10n::text(Key::dictationLiveProcessing, AppLanguage::en);
        QTest::newRow("idle") << DictationState::idle() << QString();
        QTest::newRow("recording") << DictationState::recording() << QString();
        QTest::newRow("transcribing") << DictationState::transcribing() << processing;
        QTest::newRow("optimizing") << DictationState::optimizingQuality() << QStringLiteral("Optimizing quality...");
        QTest::newRow("refining") << DictationState::refining() << processing;
        QTest::newRow("pasting") << DictationState::pasting() << processing;
        QTest::newRow("done") << DictationState::done() << QString();
    }

    void liveProcessingNotice()
    {
        QFETCH(DictationState, state);
        QFETCH(QString, notice);
        Rig rig;
        rig.live()->show();
        rig.control.setState(state);
        auto *label = rig.child("processingNotice");
        QCOMPARE(label->isVisible(), !notice.isEmpty());
        if (!notice.isEmpty())
            QCOMPARE(rig.text("processingNotice"), notice);
        // The orb is active only while recording.
        QCOMPARE(rig.page->findChild<VoiceOrbView *>()->isActive(), state.is(Kind::recording));
    }

    void liveOrbFollowsTheLevel()
    {
        Rig rig;
        auto *view = rig.live();
        rig.control.setState(DictationState::recording());
        rig.control.setLevel(0.42);
        // The level reaches the orb unchanged.
        QCOMPARE(view->orb()->level(), 0.42);
        QVERIFY(view->orb()->isActive());
        rig.control.setState(DictationState::transcribing());
        QVERIFY(!view->orb()->isActive());
    }

    void liveTranscriptCardAndCopy()
    {
        Rig rig;
        rig.live()->show();
        auto *card = rig.child<QWidget>("transcriptCard");
        QVERIFY(!card->isVisible());
        // A two-line text with Romanian diacritics checks that the card and the copy keep the text
        // exactly.
        const QString text = QStringLiteral("First line of a long dictation.\nSecond line, ăîșț.");
        rig.control.setTranscript(text);
        QVERIFY(card->isVisible());
        QCOMPARE(rig.text("transcript"), text);

        // The clipboard is first filled with other text, so the copy is seen to replace it.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        rig.child<QAbstractButton>("copyButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);

        // A transcription without text empties the card away.
        rig.control.setTranscript(QString());
        QVERIFY(!card->isVisible());
    }
};

QTEST_MAIN(StudioDictationPagesTest)
#include "tst_studiodictationpages.moc"
