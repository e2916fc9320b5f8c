#pragma once

// A dictation controller built from doubles, for the views that show it:
// the hot key, microphone and transcription are driven by the test, so it
// can put the controller in any state the popup shows.

#include "core/transcriptionengineerror.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/dictationflowservices.h"
#include "dictation/transcriptionhistory.h"
#include "settings/appupdater.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "shell/menubarpopupview.h"
#include "studio/murmostudiowindow.h"
#include "studio/studiorouter.h"

#include "dictationdoubles.h"
#include "updatebackenddouble.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

namespace FlowRig {

using DictationDoubles::Hotkey;
using DictationDoubles::ManualClock;
using DictationDoubles::Microphone;

// What the transcription answers; it can be held until the test lets it go.
struct Transcription
{
    QString text = QStringLiteral("Hello from the rig.");
    std::optional<TranscriptionEngineError> failure;
    QSemaphore gate;
    std::atomic<bool> hold{false};
    // Announces a second, stronger pass before answering.
    std::atomic<bool> secondPass{false};
};

// The doubles and the settings store they share.
struct Rig
{
    QTemporaryDir dir;
    std::shared_ptr<InMemoryPreferencesBackend> prefs = std::make_shared<InMemoryPreferencesBackend>();
    std::unique_ptr<SettingsStore> settings;
    Hotkey *hotkey = nullptr;
    Microphone *microphone = nullptr;
    DictationDoubles::LiveCapture *live = nullptr;
    ManualClock *clock = nullptr;
    DictationDoubles::Paster *paster = nullptr;
    std::shared_ptr<Transcription> transcription = std::make_shared<Transcription>();

    Rig()
    {
        settings = std::make_unique<SettingsStore>(prefs);
        settings->setUiLanguage(AppLanguage::en);
        settings->setRefinementEnabled(false);
    }

    ~Rig()
    {
        // A transcription still held would keep its worker thread waiting.
        transcription->hold = false;
        transcription->gate.release(100);
    }

    DictationFlowDependencies dependencies()
    {
        DictationFlowDependencies deps;
        deps.settings = settings.get();
        deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        clock = DictationDoubles::install<ManualClock>(deps.clock);
        microphone = DictationDoubles::install<Microphone>(deps.microphone);
        live = DictationDoubles::install<DictationDoubles::LiveCapture>(deps.liveCapture);
        live->preRollPeak = 0.3;
        paster = DictationDoubles::install<DictationDoubles::Paster>(deps.paster);
        DictationDoubles::install<DictationDoubles::SoundPlayer>(deps.soundPlayer);
        hotkey = DictationDoubles::install<Hotkey>(deps.hotkey);
        DictationDoubles::install<DictationDoubles::AudioCache>(deps.audioCache)->root =
            dir.filePath(QStringLiteral("audio-cache"));
        deps.overlayFactory = DictationDoubles::overlays();
        auto answer = transcription;
        deps.transcribe = [answer](const AdaptiveTranscriptionRequest &, const std::function<void()> &onFallbackStart) {
            if (answer->secondPass)
                onFallbackStart();
            if (answer->hold)
                answer->gate.acquire();
            if (answer->failure)
                throw *answer->failure;
            return AdaptiveTranscriptionOutcome{answer->text, 0.9, false, QualityPass::single};
        };
        deps.makeRefiner = [](const OllamaConfiguration &) { return std::shared_ptr<TextRefiner>(); };
        deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
        return deps;
    }
};

// Presses the key and waits for the recording.
inline bool startRecording(Rig &rig, DictationFlowManager &flow)
{
    // The key is wired by the controller's set-up, on its first turn of the event loop.
    if (!QTest::qWaitFor([&] { return bool(rig.hotkey->down); }, 5000))
        return false;
    rig.hotkey->down();
    return QTest::qWaitFor([&] { return flow.state().is(DictationState::Kind::recording); }, 5000);
}

// Records and lets go with the transcription held: the controller waits in
// transcribing until releaseTranscription().
inline bool holdInTranscribing(Rig &rig, DictationFlowManager &flow)
{
    rig.transcription->hold = true;
    if (!startRecording(rig, flow))
        return false;
    rig.hotkey->up();
    return QTest::qWaitFor([&] {
        return flow.state().is(DictationState::Kind::transcribing)
            || flow.state().is(DictationState::Kind::optimizingQuality);
    }, 5000);
}

inline void releaseTranscription(Rig &rig)
{
    rig.transcription->hold = false;
    rig.transcription->gate.release();
}

// A whole dictation that ends with `text` as the last transcript.
inline bool dictate(Rig &rig, DictationFlowManager &flow, const QString &text)
{
    rig.transcription->text = text;
    rig.transcription->failure.reset();
    if (!startRecording(rig, flow))
        return false;
    rig.hotkey->up();
    return QTest::qWaitFor([&] { return flow.state().is(DictationState::Kind::done); }, 5000)
        && flow.lastTranscript() == text;
}

// A whole dictation, then the return to idle.
inline bool dictateAndSettle(Rig &rig, DictationFlowManager &flow, const QString &text)
{
    if (!dictate(rig, flow, text))
        return false;
    rig.clock->advance(DictationFlowManager::doneResetMs);
    return flow.state().is(DictationState::Kind::idle);
}

// A dictation whose transcription fails with `error`.
inline bool fail(Rig &rig, DictationFlowManager &flow, const TranscriptionEngineError &error)
{
    rig.transcription->failure = error;
    if (!startRecording(rig, flow))
        return false;
    rig.hotkey->up();
    return QTest::qWaitFor([&] { return flow.state().isError(); }, 5000);
}

// The shell's update backend: it cannot check until the test says so, never
// checks by itself, and answers each check at once with its `result`.
inline AppUpdater::BackendFactory updates(UpdateBackendDouble *&made)
{
    return UpdateBackendDouble::factory(made, [](UpdateBackendDouble &backend) {
        backend.canCheck = false;
        backend.automatic = false;
        backend.result = UpdateCheckResult();
    });
}

// The popup over `flow`, with `router`; its Quit does nothing.
inline MenuBarPopupView::Dependencies popupDependencies(Rig &rig, DictationFlowManager &flow, StudioRouter &router)
{
    MenuBarPopupView::Dependencies deps;
    deps.flowManager = &flow;
    deps.settings = rig.settings.get();
    deps.router = &router;
    deps.quit = [] {};
    return deps;
}

// The Studio window over `flow`, with `router`.
inline StudioWindowDependencies studioDependencies(Rig &rig, DictationFlowManager &flow, StudioRouter &router)
{
    StudioWindowDependencies deps;
    deps.flowManager = &flow;
    deps.settings = rig.settings.get();
    deps.router = &router;
    return deps;
}

} // namespace FlowRig
