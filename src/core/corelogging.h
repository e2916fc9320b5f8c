#pragma once

#include <QLoggingCategory>

// Lines of the transcription core (whisper-cli runs, refiners).
Q_DECLARE_LOGGING_CATEGORY(lcTranscription) // murmo.transcription
