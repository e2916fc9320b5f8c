#include "common/murmologging.h"

Q_LOGGING_CATEGORY(lcDictation, "murmo.dictation")
Q_LOGGING_CATEGORY(lcCapture, "murmo.capture")
Q_LOGGING_CATEGORY(lcHistory, "murmo.history")
Q_LOGGING_CATEGORY(lcDesktop, "murmo.desktop")
Q_LOGGING_CATEGORY(lcDesign, "murmo.design")
Q_LOGGING_CATEGORY(lcSettings, "murmo.settings")
Q_LOGGING_CATEGORY(lcUpdates, "murmo.updates")
Q_LOGGING_CATEGORY(lcProfile, "murmo.profile")
Q_LOGGING_CATEGORY(lcStudio, "murmo.studio")
Q_LOGGING_CATEGORY(lcShell, "murmo.shell")
