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

void SystemPasteService::prepareAhead()
{
    lookAhead(Selection::clipboard);
    // Pasted from only by terminals like xterm, and copied all the same:
    // the look costs the paste nothing, where one made at the paste would.
    if (m_deps.clipboard->supportsPrimary())
        lookAhead(Selection::primary);
    else
        m_ahead[int(Selection::primary)].reset();
}

void SystemPasteService::lookAhead(Selection selection, bool forPaste)
{
    std::optional<Ahead> &ahead = m_ahead[int(selection)];
    // The paste under way waits for the look it made.
    if (!forPaste && ahead && ahead->forPaste)
        return;
    ahead.reset();
    const std::optional<quint64> change = m_deps.clipboard->changeCount(selection);
    // Without changes to follow, only a look made for the paste is current there.
    if (!change && !forPaste)
        return;
    const quint64 look = ++m_looksAhead;
    ahead = Ahead{change.value_or(0), look, Ahead::Found::asking, {}, forPaste};
    // Answered at once while the selection is ours or nobody's; another
    // program is asked without waiting on it, whether it still holds our
    // previous transcript (a clipboard manager's copy), then for what it
    // holds, its formats and their data.
    const auto found = [service = QPointer(this), selection, look](Ahead::Found found, ClipboardSnapshot snapshot) {
        if (service)
            service->foundAhead(selection, look, found, std::move(snapshot));
    };
    const auto copy = [service = QPointer(this), clipboard = std::weak_ptr(m_deps.clipboard), selection, found] {
        const std::shared_ptr<ClipboardAccess> asked = clipboard.lock();
        if (!service || !asked)
            return;
        asked->askSave(selection, [found](std::optional<ClipboardSnapshot> copied) {
            if (copied)
                found(Ahead::Found::answers, std::move(*copied));
            else
                found(Ahead::Found::silent, {});
        });
    };
    const Pending &pending = m_pending[int(selection)];
    if (!pending.marker.isEmpty()) {
        m_deps.clipboard->askHoldsPublication(selection, pending.marker, pending.text,
                                              [found, copy](ClipboardAccess::Held held) {
                                                  if (held == ClipboardAccess::Held::ours)
                                                      found(Ahead::Found::previous, {});
                                                  else if (held == ClipboardAccess::Held::noAnswer)
                                                      found(Ahead::Found::silent, {});
                                                  else
                                                      copy();
                                              });
    } else {
        copy();
    }
}

void SystemPasteService::foundAhead(Selection selection, quint64 look, Ahead::Found found, ClipboardSnapshot snapshot)
{
    std::optional<Ahead> &ahead = m_ahead[int(selection)];
    // Taken by a paste meanwhile, or a later look began.
    if (!ahead || ahead->look != look)
        return;
    if (!ahead->forPaste && m_deps.clipboard->changeCount(selection) != ahead->change) {
        // Changed while its owner was asked: the paste looks again.
        ahead.reset();
    } else {
        ahead->found = found;
        // Still our previous transcript: what that one saved is the user's.
        ahead->snapshot = found == Ahead::Found::previous ? m_pending[int(selection)].snapshot : std::move(snapshot);
        if (found == Ahead::Found::silent)
            qCInfo(lcDesktop, "the program that owns the %s does not answer, or does not send what it offers: what it "
                              "holds cannot be handed back after the paste",
                   selectionName(selection));
    }
    if (std::exchange(m_pasteWaitsForAhead, false)) {
        // On a turn of its own: the answer may come from within the look.
        QMetaObject::invokeMethod(this, [this] { publishWhenKnown(); }, Qt::QueuedConnection);
    }
}

bool SystemPasteService::knowsWhatItHolds(Selection selection)
{
    std::optional<Ahead> &ahead = m_ahead[int(selection)];
    // Changed since it was looked at: what that look finds is gone.
    if (ahead && !ahead->forPaste && m_deps.clipboard->changeCount(selection) != ahead->change)
        ahead.reset();
    if (!ahead)
        lookAhead(selection, true);
    return ahead && ahead->found != Ahead::Found::asking;
}

SystemPasteService::Published SystemPasteService::publish(Selection selection, const QString &text,
                                                          const QByteArray &marker, Ahead ahead)
{
    // What the selection held, as the look found it: copied, the user's
    // contents saved by our previous transcript still there, or nothing
    // from an owner that does not answer.
    Published published{selection, marker, text, std::move(ahead.snapshot)};
    m_deps.clipboard->publishText(selection, text, marker);
    m_pending[int(selection)] = {marker, text, published.snapshot};
    return published;
}

SystemPasteService::Prepared SystemPasteService::prepare(const QString &text, AppLanguage language)
{
    Prepared prepared;
    std::optional<ActiveWindowInfo> window;
    prepared.capture = captureTarget(language, &window);
    if (window && window->ownWindow && m_deps.ownFocus()) {
        // Our own clipboard is left alone: the text goes straight in. What
        // was looked at ahead serves no paste: a later one looks afresh.
        m_ahead[0].reset();
        m_ahead[1].reset();
        prepared.ownText = text;
        return prepared;
    }
    prepared.shortcut = shortcutFor(window);
    prepared.targetWindow = window ? window->windowId : 0;
    const QString pasted = textFor(window, text);
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // Published once what each selection holds is known: publishWhenKnown().
    prepared.published << Published{Selection::clipboard, marker, pasted, {}};
    if (prepared.shortcut == PasteShortcut::shiftInsert && m_deps.clipboard->supportsPrimary())
        prepared.published << Published{Selection::primary, marker, pasted, {}};
    return prepared;
}

bool SystemPasteService::sendAndScheduleRestore(const Prepared &prepared, const std::function<void()> &afterRestore)
{
    switch (m_deps.keyboard->sendPasteShortcut(prepared.shortcut)) {
    case PasteKeystroke::sent:
        break;
    case PasteKeystroke::noKeyboard:
        qCWarning(lcDesktop, "paste keystroke not sent: no keyboard to send it with; the transcript stays on the clipboard");
        return false;
    case PasteKeystroke::noKeyInLayout:
        qCWarning(lcDesktop, "paste keystroke not sent: no key of the keyboard layout types it; the transcript stays on "
                             "the clipboard");
        return false;
    }
    const QList<Published> published = prepared.published;
    QTimer::singleShot(m_deps.restoreDelayMs, this,
                       [this, published, afterRestore] { handBack(published, afterRestore); });
    return true;
}

void SystemPasteService::handBack(const QList<Published> &published, const std::function<void()> &afterRestore)
{
    auto back = std::make_shared<HandBack>();
    back->left = int(published.size());
    back->afterRestore = afterRestore;
    m_handBacks.push_back(back);
    for (const Published &one : published) {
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
    if (published.isEmpty())
        finishHandBacks();
}

void SystemPasteService::finishHandBacks()
{
    // In the order of the pastes, whichever owner answered first.
    while (!m_handBacks.empty() && m_handBacks.front()->left <= 0) {
        const std::shared_ptr<HandBack> back = std::move(m_handBacks.front());
        m_handBacks.pop_front();
        emit restoreFinished(back->restored);
        if (back->afterRestore)
            back->afterRestore();
    }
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

// One paste, from its call until the target has read its text (or another
// program took the clipboard first, or the clipboard was handed back).
struct SystemPasteService::InProgress
{
    QString text;
    AppLanguage language = AppLanguage::en;
    Prepared prepared;
    QPointer<QObject> context;
    std::function<void(const PasteTargetCapture &)> done;
    std::function<void()> taken;
    QElapsedTimer heldFor;
    // The text is in the selections (what they held is known).
    bool textPublished = false;
    bool publishedAgain = false;
    // From the keystroke until the first of: the target read the text,
    // another program took the selection, the clipboard was handed back.
    bool watching = false;
};

void SystemPasteService::pasteAsync(const QString &text, AppLanguage language, QObject *context,
                                    std::function<void(const PasteTargetCapture &)> done, std::function<void()> taken)
{
    auto paste = std::make_shared<InProgress>();
    paste->text = text;
    paste->language = language;
    paste->context = context;
    paste->done = std::move(done);
    paste->taken = std::move(taken);
    m_waiting.push_back(std::move(paste));
    beginNextPaste();
}

void SystemPasteService::beginNextPaste()
{
    if (m_current || m_waiting.empty())
        return;
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    const std::shared_ptr<InProgress> paste = m_current;
    paste->prepared = prepare(paste->text, paste->language);
    if (paste->prepared.ownText) {
        PreciseTimer::singleShot(m_deps.keystrokeDelayMs, this, [this, paste] { step(paste); });
        return;
    }
    publishWhenKnown();
}

void SystemPasteService::publishWhenKnown()
{
    const std::shared_ptr<InProgress> paste = m_current;
    if (!paste || paste->prepared.ownText || paste->textPublished)
        return;
    bool known = true;
    for (const Published &one : std::as_const(paste->prepared.published))
        known = knowsWhatItHolds(one.selection) && known;
    if (!known) {
        // The program that owns a selection has not said yet what it holds
        // (one that does, does so within milliseconds, long before a
        // transcription is done; the look was made then, or now when the
        // selection changed since): the paste waits for its word, which
        // comes by the questions' time-outs at the latest, never on the
        // program itself. Leaving its contents out would lose what the user
        // had copied, to a program only slow to answer.
        m_pasteWaitsForAhead = true;
        return;
    }
    paste->textPublished = true;
    // Used by this paste or by none: a later one looks afresh.
    std::optional<Ahead> ahead[2] = {std::exchange(m_ahead[0], std::nullopt), std::exchange(m_ahead[1], std::nullopt)};
    for (Published &one : paste->prepared.published)
        one = publish(one.selection, one.text, one.marker, std::move(*ahead[int(one.selection)]));
    // The keystroke goes out when the wait is over, not when the event loop
    // next rounds its way past it.
    PreciseTimer::singleShot(m_deps.keystrokeDelayMs, this, [this, paste] { step(paste); });
}

void SystemPasteService::settle(const std::shared_ptr<InProgress> &paste)
{
    if (std::exchange(paste->watching, false)) {
        const Published &read = pastedFrom(paste->prepared);
        m_deps.clipboard->stopWatchingTargetRead(read.selection, read.marker);
    }
    // The verdict is given: nothing more is told, and what the caller
    // handed in goes now, not with the hand-back.
    paste->done = nullptr;
    paste->taken = nullptr;
    if (m_current != paste)
        return;
    m_current.reset();
    beginNextPaste();
}

void SystemPasteService::step(const std::shared_ptr<InProgress> &paste)
{
    if (m_deps.hotkeyHeld()) {
        // Held again right after the release (a new dictation), or never let
        // go: the paste goes out once the key is up. Checked often at first,
        // then calmly.
        if (!paste->heldFor.isValid())
            paste->heldFor.start();
        const int pollMs = paste->heldFor.elapsed() < 200 ? 5 : 20;
        QTimer::singleShot(pollMs, Qt::PreciseTimer, this, [this, paste] { step(paste); });
        return;
    }
    if (paste->prepared.ownText) {
        PasteTargetCapture capture = paste->prepared.capture;
        capture.pasted = insertIntoOwnFocus(*paste->prepared.ownText);
        capture.textOnClipboard = !capture.pasted;
        if (paste->context && paste->done)
            paste->done(capture);
        settle(paste);
        return;
    }
    const Published &read = pastedFrom(paste->prepared);
    // While the selection is ours the answer comes at once, and the
    // keystroke goes out in this same turn; another program that holds it
    // is asked without waiting on it.
    m_deps.clipboard->askHoldsPublication(read.selection, read.marker, read.text,
                                          [service = QPointer(this), paste](ClipboardAccess::Held held) {
                                              if (service)
                                                  service->deliver(paste, held);
                                          });
}

void SystemPasteService::publishAgain(const std::shared_ptr<InProgress> &paste, ClipboardAccess::Held held)
{
    paste->publishedAgain = true;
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
        Published &one = pastedFrom(paste->prepared);
        if (!newest) {
            qCInfo(lcDesktop, "the program that took the %s does not send what it offers: what it holds cannot be "
                              "handed back after the paste",
                   selectionName(one.selection));
        }
        one.snapshot = newest.value_or(ClipboardSnapshot{});
        service->m_deps.clipboard->publishText(one.selection, one.text, one.marker);
        Pending &pending = service->m_pending[int(one.selection)];
        if (pending.marker == one.marker)
            pending.snapshot = one.snapshot;
        // The same pause before the keystroke as the first time.
        PreciseTimer::singleShot(service->m_deps.keystrokeDelayMs, service.data(), [service, paste] {
            if (service)
                service->step(paste);
        });
    };
    // An owner that did not answer has nothing anybody can have, and asking
    // it for everything it holds would only wait on it once more.
    if (held == ClipboardAccess::Held::noAnswer)
        again(ClipboardSnapshot{});
    else
        m_deps.clipboard->askSave(pastedFrom(paste->prepared).selection, again);
}

void SystemPasteService::deliver(const std::shared_ptr<InProgress> &paste, ClipboardAccess::Held held)
{
    PasteTargetCapture capture = paste->prepared.capture;
    if (held == ClipboardAccess::Held::ours) {
        // Watched until the hand-back, however long the target takes to ask
        // for the text: a field busy for 300 ms when the keystroke arrives
        // is still told apart from a program that takes the clipboard
        // meanwhile.
        capture.pasted = sendAndScheduleRestore(paste->prepared, [this, unsettled = std::weak_ptr(paste)] {
            // No verdict before the hand-back: the target read the text, as far as anyone can tell.
            if (const std::shared_ptr<InProgress> paste = unsettled.lock())
                settle(paste);
        });
        capture.handsBackClipboard = capture.pasted;
        capture.textOnClipboard = !capture.pasted;
        if (capture.pasted) {
            paste->watching = true;
            const Published &read = pastedFrom(paste->prepared);
            m_deps.clipboard->watchTargetRead(
                read.selection, read.marker, read.text, paste->prepared.targetWindow,
                [service = QPointer(this), paste, selection = read.selection](ClipboardAccess::TargetRead outcome) {
                    // The clipboard may outlive the service that watches it.
                    if (!service || !paste->watching)
                        return;
                    if (outcome == ClipboardAccess::TargetRead::moved) {
                        qCWarning(lcDesktop, "not pasted: another program took the %s after the paste keystroke, "
                                             "before the focused application read the transcript",
                                  selectionName(selection));
                        if (paste->context && paste->taken)
                            paste->taken();
                    }
                    service->settle(paste);
                });
            if (paste->context && paste->done)
                paste->done(capture);
            return;
        }
    } else if (!paste->publishedAgain) {
        // Another program took the clipboard between our write and the
        // keystroke: ours once more, then the same pause before Ctrl+V.
        publishAgain(paste, held);
        return;
    } else {
        qCWarning(lcDesktop, "paste keystroke not sent: another program took the %s back; its contents would have "
                             "been pasted",
                  selectionName(pastedFrom(paste->prepared).selection));
    }
    if (paste->context && paste->done)
        paste->done(capture);
    settle(paste);
}

bool SystemPasteService::restoreIf(const Published &published, ClipboardAccess::Held held)
{
    bool restored = false;
    Pending &pending = m_pending[int(published.selection)];
    // Whatever was copied after the paste is left alone, and so is a later
    // transcript, also one published while another program was being asked.
    if (held == ClipboardAccess::Held::ours && pending.marker == published.marker && !published.snapshot.secret
        && !published.snapshot.isEmpty()) {
        restored = m_deps.clipboard->restore(published.selection, published.snapshot);
        if (!restored) {
            qCWarning(lcDesktop, "%s not handed back: the X server refused the claim, another program took it at that "
                                 "moment and keeps it",
                      published.selection == Selection::primary ? "PRIMARY selection" : "clipboard");
        }
    }
    if (pending.marker == published.marker)
        pending = {};
    return restored;
}
