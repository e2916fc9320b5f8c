// The Refinement tab and the dictation controller together: a model typed on
// the tab reaches the next request to a loopback Ollama without a relaunch,
// and typing a whole name rebuilds the client once.

#include "core/ollamarefiner.h"
#include "dictation/dictationflowmanager.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "studio/settingsrefinementtab.h"
#include "studio/settingswidgets.h"

#include "fakeollamaserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtTest>


namespace {

// Time moves only when the test says so.
class ManualClock final : public DictationFlowClock
{
public:
    qint64 nowMs() const override { return now; }
    void singleShot(int ms, QObject *context, std::function<void()> action) override
    {
        timers.push_back({ now + ms, QPointer<QObject>(context), std::move(action) });
    }
    void advance(qint64 ms)
    {
        now += ms;
        for (bool fired = true; fired;) {
            fired = false;
            for (size_t i = 0; i < timers.size(); ++i) {
                if (timers[i].due > now)
                    continue;
                Timer timer = std::move(timers[i]);
                timers.erase(timers.begin() + qsizetype(i));
                if (timer.context)
                    timer.action();
                fired = true;
                break;
            }
        }
    }

private:
    struct Timer
    {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    qint64 now = 0;
    std::vector<Timer> timers;
};

struct Microphone final : DictationMicrophone
{
    void requestPermission(QObject *, std::function<void(bool)> answer) override { answer(true); }
    void startRecording(const QString &) override {}
    std::optional<QString> stopRecording() override { return std::nullopt; }
    double currentLevel() override { return 0; }
};

struct LiveCapture final : DictationLiveCapture
{
    void warmupIfAuthorized() override {}
    void startRecording(const QString &path) override
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("RIFF");
    }
    std::optional<QString> stopRecording() override { return std::nullopt; }
    double currentLevel() override { return 0; }
    double currentPreRollPeak() override { return 0.3; }
};

struct Paster final : DictationPaster
{
    QStringList texts;
    void paste(const QString &text, AppLanguage, QObject *context,
               std::function<void(const DictationPasteTarget &)> done) override
    {
        texts << text;
        QTimer::singleShot(0, context, [done] { done({ QStringLiteral("Editor"), std::nullopt, QDateTime() }); });
    }
};

struct Silence final : DictationSoundPlayer
{
    void sync(const DictationState &, ProcessingTransitionSound, double) override {}
};

struct Hotkey final : DictationHotkey
{
    std::function<void()> down, up;
    bool started = false;
    void setHandlers(std::function<void()> onDown, std::function<void()> onUp) override
    {
        down = std::move(onDown);
        up = std::move(onUp);
    }
    void start() override { started = true; }
    void stop() override {}
    bool checkAccessibility() override { return true; }
    void promptForAccessibility() override {}
    void openAccessibilitySettings() override {}
};

struct NoOverlay final : DictationOverlay
{
    void show(const DictationState &, AppLanguage) override {}
    void hide() override {}
    void updateAudioLevel(double) override {}
};

struct AudioCache final : DictationAudioCache
{
    QString root;
    int made = 0;
    QString rootDirectory() const override { return root; }
    QString makeRecordingPath() override
    {
        QDir().mkpath(root);
        return root + QStringLiteral("/recording-%1.wav").arg(++made);
    }
    std::optional<QString> relativePath(const QString &path) const override { return QDir(root).relativeFilePath(path); }
    void sweep(const QString &, int, int, const std::function<bool(const QString &)> &) override {}
};

} // namespace

class SettingsRefinerWiring : public QObject
{
    Q_OBJECT

private slots:
    void modelTypedOnTheTabReachesTheNextRequest()
    {
        FakeOllamaServer ollama;
        QVERIFY(ollama.start());

        QTemporaryDir dir;
        auto settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
        settings->setUiLanguage(AppLanguage::en);
        settings->setOllamaEndpoint(ollama.url().toString());

        DictationFlowDependencies deps;
        deps.settings = settings.get();
        deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        auto clock = std::make_unique<ManualClock>();
        ManualClock *time = clock.get();
        deps.clock = std::move(clock);
        deps.microphone = std::make_unique<Microphone>();
        deps.liveCapture = std::make_unique<LiveCapture>();
        auto paster = std::make_unique<Paster>();
        Paster *pasted = paster.get();
        deps.paster = std::move(paster);
        deps.soundPlayer = std::make_unique<Silence>();
        auto hotkey = std::make_unique<Hotkey>();
        Hotkey *key = hotkey.get();
        deps.hotkey = std::move(hotkey);
        auto cache = std::make_unique<AudioCache>();
        cache->root = dir.filePath(QStringLiteral("audio-cache"));
        deps.audioCache = std::move(cache);
        deps.overlayFactory = [] { return std::make_unique<NoOverlay>(); };
        deps.transcribe = [](const AdaptiveTranscriptionRequest &, const std::function<void()> &) {
            return AdaptiveTranscriptionOutcome{ QStringLiteral("um so this was dictated"), 0.9, false,
                                                 QualityPass::single };
        };
        int clients = 0;
        deps.makeRefiner = [&clients](const OllamaConfiguration &configuration) -> std::shared_ptr<TextRefiner> {
            ++clients;
            return std::make_shared<OllamaRefiner>(configuration);
        };
        deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
        DictationFlowManager flow(std::move(deps));
        QTRY_VERIFY(key->started); // the set-up has configured the refiner
        QCOMPARE(clients, 1);

        SettingsRefinementTab tab(settings.get());
        tab.show();
        const auto requestedModel = [&ollama] {
            const QList<FakeOllamaServer::ReceivedRequest> requests = ollama.requests();
            return requests.isEmpty() ? QString()
                                      : QJsonDocument::fromJson(requests.last().body).object().value("model").toString();
        };
        const auto dictate = [&] {
            const int before = ollama.requestCount();
            key->down();
            QTRY_VERIFY(flow.state().is(DictationState::Kind::recording));
            key->up();
            QTRY_VERIFY_WITH_TIMEOUT(flow.state().is(DictationState::Kind::done) || flow.state().isError(), 20000);
            QCOMPARE(ollama.requestCount(), before + 1);
            time->advance(DictationFlowManager::doneResetMs);
        };

        QLineEdit *model = tab.modelField()->field();
        model->setFocus();
        model->selectAll();
        QTest::keyClick(model, Qt::Key_Backspace);
        QTest::keyClicks(model, QStringLiteral("mistral:7b"));
        QCOMPARE(settings->ollamaModel(), QStringLiteral("mistral:7b"));
        time->advance(DictationFlowManager::refinerSettleMs);
        QCOMPARE(clients, 2);
        dictate();
        QCOMPARE(requestedModel(), QStringLiteral("mistral:7b"));
        QCOMPARE(pasted->texts.last(), QStringLiteral("um so this was dictated"));

        // Dictating before the settings rest does not use the old model.
        model->selectAll();
        QTest::keyClicks(model, QStringLiteral("phi3"));
        dictate();
        QCOMPARE(requestedModel(), QStringLiteral("phi3"));
        time->advance(10 * DictationFlowManager::refinerSettleMs);
        QCOMPARE(clients, 3);
    }
};

QTEST_MAIN(SettingsRefinerWiring)
#include "tst_settingsrefinerwiring.moc"
