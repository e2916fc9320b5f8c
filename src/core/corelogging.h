#pragma once

#include <QLoggingCategory>

// Lines of the transcription core (whisper-cli runs, refiners).
Q_DECLARE_LOGGING_CATEGORY(lcTranscription) // murmo.transcription

// Lines about the private folders Murmo writes its temporary files into.
Q_DECLARE_LOGGING_CATEGORY(lcFiles) // murmo.files
