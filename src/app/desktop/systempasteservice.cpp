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

// One paste, from its call until the clipboard has been handed back.
struct SystemPasteService::Paste
{
    enum class Phase {
        queued,
        waitingForRelease,
        waitingForOwner,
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

SystemPasteService::~SystemPasteService() = default;

// ---- the early look, while the transcription runs -----------------------------

void SystemPasteService::prepareAhead()
{
    lookEarly(Selection::clipboard);
    // Pasted from only by terminals like xterm, and copied all the same:
    // the look costs the paste nothing, where one made at the paste would.
    if (m_deps.clipboard->supportsPrimary())
        lookEarly(Selection::primary);
    else
        m_earlyLook[int(Selection::primary)].reset();
}

void SystemPasteService::lookEarly(Selection selection, bool forPaste)
{
    std::optional<EarlyLook> &early = m_earlyLook[int(selection)];
    // The paste under way waits for the look it made.
    if (!forPaste && early && early->forPaste)
        return;
    early.reset();
    const std::optional<quint64> change = m_deps.clipboard->changeCount(selection);
    // Without changes to follow, only a look made for the paste is current there.
    if (!change && !forPaste)
        return;
    const quint64 look = ++m_looks;
    early = EarlyLook{change.value_or(0), look, EarlyLook::Owner::beingAsked, {}, forPaste};
    // Answered at once while the selection is ours or nobody's; another
    // program is asked without waiting on it, whether it still holds our
    // last transcript (a clipboard manager's copy), then for what it holds,
    // its formats and their data.
    const auto answered = [service = QPointer(this), selection, look](EarlyLook::Owner owner, ClipboardSnapshot copy) {
        if (service)
            service->ownerAnswered(selection, look, owner, std::move(copy));
    };
    const auto copy = [service = QPointer(this), clipboard = std::weak_ptr(m_deps.clipboard), selection, answered] {
        const std::shared_ptr<ClipboardAccess> asked = clipboard.lock();
        if (!service || !asked)
            return;
        asked->askSave(selection, [answered](std::optional<ClipboardSnapshot> copied) {
            if (copied)
                answered(EarlyLook::Owner::answers, std::move(*copied));
            else
                answered(EarlyLook::Owner::silent, {});
        });
    };
    if (const std::optional<Publication> &last = m_lastPublication[int(selection)]) {
        m_deps.clipboard->askHoldsPublication(selection, last->marker, last->text,
                                              [answered, copy](ClipboardAccess::Held held) {
                                                  if (held == ClipboardAccess::Held::ours)
                                                      answered(EarlyLook::Owner::holdsOurLastText, {});
                                                  else if (held == ClipboardAccess::Held::noAnswer)
                                                      answered(EarlyLook::Owner::silent, {});
                                                  else
                                                      copy();
                                              });
    } else {
        copy();
    }
}

void SystemPasteService::ownerAnswered(Selection selection, quint64 look, EarlyLook::Owner owner, ClipboardSnapshot copy)
{
    std::optional<EarlyLook> &early = m_earlyLook[int(selection)];
    // Taken by a paste meanwhile, or a later look began.
    if (!early || early->look != look)
        return;
    if (!early->forPaste && m_deps.clipboard->changeCount(selection) != early->change) {
        // Changed while its owner was asked: the paste looks again.
        early.reset();
    } else {
        early->owner = owner;
        // Still our last transcript: what that one found before it is the user's.
        const std::optional<Publication> &last = m_lastPublication[int(selection)];
        early->copy = owner == EarlyLook::Owner::holdsOurLastText && last ? last->before : std::move(copy);
        if (owner == EarlyLook::Owner::silent)
            qCInfo(lcDesktop, "the program that owns the %s does not answer, or does not send what it offers: what it "
                              "holds cannot be handed back after the paste",
                   selectionName(selection));
    }
    if (std::exchange(m_waitingForOwner, false)) {
        // On a turn of its own: the answer may come from within the look.
        QMetaObject::invokeMethod(this, [this] {
            if (m_active && m_active->phase == Paste::Phase::waitingForOwner)
                publishWhenKnown(m_active);
        }, Qt::QueuedConnection);
    }
}

bool SystemPasteService::knowsWhatItHolds(Selection selection)
{
    std::optional<EarlyLook> &early = m_earlyLook[int(selection)];
    // Changed since it was looked at: what that look found is gone.
    if (early && !early->forPaste && m_deps.clipboard->changeCount(selection) != early->change)
        early.reset();
    if (!early)
        lookEarly(selection, true);
    return early && early->owner != EarlyLook::Owner::beingAsked;
}

// ---- one paste, phase by phase -------------------------------------------------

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
    ++paste->decisions;
    paste->target = decideTarget(paste->text, paste->language);
    publishWhenKnown(paste);
}

void SystemPasteService::publishWhenKnown(const std::shared_ptr<Paste> &paste)
{
    Target &target = *paste->target;
    bool known = true;
    for (const Publication &one : std::as_const(target.publications))
        known = knowsWhatItHolds(one.selection) && known;
    if (!known) {
        // The program that owns a selection has not said yet what it holds
        // (one that does, does so within milliseconds, long before a
        // transcription is done; the look was made then, or now when the
        // selection changed since): the paste waits for its word, which
        // comes by the questions' time-outs at the latest, never on the
        // program itself. Leaving its contents out would lose what the user
        // had copied, to a program only slow to answer.
        paste->phase = Paste::Phase::waitingForOwner;
        m_waitingForOwner = true;
        return;
    }
    paste->phase = Paste::Phase::published;
    // Used by this paste or by none: a later one looks afresh.
    std::optional<EarlyLook> look[2] = {std::exchange(m_earlyLook[0], std::nullopt),
                                        std::exchange(m_earlyLook[1], std::nullopt)};
    for (Publication &one : target.publications)
        publish(one, std::move(look[int(one.selection)]).value_or(EarlyLook{}));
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
        if (!std::exchange(paste->publishedAgain, true)) {
            // Another program took the clipboard between our write and the
            // keystroke: ours once more, then the same pause before it.
            publishAgain(paste, held);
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
    std::optional<ActiveWindowInfo> window;
    target.capture = captureTarget(language, &window);
    target.window = window ? window->windowId : 0;
    if (window && window->ownWindow && m_deps.ownFocus()) {
        // Our own clipboard is left alone: the text goes straight in. What
        // was looked at ahead serves no paste: a later one looks afresh.
        m_earlyLook[0].reset();
        m_earlyLook[1].reset();
        target.ownText = text;
        return target;
    }
    target.shortcut = shortcutFor(window);
    const QString pasted = textFor(window, text);
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    target.publications << Publication{Selection::clipboard, marker, pasted, {}};
    if (target.shortcut == PasteShortcut::shiftInsert && m_deps.clipboard->supportsPrimary())
        target.publications << Publication{Selection::primary, marker, pasted, {}};
    return target;
}

void SystemPasteService::publish(Publication &publication, EarlyLook look)
{
    // What the selection held, as the look found it: copied, the user's
    // contents our last transcript found there, or nothing from an owner
    // that does not answer.
    publication.before = std::move(look.copy);
    m_deps.clipboard->publishText(publication.selection, publication.text, publication.marker);
    m_lastPublication[int(publication.selection)] = publication;
}

void SystemPasteService::publishAgain(const std::shared_ptr<Paste> &paste, ClipboardAccess::Held held)
{
    // What took the selection is the newest contents: they are what comes
    // back after the paste, copied without waiting on the program that holds them.
    const auto again = [service = QPointer(this), paste](std::optional<ClipboardSnapshot> newest) {
        if (!service)
            return;
        if (newest && newest->secret) {
            // A secret is never overwritten: it could not be given back.
            service->deliver(paste, ClipboardAccess::Held::notOurs);
            return;
        }
        Publication &from = paste->target->publications.last();
        if (!newest) {
            qCInfo(lcDesktop, "the program that took the %s does not send what it offers: what it holds cannot be "
                              "handed back after the paste",
                   selectionName(from.selection));
        }
        from.before = newest.value_or(ClipboardSnapshot{});
        service->m_deps.clipboard->publishText(from.selection, from.text, from.marker);
        std::optional<Publication> &last = service->m_lastPublication[int(from.selection)];
        if (last && last->marker == from.marker)
            last->before = from.before;
        // The same pause before the keystroke as the first time.
        PreciseTimer::singleShot(service->m_deps.keystrokeDelayMs, service.data(), [service, paste] {
            if (service)
                service->sendKeystroke(paste);
        });
    };
    // An owner that did not answer has nothing anybody can have, and asking
    // it for everything it holds would only wait on it once more.
    if (held == ClipboardAccess::Held::noAnswer)
        again(ClipboardSnapshot{});
    else
        m_deps.clipboard->askSave(pastedFrom(*paste->target).selection, again);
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
