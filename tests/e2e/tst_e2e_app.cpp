// The murmo program itself, as a user starts it: on the headless desktop with
// a tray host it shows its tray icon and a press of Right Alt dictates into
// the focused field of another program (this test); a click on the icon opens
// the popup, which opens the Studio and quits; without any display it still
// starts, on the offscreen platform. The runs log where whisper-cli and the
// model were found, and end cleanly on SIGTERM or Quit, also while whisper-cli,
// the language model or the Health page's probe still waits, keeping what was
// dictated; whisper-cli never outlives them, not even a murmo killed outright.
// Run it under scripts/with-test-desktop --tray.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <optional>

#include "core/rulebasedrefiner.h"
#include "fakeollamaserver.h"
#include "privatexserver.h"
#include "testdeadlines.h"

namespace {

const int kLongWaitMs = TestDeadlines::scaled(30000);
// What "at once" means for a quit, on a loaded test machine: far below
// what any of the outside programs it quits on would take to answer.
const int kPromptQuitMs = TestDeadlines::scaled(10000);

// One run of the murmo program with its own data, config and cache folders.
class AppRun
{
public:
    explicit AppRun(const QString &home) : m_home(home) {}

    QString dataFolder() const { return m_home + QStringLiteral("/data/Murmo"); }

    // Presets the tools, the transcription language and no language model, so
    // the run does not depend on what is installed on the machine.
    bool writePreferences(const QString &binary, const QString &model, const QJsonObject &more = {}) const
    {
        if (!QDir().mkpath(m_home + QStringLiteral("/config/Murmo")))
            return false;
        QFile file(m_home + QStringLiteral("/config/Murmo/preferences.json"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QJsonObject preferences{{"murmo.whisperBinaryPath", binary},
                                {"murmo.modelPath", model},
                                {"murmo.language", "en"},
                                {"murmo.refinementEnabled", false},
                                {"murmo.uiLanguage", "en"}};
        for (auto it = more.begin(); it != more.end(); ++it)
            preferences.insert(it.key(), it.value());
        return file.write(QJsonDocument(preferences).toJson()) > 0;
    }

    void start(bool headless, const QStringList &logRules = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!logRules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), logRules.join(QLatin1Char(';')));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!m_display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), m_display);
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
            env.insert(it.key(), it.value());
        if (headless) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        m_process.setProcessEnvironment(env);
        if (m_fileSizeLimit > 0) {
            const rlim_t limit = rlim_t(m_fileSizeLimit);
            m_process.setChildProcessModifier([limit] {
                rlimit small{};
                ::getrlimit(RLIMIT_FSIZE, &small);
                small.rlim_cur = limit;
                ::setrlimit(RLIMIT_FSIZE, &small);
            });
        }
        if (m_ignoreHangUp)
            m_process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        m_process.setWorkingDirectory(m_home);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(m_program, m_arguments);
    }

    // Another build of the program, with its arguments, from the next start on.
    void setProgram(const QString &program, const QStringList &arguments)
    {
        m_program = program;
        m_arguments = arguments;
    }

    // No file the program writes may grow beyond `bytes` (RLIMIT_FSIZE),
    // from the next start on.
    void setFileSizeLimit(qint64 bytes) { m_fileSizeLimit = bytes; }
    // Started with SIGHUP ignored, as nohup starts a program.
    void ignoreHangUp() { m_ignoreHangUp = true; }
    // The X server it talks to, from the next start on (default: the desktop's).
    void setDisplay(const QString &display) { m_display = display; }
    // One more variable of its environment, from the next start on.
    void setEnvironment(const QString &name, const QString &value) { m_environment.insert(name, value); }

    QStringList lines() const { return QString::fromUtf8(m_output).split(QLatin1Char('\n')); }
    QString output() const { return QString::fromUtf8(m_output); }
    QProcess &process() { return m_process; }

    // Waits for the program to end by itself; its exit code, or -1.
    int waitForExit()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (m_process.state() != QProcess::NotRunning && elapsed.elapsed() < kLongWaitMs)
            QTest::qWait(10);
        if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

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

    // How long the program took to end after `quit` was called, or -1 when
    // it did not end within kLongWaitMs.
    template <typename Quit>
    qint64 timeTheEnd(Quit &&quit)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        quit();
        while (m_process.state() != QProcess::NotRunning && elapsed.elapsed() < kLongWaitMs)
            QTest::qWait(5);
        return m_process.state() == QProcess::NotRunning ? elapsed.elapsed() : -1;
    }

    qint64 signalAndTimeTheEnd(int signal)
    {
        return timeTheEnd([this, signal] { ::kill(pid_t(m_process.processId()), signal); });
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
    qint64 m_fileSizeLimit = 0;
    bool m_ignoreHangUp = false;
    QString m_display;
    QMap<QString, QString> m_environment;
    QString m_program = QStringLiteral(MURMO_APP_BINARY);
    QStringList m_arguments;
};

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(kLongWaitMs);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Runs a program to its end; on `display` when one is given.
bool run(const QString &program, const QStringList &arguments, const QString &display = QString())
{
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    if (!process.waitForStarted(kLongWaitMs))
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    while (process.state() != QProcess::NotRunning && elapsed.elapsed() < kLongWaitMs)
        QTest::qWait(5);
    return process.state() == QProcess::NotRunning && process.exitCode() == 0;
}

// The window of the tray icon inside the tray host's panel, 0 when there is none.
qulonglong trayIconWindow()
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
            return line.trimmed().section(QLatin1Char(' '), 0, 0).toULongLong(nullptr, 16);
    }
    return 0;
}

// Whether a window of class "Murmo" sits inside the tray host's panel.
bool trayIconEmbedded()
{
    return trayIconWindow() != 0;
}

// Whether the desktop has a tray host (scripts/with-test-desktop --tray starts trayer).
bool trayHostRunning()
{
    return output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
        .contains(QStringLiteral("(\"panel\" \"trayer\")"));
}

// The mapped windows whose name is exactly `name`.
QStringList visibleWindows(const QString &name)
{
    return output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QLatin1Char('^') + name + QLatin1Char('$')})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect windowGeometry(const QString &window)
{
    QRect geometry;
    const QStringList lines =
        output(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QStringLiteral("X=")))
            geometry.moveLeft(value);
        else if (line.startsWith(QStringLiteral("Y=")))
            geometry.moveTop(value);
        else if (line.startsWith(QStringLiteral("WIDTH=")))
            geometry.setWidth(value);
        else if (line.startsWith(QStringLiteral("HEIGHT=")))
            geometry.setHeight(value);
    }
    return geometry;
}

QString activeWindow()
{
    return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
}

bool click(const QPoint &at)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                           QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// In the dark appearance the one wide light area of the popup is its
// prominent button, Open Studio: the middle of the first run of rows that
// are mostly light.
std::optional<QPoint> prominentButton(const QRect &popup)
{
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, popup.x(), popup.y(), popup.width(), popup.height())
                            .toImage();
    int first = -1;
    for (int y = 0; y < shot.height(); ++y) {
        int light = 0;
        for (int x = 0; x < shot.width(); ++x)
            light += qGray(shot.pixel(x, y)) > 200 ? 1 : 0;
        const bool band = light > shot.width() * 6 / 10;
        if (band && first < 0)
            first = y;
        if (!band && first >= 0) {
            if (y - first >= 12)
                return popup.topLeft() + QPoint(popup.width() / 2, (first + y) / 2);
            first = -1;
        }
    }
    return std::nullopt;
}

// The mean grey (0 black ... 255 white) of a part of the screen.
// The mean grey of a picture, or of one part of it.
int meanGrey(const QImage &shot, QRect area = QRect())
{
    area = area.isNull() ? shot.rect() : area.intersected(shot.rect());
    if (shot.isNull() || area.isEmpty())
        return -1;
    qint64 sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(shot.pixel(x, y));
    return int(sum / (qint64(area.width()) * area.height()));
}

QImage screenShot(const QRect &area = QRect())
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return area.isNull() ? screen->grabWindow(0).toImage()
                         : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

int meanGrey(const QRect &area)
{
    return meanGrey(screenShot(area));
}

int windowGrey(const QString &window)
{
    return meanGrey(windowGeometry(window));
}

QStringList recordings(const QString &dataFolder)
{
    return QDir(dataFolder + QStringLiteral("/audio-cache"))
        .entryList({QStringLiteral("recording-*.wav")}, QDir::Files);
}

// Holds Right Alt until the new recording holds half a second of audio,
// then lets it go unless told to keep holding it. On `display` when given.
bool dictate(const QString &dataFolder, const QString &display = QString(), bool release = true)
{
    const qsizetype before = recordings(dataFolder).size();
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}, display))
        return false;
    QString recording;
    const bool recorded = QTest::qWaitFor(
        [&] {
            const QStringList now = recordings(dataFolder);
            if (now.size() <= before)
                return false;
            // The newest one is the file that grows.
            for (const QString &name : now)
                if (QFileInfo(dataFolder + QStringLiteral("/audio-cache/") + name).size() > 16000)
                    recording = name;
            return !recording.isEmpty() && now.size() > before;
        },
        kLongWaitMs);
    if (!release)
        return recorded;
    return run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}, display) && recorded;
}

// Lets Right Alt up on the test desktop, whether it is down or not.
void letRightAltUp()
{
    run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")});
}

QJsonArray historyOf(const QString &dataFolder)
{
    QFile file(dataFolder + QStringLiteral("/history.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}

// A stored preference's value, as the preferences file holds it.
QJsonValue preference(const QString &home, const QString &key)
{
    QFile file(home + QStringLiteral("/config/Murmo/preferences.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonValue entry = QJsonDocument::fromJson(file.readAll()).object().value(key);
    return entry.isObject() ? entry.toObject().value(QStringLiteral("value")) : entry;
}

// A stand-in whisper-cli of its own for one test: its model file, and the
// control file next to it that says how the stand-in behaves.
QString standInModel(const QString &home, const QJsonObject &behaviour)
{
    if (!QDir().mkpath(home))
        return QString();
    const QString model = home + QStringLiteral("/ggml-stand-in.bin");
    QFile modelFile(model);
    QFile control(model + QStringLiteral(".fake.json"));
    if (!modelFile.open(QIODevice::WriteOnly) || modelFile.write("stand-in model") <= 0
        || !control.open(QIODevice::WriteOnly) || control.write(QJsonDocument(behaviour).toJson()) <= 0)
        return QString();
    return model;
}

qint64 pidIn(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

// Whether the process has ended: gone, or a zombie its new parent has not
// reaped yet (a container's first process may never do so).
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 'X';
    return state == 'Z' || state == 'X';
}

// Ends a stand-in whisper-cli that a failing test left behind, and only
// that: the process id must still name the stand-in.
void endLeftoverStandIn(qint64 pid)
{
    if (pid <= 0 || processEnded(pid))
        return;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly)
        && cmdline.readAll().startsWith(QFile::encodeName(QStringLiteral(MURMO_FAKE_WHISPER_CLI))))
        ::kill(pid_t(pid), SIGKILL);
}

// Preferences that refine each dictation through `ollama`, waited for two
// minutes.
QJsonObject refiningThrough(const FakeOllamaServer &ollama)
{
    return {{"murmo.refinementEnabled", true},
            {"murmo.ollamaEndpoint", ollama.url().toString()},
            {"murmo.ollamaTimeout", 120},
            {"murmo.onboarding.completed", true}};
}

// The one entry a quit leaves of a dictation it cut short in its refinement:
// what was heard, refined by the filler rules, and not claimed as pasted.
void checkKeptAsAQuitKeepsIt(const QJsonArray &history, const QString &heard, const QString &output)
{
    QVERIFY2(history.size() == 1, qPrintable(output));
    const QJsonObject entry = history.first().toObject();
    QCOMPARE(entry.value(QStringLiteral("rawText")).toString(), heard);
    QCOMPARE(entry.value(QStringLiteral("refinedText")).toString(), RuleBasedRefiner().refine(heard));
    QVERIFY2(!entry.contains(QStringLiteral("pasteTargetAppName")), qPrintable(QJsonDocument(entry).toJson()));
}

// A whisper-cli that is a shell script running the stand-in as its own
// child, as a packaged whisper.cpp or a user's wrapper may be.
QString wrapperScript(const QString &folder)
{
    const QString path = folder + QStringLiteral("/whisper-cli-wrapper");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write("#!/bin/sh\n\"" MURMO_FAKE_WHISPER_CLI "\" \"$@\"\nstatus=$?\nexit $status\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

bool clickIn(const QString &window, const QPoint &at)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                           QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                                           QStringLiteral("1")});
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

    // Whatever a row's outcome, Right Alt is up for the next one (a row that
    // fails while the key is held would otherwise leave it down, and every
    // press after it would be no press at all).
    void cleanup() { letRightAltUp(); }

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

    // A first start, with nothing set up yet, opens the Studio with the
    // onboarding wizard; the tray icon is there too.
    void aFreshStartShowsTheWizard()
    {
        if (!trayHostRunning())
            QSKIP("needs a tray host: run under scripts/with-test-desktop --tray");
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("fresh"))));
        AppRun app(m_dir.filePath(QStringLiteral("fresh")));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(trayIconEmbedded(), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).size(), 1, kLongWaitMs);
        // The wizard's title is "Welcome to Murmo" in the language the start picked.
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("(Welcome to Murmo|Bine ai venit in Murmo)")).size(), 1,
                                  kLongWaitMs);
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    // Without a tray host there is nothing to click: the Studio opens at
    // every start, and the icon comes once a tray starts.
    void withoutATrayTheStudioOpensAndTheIconComesLater()
    {
        if (trayHostRunning())
            QSKIP("needs a desktop without a tray host: run under scripts/with-test-desktop without --tray");
        AppRun app(m_dir.filePath(QStringLiteral("no-tray")));
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model,
                                     {{"murmo.onboarding.completed", true}}));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QVERIFY2(app.output().contains(QStringLiteral("; no system tray yet")), qPrintable(app.output()));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).size(), 1, kLongWaitMs);
        QVERIFY(visibleWindows(QStringLiteral("Welcome to Murmo")).isEmpty());
        QVERIFY(!trayIconEmbedded());

        QProcess tray;
        tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--width"), QStringLiteral("10"),
                                              QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(tray.waitForStarted(kLongWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(trayIconEmbedded(), kLongWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: a system tray is there now")),
                                  qPrintable(app.output()), kLongWaitMs);
        QVERIFY2(app.terminate(), qPrintable(app.output()));
        tray.terminate();
        tray.waitForFinished(kLongWaitMs);
    }

    void dictatesIntoTheFocusedFieldWithATrayIcon()
    {
        if (!trayHostRunning())
            QSKIP("needs a tray host: run under scripts/with-test-desktop --tray");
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
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model,
                                     {{"murmo.onboarding.completed", true}}));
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

    // A murmo killed outright moments after a dictation's text showed in the
    // field keeps that dictation: its entry reached history.json within a
    // tenth of a second of the text being final, and once the field has read
    // the text the entry names the program it went to.
    void aDictationSurvivesAKillRightAfterItsText_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("targetNamed");
        QTest::newRow("killed 0.2 s after the text") << 200 << false;
        QTest::newRow("killed 1 s after the text") << 1000 << true;
        QTest::newRow("killed 2.5 s after the text") << 2500 << true;
    }

    void aDictationSurvivesAKillRightAfterItsText()
    {
        if (!trayHostRunning())
            QSKIP("needs a tray host: run under scripts/with-test-desktop --tray");
        QFETCH(int, afterMs);
        QFETCH(bool, targetNamed);
        QLineEdit field;
        field.setWindowTitle(QStringLiteral("Murmo kill test target"));
        field.setGeometry(200, 300, 600, 40);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field, kLongWaitMs));
        field.setFocus();

        const QString heard = QStringLiteral("Kept whatever comes next.");
        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("killed-after-text-%1").arg(++runs));
        const QString model = standInModel(home, {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.onboarding.completed", true}}));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);

        QElapsedTimer sinceText;
        QObject::connect(&field, &QLineEdit::textChanged, &field, [&](const QString &text) {
            if (text == heard && !sinceText.isValid())
                sinceText.start();
        });
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_VERIFY2_WITH_TIMEOUT(sinceText.isValid(), qPrintable(app.output()), kLongWaitMs);
        // The moment of the kill is the case itself, not a wait for Murmo.
        QTest::qWait(int(std::max<qint64>(0, afterMs - sinceText.elapsed())));
        QVERIFY(app.signalAndTimeTheEnd(SIGKILL) >= 0);

        const QJsonArray history = historyOf(app.dataFolder());
        QVERIFY2(history.size() == 1, qPrintable(QStringLiteral("%1 entries on disk").arg(history.size())));
        const QJsonObject entry = history.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("refinedText")).toString(), heard);
        if (targetNamed)
            QVERIFY2(!entry.value(QStringLiteral("pasteTargetAppName")).toString().isEmpty(),
                     qPrintable(QJsonDocument(entry).toJson()));
    }

    // With the appearance set to follow the system, the desktop's settings
    // portal flipping "color-scheme" while Murmo runs re-colours the Studio,
    // the popup and the overlay. The portal is another process, so nothing
    // in Murmo's own process has registered the D-Bus types it needs.
    void followsTheDesktopsLightAndDarkWhileRunning()
    {
        if (!trayHostRunning())
            QSKIP("needs a tray host: run under scripts/with-test-desktop --tray");
        QProcess portal;
        portal.start(QStringLiteral(MURMO_FAKE_SETTINGS_PORTAL), {QStringLiteral("2")});
        QVERIFY(portal.waitForStarted(kLongWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(portal.canReadLine(), kLongWaitMs);
        QCOMPARE(portal.readLine().trimmed(), QByteArray("ready"));
        const auto flip = [&portal](int scheme) {
            portal.write(QByteArray::number(scheme) + '\n');
            QTRY_VERIFY_WITH_TIMEOUT(portal.canReadLine(), kLongWaitMs);
            QCOMPARE(portal.readLine().trimmed(), "changed " + QByteArray::number(scheme));
        };

        AppRun app(m_dir.filePath(QStringLiteral("portal")));
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model,
                                     {{"murmo.appearance", "system"}, {"murmo.onboarding.completed", true}}));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(trayIconWindow() != 0, kLongWaitMs);
        const QString icon = QString::number(trayIconWindow());

        // The Studio, brought forward by a second start, and the overlay of a
        // recording, first in the light the portal states.
        AppRun again(m_dir.filePath(QStringLiteral("portal")));
        again.start(false);
        QCOMPARE(again.waitForExit(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).size(), 1, kLongWaitMs);
        const QString studio = visibleWindows(QStringLiteral("Murmo Studio")).first();
        QTRY_VERIFY_WITH_TIMEOUT(windowGrey(studio) > 160, kLongWaitMs);
        const auto overlayGrey = [](int &grey) {
            const QImage before = screenShot();
            QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}));
            QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo")).size(), 1, kLongWaitMs);
            const QRect area = windowGeometry(visibleWindows(QStringLiteral("Murmo")).first());
            // Painted once its place no longer shows what was there before.
            const int behind = meanGrey(before, area);
            const auto told = qScopeGuard([&] { qInfo("overlay grey %d, its place before it %d", grey, behind); });
            QTRY_VERIFY2_WITH_TIMEOUT((grey = meanGrey(area)) >= 0 && std::abs(grey - behind) > 2,
                                      qPrintable(QStringLiteral("overlay grey %1, before it %2").arg(grey).arg(behind)),
                                      kLongWaitMs);
            // The state's symbol pops in from its first frame on, springing
            // to rest within 0.4 s of the clock.
            QTest::qWait(500);
            grey = meanGrey(area);
            QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));
            QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo")).isEmpty(), kLongWaitMs);
        };
        int lightOverlay = -1;
        overlayGrey(lightOverlay);
        QVERIFY(lightOverlay >= 0);

        // The desktop turns dark.
        flip(1);
        QTRY_VERIFY_WITH_TIMEOUT(windowGrey(studio) < 90, kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                                                QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                                                QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Flow")).size(), 1, kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(windowGrey(visibleWindows(QStringLiteral("Murmo Flow")).first()) < 90, kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Flow")).isEmpty(), kLongWaitMs);
        int darkOverlay = -1;
        overlayGrey(darkOverlay);
        QVERIFY(darkOverlay >= 0);
        // The orb is dark in both looks; its glyph and glow follow the scheme.
        QVERIFY2(darkOverlay + 10 < lightOverlay,
                 qPrintable(QStringLiteral("overlay grey light %1, dark %2").arg(lightOverlay).arg(darkOverlay)));

        // And light again.
        flip(2);
        QTRY_VERIFY_WITH_TIMEOUT(windowGrey(studio) > 160, kLongWaitMs);
        QVERIFY2(app.terminate(), qPrintable(app.output()));
        portal.closeWriteChannel();
        QVERIFY(portal.waitForFinished(kLongWaitMs));
    }

    // Murmo's own windows take a dictation as any program's do: the
    // onboarding's name field, where a new user dictates first. Where nothing
    // of Murmo's takes text (the onboarding's dictation test, its buttons in
    // front), no paste is claimed and the text waits on the clipboard.
    void dictatesIntoItsOwnOnboardingField()
    {
        const QString home = m_dir.filePath(QStringLiteral("own"));
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model));
        const auto setStandIn = [this](const QString &text) {
            QFile control(m_model + QStringLiteral(".fake.json"));
            QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
            control.write(QJsonDocument(QJsonObject{{"mode", "transcript"}, {"text", text}}).toJson());
        };
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        // The first start opens the Studio with the onboarding; a second start
        // brings them forward, the onboarding in front with the keys.
        AppRun again(home);
        again.start(false);
        QCOMPARE(again.waitForExit(), 0);
        const QString title = QStringLiteral("Welcome to Murmo");
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(title).size(), 1, kLongWaitMs);
        const QString wizard = visibleWindows(title).first();
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), wizard, kLongWaitMs);

        // Into the display name, over what it holds.
        QVERIFY(clickIn(wizard, QPoint(260, 198)));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        setStandIn(QStringLiteral("Ana Popescu"));
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_COMPARE_WITH_TIMEOUT(preference(home, QStringLiteral("murmo.profileDisplayName")).toString(),
                                  QStringLiteral("Ana Popescu"), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(historyOf(app.dataFolder()).size(), 1, kLongWaitMs);
        // Named once the field has the text.
        QTRY_COMPARE_WITH_TIMEOUT(
            historyOf(app.dataFolder()).first().toObject().value(QStringLiteral("pasteTargetAppName")).toString(),
            QStringLiteral("Murmo"), kLongWaitMs);

        // On to the dictation test: its buttons have the focus.
        for (const char *step : {"permissions", "dictationTest"}) {
            QVERIFY(clickIn(wizard, QPoint(573, 421)));
            QTRY_COMPARE_WITH_TIMEOUT(preference(home, QStringLiteral("murmo.onboarding.lastStep")).toString(),
                                      QLatin1String(step), kLongWaitMs);
        }
        setStandIn(QStringLiteral("Testing one two three."));
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        // Not pasted: left on the clipboard, and kept without a target.
        QTRY_COMPARE_WITH_TIMEOUT(output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                                   QStringLiteral("clipboard")}),
                                  QStringLiteral("Testing one two three."), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(historyOf(app.dataFolder()).size(), 2, kLongWaitMs);
        const QJsonObject test = historyOf(app.dataFolder()).first().toObject();
        QCOMPARE(test.value(QStringLiteral("refinedText")).toString(), QStringLiteral("Testing one two three."));
        QVERIFY2(!test.contains(QStringLiteral("pasteTargetAppName")), qPrintable(QJsonDocument(test).toJson()));
        QCOMPARE(preference(home, QStringLiteral("murmo.profileDisplayName")).toString(), QStringLiteral("Ana Popescu"));
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    // Under a file-size limit the history save that crosses it fails: murmo
    // keeps running (no SIGXFSZ end), the old history.json stays whole, and
    // the dictation, kept in memory, is saved with the next change once the
    // limit is lifted.
    void aFileSizeLimitFailsTheSaveButKeepsTheDictation()
    {
        QLineEdit field;
        field.setWindowTitle(QStringLiteral("Murmo file size limit target"));
        field.setGeometry(200, 300, 600, 40);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field, kLongWaitMs));
        field.setFocus();

        const QString heard = QStringLiteral("Kept through a full disk.");
        const QString model =
            standInModel(m_dir.filePath(QStringLiteral("file-size-limit-model")), {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());

        // A history of 200 entries, some 240 KB; the limit leaves room for a
        // recording and the cue files, not for the history written again.
        AppRun app(m_dir.filePath(QStringLiteral("file-size-limit")));
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.onboarding.completed", true}}));
        QVERIFY(QDir().mkpath(app.dataFolder()));
        QJsonArray earlier;
        for (int i = 0; i < 200; ++i) {
            const QString text = QStringLiteral("Earlier dictation %1 ").arg(i).repeated(30);
            earlier.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                       {"timestamp", 700000000.0 + i},
                                       {"rawText", text},
                                       {"refinedText", text},
                                       {"language", "en"}});
        }
        const QByteArray before = QJsonDocument(earlier).toJson(QJsonDocument::Compact);
        QVERIFY(before.size() > 200000);
        {
            QFile history(app.dataFolder() + QStringLiteral("/history.json"));
            QVERIFY(history.open(QIODevice::WriteOnly));
            QCOMPARE(history.write(before), before.size());
        }
        app.setFileSizeLimit(160000);
        app.start(false);
        const auto stillRunning = [&app] {
            return app.process().state() != QProcess::NotRunning
                ? QString()
                : QStringLiteral("ended with status %1 (%2)\n%3")
                      .arg(app.process().exitCode())
                      .arg(app.process().exitStatus() == QProcess::CrashExit ? "a signal" : "an exit", app.output());
        };
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")) || !stillRunning().isEmpty(),
                                 kLongWaitMs);
        QVERIFY2(stillRunning().isEmpty(), qPrintable(stillRunning()));

        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), heard, kLongWaitMs);
        const QString failedSave = QStringLiteral("Murmo: could not save history.json: ");
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains(failedSave) || app.process().state() == QProcess::NotRunning,
                                 kLongWaitMs);
        QTest::qWait(500);
        QVERIFY2(stillRunning().isEmpty(), qPrintable(stillRunning()));
        {
            QFile history(app.dataFolder() + QStringLiteral("/history.json"));
            QVERIFY(history.open(QIODevice::ReadOnly));
            QVERIFY(history.readAll() == before);
        }

        // The limit lifted, the next dictation saves both.
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        rlimit current{};
        QVERIFY(::prlimit(pid_t(app.process().processId()), RLIMIT_FSIZE, nullptr, &current) == 0);
        unlimited.rlim_max = current.rlim_max;
        unlimited.rlim_cur = current.rlim_max;
        QVERIFY(::prlimit(pid_t(app.process().processId()), RLIMIT_FSIZE, &unlimited, nullptr) == 0);
        field.clear();
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), heard, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(historyOf(app.dataFolder()).size(), 202, kLongWaitMs);
        const QJsonArray after = historyOf(app.dataFolder());
        int heardCount = 0;
        for (const QJsonValue &entry : after)
            heardCount += entry.toObject().value(QStringLiteral("refinedText")).toString() == heard ? 1 : 0;
        QCOMPARE(heardCount, 2);
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    void trayPopupOpensTheStudioAndQuits()
    {
        if (!trayHostRunning())
            QSKIP("needs a tray host: run under scripts/with-test-desktop --tray");
        AppRun app(m_dir.filePath(QStringLiteral("popup")));
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), m_model,
                                     {{"murmo.appearance", "dark"}, {"murmo.onboarding.completed", true}}));
        app.start(false, {QStringLiteral("murmo.studio.debug=true")});
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(trayIconWindow() != 0, kLongWaitMs);
        // Onboarding done and a tray there: the start shows no window.
        QTest::qWait(1000);
        QVERIFY(visibleWindows(QStringLiteral("Murmo Studio")).isEmpty());

        // The popup comes and goes without taking the focus from the window
        // the user types in, where the next dictation is pasted.
        QLineEdit field;
        field.setWindowTitle(QStringLiteral("Murmo popup test target"));
        field.setGeometry(100, 400, 400, 40);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field, kLongWaitMs));
        const QString fieldWindow = QString::number(field.winId());
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), fieldWindow, kLongWaitMs);
        const QString icon = QString::number(trayIconWindow());
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                                                QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                                                QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Flow")).size(), 1, kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Flow")).isEmpty(), kLongWaitMs);
        QCOMPARE(activeWindow(), fieldWindow);
        field.hide();
        QTest::qWait(300);

        // A left click on the icon maps the popup, 320 wide.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                                                QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                                                QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Flow")).size(), 1, kLongWaitMs);
        const QString popupWindow = visibleWindows(QStringLiteral("Murmo Flow")).first();
        const QRect popup = windowGeometry(popupWindow);
        QCOMPARE(popup.width(), 320);
        QVERIFY2(popup.height() > 200, qPrintable(QStringLiteral("popup %1x%2").arg(popup.width()).arg(popup.height())));

        // Open Studio maps "Murmo Studio" on the command center and makes it active.
        std::optional<QPoint> openStudio;
        QTRY_VERIFY_WITH_TIMEOUT((openStudio = prominentButton(popup)).has_value(), kLongWaitMs);
        QVERIFY(click(*openStudio));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).size(), 1, kLongWaitMs);
        const QString studio = visibleWindows(QStringLiteral("Murmo Studio")).first();
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: Studio shows commandCenter")),
                                  qPrintable(app.output()), kLongWaitMs);
        QVERIFY(visibleWindows(QStringLiteral("Murmo Flow")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), studio, kLongWaitMs);
        const QRect frame = windowGeometry(studio);
        QCOMPARE(frame.size(), QSize(1200, 720));
        // The class the menu entry's StartupWMClass names.
        QVERIFY(output(QStringLiteral("xprop"), {QStringLiteral("-id"), studio, QStringLiteral("WM_CLASS")})
                    .contains(QStringLiteral("\"Murmo\"")));

        // Ctrl+, switches it to Settings.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+comma")}));
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: Studio shows settings")),
                                  qPrintable(app.output()), kLongWaitMs);

        // Closing it (the window manager's close) leaves Murmo running in the tray.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).isEmpty(), kLongWaitMs);
        QTest::qWait(300);
        QCOMPARE(app.process().state(), QProcess::Running);

        // Started again from the menu, Murmo brings the running one's Studio
        // forward instead of listening for the key twice.
        AppRun again(m_dir.filePath(QStringLiteral("popup")));
        again.start(false);
        QCOMPARE(again.waitForExit(), 0);
        QVERIFY2(again.lines().contains(QStringLiteral("Murmo: already running; asked it to open the Studio")),
                 qPrintable(again.output()));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).size(), 1, kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), visibleWindows(QStringLiteral("Murmo Studio")).first(), kLongWaitMs);
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).isEmpty(), kLongWaitMs);

        // Quit, the popup's last row, ends it with status 0.
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                                                QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                                                QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Flow")).size(), 1, kLongWaitMs);
        const QRect reopened = windowGeometry(visibleWindows(QStringLiteral("Murmo Flow")).first());
        QVERIFY(click(QPoint(reopened.x() + 80, reopened.bottom() - 26)));
        QCOMPARE(app.waitForExit(), 0);
    }

    // Quitting while the language model still works on a dictation: the
    // server answers slowly, not at all, or a byte at a time, and Murmo was
    // told to wait two minutes for it. Murmo ends at once, whichever way it
    // is told to (a hang-up too, as a closed terminal or a logout sends it),
    // and the dictation is in the history as any failed refinement leaves
    // it: what was heard, refined by the filler rules.
    void quitDuringRefinementKeepsTheDictation_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("quit");
        QTest::newRow("slow server, SIGTERM") << "slow" << "SIGTERM";
        QTest::newRow("silent server, SIGTERM") << "silent" << "SIGTERM";
        QTest::newRow("trickling server, SIGTERM") << "trickle" << "SIGTERM";
        QTest::newRow("slow server, SIGHUP (the terminal closed)") << "slow" << "SIGHUP";
        QTest::newRow("slow server, Ctrl+Q in the Studio") << "slow" << "Ctrl+Q";
        QTest::newRow("trickling server, the tray's Quit") << "trickle" << "tray";
    }

    void quitDuringRefinementKeepsTheDictation()
    {
        QFETCH(QString, server);
        QFETCH(QString, quit);
        if (quit == QLatin1String("tray") && !trayHostRunning())
            QSKIP("needs a tray host: run under scripts/with-test-desktop --tray");
        FakeOllamaServer ollama;
        QVERIFY(ollama.start());
        FakeOllamaServer::Reply reply = FakeOllamaServer::generateResponse(QStringLiteral("Refined by the model."));
        if (server == QLatin1String("slow"))
            reply.delayMs = 100000;
        else if (server == QLatin1String("silent"))
            reply.hang = true;
        else
            reply = FakeOllamaServer::tricklingReply("{\"response\":\"", 100000, "\"}", 100);
        ollama.setGenerateReply(reply);

        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("quit-refining-%1").arg(++runs));
        const QString heard = QStringLiteral("Um, so the quitting test heard this.");
        // The filler rules change it, so the entry shows which refined it.
        QVERIFY(RuleBasedRefiner().refine(heard) != heard);
        const QString model = standInModel(home, {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model, refiningThrough(ollama)));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        if (quit == QLatin1String("Ctrl+Q")) {
            // The Studio, brought forward by a second start, takes the key.
            AppRun again(home);
            again.start(false);
            QCOMPARE(again.waitForExit(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).size(), 1, kLongWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), visibleWindows(QStringLiteral("Murmo Studio")).first(),
                                      kLongWaitMs);
        }
        if (quit == QLatin1String("tray"))
            QTRY_VERIFY_WITH_TIMEOUT(trayIconWindow() != 0, kLongWaitMs);

        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_COMPARE_WITH_TIMEOUT(ollama.requestCount(), 1, kLongWaitMs);
        if (server == QLatin1String("trickle"))
            QTRY_VERIFY_WITH_TIMEOUT(ollama.bytesStreamed() > 3, kLongWaitMs);

        qint64 took = -1;
        if (quit == QLatin1String("SIGTERM") || quit == QLatin1String("SIGHUP")) {
            took = app.signalAndTimeTheEnd(quit == QLatin1String("SIGTERM") ? SIGTERM : SIGHUP);
        } else if (quit == QLatin1String("Ctrl+Q")) {
            took = app.timeTheEnd([] { run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}); });
        } else {
            const QString icon = QString::number(trayIconWindow());
            QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), icon,
                                                    QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                                                    QStringLiteral("1")}));
            QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Flow")).size(), 1, kLongWaitMs);
            const QRect popup = windowGeometry(visibleWindows(QStringLiteral("Murmo Flow")).first());
            took = app.timeTheEnd([&popup] { click(QPoint(popup.x() + 80, popup.bottom() - 26)); });
        }
        QVERIFY2(took >= 0 && took < kPromptQuitMs,
                 qPrintable(QStringLiteral("ended after %1 ms (-1: not at all)\n%2").arg(took).arg(app.output())));
        qInfo("ended %lld ms after the quit", took);
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);

        checkKeptAsAQuitKeepsIt(historyOf(app.dataFolder()), heard, app.output());
        QVERIFY(!app.output().contains(heard));
    }

    // The X server going away under Murmo (killed, or ended as the end of a
    // session ends it) while it waits, records or refines: Murmo ends as a
    // quit ends it, at once and with status 0, and the dictation that was
    // being refined is in the history as a quit leaves it: what was heard,
    // refined by the filler rules. A recording in progress stays, whole,
    // in the audio cache. So also when the user's logging rules silence
    // every warning, Qt's about the broken connection included: in the
    // environment, or in their qtlogging.ini.
    void losingTheDisplayEndsAsAQuit_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("warningsOff");
        for (const char *state : {"idle", "recording", "refining"}) {
            QTest::addRow("%s, X server killed", state) << QString::fromLatin1(state) << int(SIGKILL) << QString();
            QTest::addRow("%s, X server ended", state) << QString::fromLatin1(state) << int(SIGTERM) << QString();
        }
        for (const char *where : {"QT_LOGGING_RULES", "qtlogging.ini"}) {
            QTest::addRow("refining, X server killed, warnings off in %s", where)
                << QStringLiteral("refining") << int(SIGKILL) << QString::fromLatin1(where);
            QTest::addRow("refining, X server ended, warnings off in %s", where)
                << QStringLiteral("refining") << int(SIGTERM) << QString::fromLatin1(where);
            QTest::addRow("recording, X server killed, warnings off in %s", where)
                << QStringLiteral("recording") << int(SIGKILL) << QString::fromLatin1(where);
        }
    }

    void losingTheDisplayEndsAsAQuit()
    {
        QFETCH(QString, state);
        QFETCH(int, signal);
        QFETCH(QString, warningsOff);
        FakeOllamaServer ollama;
        QVERIFY(ollama.start());
        FakeOllamaServer::Reply reply;
        reply.hang = true;
        ollama.setGenerateReply(reply);
        PrivateXServer server;
        QVERIFY(server.start());

        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("display-lost-%1").arg(++runs));
        const QString heard = QStringLiteral("Um, so the display went away during this.");
        const QString model = standInModel(home, {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model, refiningThrough(ollama)));
        app.setDisplay(server.display());
        QStringList rules{QStringLiteral("murmo.desktop.debug=true")};
        if (warningsOff == QLatin1String("QT_LOGGING_RULES")) {
            rules << QStringLiteral("default.warning=false");
        } else if (warningsOff == QLatin1String("qtlogging.ini")) {
            QVERIFY(QDir().mkpath(home + QStringLiteral("/config/QtProject")));
            QFile ini(home + QStringLiteral("/config/QtProject/qtlogging.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly) && ini.write("[Rules]\n*.warning=false\n") > 0);
        }
        app.start(false, rules);
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: watching Right Alt")),
                                  qPrintable(app.output()), kLongWaitMs);
        // Without a tray on that display, the Studio is open and painted.
        if (state == QLatin1String("recording")) {
            QVERIFY2(dictate(app.dataFolder(), server.display(), false), qPrintable(app.output()));
        } else if (state == QLatin1String("refining")) {
            QVERIFY2(dictate(app.dataFolder(), server.display()), qPrintable(app.output()));
            QTRY_COMPARE_WITH_TIMEOUT(ollama.requestCount(), 1, kLongWaitMs);
        }

        const qint64 took = app.timeTheEnd([&server, signal] { server.end(signal); });
        QVERIFY2(took >= 0 && took < kPromptQuitMs,
                 qPrintable(QStringLiteral("ended after %1 ms (-1: not at all)\n%2").arg(took).arg(app.output())));
        qInfo("ended %lld ms after the X server was told to go", took);
        QVERIFY2(app.process().exitStatus() == QProcess::NormalExit && app.process().exitCode() == 0,
                 qPrintable(QStringLiteral("status %1 (%2)\n%3")
                                .arg(app.process().exitCode())
                                .arg(app.process().exitStatus() == QProcess::NormalExit ? "exited" : "crashed")
                                .arg(app.output())));
        QVERIFY2(app.output().contains(QStringLiteral("Murmo: the X server went away; quitting")),
                 qPrintable(app.output()));
        // The rules still decide what is written: Qt's warning stays out.
        if (!warningsOff.isEmpty())
            QVERIFY2(!app.output().contains(QStringLiteral("The X11 connection broke")), qPrintable(app.output()));

        if (state == QLatin1String("refining"))
            checkKeptAsAQuitKeepsIt(historyOf(app.dataFolder()), heard, app.output());
        else
            QCOMPARE(historyOf(app.dataFolder()).size(), 0);
        if (QTest::currentTestFailed())
            return;
        if (state == QLatin1String("recording")) {
            const QStringList kept = recordings(app.dataFolder());
            QCOMPARE(kept.size(), 1);
            // Closed: the header counts every byte that follows it.
            QFile wav(app.dataFolder() + QStringLiteral("/audio-cache/") + kept.first());
            QVERIFY(wav.open(QIODevice::ReadOnly));
            const QByteArray header = wav.read(8);
            QCOMPARE(header.left(4), QByteArray("RIFF"));
            const quint32 riffSize = quint32(uchar(header[4])) | quint32(uchar(header[5])) << 8
                | quint32(uchar(header[6])) << 16 | quint32(uchar(header[7])) << 24;
            QCOMPARE(qint64(riffSize), wav.size() - 8);
        }
    }

    // A line with the words of Qt's warning about a broken X connection,
    // written by something else in the process while Qt's own connection
    // stands (a library, a connection of its own): Murmo goes on, and the
    // next press dictates.
    void theWordsOfALostDisplayAloneEndNothing_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("as Qt's event loop words it")
            << QStringLiteral("The X11 connection broke (error 1). Did the X11 server die?");
        QTest::newRow("as Qt's Xlib handler words it") << QStringLiteral("The X11 connection broke: I/O error (code 1)");
    }

    void theWordsOfALostDisplayAloneEndNothing()
    {
        QFETCH(QString, line);
        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("words-only-%1").arg(++runs));
        const QString heard = QStringLiteral("Still here after those words.");
        const QString model = standInModel(home, {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());
        const QString request = home + QStringLiteral("/warning-line");
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.onboarding.completed", true}}));
        app.setEnvironment(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(MURMO_WARNING_LINE_PLUGINS));
        app.setEnvironment(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("murmowarningline:") + request);
        app.start(false, {QStringLiteral("murmo.desktop.debug=true")});
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: watching Right Alt")),
                                  qPrintable(app.output()), kLongWaitMs);

        // Whole when it appears: the plugin reads it as soon as it is there.
        QFile text(request + QStringLiteral(".new"));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write(line.toUtf8()) > 0);
        text.close();
        QVERIFY(QFile::rename(text.fileName(), request));
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(line), qPrintable(app.output()), kLongWaitMs);

        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_VERIFY2_WITH_TIMEOUT(historyOf(app.dataFolder()).size() == 1, qPrintable(app.output()), kLongWaitMs);
        QCOMPARE(historyOf(app.dataFolder()).first().toObject().value(QStringLiteral("rawText")).toString(), heard);
        QVERIFY2(!app.output().contains(QStringLiteral("went away")), qPrintable(app.output()));
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    // A press right when Murmo says it is ready is heard. The key's watch
    // is held back at its start here (the program built with a gate the
    // test opens, as a busy desktop holds it back for a second or more):
    // until it is in place Murmo does not say it is ready, and once it says
    // so, a press at that very moment dictates.
    void aPressRightAtReadyIsHeard()
    {
        const QString home = m_dir.filePath(QStringLiteral("ready-press"));
        const QString heard = QStringLiteral("Heard from the moment it said ready.");
        const QString model = standInModel(home, {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());
        const QByteArray gate = QFile::encodeName(home + QStringLiteral("/key-watch-gate"));
        QCOMPARE(::mkfifo(gate.constData(), 0600), 0);
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.onboarding.completed", true}}));
        app.setProgram(QStringLiteral(MURMO_KEY_GATED_APP_BINARY), {QFile::decodeName(gate)});
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: key watch waits at the test's gate")),
                                  qPrintable(app.output()), kLongWaitMs);
        // Held there, the key cannot be heard: nothing says Murmo is ready.
        QVERIFY2(!app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()));

        const int writer = ::open(gate.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "1", 1), ssize_t(1));
        ::close(writer);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_VERIFY2_WITH_TIMEOUT(historyOf(app.dataFolder()).size() == 1, qPrintable(app.output()), kLongWaitMs);
        QCOMPARE(historyOf(app.dataFolder()).first().toObject().value(QStringLiteral("rawText")).toString(), heard);
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    // Another client ends the key watch's own X connection (XKillClient, as
    // xkill does) while the X server lives. Idle: the watch comes back and
    // the next press dictates. With Right Alt held: the recording ends there,
    // closed while the key is still down and growing no more, with one line;
    // once the key is up the dictation is pasted and kept, and the next press
    // dictates too.
    void theKeyWatchComesBackAfterItsConnectionIsKilled_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("idle") << false;
        QTest::newRow("Right Alt held") << true;
    }

    void theKeyWatchComesBackAfterItsConnectionIsKilled()
    {
        QFETCH(bool, held);
        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("watch-killed-%1").arg(++runs));
        const QString heard = QStringLiteral("Said while the key was watched anew.");
        const QString model = standInModel(home, {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.onboarding.completed", true}}));
        app.start(false, {QStringLiteral("murmo.desktop.debug=true"), QStringLiteral("murmo.platform.debug=true")});
        // Each connection of the watch names a resource of its client.
        const auto watchResources = [&app] {
            static const QRegularExpression connected(
                QStringLiteral("^Murmo: global key watch connected: the X client of resource (0x[0-9a-f]+)$"));
            QStringList found;
            for (const QString &line : app.lines()) {
                const QRegularExpressionMatch match = connected.match(line);
                if (match.hasMatch())
                    found << match.captured(1);
            }
            return found;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: watching Right Alt")),
                                  qPrintable(app.output()), kLongWaitMs);
        QCOMPARE(watchResources().size(), 1);

        QString recording;
        // Let up whatever happens here, or the tests after this one start with it held.
        const auto letGo =
            qScopeGuard([] { run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}); });
        if (held) {
            QVERIFY2(dictate(app.dataFolder(), QString(), false), qPrintable(app.output()));
            recording = app.dataFolder() + QStringLiteral("/audio-cache/") + recordings(app.dataFolder()).first();
        }
        QVERIFY(run(QStringLiteral("xkill"), {QStringLiteral("-id"), watchResources().first()}));
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: global key watch lost its X11 connection")),
                                  qPrintable(app.output()), kLongWaitMs);

        if (held) {
            // Closed while the key is down: the header counts every byte that follows it.
            const auto closedSize = [&recording]() -> qint64 {
                QFile wav(recording);
                if (!wav.open(QIODevice::ReadOnly))
                    return -1;
                const QByteArray header = wav.read(8);
                if (header.size() < 8)
                    return -1;
                const quint32 riffSize = quint32(uchar(header[4])) | quint32(uchar(header[5])) << 8
                    | quint32(uchar(header[6])) << 16 | quint32(uchar(header[7])) << 24;
                return qint64(riffSize) == wav.size() - 8 ? wav.size() : -1;
            };
            // The line comes before the recording is closed, but reaches
            // this test through a pipe, which may be read later.
            const QString lostWhileHeld = QStringLiteral("Murmo: Right Alt was held when its watch lost the X "
                                                         "server: the recording ends here, as its release would end it");
            QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(lostWhileHeld), qPrintable(app.output()), kLongWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(closedSize() > 16000,
                                      qPrintable(QStringLiteral("%1 bytes, still recording\n%2")
                                                     .arg(QFileInfo(recording).size())
                                                     .arg(app.output())),
                                      kLongWaitMs);
            const qint64 size = closedSize();
            QCOMPARE(app.lines().filter(QStringLiteral("Right Alt was held when its watch lost the X server")),
                     QStringList{lostWhileHeld});
            QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));
            QTRY_VERIFY2_WITH_TIMEOUT(historyOf(app.dataFolder()).size() == 1, qPrintable(app.output()), kLongWaitMs);
            QCOMPARE(historyOf(app.dataFolder()).first().toObject().value(QStringLiteral("rawText")).toString(), heard);
            QCOMPARE(QFileInfo(recording).size(), size);
            QCOMPARE(recordings(app.dataFolder()).size(), 1);
        }

        // Back on a new connection, the watch hears the next press.
        const bool back = QTest::qWaitFor([&] { return watchResources().size() == 2; }, kLongWaitMs);
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QVERIFY2(back, qPrintable(app.output()));
        QTRY_VERIFY2_WITH_TIMEOUT(historyOf(app.dataFolder()).size() == (held ? 2 : 1), qPrintable(app.output()),
                                  kLongWaitMs);
        QVERIFY2(app.terminate(), qPrintable(app.output()));
    }

    // A library inside Murmo with an X connection of its own (a platform
    // theme, an input method) has it ended by another client (xkill) while
    // the X server lives, with Right Alt held. When the library took the
    // loss upon itself (an exit handler of its own on that connection), it
    // ends nothing of Murmo's: the recording goes on until the key is let
    // go, and the dictation is kept. Left to Xlib, which would end the
    // process with it, Murmo ends as a quit ends it instead, with status 0
    // and the recording whole in the audio cache: whichever thread of the
    // library found the break, and when the library's own handler for the
    // whole process hands the break on to Murmo's, also once the key watch
    // has made a new connection since (that handler stays the one called).
    // So also when the whole X server goes, the library's connection with
    // Murmo's own: whichever of them is found broken first.
    void aLibrarysXConnectionKilledWithRightAltHeld_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("watchReconnected");
        QTest::addColumn<bool>("survives");
        QTest::addColumn<bool>("serverKilled");
        QTest::newRow("its own exit handler, read on the main thread") << "exit-handler" << false << true << false;
        QTest::newRow("its own exit handler, read on a thread of its own")
            << "exit-handler thread" << false << true << false;
        QTest::newRow("left to Xlib, read on the main thread") << "main" << false << false << false;
        QTest::newRow("left to Xlib, read on a thread of its own") << "thread" << false << false << false;
        QTest::newRow("left to Xlib, its handler for the process hands it on")
            << "thread io-handler" << false << false << false;
        QTest::newRow("left to Xlib, its handler for the process hands it on, after the key watch reconnected")
            << "thread io-handler" << true << false << false;
        QTest::newRow("the X server killed, read on the main thread") << "main" << false << false << true;
        QTest::newRow("the X server killed, read on a thread of its own") << "thread" << false << false << true;
    }

    void aLibrarysXConnectionKilledWithRightAltHeld()
    {
        QFETCH(QString, library);
        QFETCH(bool, watchReconnected);
        QFETCH(bool, survives);
        QFETCH(bool, serverKilled);
        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("library-x-connection-%1").arg(++runs));
        const QString heard = QStringLiteral("Said while a library lost its own connection.");
        const QString model = standInModel(home, {{"mode", "transcript"}, {"text", heard}});
        QVERIFY(!model.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.onboarding.completed", true}}));
        app.setEnvironment(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(MURMO_LIBRARY_X_CONNECTION_PLUGINS));
        app.setEnvironment(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("murmolibraryxconnection:") + home);
        // The library's connection goes to the display Murmo's goes to.
        PrivateXServer server;
        QString display;
        if (serverKilled) {
            QVERIFY(server.start());
            display = server.display();
            app.setDisplay(display);
        }
        app.start(false, {QStringLiteral("murmo.desktop.debug=true"), QStringLiteral("murmo.platform.debug=true")});
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: watching Right Alt")),
                                  qPrintable(app.output()), kLongWaitMs);

        // The library opens its connection once Murmo runs.
        {
            QFile request(home + QStringLiteral("/request.new"));
            QVERIFY(request.open(QIODevice::WriteOnly) && request.write(library.toUtf8()) > 0);
            request.close();
            QVERIFY(QFile::rename(request.fileName(), home + QStringLiteral("/request")));
        }
        QFile windowFile(home + QStringLiteral("/window"));
        QTRY_VERIFY2_WITH_TIMEOUT(windowFile.exists(), qPrintable(app.output()), kLongWaitMs);
        QVERIFY(windowFile.open(QIODevice::ReadOnly));
        const QString window = QString::fromLatin1(windowFile.readAll());

        if (watchReconnected) {
            static const QRegularExpression connected(
                QStringLiteral("^Murmo: global key watch connected: the X client of resource (0x[0-9a-f]+)$"));
            QString watch;
            for (const QString &line : app.lines()) {
                const QRegularExpressionMatch match = connected.match(line);
                if (match.hasMatch())
                    watch = match.captured(1);
            }
            QVERIFY2(!watch.isEmpty(), qPrintable(app.output()));
            QVERIFY(run(QStringLiteral("xkill"), {QStringLiteral("-id"), watch}));
            QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: global key watch reconnected")),
                                      qPrintable(app.output()), kLongWaitMs);
        }

        const auto letGo = qScopeGuard(
            [display] { run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}, display); });
        QVERIFY2(dictate(app.dataFolder(), display, false), qPrintable(app.output()));
        const QString recording =
            app.dataFolder() + QStringLiteral("/audio-cache/") + recordings(app.dataFolder()).first();
        if (serverKilled)
            QVERIFY(server.end(SIGKILL));
        else
            QVERIFY(run(QStringLiteral("xkill"), {QStringLiteral("-id"), window}));

        if (survives) {
            QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral(
                                          "library-x-connection: its connection broke; it goes on without it")),
                                      qPrintable(app.output()), kLongWaitMs);
            QVERIFY2(app.lines().contains(QStringLiteral("Murmo: an X connection that a library opened inside Murmo "
                                                         "broke; the library's own exit handler takes its loss")),
                     qPrintable(app.output()));
            // Still recording, for as long as the key is held.
            const qint64 atTheLoss = QFileInfo(recording).size();
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(recording).size() > atTheLoss + 16000, qPrintable(app.output()),
                                      kLongWaitMs);
            QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}));
            QTRY_VERIFY2_WITH_TIMEOUT(historyOf(app.dataFolder()).size() == 1, qPrintable(app.output()), kLongWaitMs);
            QCOMPARE(historyOf(app.dataFolder()).first().toObject().value(QStringLiteral("rawText")).toString(), heard);
            QVERIFY2(app.terminate(), qPrintable(app.output()));
            return;
        }

        const int status = app.waitForExit();
        QVERIFY2(status == 0,
                 qPrintable(QStringLiteral("status %1 (%2)\n%3")
                                .arg(app.process().exitCode())
                                .arg(app.process().state() != QProcess::NotRunning ? "still running"
                                     : app.process().exitStatus() == QProcess::NormalExit ? "exited"
                                                                                          : "crashed")
                                .arg(app.output())));
        const QString libraryEnd = QStringLiteral("Murmo: an X connection that a library opened inside Murmo broke, "
                                                  "and Xlib ends the process with it; quitting");
        const QString serverEnd = QStringLiteral("Murmo: the X server went away; quitting");
        QVERIFY2(app.lines().contains(libraryEnd) || (serverKilled && app.lines().contains(serverEnd)),
                 qPrintable(app.output()));
        // The library's handler for the process is still the one Xlib calls.
        if (library.contains(QStringLiteral("io-handler")))
            QVERIFY2(app.lines().contains(
                         QStringLiteral("library-x-connection: its handler for broken connections heard of its own, "
                                        "and hands it on")),
                     qPrintable(app.output()));
        QCOMPARE(historyOf(app.dataFolder()).size(), 0);
        QCOMPARE(recordings(app.dataFolder()).size(), 1);
        // Closed: the header counts every byte that follows it.
        QFile wav(recording);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray header = wav.read(8);
        QCOMPARE(header.left(4), QByteArray("RIFF"));
        const quint32 riffSize = quint32(uchar(header[4])) | quint32(uchar(header[5])) << 8
            | quint32(uchar(header[6])) << 16 | quint32(uchar(header[7])) << 24;
        QCOMPARE(qint64(riffSize), wav.size() - 8);
        QVERIFY(wav.size() > 16000);
    }

    // Started through nohup, Murmo keeps the hang-up ignored: closing the
    // terminal leaves it running, still answering a second start.
    void aHangUpIgnoredAtTheStartStaysIgnored()
    {
        const QString home = m_dir.filePath(QStringLiteral("nohup"));
        const QString model = standInModel(home, {{"mode", "transcript"}});
        QVERIFY(!model.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.onboarding.completed", true}}));
        app.ignoreHangUp();
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        ::kill(pid_t(app.process().processId()), SIGHUP);
        AppRun again(home);
        again.start(false);
        QCOMPARE(again.waitForExit(), 0);
        QVERIFY2(again.lines().contains(QStringLiteral("Murmo: already running; asked it to open the Studio")),
                 qPrintable(again.output() + app.output()));
        QCOMPARE(app.process().state(), QProcess::Running);
        QVERIFY(app.terminate());
    }

    // Quitting while the Health page's probe waits for the server: Murmo
    // ends at once, however long the probe would still have waited.
    void quitDuringTheHealthProbe_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("slow server") << "slow";
        QTest::newRow("silent server") << "silent";
        QTest::newRow("trickling server") << "trickle";
    }

    void quitDuringTheHealthProbe()
    {
        QFETCH(QString, server);
        FakeOllamaServer ollama;
        QVERIFY(ollama.start());
        FakeOllamaServer::Reply reply;
        if (server == QLatin1String("slow"))
            reply.delayMs = 100000;
        else if (server == QLatin1String("silent"))
            reply.hang = true;
        else
            reply = FakeOllamaServer::tricklingReply("{\"models\":[", 100000, "]}", 100);
        ollama.setTagsReply(reply);
        const auto probes = [&ollama] {
            int count = 0;
            for (const FakeOllamaServer::ReceivedRequest &request : ollama.requests())
                count += request.path == "/api/tags" ? 1 : 0;
            return count;
        };

        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("quit-health-%1").arg(++runs));
        const QString model = standInModel(home, {{"mode", "transcript"}});
        QVERIFY(!model.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(QStringLiteral(MURMO_FAKE_WHISPER_CLI), model,
                                     {{"murmo.refinementEnabled", true},
                                      {"murmo.ollamaEndpoint", ollama.url().toString()},
                                      {"murmo.ollamaTimeout", 120},
                                      {"murmo.onboarding.completed", true}}));
        app.start(false, {QStringLiteral("murmo.studio.debug=true")});
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        AppRun again(home);
        again.start(false);
        QCOMPARE(again.waitForExit(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Murmo Studio")).size(), 1, kLongWaitMs);
        const QString studio = visibleWindows(QStringLiteral("Murmo Studio")).first();
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), studio, kLongWaitMs);
        // Health is the sidebar's second row from the end.
        QVERIFY(clickIn(studio, QPoint(60, 160)));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("End")}));
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Up")}));
        QTRY_VERIFY2_WITH_TIMEOUT(app.lines().contains(QStringLiteral("Murmo: Studio shows health")),
                                  qPrintable(app.output()), kLongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(probes() >= 1, kLongWaitMs);
        if (server == QLatin1String("trickle"))
            QTRY_VERIFY_WITH_TIMEOUT(ollama.bytesStreamed() > 3, kLongWaitMs);

        const qint64 took = app.signalAndTimeTheEnd(SIGTERM);
        QVERIFY2(took >= 0 && took < kPromptQuitMs,
                 qPrintable(QStringLiteral("ended after %1 ms (-1: not at all)\n%2").arg(took).arg(app.output())));
        qInfo("ended %lld ms after SIGTERM", took);
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }

    // Quitting while whisper-cli still works on a dictation that it would
    // take ten minutes over: Murmo ends it (after the polite request, by
    // force when it ignores that) and ends at once, leaving no whisper-cli,
    // also when whisper-cli is a script that runs the real one as its child.
    void quitEndsAWhisperCliThatStillRuns_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("whisper-cli honours SIGTERM") << "sleep" << false;
        QTest::newRow("whisper-cli ignores SIGTERM") << "ignore-sigterm" << false;
        QTest::newRow("wrapper script, whisper-cli honours SIGTERM") << "sleep" << true;
        QTest::newRow("wrapper script, whisper-cli ignores SIGTERM") << "ignore-sigterm" << true;
    }

    void quitEndsAWhisperCliThatStillRuns()
    {
        QFETCH(QString, mode);
        QFETCH(bool, wrapped);
        static int runs = 0;
        const QString home = m_dir.filePath(QStringLiteral("quit-whisper-%1").arg(++runs));
        const QString pidFile = home + QStringLiteral("/whisper.pid");
        const QString model = standInModel(home, {{"mode", mode}, {"sleepSeconds", 600}, {"pidFile", pidFile}});
        QVERIFY(!model.isEmpty());
        const QString binary = wrapped ? wrapperScript(home) : QStringLiteral(MURMO_FAKE_WHISPER_CLI);
        QVERIFY(!binary.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(binary, model, {{"murmo.onboarding.completed", true}}));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_VERIFY_WITH_TIMEOUT(pidIn(pidFile) > 0, kLongWaitMs);
        const qint64 whisper = pidIn(pidFile);
        const auto leftover = qScopeGuard([whisper] { endLeftoverStandIn(whisper); });
        QVERIFY(!processEnded(whisper));

        const qint64 took = app.signalAndTimeTheEnd(SIGTERM);
        QVERIFY2(took >= 0 && took < kPromptQuitMs,
                 qPrintable(QStringLiteral("ended after %1 ms (-1: not at all)\n%2").arg(took).arg(app.output())));
        qInfo("ended %lld ms after SIGTERM", took);
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(processEnded(whisper), "whisper-cli outlived murmo");
    }

    // A murmo killed outright ends nothing itself: its whisper-cli goes with
    // it all the same, instead of working on for nobody; so does the real
    // whisper-cli that a wrapper script runs as its own child.
    void whisperCliEndsWithAKilledMurmo_data()
    {
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("whisper-cli") << false;
        QTest::newRow("wrapper script") << true;
    }

    void whisperCliEndsWithAKilledMurmo()
    {
        QFETCH(bool, wrapped);
        const QString home = m_dir.filePath(QStringLiteral("killed-with-whisper-%1").arg(wrapped));
        const QString pidFile = home + QStringLiteral("/whisper.pid");
        const QString model = standInModel(home, {{"mode", "ignore-sigterm"}, {"sleepSeconds", 600}, {"pidFile", pidFile}});
        QVERIFY(!model.isEmpty());
        const QString binary = wrapped ? wrapperScript(home) : QStringLiteral(MURMO_FAKE_WHISPER_CLI);
        QVERIFY(!binary.isEmpty());
        AppRun app(home);
        QVERIFY(app.writePreferences(binary, model, {{"murmo.onboarding.completed", true}}));
        app.start(false);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains(QStringLiteral("Murmo: ready")), qPrintable(app.output()),
                                  kLongWaitMs);
        QVERIFY2(dictate(app.dataFolder()), qPrintable(app.output()));
        QTRY_VERIFY_WITH_TIMEOUT(pidIn(pidFile) > 0, kLongWaitMs);
        const qint64 whisper = pidIn(pidFile);
        const auto leftover = qScopeGuard([whisper] { endLeftoverStandIn(whisper); });
        QVERIFY(!processEnded(whisper));

        QVERIFY(app.signalAndTimeTheEnd(SIGKILL) >= 0);
        QTRY_VERIFY2_WITH_TIMEOUT(processEnded(whisper), "whisper-cli outlived a killed murmo", kPromptQuitMs);
    }
};

QTEST_MAIN(TestApp)
#include "tst_e2e_app.moc"
