/*
 * Tests the history workspace, which sits between a transcription store, the Studio's shared focus
 * and a playback controller and decides which entries are displayed, focused and ticked. A Fixture
 * writes entries to a temporary store file and builds the workspace over it, with playback going
 * to a fake output. Tests drive the workspace through its calls, or change the store behind it,
 * then check focus, ticks, the displayed list, counts and signals. The search tests cover case
 * folding across locales and scripts, searches that run on a thread pool for long histories, stale
 * results never replacing newer ones, and the list following the store mid-search. Others cover
 * which actions are enabled and stopping playback before its entry goes.
 */
#include "fakeaudiooutput.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historylistmodel.h"
#include "history/historyselection.h"
#include "history/historytextmatcher.h"
#include "history/historyworkspace.h"
#include "historytestdata.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTest>
#include <QThreadPool>

#include <tuple>

#include <sys/resource.h>
#include <unistd.h>

using namespace HistoryTestData;

namespace {

// The page's state over a store on disk, a focus and a playback that plays
// into a fake output.
struct Fixture
{
    QTemporaryDir dir;
    // Held by unique_ptr so tests can replace it or rebuild what depends on it.
    std::unique_ptr<TranscriptionHistory> history;
    HistorySelection focus;
    FakeAudioOutput::Script script;
    // The fake output is driven through script, whose address playback keeps; script is declared
    // first because members are constructed in declaration order.
    HistoryAudioPlaybackController playback{ FakeAudioOutput::factory(&script) };
    // Declared last, so it is destroyed before the store, focus and playback it points to.
    std::unique_ptr<HistoryWorkspace> workspace;

    // By default the sample entries, an English locale and no pool; with no pool given, searches
    // run on the workspace's own pool.
    explicit Fixture(const QList<HistoryEntry> &entries = sample(), const QLocale &locale = QLocale(QLocale::English),
                     QThreadPool *pool = nullptr)
    {
        const QString path = dir.filePath(QStringLiteral("Murmo/history.json"));
        writeHistory(path, entries);
        history = std::make_unique<TranscriptionHistory>(path);
        // Built only after the store has read the file, since the workspace starts from the
        // store's entries.
        workspace = std::make_unique<HistoryWorkspace>(history.get(), &focus, &playback, locale, pool);
    }
    QStringList displayed() const { return namesOf(workspace->displayedEntries()); }
};

// Older entries than any of sample(), with text enough that a search through
// them runs on the pool, which no query of these tests finds: digits only.
QList<HistoryEntry> unmatchedEntries(int count)
{
    QList<HistoryEntry> entries;
    for (int i = 0; i < count; ++i) {
        // The raw text is the index zero-padded to six digits plus a space, repeated 100 times:
        // for i = 7, "000007 000007 …", about 700 characters; the refined text is "7.". Digits and
        // full stops match no query of these tests.
        HistoryEntry e = entry(QString(), 0, QString(QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0'))).repeated(100),
                               QStringLiteral("%1.").arg(i));
        // Each filler entry gets a random id of its own, so the thousand never collide.
        e.id = QUuid::createUuid();
        // A day before the base timestamp, plus i seconds: older than every sample entry, and in a
        // fixed order among themselves.
        e.timestamp = e.timestamp.addDays(-1).addSecs(i);
        entries << e;
    }
    return entries;
}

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
        // focus is the expected focus name (empty for none); selected and displayed are expected
        // names in order.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("displayed");

        const QStringList all = names();
        QTest::newRow("empty history") << QStringList{ "empty", "appear" } << "" << QStringList{} << QStringList{};
        // With nothing focused, appearing focuses the first displayed entry, the pinned P1.
        QTest::newRow("nothing focused, opening") << QStringList{ "appear" } << "P1" << QStringList{} << all;
        // A focus naming an id the store lacks is replaced on appearing, as if nothing were
        // focused.
        QTest::newRow("focus names a deleted entry") << QStringList{ "focus:gone", "appear" } << "P1" << QStringList{} << all;
        QTest::newRow("focus kept on opening") << QStringList{ "focus:R3", "appear" } << "R3" << QStringList{} << all;
        // A search hiding the focused R2 moves the focus to the first match, R1.
        QTest::newRow("search hides the focus")
            << QStringList{ "focus:R2", "appear", "search:dentist" } << "R1" << QStringList{} << QStringList{ "R1" };
        // Clearing the search does not bring the focus back to R2.
        QTest::newRow("clearing the search keeps the moved focus")
            << QStringList{ "focus:R2", "appear", "search:dentist", "search:" } << "R1" << QStringList{} << all;
        // With nothing matched, nothing is focused, but the ticks stay.
        QTest::newRow("search matching nothing")
            << QStringList{ "appear", "tick:R1", "tick:P2", "search:zebra" } << "" << QStringList{ "P2", "R1" }
            << QStringList{};
        QTest::newRow("blank search is no search")
            << QStringList{ "focus:R2", "appear", "search: \n\t " } << "R2" << QStringList{} << all;
        // The ticks survive a search hiding R1; "trip" matches only R3, so the focus moves there
        // from P1.
        QTest::newRow("selection kept across search")
            << QStringList{ "appear", "tick:R1", "tick:R3", "search:budget", "search:trip" } << "R3"
            << QStringList{ "R1", "R3" } << QStringList{ "R3" };
        // The deleted R1 loses its tick, and focus moves to the first displayed entry.
        QTest::newRow("deleting the focused row")
            << QStringList{ "focus:R1", "appear", "tick:R1", "tick:R2", "delete:R1" } << "P1" << QStringList{ "R2" }
            << QStringList{ "P1", "P2", "R2", "R3", "R4" };
        QTest::newRow("deleting another row")
            << QStringList{ "focus:R1", "appear", "tick:R3", "delete:R3" } << "R1" << QStringList{}
            << QStringList{ "P1", "P2", "R1", "R2", "R4" };
        // With the search "a" still on, the focus goes to the first match left, P1.
        QTest::newRow("deleting the focused row while searching")
            << QStringList{ "appear", "search:a", "focus:R2", "delete:R2" } << "P1" << QStringList{}
            << QStringList{ "P1", "P2", "R1", "R3" };
        // "sunat" matches only P2; once it is deleted nothing is displayed and nothing focused.
        QTest::newRow("deleting the last match")
            << QStringList{ "appear", "search:sunat", "delete:P2" } << "" << QStringList{} << QStringList{};
        // Both ticked entries go, the focused R2 among them, so the focus moves to the first left,
        // P2.
        QTest::newRow("deleting the ticked, focus among them")
            << QStringList{ "focus:R2", "appear", "tick:R2", "tick:P1", "deleteSelected" } << "P2" << QStringList{}
            << QStringList{ "P2", "R1", "R3", "R4" };
        QTest::newRow("deleting the ticked, focus elsewhere")
            << QStringList{ "focus:R4", "appear", "tick:R2", "deleteSelected" } << "R4" << QStringList{}
            << QStringList{ "P1", "P2", "R1", "R3", "R4" };
        QTest::newRow("clear all") << QStringList{ "focus:R2", "appear", "tick:R1", "clear" } << "" << QStringList{}
                                   << QStringList{};
        // Pinning R2 moves it into the pinned group, between P1 and P2, while its focus and tick
        // stay.
        QTest::newRow("pinning keeps the focus")
            << QStringList{ "focus:R2", "appear", "tick:R2", "pin:R2" } << "R2" << QStringList{ "R2" }
            << QStringList{ "P1", "R2", "P2", "R1", "R3", "R4" };
        // An added entry has no sample name and reads as "new"; it falls among the unpinned
        // entries by its time.
        QTest::newRow("a new dictation keeps the focus")
            << QStringList{ "focus:R2", "appear", "add:new words" } << "R2" << QStringList{}
            << QStringList{ "P1", "P2", "new", "R1", "R2", "R3", "R4" };
        // The new entry is the only match of the search that had none, so it gets the focus.
        QTest::newRow("a new dictation matching an empty search is focused")
            << QStringList{ "appear", "search:zebra", "add:a zebra crossing" } << "new" << QStringList{}
            << QStringList{ "new" };
        // A delete made directly on the store clears R3's tick and moves the focus, as a delete
        // through the workspace does.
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

        // The "empty" step only chooses the starting entries; no branch of the loop matches it.
        Fixture f(steps.value(0) == QLatin1String("empty") ? QList<HistoryEntry>{} : sample());
        QUuid added;
        for (const QString &step : std::as_const(steps)) {
            // The text after the first colon; "search:" gives an empty query, and steps without a
            // colon get an empty argument.
            const QString arg = step.section(QLatin1Char(':'), 1);
            // The focus is set on the shared selection directly, as the Studio does, not through
            // the workspace.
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
        // The entry the workspace reports as focused must be the expected focus whenever anything
        // is displayed, and none otherwise.
        QCOMPARE(shown ? nameOf(shown->id) : QString(), displayed.isEmpty() ? QString() : focus);
    }

    // The search's rule, looked for at once in a short history and on the
    // pool in a long one (the same entries among a thousand others that
    // match none of the queries): the same entries either way.
    void searchesRawOrRefinedWithoutCase_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("displayed");
        QTest::addColumn<bool>("onThePool");
        // The order the empty query shows: pinned first, then the rest from newest; the filler
        // added on the pool is left out of every comparison.
        const QStringList all{ "P1", "P2", "R1", "R2", "R3", "G1", "G2", "R4", "L1", "K1", "K2", "K3", "C1", "C2" };
        // Each row: row name, locale for the fixture, query, and the names expected in display
        // order.
        const QList<std::tuple<const char *, QString, QString, QStringList>> rows{
            { "empty", "en_US", "", all },
            { "blank", "en_US", " \n\t ", all },
            { "trimmed", "en_US", "  dentist \n", { "R1" } },
            { "capitals, inner blank", "en_US", "CALL THE", { "R1" } },
            { "inner blanks are kept", "en_US", "call  the", {} },
            { "capital with a diacritic", "en_US", "\u0218TEFAN", { "P2" } },
            { "lower case finds upper case", "ro_RO", "\u0219tefan", { "P2" } },
            { "diacritics are significant", "ro_RO", "stefan", {} },
            { "raw only", "en_US", "intalnire", { "R2" } },
            { "refined only", "en_US", "\u00EEnt\u00E2lnire", { "R2" } },
            { "refined only, punctuation", "en_US", "budget.", { "P1" } },
            { "never across raw and refined", "en_US", "sunat \u0219tefan", {} },
            { "pinned first", "en_US", "t", { "P1", "P2", "R1", "R2", "R3", "G1", "G2", "L1" } },
            // ß, ẞ and ss fold alike, as ﬁ and fi do.
            { "sharp s", "de_DE", "STRA\u1E9EE", { "G1", "G2" } },
            { "sharp s against ss", "de_DE", "STRASSE", { "G1", "G2" } },
            { "ss against sharp s", "en_US", "stra\u00DFe", { "G1", "G2" } },
            { "a ligature", "en_US", "FINAL FILE", { "L1" } },
            // A sigma is one letter, wherever it stands in the query and in
            // the text.
            { "capital sigma ending the query", "el_GR", "\u03A4\u039F\u03A3", { "K1" } },
            { "capital sigma, two letters", "el_GR", "\u039F\u03A3", { "K1", "K2" } },
            { "small sigma against a word's end", "el_GR", "\u03BF\u03B4\u03BF\u03C3", { "K2" } },
            { "final sigma against a word's middle", "en_US", "\u03C4\u03BF\u03C2", { "K1" } },
            { "Greek accents are significant", "el_GR", "\u039F\u0394\u039F\u03A3", { "K2" } },
            { "a Greek accent found", "el_GR", "\u039F\u0394\u038C\u03A3", { "K3" } },
            // The user's locale decides the case rules: Turkish and Azeri pair
            // I with ı and İ with i.
            { "English I", "en_US", "ISTANBUL", { "R3" } },
            { "English dotted I", "en_US", "\u0130STANBUL", {} },
            { "Turkish I", "tr_TR", "ISTANBUL", {} },
            { "Turkish dotted I", "tr_TR", "\u0130STANBUL", { "R3" } },
            { "Turkish dotless i", "tr_TR", "KAPI", { "G2" } },
            { "Azeri dotted I", "az_AZ", "\u0130STANBUL", { "R3" } },
            { "Azeri dotless i", "az_AZ", "KAPI", { "G2" } },
            // A letter with an accent is found however either side spells
            // it: one composed letter (C1) or a letter and a combining mark
            // (C2); the accent still counts.
            { "composed query", "fr_FR", "caf\u00E9", { "C1", "C2" } },
            { "composed capital query", "fr_FR", "CAF\u00C9", { "C1", "C2" } },
            { "decomposed query", "fr_FR", "cafe\u0301", { "C1", "C2" } },
            { "decomposed capital query", "en_US", "CAFE\u0301", { "C1", "C2" } },
            { "decomposed accent stays significant", "fr_FR", "cafe", {} },
            { "decomposed comma below", "ro_RO", "s\u0326tefan", { "P2" } },
            { "Turkish I and a combining dot", "tr_TR", "I\u0307STANBUL", { "R3" } },
            { "English I and a combining dot", "en_US", "I\u0307STANBUL", {} },
        };
        // Every row runs twice: once searched at once over the short history, once with the filler
        // so the search goes to the pool.
        for (bool onThePool : { false, true }) {
            for (const auto &[name, locale, query, displayed] : rows)
                QTest::addRow("%s%s", name, onThePool ? ", on the pool" : "")
                    << locale << query << displayed << onThePool;
        }
    }
    void searchesRawOrRefinedWithoutCase()
    {
        QFETCH(QString, locale);
        QFETCH(QString, query);
        QFETCH(QStringList, displayed);
        QFETCH(bool, onThePool);
        QList<HistoryEntry> entries = sample();
        const QStringList moreNames{ "G1", "G2", "L1", "K1", "K2", "K3", "C1", "C2" };
        entries << entry(QStringLiteral("G1"), 3, QStringLiteral("die Stra\u00DFe"), QStringLiteral("Die Stra\u00DFe."))
                << entry(QStringLiteral("G2"), 2, QStringLiteral("strasse kap\u0131"), QString());
        // These entries share one base time and are then each moved back by their index, so they
        // display in this order, after R4.
        const QList<HistoryEntry> olderThanR4{
            entry(QStringLiteral("L1"), 0, QStringLiteral("the \uFB01nal \uFB01le"), QString()),
            entry(QStringLiteral("K1"), 0, QStringLiteral("\u03A4\u039F\u03A3\u039F \u039A\u0391\u039B\u0391"),
                  QStringLiteral("\u03A4\u03CC\u03C3\u03BF \u03BA\u03B1\u03BB\u03AC.")),
            entry(QStringLiteral("K2"), 0, QStringLiteral("\u039F\u0394\u039F\u03A3 \u03A0\u0391\u039D\u03A9"),
                  QString()),
            entry(QStringLiteral("K3"), 0, QString(), QStringLiteral("\u0397 \u03BF\u03B4\u03CC\u03C2.")),
            entry(QStringLiteral("C1"), 0, QStringLiteral("un caf\u00E9 noir"), QString()),
            entry(QStringLiteral("C2"), 0, QString(), QStringLiteral("UN CAFE\u0301 NOIR.")),
        };
        for (qsizetype i = 0; i < olderThanR4.size(); ++i) {
            HistoryEntry e = olderThanR4.at(i);
            e.timestamp = e.timestamp.addSecs(-i);
            entries << e;
        }
        // A thousand filler entries make the history long enough that the search runs on the pool.
        if (onThePool)
            entries << unmatchedEntries(1000);
        Fixture f(entries, QLocale(locale));
        f.workspace->setSearchText(query);
        // Searching is reported at once only when the pool is used; a blank query never searches.
        QCOMPARE(f.workspace->isSearching(), onThePool && !query.trimmed().isEmpty());
        // Waits for the pool search to end before reading the results.
        QTRY_VERIFY(!f.workspace->isSearching());
        QStringList shown;
        qsizetype pinned = 0;
        for (const HistoryEntry &e : f.workspace->displayedEntries()) {
            QString name = nameOf(e.id);
            // The extra entries' ids are mapped to their names here; ids no helper knows read as
            // "new", which are the filler entries, left out of the comparison.
            for (const QString &more : moreNames)
                name = e.id == idOf(more) ? more : name;
            if (name != QLatin1String("new"))
                shown << name;
            pinned += e.isPinned ? 1 : 0;
        }
        QCOMPARE(shown, displayed);
        // The pinned count is taken from everything displayed, so it must agree with the
        // workspace's own.
        QCOMPARE(f.workspace->displayedPinnedCount(), pinned);
        // A blank query displays every entry, filler included (14 + 1000 on the pool); any other
        // shows exactly the expected matches, since the filler never matches.
        QCOMPARE(f.workspace->displayedCount(), query.trimmed().isEmpty() ? entries.size() : displayed.size());
    }

    // Any piece of a text, typed as a query, finds that text, in every
    // locale whose case rules differ: a letter folds the same whatever
    // stands around it, in the text and in the query.
    void everyPieceOfATextFindsIt_data()
    {
        QTest::addColumn<QString>("locale");
        const char *locales[] = { "en_US", "ro_RO", "de_DE", "tr_TR", "az_AZ", "lt_LT", "el_GR", "nl_NL", "C" };
        for (const char *locale : locales)
            QTest::newRow(locale) << QString::fromLatin1(locale);
    }
    void everyPieceOfATextFindsIt()
    {
        QFETCH(QString, locale);
        const QLocale qlocale(locale);
        const QStringList texts{
            QStringLiteral("Call THE Dentist in ISTANBUL, 10:30 [Kayak] @ABC xyz"),
            QStringLiteral("\u0130STANBUL Istanbul \u0131\u0130 I\u0307 i\u0307"),
            QStringLiteral("\u0218TEFAN \u021AAR\u0102 \u00CENT\u00C2LNIRE \u015E\u0162"),
            QStringLiteral("STRASSE Stra\u00DFe \u1E9E \uFB01le \uFB03"),
            QStringLiteral("\u039F\u0394\u039F\u03A3 \u03A3\u0391\u03A3. \u03A3 \u03C4\u03CC\u03C3\u03BF\u03C2 \u0390"),
            QStringLiteral("\u00CC \u00CD \u0128 J\u0301 \u012E\u0301 I\u0300"),
            QStringLiteral("\u212A \u212B \u2126 \u01C5 \u023A \U00010400 IJ \u0132"),
            // Composed and decomposed letters, marks in and out of their
            // canonical order.
            QStringLiteral("Cafe\u0301 CAF\u00C9 \u1EC7 E\u0323\u0302 e\u0302\u0323 \u01F0 J\u030C I\u0307"),
        };
        // The matcher uses the case rules chosen for this locale.
        HistoryTextMatcher matcher(HistoryTextMatcher::caseLocale(qlocale), QByteArray("x"));
        for (const QString &text : texts) {
            const QByteArray utf8 = text.toUtf8();
            // The whole text is folded as UTF-8 and copied into a QByteArray, so contains() can
            // search it.
            const std::string_view view = matcher.fold(std::string_view(utf8.constData(), size_t(utf8.size())));
            const QByteArray folded(view.data(), qsizetype(view.size()));
            QList<qsizetype> bounds;
            // Pieces are cut only at grapheme boundaries, so a letter is never parted from its
            // combining marks; toNextBoundary returns -1 past the end, which ends the loop with 0
            // and the text's length among the bounds.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
            for (qsizetype at = 0; at >= 0; at = graphemes.toNextBoundary())
                bounds << at;
            // Every piece between two boundaries, from single letters to the whole text.
            for (qsizetype from = 0; from < bounds.size(); ++from) {
                for (qsizetype to = from + 1; to < bounds.size(); ++to) {
                    const QString piece = text.mid(bounds.at(from), bounds.at(to) - bounds.at(from));
                    // A piece can fold to an empty query, as a blank one does; an empty query
                    // searches for nothing and is not checked.
                    const QByteArray query = HistoryTextMatcher::foldQuery(piece, qlocale);
                    QVERIFY2(query.isEmpty() || folded.contains(query),
                             qPrintable(QStringLiteral("\"%1\" misses \"%2\"").arg(piece, text)));
                }
            }
        }
    }

    // A newer query's matches are never replaced by those of an older one
    // still under way, whichever ends first.
    void aStaleSearchNeverOverwritesANewerOne()
    {
        QList<HistoryEntry> entries = sample();
        entries << unmatchedEntries(1000);
        QThreadPool pool;
        // With one thread, a task blocked on the semaphore holds every search queued behind it.
        pool.setMaxThreadCount(1);
        Fixture f(entries, QLocale(QLocale::English), &pool);
        QList<QStringList> shown;
        // Records the sample entries shown after each display change; the filler, reading as
        // "new", is filtered out.
        QObject::connect(f.workspace.get(), &HistoryWorkspace::displayedEntriesChanged, f.workspace.get(),
                         [&] { shown << f.displayed().filter(QRegularExpression(QStringLiteral("^[PR]"))); });
        QSignalSpy searching(f.workspace.get(), &HistoryWorkspace::searchingChanged);

        // "dentist" waits behind a held pool; "budget" replaces it there.
        QSemaphore hold;
        // Blocks the pool's only thread until released, so both searches wait in the queue.
        pool.start([&hold] { hold.acquire(); });
        f.workspace->setSearchText(QStringLiteral("dentist"));
        f.workspace->setSearchText(QStringLiteral("budget"));
        QVERIFY(f.workspace->isSearching());
        hold.release();
        QTRY_VERIFY(!f.workspace->isSearching());
        QVERIFY(pool.waitForDone(30000));
        QCoreApplication::processEvents();
        // Only "budget"'s match was ever displayed; "dentist"'s result never showed.
        QCOMPARE(shown, QList<QStringList>{ QStringList{ "P1" } });
        // The second search took over the first without turning searching off in between.
        QCOMPARE(searching.count(), 2); // on, then off once

        // A query shown at once (the empty one) is not replaced by the older
        // one that ends after it.
        shown.clear();
        pool.start([&hold] { hold.acquire(); });
        // "stefan a" waits behind the blocked task while the empty query is answered at once,
        // ending the search.
        f.workspace->setSearchText(QStringLiteral("stefan a"));
        QVERIFY(f.workspace->isSearching());
        f.workspace->setSearchText(QString());
        QVERIFY(!f.workspace->isSearching());
        hold.release();
        QVERIFY(pool.waitForDone(30000));
        QCoreApplication::processEvents();
        // Only the full list shows; the older query, finishing after release, does not replace it.
        QCOMPARE(shown, QList<QStringList>{ names() });
        // The displayed count includes the filler, as the empty query displays everything.
        QCOMPARE(f.workspace->displayedCount(), entries.size());

        // A longer query typed while a shorter one is under way narrows what
        // that one finds, which never shows.
        shown.clear();
        pool.start([&hold] { hold.acquire(); });
        // "tr" is typed while "t" is still queued; only the narrower result, R3, is ever shown.
        f.workspace->setSearchText(QStringLiteral("t"));
        f.workspace->setSearchText(QStringLiteral("tr"));
        hold.release();
        QTRY_VERIFY(!f.workspace->isSearching());
        QCOMPARE(shown, QList<QStringList>{ QStringList{ "R3" } });
        QVERIFY(pool.waitForDone(30000));
    }

    // A search on the workspace's own pool gives way to the app's threads;
    // one looked for at once, on the main thread, leaves that thread as it
    // was.
    void searchesLeaveTheMainThreadsPriority()
    {
        QList<HistoryEntry> entries = sample();
        entries << unmatchedEntries(1000);
        Fixture f(entries);
        // On Linux this reads the calling thread's nice value, by its thread id.
        const int before = getpriority(PRIO_PROCESS, id_t(gettid()));
        f.workspace->setSearchText(QStringLiteral("t"));
        QVERIFY(f.workspace->isSearching());
        QTRY_VERIFY(!f.workspace->isSearching());
        // "tr" narrows the finished matches of "t", so it is answered at once on the main thread,
        // without the pool.
        f.workspace->setSearchText(QStringLiteral("tr"));
        QVERIFY(!f.workspace->isSearching());
        QCOMPARE(f.displayed(), QStringList{ "R3" });
        // Neither the pool search nor the one done at once left the main thread's nice value
        // changed.
        QCOMPARE(getpriority(PRIO_PROCESS, id_t(gettid())), before);
    }

    // The history changing while a search is under way, or while its
    // matches show: the list follows it, a new entry is tested, a deleted
    // one goes, a pinned one moves, and the list's rows follow.
    void theListFollowsTheHistoryDuringASearch()
    {
        QList<HistoryEntry> entries = sample();
        entries << unmatchedEntries(1000);
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        Fixture f(entries, QLocale(QLocale::English), &pool);
        // The model over the workspace, whose row count must follow the displayed entries.
        HistoryListModel model(f.workspace.get());

        QSemaphore hold;
        pool.start([&hold] { hold.acquire(); });
        // The "T" search waits behind the blocked task while the store changes under it.
        f.workspace->setSearchText(QStringLiteral("T"));
        QVERIFY(f.workspace->isSearching());
        // "A new note." contains a t and must appear; "zzz" must not.
        f.history->add(QStringLiteral("a new note"), QStringLiteral("A new note."), QStringLiteral("en"), std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        f.history->add(QStringLiteral("zzz"), QString(), QStringLiteral("en"), std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt);
        f.history->deleteEntry(idOf(QStringLiteral("R1")));
        f.history->togglePin(idOf(QStringLiteral("R3")));
        hold.release();
        QTRY_VERIFY(!f.workspace->isSearching());
        // R1 is gone, R3 newly pinned joins P1 and P2, and the new note appears; the three pinned
        // make the count of 3.
        QCOMPARE(f.displayed(), (QStringList{ "P1", "R3", "P2", "new", "R2" }));
        QCOMPARE(f.workspace->displayedPinnedCount(), 3);
        // Five entries displayed, so the model has its two other rows plus five.
        QCOMPARE(model.rowCount(), 2 + 5);

        // With the matches shown: changes show at once.
        f.history->add(QStringLiteral("the latest"), QString(), QStringLiteral("en"), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt);
        f.history->add(QStringLiteral("nope"), QString(), QStringLiteral("en"), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt);
        f.history->deleteEntry(idOf(QStringLiteral("P1")));
        QVERIFY(!f.workspace->isSearching());
        // The two "new" rows are the two added matches, newest first.
        QCOMPARE(f.displayed(), (QStringList{ "R3", "P2", "new", "new", "R2" }));
        QCOMPARE(f.workspace->displayedPinnedCount(), 2);
        QCOMPARE(model.rowCount(), 2 + 5);
        QVERIFY(pool.waitForDone(30000));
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
        // The check state of the "all shown" box, as an int of Qt::CheckState.
        QTest::addColumn<int>("selectionState");

        QTest::newRow("empty history") << true << QStringList{} << "" << 0 << false << false << QStringList{}
                                       << int(Qt::Unchecked);
        QTest::newRow("nothing ticked") << false << QStringList{} << "" << 6 << false << true << QStringList{}
                                        << int(Qt::Unchecked);
        // Ticks given in any order come back in display order from selectedEntries.
        QTest::newRow("ticked out of display order")
            << false << QStringList{ "R3", "P2", "R1" } << "" << 6 << true << true << QStringList{ "P2", "R1", "R3" }
            << int(Qt::PartiallyChecked);
        // Ticks hidden by the search still enable the selection actions; the one shown entry, R1,
        // is unticked, so the box is unchecked.
        QTest::newRow("ticked and hidden by the search")
            << false << QStringList{ "R4", "P1" } << "dentist" << 6 << true << true << QStringList{ "P1", "R4" }
            << int(Qt::Unchecked);
        // Two of several shown entries ticked, so the box is partly checked.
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
        // The total ignores the search: all six sample entries.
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
        // "t" displays every sample entry but R4, which was ticked while visible.
        f.workspace->setSearchText(QStringLiteral("t"));
        f.workspace->setAllDisplayedSelected(true);
        // Every shown entry is now ticked, so the box is fully checked, and with R4 all six are.
        QCOMPARE(int(f.workspace->displayedSelectionState()), int(Qt::Checked));
        QCOMPARE(namesOf(f.workspace->selectedIDs()), names());
        f.workspace->setAllDisplayedSelected(false);
        // Unticking the shown entries leaves the hidden R4's tick alone.
        QCOMPARE(namesOf(f.workspace->selectedIDs()), QStringList{ "R4" });
    }

    // Deleting or clearing the entry being played stops the playback before
    // the store changes; deleting another entry lets it play on.
    void stopsPlaybackBeforeDeletingItsEntry_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("playsOn");
        // Each action is a step and its argument, split as in keepsFocusAndSelectionValid.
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
        // A real recording, so playback can start into the fake output.
        QVERIFY(writeRecording(wav));
        f.playback.togglePlayback(idOf(QStringLiteral("R2")), wav);

        // Heard before the workspace hears of the change.
        bool playingWhenStoreChanged = false;
        // The workspace is rebuilt so the lambda's connection to entriesChanged comes before the
        // workspace's own; slots run in connection order, so the lambda sees the playback as the
        // store changes, before the workspace can react.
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
            // Leaving the page stops the playback though no entry is deleted.
            f.workspace->disappear();
        }
        QCOMPARE(f.playback.isPlaying(), playsOn);
        QCOMPARE(f.playback.playingEntryID(), playsOn ? idOf(QStringLiteral("R2")) : QUuid());
        // An external delete changes the store before the workspace hears of it, and leaving the
        // page changes no store, so the order is checked only for deletions made through the
        // workspace.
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
        // A second appear changes nothing and must not signal again.
        f.workspace->appear();
        f.workspace->setSelected(idOf(QStringLiteral("R1")), true);
        // Ticking an already ticked entry is not a change.
        f.workspace->setSelected(idOf(QStringLiteral("R1")), true);
        f.workspace->setSearchText(QStringLiteral("call"));
        // The trailing blank is trimmed, leaving the same query.
        f.workspace->setSearchText(QStringLiteral("call "));
        // The first appear focuses P1; "call" matches only R1, which takes the focus.
        QCOMPARE(focus.count(), 2);     // P1, then R1
        QCOMPARE(selection.count(), 1);
        QCOMPARE(displayed.count(), 1); // the trailing blank changes no result
    }
};

// No widgets are built; the core event loop delivers the pool's results.
QTEST_GUILESS_MAIN(TestHistoryWorkspace)
#include "tst_historyworkspace.moc"
