/*
 * Renders the history page in every screenshot look and saves an image of each state: empty,
 * mid-search, a focused entry whose audio is playing, a failed file reveal, the list driven from
 * the keyboard, a row's menu opened from the keyboard, and the page at its narrowest. A realistic
 * history of nine entries is written to the fixture's store file, with a recording beside each
 * entry that has audio, and the page is built over it. Each state is reached through the page's
 * own widgets and workspace, then captured by Screenshots::save, whose null result fails the test.
 * A separate test checks how dates and paste times are formatted under the C locale.
 */
#include "design/murmoappstyle.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historydetailpanel.h"
#include "history/historylistview.h"
#include "history/historyworkspace.h"
#include "focusmark.h"
#include "historypagefixture.h"
#include "screenshotsupport.h"

#include <QApplication>
#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace HistoryTestData;

namespace {

// Dictations as people make them, in both languages.
QList<HistoryEntry> realistic(const QString &cacheRoot)
{
    // One table row: an empty app string means the entry gets no paste target, and audio asks for
    // a recording file to be written for it.
    struct Item
    {
        const char *raw;
        const char *refined;
        const char *language;
        const char *app;
        int minutesAgo;
        bool pinned;
        bool audio;
    };
    // A row's index in this table becomes its id name, so the first row is S0 and the fourth,
    // ticked in the search shot, is S3.
    const Item items[] = {
        { "trimite te rog raportul de vanzari pana vineri si adauga graficele pentru trimestrul trei",
          "Trimite te rog raportul de vanzari pana vineri si adauga graficele pentru trimestrul trei.", "ro",
          "Thunderbird", 4, true, true },
        { "um so the meeting with the design team is moved to thursday at ten",
          "The meeting with the design team is moved to Thursday at 10.", "en", "Slack", 26, true, true },
        { "hi anna thanks for the quick reply i will send the contract tomorrow morning",
          "Hi Anna, thanks for the quick reply. I will send the contract tomorrow morning.", "en", "Firefox", 2, false,
          true },
        { "nota pentru mine verifica facturile din martie si raportul de vanzari",
          "Nota pentru mine: verifica facturile din martie si raportul de vanzari.", "ro", "", 48, false, true },
        { "the build failed again on the arm runner can you take a look",
          "The build failed again on the ARM runner. Can you take a look?", "en", "Konsole", 95, false, false },
        { "programare la dentist marti la ora patru", "Programare la dentist marti la ora 16.", "ro", "", 200, false,
          true },
        { "lista de cumparaturi lapte paine oua cafea", "Lista de cumparaturi: lapte, paine, oua, cafea.", "ro",
          "Obsidian", 1500, false, true },
        { "please review the pull request before the release", "Please review the pull request before the release.",
          "en", "Firefox", 4000, false, false },
        { "multumesc pentru raportul de vanzari arata foarte bine",
          "Multumesc pentru raportul de vanzari, arata foarte bine!", "ro", "Slack", 9000, false, true },
    };
    QList<HistoryEntry> entries;
    // A fixed now keeps every timestamp, and so every screenshot, the same from run to run; for
    // example, S1's 26 minutes before 10:30 UTC gives 10:04 UTC.
    const QDateTime now(QDate(2025, 3, 14), QTime(10, 30), Qt::UTC);
    int n = 0;
    for (const Item &item : items) {
        HistoryEntry e;
        // n is post-incremented here, so the recording name below uses the already advanced n:
        // S0's file is recording-1.wav.
        e.id = idOf(QStringLiteral("S%1").arg(n++));
        // The 64-bit literal keeps the product from overflowing int for large ages, since addSecs
        // takes qint64.
        e.timestamp = now.addSecs(-60LL * item.minutesAgo);
        e.rawText = QString::fromUtf8(item.raw);
        e.refinedText = QString::fromUtf8(item.refined);
        e.language = QString::fromLatin1(item.language);
        // Testing the first character: for an empty app name no paste fields are set, and the
        // entry shows no paste target.
        if (*item.app) {
            e.pasteTargetAppName = QString::fromUtf8(item.app);
            e.pasteTargetBundleID = QString::fromUtf8(item.app).toLower();
            // The paste lands two seconds after the dictation, which is where the C-locale test's
            // 12:04:02 comes from.
            e.pasteTimestamp = e.timestamp.addSecs(2);
        }
        if (item.audio) {
            // The path is relative to the cache root, and the file is actually written, so the
            // detail panel can report the audio as available.
            e.audioFileRelativePath = QStringLiteral("recording-%1.wav").arg(n);
            writeRecording(cacheRoot + QLatin1Char('/') + *e.audioFileRelativePath);
        }
        e.isPinned = item.pinned;
        entries << e;
    }
    return entries;
}

} // namespace

class TestHistoryScreenshots : public QObject
{
    Q_OBJECT

private slots:
    // Stock widgets (the row's menu) as the app styles them.
    void initTestCase() { MurmoAppStyle::install(); }

    // One row per look, carrying only its index into allLooks, so renders fetches the look itself;
    // each row is named after its look.
    void renders_data()
    {
        QTest::addColumn<int>("look");
        for (int i = 0; i < int(Screenshots::allLooks.size()); ++i)
            QTest::newRow(qPrintable(Screenshots::allLooks[i].name())) << i;
    }

    void renders()
    {
        QFETCH(int, look);
        const Screenshots::Look &l = Screenshots::allLooks[look];
        // Applied before any page is built, so every widget below is created under this look's
        // appearance.
        l.applyAppearance();
        {
            // An empty history in the look's language; the scope ends the fixture before the next
            // one is made.
            HistoryPageFixture f({}, l.language);
            HistoryPage *page = f.make();
            QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("empty"), l).isNull());
        }
        {
            HistoryPageFixture f;
            // The fixture's store is dropped, the realistic entries written to its file, and a new
            // store opened on that file; this must all happen before make() builds the page over
            // the store.
            f.history.reset();
            const QString path = f.dir.filePath(QStringLiteral("Murmo/history.json"));
            writeHistory(path, realistic(f.cacheRoot));
            f.history = std::make_unique<TranscriptionHistory>(path);
            f.settings.setUiLanguage(l.language);
            HistoryPage *page = f.make();
            page->show();
            // "raport" occurs in S0, S3 and S8, so the search shot shows those three, with S3
            // ticked.
            page->searchField()->setText(QStringLiteral("raport"));
            page->workspace()->setSelected(idOf(QStringLiteral("S3")), true);
            QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("search"), l).isNull());

            page->searchField()->clear();
            page->workspace()->focusEntry(idOf(QStringLiteral("S2")));
            page->workspace()->setSelected(idOf(QStringLiteral("S0")), true);
            // S2 was made with audio, so the panel offers it; playback then starts from the path
            // the panel reports, so the shot shows the entry playing.
            QCOMPARE(page->detailPanel()->audioState().kind, EntryAudioState::Kind::available);
            page->playback()->togglePlayback(idOf(QStringLiteral("S2")), page->detailPanel()->audioState().path);
            QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("focused-audio"), l).isNull());

            // Reveal with nothing to answer it: the note in the audio card.
            f.reveal->outcome = FileReveal::Outcome::failed;
            // With the reveal set up to fail, clicking the audio card's reveal button must leave a
            // problem note on the panel, which the next check and shot rely on.
            QTest::mouseClick(page->findChild<QAbstractButton *>(QStringLiteral("audioRevealFile")), Qt::LeftButton);
            QVERIFY(!page->detailPanel()->revealProblem().isEmpty());
            QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("reveal-failed"), l).isNull());

            // The list worked from the keyboard: reached with Tab, a row down.
            QVERIFY(FocusMark::showUnfocused(page->listView()));
            QVERIFY(FocusMark::tabTo(page->listView()));
            // Pinned S0 and S1 come first, then the unpinned entries from newest; the row after
            // the focused S2 (2 minutes old) is S3 (48 minutes).
            QTest::keyClick(page->listView(), Qt::Key_Down);
            QCOMPARE(page->detailPanel()->shownEntry()->id, idOf(QStringLiteral("S3")));
            QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("list-keyboard"), l).isNull());
            // Its row's buttons as a menu, opened from the keyboard.
            QTest::keyClick(page->listView(), Qt::Key_F10, Qt::ShiftModifier);
            QMenu *menu = nullptr;
            // The menu opens asynchronously, so this polls the active popup; the assignment keeps
            // the menu found for the clicks below.
            QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
            QTest::keyClick(menu, Qt::Key_Down);
            // The menu is a popup of its own, so it is captured directly rather than through the
            // page.
            QVERIFY(!Screenshots::save(menu, QStringLiteral("history"), QStringLiteral("row-menu"), l).isNull());
            QTest::keyClick(menu, Qt::Key_Escape);
            // Waiting for the popup to close keeps it out of the narrow shot that follows.
            QTRY_VERIFY(!QApplication::activePopupWidget());

            // The narrowest the page gets: the Studio at its smallest size.
            page->resize(HistoryPage::minimumPageSize);
            QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("narrow"), l).isNull());
        }
    }

    // Under LANG=C (run so by its own test entry) the page's dates and paste
    // times are English dates, as its ages are.
    void underTheCLocale()
    {
        if (QLocale::system().language() != QLocale::C)
            QSKIP("runs under LANG=C");
        const Screenshots::Look &look = Screenshots::allLooks[0];
        look.applyAppearance();
        HistoryPageFixture f;
        // Unlike renders, the fixture's locale is dropped before the page is built, so the dates
        // checked below come from the process running under LANG=C.
        f.locale.reset();
        f.history.reset();
        const QString path = f.dir.filePath(QStringLiteral("Murmo/history.json"));
        writeHistory(path, realistic(f.cacheRoot));
        f.history = std::make_unique<TranscriptionHistory>(path);
        HistoryPage *page = f.make();
        page->show();
        // S1 is dictated 26 minutes before 10:30 UTC, at 10:04 UTC, and pasted two seconds later;
        // its date lines are read back below.
        page->workspace()->focusEntry(idOf(QStringLiteral("S1")));
        QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("c-locale"), look).isNull());
        // 10:04 UTC, in Bucharest.
        const auto shown = [page](const char *name) {
            const QWidget *line = page->findChild<QWidget *>(QLatin1String(name));
            return line ? line->property("text").toString() : QStringLiteral("<none>");
        };
        // The expected strings carry a narrow no-break space before PM, as the locale's time
        // format produces it.
        QCOMPARE(shown("detailDate"), QStringLiteral("Mar 14, 2025, 12:04:00\u202FPM"));
        QCOMPARE(shown("pasteLine3"), QStringLiteral("Paste time: Mar 14, 2025, 12:04:02\u202FPM"));
    }
};

// A full QApplication main, since the test builds and shows widgets and popups.
QTEST_MAIN(TestHistoryScreenshots)
#include "tst_historyscreenshots.moc"
