#pragma once

// The whole program: makes the application, the real services and the tray,
// runs the event loop and returns its exit status once every object of ours
// has been destroyed in order.
int runMurmo(int argc, char *argv[]);
