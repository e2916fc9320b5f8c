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
#include <QThread>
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

PasteTargetCapture SystemPasteService::captureTarget(AppLanguage language) const
{
    const QDateTime timestamp = m_deps.now();
    return PasteTargetCapture::fromActiveWindow(m_deps.activeWindow->activeWindow(), timestamp,
                                                L10n::text(L10n::Key::unknownTarget, language));
}

SystemPasteService::Prepared SystemPasteService::prepare(const QString &text, AppLanguage language)
{
    Prepared prepared;
    prepared.capture = captureTarget(language);
    if (!m_pendingMarker.isEmpty() && m_deps.clipboard->holdsMarker(m_pendingMarker))
        prepared.snapshot = m_pendingSnapshot; // still our previous transcript: keep the user's contents
    else
        prepared.snapshot = m_deps.clipboard->save();

    prepared.marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    m_deps.clipboard->publishText(text, prepared.marker);
    m_pendingMarker = prepared.marker;
    m_pendingSnapshot = prepared.snapshot;
    return prepared;
}

void SystemPasteService::sendAndScheduleRestore(const Prepared &prepared)
{
    m_deps.keyboard->sendPasteShortcut();
    const QByteArray marker = prepared.marker;
    const ClipboardSnapshot snapshot = prepared.snapshot;
    QTimer::singleShot(m_deps.restoreDelayMs, this,
                       [this, marker, snapshot] { restoreIfUnchanged(marker, snapshot); });
}

void SystemPasteService::reportHotkeyStillHeld()
{
    // Nothing is restored either: the transcript stays for the user to paste.
    qCWarning(lcDesktop, "paste keystroke not sent: the hot key is still held");
}

PasteTargetCapture SystemPasteService::paste(const QString &text, AppLanguage language)
{
    const Prepared prepared = prepare(text, language);
    QThread::msleep(static_cast<unsigned long>(std::max(0, m_deps.keystrokeDelayMs)));
    if (!waitForHotkeyRelease()) {
        reportHotkeyStillHeld();
        return prepared.capture;
    }
    sendAndScheduleRestore(prepared);
    return prepared.capture;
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
        if (held)
            reportHotkeyStillHeld();
        else
            sendAndScheduleRestore(prepared);
        if (guard && done)
            done(prepared.capture);
    };
    // Precise: a coarse timer may fire this 50 ms wait a few milliseconds late.
    QTimer::singleShot(std::max(0, m_deps.keystrokeDelayMs), Qt::PreciseTimer, this, [poll, waited] {
        waited->start();
        (*poll)();
    });
}

bool SystemPasteService::waitForHotkeyRelease() const
{
    if (!m_deps.hotkeyHeld())
        return true;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < m_deps.hotkeyReleaseTimeoutMs) {
        QThread::msleep(5);
        if (!m_deps.hotkeyHeld())
            return true;
    }
    return false;
}

void SystemPasteService::restoreIfUnchanged(const QByteArray &marker, const ClipboardSnapshot &snapshot)
{
    bool restored = false;
    // Whatever was copied after the paste (or a later transcript) is left alone.
    if (m_deps.clipboard->holdsMarker(marker) && !snapshot.secret && !snapshot.isEmpty()) {
        m_deps.clipboard->restore(snapshot);
        restored = true;
    }
    if (m_pendingMarker == marker) {
        m_pendingMarker.clear();
        m_pendingSnapshot = {};
    }
    emit restoreFinished(restored);
}
