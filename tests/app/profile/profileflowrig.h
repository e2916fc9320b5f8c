#pragma once

// A dictation controller made of doubles for the profile screens: the
// microphone answers as told, the transcription returns a set text (and can
// be held at a gate), the paste answers on the next turn, time moves only
// when the test moves it.

#include "dictation/dictationflowmanager.h"
#include "dictation/dictationflowservices.h"
#include "dictation/transcriptionhistory.h"

#include "profiletestsupport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <vector>

namespace ProfileTest {

class ManualClock final : public DictationFlowClock
{
public:
    qint64 nowMs() const override { return now; }
    void singleShot(int ms, QObject *context, std::function<void()> action) override
    {
        timers.push_back({ now + ms, nextSeq++, context, std::move(action) });
    }
    void advance(qint64 ms)
    {
        const qint64 target = now + ms;
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                if (it->due <= target
                    && (next == timers.end() || it->due < next->due || (it->due == next->due && it->seq < next->seq)))
                    next = it;
            }
            if (next == timers.end())
                break;
            Timer timer = std::move(*next);
            timers.erase(next);
            now = timer.due;
            if (timer.context)
                timer.action();
        }
        now = target;
    }
    qint64 now = 1000;

private:
    struct Timer
    {
        qint64 due;
        quint64 seq;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    std::vector<Timer> timers;
    quint64 nextSeq = 0;
};

struct FakeMicrophone final : DictationMicrophone
{
    bool grant = true;
    void requestPermission(QObject *, std::function<void(bool)> answer) override { answer(grant); }
    void startRecording(const QString &) override {}
    std::optional<QString> stopRecording() override { return std::nullopt; }
    double currentLevel() override { return 0.0; }
};

struct FakeLiveCapture final : DictationLiveCapture
{
    void warmupIfAuthorized() override {}
    void startRecording(const QString &) override {}
    std::optional<QString> stopRecording() override { return std::nullopt; }
    double currentLevel() override { return 0.0; }
    double currentPreRollPeak() override { return 0.2; }
};

struct FakePaster final : DictationPaster
{
    void paste(const QString &, AppLanguage, QObject *context,
               std::function<void(const DictationPasteTarget &)> done) override
    {
        QPointer<QObject> guard(context);
        QTimer::singleShot(0, context, [guard, done] {
            if (guard)
                done(DictationPasteTarget{ QStringLiteral("Editor"), std::nullopt, QDateTime::currentDateTimeUtc() });
        });
    }
};

struct FakeSound final : DictationSoundPlayer
{
    void sync(const DictationState &, ProcessingTransitionSound, double) override {}
};

struct FakeHotkey final : DictationHotkey
{
    bool trusted = false;
    void setHandlers(std::function<void()>, std::function<void()>) override {}
    void start() override {}
    void stop() override {}
    bool checkAccessibility() override { return trusted; }
    void promptForAccessibility() override {}
    void openAccessibilitySettings() override {}
};

struct FakeOverlay final : DictationOverlay
{
    void show(const DictationState &, AppLanguage) override {}
    void hide() override {}
    void updateAudioLevel(double) override {}
};

struct FakeAudioCache final : DictationAudioCache
{
    QString root;
    QString rootDirectory() const override { return root; }
    QString makeRecordingPath() override
    {
        return root + QStringLiteral("/recording-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + QStringLiteral(".wav");
    }
    std::optional<QString> relativePath(const QString &path) const override
    {
        return QFileInfo(path).fileName();
    }
    void sweep(const QString &, int, int, const std::function<bool(const QString &)> &) override {}
};

struct FlowRig
{
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    ManualClock *clock = nullptr;
    FakeMicrophone *microphone = nullptr;
    FakeHotkey *hotkey = nullptr;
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
        auto c = std::make_unique<ManualClock>();
        clock = c.get();
        deps.clock = std::move(c);
        auto m = std::make_unique<FakeMicrophone>();
        microphone = m.get();
        deps.microphone = std::move(m);
        deps.liveCapture = std::make_unique<FakeLiveCapture>();
        deps.paster = std::make_unique<FakePaster>();
        deps.soundPlayer = std::make_unique<FakeSound>();
        auto h = std::make_unique<FakeHotkey>();
        h->trusted = trusted;
        hotkey = h.get();
        deps.hotkey = std::move(h);
        auto cache = std::make_unique<FakeAudioCache>();
        cache->root = dir.filePath(QStringLiteral("audio-cache"));
        deps.audioCache = std::move(cache);
        deps.overlayFactory = [] { return std::unique_ptr<DictationOverlay>(std::make_unique<FakeOverlay>()); };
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
