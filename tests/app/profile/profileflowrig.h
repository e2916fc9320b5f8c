#pragma once

// A dictation controller made of doubles for the profile screens: the
// microphone answers as told, the transcription returns a set text (and can
// be held at a gate), the paste answers on the next turn, time moves only
// when the test moves it.

#include "dictation/dictationflowmanager.h"
#include "dictation/dictationflowservices.h"
#include "dictation/transcriptionhistory.h"

#include "dictationdoubles.h"
#include "profiletestsupport.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>

namespace ProfileTest {

using DictationDoubles::Hotkey;
using DictationDoubles::ManualClock;
using DictationDoubles::Microphone;

struct FlowRig
{
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    ManualClock *clock = nullptr;
    Microphone *microphone = nullptr;
    Hotkey *hotkey = nullptr;
    std::unique_ptr<DictationFlowManager> flow;
    QString transcript = QStringLiteral("hello there");
    // When set, each transcription waits for one release of it.
    QSemaphore *gate = nullptr;

    explicit FlowRig(AppLanguage language = AppLanguage::en, bool trusted = false, int historyEntries = 0)
    {
        settings = makeStore(dir.path(), language);
        DictationFlowDependencies deps;
        deps.settings = settings.get();
        deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("Murmo/history.json")));
        clock = DictationDoubles::install<ManualClock>(deps.clock);
        microphone = DictationDoubles::install<Microphone>(deps.microphone);
        DictationDoubles::install<DictationDoubles::LiveCapture>(deps.liveCapture)->preRollPeak = 0.2;
        DictationDoubles::install<DictationDoubles::Paster>(deps.paster);
        DictationDoubles::install<DictationDoubles::SoundPlayer>(deps.soundPlayer);
        hotkey = DictationDoubles::install<Hotkey>(deps.hotkey);
        hotkey->trusted = trusted;
        DictationDoubles::install<DictationDoubles::AudioCache>(deps.audioCache)->root =
            dir.filePath(QStringLiteral("audio-cache"));
        deps.overlayFactory = DictationDoubles::overlays();
        deps.transcribe = [this](const AdaptiveTranscriptionRequest &, const std::function<void()> &) {
            if (gate)
                gate->acquire();
            return AdaptiveTranscriptionOutcome{ transcript, 0.9, false, QualityPass::single };
        };
        deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
        settings->setRefinementEnabled(false);
        flow = std::make_unique<DictationFlowManager>(std::move(deps));
        for (int i = 0; i < historyEntries; ++i)
            addHistoryEntry();
        QCoreApplication::processEvents(); // the controller's set-up
    }

    QString murmoFolder() const { return dir.filePath(QStringLiteral("Murmo")); }

    void addHistoryEntry()
    {
        flow->history()->add(QStringLiteral("earlier"), QStringLiteral("earlier"), QStringLiteral("en"), 1.0,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }

    // Trust appears, as the next poll after a request sees it.
    void grantAccessibility()
    {
        hotkey->trusted = true;
        flow->requestAccessibility();
        clock->advance(DictationFlowManager::accessibilityPollIntervalMs);
    }
};

} // namespace ProfileTest
