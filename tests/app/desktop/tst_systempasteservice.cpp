#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "desktop/systempasteservice.h"
#include "platform/activewindowprobe.h"
#include "platform/clipboardaccess.h"
#include "platform/synthetickeyboard.h"

namespace {

using Selection = ClipboardAccess::Selection;

// One in-memory selection: what is published, restored or copied by "the user".
struct FakeSelection
{
    QList<QPair<QString, QByteArray>> formats;
    QByteArray marker;
    bool secret = false;
    // Held by a program that answers nobody (a hung one).
    bool silent = false;
    // Held by us: published or handed back, not copied by another program since.
    bool ours = false;
    // Copies made of it.
    mutable int copies = 0;
    // Our texts put into it.
    int publications = 0;
    int restores = 0;
    // Bumped by every new owner, as the X server reports them.
    quint64 changes = 0;

    void userCopies(const QString &text, bool isSecret = false)
    {
        ++changes;
        formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
        if (isSecret)
            formats.append({QStringLiteral("x-kde-passwordManagerHint"), "secret"});
        marker.clear();
        secret = isSecret;
        silent = false;
        ours = false;
    }
    QString text() const
    {
        for (const auto &f : formats)
            if (f.first == QLatin1String("text/plain"))
                return QString::fromUtf8(f.second);
        return {};
    }
    // A clipboard manager takes the selection over with a copy of its text.
    void managerTakesACopy()
    {
        ++changes;
        formats = {{QStringLiteral("text/plain"), text().toUtf8()}};
        marker.clear();
        ours = false;
    }
    // Whether asking it means asking another program.
    bool theirs() const { return !ours && !formats.isEmpty(); }
};

// The clipboard and, where the desktop has one, the PRIMARY selection.
class FakeClipboard : public ClipboardAccess
{
public:
    bool supportsPrimary() const override { return hasPrimary; }
    ClipboardSnapshot save(Selection selection) const
    {
        const FakeSelection &s = of(selection);
        ++s.copies;
        blockedOnSilent += s.silent ? 1 : 0;
        waitedOn += s.theirs() ? 1 : 0;
        return snapshotOf(s);
    }
    // As the X11 clipboard copies: at once while the selection is ours or
    // nobody's, on a later turn when another program is asked, and nothing
    // from one that never answers once it has been given up on.
    void askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied) override
    {
        const FakeSelection &s = of(selection);
        ++s.copies;
        if (!s.theirs()) {
            copied(snapshotOf(s));
            return;
        }
        const std::optional<ClipboardSnapshot> answer =
            s.silent ? std::nullopt : std::optional<ClipboardSnapshot>(snapshotOf(s));
        QTimer::singleShot(s.silent ? givenUpAfterMs : answersAfterMs, &m_context, [this, copied, answer] {
            ++ownerAnswers;
            copied(answer);
        });
    }
    bool publishText(Selection selection, const QString &text, const QByteArray &m, quint64 targetWindow,
                     int othersWaitMs) override
    {
        othersWaitFor = targetWindow;
        othersWaitedMs = othersWaitMs;
        FakeSelection &s = of(selection);
        s.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
        s.marker = m;
        s.secret = false;
        s.silent = false;
        s.ours = true;
        ++s.changes;
        ++s.publications;
        return true;
    }
    bool holdsPublication(Selection selection, const QByteArray &m, const QString &text) const
    {
        blockedOnSilent += of(selection).silent ? 1 : 0;
        waitedOn += of(selection).theirs() ? 1 : 0;
        return holds(selection, m, text);
    }
    // As the X11 clipboard answers: at once while the selection is ours (it
    // carries a marker of ours), on a later turn when another program must
    // be asked, and then without an answer from one that never gives any.
    void askHoldsPublication(Selection selection, const QByteArray &m, const QString &text,
                             std::function<void(Held)> answer) override
    {
        const FakeSelection &s = of(selection);
        if (!s.marker.isEmpty()) {
            answer(holds(selection, m, text) ? Held::ours : Held::notOurs);
            return;
        }
        const Held held = s.silent ? Held::noAnswer : holds(selection, m, text) ? Held::ours : Held::notOurs;
        QTimer::singleShot(s.silent ? givenUpAfterMs : 0, &m_context, [this, answer, held] {
            ++ownerAnswers;
            answer(held);
        });
    }
    bool restore(Selection selection, const ClipboardSnapshot &snapshot) override
    {
        FakeSelection &s = of(selection);
        ++s.restores;
        // The server refused the claim: another program took it that moment.
        if (refusesHandBack)
            return false;
        s.formats = snapshot.formats;
        s.marker.clear();
        s.ours = true;
        ++s.changes;
        return true;
    }
    void watchTargetRead(Selection selection, const QByteArray &m, const QString &text, quint64 targetWindow,
                         std::function<void(TargetRead)> outcome) override
    {
        watchedWindow = targetWindow;
        watched = selection;
        if (!seesReads)
            return ClipboardAccess::watchTargetRead(selection, m, text, targetWindow, std::move(outcome));
        onRead = std::move(outcome);
    }
    void stopWatchingTargetRead(Selection, const QByteArray &) override { onRead = nullptr; }
    // The focused program reads the text, as it does after the keystroke.
    void targetReads() { tell(TargetRead::read); }
    // Another program takes the clipboard first: the target gets its text.
    void anotherProgramTakesItFirst(const QString &text)
    {
        of(watched).userCopies(text);
        tell(TargetRead::moved);
    }
    // A clipboard manager takes the selection over with a copy of the text
    // before the target asked for it: reads can no longer be seen.
    void aManagerCopiesItFirst()
    {
        of(watched).managerTakesACopy();
        tell(TargetRead::copied);
    }
    std::optional<quint64> changeCount(Selection selection) const override
    {
        if (!followsChanges)
            return std::nullopt;
        return of(selection).changes;
    }
    // What a program that owns the clipboard does whenever something else is
    // put there: it takes the clipboard back with `text`, as often as given.
    void aProgramTakesItBack(const QString &text, int times, Selection selection = Selection::clipboard,
                             bool answersNobody = false)
    {
        takeBackText = text;
        takeBacks = times;
        takenBack = selection;
        takenBySilent = answersNobody;
    }
    // Runs what such a program would have done since the last look.
    void settle()
    {
        FakeSelection &s = of(takenBack);
        if (takeBacks > 0 && !s.marker.isEmpty()) {
            --takeBacks;
            s.userCopies(takeBackText);
            s.silent = takenBySilent;
        }
    }

    // The clipboard itself, as most tests look at it.
    void userCopies(const QString &text, bool isSecret = false) { clipboard.userCopies(text, isSecret); }
    QString text() const { return clipboard.text(); }

    FakeSelection clipboard;
    FakeSelection primary;
    bool hasPrimary = true;
    bool followsChanges = true;
    bool seesReads = false;
    bool refusesHandBack = false;
    std::function<void(TargetRead)> onRead;
    // Whose read other programs' reads wait for, and how long at most.
    quint64 othersWaitFor = 0;
    int othersWaitedMs = -1;
    quint64 watchedWindow = 0;
    Selection watched = Selection::clipboard;
    QString takeBackText;
    int takeBacks = 0;
    Selection takenBack = Selection::clipboard;
    bool takenBySilent = false;
    // Calls that would wait on a program that never answers (Qt's own
    // conversion waits five seconds for it).
    mutable int blockedOnSilent = 0;
    // Calls that would wait on another program, whether it answers or not:
    // one that never sends what it says it offers holds them up as long.
    mutable int waitedOn = 0;
    // When a program that never answers is given up on, and when one that
    // does has sent what it holds.
    int givenUpAfterMs = 0;
    int answersAfterMs = 0;
    // Answers from (or time-outs of) other programs asked.
    int ownerAnswers = 0;

private:
    // Answers still to come go with the clipboard.
    QObject m_context;
    static ClipboardSnapshot snapshotOf(const FakeSelection &s)
    {
        ClipboardSnapshot snapshot;
        if (s.secret) {
            snapshot.secret = true;
            return snapshot;
        }
        snapshot.formats = s.formats;
        return snapshot;
    }
    bool holds(Selection selection, const QByteArray &m, const QString &text) const
    {
        const FakeSelection &s = of(selection);
        if (m.isEmpty())
            return false;
        if (!s.marker.isEmpty())
            return m == s.marker;
        return !text.isEmpty() && s.text() == text;
    }
    void tell(TargetRead read)
    {
        if (auto outcome = std::exchange(onRead, nullptr))
            QTimer::singleShot(0, [outcome, read] { outcome(read); });
    }
    FakeSelection &of(Selection selection) { return selection == Selection::primary ? primary : clipboard; }
    const FakeSelection &of(Selection selection) const
    {
        return selection == Selection::primary ? primary : clipboard;
    }
};

class FakeKeyboard : public SyntheticKeyboard
{
public:
    bool isKeyDown(int) const override { return false; }
    PasteKeystroke sendPasteShortcut(PasteShortcut shortcut, int waitKey) override
    {
        waitKeys << waitKey;
        if (waitKeyDownTimes > 0) {
            --waitKeyDownTimes;
            return PasteKeystroke::waitKeyDown;
        }
        ++sent;
        sinceKeystroke.start();
        shortcuts << shortcut;
        heldWhenSent = heldWhenSent || (hotkeyHeld && *hotkeyHeld);
        if (pasteboardAtKeystroke)
            pastedTexts << pasteboardAtKeystroke->text();
        return answer;
    }
    // noKeyboard: no X server to send to; noKeyInLayout: no key types V.
    PasteKeystroke answer = PasteKeystroke::sent;
    // How many keystrokes find the key they wait for down (pressed again
    // after the service last looked): none of them is sent.
    int waitKeyDownTimes = 0;
    QList<int> waitKeys;
    // What the focused program would paste.
    const FakeSelection *pasteboardAtKeystroke = nullptr;
    QStringList pastedTexts;
    int sent = 0;
    QElapsedTimer sinceKeystroke;
    QList<PasteShortcut> shortcuts;
    bool heldWhenSent = false;
    const bool *hotkeyHeld = nullptr;
};

// A focused object of our own: a text field takes input methods' text, a
// button does not.
class FakeOwnFocus : public QObject
{
public:
    explicit FakeOwnFocus(bool takesText) : m_takesText(takesText) {}
    QStringList committed;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::InputMethodQuery) {
            auto *query = static_cast<QInputMethodQueryEvent *>(event);
            query->setValue(Qt::ImEnabled, m_takesText);
            return true;
        }
        if (event->type() == QEvent::InputMethod) {
            committed << static_cast<QInputMethodEvent *>(event)->commitString();
            return true;
        }
        return QObject::event(event);
    }

private:
    bool m_takesText;
};

class FakeWindow : public ActiveWindowProbe
{
public:
    std::optional<ActiveWindowInfo> activeWindow() const override
    {
        askedAt = *clock;
        const std::optional<ActiveWindowInfo> now = window;
        // The focus moves right after this answer.
        if (movesTo)
            window = *std::exchange(movesTo, std::nullopt);
        else if (!moves.isEmpty())
            window = moves.takeFirst();
        return now;
    }
    mutable std::optional<ActiveWindowInfo> window;
    mutable std::optional<ActiveWindowInfo> movesTo;
    // Where the focus goes after each answer, one after another.
    mutable QList<ActiveWindowInfo> moves;
    int *clock = nullptr;
    mutable int askedAt = -1;
};

} // namespace

Q_DECLARE_METATYPE(PasteShortcut)
Q_DECLARE_METATYPE(PasteKeystroke)
Q_DECLARE_METATYPE(ClipboardAccess::Selection)

class TestSystemPasteService : public QObject
{
    Q_OBJECT

    std::shared_ptr<FakeClipboard> clipboard;
    std::shared_ptr<FakeKeyboard> keyboard;
    std::shared_ptr<FakeWindow> window;
    int clock = 0;
    int dateTakenAt = -1;
    bool hotkeyDown = false;
    int heldPolls = 0;
    std::unique_ptr<FakeOwnFocus> ownFocus; // none: another program's window is active

    // Every time but the pause before the keystroke as the app has it,
    // unless a test says otherwise.
    PasteServiceDependencies deps(int restoreMs = PasteServiceDependencies::kRestoreDelayMs,
                                  int readWaitMs = PasteServiceDependencies::kReadWaitMs,
                                  int keepForLateReadMs = PasteServiceDependencies::kKeepForLateReadMs)
    {
        PasteServiceDependencies d;
        d.clipboard = clipboard;
        d.keyboard = keyboard;
        d.activeWindow = window;
        d.hotkeyHeld = [this] {
            if (heldPolls > 0 && --heldPolls == 0)
                hotkeyDown = false;
            clipboard->settle();
            return hotkeyDown;
        };
        d.now = [this] {
            dateTakenAt = ++clock;
            ++clock;
            return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        };
        d.ownFocus = [this]() -> QObject * { return ownFocus.get(); };
        d.keystrokeDelayMs = 1;
        d.restoreDelayMs = restoreMs;
        d.readWaitMs = readWaitMs;
        d.keepForLateReadMs = keepForLateReadMs;
        return d;
    }

    // The paste the app makes, waited for until it is judged.
    static PasteTargetCapture paste(SystemPasteService &service, const QString &text,
                                    AppLanguage language = AppLanguage::en)
    {
        QObject context;
        std::optional<PasteTargetCapture> delivered;
        service.pasteAsync(text, language, &context, [&](const PasteTargetCapture &capture) { delivered = capture; });
        // Back as soon as the answer is there: a poll that went on waiting
        // would let the restore run before the caller looks at the clipboard.
        [&] { QVERIFY(QTest::qWaitFor([&] { return delivered.has_value(); }, 5000)); }();
        return delivered.value_or(PasteTargetCapture{});
    }

private slots:
    void init()
    {
        clipboard = std::make_shared<FakeClipboard>();
        keyboard = std::make_shared<FakeKeyboard>();
        window = std::make_shared<FakeWindow>();
        window->clock = &clock;
        keyboard->hotkeyHeld = &hotkeyDown;
        keyboard->pasteboardAtKeystroke = &clipboard->clipboard;
        clock = 0;
        dateTakenAt = -1;
        hotkeyDown = false;
        heldPolls = 0;
        ownFocus.reset();
    }
    // Nothing on the way of a paste waits on another program that owns a
    // selection: it is asked without waiting, whatever it answers.
    void cleanup() { QCOMPARE(clipboard->waitedOn, 0); }

    void capture_data()
    {
        QTest::addColumn<bool>("hasWindow");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("desktopId");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedBundle"); // "-" for none
        QTest::newRow("trimmed name") << true << "  Kate\n" << "org.kde.kate" << int(AppLanguage::en) << "Kate"
                                      << "org.kde.kate";
        QTest::newRow("blank name keeps the id") << true << " \t" << "gedit" << int(AppLanguage::en)
                                                 << "Unknown target" << "gedit";
        QTest::newRow("no id") << true << "XTerm" << "" << int(AppLanguage::en) << "XTerm" << "-";
        QTest::newRow("no window, English") << false << "" << "" << int(AppLanguage::en) << "Unknown target" << "-";
        QTest::newRow("no window, Romanian") << false << "" << "" << int(AppLanguage::ro)
                                             << "Destinatie necunoscuta" << "-";
    }
    void capture()
    {
        QFETCH(bool, hasWindow);
        QFETCH(QString, name);
        QFETCH(QString, desktopId);
        QFETCH(int, language);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedBundle);
        if (hasWindow)
            window->window = ActiveWindowInfo{name, desktopId, QString()};
        SystemPasteService service(deps());
        const PasteTargetCapture capture = service.captureTarget(AppLanguage(language));
        QCOMPARE(capture.appName, expectedName);
        QCOMPARE(capture.bundleID.value_or("-"), expectedBundle);
        QCOMPARE(capture.timestamp, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // The date is taken before the desktop is asked.
        QVERIFY(dateTakenAt > 0);
        QVERIFY(window->askedAt > dateTakenAt);
    }

    void keystrokeFollowsTheTarget_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("desktopId");
        QTest::addColumn<PasteShortcut>("expected");
        QTest::newRow("Qt field") << "Paste Target" << "tst" << "tst" << PasteShortcut::ctrlV;
        QTest::newRow("GTK field") << "Gedit" << "gedit" << "org.gnome.gedit" << PasteShortcut::ctrlV;
        QTest::newRow("xterm") << "XTerm" << "xterm" << "xterm" << PasteShortcut::shiftInsert;
        QTest::newRow("uxterm") << "UXTerm" << "uxterm" << "uxterm" << PasteShortcut::shiftInsert;
        QTest::newRow("urxvt") << "URxvt" << "urxvt" << "urxvt" << PasteShortcut::shiftInsert;
        QTest::newRow("gnome-terminal, by class beside its application id")
            << "Gnome-terminal" << "gnome-terminal-server" << "org.gnome.Terminal" << PasteShortcut::ctrlShiftV;
        QTest::newRow("konsole") << "konsole" << "konsole" << "org.kde.konsole" << PasteShortcut::ctrlShiftV;
        QTest::newRow("xfce4-terminal") << "Xfce4-terminal" << "xfce4-terminal" << "xfce4-terminal"
                                        << PasteShortcut::ctrlShiftV;
        QTest::newRow("alacritty") << "Alacritty" << "Alacritty" << "Alacritty" << PasteShortcut::ctrlShiftV;
        QTest::newRow("kitty") << "kitty" << "kitty" << "kitty" << PasteShortcut::ctrlShiftV;
        QTest::newRow("terminator") << "Terminator" << "terminator" << "terminator" << PasteShortcut::ctrlShiftV;
        QTest::newRow("tilix") << "Tilix" << "tilix" << "com.gexperts.Tilix" << PasteShortcut::ctrlShiftV;
        QTest::newRow("st") << "st-256color" << "st-256color" << "st-256color" << PasteShortcut::ctrlShiftV;
        QTest::newRow("wezterm") << "org.wezfurlong.wezterm" << "org.wezfurlong.wezterm"
                                 << "org.wezfurlong.wezterm" << PasteShortcut::ctrlShiftV;
        QTest::newRow("a name that only contains a terminal's") << "Xtermination" << "stx" << "kitty-notes"
                                                                << PasteShortcut::ctrlV;
    }
    void keystrokeFollowsTheTarget()
    {
        QFETCH(QString, className);
        QFETCH(QString, instance);
        QFETCH(QString, desktopId);
        QFETCH(PasteShortcut, expected);
        window->window = ActiveWindowInfo{className, desktopId, instance};
        SystemPasteService service(deps());
        paste(service, "dictated");
        QCOMPARE(keyboard->shortcuts, QList<PasteShortcut>{expected});
        // Only what pastes on Shift+Insert reads the PRIMARY selection.
        QCOMPARE(clipboard->primary.text() == QLatin1String("dictated"), expected == PasteShortcut::shiftInsert);
        QCOMPARE(SystemPasteService::shortcutFor(std::nullopt), PasteShortcut::ctrlV);
    }

    // xterm pastes the PRIMARY selection: the text goes there as well, and
    // both selections get back what they held.
    void xtermGetsThePrimarySelectionAndItComesBack()
    {
        window->window = ActiveWindowInfo{"XTerm", "xterm", "xterm"};
        clipboard->userCopies("copied");
        clipboard->primary.userCopies("selected");
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        paste(service, "dictated");
        QCOMPARE(keyboard->shortcuts, QList<PasteShortcut>{PasteShortcut::shiftInsert});
        // Who takes the clipboard meanwhile does not matter: xterm reads PRIMARY.
        QCOMPARE(clipboard->watched, Selection::primary);
        QCOMPARE(clipboard->text(), QString("dictated"));
        QCOMPARE(clipboard->primary.text(), QString("dictated"));
        QVERIFY(restored.wait(10000));
        QCOMPARE(clipboard->text(), QString("copied"));
        QCOMPARE(clipboard->primary.text(), QString("selected"));

        // A selection made meanwhile is the user's: it stays.
        paste(service, "again");
        clipboard->primary.userCopies("selected meanwhile");
        QVERIFY(restored.wait(10000));
        QCOMPARE(clipboard->primary.text(), QString("selected meanwhile"));
        QCOMPARE(clipboard->text(), QString("copied"));
    }

    void pastesThenRestoresTheUsersClipboard()
    {
        clipboard->clipboard.formats = {{"text/plain", "mine"}, {"text/html", "<b>mine</b>"}};
        clipboard->primary.userCopies("selected");
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        paste(service, "dictated");
        QCOMPARE(keyboard->shortcuts, QList<PasteShortcut>{PasteShortcut::ctrlV});
        QCOMPARE(clipboard->text(), QString("dictated"));
        QCOMPARE(clipboard->primary.text(), QString("selected")); // only xterm-like targets use it
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.at(0).at(0).toBool(), true);
        QCOMPARE(clipboard->clipboard.formats.size(), 2);
        QCOMPARE(clipboard->clipboard.formats.at(1).second, QByteArray("<b>mine</b>"));
    }

    void emptyClipboardLeavesTheTranscript()
    {
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        paste(service, "dictated");
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.at(0).at(0).toBool(), false);
        QCOMPARE(clipboard->text(), QString("dictated"));
        QCOMPARE(clipboard->clipboard.restores, 0);
    }

    void whatTheUserCopiesMeanwhileSurvives()
    {
        clipboard->userCopies("before");
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        paste(service, "dictated");
        clipboard->userCopies("copied during the second");
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.at(0).at(0).toBool(), false);
        QCOMPARE(clipboard->text(), QString("copied during the second"));
    }

    void twoPastesInsideOneSecondGiveBackTheOriginal()
    {
        clipboard->userCopies("original");
        SystemPasteService service(deps(2000));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        paste(service, "first transcript");
        paste(service, "second transcript");
        QCOMPARE(clipboard->clipboard.copies, 1); // the second paste found our own text and kept the first save
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 2, 15000);
        QCOMPARE(restored.at(0).at(0).toBool(), false); // the first restore found the second transcript
        QCOMPARE(restored.at(1).at(0).toBool(), true);
        QCOMPARE(clipboard->text(), QString("original"));
        QCOMPARE(clipboard->clipboard.restores, 1);
    }

    // The clipboard is copied while the transcription runs, so the paste
    // itself only publishes; what changed after that copy is what comes back.
    void clipboardCopiedAheadServesThePasteUntilItChanges_data()
    {
        QTest::addColumn<bool>("followsChanges");
        QTest::addColumn<QString>("copiedMeanwhile"); // empty: nothing
        QTest::addColumn<bool>("secretMeanwhile");
        QTest::addColumn<int>("savesDuringPaste");
        QTest::addColumn<QString>("afterwards");
        QTest::newRow("unchanged") << true << QString() << false << 0 << QString("before");
        QTest::newRow("the user copies meanwhile") << true << QString("meanwhile") << false << 1 << QString("meanwhile");
        QTest::newRow("a secret copied meanwhile") << true << QString("hunter2") << true << 1 << QString("dictated");
        QTest::newRow("changes not followed") << false << QString() << false << 1 << QString("before");
    }

    void clipboardCopiedAheadServesThePasteUntilItChanges()
    {
        QFETCH(bool, followsChanges);
        QFETCH(QString, copiedMeanwhile);
        QFETCH(bool, secretMeanwhile);
        QFETCH(int, savesDuringPaste);
        QFETCH(QString, afterwards);

        clipboard->followsChanges = followsChanges;
        clipboard->userCopies("before");
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        service.prepareAhead();
        // Once the program that owns it has sent what it holds.
        QTRY_COMPARE(clipboard->ownerAnswers, followsChanges ? 1 : 0);
        QCOMPARE(clipboard->clipboard.copies, followsChanges ? 1 : 0);
        if (!copiedMeanwhile.isEmpty())
            clipboard->userCopies(copiedMeanwhile, secretMeanwhile);
        const int savesBefore = clipboard->clipboard.copies;
        paste(service, "dictated");
        QCOMPARE(clipboard->clipboard.copies - savesBefore, savesDuringPaste);
        QCOMPARE(keyboard->pastedTexts, QStringList{"dictated"});
        QVERIFY(restored.wait(2000));
        QCOMPARE(clipboard->text(), afterwards);

        // The copy served one paste: the next copies afresh.
        paste(service, "again");
        QCOMPARE(clipboard->clipboard.copies - savesBefore, savesDuringPaste + 1);
    }

    // After the keystroke the paste is judged by what the target does: it
    // reads the text (read); another program takes the selection first
    // (taken: the target pasted that program's text, and nothing of that
    // program's is taken back); nothing at all (unread once the wait is
    // over), also when another program took the selection over with a copy
    // of the text without asking us (the target may read it there, unseen).
    // Other programs' reads wait for the target's as long as the wait for
    // it. The clipboard is handed back a second after the keystroke, and
    // never before the paste has settled: without a read, the text stays
    // for a late one as long as it is kept.
    void aPasteIsJudgedByWhatTheTargetDoes_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("clipboardAfter");
        const QString mine = QStringLiteral("mine");
        QTest::newRow("the target reads it") << "read" << QStringList{"read", "restore"} << mine;
        QTest::newRow("another program takes it first")
            << "moved" << QStringList{"taken", "left alone"} << QStringLiteral("the other program's");
        QTest::newRow("nothing") << "" << QStringList{"unread", "restore"} << mine;
        QTest::newRow("another program copies it without asking")
            << "copied" << QStringList{"unread", "restore"} << mine;
    }

    void aPasteIsJudgedByWhatTheTargetDoes()
    {
        QFETCH(QString, step);
        QFETCH(QStringList, events);
        QFETCH(QString, clipboardAfter);

        clipboard->userCopies("mine");
        clipboard->seesReads = true;
        ActiveWindowInfo target{"Gedit", "org.gnome.gedit", "gedit"};
        target.windowId = 0x3a00007;
        window->window = target;
        constexpr int restoreMs = 400;
        constexpr int readWaitMs = 1500;
        constexpr int keepMs = 2500;
        SystemPasteService service(deps(restoreMs, readWaitMs, keepMs));
        QStringList seen;
        connect(&service, &SystemPasteService::restoreFinished, this,
                [&](bool restored) { seen << (restored ? "restore" : "left alone"); });
        QObject context;
        std::optional<PasteTargetCapture> judged;
        bool handedBack = false;
        qint64 settledAfter = -1;
        service.pasteAsync(
            "dictated", AppLanguage::en, &context,
            [&](const PasteTargetCapture &capture) {
                judged = capture;
                static const char *names[] = {"read", "not sent", "taken", "unread"};
                seen << names[int(capture.outcome)];
            },
            [&] {
                handedBack = true;
                settledAfter = keyboard->sinceKeystroke.elapsed();
            });
        QTRY_COMPARE(keyboard->sent, 1);
        QCOMPARE(clipboard->watchedWindow, quint64(0x3a00007));
        QCOMPARE(clipboard->watched, Selection::clipboard);
        QCOMPARE(clipboard->othersWaitFor, quint64(0x3a00007));
        QCOMPARE(clipboard->othersWaitedMs, readWaitMs);

        if (step == "moved")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: another program took the clipboard "
                                                                  "after the paste keystroke"));
        if (events.contains("unread"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: the focused application did not ask for "
                                                                  "the transcript within 1.5 s"));
        if (step == "read")
            clipboard->targetReads();
        else if (step == "moved")
            clipboard->anotherProgramTakesItFirst("the other program's");
        else if (step == "copied")
            clipboard->aManagerCopiesItFirst();
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), events.size(), 10000);
        QVERIFY(handedBack);
        QTest::qWait(restoreMs + 100); // nothing more comes
        QCOMPARE(seen, events);
        QCOMPARE(clipboard->text(), clipboardAfter);
        QCOMPARE(judged->pasted(), events.first() == "read");
        QVERIFY(!judged->textOnClipboard);
        // Never handed back before a second has passed since the keystroke,
        // and without a read not when the user is told, but once the text's
        // time is up.
        QVERIFY2(settledAfter >= restoreMs, qPrintable(QString::number(settledAfter)));
        if (events.first() == "unread")
            QVERIFY2(settledAfter > (readWaitMs + keepMs) / 2, qPrintable(QString::number(settledAfter)));
    }

    // A target that asks after the user was told it had not: it gets this
    // dictation's text, never what the user had before, and the paste is
    // judged again, as read. The clipboard comes back after that read.
    void aLateReadGetsItsOwnTextAndIsClaimed()
    {
        clipboard->userCopies("the user's password");
        clipboard->seesReads = true;
        keyboard->pasteboardAtKeystroke = &clipboard->clipboard;
        SystemPasteService service(deps(100, 300, 60000));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QObject context;
        QList<PasteTargetCapture::Outcome> verdicts;
        bool handedBack = false;
        service.pasteAsync(
            "dictated", AppLanguage::en, &context, [&](const PasteTargetCapture &capture) { verdicts << capture.outcome; },
            [&] { handedBack = true; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: the focused application did not ask"));
        QTRY_COMPARE(verdicts, QList<PasteTargetCapture::Outcome>{PasteTargetCapture::Outcome::unread});
        QTest::qWait(300);
        // Long past the hand-back's second: what the target finds when it asks is still the dictation.
        QCOMPARE(clipboard->text(), QString("dictated"));
        QCOMPARE(restored.size(), 0);
        QVERIFY(!handedBack);
        clipboard->targetReads();
        QTRY_COMPARE(verdicts, (QList<PasteTargetCapture::Outcome>{PasteTargetCapture::Outcome::unread,
                                                                  PasteTargetCapture::Outcome::read}));
        QTRY_VERIFY(handedBack);
        QCOMPARE(clipboard->text(), QString("the user's password"));
    }

    // The wait for a target to ask is what the app uses; whatever it is set
    // to, the user hears within seconds that the text may not have arrived.
    void theUserHearsOfAnUnreadPasteWithinSeconds()
    {
        clipboard->seesReads = true;
        SystemPasteService service(deps());
        QObject context;
        std::optional<PasteTargetCapture> judged;
        QElapsedTimer since;
        since.start();
        service.pasteAsync("dictated", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { judged = capture; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: the focused application did not ask"));
        QTRY_VERIFY_WITH_TIMEOUT(judged.has_value(), 8000);
        QCOMPARE(judged->outcome, PasteTargetCapture::Outcome::unread);
        qInfo("told after %lld ms", since.elapsed());
    }

    // Once the paste has settled (the target read the text, another program
    // took it, or the text's time is up), it lets go of what its caller
    // handed in for the judgement and of its watch: nothing of it waits for
    // the hand-back, nor beyond it.
    void aVerdictLetsGoOfThePaste_data()
    {
        QTest::addColumn<QString>("verdict");
        QTest::newRow("the target reads it") << "read";
        QTest::newRow("another program takes it first") << "moved";
        QTest::newRow("nobody asks") << "unread";
    }
    void aVerdictLetsGoOfThePaste()
    {
        QFETCH(QString, verdict);
        clipboard->userCopies("mine");
        clipboard->seesReads = true;
        SystemPasteService service(deps(2000, 100, 300));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        // What the caller's closure holds, as the dictation's does.
        auto held = std::make_shared<int>(0);
        QObject context;
        bool judged = false;
        service.pasteAsync("dictated", AppLanguage::en, &context,
                           [&judged, held](const PasteTargetCapture &) { judged = true; });
        QTRY_VERIFY(clipboard->onRead);
        QVERIFY(held.use_count() > 1);
        if (verdict == "read") {
            clipboard->targetReads();
        } else if (verdict == "moved") {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: another program took the clipboard"));
            clipboard->anotherProgramTakesItFirst("the other program's");
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: the focused application did not ask"));
        }
        QTRY_VERIFY(judged);
        QTRY_COMPARE(held.use_count(), 1L);
        QVERIFY(!clipboard->onRead);
        QCOMPARE(restored.size(), 0);
    }

    // Pastes go out one after another: a second paste asked while the
    // first one's text is still unread waits until the target has read it
    // (or the first text's time is up), so that it never gets the second
    // text in place of the first, nor the first twice; also after the user
    // was told that the first may not have arrived.
    void aPasteWaitsUntilTheTextBeforeItIsRead_data()
    {
        QTest::addColumn<bool>("targetReads");
        QTest::newRow("the target reads the first text") << true;
        QTest::newRow("the first text is never read") << false;
    }
    void aPasteWaitsUntilTheTextBeforeItIsRead()
    {
        QFETCH(bool, targetReads);
        clipboard->userCopies("mine");
        clipboard->seesReads = true;
        SystemPasteService service(deps(100, 400, 1500));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QObject context;
        QStringList judged;
        service.pasteAsync("first", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { judged << "first " + QString::number(capture.pasted()); });
        QTRY_COMPARE(keyboard->sent, 1);
        service.pasteAsync("second", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { judged << "second " + QString::number(capture.pasted()); });
        QTest::qWait(200);
        // The target, slow to ask, still finds the first text, well past the
        // hand-back's second.
        QCOMPARE(clipboard->text(), QString("first"));
        QCOMPARE(keyboard->pastedTexts, QStringList{"first"});
        QVERIFY(judged.isEmpty());
        QCOMPARE(restored.size(), 0);
        if (targetReads) {
            clipboard->targetReads();
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: the focused application did not ask"));
            QTRY_COMPARE(judged, QStringList{"first 0"});
            // Told, but the first text is still what the target would get.
            QCOMPARE(keyboard->pastedTexts, QStringList{"first"});
            QCOMPARE(clipboard->text(), QString("first"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(keyboard->pastedTexts, (QStringList{"first", "second"}), 5000);
        clipboard->targetReads();
        QTRY_COMPARE(judged, (QStringList{targetReads ? "first 1" : "first 0", "second 1"}));
        // The user's own clipboard comes back after the second.
        QTRY_COMPARE(restored.size(), 2);
        QCOMPARE(clipboard->text(), QString("mine"));
    }

    // A target decided again (the focus moved before the keystroke) takes
    // nothing of the earlier decision with it: every selection published
    // for the paste is handed back, whatever was decided last, and the
    // keystroke, the name it is stored under and the window watched all
    // come from the last decision, also against a focus that never rests.
    void aTargetDecidedAgainLeavesNothingBehind_data()
    {
        QTest::addColumn<QStringList>("focus");
        QTest::addColumn<QString>("name");
        QTest::addColumn<PasteShortcut>("shortcut");
        QTest::addColumn<Selection>("watched");
        QTest::newRow("xterm, then gedit") << QStringList{"XTerm", "Gedit"} << "Gedit" << PasteShortcut::ctrlV
                                           << Selection::clipboard;
        QTest::newRow("gedit, then a field of Murmo's") << QStringList{"Gedit", "Murmo"} << "Murmo"
                                                        << PasteShortcut::ctrlV << Selection::clipboard;
        QTest::newRow("a focus that never rests")
            << QStringList{"Gedit", "XTerm", "XTerm", "Gedit", "Gedit", "XTerm", "XTerm"} << "XTerm"
            << PasteShortcut::shiftInsert << Selection::primary;
    }
    void aTargetDecidedAgainLeavesNothingBehind()
    {
        QFETCH(QStringList, focus);
        QFETCH(QString, name);
        QFETCH(PasteShortcut, shortcut);
        QFETCH(Selection, watched);
        const auto windowNamed = [](const QString &className) {
            ActiveWindowInfo info{className, className.toLower(), className.toLower()};
            info.ownWindow = className == QLatin1String("Murmo");
            info.windowId = className == QLatin1String("XTerm") ? 0x4c0000e
                : className == QLatin1String("Murmo")           ? 0x2200003
                                                                : 0x3a00007;
            return info;
        };
        window->window = windowNamed(focus.takeFirst());
        for (const QString &next : std::as_const(focus))
            window->moves << windowNamed(next);
        ownFocus = std::make_unique<FakeOwnFocus>(true);
        keyboard->pasteboardAtKeystroke = watched == Selection::primary ? &clipboard->primary : &clipboard->clipboard;
        clipboard->userCopies("copied");
        clipboard->primary.userCopies("selected");
        clipboard->seesReads = true;
        SystemPasteService service(deps(100));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QObject context;
        std::optional<PasteTargetCapture> judged;
        service.pasteAsync("dictated", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { judged = capture; });
        if (name != QLatin1String("Murmo")) {
            QTRY_COMPARE(keyboard->sent, 1);
            QCOMPARE(keyboard->shortcuts, QList<PasteShortcut>{shortcut});
            QCOMPARE(clipboard->watched, watched);
            QCOMPARE(clipboard->watchedWindow, windowNamed(name).windowId);
            clipboard->targetReads();
        }
        QTRY_VERIFY(judged.has_value());
        QCOMPARE(judged->appName, name);
        QVERIFY(judged->pasted());
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 5000);
        QCOMPARE(clipboard->text(), QString("copied"));
        QCOMPARE(clipboard->primary.text(), QString("selected"));
        QCOMPARE(ownFocus->committed, name == QLatin1String("Murmo") ? QStringList{"dictated"} : QStringList{});
    }

    // The target and its keystroke are decided when the keystroke goes out:
    // a paste that waited for the hot key, or whose pause saw the focus move,
    // goes to the window that has the focus then, with that window's
    // keystroke, selection and name.
    void theTargetIsTheWindowFocusedWhenTheKeystrokeGoesOut_data()
    {
        QTest::addColumn<bool>("whileHeld");
        QTest::newRow("the focus moves while the hot key is held") << true;
        QTest::newRow("the focus moves during the pause before the keystroke") << false;
    }
    void theTargetIsTheWindowFocusedWhenTheKeystrokeGoesOut()
    {
        QFETCH(bool, whileHeld);
        ActiveWindowInfo gedit{"Gedit", "org.gnome.gedit", "gedit"};
        gedit.windowId = 0x3a00007;
        ActiveWindowInfo xterm{"XTerm", "xterm", "xterm"};
        xterm.windowId = 0x4c0000e;
        window->window = gedit;
        keyboard->pasteboardAtKeystroke = &clipboard->primary;
        clipboard->userCopies("copied");
        clipboard->primary.userCopies("selected");
        hotkeyDown = whileHeld;
        if (!whileHeld)
            window->movesTo = xterm;
        SystemPasteService service(deps());
        QObject context;
        std::optional<PasteTargetCapture> judged;
        service.pasteAsync("two\nlines", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { judged = capture; });
        if (whileHeld) {
            QTest::qWait(100);
            // Nothing goes out while the key is down.
            QCOMPARE(clipboard->text(), QString("copied"));
            window->window = xterm;
            hotkeyDown = false;
        }
        QTRY_VERIFY(judged.has_value());
        QCOMPARE(judged->appName, QString("XTerm"));
        QCOMPARE(keyboard->shortcuts, QList<PasteShortcut>{PasteShortcut::shiftInsert});
        QCOMPARE(keyboard->pastedTexts, QStringList{"two lines"});
        QCOMPARE(clipboard->watched, Selection::primary);
        // What the selections held before comes back.
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QVERIFY(restored.wait(10000));
        QCOMPARE(clipboard->text(), QString("copied"));
        QCOMPARE(clipboard->primary.text(), QString("selected"));
    }

    // The key pressed again between the last look and the keystroke: the
    // keyboard sends nothing (it never lets go of the key and presses it
    // again, which the key's watch would take for the user's), and the paste
    // waits for the key to come up once more.
    void aKeyPressedAtTheKeystrokeDelaysIt()
    {
        keyboard->waitKeyDownTimes = 1;
        SystemPasteService service(deps());
        const PasteTargetCapture capture = paste(service, "dictated");
        QVERIFY(capture.pasted());
        QCOMPARE(keyboard->sent, 1);
        QCOMPARE(keyboard->waitKeys, (QList<int>{108, 108}));
    }

    // The hand-back refused by the server (another program took the
    // clipboard at that moment) leaves one line, as the other outcomes do.
    void aRefusedHandBackSaysSo()
    {
        clipboard->userCopies("before");
        clipboard->refusesHandBack = true;
        SystemPasteService service(deps(30));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^clipboard not handed back: the X server refused the "
                                                              "claim"));
        paste(service, "dictated");
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.at(0).at(0).toBool(), false);
        QCOMPARE(clipboard->clipboard.restores, 1);
    }

    void secretContentsAreNotPublishedAgain()
    {
        clipboard->userCopies("hunter2", true);
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        paste(service, "dictated");
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.at(0).at(0).toBool(), false);
        QCOMPARE(clipboard->clipboard.restores, 0);
        QCOMPARE(clipboard->text(), QString("dictated"));
    }

    void keystrokeWaitsUntilTheHotkeyIsUp()
    {
        hotkeyDown = true;
        heldPolls = 5; // comes up after a few polls
        SystemPasteService service(deps());
        paste(service, "dictated");
        QCOMPARE(keyboard->sent, 1);
        QVERIFY(!keyboard->heldWhenSent);
    }

    // Held again right after the release, for longer than any time-out
    // would allow: the paste waits, then goes out and gives the clipboard back.
    void aKeyHeldAgainDelaysThePasteUntilItComesUp()
    {
        clipboard->userCopies("before");
        hotkeyDown = true;
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QObject context;
        std::optional<PasteTargetCapture> delivered;
        service.pasteAsync("dictated", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { delivered = capture; });
        QTest::qWait(3500);
        QVERIFY(!delivered);
        QCOMPARE(keyboard->sent, 0);
        // Nothing goes out before the target is known.
        QCOMPARE(clipboard->text(), QString("before"));
        hotkeyDown = false;
        QTRY_VERIFY(delivered.has_value());
        QVERIFY(delivered->pasted());
        QCOMPARE(keyboard->sent, 1);
        QVERIFY(!keyboard->heldWhenSent);
        QVERIFY(restored.wait(10000));
        QCOMPARE(clipboard->text(), QString("before"));
    }

    void keystrokeThatCannotBeSentKeepsTheTranscriptAndSaysWhy_data()
    {
        QTest::addColumn<PasteKeystroke>("answer");
        QTest::addColumn<QString>("why");
        QTest::newRow("no keyboard") << PasteKeystroke::noKeyboard << "no keyboard to send it with";
        QTest::newRow("no key for V in the layout") << PasteKeystroke::noKeyInLayout
                                                    << "no key of the keyboard layout types it";
    }
    void keystrokeThatCannotBeSentKeepsTheTranscriptAndSaysWhy()
    {
        QFETCH(PasteKeystroke, answer);
        QFETCH(QString, why);
        clipboard->userCopies("before");
        keyboard->answer = answer;
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^paste keystroke not sent: " + why));
        const PasteTargetCapture capture = paste(service, "dictated");
        QVERIFY(!capture.pasted());
        QVERIFY(capture.textOnClipboard);
        QTest::qWait(1000);
        // Nothing handed back: the text is there for the user to paste.
        QCOMPARE(restored.size(), 1);
        QCOMPARE(restored.at(0).at(0).toBool(), false);
        QCOMPARE(clipboard->text(), QString("dictated"));

        keyboard->answer = PasteKeystroke::sent;
        QVERIFY(paste(service, "again").pasted());
    }

    // A clipboard manager owns a copy of the transcript at once, without our
    // marker: the clipboard is still ours, and the user's comes back. A
    // newer, different copy is never overwritten.
    void aClipboardManagersCopyStillCountsAsOurs()
    {
        clipboard->userCopies("before");
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        paste(service, "dictated");
        clipboard->clipboard.managerTakesACopy();
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.last().at(0).toBool(), true);
        QCOMPARE(clipboard->text(), QString("before"));

        // The manager's copy of the user's next copy is theirs.
        paste(service, "dictated again");
        clipboard->clipboard.managerTakesACopy();
        clipboard->userCopies("dictated again, edited");
        clipboard->clipboard.managerTakesACopy();
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.last().at(0).toBool(), false);
        QCOMPARE(clipboard->text(), QString("dictated again, edited"));

        // A second paste finds the manager's copy of the first transcript and
        // keeps what the first one saved.
        paste(service, "third");
        clipboard->clipboard.managerTakesACopy();
        paste(service, "fourth");
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 4, 15000);
        QCOMPARE(clipboard->text(), QString("dictated again, edited"));
    }

    // A program that takes the clipboard back before the keystroke would
    // have its own contents pasted: the text is set once more, and if that is
    // taken too, nothing is sent and no paste is claimed. What counts is the
    // selection the target pastes from: xterm pastes PRIMARY, so a program
    // that keeps taking the CLIPBOARD (a clipboard bridge) changes nothing
    // for it, and one that keeps taking PRIMARY withholds the keystroke.
    void anOwnerThatTakesTheClipboardBack_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<Selection>("taken");
        QTest::addColumn<int>("takeBacks");
        QTest::addColumn<bool>("sent");
        QTest::newRow("once: set again, then pasted") << "Gedit" << Selection::clipboard << 1 << true;
        QTest::newRow("every time: not sent") << "Gedit" << Selection::clipboard << 5 << false;
        QTest::newRow("xterm, the clipboard every time: pasted") << "XTerm" << Selection::clipboard << 5 << true;
        QTest::newRow("xterm, PRIMARY once: set again, then pasted") << "XTerm" << Selection::primary << 1 << true;
        QTest::newRow("xterm, PRIMARY every time: not sent") << "XTerm" << Selection::primary << 5 << false;
    }
    void anOwnerThatTakesTheClipboardBack()
    {
        QFETCH(QString, target);
        QFETCH(Selection, taken);
        QFETCH(int, takeBacks);
        QFETCH(bool, sent);
        window->window = ActiveWindowInfo{target, target.toLower(), target.toLower()};
        const bool xterm = target == QLatin1String("XTerm");
        FakeSelection &pastedFrom = xterm ? clipboard->primary : clipboard->clipboard;
        keyboard->pasteboardAtKeystroke = &pastedFrom;
        clipboard->userCopies("before");
        clipboard->primary.userCopies("selected");
        clipboard->aProgramTakesItBack("the program's own", takeBacks, taken);
        SystemPasteService service(deps());
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        if (!sent) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^paste keystroke not sent: another "
                                                                                 "program took the %1 back")
                                                                      .arg(xterm ? "PRIMARY selection" : "clipboard")));
        }
        const PasteTargetCapture capture = paste(service, "dictated");
        QCOMPARE(capture.pasted(), sent);
        QVERIFY(!capture.textOnClipboard);
        QCOMPARE(keyboard->pastedTexts, sent ? QStringList{"dictated"} : QStringList{});
        FakeSelection &takenOne = taken == Selection::primary ? clipboard->primary : clipboard->clipboard;
        if (sent) {
            // What took it is the newest contents, and comes back.
            QVERIFY(restored.wait(10000));
            QCOMPARE(takenOne.text(), QString("the program's own"));
        } else {
            QCOMPARE(takenOne.text(), QString("the program's own"));
        }
    }

    // A program that takes the clipboard and then answers nobody (a hung
    // one) holds nothing up: it is asked without waiting on it, and once it
    // has not answered, nothing else asks it again. Taken before the
    // keystroke, the text is set once more and pasted (what the program
    // held cannot be had, so nothing of it comes back); taken after it, the
    // hand-back leaves the clipboard to it.
    void aProgramThatNeverAnswersHoldsNothingUp_data()
    {
        QTest::addColumn<bool>("beforeTheKeystroke");
        QTest::newRow("taken before the keystroke") << true;
        QTest::newRow("taken after the keystroke") << false;
    }
    void aProgramThatNeverAnswersHoldsNothingUp()
    {
        QFETCH(bool, beforeTheKeystroke);
        clipboard->userCopies("before");
        if (beforeTheKeystroke)
            clipboard->aProgramTakesItBack("the hung program's", 1, Selection::clipboard, true);
        SystemPasteService service(deps(100));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        const PasteTargetCapture capture = paste(service, "dictated");
        QVERIFY(capture.pasted());
        QCOMPARE(keyboard->pastedTexts, QStringList{"dictated"});
        if (!beforeTheKeystroke) {
            clipboard->clipboard.userCopies("the hung program's");
            clipboard->clipboard.silent = true;
        }
        QVERIFY(restored.wait(10000));
        QCOMPARE(restored.at(0).at(0).toBool(), false);
        QCOMPARE(clipboard->text(), beforeTheKeystroke ? QString("dictated") : QString("the hung program's"));
        QCOMPARE(clipboard->blockedOnSilent, 0);
    }

    // A program that owns the clipboard and never answers (a hung one) when
    // a dictation is released: nothing waits on it, neither while the
    // transcription runs nor at the paste, whether it has been given up on
    // by then or is still being asked, and whether it took the clipboard
    // from the previous transcript. Nothing of it is handed back: nothing
    // could be had from it.
    void aSilentOwnerIsNotWaitedOnForTheCopyAhead_data()
    {
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<bool>("givenUpBeforeThePaste");
        QTest::addColumn<bool>("tookThePreviousTranscript");
        for (const Selection selection : {Selection::clipboard, Selection::primary}) {
            const char *name = selection == Selection::primary ? "PRIMARY, into xterm" : "clipboard";
            QTest::addRow("%s: given up on before the paste", name) << selection << true << false;
            QTest::addRow("%s: still being asked when the paste comes", name) << selection << false << false;
            QTest::addRow("%s: it took the previous transcript", name) << selection << true << true;
        }
    }
    void aSilentOwnerIsNotWaitedOnForTheCopyAhead()
    {
        QFETCH(Selection, selection);
        QFETCH(bool, givenUpBeforeThePaste);
        QFETCH(bool, tookThePreviousTranscript);
        FakeSelection &hung = selection == Selection::primary ? clipboard->primary : clipboard->clipboard;
        if (selection == Selection::primary) {
            window->window = ActiveWindowInfo{"XTerm", "xterm", "xterm"};
            keyboard->pasteboardAtKeystroke = &clipboard->primary;
        }
        clipboard->givenUpAfterMs = givenUpBeforeThePaste ? 0 : 300;
        SystemPasteService service(deps(tookThePreviousTranscript ? 1000 : 100));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        if (tookThePreviousTranscript) {
            hung.userCopies("before");
            QVERIFY(paste(service, "first").pasted());
        }
        hung.userCopies("the hung program's");
        hung.silent = true;
        const int answersBefore = clipboard->ownerAnswers;
        service.prepareAhead();
        if (givenUpBeforeThePaste)
            (void)QTest::qWaitFor([&] { return clipboard->ownerAnswers > answersBefore; }, 1000);
        const PasteTargetCapture capture = paste(service, "dictated");
        QVERIFY(capture.pasted());
        QCOMPARE(keyboard->pastedTexts.last(), QString("dictated"));
        QCOMPARE(clipboard->blockedOnSilent, 0);
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), tookThePreviousTranscript ? 2 : 1, 5000);
        QCOMPARE(hung.restores, 0);
        QCOMPARE(hung.text(), QString("dictated"));
    }

    // A program that owns the clipboard and is only slow to say whether it
    // answers (a busy machine), while the transcription was quicker: the
    // paste waits for its word, and what the user had comes back.
    void aSlowOwnerIsHeardBeforeThePaste()
    {
        clipboard->userCopies("before");
        clipboard->answersAfterMs = 100;
        SystemPasteService service(deps(100));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        service.prepareAhead();
        const PasteTargetCapture capture = paste(service, "dictated");
        QVERIFY(capture.pasted());
        QCOMPARE(keyboard->pastedTexts, QStringList{"dictated"});
        QVERIFY(restored.wait(2000));
        QCOMPARE(restored.at(0).at(0).toBool(), true);
        QCOMPARE(clipboard->text(), QString("before"));
    }

    // The next dictation starts (its transcription looks at the clipboard)
    // while a paste still waits for the clipboard's owner to send what it
    // holds: the paste goes on with its own look, and what the user had
    // comes back, whether the clipboard's changes can be followed or not.
    void aLookAheadLeavesAWaitingPasteItsOwn_data()
    {
        QTest::addColumn<bool>("followsChanges");
        QTest::newRow("changes followed") << true;
        QTest::newRow("changes not followed") << false;
    }
    void aLookAheadLeavesAWaitingPasteItsOwn()
    {
        QFETCH(bool, followsChanges);
        clipboard->followsChanges = followsChanges;
        clipboard->userCopies("before");
        clipboard->answersAfterMs = 200;
        SystemPasteService service(deps(100));
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QObject context;
        std::optional<PasteTargetCapture> delivered;
        service.pasteAsync("dictated", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { delivered = capture; });
        service.prepareAhead();
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), 5000);
        QVERIFY(delivered->pasted());
        QCOMPARE(keyboard->pastedTexts, QStringList{"dictated"});
        QVERIFY(restored.wait(5000));
        QCOMPARE(clipboard->text(), QString("before"));
    }

    // A window of Murmo's own is active: the text goes straight into its
    // focused field, never by a keystroke that must come back to us, and the
    // clipboard is left alone. When what has the focus takes no text (the
    // onboarding's buttons, a list), nothing may claim a paste: the text
    // waits on the clipboard.
    void ownWindowGetsTheTextStraightIntoItsField_data()
    {
        QTest::addColumn<bool>("takesText");
        QTest::newRow("a text field") << true;
        QTest::newRow("a button") << false;
    }
    void ownWindowGetsTheTextStraightIntoItsField()
    {
        QFETCH(bool, takesText);
        clipboard->userCopies("before");
        window->window = ActiveWindowInfo{"Murmo", "murmo", "murmo", true};
        ownFocus = std::make_unique<FakeOwnFocus>(takesText);
        SystemPasteService service(deps());
        if (!takesText)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^not pasted: no text field of Murmo has the "
                                                                  "keyboard focus"));
        const PasteTargetCapture capture = paste(service, "dictated\nsecond line");
        QCOMPARE(capture.pasted(), takesText);
        QCOMPARE(capture.textOnClipboard, !takesText);
        QCOMPARE(capture.appName, QString("Murmo"));
        QCOMPARE(keyboard->sent, 0);
        QCOMPARE(ownFocus->committed, takesText ? QStringList{"dictated\nsecond line"} : QStringList{});
        QCOMPARE(clipboard->text(), takesText ? QString("before") : QString("dictated\nsecond line"));
    }

    // A terminal runs a line the moment its line break arrives: there the
    // text goes as one line. Everything else gets the text as it is.
    void lineBreaksBecomeSpacesOnlyInTerminals_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("expected");
        const QString text = QStringLiteral("rm -rf build\nls\r\necho done\rexit\u2028end\n");
        QTest::newRow("xterm") << "XTerm" << "rm -rf build ls echo done exit end ";
        QTest::newRow("gnome-terminal") << "Gnome-terminal" << "rm -rf build ls echo done exit end ";
        QTest::newRow("Qt field") << "Paste Target" << text;
    }
    void lineBreaksBecomeSpacesOnlyInTerminals()
    {
        QFETCH(QString, className);
        QFETCH(QString, expected);
        window->window = ActiveWindowInfo{className, className.toLower(), className.toLower()};
        SystemPasteService service(deps());
        paste(service, QStringLiteral("rm -rf build\nls\r\necho done\rexit\u2028end\n"));
        QCOMPARE(keyboard->pastedTexts, QStringList{expected});
        if (className == QLatin1String("XTerm"))
            QCOMPARE(clipboard->primary.text(), expected);
    }

    void asyncPasteWaitsOnTimersNotTheMainThread()
    {
        clipboard->userCopies("before");
        hotkeyDown = true;
        SystemPasteService service(deps());
        QObject context;
        std::optional<PasteTargetCapture> delivered;
        service.pasteAsync("dictated", AppLanguage::en, &context,
                           [&](const PasteTargetCapture &capture) { delivered = capture; });
        // Nothing goes out while the key is down: the target is not known yet.
        QCOMPARE(clipboard->text(), QString("before"));
        // The event loop keeps turning while the key is down: the key comes up from a timer.
        QTimer::singleShot(60, [&] { hotkeyDown = false; });
        QTRY_VERIFY(delivered.has_value());
        QCOMPARE(delivered->appName, QString("Unknown target"));
        QCOMPARE(keyboard->sent, 1);
        QVERIFY(!keyboard->heldWhenSent);
        QSignalSpy restored(&service, &SystemPasteService::restoreFinished);
        QVERIFY(restored.wait(10000));
        QCOMPARE(clipboard->text(), QString("before"));
    }

    void aContextGoneBeforeTheKeystrokeHearsNothing()
    {
        SystemPasteService service(deps());
        auto context = std::make_unique<QObject>();
        bool delivered = false;
        service.pasteAsync("again", AppLanguage::en, context.get(), [&](const PasteTargetCapture &) { delivered = true; });
        context.reset();
        // The paste itself still happens.
        QTRY_COMPARE(keyboard->sent, 1);
        QTest::qWait(20);
        QVERIFY(!delivered);
    }
};

QTEST_GUILESS_MAIN(TestSystemPasteService)
#include "tst_systempasteservice.moc"
