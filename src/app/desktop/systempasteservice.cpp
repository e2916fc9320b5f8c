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
    // Pasted from only by terminals like xterm: its owner is asked whether
    // it answers, and what it holds is copied at the paste, if need be.
    if (m_deps.clipboard->supportsPrimary())
        lookAhead(Selection::primary);
    else
        m_ahead[int(Selection::primary)].reset();
}

void SystemPasteService::lookAhead(Selection selection)
{
    std::optional<Ahead> &ahead = m_ahead[int(selection)];
    ahead.reset();
    const std::optional<quint64> change = m_deps.clipboard->changeCount(selection);
    if (!change)
        return;
    const quint64 look = ++m_looksAhead;
    ahead = Ahead{*change, look, Ahead::Found::asking, {}};
    // Answered at once while the selection is ours or nobody's; another
    // program is asked without waiting on it. Qt's copy of its contents
    // waits for it (up to five seconds): it is made only once that program
    // has shown it answers.
    const auto found = [service = QPointer(this), selection, look](Ahead::Found found) {
        if (service)
            service->foundAhead(selection, look, found);
    };
    const Pending &pending = m_pending[int(selection)];
    if (!pending.marker.isEmpty()) {
        m_deps.clipboard->askHoldsPublication(selection, pending.marker, pending.text,
                                              [found](ClipboardAccess::Held held) {
                                                  found(held == ClipboardAccess::Held::ours       ? Ahead::Found::previous
                                                        : held == ClipboardAccess::Held::noAnswer ? Ahead::Found::silent
                                                                                                  : Ahead::Found::answers);
                                              });
    } else {
        m_deps.clipboard->askOwnerAnswers(selection, [found](bool answers) {
            found(answers ? Ahead::Found::answers : Ahead::Found::silent);
        });
    }
}

void SystemPasteService::foundAhead(Selection selection, quint64 look, Ahead::Found found)
{
    std::optional<Ahead> &ahead = m_ahead[int(selection)];
    // Taken by a paste meanwhile, or a later look began.
    if (!ahead || ahead->look != look)
        return;
    if (m_deps.clipboard->changeCount(selection) != ahead->change) {
        // Changed while its owner was asked: the paste copies what is there then.
        ahead.reset();
    } else {
        ahead->found = found;
        if (found == Ahead::Found::answers && selection == Selection::clipboard)
            ahead->snapshot = m_deps.clipboard->save(selection);
        else if (found == Ahead::Found::silent)
            qCInfo(lcDesktop, "the program that owns the %s does not answer: what it holds cannot be handed back "
                              "after the paste",
                   selectionName(selection));
    }
    if (selection == Selection::clipboard && std::exchange(m_pasteWaitsForAhead, false)) {
        // On a turn of its own: the answer may come from within prepareAhead().
        QMetaObject::invokeMethod(this, [this] { beginNextPaste(); }, Qt::QueuedConnection);
    }
}

SystemPasteService::Published SystemPasteService::publish(Selection selection, const QString &text,
                                                          const QByteArray &marker, std::optional<Ahead> ahead)
{
    Pending &pending = m_pending[int(selection)];
    Published published{selection, marker, text, {}};
    const bool current = ahead && m_deps.clipboard->changeCount(selection) == ahead->change;
    if (current && ahead->found == Ahead::Found::answers) {
        // Copied while the transcription ran, when nothing changed since.
        published.snapshot =
            selection == Selection::clipboard ? std::move(ahead->snapshot) : m_deps.clipboard->save(selection);
    } else if (current && ahead->found == Ahead::Found::previous) {
        published.snapshot = pending.snapshot; // still our previous transcript: keep the user's contents
    } else if (current) {
        // Its owner did not answer, or has not yet (PRIMARY's owner is not
        // waited for, since only terminals like xterm paste from it): Qt's
        // copy would wait on it, holding up the paste and every window of ours.
        if (ahead->found == Ahead::Found::asking) {
            qCInfo(lcDesktop, "the program that owns the %s has not said yet what it offers: what it holds is not "
                              "handed back after the paste",
                   selectionName(selection));
        }
    } else if (!pending.marker.isEmpty()
               && m_deps.clipboard->holdsPublication(selection, pending.marker, pending.text)) {
        published.snapshot = pending.snapshot; // still our previous transcript: keep the user's contents
    } else {
        published.snapshot = m_deps.clipboard->save(selection);
    }
    m_deps.clipboard->publishText(selection, text, marker);
    pending = {marker, text, published.snapshot};
    return published;
}

SystemPasteService::Prepared SystemPasteService::prepare(const QString &text, AppLanguage language)
{
    Prepared prepared;
    // Used by this paste or by none: a later one looks afresh.
    std::optional<Ahead> ahead[2] = {std::exchange(m_ahead[0], std::nullopt), std::exchange(m_ahead[1], std::nullopt)};
    std::optional<ActiveWindowInfo> window;
    prepared.capture = captureTarget(language, &window);
    if (window && window->ownWindow && m_deps.ownFocus()) {
        // Our own clipboard is left alone: the text goes straight in.
        prepared.ownText = text;
        return prepared;
    }
    prepared.shortcut = shortcutFor(window);
    prepared.targetWindow = window ? window->windowId : 0;
    const QString pasted = textFor(window, text);
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    prepared.published << publish(Selection::clipboard, pasted, marker, std::move(ahead[int(Selection::clipboard)]));
    if (prepared.shortcut == PasteShortcut::shiftInsert && m_deps.clipboard->supportsPrimary())
        prepared.published << publish(Selection::primary, pasted, marker, std::move(ahead[int(Selection::primary)]));
    return prepared;
}

bool SystemPasteService::publishAgain(Prepared &prepared, ClipboardAccess::Held held)
{
    Published &one = pastedFrom(prepared);
    // What took the selection is the newest contents: they are what comes
    // back after the paste. A secret is never overwritten: it could not be.
    // An owner that did not answer has nothing anybody can have, and asking
    // it for everything it holds would only wait on it once more.
    ClipboardSnapshot newest;
    if (held != ClipboardAccess::Held::noAnswer) {
        newest = m_deps.clipboard->save(one.selection);
        if (newest.secret)
            return false;
    }
    one.snapshot = newest;
    m_deps.clipboard->publishText(one.selection, one.text, one.marker);
    Pending &pending = m_pending[int(one.selection)];
    if (pending.marker == one.marker)
        pending.snapshot = newest;
    return true;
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
    const std::optional<Ahead> &clipboard = m_ahead[int(Selection::clipboard)];
    if (clipboard && clipboard->found == Ahead::Found::asking) {
        // The program that owns the clipboard has not said yet whether it
        // answers (one that does, does so within milliseconds, long before a
        // transcription is done): the paste waits for its word, which comes
        // by the question's time-out at the latest, never on the program
        // itself. Copying its contents now could hold the GUI up for Qt's
        // five seconds; leaving them out would lose what the user had
        // copied, to a program only slow to answer.
        m_pasteWaitsForAhead = true;
        return;
    }
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    const std::shared_ptr<InProgress> paste = m_current;
    paste->prepared = prepare(paste->text, paste->language);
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
    } else if (!paste->publishedAgain && publishAgain(paste->prepared, held)) {
        // Another program took the clipboard between our write and the
        // keystroke: ours once more, then the same pause before Ctrl+V.
        paste->publishedAgain = true;
        PreciseTimer::singleShot(m_deps.keystrokeDelayMs, this, [this, paste] { step(paste); });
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
