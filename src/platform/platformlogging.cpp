/*
 * Defines the platform layer's logging category under its filterable name.
 */
#include "platform/platformlogging.h"

Q_LOGGING_CATEGORY(lcPlatform, "murmo.platform")
