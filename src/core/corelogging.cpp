/*
 * Defines the two logging categories declared in the header, under names that logging rules can
 * filter on.
 */
#include "core/corelogging.h"

Q_LOGGING_CATEGORY(lcTranscription, "murmo.transcription")
Q_LOGGING_CATEGORY(lcFiles, "murmo.files")
