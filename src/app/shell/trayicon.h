#pragma once

#include <memory>

class DictationFlowManager;
class QSystemTrayIcon;

// A small tray entry: the state (an error with its reason, in the tooltip,
// the menu and a warning icon, for as long as the error state lasts), the
// last transcript with a way to copy it, the accessibility warning, and Quit. On X11 Qt shows it as soon as a tray
// host appears, also one that starts after the app; without X11 it is made
// only when a tray is there (else null).
std::unique_ptr<QSystemTrayIcon> makeTrayIcon(DictationFlowManager &flow);
