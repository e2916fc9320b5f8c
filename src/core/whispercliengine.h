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
// started (whisper-cli may be a wrapper script): whisper-cli runs through
// murmo-launcher (src/launcher), a small program of Murmo's own that runs it
// in a process group the launcher leads. Once the launcher has ended (by
// itself, killed, or ended here) the call ends whatever is left of that
// group before it reaps the launcher: until then the launcher's id can name
// no other group. Once `cancellation` is cancelled a run in progress ends
// its child as the time limit does and throws CancelledError, and the kernel
// tells the launcher when the thread that started it ends (the thread that
// calls `transcribe`, which waits for the child's end before it returns, or
// the one that called `prepareLauncher`), so also when Murmo is killed
// outright.
class WhisperCLIEngine final : public TranscriptionEngine
{
public:
    // `launcher` is the path of murmo-launcher.
    explicit WhisperCLIEngine(const WhisperCLIConfiguration &config,
                              std::shared_ptr<const Cancellation> cancellation = {},
                              const QString &launcher = bundledLauncherPath());

    // Throws TranscriptionEngineError, PlatformError or CancelledError.
    TranscriptionResult transcribe(const TranscriptionRequest &request) override;

    const WhisperCLIConfiguration &config() const { return m_config; }

    // Starts a launcher ahead of the next run, unless one is waiting
    // already: that run then costs no exec of the launcher. One waits at a
    // time, for whichever engine runs next with the same `launcher`; an
    // engine that finds none starts its own. Call it from a thread that
    // lasts as long as Murmo (the main thread): the kernel ends the launcher
    // when the thread that started it ends. Returns whether one waits.
    static bool prepareLauncher(const QString &launcher = bundledLauncherPath());

    // Where murmo-launcher lies beside the running program (installed, or in
    // the build tree); for a test or benchmark of the build tree, the build
    // tree's. Never looked up in PATH.
    static QString bundledLauncherPath();

    // How often the deadline is checked while the child runs.
    static constexpr int pollIntervalMs = 10;
    // How long a child may take to end after the termination request (at
    // the time limit, or when cancelled) before its group is killed.
    static constexpr int terminationGraceMs = 500;

private:
    void run(const WhisperCLICommand &command, std::optional<double> timeoutSeconds);

    bool cancelled() const;

    const WhisperCLIConfiguration m_config;
    const std::shared_ptr<const Cancellation> m_cancellation;
    const QString m_launcher;
    QMutex m_serial;
};
