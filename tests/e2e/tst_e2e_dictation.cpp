// A whole dictation on a real (headless) X11 desktop: the real key tap sees
// Right Alt pressed by xdotool, the real live capture records the PulseAudio
// virtual microphone, the stand-in whisper-cli checks the WAV it is given,
// the rule-based refiner cleans the text and the real paste service types it
// into a Qt text field of this process, or into a real xterm. Run it under
// scripts/with-test-desktop.

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <fcntl.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/rulebasedrefiner.h"
#include "dictation/audiocachestore.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/transcriptionhistory.h"
#include "gatedkeyeventsource.h"
#include "platform/platformfactory.h"
#include "quickexittestmain.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "shell/dictationservices.h"
#include "testdeadlines.h"

namespace {

const int kLongWaitMs = TestDeadlines::scaled(30000);
const QString kKnownClipboard = QStringLiteral("clipboard text from before the dictation");

// A sine tone at half of full scale, 16 kHz mono.
bool writeTone(const QString &path, double seconds, double hz)
{
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const int frames = int(seconds * 16000);
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[size_t(i)] = short(16383 * std::sin(2 * M_PI * hz * i / 16000.0));
    const bool ok = sf_write_short(file, samples.data(), frames) == frames;
    sf_close(file);
    return ok;
}

} // namespace

class TestEndToEndDictation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_model;
    QString m_beep;
    QString m_speech;
    QString m_analysis;
    std::unique_ptr<QWidget> m_window;
    QLineEdit *m_field = nullptr;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<DictationFlowManager> m_flow;
    std::unique_ptr<QProcess> m_activeWindowSpy;
    QString m_spied; // what it has reported so far
    QTimer m_overlayWatch;
    QSet<WId> m_overlayWindows;
    bool m_overlayWasActive = false;

    // Runs a helper program to its end while this thread keeps serving events
    // (the capture, the key tap and the paste all report to it).
    static bool run(const QString &program, const QStringList &arguments, int timeoutMs = kLongWaitMs)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForStarted(timeoutMs))
            return false;
        QElapsedTimer elapsed;
        elapsed.start();
        while (process.state() != QProcess::NotRunning && elapsed.elapsed() < timeoutMs)
            QTest::qWait(5);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    static QString output(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(kLongWaitMs);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    // What the stand-in whisper-cli answers; with `seconds`, after that long,
    // and then it writes its process id into `pidFile` once it has read this.
    void setStandIn(const QString &text, double seconds = 0, const QString &pidFile = QString())
    {
        // Replaced whole: a stand-in starting meanwhile reads the old words or
        // the new ones, never an empty file (its default text).
        QSaveFile control(m_model + QStringLiteral(".fake.json"));
        QVERIFY(control.open(QIODevice::WriteOnly));
        const QJsonObject settings = seconds > 0
            ? QJsonObject{{"mode", "sleep"}, {"sleepSeconds", seconds}, {"text", text}, {"pidFile", pidFile}}
            : QJsonObject{{"mode", "wav-check"}, {"text", text}, {"analysisFile", m_analysis}};
        control.write(QJsonDocument(settings).toJson());
        QVERIFY(control.commit());
    }

    // Holds Right Alt while `audio` plays into the virtual microphone.
    void dictate(const QString &audio, int pauseBeforeAudioMs = 0)
    {
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::recording(), kLongWaitMs);
        if (pauseBeforeAudioMs > 0)
            QTest::qWait(pauseBeforeAudioMs); // keeps the played sound apart from the pre-roll
        QVERIFY(run(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), audio}));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));
    }

    static QString expectedPaste(const QString &heard) { return RuleBasedRefiner().refine(heard).trimmed(); }

    // Right Alt down, and up: cleanup() lets it go whatever a test's outcome.
    bool holdRightAlt() { return run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}); }
    bool letGoOfRightAlt() { return run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}); }

    void focusField()
    {
        m_window->activateWindow();
        m_window->raise();
        m_field->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(m_field->hasFocus() && m_window->isActiveWindow(), kLongWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("PULSE_SERVER"),
                 "run under scripts/with-test-desktop");
        QVERIFY(m_dir.isValid());
        // Every file the app writes by default goes below the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));

        m_model = m_dir.filePath(QStringLiteral("ggml-stand-in.bin"));
        QFile model(m_model);
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("stand-in model");
        model.close();
        m_analysis = m_dir.filePath(QStringLiteral("analysis.json"));
        m_beep = m_dir.filePath(QStringLiteral("beep.wav"));
        QVERIFY(writeTone(m_beep, 0.3, 880));
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(run(QStringLiteral("espeak-ng"),
                    {QStringLiteral("-w"), m_speech, QStringLiteral("the quick brown fox jumps over the lazy dog")}));

        // The application the text goes into.
        m_window = std::make_unique<QWidget>();
        m_window->setWindowTitle(QStringLiteral("Murmo end-to-end target"));
        auto *layout = new QVBoxLayout(m_window.get());
        m_field = new QLineEdit;
        layout->addWidget(m_field);
        m_window->resize(600, 80);
        m_window->move(200, 400);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        m_field->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(m_field->hasFocus() && m_window->isActiveWindow(), kLongWaitMs);

        QGuiApplication::clipboard()->setText(kKnownClipboard);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), kKnownClipboard);

        // Every window the desktop makes active, for the whole run.
        m_activeWindowSpy = std::make_unique<QProcess>();
        connect(m_activeWindowSpy.get(), &QProcess::readyReadStandardOutput, this,
                [this] { m_spied += QString::fromLocal8Bit(m_activeWindowSpy->readAllStandardOutput()); });
        m_activeWindowSpy->start(QStringLiteral("xprop"),
                                 {QStringLiteral("-root"), QStringLiteral("-spy"), QStringLiteral("_NET_ACTIVE_WINDOW")});
        QVERIFY(m_activeWindowSpy->waitForStarted());
        // The window manager, which may lag behind on a busy machine, has
        // made the field's window the active one too, and the spy says so.
        const QString fieldWindow = QStringLiteral("0x") + QString::number(m_window->winId(), 16);
        QTRY_VERIFY2_WITH_TIMEOUT(m_spied.contains(fieldWindow), qPrintable(m_spied), kLongWaitMs);

        // Any other visible top-level window of ours is the overlay.
        connect(&m_overlayWatch, &QTimer::timeout, this, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w == m_window.get() || !w->isVisible() || !w->windowHandle())
                    continue;
                m_overlayWindows.insert(w->winId());
                if (w->isActiveWindow())
                    m_overlayWasActive = true;
            }
        });
        m_overlayWatch.start(10);

        m_settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
        m_settings->setUiLanguage(AppLanguage::en);
        m_settings->setWhisperBinaryPath(QStringLiteral(MURMO_FAKE_WHISPER_CLI));
        m_settings->setModelPath(m_model);
        m_settings->setLanguage(QStringLiteral("en"));
        m_settings->setRefinementEnabled(true);
        m_settings->setOllamaEndpoint(QString()); // no language model: the rules refine
        m_settings->setProcessingTransitionSound(ProcessingTransitionSound::none);

        // The key's watch is held back at its start by the test's gate, so
        // that what is shown until it is in place can be seen.
        const QByteArray gate = QFile::encodeName(m_dir.filePath(QStringLiteral("key-watch-gate")));
        QCOMPARE(::mkfifo(gate.constData(), 0600), 0);

        DictationFlowDependencies deps;
        deps.hotkey = makeSystemDictationHotkey(nullptr, [gate] {
            return std::unique_ptr<KeyEventSource>(
                std::make_unique<GatedKeyEventSource>(PlatformFactory::createKeyEventSource(), gate));
        });
        deps.settings = m_settings.get();
        deps.history = std::make_unique<TranscriptionHistory>(m_dir.filePath(QStringLiteral("history.json")));
        // The field stands for another program's: its text comes by the
        // keystroke, as for any program but Murmo itself.
        PasteServiceDependencies paste;
        paste.ownFocus = [] { return nullptr; };
        // A field slow to read, on a machine busy with other work, may take
        // longer than the usual wait for its read: the tests that count on a
        // read wait long enough for any of them.
        paste.readWaitMs = 15000;
        deps.paster = makeSystemDictationPaster(std::move(paste));
        completeDictationFlowDependencies(deps);
        m_flow = std::make_unique<DictationFlowManager>(std::move(deps));
        // The key tap listens once the set-up, queued by the construction,
        // has run; a call queued after it runs after it.
        bool setUp = false;
        QMetaObject::invokeMethod(this, [&setUp] { setUp = true; }, Qt::QueuedConnection);
        // The road as it went, for the log of a failed run.
        connect(m_flow.get(), &DictationFlowManager::stateChanged, this, [](const DictationState &state) {
            qInfo().noquote() << "dictation state" << int(state.kind()) << state.message();
        });
        QTRY_VERIFY_WITH_TIMEOUT(setUp, kLongWaitMs);
        QVERIFY(m_flow->accessibilityGranted());
        // Until the watch is in place a press is not heard, and idle says so
        // instead of "Ready"; once it is, it is ready.
        QCOMPARE(m_flow->state(),
                 DictationState::idle(L10n::text(L10n::Key::stateKeyNotHeardReconnecting, AppLanguage::en)));
        const int writer = ::open(gate.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "1", 1), ssize_t(1));
        ::close(writer);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);

        // One dictation first, so the microphone is open and delivering
        // before the one whose pre-roll is checked.
        setStandIn(QStringLiteral("warming up"));
        dictate(m_beep);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(m_field->text() == expectedPaste(QStringLiteral("warming up")), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
        m_field->clear();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);
    }

    // Whatever a test's outcome, the keys it holds are up for the next one.
    void cleanup()
    {
        letGoOfRightAlt();
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("64")});
    }

    void cleanupTestCase()
    {
        m_overlayWatch.stop();
        m_flow.reset();
        if (m_activeWindowSpy) {
            m_activeWindowSpy->kill();
            m_activeWindowSpy->waitForFinished();
        }
    }

    void oneDictationWithPreRoll()
    {
        const QString heard = QStringLiteral("um so the quick brown fox uh jumps over the lazy dog");
        setStandIn(heard);
        int entriesBefore = 0;

        // The beep sounds just before the key goes down: only the pre-roll can
        // hold it. On a machine so loaded that the recording began longer
        // after the beep than the pre-roll reaches back, the round proves
        // nothing and is made again.
        QElapsedTimer sinceBeep;
        qint64 recordingAfterMs = -1;
        const auto watch = connect(m_flow.get(), &DictationFlowManager::stateChanged, this,
                                   [&](const DictationState &state) {
                                       if (state == DictationState::recording() && sinceBeep.isValid()
                                           && recordingAfterMs < 0)
                                           recordingAfterMs = sinceBeep.elapsed();
                                   });
        auto disconnectWatch = qScopeGuard([&] { disconnect(watch); });
        for (int round = 1;; ++round) {
            QFile::remove(m_analysis);
            entriesBefore = m_flow->history()->entries().size();
            sinceBeep.invalidate();
            recordingAfterMs = -1;
            QVERIFY(run(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_beep}));
            sinceBeep.start();
            dictate(m_speech, 300);
            if (QTest::currentTestFailed())
                return;
            QTRY_COMPARE_WITH_TIMEOUT(m_field->text(), expectedPaste(heard), kLongWaitMs);
            if (recordingAfterMs < 200 || round == 5)
                break;
            qInfo() << "the recording began" << recordingAfterMs << "ms after the beep; once more";
            QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);
            m_field->clear();
        }
        QVERIFY(m_field->hasFocus());

        // The stand-in got a valid 16 kHz mono 16-bit WAV that opens with the beep.
        QFile analysisFile(m_analysis);
        QVERIFY(analysisFile.open(QIODevice::ReadOnly));
        const QJsonObject analysis = QJsonDocument::fromJson(analysisFile.readAll()).object();
        QCOMPARE(analysis.value("sampleRate").toInt(), 16000);
        QCOMPARE(analysis.value("channels").toInt(), 1);
        QCOMPARE(analysis.value("pcm16").toBool(), true);
        const double onset = analysis.value("firstAudioOffsetSeconds").toDouble(-1);
        QVERIFY2(onset >= 0 && onset < 0.3, qPrintable(QString::number(onset)));
        const double beepRms = analysis.value("rmsFirst100msAfterOnset").toDouble();
        QVERIFY2(beepRms > 0.15 && beepRms < 0.5, qPrintable(QString::number(beepRms)));

        // The clipboard gets back what it held.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);

        // The history holds the dictation with the name of the application it went to.
        QCOMPARE(m_flow->history()->entries().size(), entriesBefore + 1);
        const HistoryEntry entry = m_flow->history()->entries().first();
        QCOMPARE(entry.rawText, heard);
        QCOMPARE(entry.refinedText, expectedPaste(heard));
        const QString wmClass = output(QStringLiteral("xprop"), {QStringLiteral("-id"),
                                                                 QString::number(m_window->winId()),
                                                                 QStringLiteral("WM_CLASS")});
        const QStringList parts = wmClass.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QCOMPARE(parts.size(), 2);
        QCOMPARE(entry.pasteTargetAppName, std::optional<QString>(parts[1].trimmed().remove(QLatin1Char('"'))));
        QVERIFY(entry.audioFileRelativePath.has_value());

        // Back to idle after done.
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);

        // The overlay was shown and never became the active window.
        QVERIFY(!m_overlayWindows.isEmpty());
        QVERIFY(!m_overlayWasActive);
        const QString spied = m_spied;
        QVERIFY2(spied.contains(QStringLiteral("0x") + QString::number(m_window->winId(), 16)), qPrintable(spied));
        for (WId overlay : std::as_const(m_overlayWindows))
            QVERIFY2(!spied.contains(QStringLiteral("0x") + QString::number(overlay, 16) + QLatin1Char('\n')),
                     qPrintable(spied));
    }

    void tenDictationsInARow()
    {
        m_field->clear();
        const int entriesBefore = m_flow->history()->entries().size();
        QString expected;
        QStringList heard;
        for (int i = 1; i <= 10; ++i) {
            heard << QStringLiteral("um sentence number %1.").arg(i);
            setStandIn(heard.last());
            dictate(m_beep);
            if (QTest::currentTestFailed())
                return;
            expected += expectedPaste(heard.last());
            QTRY_COMPARE_WITH_TIMEOUT(m_field->text(), expected, kLongWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(m_flow->state() == DictationState::done()
                                         || m_flow->state() == DictationState::idle(),
                                     kLongWaitMs);
        }
        const QList<HistoryEntry> entries = m_flow->history()->entries();
        QCOMPARE(entries.size(), entriesBefore + 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(entries.at(9 - i).rawText, heard.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);
    }

    // Left Alt held from before the press of Right Alt until after the
    // paste: the keystroke still arrives as Ctrl+V.
    void leftAltHeldThroughADictation()
    {
        focusField();
        m_field->clear();
        const QString heard = QStringLiteral("Held with Left Alt.");
        setStandIn(heard);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("64")}));
        dictate(m_beep);
        const bool dictated = !QTest::currentTestFailed();
        QTRY_VERIFY_WITH_TIMEOUT(!dictated || m_field->text() == expectedPaste(heard), kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("64")}));
        QVERIFY(dictated);
        QCOMPARE(m_field->text(), expectedPaste(heard));
        QCOMPARE(m_flow->history()->entries().first().refinedText, expectedPaste(heard));
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }

    // xterm pastes the PRIMARY selection on Shift+Insert, not the clipboard on Ctrl+V.
    void dictationIntoARealXterm()
    {
        const QString heard = QStringLiteral("Into the terminal.");
        const QByteArray expected = expectedPaste(heard).toUtf8();
        const QString received = m_dir.filePath(QStringLiteral("xterm-line"));
        setStandIn(heard);
        QProcess xterm;
        // Reads exactly the pasted bytes, as they come, into a file.
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                              QStringLiteral("stty -icanon -echo; head -c \"$1\" > \"$0\""), received,
                                              QString::number(expected.size())});
        QVERIFY(xterm.waitForStarted(kLongWaitMs));
        const auto activePid = [] {
            return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")})
                .trimmed()
                .toLongLong();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activePid(), xterm.processId(), kLongWaitMs);
        const int entriesBefore = m_flow->history()->entries().size();
        dictate(m_beep);
        QSignalSpy ended(&xterm, &QProcess::finished);
        const bool arrived = xterm.state() == QProcess::NotRunning || ended.wait(kLongWaitMs);
        if (!arrived) {
            xterm.kill();
            xterm.waitForFinished();
        }
        QVERIFY(arrived);
        QFile line(received);
        QVERIFY(line.open(QIODevice::ReadOnly));
        QCOMPARE(line.readAll(), expected);
        // Kept before the paste went out; named once the target has read the text.
        QCOMPARE(m_flow->history()->entries().size(), entriesBefore + 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->history()->entries().first().pasteTargetAppName,
                                  std::optional<QString>(QStringLiteral("XTerm")), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }

    // The layout changes under the running app between two dictations: the
    // second Ctrl+V is looked up in dvorak, where V sits on another key (the
    // key of the first layout's V is Ctrl+K there, which deletes the text).
    void layoutSwitchBetweenTwoDictations()
    {
        focusField();
        m_field->setText(QStringLiteral("kept"));
        m_field->setCursorPosition(0);
        const QString first = QStringLiteral("First in us.");
        setStandIn(first);
        dictate(m_beep);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(m_field->text(), expectedPaste(first) + QStringLiteral("kept"), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);

        QVERIFY(run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us"),
                                                   QStringLiteral("-variant"), QStringLiteral("dvorak")}));
        const QString second = QStringLiteral("Second in dvorak.");
        setStandIn(second);
        dictate(m_beep);
        const bool dictated = !QTest::currentTestFailed();
        const QString expected = expectedPaste(first) + expectedPaste(second) + QStringLiteral("kept");
        const bool pasted = QTest::qWaitFor([&] { return m_field->text() == expected; }, kLongWaitMs);
        QVERIFY(run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")}));
        QVERIFY(dictated);
        QVERIFY2(pasted, qPrintable(m_field->text()));
        QTRY_VERIFY_WITH_TIMEOUT(m_flow->history()->entries().first().pasteTargetAppName.has_value(), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }

    // A clipboard manager takes the clipboard over with a copy of the
    // transcript the moment it is there: the user's clipboard still comes back.
    void clipboardManagerStillGetsTheClipboardBack()
    {
        focusField();
        m_field->clear();
        QProcess manager;
        manager.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        manager.start(QStringLiteral("bash"), {QStringLiteral(MURMO_CLIPBOARD_MANAGER_STAND_IN)});
        QVERIFY(manager.waitForStarted(kLongWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kLongWaitMs);
        QCOMPARE(QGuiApplication::clipboard()->text(), kKnownClipboard);

        const QString heard = QStringLiteral("Copied by a manager.");
        setStandIn(heard);
        dictate(m_beep);
        const bool dictated = !QTest::currentTestFailed();
        const bool pasted = QTest::qWaitFor([&] { return m_field->text() == expectedPaste(heard); }, kLongWaitMs);
        // Given back by us, then copied by the manager in its turn.
        const bool givenBack = QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == kKnownClipboard; },
                                               kLongWaitMs);
        manager.kill();
        manager.waitForFinished();
        QGuiApplication::clipboard()->setText(kKnownClipboard);
        QVERIFY(dictated);
        QVERIFY2(pasted, qPrintable(m_field->text()));
        QVERIFY2(givenBack, qPrintable(QGuiApplication::clipboard()->text()));
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }

    // Right Alt held again right after the release, for 5 s, while the first
    // dictation is on its way to its paste: the hold records a second
    // dictation, the first text goes out once the key is up (never into the
    // hold, where Ctrl+V would arrive as Ctrl+Alt+V), the second after it,
    // and both are in History in that order. The clipboard comes back after.
    void secondHoldWhileTheFirstIsReadyToPaste()
    {
        focusField();
        m_field->clear();
        const QString first = QStringLiteral("Pasted after the second hold.");
        const QString second = QStringLiteral("Said during the second hold.");
        const QString firstRead = m_dir.filePath(QStringLiteral("first-transcription.pid"));
        QFile::remove(firstRead);
        // Long enough to press the key again meanwhile, however busy the machine.
        setStandIn(first, 5.0, firstRead);
        const int entriesBefore = m_flow->history()->entries().size();
        int recordings = 0;
        QString lastTranscriptAtTheSecondHold;
        QMetaObject::Connection watch = connect(m_flow.get(), &DictationFlowManager::stateChanged, this,
                                                [&](const DictationState &state) {
                                                    if (!state.is(DictationState::Kind::recording))
                                                        return;
                                                    if (++recordings == 2)
                                                        lastTranscriptAtTheSecondHold = m_flow->lastTranscript();
                                                });
        dictate(m_beep);
        const bool dictated = !QTest::currentTestFailed();
        // The first dictation is on its way: its whisper-cli has read its words.
        const bool transcribing = QTest::qWaitFor([&] { return QFile::exists(firstRead); }, kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}));
        const bool recording = QTest::qWaitFor([&] { return recordings == 2; }, kLongWaitMs);
        // The second transcription, after this hold, says these.
        setStandIn(second);
        // The first text is in and waits for the key to come up; a paste into
        // the hold would come at once.
        const bool firstIn = QTest::qWaitFor([&] { return m_flow->lastTranscript() == expectedPaste(first); },
                                             kLongWaitMs);
        QTest::qWait(1000);
        const QString duringTheHold = m_field->text();
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));
        const QString both = expectedPaste(first) + expectedPaste(second);
        const bool pasted = QTest::qWaitFor([&] { return m_field->text() == both; }, kLongWaitMs);
        disconnect(watch);
        QVERIFY(dictated);
        QVERIFY(transcribing);
        QVERIFY(recording);
        QVERIFY2(lastTranscriptAtTheSecondHold != expectedPaste(first),
                 "the first text was in before the second hold began: nothing to hold back");
        QVERIFY(firstIn);
        QCOMPARE(duringTheHold, QString());
        QVERIFY2(pasted, qPrintable(m_field->text()));
        QCOMPARE(m_flow->history()->entries().size(), entriesBefore + 2);
        // Each is named once the field has read it.
        QTRY_VERIFY_WITH_TIMEOUT(m_flow->history()->entries().at(0).pasteTargetAppName.has_value()
                                     && m_flow->history()->entries().at(1).pasteTargetAppName.has_value(),
                                 kLongWaitMs);
        const QList<HistoryEntry> entries = m_flow->history()->entries();
        QCOMPARE(entries.at(1).rawText, first);
        QCOMPARE(entries.at(0).rawText, second);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }

    // Two dictations back to back into a field of another program that is
    // busy 0.9 s on every key press with Ctrl, so that it asks for the text
    // about 1.8 s after the keystroke, later than the hand-back's second; the
    // second hold begins 0.15 s after the first release. The field gets each
    // text once, in the order said: the second text goes out only once the
    // field has asked for the first (or the wait for it is over). Without a
    // clipboard manager both entries name the field. A manager that takes a
    // copy of each new text serves the field in Murmo's place: the field
    // still gets the right texts, and no entry claims a read Murmo did not see.
    void aSlowFieldGetsBackToBackDictationsOnceEachInOrder_data()
    {
        QTest::addColumn<bool>("withManager");
        QTest::newRow("no clipboard manager") << false;
        QTest::newRow("a clipboard manager copies each new text") << true;
    }
    void aSlowFieldGetsBackToBackDictationsOnceEachInOrder()
    {
        QFETCH(bool, withManager);
        QProcess field;
        field.start(QStringLiteral(MURMO_QT_TEXT_FIELD),
                    {QStringLiteral("--busy-ctrl-ms"), QStringLiteral("900"), QStringLiteral("slow field")});
        QVERIFY(field.waitForStarted(kLongWaitMs));
        const auto endField = qScopeGuard([&field] {
            field.kill();
            field.waitForFinished();
        });
        // The field writes its whole text at every change, one line each.
        QByteArray written;
        const auto fieldText = [&] {
            written += field.readAllStandardOutput();
            const qsizetype end = written.lastIndexOf('\n');
            const qsizetype start = end > 0 ? written.lastIndexOf('\n', end - 1) + 1 : 0;
            return end < 0 ? QString() : QString::fromUtf8(written.mid(start, end - start));
        };
        const auto activePid = [] {
            return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")})
                .trimmed()
                .toLongLong();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activePid(), field.processId(), kLongWaitMs);
        QProcess manager;
        const auto endManager = qScopeGuard([&manager] {
            manager.kill();
            manager.waitForFinished();
            QGuiApplication::clipboard()->setText(kKnownClipboard);
        });
        if (withManager) {
            manager.start(QStringLiteral("bash"), {QStringLiteral(MURMO_CLIPBOARD_MANAGER_STAND_IN)});
            QVERIFY(manager.waitForStarted(kLongWaitMs));
            QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), kLongWaitMs);
        }

        const QString first = QStringLiteral("First of two.");
        const QString second = QStringLiteral("Second of two.");
        const QString firstRead = m_dir.filePath(QStringLiteral("first-of-two.pid"));
        QFile::remove(firstRead);
        setStandIn(first, 0.05, firstRead);
        const qsizetype entriesBefore = m_flow->history()->entries().size();
        int recordings = 0;
        QMetaObject::Connection watch = connect(m_flow.get(), &DictationFlowManager::stateChanged, this,
                                                [&](const DictationState &state) {
                                                    if (state.is(DictationState::Kind::recording))
                                                        ++recordings;
                                                });
        const auto forget = qScopeGuard([&watch] { disconnect(watch); });
        QVERIFY(holdRightAlt());
        QTRY_COMPARE_WITH_TIMEOUT(recordings, 1, kLongWaitMs);
        QTest::qWait(250);
        QVERIFY(letGoOfRightAlt());
        // The second hold, 0.15 s after the first release, 0.25 s long.
        QTest::qWait(150);
        QVERIFY(holdRightAlt());
        QTRY_COMPARE_WITH_TIMEOUT(recordings, 2, kLongWaitMs);
        // The first transcription has read its words before the second's
        // are set, however slowly it started.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(firstRead), kLongWaitMs);
        setStandIn(second, 0.05);
        QTest::qWait(250);
        QVERIFY(letGoOfRightAlt());

        const QString both = expectedPaste(first) + expectedPaste(second);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->history()->entries().size(), entriesBefore + 2, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fieldText(), both, kLongWaitMs);
        // Nothing more arrives once both are judged.
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
        QCOMPARE(fieldText(), both);
        const QList<HistoryEntry> entries = m_flow->history()->entries();
        QCOMPARE(entries.at(1).rawText, first);
        QCOMPARE(entries.at(0).rawText, second);
        for (const HistoryEntry &entry : entries.mid(0, 2)) {
            qInfo("%s: the field got it; History names %s", qPrintable(entry.rawText),
                  qPrintable(entry.pasteTargetAppName.value_or(QStringLiteral("no target"))));
            if (!withManager)
                QVERIFY(entry.pasteTargetAppName.has_value());
            if (entry.pasteTargetAppName)
                QCOMPARE(entry.pasteTargetBundleID, std::optional<QString>(QStringLiteral("qt_text_field")));
        }
    }

    // No window has the focus and the window manager's active window is gone
    // (the window that had the focus went away; openbox goes on naming a
    // window that is no longer shown): nobody can read the text, and nobody
    // does. The dictation is not claimed as pasted: its entry names no
    // target and the user is told, rather than "Done" and a target.
    void aDictationWithNoActiveWindowIsNotClaimed()
    {
        QProcess field;
        field.start(QStringLiteral(MURMO_QT_TEXT_FIELD), {QStringLiteral("goes away")});
        QVERIFY(field.waitForStarted(kLongWaitMs));
        m_window->hide();
        const auto showAgain = qScopeGuard([this, &field] {
            field.kill();
            field.waitForFinished();
            m_window->show();
            focusField();
        });
        const auto activePid = [] {
            return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")})
                .trimmed()
                .toLongLong();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activePid(), field.processId(), kLongWaitMs);
        field.kill();
        field.waitForFinished();

        const QString heard = QStringLiteral("Into no window.");
        setStandIn(heard);
        const qsizetype entriesBefore = m_flow->history()->entries().size();
        dictate(m_beep);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(),
                                  DictationState::error(L10n::text(L10n::Key::dictationNotPastedUnread, AppLanguage::en)),
                                  kLongWaitMs);
        QCOMPARE(m_flow->history()->entries().size(), entriesBefore + 1);
        const HistoryEntry entry = m_flow->history()->entries().first();
        QCOMPARE(entry.rawText, heard);
        QCOMPARE(entry.pasteTargetAppName, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }

    // A shell that does not bracket pastes (dash) runs a line the moment its
    // line break arrives: in a terminal a transcript of two lines arrives as
    // one, and nothing runs until the user presses Enter.
    void multiLineTranscriptIntoAShellRunsNothing()
    {
        QTemporaryDir shellDir;
        QVERIFY(shellDir.isValid());
        const QString first = shellDir.filePath(QStringLiteral("ran-first"));
        const QString second = shellDir.filePath(QStringLiteral("ran-second"));
        const QString heard = QStringLiteral("touch %1\ntouch %2").arg(first, second);
        m_settings->setRefinementEnabled(false); // the text as said, paths and all
        setStandIn(heard);
        QProcess xterm;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("ENV"));
        xterm.setProcessEnvironment(environment);
        xterm.setWorkingDirectory(shellDir.path());
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("dash"), QStringLiteral("-i")});
        QVERIFY(xterm.waitForStarted(kLongWaitMs));
        const auto activePid = [] {
            return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")})
                .trimmed()
                .toLongLong();
        };
        const int entriesBefore = m_flow->history()->entries().size();
        const bool active = QTest::qWaitFor([&] { return activePid() == xterm.processId(); }, kLongWaitMs);
        if (active)
            dictate(m_beep);
        const bool dictated = active && !QTest::currentTestFailed();
        // The paste has its outcome.
        const bool handed = QTest::qWaitFor(
            [&] {
                return m_flow->history()->entries().size() == entriesBefore + 1
                    && (m_flow->state().is(DictationState::Kind::done) || m_flow->state().isError());
            },
            kLongWaitMs);
        QTest::qWait(1500); // time for the shell to run what it got, were it a command
        const bool ranAtOnce = QFile::exists(first) || QFile::exists(second);
        // The whole transcript waits on the prompt as one line; Enter runs it.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
        const bool ranOnEnter = QTest::qWaitFor([&] { return QFile::exists(first) && QFile::exists(second); },
                                                kLongWaitMs);
        xterm.kill();
        xterm.waitForFinished();
        m_settings->setRefinementEnabled(true);
        QVERIFY(active);
        QVERIFY(dictated);
        QVERIFY(handed);
        QVERIFY(!ranAtOnce);
        QVERIFY(ranOnEnter);
        QCOMPARE(m_flow->history()->entries().first().refinedText, heard);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kKnownClipboard, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }

    // With a German layout Right Alt is AltGr and AltGr+Q types "@": that
    // hold must not dictate.
    void altGrChordProcessesNothing()
    {
        focusField();
        m_field->clear();
        QVERIFY(run(QStringLiteral("setxkbmap"), {QStringLiteral("de")}));
        auto usAgain = qScopeGuard([] { run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); });
        const int entriesBefore = m_flow->history()->entries().size();
        QFile::remove(m_analysis);
        setStandIn(QStringLiteral("must never be pasted"));
        QStringList states;
        QMetaObject::Connection watch = connect(m_flow.get(), &DictationFlowManager::stateChanged, this,
                                                [&](const DictationState &state) { states << QString::number(int(state.kind())); });
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::recording(), kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("24")}));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));
        const bool typed = QTest::qWaitFor([&] { return m_field->text() == QStringLiteral("@"); }, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
        QTest::qWait(1500); // long enough for a transcription and a paste to show, were one under way
        disconnect(watch);
        usAgain.dismiss();
        QVERIFY(run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}));

        QVERIFY2(typed, qPrintable(m_field->text()));
        QCOMPARE(m_field->text(), QStringLiteral("@"));
        QCOMPARE(states, (QStringList{QString::number(int(DictationState::Kind::recording)),
                                      QString::number(int(DictationState::Kind::idle))}));
        QCOMPARE(m_flow->history()->entries().size(), entriesBefore);
        QVERIFY(!QFile::exists(m_analysis)); // whisper-cli never ran
        QCOMPARE(QGuiApplication::clipboard()->text(), kKnownClipboard);
    }

    // The sound server dies while Right Alt is held: what was recorded
    // before is transcribed and pasted, and then the user is told that part
    // of it may be missing. A press while it is away fails at once, says
    // why, and leaves no recording behind. Last: the server stays away.
    void theSoundServerDyingDuringAHold()
    {
        focusField();
        m_field->clear();
        const QString heard = QStringLiteral("Cut short by the sound server.");
        setStandIn(heard);
        const int entriesBefore = m_flow->history()->entries().size();
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::recording(), kLongWaitMs);
        QVERIFY(run(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("vsink"), m_beep}));
        QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pulseaudio.pid"));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const int server = pidFile.readAll().split(' ').first().trimmed().toInt();
        QVERIFY(server > 0 && ::kill(server, SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!run(QStringLiteral("pactl"), {QStringLiteral("info")}, 5000), kLongWaitMs);
        QTest::qWait(1000); // the hold goes on without a server
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));

        const DictationState cut = DictationState::done(L10n::text(L10n::Key::stateRecordingCut, AppLanguage::en));
        QTRY_COMPARE_WITH_TIMEOUT(m_field->text(), expectedPaste(heard), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), cut, kLongWaitMs);
        QCOMPARE(m_flow->history()->entries().size(), entriesBefore + 1);
        QCOMPARE(m_flow->history()->entries().first().rawText, heard);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);

        const QDir cache(AudioCacheStore().rootDirectoryURL());
        const QStringList recordings = cache.entryList({QStringLiteral("*.wav")}, QDir::Files);
        QVERIFY(!recordings.isEmpty());
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}));
        const bool failed = QTest::qWaitFor([&] { return m_flow->state().isError(); }, kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));
        QVERIFY2(failed, qPrintable(m_flow->state().message()));
        // Said as it is: the server is away, and Murmo reconnects by itself.
        QCOMPARE(m_flow->state(),
                 DictationState::error(L10n::text(L10n::Key::stateSoundServerAway, AppLanguage::en)));
        QCOMPARE(cache.entryList({QStringLiteral("*.wav")}, QDir::Files), recordings);
        QTRY_COMPARE_WITH_TIMEOUT(m_flow->state(), DictationState::idle(), kLongWaitMs);
    }
};

MURMO_QUICK_EXIT_TEST_MAIN(TestEndToEndDictation)
#include "tst_e2e_dictation.moc"
