// The History page over 10,000 realistic dictations (20–300 words, Romanian
// and English, a few hundred pinned): opening it, one search keystroke,
// selecting and deleting 5,000 entries, and what a scroll step paints.
// Prints medians and the worst case with the machine's load. Opening the
// page with a backdrop of its own to render first is what a Studio opening
// on the History page does (a median within 250 ms); the page over a
// backdrop already shown is its first visit in an open Studio (within
// 100 ms); a keystroke, within 50 ms. The rest are references.
#include "design/animatedbackdropview.h"
#include "history/historylistmodel.h"
#include "history/historylistview.h"
#include "history/historypage.h"
#include "history/historyrowdelegate.h"
#include "history/historyselection.h"
#include "history/historyworkspace.h"
#include "platform/filereveal.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"

#include "benchsteps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kEntries = 10000;
constexpr int kPinned = 300;

// Word pool for Romanian dictations. The literals hold diacritics, so they are read with
// QString::fromUtf8 and not as Latin-1.
const char *const kRomanian[] = {
    "trimite", "te", "rog", "raportul", "de", "vânzări", "până", "vineri", "și", "adaugă", "graficele", "pentru",
    "trimestrul", "trei", "mulțumesc", "întâlnirea", "cu", "echipa", "este", "mutată", "joi", "la", "ora", "zece",
    "factura", "clientul", "a", "confirmat", "comanda", "mâine", "dimineață", "verifică", "contractul", "înainte",
    "semnare", "bugetul", "proiectului", "noua", "versiune", "aplicației", "programare", "medic", "cumpără", "lapte",
};
const char *const kEnglish[] = {
    "please", "send", "the", "meeting", "notes", "to", "everyone", "before", "Friday", "thanks", "we", "need", "review",
    "pull", "request", "release", "build", "failed", "again", "on", "runner", "can", "you", "take", "a", "look",
    "customer", "asked", "about", "invoice", "schedule", "call", "with", "design", "team", "tomorrow", "morning",
    "budget", "project", "draft", "summary", "quarter", "numbers", "update", "slides", "agenda", "follow", "up",
};

// Builds one dictation of exactly `words` words, each drawn uniformly from one pool. The first
// word and about one word in 14 are capitalised, and about one separator in 12 is ". ". When
// `report` is set, a fixed closing sentence is appended. For example, words = 20 with report gives
// 20 pool words followed by "Raportul e gata.".
QString sentence(QRandomGenerator &rng, bool romanian, int words, bool report)
{
    QString text;
    for (int w = 0; w < words; ++w) {
        QString word = romanian ? QString::fromUtf8(kRomanian[rng.bounded(int(std::size(kRomanian)))])
                                : QString::fromUtf8(kEnglish[rng.bounded(int(std::size(kEnglish)))]);
        // Only every other dictation talks about the sales report.
        if (!report && word == QLatin1String("raportul"))
            word = QStringLiteral("documentul");
        // Every pool word is non-empty, so word[0] always exists.
        if (w == 0 || rng.bounded(14) == 0)
            word[0] = word[0].toUpper();
        text += word;
        text += rng.bounded(12) == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    if (report)
        text += romanian ? QStringLiteral("Raportul e gata.") : QStringLiteral("The raport draft is attached.");
    return text.trimmed();
}

QList<HistoryEntry> realisticHistory()
{
    // A fixed seed makes each run produce the same texts, word counts and paste targets. Only the
    // timestamps move, because they are relative to the current time.
    QRandomGenerator rng(20250314);
    QList<HistoryEntry> entries;
    entries.reserve(kEntries);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const char *apps[] = { "Firefox", "Thunderbird", "Slack", "Konsole", "Obsidian", "Kate" };
    for (int i = 0; i < kEntries; ++i) {
        HistoryEntry e;
        // Two of every three entries are Romanian (i = 1, 2, 4, 5, …) and one is English (i = 0,
        // 3, 6, …).
        const bool romanian = i % 3 != 0;
        // Even indices carry the report, so 5,000 of the 10,000 entries do.
        const bool report = i % 2 == 0;
        // Entries are 2,400 s (40 min) apart with under 600 s of jitter, so the order stays
        // strictly newest first. Entry 9999 lies about 23,997,600 s, roughly 278 days, back.
        e.timestamp = now.addSecs(-qint64(i) * 2400 - rng.bounded(600));
        // bounded(281) gives 0 to 280, so each dictation has 20 to 300 words.
        const int words = 20 + rng.bounded(281);
        e.refinedText = sentence(rng, romanian, words, report);
        // The raw text is the refined text lower-cased with every period removed.
        e.rawText = e.refinedText.toLower().remove(QLatin1Char('.'));
        e.language = romanian ? QStringLiteral("ro") : QStringLiteral("en");
        // 1.0 to 4.9 seconds, in steps of 0.1.
        e.durationSeconds = 1.0 + rng.bounded(40) / 10.0;
        // Four entries in five get a paste target: bounded(5) is 0 one time in five.
        if (rng.bounded(5) != 0) {
            e.pasteTargetAppName = QString::fromLatin1(apps[rng.bounded(6)]);
            e.pasteTargetBundleID = e.pasteTargetAppName->toLower();
            e.pasteTimestamp = e.timestamp.addSecs(2);
        }
        // The audio file name comes from the entry's own id, upper-cased and without braces.
        e.audioFileRelativePath = QStringLiteral("recording-%1.wav").arg(e.id.toString(QUuid::WithoutBraces).toUpper());
        // 10000 / 300 is 33 in integer division, so entries 7, 40, 73 and every 33rd after them
        // are pinned.
        e.isPinned = i % (kEntries / kPinned) == 7;
        entries.append(e);
    }
    return entries;
}

// Timings collected from repeated rounds of one measurement.
struct Stats
{
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    // Sorts the samples in place and takes the element at size / 2. With 9 rounds that is the
    // fifth fastest; with an even count it is the upper of the two middle values. An empty set
    // gives 0.
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// The first field of /proc/loadavg, the one-minute load average. Where that file cannot be opened,
// as off Linux, the result is -1.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// A reveal service that does nothing and never calls its completion callback.
class NoReveal : public FileReveal
{
public:
    void reveal(const QString &, Done) override {}
};

// Counts the rows painted.
class CountingDelegate : public HistoryRowDelegate
{
public:
    using HistoryRowDelegate::HistoryRowDelegate;
    // Mutable because paint() is const. The scroll loop resets it to 0 before each step.
    mutable int painted = 0;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++painted;
        HistoryRowDelegate::paint(painter, option, index);
    }
};

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// CPU time of the calling (main) thread: what the work costs whatever else
// the machine runs.
double threadCpuMs()
{
    // Only the main thread's CPU time is counted. Work the page hands to the thread pool does not
    // appear here.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Line-buffered stdout makes each result line appear as soon as it is printed, even when the
    // output is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Murmo/history.json"));
    {
        // Constructing a store creates the Murmo folder. The store is scoped so it is gone before
        // the file is written over it directly.
        TranscriptionHistory prepare(path); // makes the folder
    }
    const QList<HistoryEntry> entries = realisticHistory();
    {
        QFile file(path);
        // The generated history is written in the store's own encoding. The bench exits with 1 if
        // that write fails.
        if (!file.open(QIODevice::WriteOnly) || file.write(TranscriptionHistory::encode(entries)) < 0)
            return 1;
    }
    // QString::size counts UTF-16 code units, so the printed total is in those units.
    qint64 characters = 0;
    for (const HistoryEntry &e : entries)
        characters += e.rawText.size() + e.refinedText.size();
    std::printf("history: %d entries, %d pinned, %.1f M characters of transcript; load average %.2f\n", kEntries,
                kPinned, characters / 1e6, loadAverage());

    // Preferences are kept in memory only, and the UI language is fixed to English so the labels
    // painted do not depend on the machine.
    SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
    settings.setUiLanguage(AppLanguage::en);
    HistorySelection selection;
    const auto services = [&] {
        HistoryPageServices s;
        s.audioCache = AudioCacheStore(dir.filePath(QStringLiteral("audio-cache")));
        s.reveal = std::make_shared<NoReveal>();
        return s;
    };

    // Opening: the store is already loaded (the Studio hands it over); from
    // making the page to its first complete paint, its backdrop rendered
    // first, as when the Studio opens on this page.
    Stats open;
    Stats openCpu;
    // The store is parsed once, outside the rounds, so each round times only the page.
    TranscriptionHistory history(path);
    // Nine rounds, so the median is the fifth value.
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadCpuMs();
        HistoryPage page(&history, &settings, &selection, services());
        page.resize(1100, 700);
        page.show();
        // processEvents lets show() take effect. repaint() then paints synchronously, so the timer
        // includes the first complete paint.
        QApplication::processEvents();
        page.repaint();
        open.add(msSince(timer));
        openCpu.add(threadCpuMs() - cpu);
        // Hiding the page, draining the pool and handling pending events keeps this round's
        // background work out of the next round. The page is destroyed at the end of the loop
        // body.
        page.hide();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }
    std::printf("open the page:                 median %7.2f ms   worst %7.2f ms   main thread CPU %7.2f ms   %s\n",
                open.median(), open.worst(), openCpu.median(), BenchSteps::goal(open.median(), 250, "ms").c_str());

    // The same page over a backdrop its window already shows, and that
    // backdrop's own first rendering: what the page itself costs.
    Stats overBackdrop;
    Stats overBackdropCpu;
    Stats backdropAlone;
    Stats backdropAloneCpu;
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer timer;
        timer.start();
        double cpu = threadCpuMs();
        AnimatedBackdropView window;
        window.resize(1100, 700);
        window.show();
        QApplication::processEvents();
        window.repaint();
        backdropAlone.add(msSince(timer));
        backdropAloneCpu.add(threadCpuMs() - cpu);
        // The timer and the CPU reading restart here, so overBackdrop holds only the page's part.
        timer.restart();
        cpu = threadCpuMs();
        // The layout belongs to the window, and the page added to it is destroyed with the window
        // at the end of the round.
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        HistoryPageServices s = services();
        // The page draws no backdrop of its own and relies on the one the window already shows.
        s.ownBackdrop = false;
        auto *page = new HistoryPage(&history, &settings, &selection, s);
        layout->addWidget(page);
        page->show();
        QApplication::processEvents();
        // Repainting the window also paints its child page synchronously.
        window.repaint();
        overBackdrop.add(msSince(timer));
        overBackdropCpu.add(threadCpuMs() - cpu);
        window.hide();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
    }
    std::printf("  of which the backdrop's first rendering: median %7.2f ms,  main thread CPU %7.2f ms\n",
                backdropAlone.median(), backdropAloneCpu.median());
    std::printf("open over a shown backdrop:    median %7.2f ms   worst %7.2f ms   main thread CPU %7.2f ms "
                "(the page's own cost)   %s\n",
                overBackdrop.median(), overBackdrop.worst(), overBackdropCpu.median(),
                BenchSteps::goal(overBackdrop.median(), 100, "ms").c_str());

    // One page is kept open for every remaining measurement.
    HistoryPage page(&history, &settings, &selection, services());
    page.resize(1100, 700);
    page.show();
    QApplication::processEvents();
    page.repaint();
    QLineEdit *field = page.searchField();

    // A search runs on the pool; the list shows its matches when it ends.
    const auto matchesPainted = [&] {
        // A search finishes on the pool, so this waits until the workspace reports none running
        // and then forces a paint of the matches.
        BenchSteps::waitFor([&] { return !page.workspace()->isSearching(); });
        page.repaint();
    };

    // The first keystroke right after opening.
    {
        QElapsedTimer timer;
        timer.start();
        field->insert(QStringLiteral("r"));
        matchesPainted();
        std::printf("first keystroke after opening: %7.2f ms to its matches painted\n", msSince(timer));
        field->clear();
    }
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();

    // Typing queries and deleting them again, each keystroke to its matches
    // painted (bench_historysearch types as a user does, keys overtaking
    // searches).
    Stats keys;
    Stats keysCpu;
    // These queries give 19 + 13 + 3 + 6 = 41 typed characters and as many backspaces, 82 timed
    // keystrokes in all. "zzq" matches nothing.
    const QStringList queries{ QStringLiteral("raportul de vânzări"), QStringLiteral("meeting notes"),
                               QStringLiteral("zzq"), QStringLiteral("Echipa") };
    for (const QString &query : queries) {
        for (QChar c : query) {
            QElapsedTimer timer;
            timer.start();
            const double cpu = threadCpuMs();
            field->insert(QString(c)); // as a typed character does
            matchesPainted();
            keys.add(msSince(timer));
            keysCpu.add(threadCpuMs() - cpu);
        }
        // Backspace removes one character at a time, so every shorter prefix is searched and timed
        // as well.
        while (!field->text().isEmpty()) {
            QElapsedTimer timer;
            timer.start();
            const double cpu = threadCpuMs();
            field->backspace();
            matchesPainted();
            keys.add(msSince(timer));
            keysCpu.add(threadCpuMs() - cpu);
        }
    }
    std::printf("one search keystroke to its matches painted: median %6.2f ms   worst %7.2f ms   main thread CPU median %6.2f ms, "
                "over %zu keys   %s\n",
                keys.median(), keys.worst(), keysCpu.median(), keys.ms.size(),
                BenchSteps::goal(keys.median(), 50, "ms").c_str());

    // What a scroll step paints.
    auto *model = static_cast<HistoryListModel *>(page.listView()->model());
    // The delegate is owned by the page and replaces the view's delegate, so every row painted is
    // counted.
    auto *counting = new CountingDelegate(model, page.workspace(), {}, QLocale::system(), &page);
    page.listView()->setItemDelegate(counting);
    QScrollBar *bar = page.listView()->verticalScrollBar();
    Stats scroll;
    int paintedTotal = 0;
    int steps = 0;
    // Forty steps of 240 px. setValue clamps at the bar's maximum, so steps near the end may move
    // less or not at all.
    for (int step = 0; step < 40; ++step) {
        counting->painted = 0;
        QElapsedTimer timer;
        timer.start();
        bar->setValue(bar->value() + 240);
        // A synchronous repaint of the viewport makes the count and the time belong to this step
        // alone.
        page.listView()->viewport()->repaint();
        scroll.add(msSince(timer));
        paintedTotal += counting->painted;
        ++steps;
    }
    // The row height comes from row 5's size hint, which assumes uniform rows. Fitting rows are
    // viewport height / row height + 1, the extra one for a partly visible row; for example 600 /
    // 80 + 1 = 8.
    const int rowHeight = counting->sizeHint(QStyleOptionViewItem(), model->index(5)).height();
    std::printf("scroll step of 240 px:         median %7.2f ms; %.1f rows painted per step, %d rows fit the "
                "viewport, %d rows in the list\n",
                scroll.median(), double(paintedTotal) / steps, page.listView()->viewport()->height() / rowHeight + 1,
                model->rowCount());

    // Selecting what a search shows (5,000) and deleting it; the store's own
    // removal and save, measured on a copy, is given apart.
    field->setText(QStringLiteral("raport"));
    matchesPainted();
    const qsizetype shown = page.workspace()->displayedCount();
    QElapsedTimer timer;
    timer.start();
    page.workspace()->setAllDisplayedSelected(true);
    page.repaint();
    const double selectMs = msSince(timer);
    // The selected IDs are copied before deletion so the bare store can remove exactly the same
    // entries.
    const QSet<QUuid> ids = page.workspace()->selectedIDs();
    QTemporaryDir copyDir;
    const QString copyPath = copyDir.filePath(QStringLiteral("history.json"));
    // The file on disk still holds every entry at this point, so the bare store starts from the
    // same history as the page did.
    QFile::copy(path, copyPath);
    timer.restart();
    const double deleteCpu = threadCpuMs();
    page.deleteSelected();
    page.repaint();
    const double deleteMs = msSince(timer);
    const double deleteCpuMs = threadCpuMs() - deleteCpu;

    // A store with no page attached, loaded before its timer starts.
    TranscriptionHistory bare(copyPath);
    timer.restart();
    const double storeCpu = threadCpuMs();
    bare.deleteEntries(ids);
    const double storeMs = msSince(timer);
    const double storeCpuMs = threadCpuMs() - storeCpu;
    std::printf("select %lld shown:              %7.2f ms\n", qint64(shown), selectMs);
    // The page's own share is the page's total deletion time minus the store's removal and save
    // measured on the copy.
    std::printf("delete them:                   %7.2f ms, of which the store's removal and save %.2f ms: page "
                "%.2f ms (reference); main thread CPU %.2f ms, the store's %.2f ms; "
                "%lld left\n",
                deleteMs, storeMs, deleteMs - storeMs, deleteCpuMs, storeCpuMs, qint64(history.entries().size()));
    std::printf("load average after: %.2f\n", loadAverage());
    return 0;
}
