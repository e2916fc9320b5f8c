#pragma once

// The key events of Murmo's own synthetic keystrokes, as they come back to
// the key watch. XTest events reach every client as the user's would: a
// paste keystroke sent while the user holds Right Alt (pressed between the
// paste's last look at the key and its keystroke) would read as keys typed
// with it held, and the modifiers the keystroke lets go of and presses again
// around it as the user's release and press. The keyboard notes each event
// right before it sends it; the watch leaves out the events it sees from an
// XTest device that match them, oldest first. Notes the watch never meets
// (it was not running) lapse after a second. Safe from any thread.
namespace X11OwnKeystrokes {

void note(unsigned keyCode, bool press);
// True, and the note is used up, when the event from an XTest device with
// this key and direction is one of ours.
bool takeIfOurs(unsigned keyCode, bool press);

} // namespace X11OwnKeystrokes
