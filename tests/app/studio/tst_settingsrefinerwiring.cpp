// The Refinement tab and the dictation controller together: a model typed on
// the tab reaches the next request to a loopback Ollama without a relaunch,
// and typing a whole name rebuilds the client once.

#include "core/ollamarefiner.h"
#include "dictation/dictationflowmanager.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "studio/settingsrefinementtab.h"
#include "studio/settingswidgets.h"

#include "dictationdoubles.h"
#include "fakeollamaserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Drives a flow manager built from test doubles and a real OllamaRefiner through the Refinement
// tab, counting refiner clients and the requests that reach the fake server.
class SettingsRefinerWiring : public QObject
{
    Q_OBJECT

private slots:
    void modelTypedOnTheTabReachesTheNextRequest()
    {
        FakeOllamaServer ollama;
        QVERIFY(ollama.start());

        QTemporaryDir dir;
        // Settings live in an in-memory backend, and the endpoint is set before the flow manager
        // is built, so the first refiner client already points at the fake server.
        auto settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
        settings->setUiLanguage(AppLanguage::en);
        settings->setOllamaEndpoint(ollama.url().toString());

        DictationFlowDependencies deps;
        deps.settings = settings.get();
        deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        // The manual clock moves only when the test calls advance, so the settle and done-reset
        // delays pass exactly when the test steps them.
        auto *time = DictationDoubles::install<DictationDoubles::ManualClock>(deps.clock);
        DictationDoubles::install<DictationDoubles::Microphone>(deps.microphone);
        auto *capture = DictationDoubles::install<DictationDoubles::LiveCapture>(deps.liveCapture);
        capture->preRollPeak = 0.3;
        // The recorder only writes a four-byte file at the given path; the transcription stub
        // below ignores its request, so the audio content is never used.
        capture->record = [](const QString &path) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("RIFF");
        };
        auto *pasted = DictationDoubles::install<DictationDoubles::Paster>(deps.paster);
        DictationDoubles::install<DictationDoubles::SoundPlayer>(deps.soundPlayer);
        auto *key = DictationDoubles::install<DictationDoubles::Hotkey>(deps.hotkey);
        DictationDoubles::install<DictationDoubles::AudioCache>(deps.audioCache)->root =
            dir.filePath(QStringLiteral("audio-cache"));
        deps.overlayFactory = DictationDoubles::overlays();
        // Every dictation yields the same raw text and score whatever was recorded, so the paste
        // check below can compare against a fixed string.
        deps.transcribe = [](const AdaptiveTranscriptionRequest &, const std::function<void()> &) {
            return AdaptiveTranscriptionOutcome{ QStringLiteral("um so this was dictated"), 0.9, false,
                                                 QualityPass::single };
        };
        int clients = 0;
        // Each call builds a fresh OllamaRefiner from the configuration handed over and bumps the
        // count, which is how the test sees rebuilds.
        deps.makeRefiner = [&clients](const OllamaConfiguration &configuration) -> std::shared_ptr<TextRefiner> {
            ++clients;
            return std::make_shared<OllamaRefiner>(configuration);
        };
        deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
        DictationFlowManager flow(std::move(deps));
        QTRY_VERIFY(key->startCount > 0); // the set-up has configured the refiner
        // Exactly one client exists after set-up, before the tab is touched.
        QCOMPARE(clients, 1);

        SettingsRefinementTab tab(settings.get());
        tab.show();
        // Reads the model name from the JSON body of the last request the fake server received, or
        // an empty string when none has arrived.
        const auto requestedModel = [&ollama] {
            const QList<FakeOllamaServer::ReceivedRequest> requests = ollama.requests();
            return requests.isEmpty() ? QString()
                                      : QJsonDocument::fromJson(requests.last().body).object().value("model").toString();
        };
        // One press-and-release dictation: waits for recording, then up to 20 s for done or an
        // error, checks that exactly one more request reached the server, and steps the clock by
        // doneResetMs before the next press.
        const auto dictate = [&] {
            const int before = ollama.requestCount();
            key->press();
            QTRY_VERIFY(flow.state().is(DictationState::Kind::recording));
            key->release();
            QTRY_VERIFY_WITH_TIMEOUT(flow.state().is(DictationState::Kind::done) || flow.state().isError(), 20000);
            QCOMPARE(ollama.requestCount(), before + 1);
            time->advance(DictationFlowManager::doneResetMs);
        };

        QLineEdit *model = tab.modelField()->field();
        model->setFocus();
        // Select-all and Backspace empty the field; the new name is then typed one key at a time.
        model->selectAll();
        QTest::keyClick(model, Qt::Key_Backspace);
        QTest::keyClicks(model, QStringLiteral("mistral:7b"));
        // The store already holds the whole name right after typing, before any delay passes.
        QCOMPARE(settings->ollamaModel(), QStringLiteral("mistral:7b"));
        time->advance(DictationFlowManager::refinerSettleMs);
        // After one settle period the count is 2: ten keystrokes led to a single rebuild, not one
        // per key.
        QCOMPARE(clients, 2);
        dictate();
        QCOMPARE(requestedModel(), QStringLiteral("mistral:7b"));
        QCOMPARE(pasted->texts.last(), QStringLiteral("um so this was dictated"));

        // Dictating before the settings rest does not use the old model.
        model->selectAll();
        // Typing over the selection replaces it; the dictation then runs without advancing the
        // settle delay.
        QTest::keyClicks(model, QStringLiteral("phi3"));
        dictate();
        QCOMPARE(requestedModel(), QStringLiteral("phi3"));
        // Ten settle periods still leave three clients, so the pending change is applied only
        // once.
        time->advance(10 * DictationFlowManager::refinerSettleMs);
        QCOMPARE(clients, 3);
    }
};

QTEST_MAIN(SettingsRefinerWiring)
#include "tst_settingsrefinerwiring.moc"
