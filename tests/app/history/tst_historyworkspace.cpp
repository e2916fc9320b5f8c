#include "fakeaudiooutput.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historyselection.h"
#include "history/historyworkspace.h"
#include "historytestdata.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace HistoryTestData;

namespace {

// The page's state over a store on disk, a focus and a playback that plays
// into a fake output.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<TranscriptionHistory> history;
    HistorySelection focus;
    FakeAudioOutput::Script script;
    HistoryAudioPlaybackController playback{ FakeAudioOutput::factory(&script) };
    std::unique_ptr<HistoryWorkspace> workspace;

    explicit Fixture(const QList<HistoryEntry> &entries = sample(), const QLocale &locale = QLocale(QLocale::English),
                     QThreadPool *pool = nullptr)
    {
        const QString path = dir.filePath(QStringLiteral("Murmo/history.json"));
        writeHistory(path, entries);
        history = std::make_unique<TranscriptionHistory>(path);
        workspace = std::make_unique<HistoryWorkspace>(history.get(), &focus, &playback, locale, pool);
    }
    QStringList displayed() const { return namesOf(workspace->displayedEntries()); }
};

} // namespace

class TestHistoryWorkspace : public QObject
{
    Q_OBJECT

private slots:
    // Steps, run in order: "focus:X" sets the Studio's focus (before or after
    // the page came on screen), "appear", "search:text", "tick:X", "delete:X"
    // (the row's delete), "deleteSelected", "clear", "pin:X", "add:text" (a
    // new dictation), "external-delete:X" (removed by someone else), "empty"
    // (start from an empty history; only as the first step).
    void keepsFocusAndSelectionValid_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("displayed");

        const QStringList all = names();
        QTest::newRow("empty history") << QStringList{ "empty", "appear" } << "" << QStringList{} << QStringList{};
        QTest::newRow("nothing focused, opening") << QStringList{ "appear" } << "P1" << QStringList{} << all;
        QTest::newRow("focus names a deleted entry") << QStringList{ "focus:gone", "appear" } << "P1" << QStringList{} << all;
        QTest::newRow("focus kept on opening") << QStringList{ "focus:R3", "appear" } << "R3" << QStringList{} << all;
        QTest::newRow("search hides the focus")
            << QStringList{ "focus:R2", "appear", "search:dentist" } << "R1" << QStringList{} << QStringList{ "R1" };
        QTest::newRow("clearing the search keeps the moved focus")
            << QStringList{ "focus:R2", "appear", "search:dentist", "search:" } << "R1" << QStringList{} << all;
        QTest::newRow("search matching nothing")
            << QStringList{ "appear", "tick:R1", "tick:P2", "search:zebra" } << "" << QStringList{ "P2", "R1" }
            << QStringList{};
        QTest::newRow("blank search is no search")
            << QStringList{ "focus:R2", "appear", "search: \n\t " } << "R2" << QStringList{} << all;
        QTest::newRow("selection kept across search")
            << QStringList{ "appear", "tick:R1", "tick:R3", "search:budget", "search:trip" } << "R3"
            << QStringList{ "R1", "R3" } << QStringList{ "R3" };
        QTest::newRow("deleting the focused row")
            << QStringList{ "focus:R1", "appear", "tick:R1", "tick:R2", "delete:R1" } << "P1" << QStringList{ "R2" }
            << QStringList{ "P1", "P2", "R2", "R3", "R4" };
        QTest::newRow("deleting another row")
            << QStringList{ "focus:R1", "appear", "tick:R3", "delete:R3" } << "R1" << QStringList{}
            << QStringList{ "P1", "P2", "R1", "R2", "R4" };
        QTest::newRow("deleting the focused row while searching")
            << QStringList{ "appear", "search:a", "focus:R2", "delete:R2" } << "P1" << QStringList{}
            << QStringList{ "P1", "P2", "R1", "R3" };
        QTest::newRow("deleting the last match")
            << QStringList{ "appear", "search:sunat", "delete:P2" } << "" << QStringList{} << QStringList{};
        QTest::newRow("deleting the ticked, focus among them")
            << QStringList{ "focus:R2", "appear", "tick:R2", "tick:P1", "deleteSelected" } << "P2" << QStringList{}
            << QStringList{ "P2", "R1", "R3", "R4" };
        QTest::newRow("deleting the ticked, focus elsewhere")
            << QStringList{ "focus:R4", "appear", "tick:R2", "deleteSelected" } << "R4" << QStringList{}
            << QStringList{ "P1", "P2", "R1", "R3", "R4" };
        QTest::newRow("clear all") << QStringList{ "focus:R2", "appear", "tick:R1", "clear" } << "" << QStringList{}
                                   << QStringList{};
        QTest::newRow("pinning keeps the focus")
            << QStringList{ "focus:R2", "appear", "tick:R2", "pin:R2" } << "R2" << QStringList{ "R2" }
            << QStringList{ "P1", "R2", "P2", "R1", "R3", "R4" };
        QTest::newRow("a new dictation keeps the focus")
            << QStringList{ "focus:R2", "appear", "add:new words" } << "R2" << QStringList{}
            << QStringList{ "P1", "P2", "new", "R1", "R2", "R3", "R4" };
        QTest::newRow("a new dictation matching an empty search is focused")
            << QStringList{ "appear", "search:zebra", "add:a zebra crossing" } << "new" << QStringList{}
            << QStringList{ "new" };
        QTest::newRow("removed elsewhere while ticked and focused")
            << QStringList{ "focus:R3", "appear", "tick:R3", "tick:R4", "external-delete:R3" } << "P1"
            << QStringList{ "R4" } << QStringList{ "P1", "P2", "R1", "R2", "R4" };
    }
    void keepsFocusAndSelectionValid()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, focus);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, displayed);

        Fixture f(steps.value(0) == QLatin1String("empty") ? QList<HistoryEntry>{} : sample());
        QUuid added;
        for (const QString &step : std::as_const(steps)) {
            const QString arg = step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1String("focus:")))
                f.focus.setSelectedEntryID(idOf(arg));
            else if (step == QLatin1String("appear"))
                f.workspace->appear();
            else if (step.startsWith(QLatin1String("search:")))
                f.workspace->setSearchText(arg);
            else if (step.startsWith(QLatin1String("tick:")))
                f.workspace->setSelected(idOf(arg), true);
            else if (step.startsWith(QLatin1String("delete:")))
                f.workspace->deleteEntry(idOf(arg));
            else if (step == QLatin1String("deleteSelected"))
                f.workspace->deleteSelected();
            else if (step == QLatin1String("clear"))
                f.workspace->clearAll();
            else if (step.startsWith(QLatin1String("pin:")))
                f.workspace->togglePin(idOf(arg));
            else if (step.startsWith(QLatin1String("add:")))
                f.history->add(arg, arg, QStringLiteral("en"), {}, {}, {}, {}, {});
            else if (step.startsWith(QLatin1String("external-delete:")))
                f.history->deleteEntry(idOf(arg));
        }
        QCOMPARE(nameOf(f.focus.selectedEntryID()), focus);
        QCOMPARE(namesOf(f.workspace->selectedIDs()), selected);
        QCOMPARE(f.displayed(), displayed);
        // The detail panel shows the focused entry, or the first displayed.
        const std::optional<HistoryEntry> shown = f.workspace->focusedEntry();
        QCOMPARE(shown ? nameOf(shown->id) : QString(), displayed.isEmpty() ? QString() : focus);
    }

    void searchesRawOrRefinedWithoutCase_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("displayed");
        QTest::newRow("trimmed") << "en_US" << "  dentist \n" << QStringList{ "R1" };
        QTest::newRow("capitals, inner blank") << "en_US" << "CALL THE" << QStringList{ "R1" };
        QTest::newRow("capital with a diacritic") << "en_US" << "\u0218TEFAN" << QStringList{ "P2" };
        QTest::newRow("lower case finds upper case") << "en_US" << "\u0219tefan" << QStringList{ "P2" };
        QTest::newRow("diacritics are significant") << "en_US" << "stefan" << QStringList{};
        QTest::newRow("raw only") << "en_US" << "intalnire" << QStringList{ "R2" };
        QTest::newRow("refined only") << "en_US" << "\u00EEnt\u00E2lnire" << QStringList{ "R2" };
        QTest::newRow("refined only, punctuation") << "en_US" << "budget." << QStringList{ "P1" };
        QTest::newRow("never across raw and refined") << "en_US" << "sunat \u0219tefan" << QStringList{};
        QTest::newRow("pinned first") << "en_US" << "t" << QStringList{ "P1", "P2", "R1", "R2", "R3" };
        // The user's locale decides the case rules: Turkish pairs I with ı.
        QTest::newRow("English I") << "en_US" << "ISTANBUL" << QStringList{ "R3" };
        QTest::newRow("Turkish I") << "tr_TR" << "ISTANBUL" << QStringList{};
        QTest::newRow("Turkish dotted I") << "tr_TR" << "\u0130STANBUL" << QStringList{ "R3" };
    }
    void searchesRawOrRefinedWithoutCase()
    {
        QFETCH(QString, locale);
        QFETCH(QString, query);
        QFETCH(QStringList, displayed);
        Fixture f(sample(), QLocale(locale));
        f.workspace->setSearchText(query);
        QCOMPARE(f.displayed(), displayed);
        qsizetype pinned = 0;
        for (const QString &name : displayed)
            pinned += name.startsWith(QLatin1Char('P')) ? 1 : 0;
        QCOMPARE(f.workspace->displayedPinnedCount(), pinned);
    }

    // Typing narrows what the shorter query found; deleting a character
    // widens it again; both agree with a fresh search.
    void narrowingAndWideningAgreeWithAFreshSearch()
    {
        Fixture f;
        const QStringList typed{ "n", "nt", "nte", "ntal", "nta", "n", "" };
        for (const QString &query : typed) {
            f.workspace->setSearchText(query);
            Fixture fresh;
            fresh.workspace->setSearchText(query);
            QCOMPARE(f.displayed(), fresh.displayed());
        }
    }

    // A long history is indexed on the pool; searching before the index is
    // ready, and after, finds the same entries.
    void searchesBeforeAndAfterTheBackgroundIndex()
    {
        QList<HistoryEntry> entries;
        for (int i = 0; i < 300; ++i) {
            HistoryEntry e = entry(QStringLiteral("x%1").arg(i), i % 60,
                                   i % 3 ? QStringLiteral("Raport %1 VANZARI").arg(i) : QStringLiteral("meeting %1").arg(i),
                                   i % 5 ? QString() : QStringLiteral("V\u00C2NZ\u0102RI %1").arg(i));
            e.id = QUuid::createUuid();
            entries << e;
        }
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        QSemaphore hold;
        pool.start([&hold] { hold.acquire(); });
        Fixture f(entries, QLocale(QLocale::Romanian), &pool);

        f.workspace->setSearchText(QStringLiteral("vanzari"));
        const QStringList before = f.displayed();
        f.workspace->setSearchText(QStringLiteral("v\u00E2nz\u0103ri"));
        const QStringList beforeRefined = f.displayed();
        hold.release();
        QVERIFY(pool.waitForDone(10000));
        QCoreApplication::processEvents();

        f.workspace->setSearchText(QStringLiteral("VANZARI"));
        QCOMPARE(f.displayed(), before);
        QCOMPARE(before.size(), 200);
        f.workspace->setSearchText(QStringLiteral("V\u00C2NZ\u0102RI"));
        QCOMPARE(f.displayed(), beforeRefined);
        QCOMPARE(beforeRefined.size(), 60);
    }

    // The index holds every transcript once more: a long history gets one
    // only once the search is used, and then whole.
    void indexesOnlyOnceTheSearchIsUsed()
    {
        QList<HistoryEntry> entries;
        for (int i = 0; i < 300; ++i) {
            HistoryEntry e = entry(QStringLiteral("x%1").arg(i), i % 60, QStringLiteral("um raport %1").arg(i),
                                   QStringLiteral("Raport %1.").arg(i));
            e.id = QUuid::createUuid();
            entries << e;
        }
        QThreadPool pool;
        Fixture f(entries, QLocale(QLocale::Romanian), &pool);
        f.workspace->appear();
        QCoreApplication::processEvents();
        QVERIFY(pool.waitForDone(10000));
        QCoreApplication::processEvents();
        QCOMPARE(f.workspace->indexedCount(), 0);

        f.workspace->prepareSearch();
        QTRY_COMPARE(f.workspace->indexedCount(), 300);
        f.workspace->setSearchText(QStringLiteral("RAPORT 12"));
        QCOMPARE(f.displayed().size(), 11); // 12, 120 to 129

        // A query typed before any preparation finds the same at once.
        Fixture typed(entries, QLocale(QLocale::Romanian), &pool);
        typed.workspace->setSearchText(QStringLiteral("raport 12."));
        QCOMPARE(typed.displayed().size(), 1);
    }

    void countsAndEnablesTheActions_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("withSelection"); // Export Selected, Delete Selected
        QTest::addColumn<bool>("withEntries");   // Export All, Clear All
        QTest::addColumn<QStringList>("exportedSelected");
        QTest::addColumn<int>("selectionState");

        QTest::newRow("empty history") << true << QStringList{} << "" << 0 << false << false << QStringList{}
                                       << int(Qt::Unchecked);
        QTest::newRow("nothing ticked") << false << QStringList{} << "" << 6 << false << true << QStringList{}
                                        << int(Qt::Unchecked);
        QTest::newRow("ticked out of display order")
            << false << QStringList{ "R3", "P2", "R1" } << "" << 6 << true << true << QStringList{ "P2", "R1", "R3" }
            << int(Qt::PartiallyChecked);
        QTest::newRow("ticked and hidden by the search")
            << false << QStringList{ "R4", "P1" } << "dentist" << 6 << true << true << QStringList{ "P1", "R4" }
            << int(Qt::Unchecked);
        QTest::newRow("some shown entries ticked")
            << false << QStringList{ "R1", "P2" } << "a" << 6 << true << true << QStringList{ "P2", "R1" }
            << int(Qt::PartiallyChecked);
    }
    void countsAndEnablesTheActions()
    {
        QFETCH(bool, empty);
        QFETCH(QStringList, ticked);
        QFETCH(QString, search);
        QFETCH(int, total);
        QFETCH(bool, withSelection);
        QFETCH(bool, withEntries);
        QFETCH(QStringList, exportedSelected);
        QFETCH(int, selectionState);

        Fixture f(empty ? QList<HistoryEntry>{} : sample());
        for (const QString &name : ticked)
            f.workspace->setSelected(idOf(name), true);
        f.workspace->setSearchText(search);
        QCOMPARE(f.workspace->totalCount(), total);
        QCOMPARE(f.workspace->selectedIDs().size(), ticked.size());
        QCOMPARE(f.workspace->canExportSelected(), withSelection);
        QCOMPARE(f.workspace->canDeleteSelected(), withSelection);
        QCOMPARE(f.workspace->canExportAll(), withEntries);
        QCOMPARE(f.workspace->canClearAll(), withEntries);
        QCOMPARE(namesOf(f.workspace->selectedEntries()), exportedSelected);
        QCOMPARE(namesOf(f.workspace->allEntries()), empty ? QStringList{} : names());
        QCOMPARE(int(f.workspace->displayedSelectionState()), selectionState);
    }

    // Ticking every shown entry leaves hidden ticks alone; unticking them
    // all likewise.
    void ticksEveryShownEntry()
    {
        Fixture f;
        f.workspace->setSelected(idOf(QStringLiteral("R4")), true);
        f.workspace->setSearchText(QStringLiteral("t"));
        f.workspace->setAllDisplayedSelected(true);
        QCOMPARE(int(f.workspace->displayedSelectionState()), int(Qt::Checked));
        QCOMPARE(namesOf(f.workspace->selectedIDs()), names());
        f.workspace->setAllDisplayedSelected(false);
        QCOMPARE(namesOf(f.workspace->selectedIDs()), QStringList{ "R4" });
    }

    // Deleting or clearing the entry being played stops the playback before
    // the store changes; deleting another entry lets it play on.
    void stopsPlaybackBeforeDeletingItsEntry_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("playsOn");
        QTest::newRow("row delete of the playing entry") << "delete:R2" << false;
        QTest::newRow("row delete of another entry") << "delete:R1" << true;
        QTest::newRow("delete selected with it") << "deleteSelected:R2" << false;
        QTest::newRow("delete selected without it") << "deleteSelected:R3" << true;
        QTest::newRow("clear all") << "clear" << false;
        QTest::newRow("removed elsewhere") << "external-delete:R2" << false;
        QTest::newRow("leaving the page") << "disappear" << false;
    }
    void stopsPlaybackBeforeDeletingItsEntry()
    {
        QFETCH(QString, action);
        QFETCH(bool, playsOn);
        Fixture f;
        const QString wav = f.dir.filePath(QStringLiteral("recording.wav"));
        QVERIFY(writeRecording(wav));
        f.playback.togglePlayback(idOf(QStringLiteral("R2")), wav);

        // Heard before the workspace hears of the change.
        bool playingWhenStoreChanged = false;
        f.workspace.reset();
        QObject::connect(f.history.get(), &TranscriptionHistory::entriesChanged, &f.playback,
                         [&] { playingWhenStoreChanged = !f.playback.playingEntryID().isNull(); });
        f.workspace = std::make_unique<HistoryWorkspace>(f.history.get(), &f.focus, &f.playback);
        const QString arg = action.section(QLatin1Char(':'), 1);
        if (action.startsWith(QLatin1String("delete:"))) {
            f.workspace->deleteEntry(idOf(arg));
        } else if (action.startsWith(QLatin1String("deleteSelected:"))) {
            f.workspace->setSelected(idOf(arg), true);
            f.workspace->deleteSelected();
        } else if (action == QLatin1String("clear")) {
            f.workspace->clearAll();
        } else if (action.startsWith(QLatin1String("external-delete:"))) {
            f.history->deleteEntry(idOf(arg));
        } else {
            f.workspace->disappear();
        }
        QCOMPARE(f.playback.isPlaying(), playsOn);
        QCOMPARE(f.playback.playingEntryID(), playsOn ? idOf(QStringLiteral("R2")) : QUuid());
        if (!action.startsWith(QLatin1String("external")) && action != QLatin1String("disappear"))
            QCOMPARE(playingWhenStoreChanged, playsOn);
    }

    // The signals views follow fire once per real change.
    void signalsOnlyRealChanges()
    {
        Fixture f;
        QSignalSpy displayed(f.workspace.get(), &HistoryWorkspace::displayedEntriesChanged);
        QSignalSpy selection(f.workspace.get(), &HistoryWorkspace::selectedIDsChanged);
        QSignalSpy focus(f.workspace.get(), &HistoryWorkspace::focusedIDChanged);
        f.workspace->appear();
        f.workspace->appear();
        f.workspace->setSelected(idOf(QStringLiteral("R1")), true);
        f.workspace->setSelected(idOf(QStringLiteral("R1")), true);
        f.workspace->setSearchText(QStringLiteral("call"));
        f.workspace->setSearchText(QStringLiteral("call "));
        QCOMPARE(focus.count(), 2);     // P1, then R1
        QCOMPARE(selection.count(), 1);
        QCOMPARE(displayed.count(), 1); // the trailing blank changes no result
    }
};

QTEST_GUILESS_MAIN(TestHistoryWorkspace)
#include "tst_historyworkspace.moc"
