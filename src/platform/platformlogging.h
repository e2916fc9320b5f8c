#pragma once

#include <QLoggingCategory>

// Lines of our layer over the OS.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform) // murmo.platform
