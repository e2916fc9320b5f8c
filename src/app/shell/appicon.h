#pragma once

#include <QString>

// The application icon, compiled into the program.
QString defaultAppIconResource();

// Sets the application's window icon from a Qt resource. A missing or
// unreadable icon never stops the launch: the default icon stays and one
// line says what was missing. Returns whether the icon was set.
bool applyAppIcon(const QString &resource = defaultAppIconResource());
