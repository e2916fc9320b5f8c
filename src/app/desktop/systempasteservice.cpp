#include "systempasteservice.h"

#include "activewindowprobe.h"
#include "globalhotkeymanager.h"
#include "l10n.h"
#include "platformfactory.h"
#include "synthetickeyboard.h"

#include <QDebug>
#include <QElapsedTimer>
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

PasteTargetCapture SystemPasteService::paste(const QString &text, AppLanguage language)
{
    const PasteTargetCapture capture = captureTarget(language);

    ClipboardSnapshot snapshot;
    if (!m_pendingMarker.isEmpty() && m_deps.clipboard->holdsMarker(m_pendingMarker))
        snapshot = m_pendingSnapshot; // still our previous transcript: keep the user's contents
    else
        snapshot = m_deps.clipboard->save();

    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    m_deps.clipboard->publishText(text, marker);
    m_pendingMarker = marker;
    m_pendingSnapshot = snapshot;

    QThread::msleep(static_cast<unsigned long>(std::max(0, m_deps.keystrokeDelayMs)));

    if (!waitForHotkeyRelease()) {
        // Nothing restored either: the transcript stays for the user to paste.
        qWarning("Murmo: paste keystroke not sent: the hot key is still held");
        return capture;
    }
    m_deps.keyboard->sendPasteShortcut();

    QTimer::singleShot(m_deps.restoreDelayMs, this,
                       [this, marker, snapshot] { restoreIfUnchanged(marker, snapshot); });
    return capture;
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
