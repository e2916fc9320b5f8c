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
        settled,
        handedBack,
    };
    Phase phase = Phase::queued;
    QString text;
    AppLanguage language = AppLanguage::en;
    QByteArray marker;
    QPointer<QObject> context;
    std::function<void(const PasteTargetCapture &)> judged;
    std::function<void()> handedBack;
    Target target;
    // How often the target was decided: again each time the focus moved
    // before the keystroke went out.
    int decisions = 0;
    // Every selection published for it, each once, with what it held first:
    // all are handed back, whatever was decided last.
    QList<Publication> publications;
    bool publishedAgain = false;
    // What the user was told last; empty until then.
    std::optional<PasteTargetCapture::Outcome> verdict;
    QElapsedTimer heldFor;
    QElapsedTimer sinceKeystroke;

    Publication *publicationIn(Selection selection)
    {
        for (Publication &one : publications) {
            if (one.selection == selection)
                return &one;
        }
        return nullptr;
    }
};

SystemPasteService::~SystemPasteService()
{
    // The platform may outlive the service: what it holds of the pastes goes now.
    if (m_active) {
        for (const Publication &one : std::as_const(m_active->publications))
            m_deps.clipboard->stopWatchingTargetRead(one.selection, one.marker);
    }
}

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
    if (m_active && m_active->phase == Paste::Phase::waitingForOwner) {
        // On a turn of its own: the answer may come from within the look.
        QMetaObject::invokeMethod(this, [this, paste = m_active] {
            if (paste->phase == Paste::Phase::waitingForOwner)
                publishWhenKnown(paste);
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
    paste->marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    paste->context = context;
    paste->judged = std::move(judged);
    paste->handedBack = std::move(handedBack);
    m_queued.push_back(std::move(paste));
    // On a later turn: a paste into a field of ours is judged at once, and
    // the caller hears of it only once this call has returned.
    QMetaObject::invokeMethod(this, &SystemPasteService::startNext, Qt::QueuedConnection);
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
    decide(paste);
}

void SystemPasteService::decide(const std::shared_ptr<Paste> &paste)
{
    ++paste->decisions;
    paste->target = decideTarget(*paste);
    if (paste->target.own) {
        // Our own clipboard is left alone: the text goes straight in. What
        // was looked at ahead serves no paste: a later one looks afresh.
        m_earlyLook[0].reset();
        m_earlyLook[1].reset();
        const bool inserted = insertIntoOwnFocus(paste->text);
        paste->target.capture.textOnClipboard = !inserted;
        judge(paste, inserted ? PasteTargetCapture::Outcome::read : PasteTargetCapture::Outcome::notSent);
        settle(paste);
        return;
    }
    publishWhenKnown(paste);
}

void SystemPasteService::publishWhenKnown(const std::shared_ptr<Paste> &paste)
{
    const QList<Selection> needed = unpublished(*paste);
    bool known = true;
    for (const Selection selection : needed) {
        // Published for this paste already: what it held first is known.
        if (!paste->publicationIn(selection))
            known = knowsWhatItHolds(selection) && known;
    }
    if (!known) {
        // The program that owns a selection has not said yet what it holds
        // (one that does, does so within milliseconds, long before a
        // transcription is done; the look was made then, or now when the
        // selection changed since): the paste waits for its word, which
        // comes by the questions' time-outs at the latest, never on the
        // program itself. Leaving its contents out would lose what the user
        // had copied, to a program only slow to answer.
        paste->phase = Paste::Phase::waitingForOwner;
        return;
    }
    paste->phase = Paste::Phase::published;
    // Used by this paste or by none: a later one looks afresh.
    std::optional<EarlyLook> look[2] = {std::exchange(m_earlyLook[0], std::nullopt),
                                        std::exchange(m_earlyLook[1], std::nullopt)};
    for (const Selection selection : needed)
        publish(*paste, selection, std::move(look[int(selection)]));
    // The keystroke goes out when the pause is over, not when the event loop
    // next rounds its way past it. A target decided again with its text
    // already in place needs no new pause.
    if (needed.isEmpty() && paste->decisions > 1)
        sendKeystroke(paste);
    else
        PreciseTimer::singleShot(m_deps.keystrokeDelayMs, this, [this, paste] { sendKeystroke(paste); });
}

void SystemPasteService::sendKeystroke(const std::shared_ptr<Paste> &paste)
{
    if (paste->phase != Paste::Phase::published)
        return;
    if (m_deps.hotkeyHeld()) {
        waitForRelease(paste);
        return;
    }
    // The keystroke goes to whatever window has the focus when it goes out:
    // should that no longer be the one the target was decided for, the
    // target is decided again as a whole, keystroke, name and window, a few
    // times at most against a focus that never rests. The last decision
    // stands whatever the focus does after it.
    constexpr int maxDecisions = 3;
    if (paste->decisions <= maxDecisions) {
        const std::optional<ActiveWindowInfo> now = m_deps.activeWindow->activeWindow();
        if ((now ? now->windowId : 0) != paste->target.window) {
            decide(paste);
            return;
        }
    }
    const Selection from = paste->target.pastesFrom();
    const Publication *published = paste->publicationIn(from);
    // While the selection is ours the answer comes at once, and the
    // keystroke goes out in this same turn; another program that holds it
    // is asked without waiting on it.
    m_deps.clipboard->askHoldsPublication(from, paste->marker, published ? published->text : paste->target.text,
                                          [service = QPointer(this), paste](ClipboardAccess::Held held) {
                                              if (service && paste->phase == Paste::Phase::published)
                                                  service->deliver(paste, held);
                                          });
}

void SystemPasteService::deliver(const std::shared_ptr<Paste> &paste, ClipboardAccess::Held held)
{
    Target &target = paste->target;
    if (held != ClipboardAccess::Held::ours) {
        if (!std::exchange(paste->publishedAgain, true)) {
            // Another program took the selection between our write and the
            // keystroke: ours once more, then the same pause before it.
            publishAgain(paste, held);
            return;
        }
        qCWarning(lcDesktop, "paste keystroke not sent: another program took the %s back; its contents would have "
                             "been pasted",
                  selectionName(target.pastesFrom()));
        judge(paste, PasteTargetCapture::Outcome::notSent);
        settle(paste);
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
    settle(paste);
}

void SystemPasteService::watchRead(const std::shared_ptr<Paste> &paste)
{
    paste->phase = Paste::Phase::waitingForRead;
    const Target &target = paste->target;
    const Publication *from = paste->publicationIn(target.pastesFrom());
    // However long the application takes to ask for the text (a field busy
    // for seconds when the keystroke arrives), no later text goes out
    // before it has, and nobody claims it was pasted until it has.
    m_deps.clipboard->watchTargetRead(target.pastesFrom(), paste->marker, from ? from->text : target.text,
                                      target.window,
                                      [service = QPointer(this), paste](ClipboardAccess::TargetRead read) {
                                          if (service)
                                              service->onTargetRead(paste, read);
                                      });
    QTimer::singleShot(m_deps.readWaitMs, this, [this, paste] {
        if (paste->phase != Paste::Phase::waitingForRead || paste->verdict)
            return;
        qCWarning(lcDesktop, "not pasted: the focused application did not ask for the transcript within %.1f s of the "
                             "paste keystroke; it stays on the clipboard a while for a late paste",
                  m_deps.readWaitMs / 1000.0);
        judge(paste, PasteTargetCapture::Outcome::unread);
    });
    QTimer::singleShot(m_deps.keepForLateReadMs, this, [this, paste] {
        if (paste->phase != Paste::Phase::waitingForRead)
            return;
        qCInfo(lcDesktop, "the focused application neither asked for the transcript nor answered within %.0f s: the "
                          "clipboard is handed back",
               m_deps.keepForLateReadMs / 1000.0);
        settle(paste);
    });
}

void SystemPasteService::onTargetRead(const std::shared_ptr<Paste> &paste, ClipboardAccess::TargetRead read)
{
    if (paste->phase != Paste::Phase::waitingForRead)
        return;
    const Selection selection = paste->target.pastesFrom();
    switch (read) {
    case ClipboardAccess::TargetRead::read:
        if (paste->verdict)
            qCInfo(lcDesktop, "the focused application asked for the transcript late: it was pasted after all");
        judge(paste, PasteTargetCapture::Outcome::read);
        settle(paste);
        return;
    case ClipboardAccess::TargetRead::moved:
        if (!paste->verdict) {
            qCWarning(lcDesktop, "not pasted: another program took the %s after the paste keystroke, before the "
                                 "focused application read the transcript",
                      selectionName(selection));
            judge(paste, PasteTargetCapture::Outcome::taken);
        }
        settle(paste);
        return;
    case ClipboardAccess::TargetRead::copied:
        // Another program took the selection over with a copy of the text
        // without asking us for it: the application gets our text from it,
        // unseen. The text stays there for it as long as it would with us.
        qCInfo(lcDesktop, "another program took over the %s with the transcript before the focused application read "
                          "it: whether it did can no longer be seen",
               selectionName(selection));
        return;
    }
}

void SystemPasteService::judge(const std::shared_ptr<Paste> &paste, PasteTargetCapture::Outcome outcome)
{
    // Told once; a late read once more.
    if (paste->verdict && (*paste->verdict == PasteTargetCapture::Outcome::read
                           || outcome != PasteTargetCapture::Outcome::read))
        return;
    paste->verdict = outcome;
    PasteTargetCapture capture = paste->target.capture;
    capture.outcome = outcome;
    if (paste->judged && paste->context)
        paste->judged(capture);
}

void SystemPasteService::settle(const std::shared_ptr<Paste> &paste)
{
    const bool keystrokeSent = paste->phase == Paste::Phase::waitingForRead;
    // Its watch ends. Other programs' reads of its text still wait: they
    // are refused at the hand-back.
    for (const Publication &one : std::as_const(paste->publications))
        m_deps.clipboard->stopWatchingTargetRead(one.selection, one.marker);
    paste->phase = Paste::Phase::settled;
    // What the caller handed in for the verdict goes with it.
    paste->judged = nullptr;

    // The clipboard is handed back a second after the keystroke, and never
    // before the application has had its say; without a keystroke at once.
    const qint64 left =
        keystrokeSent ? std::max<qint64>(0, m_deps.restoreDelayMs - paste->sinceKeystroke.elapsed()) : 0;
    QTimer::singleShot(int(left), this, [this, paste] { handBack(paste); });

    if (m_active == paste) {
        m_active.reset();
        startNext();
    }
}

// ---- deciding the target and publishing ----------------------------------------

SystemPasteService::Target SystemPasteService::decideTarget(const Paste &paste) const
{
    Target target;
    std::optional<ActiveWindowInfo> window;
    target.capture = captureTarget(paste.language, &window);
    target.window = window ? window->windowId : 0;
    target.own = window && window->ownWindow && m_deps.ownFocus();
    target.shortcut = shortcutFor(window);
    if (target.shortcut == PasteShortcut::shiftInsert && !m_deps.clipboard->supportsPrimary())
        target.shortcut = PasteShortcut::ctrlV;
    target.text = textFor(window, paste.text);
    return target;
}

QList<SystemPasteService::Selection> SystemPasteService::unpublished(const Paste &paste) const
{
    // The clipboard always, so that the text is there for the user too;
    // PRIMARY as well for the terminals that paste it.
    QList<Selection> needed{Selection::clipboard};
    if (paste.target.pastesFrom() == Selection::primary)
        needed << Selection::primary;
    QList<Selection> missing;
    for (const Selection selection : std::as_const(needed)) {
        const auto published = std::find_if(paste.publications.cbegin(), paste.publications.cend(),
                                            [selection](const Publication &one) { return one.selection == selection; });
        if (published == paste.publications.cend() || published->text != paste.target.text)
            missing << selection;
    }
    return missing;
}

void SystemPasteService::publish(Paste &paste, Selection selection, std::optional<EarlyLook> look)
{
    Publication *publication = paste.publicationIn(selection);
    if (!publication) {
        // What the selection held, as the look found it: copied, the user's
        // contents our last transcript found there, or nothing from an owner
        // that does not answer.
        paste.publications.append(Publication{selection, paste.marker, {}, look ? std::move(look->copy) : ClipboardSnapshot{}});
        publication = &paste.publications.last();
    }
    publication->text = paste.target.text;
    // A clipboard manager that takes every new text over gets this one only
    // once the target has read it (at most until the user is told): the
    // target reads it from us, where its read is seen.
    m_deps.clipboard->publishText(selection, publication->text, publication->marker, paste.target.window,
                                  m_deps.readWaitMs);
    m_lastPublication[int(selection)] = *publication;
}

void SystemPasteService::publishAgain(const std::shared_ptr<Paste> &paste, ClipboardAccess::Held held)
{
    const Selection selection = paste->target.pastesFrom();
    // What took the selection is the newest contents: they are what comes
    // back after the paste, copied without waiting on the program that holds them.
    const auto again = [service = QPointer(this), paste, selection](std::optional<ClipboardSnapshot> newest) {
        if (!service || paste->phase != Paste::Phase::published)
            return;
        if (newest && newest->secret) {
            // A secret is never overwritten: it could not be given back.
            service->deliver(paste, ClipboardAccess::Held::notOurs);
            return;
        }
        Publication *from = paste->publicationIn(selection);
        if (!from)
            return;
        if (!newest) {
            qCInfo(lcDesktop, "the program that took the %s does not send what it offers: what it holds cannot be "
                              "handed back after the paste",
                   selectionName(selection));
        }
        from->before = newest.value_or(ClipboardSnapshot{});
        service->m_deps.clipboard->publishText(selection, from->text, from->marker, paste->target.window,
                                               service->m_deps.readWaitMs);
        std::optional<Publication> &last = service->m_lastPublication[int(selection)];
        if (last && last->marker == from->marker)
            last->before = from->before;
        // The claim is ours once the call returns: the keystroke goes at
        // once, before that program can take the selection once more.
        service->sendKeystroke(paste);
    };
    // An owner that did not answer has nothing anybody can have, and asking
    // it for everything it holds would only wait on it once more.
    if (held == ClipboardAccess::Held::noAnswer)
        again(ClipboardSnapshot{});
    else
        m_deps.clipboard->askSave(selection, again);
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
    std::shared_ptr<Paste> paste;
    int left = 0;
    bool restored = false;
};

void SystemPasteService::handBack(const std::shared_ptr<Paste> &paste)
{
    // A text left on the clipboard for the user to paste stays there.
    QList<Publication> publications;
    for (const Publication &one : std::as_const(paste->publications)) {
        if (!(one.selection == Selection::clipboard && paste->target.capture.textOnClipboard))
            publications << one;
    }
    auto back = std::make_shared<HandBack>();
    back->paste = paste;
    back->left = int(publications.size());
    m_handBacks.push_back(back);
    for (const Publication &one : std::as_const(publications)) {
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
        Paste &paste = *back->paste;
        paste.phase = Paste::Phase::handedBack;
        emit restoreFinished(back->restored);
        // Told once; what the caller handed in goes with it.
        if (const auto told = std::exchange(paste.handedBack, nullptr); told && paste.context)
            told();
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
