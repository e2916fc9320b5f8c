#include "desktop/systempasteservice.h"

#include "common/murmologging.h"
#include "desktop/globalhotkeymanager.h"
#include "platform/activewindowprobe.h"
#include "platform/platformfactory.h"
#include "platform/synthetickeyboard.h"
#include "settings/l10n/l10n.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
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

SystemPasteService::Published SystemPasteService::publish(Selection selection, const QString &text,
                                                          const QByteArray &marker)
{
    Pending &pending = m_pending[int(selection)];
    Published published{selection, marker, {}};
    if (!pending.marker.isEmpty() && m_deps.clipboard->holdsMarker(selection, pending.marker))
        published.snapshot = pending.snapshot; // still our previous transcript: keep the user's contents
    else
        published.snapshot = m_deps.clipboard->save(selection);
    m_deps.clipboard->publishText(selection, text, marker);
    pending = {marker, published.snapshot};
    return published;
}

SystemPasteService::Prepared SystemPasteService::prepare(const QString &text, AppLanguage language)
{
    Prepared prepared;
    std::optional<ActiveWindowInfo> window;
    prepared.capture = captureTarget(language, &window);
    prepared.shortcut = shortcutFor(window);
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    prepared.published << publish(Selection::clipboard, text, marker);
    if (prepared.shortcut == PasteShortcut::shiftInsert && m_deps.clipboard->supportsPrimary())
        prepared.published << publish(Selection::primary, text, marker);
    return prepared;
}

bool SystemPasteService::sendAndScheduleRestore(const Prepared &prepared)
{
    if (!m_deps.keyboard->sendPasteShortcut(prepared.shortcut)) {
        qCWarning(lcDesktop, "paste keystroke not sent: no keyboard to send it with; the transcript stays on the clipboard");
        return false;
    }
    const QList<Published> published = prepared.published;
    QTimer::singleShot(m_deps.restoreDelayMs, this, [this, published] {
        bool restored = false;
        for (const Published &one : published) {
            const bool back = restoreIfUnchanged(one);
            if (one.selection == Selection::clipboard)
                restored = back;
        }
        emit restoreFinished(restored);
    });
    return true;
}

void SystemPasteService::reportHotkeyStillHeld()
{
    // Nothing is restored either: the transcript stays for the user to paste.
    qCWarning(lcDesktop, "paste keystroke not sent: the hot key is still held");
}

void SystemPasteService::pasteAsync(const QString &text, AppLanguage language, QObject *context,
                                    std::function<void(const PasteTargetCapture &)> done)
{
    const Prepared prepared = prepare(text, language);
    QPointer<QObject> guard(context);
    auto waited = std::make_shared<QElapsedTimer>();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, prepared, guard, done, waited, weakPoll = std::weak_ptr<std::function<void()>>(poll)]() {
        const bool held = m_deps.hotkeyHeld();
        if (held && waited->elapsed() < m_deps.hotkeyReleaseTimeoutMs) {
            if (auto next = weakPoll.lock())
                QTimer::singleShot(5, this, [next] { (*next)(); });
            return;
        }
        PasteTargetCapture capture = prepared.capture;
        if (held)
            reportHotkeyStillHeld();
        else
            capture.keystrokeSent = sendAndScheduleRestore(prepared);
        if (guard && done)
            done(capture);
    };
    // Precise: a coarse timer may fire this 50 ms wait a few milliseconds late.
    QTimer::singleShot(std::max(0, m_deps.keystrokeDelayMs), Qt::PreciseTimer, this, [poll, waited] {
        waited->start();
        (*poll)();
    });
}

bool SystemPasteService::restoreIfUnchanged(const Published &published)
{
    bool restored = false;
    // Whatever was copied after the paste (or a later transcript) is left alone.
    if (m_deps.clipboard->holdsMarker(published.selection, published.marker) && !published.snapshot.secret
        && !published.snapshot.isEmpty()) {
        m_deps.clipboard->restore(published.selection, published.snapshot);
        restored = true;
    }
    Pending &pending = m_pending[int(published.selection)];
    if (pending.marker == published.marker)
        pending = {};
    return restored;
}
