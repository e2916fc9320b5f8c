#pragma once

#include "core/transcriptionengine.h"
#include "core/whisperclicommandbuilder.h"
#include "core/whispercliconfiguration.h"

#include <QMutex>

#include <optional>

// Runs whisper-cli as a child process (argument list, never a shell) and reads
// back the transcript it writes. `transcribe` blocks; calls on one engine are
// serialised, separate engines are independent.
class WhisperCLIEngine final : public TranscriptionEngine
{
public:
    explicit WhisperCLIEngine(const WhisperCLIConfiguration &config);

    // Throws TranscriptionEngineError or PlatformError.
    TranscriptionResult transcribe(const TranscriptionRequest &request) override;

    const WhisperCLIConfiguration &config() const { return m_config; }

    // How often the deadline is checked while the child runs.
    static constexpr int pollIntervalMs = 10;
    // How long a child may take to end after the termination request before
    // it is killed.
    static constexpr int terminationGraceMs = 500;

private:
    void run(const WhisperCLICommand &command, std::optional<double> timeoutSeconds);

    const WhisperCLIConfiguration m_config;
    QMutex m_serial;
};
