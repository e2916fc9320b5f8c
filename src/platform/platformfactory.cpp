/*
 * For each desktop service, picks an X11 implementation when Qt's application has an X11 native
 * interface with a display, and a headless or Qt-based one otherwise. Every X11 check goes through
 * x11Application and applicationDisplay, which yield null without a QGuiApplication or off the xcb
 * platform, so each method can be called in either state. The accessibility trust also checks the
 * session environment for Wayland, and the tray watch checks the platform name. The audio choice
 * depends on one synchronous attempt to reach a PulseAudio server.
 */
#include "platform/platformfactory.h"

#include "platform/accessibilitytrust.h"
#include "platform/activewindowprobe.h"
#include "platform/audiocapturestream.h"
#include "platform/clipboardaccess.h"
#include "platform/desktoptrayhostwatch.h"
#include "platform/freedesktopfilereveal.h"
#include "platform/headless/headlessdesktop.h"
#include "platform/keyeventsource.h"
#include "platform/platformlogging.h"
#include "platform/pulse/pulseaudiocapturestream.h"
#include "platform/statusnotifierhosts.h"
#include "platform/qtmultimedia/qtaudiocapturestream.h"
#include "platform/synthetickeyboard.h"
#include "platform/x11/x11accessibilitytrust.h"
#include "platform/x11/x11activewindowprobe.h"
#include "platform/x11/x11clipboardaccess.h"
#include "platform/x11/x11display.h"
#include "platform/x11/x11keyeventsource.h"
#include "platform/x11/x11synthetickeyboard.h"
#include "platform/x11/x11traymanagerselection.h"

#include <QDebug>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

QNativeInterface::QX11Application *x11Application()
{
    // qGuiApp is null before the application object exists, and nativeInterface returns null off
    // the xcb platform.
    return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

Display *applicationDisplay()
{
    auto *x11 = x11Application();
    return x11 ? x11->display() : nullptr;
}

// Under a Wayland session an X display is only XWayland: it sees keys only
// while one of its own clients has the focus, so the global key cannot work.
bool waylandSession()
{
    // Either variable marks Wayland: WAYLAND_DISPLAY set to anything, or XDG_SESSION_TYPE equal to
    // "wayland" in any case, such as "Wayland".
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool PlatformFactory::hasX11Display()
{
    return applicationDisplay() != nullptr;
}

bool PlatformFactory::applicationDisplayBroken()
{
    auto *x11 = x11Application();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Off X11 there is no connection, which counts as not broken.
    return connection && xcb_connection_has_error(connection) != 0;
}

void PlatformFactory::setX11ConnectionLossEnd(std::function<void()> end)
{
    if (Display *display = applicationDisplay())
        handleBrokenX11Connections(display, std::move(end));
}

std::unique_ptr<KeyEventSource> PlatformFactory::createKeyEventSource()
{
    if (Display *display = applicationDisplay()) {
        // The application's connection breaks only with the server: it
        // tells the watch when trying again is pointless. It outlives every
        // key source, which the application stops before it goes.
        xcb_connection_t *application = x11Application()->connection();
        // The key source receives the display's name as a copy, plus a check that reads the
        // application's connection through the captured raw pointer.
        return std::make_unique<X11KeyEventSource>(QByteArray(DisplayString(display)), [application] {
            return xcb_connection_has_error(application) != 0;
        });
    }
    return std::make_unique<HeadlessKeyEventSource>();
}

std::shared_ptr<AccessibilityTrust> PlatformFactory::accessibilityTrust()
{
    // Wayland is tested before the display, so an XWayland display still gets the headless trust.
    if (waylandSession())
        return std::make_shared<HeadlessAccessibilityTrust>();
    if (Display *display = applicationDisplay())
        return std::make_shared<X11AccessibilityTrust>(display);
    return std::make_shared<HeadlessAccessibilityTrust>();
}

std::shared_ptr<SyntheticKeyboard> PlatformFactory::syntheticKeyboard()
{
    if (Display *display = applicationDisplay())
        return std::make_shared<X11SyntheticKeyboard>(display);
    return std::make_shared<HeadlessSyntheticKeyboard>();
}

std::shared_ptr<ActiveWindowProbe> PlatformFactory::activeWindowProbe()
{
    auto *x11 = x11Application();
    // The connection is taken only when a display exists as well.
    if (xcb_connection_t *connection = x11 && x11->display() ? x11->connection() : nullptr)
        return std::make_shared<X11ActiveWindowProbe>(connection);
    return std::make_shared<HeadlessActiveWindowProbe>();
}

std::shared_ptr<ClipboardAccess> PlatformFactory::clipboard()
{
    if (Display *display = applicationDisplay()) {
        X11ClipboardAccess::Options options;
        if (auto *x11 = x11Application(); x11 && x11->connection())
            options.applicationClient = xcb_get_setup(x11->connection())->resource_id_base;
        return std::make_shared<X11ClipboardAccess>(QByteArray(DisplayString(display)), options);
    }
    // Off X11 the clipboard is Qt's in-process clipboard rather than a headless one.
    return std::make_shared<QtClipboardAccess>();
}

std::shared_ptr<FileReveal> PlatformFactory::fileReveal()
{
    // The same on every platform; a missing bus is handled inside the reveal by its folder
    // fallback.
    return std::make_shared<FreedesktopFileReveal>();
}

std::unique_ptr<TrayHostWatch> PlatformFactory::trayHostWatch()
{
    // Offscreen there is nothing to show an icon in, whatever the bus says.
    if (!qGuiApp || QGuiApplication::platformName() == QLatin1String("offscreen")
        || QGuiApplication::platformName() == QLatin1String("minimal"))
        return std::make_unique<DesktopTrayHostWatch>(nullptr, nullptr);
    X11TrayManagerSelection *xembed = nullptr;
    auto *x11 = x11Application();
    if (x11 && x11->display() && x11->connection())
        xembed = new X11TrayManagerSelection(x11->connection(), DefaultScreen(x11->display()));
    return std::make_unique<DesktopTrayHostWatch>(new StatusNotifierHosts(), xembed);
}

std::unique_ptr<AudioCaptureStream> PlatformFactory::createAudioCaptureStream(int sampleRate, int channelCount)
{
    PulseAudioCaptureStream::Options options;
    options.sampleRate = sampleRate;
    options.channelCount = channelCount;
    auto pulse = std::make_unique<PulseAudioCaptureStream>(options);
    QString why;
    // Asks the server once, synchronously; on failure why holds the reason used in the log line.
    if (pulse->connectToServer(&why))
        return pulse;
    qCInfo(lcPlatform).noquote() << QStringLiteral("no PulseAudio server answers (%1); the microphone goes through Qt "
                                                   "Multimedia")
                                        .arg(why);
    // A tenth of a second per period: the level meter still moves ten times
    // a second, and an open microphone wakes us no more often than that.
    return std::make_unique<QtAudioCaptureStream>(sampleRate, channelCount, 100);
}

bool PlatformFactory::supportsTranslucentWindows()
{
    Display *display = applicationDisplay();
    // Off X11 there is no compositing manager to ask.
    if (!display)
        return true;
    // The selection is per screen, so screen 0 gives "_NET_WM_CM_S0". By the EWMH convention it
    // has an owner only while a compositing manager runs.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.constData(), False);
    return XGetSelectionOwner(display, atom) != None;
}
