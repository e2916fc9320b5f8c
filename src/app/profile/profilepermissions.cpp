/*
 * Checks the microphone on the global thread pool and publishes the answer back on the object's
 * thread. It also works out, from environment variables and the X11 display, why accessibility is
 * missing, and maps that reason to a hint text. Only one microphone check runs at a time: refresh
 * calls made during a check set a flag, and apply turns it into one follow-up check.
 */
#include "profile/profilepermissions.h"

#include "common/workers.h"
#include "dictation/audiorecorder.h"
#include "platform/platformfactory.h"

#include <QGuiApplication>
#include <QThreadPool>

MicrophoneAvailability::MicrophoneAvailability(Check check, QObject *parent)
    : QObject(parent)
    , m_check(std::move(check))
{
    // An empty check falls back to AudioRecorder's microphone test.
    if (!m_check)
        m_check = &AudioRecorder::microphoneAccessGranted;
    // Without a QGuiApplication there is nothing to watch, and only explicit refresh calls ask
    // again.
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    }
    refresh();
}

void MicrophoneAvailability::refresh()
{
    // Three refreshes during one running check still lead to only one more check.
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    // The controller brings the audio backend up on the main thread when it
    // is made; asking it for the default input from a worker is then a read.
    Workers::run(QThreadPool::globalInstance(), this, [check = m_check] { return check(); },
                 [this](bool granted) { apply(granted); });
}

void MicrophoneAvailability::apply(bool granted)
{
    // m_running is cleared first; otherwise the follow-up refresh below would only set m_again
    // again and no check would start.
    m_running = false;
    const bool wasKnown = m_known;
    m_known = true;
    if (granted != m_granted) {
        m_granted = granted;
        emit grantedChanged(granted);
    }
    // knownChanged fires only for the first answer, grantedChanged only on a change, and checked
    // after every answer.
    if (!wasKnown)
        emit knownChanged(true);
    emit checked();
    if (std::exchange(m_again, false))
        refresh();
}

AccessibilityUnavailableReason currentAccessibilityUnavailableReason()
{
    // Wayland is tested before X11, so a Wayland session with XWayland still reports
    // waylandSession.
    const bool wayland =
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
    if (wayland)
        return AccessibilityUnavailableReason::waylandSession;
    if (!PlatformFactory::hasX11Display())
        return AccessibilityUnavailableReason::noX11Display;
    // Whatever remains counts as missing extensions; nothing here checks for them.
    return AccessibilityUnavailableReason::missingExtensions;
}

L10n::Key accessibilityUnavailableHint(AccessibilityUnavailableReason reason)
{
    switch (reason) {
    case AccessibilityUnavailableReason::waylandSession: return L10n::Key::onboardingAccessibilityWaylandHint;
    case AccessibilityUnavailableReason::noX11Display: return L10n::Key::onboardingAccessibilityNoDisplayHint;
    case AccessibilityUnavailableReason::missingExtensions: return L10n::Key::onboardingAccessibilityExtensionsHint;
    }
    return L10n::Key::onboardingAccessibilityExtensionsHint;
}
