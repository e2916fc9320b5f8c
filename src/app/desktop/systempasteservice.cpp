#include "desktop/systempasteservice.h"

#include "common/murmologging.h"
#include "common/precisetimer.h"
#include "desktop/globalhotkeymanager.h"
#include "platform/activewindowprobe.h"
#include "platform/platformfactory.h"
#include "platform/synthetickeyboard.h"
#include "settings/l10n/l10n.h"

#include <QDebug>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

PasteTargetCapture PasteTargetCapture::fromActiveWindow(const std::optional<ActiveWindowInfo> &window,
                                                        const QDateTime &timestamp, const QString &fallbackName)
{
    PasteTargetCapture capture{fallbackName, std::nullopt, timestamp};
    if (!window)
        return capture;
    const QString name = window->name.trimmed();
    if (!name.isEmpty())
        capture.appName = name;
    if (!window->desktopId.isEmpty())
        capture.bundleID = window->desktopId;
    return capture;
}

SystemPasteService::SystemPasteService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.clipboard)
        m_deps.clipboard = PlatformFactory::clipboard();
    if (!m_deps.activeWindow)
        m_deps.activeWindow = PlatformFactory::activeWindowProbe();
    if (!m_deps.keyboard)
        m_deps.keyboard = PlatformFactory::syntheticKeyboard();
    if (!m_deps.hotkeyHeld) {
        std::shared_ptr<SyntheticKeyboard> keyboard = m_deps.keyboard;
        m_deps.hotkeyHeld = [keyboard] { return keyboard->isKeyDown(GlobalHotkeyManager::targetKeyCode); };
    }
    if (!m_deps.now)
        m_deps.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_deps.ownFocus)
        m_deps.ownFocus = [] { return QGuiApplication::focusObject(); };
}

namespace {

// Terminal emulators by the names their windows give (WM_CLASS class or
// instance, or the desktop id; any case), with the keystroke each pastes the
// clipboard on in its default set-up. Every other program takes Ctrl+V.
struct TerminalPaste
{
    const char *name;
    PasteShortcut shortcut;
};
constexpr TerminalPaste kTerminals[] = {
    // No paste key for the clipboard by default: the PRIMARY selection on Shift+Insert.
    {"xterm", PasteShortcut::shiftInsert},
    {"uxterm", PasteShortcut::shiftInsert},
    {"urxvt", PasteShortcut::shiftInsert},
    {"rxvt", PasteShortcut::shiftInsert},
    // Ctrl+Shift+V.
    {"gnome-terminal", PasteShortcut::ctrlShiftV},
    {"gnome-terminal-server", PasteShortcut::ctrlShiftV},
    {"org.gnome.terminal", PasteShortcut::ctrlShiftV},
    {"konsole", PasteShortcut::ctrlShiftV},
    {"org.kde.konsole", PasteShortcut::ctrlShiftV},
    {"xfce4-terminal", PasteShortcut::ctrlShiftV},
    {"alacritty", PasteShortcut::ctrlShiftV},
    {"kitty", PasteShortcut::ctrlShiftV},
    {"terminator", PasteShortcut::ctrlShiftV},
    {"tilix", PasteShortcut::ctrlShiftV},
    {"com.gexperts.tilix", PasteShortcut::ctrlShiftV},
    {"st", PasteShortcut::ctrlShiftV},
    {"st-256color", PasteShortcut::ctrlShiftV},
    {"stterm", PasteShortcut::ctrlShiftV},
    {"foot", PasteShortcut::ctrlShiftV},
    {"footclient", PasteShortcut::ctrlShiftV},
    {"wezterm", PasteShortcut::ctrlShiftV},
    {"org.wezfurlong.wezterm", PasteShortcut::ctrlShiftV},
};

// The selection as a log line names it.
const char *selectionName(ClipboardAccess::Selection selection)
{
    return selection == ClipboardAccess::Selection::primary ? "PRIMARY selection" : "clipboard";
}

} // namespace

PasteShortcut SystemPasteService::shortcutFor(const std::optional<ActiveWindowInfo> &window)
{
    if (!window)
        return PasteShortcut::ctrlV;
    for (const QString &name : {window->name, window->instance, window->desktopId}) {
        const QString key = name.trimmed().toLower();
        if (key.isEmpty())
            continue;
        for (const TerminalPaste &terminal : kTerminals) {
            if (key == QLatin1String(terminal.name))
                return terminal.shortcut;
        }
    }
    return PasteShortcut::ctrlV;
}

QString SystemPasteService::textFor(const std::optional<ActiveWindowInfo> &window, const QString &text)
{
    if (shortcutFor(window) == PasteShortcut::ctrlV)
        return text;
    // CR LF counts once; a lone CR is Enter to a terminal as well.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|[\\r\\n\\x{0085}\\x{2028}\\x{2029}]"));
    QString flat = text;
    return flat.replace(lineBreak, QStringLiteral(" "));
}

PasteTargetCapture SystemPasteService::captureTarget(AppLanguage language) const
{
    return captureTarget(language, nullptr);
}

PasteTargetCapture SystemPasteService::captureTarget(AppLanguage language,
                                                     std::optional<ActiveWindowInfo> *window) const
{
    const QDateTime timestamp = m_deps.now();
    const std::optional<ActiveWindowInfo> active = m_deps.activeWindow->activeWindow();
    if (window)
        *window = active;
    return PasteTargetCapture::fromActiveWindow(active, timestamp, L10n::text(L10n::Key::unknownTarget, language));
}

SystemPasteService::~SystemPasteService() = default;

// ---- the early look, while the transcription runs -----------------------------

void SystemPasteService::prepareAhead()
{
    lookEarly(Selection::clipboard);
    // Pasted from only by terminals like xterm: its owner is asked whether
    // it answers, and what it holds is copied at the paste, if need be.
    if (m_deps.clipboard->supportsPrimary())
        lookEarly(Selection::primary);
    else
        m_earlyLook[int(Selection::primary)].reset();
}

void SystemPasteService::lookEarly(Selection selection)
{
    std::optional<EarlyLook> &early = m_earlyLook[int(selection)];
    early.reset();
    const std::optional<quint64> change = m_deps.clipboard->changeCount(selection);
    if (!change)
        return;
    const quint64 look = ++m_looks;
    early = EarlyLook{*change, look, EarlyLook::Owner::beingAsked, {}};
    // Answered at once while the selection is ours or nobody's; another
    // program is asked without waiting on it. Qt's copy of its contents
    // waits for it (up to five seconds): it is made only once that program
    // has shown it answers.
    const auto answered = [service = QPointer(this), selection, look](EarlyLook::Owner owner) {
        if (service)
            service->ownerAnswered(selection, look, owner);
    };
    if (const std::optional<Publication> &last = m_lastPublication[int(selection)]) {
        m_deps.clipboard->askHoldsPublication(selection, last->marker, last->text, [answered](ClipboardAccess::Held held) {
            answered(held == ClipboardAccess::Held::ours       ? EarlyLook::Owner::holdsOurLastText
                     : held == ClipboardAccess::Held::noAnswer ? EarlyLook::Owner::silent
                                                               : EarlyLook::Owner::answers);
        });
    } else {
        m_deps.clipboard->askOwnerAnswers(selection, [answered](bool answers) {
            answered(answers ? EarlyLook::Owner::answers : EarlyLook::Owner::silent);
        });
    }
}

void SystemPasteService::ownerAnswered(Selection selection, quint64 look, EarlyLook::Owner owner)
{
    std::optional<EarlyLook> &early = m_earlyLook[int(selection)];
    // Taken by a paste meanwhile, or a later look began.
    if (!early || early->look != look)
        return;
    if (m_deps.clipboard->changeCount(selection) != early->change) {
        // Changed while its owner was asked: the paste copies what is there then.
        early.reset();
    } else {
        early->owner = owner;
        if (owner == EarlyLook::Owner::answers && selection == Selection::clipboard)
            early->copy = m_deps.clipboard->save(selection);
        else if (owner == EarlyLook::Owner::silent)
            qCInfo(lcDesktop, "the program that owns the %s does not answer: what it holds cannot be handed back "
                              "after the paste",
                   selectionName(selection));
    }
    if (selection == Selection::clipboard && std::exchange(m_waitingForOwner, false)) {
        // On a turn of its own: the answer may come from within prepareAhead().
        QMetaObject::invokeMethod(this, [this] { startNext(); }, Qt::QueuedConnection);
    }
}

// ---- one paste, phase by phase -------------------------------------------------

struct SystemPasteService::Paste
{
    enum class Phase {
        queued,
        waitingForOwner,
        waitingForRelease,
        published,
        waitingForRead,
        judged,
        handedBack,
    };
    Phase phase = Phase::queued;
    QString text;
    AppLanguage language = AppLanguage::en;
    QPointer<QObject> context;
    std::function<void(const PasteTargetCapture &)> judged;
    std::function<void()> handedBack;
    std::optional<Target> target;
    // How often the target was decided again because the focus moved
    // before the keystroke went out.
    int decisions = 0;
    bool publishedAgain = false;
    QElapsedTimer heldFor;
    QElapsedTimer sinceKeystroke;
};

void SystemPasteService::pasteAsync(const QString &text, AppLanguage language, QObject *context,
                                    std::function<void(const PasteTargetCapture &)> judged,
                                    std::function<void()> handedBack)
{
    auto paste = std::make_shared<Paste>();
    paste->text = text;
    paste->language = language;
    paste->context = context;
    paste->judged = std::move(judged);
    paste->handedBack = std::move(handedBack);
    m_queued.push_back(std::move(paste));
    startNext();
}

void SystemPasteService::startNext()
{
    if (m_active || m_queued.empty())
        return;
    const std::optional<EarlyLook> &clipboard = m_earlyLook[int(Selection::clipboard)];
    if (clipboard && clipboard->owner == EarlyLook::Owner::beingAsked) {
        // The program that owns the clipboard has not said yet whether it
        // answers (one that does, does so within milliseconds, long before a
        // transcription is done): the paste waits for its word, which comes
        // by the question's time-out at the latest, never on the program
        // itself. Copying its contents now could hold the GUI up for Qt's
        // five seconds; leaving them out would lose what the user had
        // copied, to a program only slow to answer.
        m_queued.front()->phase = Paste::Phase::waitingForOwner;
        m_waitingForOwner = true;
        return;
    }
    m_active = std::move(m_queued.front());
    m_queued.pop_front();
    waitForRelease(m_active);
}

void SystemPasteService::waitForRelease(const std::shared_ptr<Paste> &paste)
{
    if (m_deps.hotkeyHeld()) {
        // Held again right after the release (a new dictation), or never let
        // go: the paste goes out once the key is up. Checked often at first,
        // then calmly.
        paste->phase = Paste::Phase::waitingForRelease;
        if (!paste->heldFor.isValid())
            paste->heldFor.start();
        const int pollMs = paste->heldFor.elapsed() < 200 ? 5 : 20;
        QTimer::singleShot(pollMs, Qt::PreciseTimer, this, [this, paste] { waitForRelease(paste); });
        return;
    }
    paste->heldFor.invalidate();
    publishFor(paste);
}

void SystemPasteService::publishFor(const std::shared_ptr<Paste> &paste)
{
    paste->phase = Paste::Phase::published;
    ++paste->decisions;
    paste->target = decideTarget(paste->text, paste->language);
    // The keystroke goes out when the pause is over, not when the event loop
    // next rounds its way past it.
    PreciseTimer::singleShot(m_deps.keystrokeDelayMs, this, [this, paste] { sendKeystroke(paste); });
}

void SystemPasteService::sendKeystroke(const std::shared_ptr<Paste> &paste)
{
    if (m_deps.hotkeyHeld()) {
        waitForRelease(paste);
        return;
    }
    // The keystroke goes to whatever window has the focus when it goes out:
    // should that no longer be the one the text was put out for, the target
    // is decided again (a few times at most, against a focus that never
    // rests).
    constexpr int maxDecisions = 3;
    const std::optional<ActiveWindowInfo> now = m_deps.activeWindow->activeWindow();
    if ((now ? now->windowId : 0) != paste->target->window && paste->decisions < maxDecisions) {
        publishFor(paste);
        return;
    }
    if (paste->target->ownText) {
        const bool inserted = insertIntoOwnFocus(*paste->target->ownText);
        paste->target->capture.textOnClipboard = !inserted;
        judge(paste, inserted ? PasteTargetCapture::Outcome::read : PasteTargetCapture::Outcome::notSent);
        return;
    }
    const Publication &from = pastedFrom(*paste->target);
    // While the selection is ours the answer comes at once, and the
    // keystroke goes out in this same turn; another program that holds it
    // is asked without waiting on it.
    m_deps.clipboard->askHoldsPublication(from.selection, from.marker, from.text,
                                          [service = QPointer(this), paste](ClipboardAccess::Held held) {
                                              if (service)
                                                  service->deliver(paste, held);
                                          });
}

void SystemPasteService::deliver(const std::shared_ptr<Paste> &paste, ClipboardAccess::Held held)
{
    Target &target = *paste->target;
    if (held != ClipboardAccess::Held::ours) {
        if (!std::exchange(paste->publishedAgain, true) && publishAgain(target, held)) {
            // Another program took the clipboard between our write and the
            // keystroke: ours once more, then the same pause before it.
            PreciseTimer::singleShot(m_deps.keystrokeDelayMs, this, [this, paste] { sendKeystroke(paste); });
            return;
        }
        qCWarning(lcDesktop, "paste keystroke not sent: another program took the %s back; its contents would have "
                             "been pasted",
                  selectionName(pastedFrom(target).selection));
        judge(paste, PasteTargetCapture::Outcome::notSent);
        return;
    }
    switch (m_deps.keyboard->sendPasteShortcut(target.shortcut, GlobalHotkeyManager::targetKeyCode)) {
    case PasteKeystroke::sent:
        paste->sinceKeystroke.start();
        watchRead(paste);
        return;
    case PasteKeystroke::waitKeyDown:
        // Pressed again between the look and the keystroke.
        waitForRelease(paste);
        return;
    case PasteKeystroke::noKeyboard:
        qCWarning(lcDesktop, "paste keystroke not sent: no keyboard to send it with; the transcript stays on the clipboard");
        break;
    case PasteKeystroke::noKeyInLayout:
        qCWarning(lcDesktop, "paste keystroke not sent: no key of the keyboard layout types it; the transcript stays on "
                             "the clipboard");
        break;
    }
    target.capture.textOnClipboard = true;
    judge(paste, PasteTargetCapture::Outcome::notSent);
}

void SystemPasteService::watchRead(const std::shared_ptr<Paste> &paste)
{
    paste->phase = Paste::Phase::waitingForRead;
    const Publication &from = pastedFrom(*paste->target);
    const Selection selection = from.selection;
    // However long the application takes to ask for the text (a field busy
    // for seconds when the keystroke arrives), no later text goes out
    // before it has, and nobody claims it was pasted until it has.
    m_deps.clipboard->watchTargetRead(
        selection, from.marker, from.text, paste->target->window,
        [service = QPointer(this), paste, selection](ClipboardAccess::TargetRead read) {
            // The clipboard may outlive the service that watches it.
            if (!service || paste->phase != Paste::Phase::waitingForRead)
                return;
            switch (read) {
            case ClipboardAccess::TargetRead::read:
                service->judge(paste, PasteTargetCapture::Outcome::read);
                return;
            case ClipboardAccess::TargetRead::moved:
                qCWarning(lcDesktop, "not pasted: another program took the %s after the paste keystroke, before the "
                                     "focused application read the transcript",
                          selectionName(selection));
                service->judge(paste, PasteTargetCapture::Outcome::taken);
                return;
            case ClipboardAccess::TargetRead::copied:
                // A clipboard manager serves the text from now on: whether the
                // application asks it can no longer be seen. The wait goes on
                // all the same, so that no later text replaces this one while
                // the application may still ask for it.
                qCInfo(lcDesktop, "a clipboard manager took over the %s with the transcript before the focused "
                                  "application read it",
                       selectionName(selection));
                return;
            }
        });
    QTimer::singleShot(m_deps.readWaitMs, this, [this, paste] {
        if (paste->phase != Paste::Phase::waitingForRead)
            return;
        qCWarning(lcDesktop, "not pasted: the focused application did not ask for the transcript within %.1f s of the "
                             "paste keystroke",
                  m_deps.readWaitMs / 1000.0);
        judge(paste, PasteTargetCapture::Outcome::unread);
    });
}

void SystemPasteService::judge(const std::shared_ptr<Paste> &paste, PasteTargetCapture::Outcome outcome)
{
    const bool keystrokeSent = paste->phase == Paste::Phase::waitingForRead;
    if (keystrokeSent) {
        const Publication &from = pastedFrom(*paste->target);
        m_deps.clipboard->stopWatchingTargetRead(from.selection, from.marker);
    }
    paste->phase = Paste::Phase::judged;
    PasteTargetCapture capture = paste->target->capture;
    capture.outcome = outcome;
    // Told once; what the caller handed in goes with it.
    if (const auto judged = std::exchange(paste->judged, nullptr); judged && paste->context)
        judged(capture);

    // The clipboard is handed back a second after the keystroke, and never
    // before the application has had its say; without a keystroke it holds
    // what the user is to paste, or another program's contents.
    const auto handedBack = [paste] {
        paste->phase = Paste::Phase::handedBack;
        if (const auto told = std::exchange(paste->handedBack, nullptr); told && paste->context)
            told();
    };
    if (keystrokeSent) {
        const qint64 left = std::max<qint64>(0, m_deps.restoreDelayMs - paste->sinceKeystroke.elapsed());
        QTimer::singleShot(int(left), this, [this, paste, handedBack] {
            handBack(paste->target->publications, handedBack);
        });
    } else {
        QMetaObject::invokeMethod(this, handedBack, Qt::QueuedConnection);
    }

    if (m_active == paste) {
        m_active.reset();
        startNext();
    }
}

// ---- deciding the target and publishing ----------------------------------------

SystemPasteService::Target SystemPasteService::decideTarget(const QString &text, AppLanguage language)
{
    Target target;
    // Used by this paste or by none: a later one looks afresh.
    std::optional<EarlyLook> look[2] = {std::exchange(m_earlyLook[0], std::nullopt),
                                        std::exchange(m_earlyLook[1], std::nullopt)};
    std::optional<ActiveWindowInfo> window;
    target.capture = captureTarget(language, &window);
    target.window = window ? window->windowId : 0;
    if (window && window->ownWindow && m_deps.ownFocus()) {
        // Our own clipboard is left alone: the text goes straight in.
        target.ownText = text;
        return target;
    }
    target.shortcut = shortcutFor(window);
    const QString pasted = textFor(window, text);
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    target.publications << publish(Selection::clipboard, pasted, marker, std::move(look[int(Selection::clipboard)]));
    if (target.shortcut == PasteShortcut::shiftInsert && m_deps.clipboard->supportsPrimary())
        target.publications << publish(Selection::primary, pasted, marker, std::move(look[int(Selection::primary)]));
    return target;
}

SystemPasteService::Publication SystemPasteService::publish(Selection selection, const QString &text,
                                                            const QByteArray &marker, std::optional<EarlyLook> look)
{
    std::optional<Publication> &last = m_lastPublication[int(selection)];
    Publication publication{selection, marker, text, {}};
    const bool current = look && m_deps.clipboard->changeCount(selection) == look->change;
    if (current && look->owner == EarlyLook::Owner::answers) {
        // Copied while the transcription ran, when nothing changed since.
        publication.before =
            selection == Selection::clipboard ? std::move(look->copy) : m_deps.clipboard->save(selection);
    } else if (current && look->owner == EarlyLook::Owner::holdsOurLastText) {
        publication.before = last->before; // still our last transcript: the user's contents come back
    } else if (current) {
        // Its owner did not answer, or has not yet (PRIMARY's owner is not
        // waited for, since only terminals like xterm paste from it): Qt's
        // copy would wait on it, holding up the paste and every window of ours.
        if (look->owner == EarlyLook::Owner::beingAsked) {
            qCInfo(lcDesktop, "the program that owns the %s has not said yet what it offers: what it holds is not "
                              "handed back after the paste",
                   selectionName(selection));
        }
    } else if (last && m_deps.clipboard->holdsPublication(selection, last->marker, last->text)) {
        publication.before = last->before; // still our last transcript: the user's contents come back
    } else {
        publication.before = m_deps.clipboard->save(selection);
    }
    m_deps.clipboard->publishText(selection, text, marker);
    last = publication;
    return publication;
}

bool SystemPasteService::publishAgain(Target &target, ClipboardAccess::Held held)
{
    Publication &from = target.publications.last();
    // What took the selection is the newest contents: they are what comes
    // back after the paste. A secret is never overwritten: it could not be.
    // An owner that did not answer has nothing anybody can have, and asking
    // it for everything it holds would only wait on it once more.
    ClipboardSnapshot newest;
    if (held != ClipboardAccess::Held::noAnswer) {
        newest = m_deps.clipboard->save(from.selection);
        if (newest.secret)
            return false;
    }
    from.before = newest;
    m_deps.clipboard->publishText(from.selection, from.text, from.marker);
    std::optional<Publication> &last = m_lastPublication[int(from.selection)];
    if (last && last->marker == from.marker)
        last->before = newest;
    return true;
}

bool SystemPasteService::insertIntoOwnFocus(const QString &text)
{
    QObject *focus = m_deps.ownFocus();
    QInputMethodQueryEvent query(Qt::ImEnabled);
    if (focus)
        QCoreApplication::sendEvent(focus, &query);
    if (!focus || !query.value(Qt::ImEnabled).toBool()) {
        // A button, a list, a read-only text: nothing of ours can take the
        // text. It goes on the clipboard for the user to paste where it belongs.
        m_deps.clipboard->publishText(Selection::clipboard, text,
                                      QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
        qCWarning(lcDesktop, "not pasted: no text field of Murmo has the keyboard focus; the transcript is on the "
                             "clipboard");
        return false;
    }
    // As an input method commits text: at the cursor, over the selection,
    // one step of the field's undo.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(focus, &commit);
    return true;
}

// ---- the hand-back ---------------------------------------------------------------

struct SystemPasteService::HandBack
{
    int left = 0;
    bool restored = false;
    std::function<void()> handedBack;
};

void SystemPasteService::handBack(const QList<Publication> &publications, std::function<void()> handedBack)
{
    auto back = std::make_shared<HandBack>();
    back->left = int(publications.size());
    back->handedBack = std::move(handedBack);
    m_handBacks.push_back(back);
    for (const Publication &one : publications) {
        // Ours: answered at once. Another program's: asked without waiting on it.
        m_deps.clipboard->askHoldsPublication(one.selection, one.marker, one.text,
                                              [service = QPointer(this), back, one](ClipboardAccess::Held held) {
                                                  if (!service)
                                                      return;
                                                  const bool restored = service->restoreIf(one, held);
                                                  if (one.selection == Selection::clipboard)
                                                      back->restored = restored;
                                                  if (--back->left == 0)
                                                      service->finishHandBacks();
                                              });
    }
    if (publications.isEmpty())
        finishHandBacks();
}

void SystemPasteService::finishHandBacks()
{
    // In the order of the pastes, whichever owner answered first.
    while (!m_handBacks.empty() && m_handBacks.front()->left <= 0) {
        const std::shared_ptr<HandBack> back = std::move(m_handBacks.front());
        m_handBacks.pop_front();
        emit restoreFinished(back->restored);
        if (back->handedBack)
            back->handedBack();
    }
}

bool SystemPasteService::restoreIf(const Publication &publication, ClipboardAccess::Held held)
{
    bool restored = false;
    std::optional<Publication> &last = m_lastPublication[int(publication.selection)];
    const bool newest = last && last->marker == publication.marker;
    // Whatever was copied after the paste is left alone, and so is a later
    // transcript, also one published while another program was being asked.
    if (held == ClipboardAccess::Held::ours && newest && !publication.before.secret && !publication.before.isEmpty()) {
        restored = m_deps.clipboard->restore(publication.selection, publication.before);
        if (!restored) {
            qCWarning(lcDesktop, "%s not handed back: the X server refused the claim, another program took it at that "
                                 "moment and keeps it",
                      publication.selection == Selection::primary ? "PRIMARY selection" : "clipboard");
        }
    }
    if (newest)
        last.reset();
    return restored;
}
