// The murmo program itself, as a user starts it: on the headless desktop with
// a tray host it shows its tray icon and a press of Right Alt dictates into
// the focused field of another program (this test); without any display it
// still starts, on the offscreen platform. Both runs log where whisper-cli and
// the model were found, and both end cleanly on SIGTERM.
// Run it under scripts/with-test-desktop --tray.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

constexpr int kLongWaitMs = 30000;

// One run of the murmo program with its own data, config and cache folders.
class AppRun
{
public:
    explicit AppRun(const QString &home) : m_home(home) {}

    QString dataFolder() const { return m_home + QStringLiteral("/data/Murmo"); }

    // Presets the tools, the transcription language and no language model, so
    // the run does not depend on what is installed on the machine.
    bool writePreferences(const QString &binary, const QString &model) const
    {
        if (!QDir().mkpath(m_home + QStringLiteral("/config/Murmo")))
            return false;
        QFile file(m_home + QStringLiteral("/config/Murmo/preferences.json"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QJsonObject preferences{{"murmo.whisperBinaryPath", binary},
                                      {"murmo.modelPath", model},
                                      {"murmo.language", "en"},
                                      {"murmo.refinementEnabled", false},
                                      {"murmo.uiLanguage", "en"}};
        return file.write(QJsonDocument(preferences).toJson()) > 0;
    }

    void start(bool headless)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (headless) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_home);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(QStringLiteral(MURMO_APP_BINARY), {});
    }

    QStringList lines() const { return QString::fromUtf8(m_output).split(QLatin1Char('\n')); }
    QString output() const { return QString::fromUtf8(m_output); }
    QProcess &process() { return m_process; }

    // SIGTERM, as a session ending or a service manager sends it.
    bool terminate()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        QElapsedTimer elapsed;
        elapsed.start();
        while (m_process.state() != QProcess::NotRunning && elapsed.elapsed() < kLongWaitMs)
            QTest::qWait(10);
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }

    ~AppRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QString m_home;
    QProcess m_process;
    QByteArray m_output;
};

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(kLongWaitMs);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(kLongWaitMs))
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    while (process.state() != QProcess::NotRunning && elapsed.elapsed() < kLongWaitMs)
        QTest::qWait(5);
    return process.state() == QProcess::NotRunning && process.exitCode() == 0;
}

// Whether a window of class "Murmo" sits inside the tray host's panel.
bool trayIconEmbedded()
{
    const QStringList tree = output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                 .split(QLatin1Char('\n'));
    qsizetype panelIndent = -1;
    for (const QString &line : tree) {
        const qsizetype indent = line.size() - line.trimmed().size();
        if (line.contains(QStringLiteral("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent < 0)
            continue;
        if (indent <= panelIndent)
            panelIndent = -1;
        else if (line.contains(QStringLiteral("(\"murmo\" \"Murmo\")")))
            return true;
    }
    return false;
}

QStringList recordings(const QString &dataFolder)
{
    return QDir(dataFolder + QStringLiteral("/audio-cache"))
        .entryList({QStringLiteral("recording-*.wav")}, QDir::Files);
}

} // namespace

class TestApp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_model;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("PULSE_SERVER"),
                 "run under scripts/with-test-desktop --tray");
        QVERIFY(m_dir.isValid());
        m_model = m_dir.filePath(QStringLiteral("ggml-stand-in.bin"));
        QFile model(m_model);
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("stand-in model");
    }

    void startsWithoutAnyDisplay()
    {
        AppRun app(m_dir.filePath(QStringLiteral("headless")));
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model));
        app.start(true);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        const QStringList lines = app.lines();
        QVERIFY2(lines.contains(QStringLiteral("Murmo: whisper-cli found at %1; model found at %2")
                                    .arg(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model)),
                 qPrintable(app.output()));
        QVERIFY2(lines.contains(QStringLiteral("Murmo: ready; hold Right Alt to dictate (global key unavailable "
                                               "in this session); no system tray")),
                 qPrintable(app.output()));
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    void missingToolsAreNamed()
    {
        AppRun app(m_dir.filePath(QStringLiteral("missing")));
        const QString nowhere = m_dir.filePath(QStringLiteral("nowhere/ggml-large-v3.bin"));
        QVERIFY(app.writePreferences(m_dir.filePath(QStringLiteral("nowhere/whisper-cli")), nowhere));
        app.start(true);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        // The binary falls back to the search's answer, which may exist on a
        // developer's machine; the stored model path is kept as it is.
        static const QRegularExpression line(
            QStringLiteral("^Murmo: whisper-cli (found at|missing \\(looked at) .+; model missing \\(looked at %1\\)$")
                .arg(QRegularExpression::escape(nowhere)));
        bool seen = false;
        for (const QString &l : app.lines())
            seen = seen || line.match(l).hasMatch();
        QVERIFY2(seen, qPrintable(app.output()));
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    void dictatesIntoTheFocusedFieldWithATrayIcon()
    {
        QLineEdit field;
        field.setWindowTitle(QStringLiteral("Murmo app test target"));
        field.setGeometry(200, 300, 600, 40);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field, kLongWaitMs));
        field.setFocus();

        const QString heard = QStringLiteral("Hello from the whole app.");
        QFile control(m_model + QStringLiteral(".fake.json"));
        QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
        control.write(QJsonDocument(QJsonObject{{"mode", "transcript"}, {"text", heard}}).toJson());
        control.close();

        AppRun app(m_dir.filePath(QStringLiteral("desktop")));
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QVERIFY2(app.lines().contains(QStringLiteral("Murmo: ready; hold Right Alt to dictate")),
                 qPrintable(app.output()));
        QTRY_VERIFY_WITH_TIMEOUT(trayIconEmbedded(), kLongWaitMs);

        // The key goes down; once the recording holds audio, it comes up.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}));
        QTRY_VERIFY2_WITH_TIMEOUT(recordings(app.dataFolder()).size() == 1, qPrintable(app.output()), kLongWaitMs);
        const QString recording =
            app.dataFolder() + QStringLiteral("/audio-cache/") + recordings(app.dataFolder()).first();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording).size() > 16000, kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));

        QTRY_COMPARE_WITH_TIMEOUT(field.text(), heard, kLongWaitMs);
        QFile history(app.dataFolder() + QStringLiteral("/history.json"));
        QTRY_VERIFY_WITH_TIMEOUT(history.exists(), kLongWaitMs);
        QVERIFY(history.open(QIODevice::ReadOnly));
        const QJsonDocument entries = QJsonDocument::fromJson(history.readAll());
        QVERIFY2(entries.isArray() && entries.array().size() == 1, qPrintable(app.output()));
        QCOMPARE(entries.array().first().toObject().value(QStringLiteral("refinedText")).toString(), heard);
        // Nothing of what was said reaches the log.
        QVERIFY(!app.output().contains(heard));

        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }
};

QTEST_MAIN(TestApp)
#include "tst_e2e_app.moc"
