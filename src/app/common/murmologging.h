#pragma once

#include <QLoggingCategory>

// One logging category per subsystem of the app, so a user or a test can
// switch a subsystem's lines on or off (QT_LOGGING_RULES="murmo.capture.info=false").
// The application prints every line as "Murmo: <message>".
Q_DECLARE_LOGGING_CATEGORY(lcDictation) // murmo.dictation
Q_DECLARE_LOGGING_CATEGORY(lcCapture)   // murmo.capture
Q_DECLARE_LOGGING_CATEGORY(lcHistory)   // murmo.history
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)   // murmo.desktop
Q_DECLARE_LOGGING_CATEGORY(lcDesign)    // murmo.design
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // murmo.settings
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)   // murmo.updates
Q_DECLARE_LOGGING_CATEGORY(lcProfile)   // murmo.profile
Q_DECLARE_LOGGING_CATEGORY(lcStudio)    // murmo.studio
Q_DECLARE_LOGGING_CATEGORY(lcShell)     // murmo.shell
