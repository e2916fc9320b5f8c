/*
 * Supplies the concrete services behind the dictation flow's dependency slots. Three adapters wrap
 * the recorder, the live capture and the audio cache store, turning their errors into the
 * dictation's own error types or plain descriptions. `completeDictationPipelineDependencies` fills
 * only the slots still empty, so anything set beforehand stays as given. One shared `Cancellation`
 * is captured by the whisper-cli engine factory and the Ollama refiner factory, so quitting
 * reaches both.
 */
#include "dictation/dictationrealservices.h"

#include "core/cancellation.h"
#include "core/murmodefaultpaths.h"
#include "core/ollamarefiner.h"
#include "core/rulebasedrefiner.h"
#include "core/whispercliengine.h"
#include "dictation/audiocachestore.h"
#include "dictation/audiorecorder.h"
#include "dictation/audioretentionsweeper.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/liveaudiocapture.h"
#include "dictation/transcriptionhistory.h"
#include "settings/settingsstore.h"
#include "transcription/adaptivetranscriptionservice.h"

// The real services of the pipeline behind the controller's narrow faces.

namespace {

class RealMicrophone final : public DictationMicrophone
{
public:
    void requestPermission(QObject *context, std::function<void(bool)> answer) override
    {
        // The continuation is attached with `context`, so the answer is delivered on that object's
        // thread rather than wherever the permission future completes.
        m_recorder.requestPermission().then(context, [answer](bool granted) { answer(granted); });
    }
    void startRecording(const QString &filePath) override
    {
        try {
            m_recorder.startRecording(filePath);
        } catch (const AudioRecorderError &error) {
            // Any recorder error becomes a capture start error of the recorder-failure kind,
            // keeping its description, so callers handle one exception type.
            throw DictationCaptureStartError(DictationCaptureStartError::Kind::recorderFailure, error.description());
        }
    }
    std::optional<QString> stopRecording() override
    {
        // A failed stop is reported as its description, a clean stop as no value.
        if (const auto error = m_recorder.stopRecording())
            return error->description();
        return std::nullopt;
    }
    bool lastRecordingWasCut() override { return m_recorder.lastRecordingWasCut(); }
    double currentLevel() override { return m_recorder.currentLevel(); }

private:
    AudioRecorder m_recorder;
};

class RealLiveCapture final : public DictationLiveCapture
{
public:
    RealLiveCapture() : m_capture(LiveAudioCapture::defaultPreRollSeconds) {}

    void warmupIfAuthorized() override { m_capture.warmupIfAuthorized(); }
    void startRecording(const QString &filePath) override
    {
        try {
            m_capture.startRecording(filePath);
        } catch (const AudioCaptureError &error) {
            // Only the sound server being away is translated; every other capture error is
            // rethrown unchanged.
            if (error.kind() != AudioCaptureError::Kind::soundServerAway)
                throw;
            throw DictationCaptureStartError(DictationCaptureStartError::Kind::soundServerAway, error.description());
        }
    }
    std::optional<QString> stopRecording() override
    {
        if (const auto error = m_capture.stopRecording())
            return error->description();
        return std::nullopt;
    }
    bool lastRecordingWasCut() override { return m_capture.lastRecordingWasCut(); }
    double currentLevel() override { return m_capture.currentLevel(); }
    double currentPreRollPeak() override { return m_capture.currentPreRollPeak(); }
    Meter currentMeter() override
    {
        // The level and the pre-roll peak come from one call here, not from `currentLevel` and
        // `currentPreRollPeak` separately.
        const auto [level, peak] = m_capture.currentLevelAndPreRollPeak();
        return {level, peak};
    }

private:
    LiveAudioCapture m_capture;
};

class RealAudioCache final : public DictationAudioCache
{
public:
    QString rootDirectory() const override { return m_store.rootDirectoryURL(); }
    QString makeRecordingPath() override { return m_store.makeRecordingURL(); }
    std::optional<QString> relativePath(const QString &filePath) const override
    {
        return m_store.relativePath(filePath);
    }
    void sweep(const QString &rootDirectory, int retentionHours, int maxSizeMB,
               const std::function<bool(const QString &)> &inUse) override
    {
        // A store is built on the root passed in, not on `m_store`'s, and its directory is
        // prepared before the sweeper walks it; `inUse` is passed straight through.
        AudioCacheStore(rootDirectory).prepareDirectory();
        AudioRetentionSweeper().sweep(rootDirectory, retentionHours, maxSizeMB, inUse);
    }

private:
    AudioCacheStore m_store;
};

} // namespace

// A slot counts as empty when its pointer is null, its function unset or its directory string
// empty.
void completeDictationPipelineDependencies(DictationFlowDependencies &deps)
{
    if (!deps.history)
        deps.history = std::make_unique<TranscriptionHistory>();
    if (!deps.microphone)
        deps.microphone = std::make_unique<RealMicrophone>();
    if (!deps.liveCapture)
        deps.liveCapture = std::make_unique<RealLiveCapture>();
    if (!deps.audioCache)
        deps.audioCache = std::make_unique<RealAudioCache>();
    if (!deps.clock)
        deps.clock = std::make_unique<SystemDictationFlowClock>();
    if (!deps.quitting)
        deps.quitting = std::make_shared<Cancellation>();
    // whisper-cli and the language model stop waiting when Murmo quits.
    std::shared_ptr<const Cancellation> quitting = deps.quitting;
    // `prepareTranscription` is only set together with the real transcription; a `transcribe` set
    // beforehand leaves `prepareTranscription` as it was.
    if (!deps.transcribe) {
        // The service sits in a `shared_ptr` so every copy of the `std::function` below uses the
        // same service. Each transcription builds a fresh `WhisperCLIEngine` from its
        // configuration and the quit cancellation.
        auto service = std::make_shared<AdaptiveTranscriptionService>(
            AdaptiveTranscriptionService::defaultFallbackThreshold,
            AdaptiveTranscriptionService::defaultFallbackTimeoutSeconds, AdaptiveTranscriptionService::ScoreOperation(),
            [quitting](const WhisperCLIConfiguration &configuration, const TranscriptionRequest &request) {
                return WhisperCLIEngine(configuration, quitting).transcribe(request);
            });
        deps.transcribe = [service](const AdaptiveTranscriptionRequest &request,
                                    const std::function<void()> &onFallbackStart) {
            return service->transcribe(request, onFallbackStart);
        };
        // whisper-cli's launcher is started while the user speaks: its exec
        // is then no part of the wait for the text.
        deps.prepareTranscription = [] { WhisperCLIEngine::prepareLauncher(); };
    }
    if (!deps.makeRefiner) {
        // Every configuration gets a new `OllamaRefiner`, each bound to the same quit
        // cancellation.
        deps.makeRefiner = [quitting](const OllamaConfiguration &config) -> std::shared_ptr<TextRefiner> {
            return std::make_shared<OllamaRefiner>(config, quitting);
        };
    }
    if (!deps.fallbackRefiner)
        deps.fallbackRefiner = std::make_shared<RuleBasedRefiner>();
    if (deps.transcriptOutputDirectory.isEmpty())
        deps.transcriptOutputDirectory = MurmoDefaultPaths::transcriptOutputDirectory();
}
