#include "core/corelogging.h"

Q_LOGGING_CATEGORY(lcTranscription, "murmo.transcription")
