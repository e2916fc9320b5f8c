#pragma once

#include "core/transcriptionengine.h"
#include "core/whisperclicommandbuilder.h"
#include "core/whispercliconfiguration.h"

#include <QMutex>

#include <memory>
#include <optional>

class Cancellation;

// Runs whisper-cli as a child process (argument list, never a shell) and reads
// back the transcript it writes. `transcribe` blocks; calls on one engine are
// serialised, separate engines are independent.
//
// No child outlives its call, nor Murmo, and neither does anything the child
// started (whisper-cli may be a wrapper script): each child runs in a process
// group of its own, which is ended as a whole. Once `cancellation` is
// cancelled a run in progress ends its child as the time limit does and
// throws CancelledError, and the kernel kills a child whose starting thread
// ends (the thread that calls `transcribe`, which waits for the child's end
// before it returns), so also one of a Murmo killed outright.
class WhisperCLIEngine final : public TranscriptionEngine
{
public:
    explicit WhisperCLIEngine(const WhisperCLIConfiguration &config,
                              std::shared_ptr<const Cancellation> cancellation = {});

    // Throws TranscriptionEngineError, PlatformError or CancelledError.
    TranscriptionResult transcribe(const TranscriptionRequest &request) override;

    const WhisperCLIConfiguration &config() const { return m_config; }

    // How often the deadline is checked while the child runs.
    static constexpr int pollIntervalMs = 10;
    // How long a child may take to end after the termination request (at
    // the time limit, or when cancelled) before it is killed.
    static constexpr int terminationGraceMs = 500;

private:
    void run(const WhisperCLICommand &command, std::optional<double> timeoutSeconds);

    bool cancelled() const;

    const WhisperCLIConfiguration m_config;
    const std::shared_ptr<const Cancellation> m_cancellation;
    QMutex m_serial;
};
