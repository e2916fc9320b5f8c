#include <QTest>

#include "core/cancellation.h"
#include "core/murmoerror.h"
#include "core/transcriptionengineerror.h"
#include "core/whisperclicommandbuilder.h"
#include "core/whispercliengine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <vector>
#include <csignal>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using Kind = TranscriptionEngineError::Kind;

namespace {

const QString fakeWhisper = QStringLiteral(MURMO_FAKE_WHISPER_CLI);

// One recording, one model and one output folder in a private temporary tree.
struct Tree
{
    QTemporaryDir dir;
    QString model;
    QString audio;
    QString output;

    Tree()
    {
        model = dir.filePath("ggml-test.bin");
        audio = dir.filePath("clip.wav");
        output = dir.filePath("out");
        write(model, "ggml");
        write(audio, "RIFF");
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Picks the stand-in's behaviour for runs on this model.
    void control(const QJsonObject &settings) const
    {
        write(model + ".fake.json", QJsonDocument(settings).toJson());
    }

    WhisperCLIConfiguration config(std::optional<double> timeout = std::nullopt,
                                   const QStringList &extra = {"-bo", "2", "-bs", "2", "-tp", "0"}) const
    {
        return WhisperCLIConfiguration(fakeWhisper, model, "ro", output, extra, timeout);
    }
};

template<typename F>
TranscriptionEngineError engineErrorOf(F &&call)
{
    try {
        call();
    } catch (const TranscriptionEngineError &error) {
        return error;
    } catch (const MurmoError &other) {
        qWarning("unexpected error: %s", other.what());
    }
    return TranscriptionEngineError::processFailed(-12345, "no TranscriptionEngineError was thrown");
}

bool processIsGone(qint64 pid)
{
    // A zombie still answers signal 0; a reaped process does not.
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// Gone, or ended and waiting to be reaped by whichever process inherited it
// (the first process of a container may never reap it).
bool processHasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z' || line.at(close + 2) == 'X';
}

// An executable shell script with the given body, standing for whisper-cli
// (or for the launcher).
QString writeScript(const QString &folder, const QString &name, const QByteArray &body)
{
    const QString path = QDir(folder).filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write("#!/bin/sh\n" + body);
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A whisper-cli that is a shell script running the stand-in as its own
// child, as a packaged whisper.cpp or a user's wrapper may be.
QString writeWrapperScript(const QString &folder)
{
    return writeScript(folder, QStringLiteral("whisper-cli-wrapper"),
                       "\"" + QFile::encodeName(fakeWhisper) + "\" \"$@\"\nstatus=$?\nexit $status\n");
}

struct ProcessEntry
{
    qint64 parent = 0;
    qint64 group = 0;
};

// Every process on the machine, from /proc/<pid>/stat.
std::map<qint64, ProcessEntry> processTable()
{
    std::map<qint64, ProcessEntry> table;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After "pid (name) ": state, parent, group.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2)
            table[pid] = ProcessEntry{fields.at(1).toLongLong(), fields.at(2).toLongLong()};
    }
    return table;
}

// This process's children that are launchers started ahead of their run.
QList<qint64> launchersWaiting()
{
    QList<qint64> found;
    for (const auto &[pid, entry] : processTable()) {
        if (entry.parent != qint64(::getpid()) || processHasEnded(pid))
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (command.open(QIODevice::ReadOnly) && command.readAll().split('\0').contains("--command-from"))
            found << pid;
    }
    return found;
}

// The processes below `root`, and those of process group `group`.
std::set<qint64> descendantsAndGroup(qint64 root, qint64 group)
{
    const std::map<qint64, ProcessEntry> table = processTable();
    std::set<qint64> found;
    for (const auto &[pid, entry] : table) {
        if (entry.group == group)
            found.insert(pid);
    }
    std::vector<qint64> open{root};
    while (!open.empty()) {
        const qint64 parent = open.back();
        open.pop_back();
        for (const auto &[pid, entry] : table) {
            if (entry.parent == parent && found.insert(pid).second)
                open.push_back(pid);
        }
    }
    found.erase(root);
    return found;
}

qint64 processGroupOf(qint64 pid)
{
    const auto table = processTable();
    const auto found = table.find(pid);
    return found == table.end() ? -1 : found->second.group;
}

// The run of the engine in a process of its own: this program started again
// with "--transcribe" (see main()), which prints what came of the run.
QStringList transcribeAloneArguments(const QString &binary, const Tree &tree, bool refuseGroups)
{
    QStringList arguments{QStringLiteral("--transcribe")};
    if (refuseGroups)
        arguments << QStringLiteral("--refuse-process-groups");
    arguments << binary << tree.model << tree.audio << tree.output;
    return arguments;
}

qint64 readPid(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().trimmed().toLongLong();
}

bool writeWav(const QString &path, int rate, int channels, double silenceSeconds, double toneSeconds)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t silent = sf_count_t(silenceSeconds * rate);
    const sf_count_t total = silent + sf_count_t(toneSeconds * rate);
    std::vector<short> samples(size_t(total * channels), 0);
    for (sf_count_t i = silent; i < total; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = short(10000 * std::sin(double(i) * 0.1));
    sf_writef_short(file, samples.data(), total);
    sf_close(file);
    return true;
}

// A canonical 44-byte header of 16-bit mono PCM claiming `rate` samples a second.
// With `listBytes`, a LIST chunk of that size comes before the samples.
QByteArray wavHeader(quint32 rate, quint32 dataBytes, quint32 listBytes = 0)
{
    QByteArray h;
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](quint16 v) { h.append(char(v & 0xff)); h.append(char(v >> 8)); };
    h += "RIFF";
    u32(36 + dataBytes + (listBytes ? 8 + listBytes : 0));
    h += "WAVEfmt ";
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    if (listBytes) {
        h += "LIST";
        u32(listBytes);
        h += "INFO";
        h += QByteArray(int(listBytes) - 4, '\0');
    }
    h += "data";
    u32(dataBytes);
    return h;
}

} // namespace

class TestWhisperCLIEngine : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("first pass") << QStringList{"-bo", "2", "-bs", "2", "-tp", "0"};
        QTest::newRow("fallback pass") << QStringList{"-bo", "8", "-bs", "8", "-tp", "0"};
        QTest::newRow("no extra arguments") << QStringList{};
    }

    void commandLine()
    {
        QFETCH(QStringList, extra);
        Tree tree;
        const QUuid id = QUuid::createUuid();
        const WhisperCLICommand command =
            WhisperCLICommandBuilder(tree.config(std::nullopt, extra)).makeCommand(tree.audio, id);

        const QString base = tree.output + "/" + id.toString(QUuid::WithoutBraces).toUpper();
        QStringList expected{"-m", tree.model, "-f", tree.audio, "-l", "ro"};
        expected += extra;
        expected += QStringList{"-otxt", "-of", base};
        QCOMPARE(command.arguments, expected);
        QCOMPARE(command.executableURL, fakeWhisper);
        QCOMPARE(command.outputTextURL, base + ".txt");
        QVERIFY(QFileInfo(tree.output).isDir());
        QCOMPARE(QFileInfo(tree.output).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
    }

    void pathsWithBlanksStaySingleArguments()
    {
        Tree tree;
        const QString audio = tree.dir.filePath("my clip; rm -rf ~.wav");
        Tree::write(audio, "RIFF");
        tree.control({{"mode", "transcript"}, {"argsLog", tree.dir.filePath("args.log")}});
        WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(audio));
        QFile log(tree.dir.filePath("args.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QVariantList args = QJsonDocument::fromJson(log.readLine()).toVariant().toList();
        QCOMPARE(args.value(3).toString(), audio);
    }

    void failureOrder_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("model");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<int>("kind");
        QTest::newRow("all missing") << false << false << false << int(Kind::missingBinary);
        QTest::newRow("model and audio missing") << true << false << false << int(Kind::missingModel);
        QTest::newRow("audio missing") << true << true << false << int(Kind::missingAudioFile);
        QTest::newRow("binary missing only") << false << true << true << int(Kind::missingBinary);
    }

    void failureOrder()
    {
        QFETCH(bool, binary);
        QFETCH(bool, model);
        QFETCH(bool, audio);
        QFETCH(int, kind);
        Tree tree;
        const WhisperCLIConfiguration config(binary ? fakeWhisper : tree.dir.filePath("nowhere/whisper-cli"),
                                             model ? tree.model : tree.dir.filePath("no-model.bin"), "ro",
                                             tree.output, {}, std::nullopt);
        const QString recording = audio ? tree.audio : tree.dir.filePath("no-clip.wav");
        const TranscriptionEngineError error =
            engineErrorOf([&] { WhisperCLIEngine(config).transcribe(TranscriptionRequest(recording)); });
        QCOMPARE(int(error.kind()), kind);
        const QString expectedPath = kind == int(Kind::missingBinary) ? config.binaryURL
            : kind == int(Kind::missingModel)                         ? config.modelURL
                                                                      : recording;
        QCOMPARE(error.path(), expectedPath);
        // Nothing is created when a check fails.
        QVERIFY(!QFileInfo::exists(tree.output));
    }

    void binaryMustBeAnExecutableFile()
    {
        Tree tree;
        const QString plain = tree.dir.filePath("whisper-cli");
        Tree::write(plain, "#!/bin/sh\n");
        for (const QString &binary : {plain, tree.dir.path()}) {
            WhisperCLIConfiguration config = tree.config();
            config.binaryURL = binary;
            const auto error = engineErrorOf([&] { WhisperCLIEngine(config).transcribe(TranscriptionRequest(tree.audio)); });
            QCOMPARE(error.kind(), Kind::missingBinary);
        }
    }

    void existingOutputFolderIsUsedUnchanged()
    {
        Tree tree;
        QVERIFY(QDir().mkpath(tree.output));
        QFile::setPermissions(tree.output, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Tree::write(tree.output + "/keep.txt", "old");
        const auto result = WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(tree.audio));
        QCOMPARE(result.text, QString("Hello from the stand-in whisper."));
        QVERIFY(QFile::exists(tree.output + "/keep.txt"));
    }

    void unusableOutputFolder_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("a regular file has its name") << "file";
        QTest::newRow("writable by others") << "world-writable";
        QTest::newRow("owned by another user") << "foreign";
    }

    void unusableOutputFolder()
    {
        QFETCH(QString, situation);
        Tree tree;
        if (situation == "file") {
            Tree::write(tree.output, "not a folder");
        } else {
            QVERIFY(QDir().mkpath(tree.output));
            if (situation == "world-writable") {
                QVERIFY(::chmod(QFile::encodeName(tree.output).constData(), 0777) == 0);
            } else {
                if (::geteuid() != 0)
                    QSKIP("giving a folder to another user needs root");
                QVERIFY(::chown(QFile::encodeName(tree.output).constData(), 65534, 65534) == 0);
            }
        }
        const auto error = engineErrorOf([&] { WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::couldNotCreateOutputDirectory);
        QCOMPARE(error.path(), tree.output);
        // What only the user can mend is said, with the folder.
        using Refusal = MurmoDefaultPaths::PrivateFolderRefusal::Kind;
        const QString prefix = "Could not create transcript output directory at " + tree.output + ".";
        if (situation == "file") {
            QCOMPARE(error.refusal().kind, Refusal::unusable);
            QCOMPARE(error.description(), prefix);
        } else if (situation == "world-writable") {
            QCOMPARE(error.refusal().kind, Refusal::writableByOthers);
            QCOMPARE(error.refusal().folder, tree.output);
            QCOMPARE(error.description(), prefix + " " + tree.output + " is writable by other users.");
        } else {
            QCOMPARE(error.refusal().kind, Refusal::ownedByAnotherUser);
            QCOMPARE(error.refusal().folder, tree.output);
            QCOMPARE(error.description(), prefix + " " + tree.output + " is owned by another user.");
        }
    }

    void transcribesAndRemovesEachTranscriptFile()
    {
        Tree tree;
        tree.control({{"text", QString::fromUtf8("  Bună ziua, lume.\n\n")}});
        WhisperCLIEngine engine(tree.config());
        const TranscriptionRequest first(tree.audio);
        const TranscriptionRequest second(tree.audio);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const TranscriptionResult a = engine.transcribe(first);
        const TranscriptionResult b = engine.transcribe(second);
        QCOMPARE(a.text, QString::fromUtf8("Bună ziua, lume."));
        QCOMPARE(a.id, first.id);
        QCOMPARE(a.audioFileURL, tree.audio);
        QVERIFY(a.createdAt >= before);
        QCOMPARE(b.id, second.id);
        // Read and gone: the folder would otherwise keep every dictation's text.
        QVERIFY(QDir(tree.output).isEmpty());
    }

    void failureMessage_data()
    {
        QTest::addColumn<QString>("stdoutText");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Standard output is the transcript itself: it never goes into an error.
        QTest::newRow("stdout only") << "  what was said\n" << "" << 1 << "Unknown whisper-cli error.";
        QTest::newRow("both: stderr only") << "what was said" << "\nerr text \n" << 1 << "err text";
        QTest::newRow("nothing") << "" << "" << 2 << "Unknown whisper-cli error.";
        QTest::newRow("blanks only") << " \n\t" << "\n \n" << 5 << "Unknown whisper-cli error.";
        QTest::newRow("status 255") << "" << "bad" << 255 << "bad";
        // The reason stands last, after the model set-up: the last whole
        // lines that fit in 300 characters, blank lines left out.
        const QString setUp = QStringLiteral("whisper_model_load: %1 loading the model's tensors, one after another\n");
        QString log;
        for (int i = 0; i < 40; ++i)
            log += setUp.arg(i, 2, 10, QLatin1Char('0'));
        log += QStringLiteral("\n\nerror: failed to read the model\r\n\n");
        QTest::newRow("set-up log, then the reason")
            << "" << log << 3
            << setUp.arg(37).trimmed() + "\n" + setUp.arg(38).trimmed() + "\n" + setUp.arg(39).trimmed()
                   + "\nerror: failed to read the model";
        QTest::newRow("one long last line: its end")
            << "" << "first\n" + QString(500, QLatin1Char('a')) + "the reason" << 1
            << QStringLiteral("\u2026") + QString(289, QLatin1Char('a')) + "the reason";
    }

    void failureMessage()
    {
        QFETCH(QString, stdoutText);
        QFETCH(QString, stderrText);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Tree tree;
        tree.control({{"mode", "fail"}, {"stdout", stdoutText}, {"stderr", stderrText}, {"exitCode", exitCode}});
        const auto error = engineErrorOf([&] { WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::processFailed);
        QCOMPARE(error.code(), exitCode);
        QCOMPARE(error.message(), message);
    }

    void invalidUtf8OnStderrCountsAsEmpty()
    {
        Tree tree;
        tree.control({{"mode", "fail"}, {"stdout", "what was said"}, {"stderrHex", "c3 28 ff fe 0a"}});
        const auto error = engineErrorOf([&] { WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::processFailed);
        QCOMPARE(error.message(), QString("Unknown whisper-cli error."));
    }

    void modelFolderPassesTheCheckButTheRunFails()
    {
        Tree tree;
        WhisperCLIConfiguration config = tree.config();
        config.modelURL = tree.dir.path();
        const auto error = engineErrorOf([&] { WhisperCLIEngine(config).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::processFailed);
        QCOMPARE(error.code(), 3);
        QCOMPARE(error.message(), QString("error: failed to initialize whisper context"));
    }

    void timeLimitTerminatesTheChild_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("honours SIGTERM") << "sleep";
        QTest::newRow("ignores SIGTERM") << "ignore-sigterm";
    }

    void timeLimitTerminatesTheChild()
    {
        QFETCH(QString, mode);
        // On a loaded machine the child may be stopped before it has even
        // started its mode; then it proves nothing about stopping a running
        // one, and the next round gives it longer.
        for (const double limit : {1.0, 2.0, 4.0, 8.0}) {
            Tree tree;
            const QString pidFile = tree.dir.filePath("pid");
            tree.control({{"mode", mode}, {"sleepSeconds", 60}, {"pidFile", pidFile}});
            QElapsedTimer clock;
            clock.start();
            const auto error =
                engineErrorOf([&] { WhisperCLIEngine(tree.config(limit)).transcribe(TranscriptionRequest(tree.audio)); });
            const qint64 elapsed = clock.elapsed();
            QCOMPARE(error.kind(), Kind::processTimedOut);
            QCOMPARE(error.seconds(), limit);
            QCOMPARE(error.description(), QString("whisper-cli timed out after %1s.").arg(limit, 0, 'f', 1));
            QVERIFY2(elapsed >= qint64(limit * 1000), qPrintable(QString::number(elapsed)));
            QVERIFY2(elapsed < qint64(limit * 1000) + 20000, qPrintable(QString::number(elapsed)));
            const qint64 pid = readPid(pidFile);
            if (pid <= 0)
                continue;
            QVERIFY2(processIsGone(pid), "the child outlived its call");
            return;
        }
        QFAIL("the child never got as far as its mode");
    }

    void noLimitWaits_data()
    {
        QTest::addColumn<std::optional<double>>("limit");
        QTest::newRow("absent") << std::optional<double>();
        QTest::newRow("zero") << std::optional<double>(0.0);
        QTest::newRow("negative") << std::optional<double>(-3.0);
        QTest::newRow("not a number") << std::optional<double>(std::nan(""));
    }

    void noLimitWaits()
    {
        QFETCH(std::optional<double>, limit);
        Tree tree;
        tree.control({{"mode", "sleep"}, {"sleepSeconds", 1.2}, {"text", "late but fine"}});
        const auto result = WhisperCLIEngine(tree.config(limit)).transcribe(TranscriptionRequest(tree.audio));
        QCOMPARE(result.text, QString("late but fine"));
    }

    void chattyChildDoesNotStall()
    {
        Tree tree;
        tree.control({{"mode", "chatty"}, {"bytes", 8 * 1024 * 1024}, {"text", "after the flood"}});
        const auto result = WhisperCLIEngine(tree.config(60.0)).transcribe(TranscriptionRequest(tree.audio));
        QCOMPARE(result.text, QString("after the flood"));
    }

    void floodedFailureKeepsTheReasonAtTheEnd()
    {
        // Real whisper-cli logs its whole set-up to stderr before the reason
        // for a failure (282 KB seen); what the user is shown stays short and
        // holds the exit code and the reason, even when the tail kept of the
        // stream is cut inside a two-byte letter.
        Tree tree;
        const QString flood = QStringLiteral("whisper_init_from_file_with_params_no_state: loading model\n")
                                  .repeated(4000)
            + QString(QStringLiteral("\u0103")).repeated(100001) + QStringLiteral("\nerror: final reason");
        QVERIFY(flood.toUtf8().size() > 282 * 1024);
        tree.control({{"mode", "fail"}, {"stderr", flood}, {"exitCode", 7}});
        const auto error = engineErrorOf([&] { WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::processFailed);
        QCOMPARE(error.code(), 7);
        QCOMPARE(error.message(), QStringLiteral("error: final reason"));
        QCOMPARE(error.description(), QStringLiteral("whisper-cli failed with exit code 7. error: final reason"));
    }

    void transcriptFileProblems_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("blank lines") << "blank";
        QTest::newRow("no file") << "no-output";
        QTest::newRow("invalid UTF-8") << "invalid-utf8";
    }

    void transcriptFileProblems()
    {
        QFETCH(QString, mode);
        Tree tree;
        tree.control({{"mode", mode}});
        const TranscriptionRequest request(tree.audio);
        const QString expectedFile = tree.output + "/" + uuidText(request.id) + ".txt";
        try {
            WhisperCLIEngine(tree.config()).transcribe(request);
            QFAIL("no error");
        } catch (const TranscriptionEngineError &error) {
            if (mode == "blank") {
                QCOMPARE(error.kind(), Kind::emptyTranscript);
                QCOMPARE(error.path(), tree.audio);
                QCOMPARE(error.description(), QString("whisper-cli produced an empty transcript for clip.wav."));
            } else {
                QCOMPARE(mode, QString("no-output"));
                QCOMPARE(error.kind(), Kind::outputMissing);
                QCOMPARE(error.path(), expectedFile);
            }
        } catch (const PlatformError &error) {
            QCOMPARE(mode, QString("invalid-utf8"));
            QCOMPARE(error.kind(), PlatformError::Kind::readFailed);
            QVERIFY(error.description().contains(expectedFile));
        }
        // A file that was written but could not be used goes as well.
        QVERIFY(!QFile::exists(expectedFile));
    }

    void launchFailureIsThePlatformsError()
    {
        Tree tree;
        const QString broken = tree.dir.filePath("whisper-cli");
        Tree::write(broken, QByteArray("\x7f" "ELF garbage that cannot run", 28));
        QVERIFY(::chmod(QFile::encodeName(broken).constData(), 0700) == 0);
        WhisperCLIConfiguration config = tree.config();
        config.binaryURL = broken;
        try {
            WhisperCLIEngine(config).transcribe(TranscriptionRequest(tree.audio));
            QFAIL("no error");
        } catch (const PlatformError &error) {
            QCOMPARE(error.kind(), PlatformError::Kind::launchFailed);
            QCOMPARE(error.description(), QStringLiteral("Could not start %1: Exec format error").arg(broken));
        }
    }

    void callsOnOneEngineDoNotOverlap()
    {
        Tree tree;
        tree.control({{"mode", "sleep"}, {"sleepSeconds", 0.3}});
        WhisperCLIEngine engine(tree.config());
        struct Span { qint64 start, end; };
        QElapsedTimer clock;
        clock.start();
        auto run = [&] {
            const qint64 start = clock.nsecsElapsed();
            engine.transcribe(TranscriptionRequest(tree.audio));
            return Span{start, clock.nsecsElapsed()};
        };
        QFuture<Span> a = QtConcurrent::run(run);
        QFuture<Span> b = QtConcurrent::run(run);
        const Span sa = a.result();
        const Span sb = b.result();
        // Each call lasts at least the child's 0.3 s; serialised, the later
        // one cannot end before both children have run one after the other.
        const qint64 lastEnd = qMax(sa.end, sb.end);
        const qint64 firstStart = qMin(sa.start, sb.start);
        QVERIFY2(lastEnd - firstStart >= 600'000'000, qPrintable(QString::number(lastEnd - firstStart)));
    }

    // Cancelled while whisper-cli runs (for a minute, with no time limit),
    // the call ends the child, after the polite request or by force, and
    // gives up at once; a cancelled engine starts no child at all.
    void cancellationEndsTheChild_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("honours SIGTERM") << "sleep";
        QTest::newRow("ignores SIGTERM") << "ignore-sigterm";
    }

    void cancellationEndsTheChild()
    {
        QFETCH(QString, mode);
        Tree tree;
        const QString pidFile = tree.dir.filePath("pid");
        tree.control({{"mode", mode}, {"sleepSeconds", 60}, {"pidFile", pidFile}});
        const auto cancellation = std::make_shared<Cancellation>();
        const WhisperCLIConfiguration config = tree.config();
        QFuture<QString> run = QtConcurrent::run([config, cancellation, audio = tree.audio] {
            return WhisperCLIEngine(config, cancellation).transcribe(TranscriptionRequest(audio)).text;
        });
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 30000);
        // The stand-in writes it once its mode is in place.
        const qint64 pid = readPid(pidFile);

        QElapsedTimer clock;
        clock.start();
        cancellation->cancel();
        try {
            run.waitForFinished();
            QFAIL("no error");
        } catch (const CancelledError &error) {
            QCOMPARE(error.description(), QString("Stopped before it was done."));
        }
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(processIsGone(pid), "the child outlived its call");

        QVERIFY(QFile::remove(pidFile));
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 WhisperCLIEngine(config, cancellation).transcribe(TranscriptionRequest(tree.audio)));
        QVERIFY(!QFile::exists(pidFile));
    }

    // whisper-cli as a wrapper script: the real one runs as the script's own
    // child, and it ends with the run too, whether the run is cut short by
    // the time limit or cancelled, and whether or not it honours the polite
    // request; a run that ends by itself goes through the script unchanged,
    // and what the script left running in the background ends with it.
    void aWrapperScriptsChildEndsWithTheRun_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("end");
        QTest::newRow("time limit, honours SIGTERM") << "sleep" << "time limit";
        QTest::newRow("time limit, ignores SIGTERM") << "ignore-sigterm" << "time limit";
        QTest::newRow("cancelled, honours SIGTERM") << "sleep" << "cancelled";
        QTest::newRow("cancelled, ignores SIGTERM") << "ignore-sigterm" << "cancelled";
        QTest::newRow("ends by itself") << "transcript" << "by itself";
    }

    void aWrapperScriptsChildEndsWithTheRun()
    {
        QFETCH(QString, mode);
        QFETCH(QString, end);
        Tree tree;
        const QString pidFile = tree.dir.filePath("pid");
        const bool byItself = end == QLatin1String("by itself");
        // Ending by itself, the script waits for its whisper-cli: what could
        // outlive the run is a child it leaves running when it ends.
        const QString wrapper = byItself
            ? writeScript(tree.dir.path(), QStringLiteral("whisper-cli-wrapper"),
                          "\"" + QFile::encodeName(fakeWhisper) + "\" \"$@\"\nstatus=$?\nsleep 60 &\necho $! > \""
                              + QFile::encodeName(pidFile) + "\"\nexit $status\n")
            : writeWrapperScript(tree.dir.path());
        QVERIFY(!wrapper.isEmpty());
        tree.control(byItself ? QJsonObject{{"mode", mode}, {"text", "through the script"}}
                              : QJsonObject{{"mode", mode}, {"sleepSeconds", 60}, {"pidFile", pidFile}});
        const auto cancellation = std::make_shared<Cancellation>();
        const WhisperCLIConfiguration config(wrapper, tree.model, "ro", tree.output, {},
                                             end == QLatin1String("time limit") ? std::optional(3.0) : std::nullopt);
        QFuture<QString> run = QtConcurrent::run([config, cancellation, audio = tree.audio] {
            return WhisperCLIEngine(config, cancellation).transcribe(TranscriptionRequest(audio)).text;
        });
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 30000);
        const qint64 standIn = readPid(pidFile);
        const auto leftover = qScopeGuard([standIn] {
            if (!processHasEnded(standIn))
                ::kill(pid_t(standIn), SIGKILL);
        });
        if (end == QLatin1String("cancelled"))
            cancellation->cancel();
        QString text;
        QString failure;
        try {
            text = run.result();
        } catch (const MurmoError &error) {
            failure = error.description();
        }
        if (byItself)
            QCOMPARE(text, QString("through the script"));
        else
            QVERIFY2(!failure.isEmpty(), qPrintable(text));
        // At once, not when the stand-in's minute of sleep is over.
        QTRY_VERIFY2_WITH_TIMEOUT(processHasEnded(standIn), "the script's child outlived the run", 10000);
    }

    // What watches whisper-cli's group while it runs is a program of its
    // own, not a copy of the caller: a copy of Murmo would have its whole
    // address space copied at the start, and every page Murmo writes while
    // whisper-cli runs copied again.
    // A launcher started ahead runs the next transcription, whisper-cli as
    // its child, and is gone with it; one at a time waits. One that ended
    // meanwhile is replaced by a launcher of the run's own.
    void aLauncherStartedAheadRunsTheNextTranscription_data()
    {
        QTest::addColumn<bool>("endedMeanwhile");
        QTest::newRow("waiting") << false;
        QTest::newRow("ended meanwhile") << true;
    }

    void aLauncherStartedAheadRunsTheNextTranscription()
    {
        QFETCH(bool, endedMeanwhile);
        QVERIFY(WhisperCLIEngine::prepareLauncher());
        QVERIFY(WhisperCLIEngine::prepareLauncher());
        QTRY_COMPARE_WITH_TIMEOUT(launchersWaiting().size(), 1, 30000);
        const qint64 ahead = launchersWaiting().constFirst();
        if (endedMeanwhile) {
            QCOMPARE(::kill(pid_t(ahead), SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(processHasEnded(ahead), 30000);
        }

        Tree tree;
        const QString pidFile = tree.dir.filePath("pid");
        tree.control({{"mode", "sleep"}, {"sleepSeconds", 1}, {"pidFile", pidFile}, {"text", "said ahead"}});
        QFuture<QString> run = QtConcurrent::run([config = tree.config(), audio = tree.audio] {
            return WhisperCLIEngine(config).transcribe(TranscriptionRequest(audio)).text;
        });
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 30000);
        const std::map<qint64, ProcessEntry> table = processTable();
        const auto standIn = table.find(readPid(pidFile));
        QVERIFY(standIn != table.end());
        QCOMPARE(standIn->second.parent == ahead, !endedMeanwhile);
        QCOMPARE(run.result(), QString("said ahead"));
        // Reaped, the one that ran and the one that had ended alike.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(ahead)));
        QVERIFY(launchersWaiting().isEmpty());
    }

    void noProcessOfTheRunIsACopyOfTheCaller_data()
    {
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("whisper-cli") << false;
        QTest::newRow("wrapper script") << true;
    }

    void noProcessOfTheRunIsACopyOfTheCaller()
    {
        QFETCH(bool, wrapped);
        Tree tree;
        const QString pidFile = tree.dir.filePath("pid");
        tree.control({{"mode", "sleep"}, {"sleepSeconds", 60}, {"pidFile", pidFile}});
        const QString binary = wrapped ? writeWrapperScript(tree.dir.path()) : fakeWhisper;
        QVERIFY(!binary.isEmpty());
        const auto cancellation = std::make_shared<Cancellation>();
        const WhisperCLIConfiguration config(binary, tree.model, "ro", tree.output, {}, std::nullopt);
        QFuture<void> run = QtConcurrent::run([config, cancellation, audio = tree.audio] {
            try {
                WhisperCLIEngine(config, cancellation).transcribe(TranscriptionRequest(audio));
            } catch (const MurmoError &) {
            }
        });
        const auto stop = qScopeGuard([&] {
            cancellation->cancel();
            run.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 30000);
        const qint64 standIn = readPid(pidFile);

        const QString caller = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        const std::set<qint64> processes = descendantsAndGroup(::getpid(), processGroupOf(standIn));
        QVERIFY2(processes.count(standIn), "the stand-in is not among the run's processes");
        QStringList copies;
        for (const qint64 pid : processes) {
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == caller)
                copies << QString::number(pid);
        }
        QVERIFY2(copies.isEmpty(), qPrintable("copies of the caller: " + copies.join(' ')));
        // The program the caller named (the script, or the stand-in itself)
        // runs in a group of its own with what it starts: the group the
        // launcher, its parent, leads, and which nothing of the caller's is in.
        const auto table = processTable();
        const qint64 named = wrapped ? table.at(standIn).parent : standIn;
        const qint64 launcher = table.at(named).parent;
        QCOMPARE(processGroupOf(standIn), launcher);
        QCOMPARE(processGroupOf(named), launcher);
        QVERIFY(processGroupOf(standIn) != processGroupOf(::getpid()));
        QCOMPARE(table.at(launcher).parent, qint64(::getpid()));
    }

    // A caller killed outright ends nothing itself: whisper-cli goes with it
    // all the same, and so does what a wrapper script started.
    void aKilledCallerTakesTheRunAlong_data()
    {
        QTest::addColumn<bool>("wrapped");
        QTest::addColumn<QString>("mode");
        QTest::newRow("whisper-cli") << false << "sleep";
        QTest::newRow("whisper-cli ignoring SIGTERM") << false << "ignore-sigterm";
        QTest::newRow("wrapper script") << true << "sleep";
        QTest::newRow("wrapper script, whisper-cli ignoring SIGTERM") << true << "ignore-sigterm";
    }

    void aKilledCallerTakesTheRunAlong()
    {
        QFETCH(bool, wrapped);
        QFETCH(QString, mode);
        Tree tree;
        const QString pidFile = tree.dir.filePath("pid");
        tree.control({{"mode", mode}, {"sleepSeconds", 60}, {"pidFile", pidFile}});
        const QString binary = wrapped ? writeWrapperScript(tree.dir.path()) : fakeWhisper;
        QVERIFY(!binary.isEmpty());
        QProcess caller;
        caller.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        caller.start(QCoreApplication::applicationFilePath(), transcribeAloneArguments(binary, tree, false));
        QVERIFY(caller.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 30000);
        const qint64 standIn = readPid(pidFile);
        const auto leftover = qScopeGuard([standIn] {
            if (!processHasEnded(standIn))
                ::kill(pid_t(standIn), SIGKILL);
        });
        QVERIFY(!processHasEnded(standIn));
        // The caller's own children: the process that watches the run.
        std::vector<qint64> watchers;
        for (const auto &[pid, entry] : processTable()) {
            if (entry.parent == caller.processId())
                watchers.push_back(pid);
        }
        QVERIFY(!watchers.empty());

        QCOMPARE(::kill(pid_t(caller.processId()), SIGKILL), 0);
        QVERIFY(caller.waitForFinished());
        QTRY_VERIFY2_WITH_TIMEOUT(processHasEnded(standIn), "whisper-cli outlived a killed caller", 10000);
        for (const qint64 watcher : watchers)
            QTRY_VERIFY2_WITH_TIMEOUT(processHasEnded(watcher), "the launcher outlived a killed caller", 10000);
    }

    // whisper-cli never runs without a process group of its own: a group
    // that holds others too (the caller's own) could not be ended as a whole
    // without ending them. The caller is told why it did not start, and
    // nothing signals the caller's group.
    void withoutAGroupOfItsOwnWhisperCliDoesNotRun()
    {
        Tree tree;
        const QString argsLog = tree.dir.filePath("args.log");
        tree.control({{"mode", "transcript"}, {"argsLog", argsLog}});
        QProcess caller;
        caller.start(QCoreApplication::applicationFilePath(), transcribeAloneArguments(fakeWhisper, tree, true));
        QVERIFY(caller.waitForFinished(60000));
        const QString said = QString::fromUtf8(caller.readAllStandardOutput()).trimmed();
        if (caller.exitStatus() == QProcess::NormalExit && caller.exitCode() == 77)
            QSKIP(qPrintable(said));
        QVERIFY2(caller.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("the caller was killed by signal %1; it said: %2")
                                .arg(caller.exitCode())
                                .arg(said)));
        QCOMPARE(caller.exitCode(), 0);
        QCOMPARE(said, QStringLiteral("launch failed: Could not start %1: no process group of its own: "
                                      "Operation not permitted")
                           .arg(fakeWhisper));
        QVERIFY2(!QFile::exists(argsLog), "whisper-cli ran");
    }

    // The launcher ends as whisper-cli ended, and says how: what the user is
    // told of a failure (the exit status, or the signal named as such, and
    // the end of its error stream) is what became of whisper-cli itself.
    void endsAsWhisperCliEnded_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("description");
        const QByteArray reason("echo 'error: the reason' >&2\n");
        QTest::newRow("exit status 3") << reason + "exit 3\n" << 3 << 0
                                       << "whisper-cli failed with exit code 3. error: the reason";
        QTest::newRow("exit status 127") << reason + "exit 127\n" << 127 << 0
                                         << "whisper-cli failed with exit code 127. error: the reason";
        QTest::newRow("exit status 9") << reason + "exit 9\n" << 9 << 0
                                       << "whisper-cli failed with exit code 9. error: the reason";
        QTest::newRow("SIGTERM") << reason + "kill -TERM $$\n" << int(SIGTERM) << int(SIGTERM)
                                 << "whisper-cli was ended by signal 15 (SIGTERM, Terminated). error: the reason";
        QTest::newRow("SIGSEGV") << reason + "kill -SEGV $$\n" << int(SIGSEGV) << int(SIGSEGV)
                                 << "whisper-cli was ended by signal 11 (SIGSEGV, Segmentation fault). "
                                    "error: the reason";
        QTest::newRow("SIGKILL") << reason + "kill -KILL $$\n" << int(SIGKILL) << int(SIGKILL)
                                 << "whisper-cli was ended by signal 9 (SIGKILL, Killed). error: the reason";
        QTest::newRow("SIGUSR1") << reason + "kill -USR1 $$\n" << int(SIGUSR1) << int(SIGUSR1)
                                 << "whisper-cli was ended by signal 10 (SIGUSR1, User defined signal 1). "
                                    "error: the reason";
        QTest::newRow("SIGABRT, nothing said") << QByteArray("kill -ABRT $$\n") << int(SIGABRT) << int(SIGABRT)
                                               << "whisper-cli was ended by signal 6 (SIGABRT, Aborted).";
        QTest::newRow("exit status 2, nothing said") << QByteArray("exit 2\n") << 2 << 0
                                                     << "whisper-cli failed with exit code 2. Unknown whisper-cli error.";
    }

    void endsAsWhisperCliEnded()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(int, signalNumber);
        QFETCH(QString, description);
        Tree tree;
        WhisperCLIConfiguration config = tree.config();
        config.binaryURL = writeScript(tree.dir.path(), QStringLiteral("whisper-cli"), body);
        QVERIFY(!config.binaryURL.isEmpty());
        const auto error = engineErrorOf([&] { WhisperCLIEngine(config).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::processFailed);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.signalNumber(), signalNumber);
        QVERIFY(!error.launcherEnded());
        QCOMPARE(error.description(), description);
    }

    // Murmo's launcher missing or broken (a broken installation) is said
    // plainly, with what is wrong with it; nothing is looked for in PATH
    // instead.
    void aBrokenLauncherIsALaunchFailure_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("what");
        QTest::newRow("missing") << "missing" << "is missing at %1";
        QTest::newRow("not executable") << "not executable" << "at %1 is not executable";
        QTest::newRow("a folder") << "folder" << "at %1 is a folder";
        QTest::newRow("not a program") << "garbage" << "at %1 cannot run: Exec format error";
    }

    void aBrokenLauncherIsALaunchFailure()
    {
        QFETCH(QString, state);
        QFETCH(QString, what);
        Tree tree;
        const QString launcher = tree.dir.filePath("libexec/murmo/murmo-launcher");
        QVERIFY(QDir().mkpath(QFileInfo(launcher).path()));
        if (state == "not executable") {
            QFile::copy(WhisperCLIEngine::bundledLauncherPath(), launcher);
            QVERIFY(QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else if (state == "folder") {
            QVERIFY(QDir().mkpath(launcher));
        } else if (state == "garbage") {
            Tree::write(launcher, QByteArray("\x7f" "ELF garbage that cannot run", 28));
            QVERIFY(::chmod(QFile::encodeName(launcher).constData(), 0700) == 0);
        }
        const QString argsLog = tree.dir.filePath("args.log");
        tree.control({{"mode", "transcript"}, {"argsLog", argsLog}});
        try {
            WhisperCLIEngine(tree.config(), {}, launcher).transcribe(TranscriptionRequest(tree.audio));
            QFAIL("no error");
        } catch (const PlatformError &error) {
            QCOMPARE(error.kind(), PlatformError::Kind::launchFailed);
            QCOMPARE(error.description(),
                     QStringLiteral("Could not start %1: Murmo's own murmo-launcher, which runs it, %2; "
                                    "install Murmo again.")
                         .arg(fakeWhisper, what.arg(launcher)));
        }
        QVERIFY2(!QFile::exists(argsLog), "whisper-cli ran");
    }

    // A launcher that no longer answers either request is killed all the
    // same (whisper-cli's own death signal then ends it): the call ends soon
    // after the time limit instead of waiting for ever.
    void aLauncherThatNoLongerAnswersIsKilled()
    {
        Tree tree;
        const QString stubborn = writeScript(tree.dir.path(), QStringLiteral("murmo-launcher"),
                                             "trap '' TERM USR1\nexec sleep 60\n");
        QVERIFY(!stubborn.isEmpty());
        const auto error = engineErrorOf(
            [&] { WhisperCLIEngine(tree.config(1.0), {}, stubborn).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::processTimedOut);
        QCOMPARE(error.seconds(), 1.0);
    }

    // Whatever becomes of the launcher, the run's group ends with the run:
    // killed outright, whisper-cli goes by its death signal and what it
    // started (a wrapper script's whisper-cli) goes too; stopped, the time
    // limit or a cancellation still ends all of it, a whisper-cli that
    // ignores the polite request included.
    void aLauncherThatDiesOrStopsLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("wrapped");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("fate");
        QTest::newRow("killed, whisper-cli") << false << "sleep" << "killed";
        QTest::newRow("killed, wrapper script") << true << "sleep" << "killed";
        QTest::newRow("killed, wrapper script, whisper-cli ignoring SIGTERM") << true << "ignore-sigterm" << "killed";
        QTest::newRow("stopped, then cancelled, wrapper script") << true << "sleep" << "stopped, cancelled";
        QTest::newRow("stopped, then cancelled, wrapper script, whisper-cli ignoring SIGTERM")
            << true << "ignore-sigterm" << "stopped, cancelled";
        QTest::newRow("stopped, then the time limit, wrapper script, whisper-cli ignoring SIGTERM")
            << true << "ignore-sigterm" << "stopped, time limit";
    }

    void aLauncherThatDiesOrStopsLeavesNothingBehind()
    {
        QFETCH(bool, wrapped);
        QFETCH(QString, mode);
        QFETCH(QString, fate);
        const bool timeLimited = fate.endsWith(QLatin1String("time limit"));
        // With a time limit, a run that a busy machine starts late may reach
        // it before the launcher is stopped: the next round allows longer.
        for (const double limit : {3.0, 6.0, 12.0, 24.0}) {
            Tree tree;
            const QString pidFile = tree.dir.filePath("pid");
            tree.control({{"mode", mode}, {"sleepSeconds", 60}, {"pidFile", pidFile}});
            const QString binary = wrapped ? writeWrapperScript(tree.dir.path()) : fakeWhisper;
            QVERIFY(!binary.isEmpty());
            const auto cancellation = std::make_shared<Cancellation>();
            const WhisperCLIConfiguration config(binary, tree.model, "ro", tree.output, {},
                                                 timeLimited ? std::optional(limit) : std::optional(600.0));
            QElapsedTimer clock;
            clock.start();
            QFuture<QString> run = QtConcurrent::run([config, cancellation, audio = tree.audio] {
                try {
                    WhisperCLIEngine(config, cancellation).transcribe(TranscriptionRequest(audio));
                    return QStringLiteral("no failure");
                } catch (const MurmoError &error) {
                    return error.description();
                }
            });
            // Whatever the outcome, the run ends and leaves no stand-in.
            qint64 standIn = -1;
            const auto leftover = qScopeGuard([&] {
                cancellation->cancel();
                run.waitForFinished();
                if (standIn > 0 && !processHasEnded(standIn))
                    ::kill(pid_t(standIn), SIGKILL);
            });
            QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0 || run.isFinished(), 30000);
            standIn = readPid(pidFile);
            if (standIn <= 0 || run.isFinished()) {
                QVERIFY2(timeLimited, qPrintable(run.result()));
                continue;
            }
            // The launcher: the parent of whisper-cli, the program it runs.
            const auto table = processTable();
            const qint64 whisperCli = wrapped ? table.at(standIn).parent : standIn;
            const qint64 launcher = table.at(whisperCli).parent;
            QCOMPARE(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(launcher))).fileName(),
                     QStringLiteral("murmo-launcher"));

            if (fate == QLatin1String("killed")) {
                QCOMPARE(::kill(pid_t(launcher), SIGKILL), 0);
                QCOMPARE(run.result(), QStringLiteral("murmo-launcher, which runs whisper-cli, was ended by signal 9 "
                                                      "(SIGKILL, Killed); whisper-cli ended with it."));
            } else {
                QCOMPARE(::kill(pid_t(launcher), SIGSTOP), 0);
                if (timeLimited && clock.elapsed() >= qint64(limit * 1000) - 500)
                    continue; // stopped too late to be stopped at the limit
                if (!timeLimited)
                    cancellation->cancel();
                const QString said = run.result();
                if (timeLimited) {
                    QCOMPARE(said, QStringLiteral("whisper-cli timed out after %1s.")
                                       .arg(TranscriptionEngineError::formatSeconds(limit)));
                } else {
                    QCOMPARE(said, QStringLiteral("Stopped before it was done."));
                }
            }
            QTRY_VERIFY2_WITH_TIMEOUT(processHasEnded(standIn), "whisper-cli's child outlived the launcher", 10000);
            return;
        }
        QFAIL("the run never got as far as its stand-in before the time limit");
    }

    // The build tree's launcher lies where an installed one would, relative
    // to the program: beside bin/, in libexec/murmo/.
    void theLauncherIsFoundInTheBuildTree()
    {
        const QString launcher = WhisperCLIEngine::bundledLauncherPath();
        QCOMPARE(launcher, QDir::cleanPath(QStringLiteral(MURMO_TEST_BINARY_DIR) + "/libexec/murmo/murmo-launcher"));
        QVERIFY(QFileInfo(launcher).isExecutable());
    }

    // The kernel ends a child when the thread that started it ends, and a
    // pool lets its idle threads go: the thread that starts whisper-cli
    // waits for it, so a run that outlasts them is not cut short.
    void aRunOutlastsThePoolsIdleThreads()
    {
        Tree tree;
        tree.control({{"mode", "sleep"}, {"sleepSeconds", 1.5}, {"text", "outlasted"}});
        QThreadPool pool;
        pool.setExpiryTimeout(20);
        pool.setMaxThreadCount(4);
        const WhisperCLIConfiguration config = tree.config();
        QFuture<QString> run = QtConcurrent::run(&pool, [config, audio = tree.audio] {
            return WhisperCLIEngine(config).transcribe(TranscriptionRequest(audio)).text;
        });
        // Other work comes and goes meanwhile; its threads expire.
        for (int i = 0; i < 10; ++i) {
            QtConcurrent::run(&pool, [] {}).waitForFinished();
            QThread::msleep(100);
        }
        QCOMPARE(run.result(), QString("outlasted"));
    }

    void standInChecksRecordings()
    {
        Tree tree;
        const QString analysis = tree.dir.filePath("analysis.json");
        tree.control({{"mode", "wav-check"}, {"analysisFile", analysis}, {"text", "heard you"}});
        QVERIFY(writeWav(tree.audio, 16000, 1, 0.25, 0.5));
        QCOMPARE(WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(tree.audio)).text, QString("heard you"));
        QFile file(analysis);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(report.value("sampleRate").toInt(), 16000);
        QCOMPARE(report.value("frames").toDouble(), 12000.0);
        QVERIFY(qAbs(report.value("firstAudioOffsetSeconds").toDouble() - 0.25) < 0.001);
        QCOMPARE(report.value("rmsFirst100ms").toDouble(), 0.0);
        QVERIFY(report.value("rmsFirst100msAfterOnset").toDouble() > 0.1);

        // Anything but 16 kHz mono 16-bit is refused like a bad input.
        QVERIFY(writeWav(tree.audio, 44100, 2, 0, 0.2));
        const auto error = engineErrorOf([&] { WhisperCLIEngine(tree.config()).transcribe(TranscriptionRequest(tree.audio)); });
        QCOMPARE(error.kind(), Kind::processFailed);
        QCOMPARE(error.code(), 4);
        QVERIFY(error.message().contains("16 kHz mono"));
    }

    void generousLimitGrowsWithTheRecording()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath("two-seconds.wav");
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *file = sf_open(QFile::encodeName(wav).constData(), SFM_WRITE, &info);
        QVERIFY(file);
        std::vector<short> silence(32000, 0);
        sf_write_short(file, silence.data(), sf_count_t(silence.size()));
        sf_close(file);

        QCOMPARE(WhisperCLIConfiguration::recordingDurationSeconds(wav), 2.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(wav), 140.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(0.0), 120.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(60.0), 720.0);
        // Whole seconds, rounded up: the limit is what the user reads when a
        // run reaches it.
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(2.183125), 142.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(2.1), 141.0);
        QCOMPARE(TranscriptionEngineError::processTimedOut(WhisperCLIConfiguration::generousTimeLimitSeconds(2.183125))
                     .description(),
                 QStringLiteral("whisper-cli timed out after 142.0s."));

        // Not a sound file: estimated from its size as 16 kHz mono 16-bit.
        const QString raw = dir.filePath("raw.bin");
        Tree::write(raw, QByteArray(96000, 'x'));
        QCOMPARE(WhisperCLIConfiguration::recordingDurationSeconds(raw), -1.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(raw), 150.0);
    }

    // The header is trusted only where it is plausible, and no recording
    // buys more than two hours.
    void limitTrustsOnlyAPlausibleHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<double>("expected");
        // 96,000 bytes of samples after a 44-byte header.
        const double bySize = std::ceil(120.0 + 10.0 * 96044 / 32000.0);
        QTest::newRow("WAV at 1 Hz") << wavHeader(1, 96000) << bySize;
        QTest::newRow("WAV at 400 kHz") << wavHeader(400000, 96000) << bySize;
        QTest::newRow("WAV at 8 kHz") << wavHeader(8000, 96000) << 120.0 + 10.0 * 6;
        QTest::newRow("WAV at 192 kHz") << wavHeader(192000, 96000) << 123.0; // 122.5 s, rounded up
        // Its samples begin far into the file, past the first read of the header.
        QTest::newRow("WAV at 16 kHz after a 6 KB chunk") << wavHeader(16000, 96000, 6000) << 120.0 + 10.0 * 3;
        QTest::newRow("AIFF at 16 kHz") << QByteArray("aiff") << -1.0; // written by libsndfile below
    }

    void limitTrustsOnlyAPlausibleHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(double, expected);
        QTemporaryDir dir;
        QString path = dir.filePath("clip.wav");
        if (header == "aiff") {
            // 2 s of audio in a format whisper-cli is not given by us: estimated by size.
            path = dir.filePath("clip.aiff");
            SF_INFO info{};
            info.samplerate = 16000;
            info.channels = 1;
            info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
            SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
            QVERIFY(file);
            std::vector<short> silence(32000, 0);
            sf_write_short(file, silence.data(), sf_count_t(silence.size()));
            sf_close(file);
            expected = std::ceil(120.0 + 10.0 * double(QFileInfo(path).size()) / 32000.0);
        } else {
            Tree::write(path, header + QByteArray(96000, '\0'));
        }
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(path), expected);
    }

    void limitIsCappedAtTwoHours()
    {
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(707.0), 7190.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(708.0), 7200.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(1e12), 7200.0);
        QCOMPARE(WhisperCLIConfiguration::generousTimeLimitSeconds(std::numeric_limits<double>::infinity()), 7200.0);
    }
};

// The engine run alone in this process, for the tests that need a caller
// they can kill or confine:
//   --transcribe [--refuse-process-groups] <whisper-cli> <model> <audio> <output folder>
// Prints "text: <transcript>", "launch failed: <description>" or
// "failed: <description>" and exits 0; 77 when the confinement is not
// available here. With --refuse-process-groups every setpgid() of this process
// and the processes it starts fails with EPERM (a seccomp filter), after this
// process has moved into a group of its own, so that a faulty run that
// signals its own group ends this process and no other.
int transcribeAlone(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(2);
    if (arguments.value(0) == QLatin1String("--refuse-process-groups")) {
        arguments.removeFirst();
#if defined(__x86_64__)
        constexpr unsigned architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
        constexpr unsigned architecture = AUDIT_ARCH_AARCH64;
#else
        std::printf("no seccomp filter for this architecture\n");
        return 77;
#endif
        sock_filter refuseSetpgid[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setpgid, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(refuseSetpgid)), refuseSetpgid};
        if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            std::printf("no seccomp filter here: %s\n", std::strerror(errno));
            return 77;
        }
    }
    if (arguments.size() != 4)
        return 2;
    const WhisperCLIConfiguration config(arguments.at(0), arguments.at(1), "ro", arguments.at(3), {}, std::nullopt);
    try {
        const TranscriptionResult result = WhisperCLIEngine(config).transcribe(TranscriptionRequest(arguments.at(2)));
        std::printf("text: %s\n", qPrintable(result.text));
    } catch (const PlatformError &error) {
        std::printf("%s: %s\n", error.kind() == PlatformError::Kind::launchFailed ? "launch failed" : "failed",
                    qPrintable(error.description()));
    } catch (const MurmoError &error) {
        std::printf("failed: %s\n", qPrintable(error.description()));
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--transcribe") == 0)
        return transcribeAlone(argc, argv);
    QCoreApplication app(argc, argv);
    TestWhisperCLIEngine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_whispercliengine.moc"
