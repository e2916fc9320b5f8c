#pragma once

#include <functional>
#include <memory>

class AccessibilityTrust;
class AudioCaptureStream;
class ActiveWindowProbe;
class ClipboardAccess;
class FileReveal;
class KeyEventSource;
class SyntheticKeyboard;
class TrayHostWatch;

// The one place that picks the X11 or the headless implementation of each
// desktop service. X11 is used when the application runs on the xcb platform
// with a display; otherwise (offscreen, Wayland, no application object) every
// service is the headless one and the app still runs, with accessibility
// reported as missing. XWayland counts as Wayland for the trust: it offers
// XInput2 and XTest but never sees keys typed into Wayland windows.
class PlatformFactory
{
public:
    static bool hasX11Display();
    // Whether the application's own connection to the X server is broken:
    // the server went away (killed, or ended with the session). False off
    // X11.
    static bool applicationDisplayBroken();
    // When an X connection that a library opened inside the process breaks
    // and Xlib would end the process with it, `end` runs on the main thread
    // instead, and is to end the process (see handleBrokenX11Connections()
    // in x11/x11display.h). Call it on the main thread, after the
    // application object. Nothing off X11.
    static void setX11ConnectionLossEnd(std::function<void()> end);

    static std::unique_ptr<KeyEventSource> createKeyEventSource();
    static std::shared_ptr<AccessibilityTrust> accessibilityTrust();
    static std::shared_ptr<SyntheticKeyboard> syntheticKeyboard();
    static std::shared_ptr<ActiveWindowProbe> activeWindowProbe();
    // On X11 the selections with the X server's word on who owns them;
    // elsewhere Qt's in-process clipboard.
    static std::shared_ptr<ClipboardAccess> clipboard();
    // The file manager's reveal over the session bus, else the folder opened.
    static std::shared_ptr<FileReveal> fileReveal();
    // The desktop's tray hosts: the session bus's StatusNotifierItem host and,
    // on X11, the XEmbed tray manager. Make it on the main thread, after the
    // application object.
    static std::unique_ptr<TrayHostWatch> trayHostWatch();

    // The default microphone at `sampleRate` and `channelCount`, not open yet:
    // through PulseAudio when a server answers (PipeWire's PulseAudio server
    // counts), else through Qt Multimedia. Asks the server once, here.
    static std::unique_ptr<AudioCaptureStream> createAudioCaptureStream(int sampleRate, int channelCount);

    // Whether windows with a transparent background are composited over the
    // desktop. X11 without a compositing manager shows their clear parts as
    // black; the headless platforms keep the alpha channel as drawn.
    static bool supportsTranslucentWindows();
};
