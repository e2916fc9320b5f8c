// What becomes of dictations on the road's hard edges, counted on the private
// desktop with the real controller, key tap, capture and paste service in
// this process, the stand-in whisper-cli, and real programs as targets:
//
//   slow fields: a Qt and a GTK field busy for 300 ms when the paste
//     keystroke arrives, while a clipboard bridge takes the CLIPBOARD every
//     200 ms; for each dictation, what arrived in the field (the text, or
//     the bridge's OTHER-TEXT), whether History keeps it as pasted (with its
//     target), whether a "not pasted" line of murmo.desktop was written and
//     whether the user was told;
//   xterm: dictations into xterm, which pastes the PRIMARY selection on
//     Shift+Insert, while a bridge takes the CLIPBOARD every 40 ms; what
//     arrived, how many are kept as pasted, and how many keystrokes were
//     withheld ("paste keystroke not sent");
//   presses: Right Alt pressed again 0.08 s or 0.16 s after a release, into a window
//     that never reads the clipboard, and 0.5 s or 1.5 s after a dictation
//     that could not be pasted (the bridge every 5 ms); whether the press
//     recorded and whether both dictations are in History;
//   back to back: two dictations into a Qt field busy 0.9 s on every key
//     press with Ctrl (it reads a Ctrl+V about 1.8 s after it arrives), the
//     second press 0.15 s after the first release and held 0.25 s, with and
//     without a clipboard manager that takes over each new text; what the
//     field gained and which entries History keeps as pasted into it;
//   storms: 15 short holds in a row, each pressed soon after the one before
//     was let go, into a Qt field, with and without that clipboard manager;
//     holds, recordings, texts that arrived and entries, and holds split in
//     two;
//   late readers: single dictations into a Qt field that reads its Ctrl+V
//     about 6 s after it arrives, with the user's clipboard holding
//     OLD-CLIPBOARD; what the field gained, what History says and what the
//     user was told; and back to back into fields that read after about
//     1.8, 5 and 12 s, with and without a clipboard manager that takes each
//     new text over within milliseconds;
//   beside managers: ordinary dictations into a Qt and a GTK field beside a
//     clipboard manager that takes each text over, and into xterm beside one
//     that copies each new clipboard text into PRIMARY (GNOME's, with
//     "synchronise clipboards"); what arrived, what History claims, what the
//     user was told, and the time from the release to the text in the field;
//   installed programs: dictations into each program named in
//     MURMO_BENCH_PROGRAMS (commands separated by ";", e.g. "mousepad;kwrite"),
//     without and beside a manager that takes each text over: how many were
//     judged read with the program named, and whether the program's text,
//     copied out with Ctrl+A Ctrl+C at the end, holds every text once, in order.
//
// Counts, not times (but the release to text beside managers); none of it
// is a test. A count of 0 skips its scenarios.
//   scripts/with-test-desktop --timer-mic -- build/bench/e2e/bench_dictation_outcomes [dictations per field] [press rounds] [back-to-back rounds] [storms] [late rounds] [dictations beside managers]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "dictation/dictationflowmanager.h"
#include "dictation/transcriptionhistory.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "shell/dictationservices.h"

#include "benchsteps.h"

namespace {

using BenchSteps::waitFor;

const QString kTheirs = QStringLiteral("OTHER-TEXT");

QString stateName(const DictationState &state)
{
    static const char *names[] = {"idle", "recording", "transcribing", "optimizingQuality",
                                  "refining", "pasting", "done", "error"};
    return QString::fromLatin1(names[int(state.kind())]);
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    while (process.state() != QProcess::NotRunning)
        QTest::qWait(1);
    return process.exitCode() == 0;
}

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Another program, ended with the scenario that started it.
class Program
{
public:
    Program(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
        m_process.waitForStarted(10000);
    }
    ~Program()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QProcess &process() { return m_process; }
    bool becomesActive()
    {
        return waitFor([this] {
            return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")})
                       .trimmed()
                       .toLongLong()
                == m_process.processId();
        });
    }
    // A text field's whole text, written as one line at every change.
    QString fieldText()
    {
        m_output += m_process.readAllStandardOutput();
        const qsizetype end = m_output.lastIndexOf('\n');
        const qsizetype start = end > 0 ? m_output.lastIndexOf('\n', end - 1) + 1 : 0;
        return end < 0 ? QString() : QString::fromUtf8(m_output.mid(start, end - start));
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

QStringList g_desktopLines;
QStringList g_withheldLines;
QtMessageHandler g_previousHandler = nullptr;

void collectLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QByteArray(context.category) == "murmo.desktop" && message.startsWith(QStringLiteral("not pasted")))
        g_desktopLines << message;
    if (QByteArray(context.category) == "murmo.desktop" && message.startsWith(QStringLiteral("paste keystroke not sent")))
        g_withheldLines << message;
    if (type >= QtCriticalMsg && g_previousHandler)
        g_previousHandler(type, context, message);
}

class Bench
{
public:
    bool setUp()
    {
        if (!m_dir.isValid())
            return false;
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
        m_model = m_dir.filePath(QStringLiteral("ggml-stand-in.bin"));
        QFile model(m_model);
        if (!model.open(QIODevice::WriteOnly))
            return false;
        model.write("stand-in model");
        model.close();
        setStandIn(QStringLiteral("warming up"));

        m_settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
        m_settings->setUiLanguage(AppLanguage::en);
        m_settings->setWhisperBinaryPath(QStringLiteral(MURMO_FAKE_WHISPER_CLI));
        m_settings->setModelPath(m_model);
        m_settings->setLanguage(QStringLiteral("en"));
        m_settings->setRefinementEnabled(false); // the text arrives as the stand-in says it
        m_settings->setProcessingTransitionSound(ProcessingTransitionSound::none);

        DictationFlowDependencies deps;
        deps.settings = m_settings.get();
        deps.history = std::make_unique<TranscriptionHistory>(m_dir.filePath(QStringLiteral("history.json")));
        PasteServiceDependencies paste;
        paste.ownFocus = [] { return nullptr; };
        deps.paster = makeSystemDictationPaster(std::move(paste));
        completeDictationFlowDependencies(deps);
        m_flow = std::make_unique<DictationFlowManager>(std::move(deps));
        QObject::connect(m_flow.get(), &DictationFlowManager::stateChanged, m_flow.get(),
                         [this](const DictationState &state) { m_seen << state; });
        bool setUp = false;
        QMetaObject::invokeMethod(m_flow.get(), [&setUp] { setUp = true; }, Qt::QueuedConnection);
        return waitFor([&] { return setUp; }) && m_flow->accessibilityGranted();
    }

    void setStandIn(const QString &text)
    {
        QFile control(m_model + QStringLiteral(".fake.json"));
        control.open(QIODevice::WriteOnly | QIODevice::Truncate);
        control.write(QJsonDocument(QJsonObject{{"mode", "transcript"}, {"text", text}}).toJson());
    }

    bool press()
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")});
    }
    bool release()
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")});
    }
    bool recording() const { return m_flow->state().is(DictationState::Kind::recording); }
    // Every display over, so the next round starts as the first did.
    void settle() { waitFor([this] { return m_flow->state() == DictationState::idle(); }, 10000); }

    int entriesWith(const QString &raw) const
    {
        int n = 0;
        for (const HistoryEntry &entry : m_flow->history()->entries())
            n += entry.rawText == raw ? 1 : 0;
        return n;
    }
    std::optional<HistoryEntry> entryWith(const QString &raw) const
    {
        for (const HistoryEntry &entry : m_flow->history()->entries()) {
            if (entry.rawText == raw)
                return entry;
        }
        return std::nullopt;
    }
    bool toldTaken() const
    {
        const QString taken = L10n::text(L10n::Key::dictationNotPastedClipboardTaken, AppLanguage::en);
        for (const DictationState &state : m_seen) {
            if (state.message().contains(taken))
                return true;
        }
        return false;
    }

    // What the user was told since the last clear: the texts of the states
    // that said the text may not have arrived, and whether done followed.
    QString told() const
    {
        QStringList said;
        for (const DictationState &state : m_seen) {
            if (state.isError() && !said.contains(QStringLiteral("not pasted")))
                said << QStringLiteral("not pasted");
            else if (state.is(DictationState::Kind::done) && !said.isEmpty() && said.last() != QStringLiteral("done"))
                said << QStringLiteral("done");
        }
        return said.isEmpty() ? QStringLiteral("done") : said.join(QStringLiteral(", then "));
    }
    static QString claimOf(const std::optional<HistoryEntry> &entry)
    {
        return !entry ? QStringLiteral("no entry")
                      : entry->pasteTargetAppName ? QStringLiteral("pasted into ") + *entry->pasteTargetAppName
                                                  : QStringLiteral("no target");
    }

    // The user's own clipboard, held by another program (xclip) until it is
    // taken; the program ends with the next call or the bench.
    void userCopies(const QString &text)
    {
        m_userClipboard.reset();
        m_userClipboard.emplace(QStringLiteral("xclip"), QStringList{QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                                     QStringLiteral("clipboard")});
        m_userClipboard->process().write(text.toUtf8());
        m_userClipboard->process().closeWriteChannel();
        waitFor([&] { return output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                             QStringLiteral("clipboard")}) == text; });
    }

    // One dictation of `text`, held 150 ms: whether it reached History. One
    // that did not is settled here.
    bool dictate(const QString &text)
    {
        if (!press() || !waitFor([this] { return recording(); }, 10000)) {
            release();
            settle();
            return false;
        }
        QTest::qWait(150);
        release();
        if (!waitFor([&] { return entryWith(text).has_value(); }, 10000)) {
            settle();
            return false;
        }
        return true;
    }

    // A field busy on the paste keystroke while the bridge takes the
    // clipboard every 200 ms.
    void slowField(const char *label, const QString &program, const QStringList &arguments, int dictations)
    {
        Program target(program, arguments);
        if (!target.becomesActive()) {
            std::printf("%s: the field never became active\n", label);
            return;
        }
        Program bridge(QStringLiteral(MURMO_CLIPBOARD_BRIDGE), {QStringLiteral("200"), kTheirs});
        bridge.process().waitForReadyRead(10000);
        int own = 0, ownClaimed = 0, theirs = 0, theirsClaimed = 0, theirsClaimedSilently = 0, theirsTold = 0,
            nothing = 0, lost = 0;
        QString shown = target.fieldText();
        for (int i = 1; i <= dictations; ++i) {
            const QString text = QStringLiteral("dictation %1;").arg(i);
            setStandIn(text);
            m_seen.clear();
            const qsizetype linesBefore = g_desktopLines.size();
            if (!dictate(text)) {
                ++lost;
                continue;
            }
            QTest::qWait(1500); // the hand-back, and a verdict that comes late
            const QString now = target.fieldText();
            const QString arrived = now.startsWith(shown) ? now.mid(shown.size()) : now;
            shown = now;
            const bool claimed = entryWith(text)->pasteTargetAppName.has_value();
            const bool line = g_desktopLines.size() > linesBefore;
            if (arrived == text) {
                ++own;
                ownClaimed += claimed ? 1 : 0;
            } else if (arrived == kTheirs) {
                ++theirs;
                theirsClaimed += claimed ? 1 : 0;
                theirsClaimedSilently += claimed && !line ? 1 : 0;
                theirsTold += toldTaken() ? 1 : 0;
            } else {
                ++nothing;
            }
            settle();
        }
        std::printf("%s: %d dictations; the dictated text arrived %d (%d of them kept as pasted); "
                    "%s arrived %d: kept in History as pasted %d (%d without a line), told %d; nothing arrived %d; "
                    "no entry %d\n",
                    label, dictations, own, ownClaimed, qPrintable(kTheirs), theirs, theirsClaimed,
                    theirsClaimedSilently, theirsTold, nothing, lost);
    }

    // Dictations into xterm while a bridge takes the CLIPBOARD every
    // `periodMs`: xterm reads PRIMARY, which nobody else takes.
    void xterm(const char *label, int periodMs, int dictations)
    {
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("typed"));
        // What the terminal gets, byte for byte, as it comes.
        Program xterm(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                               QStringLiteral("stty -icanon -echo; exec cat > \"$0\""), received});
        if (!xterm.becomesActive()) {
            std::printf("%s: xterm never became active\n", label);
            return;
        }
        Program bridge(QStringLiteral(MURMO_CLIPBOARD_BRIDGE), {QString::number(periodMs), kTheirs});
        bridge.process().waitForReadyRead(10000);
        const auto typed = [&] {
            QFile file(received);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        int own = 0, ownClaimed = 0, theirs = 0, nothing = 0, claimedEmpty = 0, withheld = 0, notPastedLines = 0,
            lost = 0;
        QString shown = typed();
        for (int i = 1; i <= dictations; ++i) {
            const QString text = QStringLiteral("dictation %1;").arg(i);
            setStandIn(text);
            m_seen.clear();
            const qsizetype linesBefore = g_desktopLines.size();
            const qsizetype withheldBefore = g_withheldLines.size();
            if (!dictate(text)) {
                ++lost;
                continue;
            }
            waitFor([&] { return typed().size() > shown.size(); }, 1500);
            QTest::qWait(100);
            const QString now = typed();
            const QString arrived = now.startsWith(shown) ? now.mid(shown.size()) : now;
            shown = now;
            const bool claimed = entryWith(text)->pasteTargetAppName.has_value();
            withheld += g_withheldLines.size() > withheldBefore ? 1 : 0;
            notPastedLines += g_desktopLines.size() > linesBefore ? 1 : 0;
            if (arrived == text) {
                ++own;
                ownClaimed += claimed ? 1 : 0;
            } else if (arrived == kTheirs) {
                ++theirs;
            } else {
                ++nothing;
                claimedEmpty += claimed ? 1 : 0;
            }
            settle();
        }
        std::printf("%s: %d dictations; the dictated text arrived %d (%d of them kept as pasted); %s arrived %d; "
                    "nothing arrived %d (%d of them kept as pasted); keystroke withheld %d; \"not pasted\" lines %d; "
                    "no entry %d\n",
                    label, dictations, own, ownClaimed, qPrintable(kTheirs), theirs, nothing, claimedEmpty, withheld,
                    notPastedLines, lost);
    }

    // A first dictation, then a second press `afterMs` after the moment
    // `first` answers; the second is held for 1 s, as one speaks.
    template <typename First>
    void secondPress(const char *label, int rounds, int afterMs, First first)
    {
        int recorded = 0, stored = 0;
        QStringList found; // the state each second press came in
        for (int r = 1; r <= rounds; ++r) {
            const QString text = QStringLiteral("%1 round %2;").arg(QString::fromLatin1(label)).arg(r);
            setStandIn(text);
            QElapsedTimer since;
            if (!first(since)) {
                settle();
                continue;
            }
            const qint64 wait = afterMs - since.elapsed();
            if (wait > 0)
                QTest::qWait(int(wait));
            m_seen.clear();
            found << stateName(m_flow->state());
            press();
            QElapsedTimer held;
            held.start();
            bool heard = false;
            while (held.elapsed() < 1000) {
                heard = heard || recording();
                QTest::qWait(5);
            }
            release();
            for (const DictationState &state : m_seen)
                heard = heard || state.is(DictationState::Kind::recording);
            recorded += heard ? 1 : 0;
            waitFor([&] { return entriesWith(text) == 2; }, 5000);
            stored += entriesWith(text);
            settle();
        }
        std::printf("%s: the second press recorded %d of %d; dictations in History %d of %d (pressed in: %s)\n",
                    label, recorded, rounds, stored, 2 * rounds, qPrintable(found.join(QStringLiteral(", "))));
    }

    // Two dictations back to back into a field slow to read, `rounds` times.
    void backToBack(const char *label, bool withManager, int rounds, int busyCtrlMs = 900)
    {
        Program field(QStringLiteral(MURMO_QT_TEXT_FIELD),
                      {QStringLiteral("--busy-ctrl-ms"), QString::number(busyCtrlMs), QStringLiteral("slow field")});
        if (!field.becomesActive()) {
            std::printf("%s: the field never became active\n", label);
            return;
        }
        std::optional<Program> manager;
        if (withManager)
            manager.emplace(QStringLiteral("bash"), QStringList{QStringLiteral(MURMO_CLIPBOARD_MANAGER_STAND_IN)});
        int honest = 0;
        QString shown = field.fieldText();
        for (int r = 1; r <= rounds; ++r) {
            const QString first = QStringLiteral("round %1 first;").arg(r);
            const QString second = QStringLiteral("round %1 second;").arg(r);
            userCopies(QStringLiteral("OLD-CLIPBOARD;"));
            int recordings = 0;
            QMetaObject::Connection counting =
                QObject::connect(m_flow.get(), &DictationFlowManager::stateChanged, m_flow.get(),
                                 [&](const DictationState &state) { recordings += state.is(DictationState::Kind::recording); });
            setStandIn(first);
            press();
            waitFor([&] { return recordings == 1; }, 10000);
            QTest::qWait(250);
            release();
            QTest::qWait(150);
            press();
            waitFor([&] { return recordings == 2; }, 10000);
            setStandIn(second);
            QTest::qWait(250);
            release();
            QObject::disconnect(counting);
            waitFor([&] { return entryWith(first) && entryWith(second); }, 30000);
            settle();
            // The user copies nothing more until the second text is in (or
            // a minute has passed): a text held for a late read, or kept
            // behind one a manager took over, may take the whole bound.
            waitFor([&] { return field.fieldText().endsWith(second); }, 60000);
            // Anything late still arrives: the field is busy twice per text.
            QTest::qWait(std::max(2000, 4 * busyCtrlMs + 1000));
            waitFor([&] { return m_flow->state() == DictationState::idle(); }, 60000);
            const QString now = field.fieldText();
            const QString gained = now.startsWith(shown) ? now.mid(shown.size()) : now;
            shown = now;
            const auto claim = [&](const QString &text) {
                const std::optional<HistoryEntry> entry = entryWith(text);
                return !entry ? QStringLiteral("no entry")
                              : entry->pasteTargetAppName ? QStringLiteral("pasted into ") + *entry->pasteTargetAppName
                                                          : QStringLiteral("no target");
            };
            // What History claims is printed beside it: a text the field did
            // not get once, in order, must name no target.
            honest += gained == first + second ? 1 : 0;
            std::printf("%s, round %d: the field gained \"%s\"; History: first %s, second %s\n", label, r,
                        qPrintable(gained), qPrintable(claim(first)), qPrintable(claim(second)));
        }
        std::printf("%s: %d of %d rounds gave the field each text once, in order\n", label, honest, rounds);
    }

    // Single dictations into a field that reads its Ctrl+V about twice
    // `busyCtrlMs` after it arrives, the user's clipboard holding OLD-CLIPBOARD.
    void lateField(const char *label, int busyCtrlMs, int rounds)
    {
        Program field(QStringLiteral(MURMO_QT_TEXT_FIELD),
                      {QStringLiteral("--busy-ctrl-ms"), QString::number(busyCtrlMs), QStringLiteral("late field")});
        if (!field.becomesActive()) {
            std::printf("%s: the field never became active\n", label);
            return;
        }
        int own = 0, old = 0;
        QString shown = field.fieldText();
        for (int r = 1; r <= rounds; ++r) {
            const QString text = QStringLiteral("late %1;").arg(r);
            userCopies(QStringLiteral("OLD-CLIPBOARD;"));
            setStandIn(text);
            m_seen.clear();
            if (!dictate(text))
                continue;
            // The field's two busy spells, a verdict that follows a late
            // read, and the display back to idle.
            QTest::qWait(2 * busyCtrlMs + 2000);
            waitFor([&] { return m_flow->state() == DictationState::idle(); }, 60000);
            const QString now = field.fieldText();
            const QString gained = now.startsWith(shown) ? now.mid(shown.size()) : now;
            shown = now;
            own += gained == text ? 1 : 0;
            old += gained.contains(QStringLiteral("OLD-CLIPBOARD")) ? 1 : 0;
            std::printf("%s, round %d: the field gained \"%s\"; History: %s; told: %s\n", label, r, qPrintable(gained),
                        qPrintable(claimOf(entryWith(text))), qPrintable(told()));
        }
        std::printf("%s: %d of %d got their own text; the user's earlier clipboard arrived %d times\n", label, own,
                    rounds, old);
    }

    // Ordinary dictations into `program`'s field beside a clipboard manager
    // (`manager` is its arguments), each held 150 ms; the time from the
    // release to the text's arrival in the field.
    void besideManager(const char *label, const QString &program, const QStringList &arguments,
                       const QStringList &manager, int dictations)
    {
        const bool terminal = program == QLatin1String("xterm");
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("typed"));
        Program target(program, terminal ? QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                       QStringLiteral("stty -icanon -echo; exec cat > \"$0\""), received}
                                         : arguments);
        if (!target.becomesActive()) {
            std::printf("%s: the field never became active\n", label);
            return;
        }
        // No arguments: the desktop's own manager runs beside it (GPaste).
        std::optional<Program> keeper;
        if (!manager.isEmpty()) {
            keeper.emplace(QStringLiteral(MURMO_CLIPBOARD_MANAGER), manager);
            keeper->process().waitForReadyRead(10000);
        }
        const auto fieldText = [&] {
            if (!terminal)
                return target.fieldText();
            QFile file(received);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        int own = 0, claimed = 0, toldNotPasted = 0, lost = 0;
        QList<qint64> times;
        QString shown = fieldText();
        for (int i = 1; i <= dictations; ++i) {
            const QString text = QStringLiteral("beside %1;").arg(i);
            userCopies(QStringLiteral("OLD-CLIPBOARD;"));
            setStandIn(text);
            m_seen.clear();
            if (!press() || !waitFor([this] { return recording(); }, 10000)) {
                release();
                settle();
                ++lost;
                continue;
            }
            QTest::qWait(150);
            release();
            QElapsedTimer sinceRelease;
            sinceRelease.start();
            qint64 arrivedAfter = -1;
            waitFor([&] {
                if (arrivedAfter < 0 && fieldText().size() > shown.size())
                    arrivedAfter = sinceRelease.elapsed();
                return arrivedAfter >= 0 && entryWith(text).has_value()
                    && m_flow->state() == DictationState::idle();
            }, 20000);
            const QString now = fieldText();
            const QString gained = now.startsWith(shown) ? now.mid(shown.size()) : now;
            shown = now;
            own += gained == text ? 1 : 0;
            const std::optional<HistoryEntry> entry = entryWith(text);
            claimed += entry && entry->pasteTargetAppName ? 1 : 0;
            if (gained != text) {
                std::printf("%s, dictation %d: the field gained \"%s\"; History: %s\n", label, i, qPrintable(gained),
                            !entry                        ? "no entry"
                                : entry->pasteTargetAppName ? qPrintable(QStringLiteral("pasted into ") + *entry->pasteTargetAppName)
                                                            : "no target");
            }
            toldNotPasted += told().contains(QStringLiteral("not pasted")) ? 1 : 0;
            if (arrivedAfter >= 0)
                times << arrivedAfter;
        }
        std::sort(times.begin(), times.end());
        std::printf("%s: %d dictations; the text arrived %d, History names the program %d, told \"not pasted\" %d; no "
                    "entry %d; release to text: median %lld ms, longest %lld ms\n",
                    label, dictations, own, claimed, toldNotPasted, lost,
                    times.isEmpty() ? -1LL : (long long)times.at(times.size() / 2),
                    times.isEmpty() ? -1LL : (long long)times.last());
    }

    // Dictations into a program installed on the machine, its text read back
    // at the end (Ctrl+A, Ctrl+C), with `manager` beside it unless empty.
    void installedProgram(const QString &command, const QStringList &manager, int dictations)
    {
        const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString label = command + (manager.isEmpty() ? QString() : QStringLiteral(" beside a manager that takes each text over"));
        Program target(words.first(), words.mid(1));
        if (!target.becomesActive()) {
            std::printf("%s: never became active\n", qPrintable(label));
            return;
        }
        QTest::qWait(1500); // the window's field takes the focus
        std::optional<Program> keeper;
        if (!manager.isEmpty()) {
            keeper.emplace(QStringLiteral(MURMO_CLIPBOARD_MANAGER), manager);
            keeper->process().waitForReadyRead(10000);
        }
        int claimed = 0, toldNotPasted = 0, lost = 0;
        QString expected;
        QString name;
        for (int i = 1; i <= dictations; ++i) {
            const QString text = QStringLiteral("into %1 %2;").arg(words.first()).arg(i);
            userCopies(QStringLiteral("OLD-CLIPBOARD;"));
            setStandIn(text);
            m_seen.clear();
            if (!dictate(text)) {
                ++lost;
                continue;
            }
            expected += text;
            waitFor([&] { return m_flow->state() == DictationState::idle(); }, 20000);
            const std::optional<HistoryEntry> entry = entryWith(text);
            if (entry && entry->pasteTargetAppName) {
                ++claimed;
                name = *entry->pasteTargetAppName;
            }
            toldNotPasted += told().contains(QStringLiteral("not pasted")) ? 1 : 0;
        }
        keeper.reset();
        m_userClipboard.reset();
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+c")});
        QString got;
        waitFor([&] {
            got = output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            return got.contains(QStringLiteral("into "));
        }, 5000);
        std::printf("%s: %d dictations; named \"%s\" in History %d, told \"not pasted\" %d, no entry %d; its text holds "
                    "each once, in order: %s\n",
                    qPrintable(label), dictations, qPrintable(name), claimed, toldNotPasted, lost,
                    got.trimmed() == expected ? "yes" : qPrintable(QStringLiteral("no (\"%1\")").arg(got)));
    }

    // Storms of 15 short holds each into a field that reads at once.
    void storms(const char *label, bool withManager, int storms)
    {
        Program field(QStringLiteral(MURMO_QT_TEXT_FIELD), {QStringLiteral("storm field")});
        if (!field.becomesActive()) {
            std::printf("%s: the field never became active\n", label);
            return;
        }
        std::optional<Program> manager;
        if (withManager)
            manager.emplace(QStringLiteral("bash"), QStringList{QStringLiteral(MURMO_CLIPBOARD_MANAGER_STAND_IN)});
        constexpr int holds = 15;
        QRandomGenerator random(2026);
        int allHolds = 0, allRecordings = 0, allTexts = 0, allEntries = 0, claimed = 0, split = 0, even = 0;
        const qsizetype notPastedBefore = g_desktopLines.size();
        const qsizetype withheldBefore = g_withheldLines.size();
        QString shown = field.fieldText();
        for (int storm = 1; storm <= storms; ++storm) {
            const QString text = QStringLiteral("%1s%2;").arg(withManager ? QStringLiteral("m") : QString()).arg(storm);
            setStandIn(text);
            int recordings = 0;
            QMetaObject::Connection counting =
                QObject::connect(m_flow.get(), &DictationFlowManager::stateChanged, m_flow.get(),
                                 [&](const DictationState &state) { recordings += state.is(DictationState::Kind::recording); });
            for (int h = 0; h < holds; ++h) {
                press();
                QTest::qWait(100 + int(random.bounded(150)));
                release();
                QTest::qWait(40 + int(random.bounded(160)));
            }
            waitFor([&] { return entriesWith(text) >= recordings; }, 30000);
            settle();
            QTest::qWait(1000);
            QObject::disconnect(counting);
            const QString now = field.fieldText();
            const QString gained = now.startsWith(shown) ? now.mid(shown.size()) : now;
            shown = now;
            const int texts = int(gained.count(text));
            const int entries = entriesWith(text);
            for (const HistoryEntry &entry : m_flow->history()->entries())
                claimed += entry.rawText == text && entry.pasteTargetAppName ? 1 : 0;
            allHolds += holds;
            allRecordings += recordings;
            allTexts += texts;
            allEntries += entries;
            split += std::max(0, recordings - holds);
            even += holds == recordings && recordings == texts && texts == entries ? 1 : 0;
        }
        std::printf("%s: %d storms of %d holds: %d holds, %d recordings, %d texts arrived, %d entries (%d kept as "
                    "pasted); %d holds split in two; %d storms with holds = recordings = texts = entries; \"not "
                    "pasted\" lines %lld, keystrokes withheld %lld\n",
                    label, storms, holds, allHolds, allRecordings, allTexts, allEntries, claimed, split, even,
                    (long long)(g_desktopLines.size() - notPastedBefore),
                    (long long)(g_withheldLines.size() - withheldBefore));
    }

    // Held 300 ms and let go; `since` starts when the key is up.
    bool dictateOnce(QElapsedTimer &since)
    {
        if (!press() || !waitFor([this] { return recording(); }, 10000))
            return false;
        QTest::qWait(300);
        release();
        since.start();
        return true;
    }

    std::unique_ptr<DictationFlowManager> m_flow;

private:
    QTemporaryDir m_dir;
    QString m_model;
    std::unique_ptr<SettingsStore> m_settings;
    QList<DictationState> m_seen;
    std::optional<Program> m_userClipboard;
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int slowDictations = argc > 1 ? std::max(0, atoi(argv[1])) : 12;
    const int pressRounds = argc > 2 ? std::max(0, atoi(argv[2])) : 4;
    const int backToBackRounds = argc > 3 ? std::max(0, atoi(argv[3])) : 4;
    const int stormCount = argc > 4 ? std::max(0, atoi(argv[4])) : 10;
    const int lateRounds = argc > 5 ? std::max(0, atoi(argv[5])) : 3;
    const int besideManagers = argc > 6 ? std::max(0, atoi(argv[6])) : 20;
    g_previousHandler = qInstallMessageHandler(collectLines);

    Bench bench;
    if (!bench.setUp()) {
        std::fprintf(stderr, "the key tap is not available\n");
        return 1;
    }
    std::printf("machine load: %s", qPrintable(output(QStringLiteral("cat"), {QStringLiteral("/proc/loadavg")})));

    if (backToBackRounds > 0) {
        bench.backToBack("back to back into a field busy 0.9 s on Ctrl", false, backToBackRounds);
        bench.backToBack("back to back into a field busy 0.9 s on Ctrl, with a clipboard manager", true,
                         backToBackRounds);
    }
    if (lateRounds > 0) {
        bench.lateField("a field that reads after about 6 s", 3000, lateRounds);
        for (const auto &[label, busyMs] : {std::pair{"1.8", 900}, std::pair{"5", 2500}, std::pair{"12", 6000}}) {
            const QByteArray plain = QByteArray("back to back into a field that reads after about ") + label + " s";
            bench.backToBack(plain.constData(), false, lateRounds + 1, busyMs);
            bench.backToBack((plain + ", with a clipboard manager").constData(), true, lateRounds + 1, busyMs);
        }
    }
    if (besideManagers > 0) {
        const QStringList takeOver = {QStringLiteral("--take-over")};
        bench.besideManager("Qt field beside a manager that takes each text over", QStringLiteral(MURMO_QT_TEXT_FIELD),
                            {QStringLiteral("field")}, takeOver, besideManagers);
        bench.besideManager("GTK field beside a manager that takes each text over", QStringLiteral(MURMO_GTK_TEXT_FIELD),
                            {QStringLiteral("field")}, takeOver, besideManagers);
        bench.besideManager("xterm beside a manager that copies each clipboard text into PRIMARY",
                            QStringLiteral("xterm"), {}, {QStringLiteral("--sync-primary")}, besideManagers);
        // GNOME's clipboard manager started beside the bench, with its
        // clipboards synchronised.
        if (qEnvironmentVariableIsSet("MURMO_BENCH_DESKTOP_MANAGER")) {
            const QByteArray label = "xterm beside " + qgetenv("MURMO_BENCH_DESKTOP_MANAGER");
            bench.besideManager(label.constData(), QStringLiteral("xterm"), {}, {}, besideManagers);
        }
    }
    const QString installed = qEnvironmentVariable("MURMO_BENCH_PROGRAMS");
    for (const QString &command : installed.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bench.installedProgram(command.trimmed(), {}, besideManagers > 0 ? besideManagers : 10);
        bench.installedProgram(command.trimmed(), {QStringLiteral("--take-over")}, besideManagers > 0 ? besideManagers : 10);
    }
    if (stormCount > 0) {
        bench.storms("storms", false, stormCount);
        bench.storms("storms, with a clipboard manager", true, stormCount);
    }
    if (slowDictations > 0) {
        const QStringList busy = {QStringLiteral("--busy-ms"), QStringLiteral("300")};
        bench.slowField("Qt field busy 300 ms, bridge every 200 ms", QStringLiteral(MURMO_QT_TEXT_FIELD),
                        busy + QStringList{QStringLiteral("slow Qt field")}, slowDictations);
        bench.slowField("GTK field busy 300 ms, bridge every 200 ms", QStringLiteral(MURMO_GTK_TEXT_FIELD),
                        busy + QStringList{QStringLiteral("slow GTK field")}, slowDictations);
        bench.xterm("xterm, bridge every 40 ms on the CLIPBOARD", 40, slowDictations);
    }
    if (pressRounds == 0)
        return 0;

    {
        Program window(QStringLiteral(MURMO_QT_TEXT_FIELD), {QStringLiteral("--never-reads"), QStringLiteral("reads nothing")});
        if (window.becomesActive()) {
            for (int afterMs : {80, 160}) {
                const QByteArray label = QByteArray("press ") + QByteArray::number(afterMs / 1000.0, 'f', 2)
                    + " s after a release, into a window that never reads";
                bench.secondPress(label.constData(), pressRounds, afterMs,
                                  [&](QElapsedTimer &since) { return bench.dictateOnce(since); });
            }
        }
    }
    {
        Program field(QStringLiteral(MURMO_QT_TEXT_FIELD), {QStringLiteral("target")});
        if (field.becomesActive()) {
            Program bridge(QStringLiteral(MURMO_CLIPBOARD_BRIDGE), {QStringLiteral("5"), kTheirs});
            bridge.process().waitForReadyRead(10000);
            for (int afterMs : {500, 1500}) {
                const QByteArray label = QByteArray("press ") + QByteArray::number(afterMs / 1000.0, 'f', 1)
                    + " s after a dictation that was not pasted";
                bench.secondPress(label.constData(), pressRounds, afterMs, [&](QElapsedTimer &since) {
                    QElapsedTimer unused;
                    if (!bench.dictateOnce(unused))
                        return false;
                    const bool failed = waitFor([&] { return bench.m_flow->state().isError(); }, 10000);
                    since.start();
                    return failed;
                });
            }
        }
    }
    return 0;
}
