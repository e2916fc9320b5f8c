/*
 * Supplies the desktop implementations behind the dictation controller's narrow interfaces and
 * fills any dependency a caller left empty. Each Real* class in the anonymous namespace wraps one
 * concrete service: a recorder, live capture, paste service, sound player, hot key manager,
 * overlay panel or audio cache. The wrappers turn each backend's error objects into the
 * controller's forms: a DictationCaptureStartError on a failed start, and an optional description
 * on a failed stop. completeDictationFlowDependencies only assigns members that are still empty,
 * so a test or benchmark can inject any part and keep the rest real.
 */
#include "dictationflowdefaults.h"

#include <QGuiApplication>
#include <QFutureWatcher>
#include <QPointer>

#include "adaptivetranscriptionservice.h"
#include "audiocachestore.h"
#include "audiorecorder.h"
#include "audioretentionsweeper.h"
#include "dictationflowmanager.h"
#include "globalhotkeymanager.h"
#include "liveaudiocapture.h"
#include "murmodefaultpaths.h"
#include "murmopalette.h"
#include "ollamarefiner.h"
#include "overlaypanelcontroller.h"
#include "processingtransitionsoundplayer.h"
#include "rulebasedrefiner.h"
#include "settingsstore.h"
#include "systemcolorscheme.h"
#include "systempasteservice.h"
#include "transcriptionhistory.h"

// The real services behind the controller's narrow faces.

namespace {

// Wraps AudioRecorder. A failed start is rethrown as a recorderFailure DictationCaptureStartError
// that keeps the recorder's description. A stop reports its error as text.
class RealMicrophone final : public DictationMicrophone
{
public:
    void requestPermission(QObject *context, std::function<void(bool)> answer) override
    {
        // The grant reaches the caller through the future's continuation, which is tied to
        // `context`.
        m_recorder.requestPermission().then(context, [answer](bool granted) { answer(granted); });
    }
    void startRecording(const QString &filePath) override
    {
        try {
            m_recorder.startRecording(filePath);
        } catch (const AudioRecorderError &error) {
            // Only AudioRecorderError is translated here; any other exception leaves the method
            // unchanged.
            throw DictationCaptureStartError(DictationCaptureStartError::Kind::recorderFailure, error.description());
        }
    }
    std::optional<QString> stopRecording() override
    {
        // An empty optional from the recorder means the stop succeeded, and that maps to nullopt;
        // otherwise only the error's description is kept.
        if (const auto error = m_recorder.stopRecording())
            return error->description();
        return std::nullopt;
    }
    double currentLevel() override { return m_recorder.currentLevel(); }

private:
    AudioRecorder m_recorder;
};

// Same error mapping as RealMicrophone, but it records through LiveAudioCapture with its default
// pre-roll length.
class RealLiveCapture final : public DictationLiveCapture
{
public:
    RealLiveCapture() : m_capture(LiveAudioCapture::defaultPreRollSeconds) {}

    void warmupIfAuthorized() override { m_capture.warmupIfAuthorized(); }
    void startRecording(const QString &filePath) override { m_capture.startRecording(filePath); }
    std::optional<QString> stopRecording() override
    {
        if (const auto error = m_capture.stopRecording())
            return error->description();
        return std::nullopt;
    }
    double currentLevel() override { return m_capture.currentLevel(); }
    double currentPreRollPeak() override { return m_capture.currentPreRollPeak(); }
    Meter currentMeter() override
    {
        // A single call yields both numbers, so the level and the pre-roll peak in one Meter come
        // from the same reading rather than from two separate calls.
        const auto [level, peak] = m_capture.currentLevelAndPreRollPeak();
        return {level, peak};
    }

private:
    LiveAudioCapture m_capture;
};

// The 50 ms before Ctrl+V, and the wait for a hot key that is still down,
// run on timers: the overlay keeps animating while the paste is on its way.
class RealPaster final : public DictationPaster
{
public:
    explicit RealPaster(PasteServiceDependencies dependencies) : m_service(std::move(dependencies)) {}

    void paste(const QString &text, AppLanguage language, QObject *context,
               std::function<void(const DictationPasteTarget &)> done) override
    {
        // `done` is moved into the callback, and a null `done` is skipped. The capture's app name,
        // bundle ID and timestamp are copied into the target in that order.
        m_service.pasteAsync(text, language, context, [done = std::move(done)](const PasteTargetCapture &capture) {
            if (done)
                done({capture.appName, capture.bundleID, capture.timestamp});
        });
    }

private:
    SystemPasteService m_service;
};

class RealSoundPlayer final : public DictationSoundPlayer
{
public:
    void sync(const DictationState &state, ProcessingTransitionSound selection, double volume) override
    {
        m_player.sync(state, selection, volume);
    }

private:
    ProcessingTransitionSoundPlayer m_player;
};

class RealHotkey final : public DictationHotkey
{
public:
    void setHandlers(std::function<void()> onKeyDown, std::function<void()> onKeyUp) override
    {
        // Each call replaces the previous handlers; passing empty functions clears them.
        m_manager.onKeyDown = std::move(onKeyDown);
        m_manager.onKeyUp = std::move(onKeyUp);
    }
    void start() override { m_manager.start(); }
    void stop() override { m_manager.stop(); }
    // Both accessibility calls are static and do not touch m_manager, so they work whether or not
    // the manager has been started.
    bool checkAccessibility() override { return GlobalHotkeyManager::checkAccessibility(); }
    void promptForAccessibility() override { GlobalHotkeyManager::promptForAccessibility(); }
    // X11 has no settings pane that grants trust; the prompt above already
    // says in the log what the session lacks.
    void openAccessibilitySettings() override {}

private:
    GlobalHotkeyManager m_manager;
};

class RealOverlay final : public DictationOverlay
{
public:
    void show(const DictationState &state, AppLanguage language) override { m_panel.show(state, language); }
    void hide() override { m_panel.hide(); }
    void updateAudioLevel(double level) override { m_panel.updateAudioLevel(level); }

private:
    OverlayPanelController m_panel;
};

class RealAudioCache final : public DictationAudioCache
{
public:
    // The store's URL-named results are passed on as path strings, unchanged.
    QString rootDirectory() const override { return m_store.rootDirectoryURL(); }
    QString makeRecordingPath() override { return m_store.makeRecordingURL(); }
    std::optional<QString> relativePath(const QString &filePath) const override
    {
        return m_store.relativePath(filePath);
    }
    void sweep(const QString &rootDirectory, int retentionHours, int maxSizeMB,
               const std::function<bool(const QString &)> &inUse) override
    {
        // A fresh store on the given root prepares the directory, not m_store, so the sweep works
        // on whatever root the caller passes. The `inUse` predicate reaches the sweeper unchanged.
        AudioCacheStore(rootDirectory).prepareDirectory();
        AudioRetentionSweeper().sweep(rootDirectory, retentionHours, maxSizeMB, inUse);
    }

private:
    AudioCacheStore m_store;
};

// The palette repaints every widget when the scheme in effect changes; for
// `system` it follows the desktop's preference, which needs its follower.
void applyAppearanceToApplication(AppAppearance appearance)
{
    // qobject_cast yields null with no application or with a non-GUI one. In that case the
    // desktop-scheme follower is not started, but the palette still receives the appearance.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        SystemColorScheme::ensureStarted();
    MurmoPalette::setAppearance(appearance);
}

} // namespace

// With the header's default `{}`, the paste service builds its own parts.
std::unique_ptr<DictationPaster> makeSystemDictationPaster(PasteServiceDependencies dependencies)
{
    return std::make_unique<RealPaster>(std::move(dependencies));
}

std::unique_ptr<SettingsStore> makeDefaultSettingsStore()
{
    return std::make_unique<SettingsStore>();
}

// Each member is filled only when empty. No default reads another member, so the order of these
// checks does not change the result.
void completeDictationFlowDependencies(DictationFlowDependencies &deps)
{
    if (!deps.history)
        deps.history = std::make_unique<TranscriptionHistory>();
    if (!deps.microphone)
        deps.microphone = std::make_unique<RealMicrophone>();
    if (!deps.liveCapture)
        deps.liveCapture = std::make_unique<RealLiveCapture>();
    if (!deps.paster)
        deps.paster = makeSystemDictationPaster();
    if (!deps.soundPlayer)
        deps.soundPlayer = std::make_unique<RealSoundPlayer>();
    if (!deps.hotkey)
        deps.hotkey = std::make_unique<RealHotkey>();
    if (!deps.audioCache)
        deps.audioCache = std::make_unique<RealAudioCache>();
    if (!deps.clock)
        deps.clock = std::make_unique<SystemDictationFlowClock>();
    if (!deps.overlayFactory)
        deps.overlayFactory = [] { return std::unique_ptr<DictationOverlay>(std::make_unique<RealOverlay>()); };
    if (!deps.transcribe) {
        // The shared_ptr captured by the lambda keeps one service alive for as long as any copy of
        // the function exists, and every transcription goes to that one instance.
        auto service = std::make_shared<AdaptiveTranscriptionService>();
        deps.transcribe = [service](const AdaptiveTranscriptionRequest &request,
                                    const std::function<void()> &onFallbackStart) {
            return service->transcribe(request, onFallbackStart);
        };
    }
    if (!deps.makeRefiner) {
        // A new OllamaRefiner is made for each configuration passed in. The fallback, by contrast,
        // is one RuleBasedRefiner shared by all users.
        deps.makeRefiner = [](const OllamaConfiguration &config) -> std::shared_ptr<TextRefiner> {
            return std::make_shared<OllamaRefiner>(config);
        };
    }
    if (!deps.fallbackRefiner)
        deps.fallbackRefiner = std::make_shared<RuleBasedRefiner>();
    if (!deps.applyAppearance)
        deps.applyAppearance = applyAppearanceToApplication;
    // An empty directory string counts as unset and gets the default output directory.
    if (deps.transcriptOutputDirectory.isEmpty())
        deps.transcriptOutputDirectory = MurmoDefaultPaths::transcriptOutputDirectory();
}
