// Searching the History page of 10,000 and 100,000 realistic dictations as
// a user does: a click in the search field, the first key 0.25 s later, then
// a key every 150 ms, a query cleared and another typed. For each keystroke,
// the longest the main thread was held from that key to the next (every turn
// of its event loop is timed, repaints included); the time from the last key
// of a query to its matches painted; the resident memory the search added
// (its peak while typing and what stays once it is done). Goals: no keystroke
// holds the main thread more than 50 ms, the first included; the matches
// show within 100 ms of the last key; a search adds at most 60 MB.
//   QT_QPA_PLATFORM=offscreen bench_historysearch [entries...]
#include "history/historypage.h"
#include "history/historyselection.h"
#include "history/historyworkspace.h"
#include "platform/filereveal.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"

#include "benchsteps.h"
#include "processuse.h"
#include "realistichistory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

class NoReveal : public FileReveal
{
public:
    void reveal(const QString &, Done) override {}
};

double residentMB()
{
    const QList<QByteArray> fields = BenchUse::readAll(QStringLiteral("/proc/self/statm")).split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The main thread as the user's keys find it: every turn of its event loop
// timed, and the resident memory read between turns.
struct MainThread
{
    double longestTurnMs = 0;
    double peakResidentMB = 0;

    void turn()
    {
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longestTurnMs = std::max(longestTurnMs, timer.nsecsElapsed() / 1e6);
        peakResidentMB = std::max(peakResidentMB, residentMB());
    }
    // Turns the loop for `ms`, resting a little between turns.
    void runFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            turn();
            QThread::usleep(300);
        }
    }
};

// A key as the window system hands it to the focused field: press and
// release, then the turn of the event loop that paints what it changed.
double typeKey(QLineEdit *field, int key, const QString &text, Qt::KeyboardModifiers modifiers, MainThread *main)
{
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(field, &release);
    const double sent = timer.nsecsElapsed() / 1e6;
    main->longestTurnMs = std::max(main->longestTurnMs, sent);
    main->turn();
    return sent;
}

struct Typing
{
    std::vector<double> holdMs; // per key, the longest hold until the next key
    std::vector<double> shownMs; // per query, last key -> matches painted
    double peakResidentMB = 0;
};

void typeQuery(QLineEdit *field, HistoryWorkspace *workspace, const QString &query, MainThread *main, Typing *typing)
{
    for (qsizetype i = 0; i < query.size(); ++i) {
        main->longestTurnMs = 0;
        const QChar c = query.at(i);
        QElapsedTimer sinceKey;
        sinceKey.start();
        typeKey(field, c.isLetter() ? int(c.toUpper().unicode()) : int(c.unicode()), QString(c), Qt::NoModifier,
                main);
        if (i + 1 < query.size()) {
            main->runFor(150);
            typing->holdMs.push_back(main->longestTurnMs);
            continue;
        }
        // The last key: until its matches are painted, then to 150 ms.
        while (workspace->isSearching()) {
            main->turn();
            QThread::usleep(100);
        }
        main->turn(); // the paint of the matches
        typing->shownMs.push_back(sinceKey.nsecsElapsed() / 1e6);
        main->runFor(std::max(0, 150 - int(sinceKey.elapsed())));
        typing->holdMs.push_back(main->longestTurnMs);
    }
}

void measure(int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Murmo/history.json"));
    {
        TranscriptionHistory prepare(path); // makes the folder
    }
    qint64 characters = 0;
    {
        const QList<HistoryEntry> entries = BenchHistory::makeEntries(count, 20250314);
        for (const HistoryEntry &e : entries)
            characters += e.rawText.size() + e.refinedText.size();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(TranscriptionHistory::encode(entries)) < 0)
            return;
    }

    TranscriptionHistory history(path);
    SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
    settings.setUiLanguage(AppLanguage::en);
    HistorySelection selection;
    HistoryPageServices services;
    services.audioCache = AudioCacheStore(dir.filePath(QStringLiteral("audio-cache")));
    services.reveal = std::make_shared<NoReveal>();
    HistoryPage page(&history, &settings, &selection, services);
    page.resize(1100, 700);
    page.show();
    MainThread main;
    main.runFor(500);
    QThreadPool::globalInstance()->waitForDone();
    main.runFor(200);
    const double residentBefore = residentMB();

    const BenchUse::MachineTicks ticksBefore = BenchUse::machineTicks();
    QLineEdit *field = page.searchField();
    field->setFocus(Qt::MouseFocusReason);
    main.longestTurnMs = 0;
    main.peakResidentMB = residentBefore;
    main.runFor(250);
    const double clickHoldMs = main.longestTurnMs;

    Typing typing;
    typeQuery(field, page.workspace(), QString::fromUtf8("raportul vânzări"), &main, &typing);
    // Cleared with Ctrl+A and Backspace, then another query.
    typeKey(field, Qt::Key_A, QString(), Qt::ControlModifier, &main);
    main.longestTurnMs = 0;
    typeKey(field, Qt::Key_Backspace, QString(), Qt::NoModifier, &main);
    main.runFor(150);
    typing.holdMs.push_back(main.longestTurnMs);
    typeQuery(field, page.workspace(), QStringLiteral("meeting notes"), &main, &typing);
    // A query pasted whole: no shorter one found its candidates first.
    main.runFor(500);
    main.longestTurnMs = 0;
    QElapsedTimer pasted;
    pasted.start();
    field->selectAll();
    field->insert(QString::fromUtf8("vânzări"));
    main.turn();
    while (page.workspace()->isSearching()) {
        main.turn();
        QThread::usleep(100);
    }
    main.turn();
    const double pastedMs = pasted.nsecsElapsed() / 1e6;
    const double pastedHoldMs = main.longestTurnMs;
    main.runFor(1000);
    const double residentAfter = residentMB();
    const QString load = BenchUse::machineLoad(ticksBefore, BenchUse::machineTicks());

    const double first = typing.holdMs.front();
    const std::vector<double> later(typing.holdMs.begin() + 1, typing.holdMs.end());
    const double laterWorst = *std::max_element(later.begin(), later.end());
    const auto over50 = std::count_if(later.begin(), later.end(), [](double ms) { return ms > 50; });
    const double shownWorst = *std::max_element(typing.shownMs.begin(), typing.shownMs.end());
    const double added = main.peakResidentMB - residentBefore;

    std::printf("%d entries, %.1f M characters of transcript, %d cores; %s\n", count, characters / 1e6,
                QThread::idealThreadCount(), qPrintable(load));
    std::printf("  the click in the field: longest hold %.1f ms\n", clickHoldMs);
    std::printf("  first keystroke (0.25 s after the click): longest hold %.1f ms   %s\n", first,
                BenchSteps::goal(first, 50, "ms").c_str());
    std::printf("  later keystrokes: longest hold median %.1f ms, worst %.1f ms, %lld of %zu over 50 ms   %s\n",
                BenchSteps::percentile(later, 0.5), laterWorst, qint64(over50), later.size(),
                BenchSteps::goal(laterWorst, 50, "ms").c_str());
    std::printf("  last keystroke -> matches shown: %.1f ms (\"raportul vânzări\"), %.1f ms (\"meeting notes\")   %s\n",
                typing.shownMs.at(0), typing.shownMs.at(1), BenchSteps::goal(shownWorst, 100, "ms").c_str());
    std::printf("  a query pasted whole -> matches shown: %.1f ms, longest hold %.1f ms (reference)\n", pastedMs,
                pastedHoldMs);
    std::printf("  resident memory: %.1f MB on the page, peak %.1f MB while searching (+%.1f MB), %.1f MB after "
                "(+%.1f MB)   %s\n",
                residentBefore, main.peakResidentMB, added, residentAfter, residentAfter - residentBefore,
                BenchSteps::goal(added, 60, "MB").c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(QByteArray(argv[i]).toInt());
    if (counts.empty())
        counts = { 10000, 100000 };
    for (int count : counts)
        measure(count);
    return 0;
}
