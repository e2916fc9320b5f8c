/*
 * Drives the history page end to end through HistoryPageFixture, which builds a HistoryPage over a
 * history, settings, a shared selection and services whose calls it records. These services
 * include the save dialog, the file reveal and the audio backend. Most tests make the page and act
 * on it as a user would, with clicks, keys and the search field. They then read back the shared
 * selection, the workspace's ticked and displayed entries, the stored history and named child
 * widgets. Focus-ring checks compare FocusMark pictures taken before and after a change, and rows
 * that vary the look also save screenshots.
 */
#include "history/historyaudioplaybackcontroller.h"
#include "history/historydetailpanel.h"
#include "history/historyexportformatter.h"
#include "history/historylistmodel.h"
#include "history/historylistview.h"
#include "history/historyrowdelegate.h"
#include "history/historywidgets.h"
#include "history/historyworkspace.h"
#include "design/stocktexttranslator.h"
#include "focusmark.h"
#include "historypagefixture.h"
#include "screenshotsupport.h"
#include "settings/l10n/l10n.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

using namespace HistoryTestData;

namespace {

// Looks up a child by object name and type. A miss is logged with the name, so a renamed widget
// shows in the test output, and the caller gets nullptr.
template <typename T = QWidget>
T *child(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning() << "no child named" << name;
    return found;
}

// What a label or a text view shows.
QString textOf(QWidget *root, const QString &name)
{
    auto *label = child<QWidget>(root, name);
    return label ? label->property("text").toString() : QStringLiteral("<none>");
}

bool shows(QWidget *root, const QString &name)
{
    QWidget *w = child(root, name);
    // isVisibleTo judges visibility relative to root, so this also works before the page itself is
    // shown.
    return w && w->isVisibleTo(root);
}

void click(QWidget *root, const QString &name)
{
    auto *button = child<QAbstractButton>(root, name);
    // QVERIFY here returns from this helper only; the failure is still recorded for the running
    // test.
    QVERIFY(button);
    // A hidden or disabled button is reported as a failure instead of being clicked, because
    // clicking a disabled button does nothing.
    QVERIFY(button->isVisibleTo(root) && button->isEnabled());
    button->click();
}

// Clicks a part of an entry's row in the list as a user would.
void clickRow(HistoryPage *page, const QString &name, HistoryRowDelegate::Hit part)
{
    HistoryListView *list = page->listView();
    auto *model = static_cast<HistoryListModel *>(list->model());
    // rowOf maps an entry id to its list row, with header rows counted. A negative row means the
    // entry is not in the list.
    const int row = model->rowOf(idOf(name));
    QVERIFY2(row >= 0, qPrintable(name));
    const QModelIndex index = model->index(row);
    // The row is scrolled into view first, so visualRect lies inside the viewport and the click
    // lands on a real row.
    list->scrollTo(index);
    const QRect rect = list->visualRect(index);
    // The delegate's own geometry gives the check, pin, trash and text areas, so the click goes
    // where painting puts them.
    const HistoryRowDelegate::EntryGeometry g = HistoryRowDelegate::entryGeometry(rect);
    QPointF at;
    switch (part) {
    case HistoryRowDelegate::Hit::check: at = g.check.center(); break;
    case HistoryRowDelegate::Hit::pin: at = g.pin.center(); break;
    case HistoryRowDelegate::Hit::trash: at = g.trash.center(); break;
    // Any other part, Hit::row included, is clicked in the text area.
    default: at = g.text.center(); break;
    }
    // The list's hit test must agree with the delegate geometry before the click. A mismatch then
    // fails here and not later as a wrong action.
    QCOMPARE(list->hitAt(at.toPoint()), part);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.toPoint());
}

// The list shown active with nothing focused, then reached with Tab.
bool tabToList(HistoryPage *page)
{
    // && short-circuits: Tab is not tried unless the list could first be shown active with nothing
    // focused.
    return FocusMark::showUnfocused(page->listView()) && FocusMark::tabTo(page->listView());
}

Qt::Key keyNamed(const QString &name)
{
    static const QHash<QString, Qt::Key> keys{ { "Down", Qt::Key_Down },       { "Up", Qt::Key_Up },
                                               { "Home", Qt::Key_Home },       { "End", Qt::Key_End },
                                               { "PgDown", Qt::Key_PageDown }, { "PgUp", Qt::Key_PageUp },
                                               { "Space", Qt::Key_Space } };
    // An unknown name gives Qt::Key_unknown; the data rows use only the names listed here.
    return keys.value(name, Qt::Key_unknown);
}

QMessageBox *openBox(HistoryPage *page, const QString &name)
{
    auto *box = page->findChild<QMessageBox *>(name);
    // A box that exists but is hidden counts as not open, so QTRY_VERIFY(!openBox(...)) waits
    // until it closes.
    return box && box->isVisible() ? box : nullptr;
}

} // namespace

class TestHistoryPage : public QObject
{
    Q_OBJECT

public:
    // QTest calls initMain before it creates the application, so this environment is set before
    // anything reads settings. The static directory lives until the program exits.
    static void initMain()
    {
        // Qt's file dialog restores its column widths from the user's
        // settings and saves them there as it closes: this run keeps its own.
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }

private slots:
    // Runs before every test function, so a row that switches to dark cannot carry that into the
    // next test.
    void init() { MurmoPalette::setAppearance(AppAppearance::light); }

    // The rows of the list: a header above each section that has entries.
    void laysOutSections_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("rows");
        // PIN and REC stand for the two section headers, and the other names are fixture entries.
        // A search that matches nothing leaves no rows at all, not even headers.
        QTest::newRow("both sections") << "" << QStringList{ "PIN", "P1", "P2", "REC", "R1", "R2", "R3", "R4" };
        QTest::newRow("pinned only") << "budget" << QStringList{ "PIN", "P1" };
        QTest::newRow("recent only") << "dentist" << QStringList{ "REC", "R1" };
        QTest::newRow("nothing") << "zebra" << QStringList{};
    }
    void laysOutSections()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, rows);
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        page->searchField()->setText(search);
        auto *model = static_cast<HistoryListModel *>(page->listView()->model());
        QStringList seen;
        for (int row = 0; row < model->rowCount(); ++row) {
            // Each row is either a header or an entry. For every entry row, rowOf must return the
            // row that entryAt read it from.
            switch (model->kindAt(row)) {
            case HistoryListModel::RowKind::pinnedHeader: seen << "PIN"; break;
            case HistoryListModel::RowKind::recentHeader: seen << "REC"; break;
            case HistoryListModel::RowKind::entry:
                seen << nameOf(model->entryAt(row)->id);
                QCOMPARE(model->rowOf(model->entryAt(row)->id), row);
                break;
            }
        }
        QCOMPARE(seen, rows);
        // The empty state appears only when the list has no rows, and then it reads as a search
        // with no results.
        QCOMPARE(shows(page, "emptyTitle"), rows.isEmpty());
        if (rows.isEmpty()) {
            QCOMPARE(textOf(page, "emptyTitle"), QStringLiteral("No results"));
            QCOMPARE(textOf(page, "emptyHint"), QStringLiteral("Try another search query."));
        }
    }

    void previewTitles_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("refined");
        QTest::addColumn<QString>("title");
        // The refined text wins, and its line break becomes a blank.
        QTest::newRow("refined first") << "raw words" << "Refined\nwords" << "Refined words";
        QTest::newRow("raw when refined is empty") << "raw\nwords" << "" << "raw words";
        QTest::newRow("both empty") << "" << "" << "(empty transcript)";
        // A refined text of only blanks is kept as it is and does not fall back to raw; only an
        // empty text counts as absent.
        QTest::newRow("blanks kept") << "" << "   " << "   ";
    }
    void previewTitles()
    {
        QFETCH(QString, raw);
        QFETCH(QString, refined);
        QFETCH(QString, title);
        HistoryEntry e;
        e.rawText = raw;
        e.refinedText = refined;
        // Called statically on a bare entry, so no model or page is needed.
        QCOMPARE(HistoryListModel::previewTitle(e, AppLanguage::en), title);
    }

    // The Studio builds the page ahead while another page shows: built, it
    // leaves the selection the Templates page reads alone; shown, it focuses
    // its first row when nothing it lists is selected.
    void aPageBuiltButNotShownLeavesTheSelectionAlone()
    {
        HistoryPageFixture f;
        // The shared selection is set before the page exists, the way another page would leave it.
        f.selection.setSelectedEntryID(idOf(QStringLiteral("R2")));
        f.make();
        // Lets queued work from construction run, so a deferred change to the selection would show
        // up here.
        QApplication::processEvents();
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R2"));
        // Clearing the selection while the page is hidden must also be left alone.
        f.selection.setSelectedEntryID(QUuid());
        QApplication::processEvents();
        QVERIFY(f.selection.selectedEntryID().isNull());
        f.page->show();
        // Shown with none of its own entries selected, the page focuses its first entry, P1.
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("P1"));
    }

    // Ticking never focuses, focusing never ticks; pin and delete act on
    // their own row.
    void rowsAnswerClicks()
    {
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        // Showing the page focuses P1, its first entry.
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("P1"));

        // Ticking R2 adds it to the workspace's ticked set and leaves the focused entry at P1.
        clickRow(page, "R2", HistoryRowDelegate::Hit::check);
        QCOMPARE(namesOf(page->workspace()->selectedIDs()), QStringList{ "R2" });
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("P1"));
        QCOMPARE(textOf(page, "selectedCount"), QStringLiteral("1 selected"));

        // A click on the row body focuses R3 and shows it in the detail panel; the tick on R2
        // stays.
        clickRow(page, "R3", HistoryRowDelegate::Hit::row);
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R3"));
        QCOMPARE(namesOf(page->workspace()->selectedIDs()), QStringList{ "R2" });
        QCOMPARE(nameOf(page->detailPanel()->shownEntry()->id), QStringLiteral("R3"));

        // Pinning R3 moves it into the pinned entries, in the order given, and keeps it focused.
        clickRow(page, "R3", HistoryRowDelegate::Hit::pin);
        QCOMPARE(namesOf(f.history->entriesForDisplay()), (QStringList{ "P1", "R3", "P2", "R1", "R2", "R4" }));
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R3"));

        // Deleting R2 removes it from the history and also drops its tick, so nothing is ticked
        // and the total drops to 5.
        clickRow(page, "R2", HistoryRowDelegate::Hit::trash);
        QCOMPARE(f.history->entries().size(), 5);
        QVERIFY(page->workspace()->selectedIDs().isEmpty());
        QCOMPARE(textOf(page, "totalCount"), QStringLiteral("5 total"));

        // A second click unticks.
        clickRow(page, "R1", HistoryRowDelegate::Hit::check);
        QCOMPARE(namesOf(page->workspace()->selectedIDs()), QStringList{ "R1" });
        clickRow(page, "R1", HistoryRowDelegate::Hit::check);
        QVERIFY(page->workspace()->selectedIDs().isEmpty());
    }

    // Typed into a long history, the search runs off the page: the list
    // shows its matches once they come, and the focus moves to the first.
    void typingSearchesALongHistory()
    {
        QList<HistoryEntry> entries;
        // 2000 entries with long raw texts. Only E1999's refined text holds "Note 1999.", so the
        // uppercase query also checks that matching ignores case.
        for (int i = 0; i < 2000; ++i)
            entries << HistoryTestData::entry(QStringLiteral("E%1").arg(i), i % 60,
                                              QStringLiteral("note %1 ").arg(i).repeated(40),
                                              QStringLiteral("Note %1.").arg(i));
        HistoryPageFixture f(entries);
        HistoryPage *page = f.make();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QTest::keyClicks(page->searchField(), QStringLiteral("NOTE 1999."));
        // The search finishes later; QTRY_VERIFY keeps the event loop running until the workspace
        // reports it is done.
        QTRY_VERIFY(!page->workspace()->isSearching());
        QCOMPARE(page->workspace()->displayedCount(), 1);
        // Two rows: one section header and the single match.
        QCOMPARE(page->listView()->model()->rowCount(), 2);
        // Once results arrive, the focus goes to the first displayed entry.
        QCOMPARE(page->workspace()->focusedID(), page->workspace()->displayedID(0));
        QCOMPARE(page->workspace()->displayedEntry(0).refinedText, QStringLiteral("Note 1999."));
    }

    // Typing a query brings the field's clear button; it empties the search.
    void theClearButtonEmptiesTheSearch()
    {
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QTest::keyClicks(page->searchField(), QStringLiteral("dentist"));
        QCOMPARE(page->workspace()->displayedCount(), 1);
        QToolButton *clear = nullptr;
        // The line edit's clear button is a QToolButton child that shows only while there is text,
        // so the visible one is taken.
        for (QToolButton *button : page->searchField()->findChildren<QToolButton *>()) {
            if (button->isVisible())
                clear = button;
        }
        QVERIFY(clear);
        QTest::mouseClick(clear, Qt::LeftButton);
        QVERIFY(page->searchField()->text().isEmpty());
        // All six fixture entries show again.
        QCOMPARE(page->workspace()->displayedCount(), 6);
    }

    // A pin or a delete leaves the list where the user scrolled it; a new
    // search starts at the top.
    void keepsItsPlaceOnAPin()
    {
        QList<HistoryEntry> entries;
        // 60 entries make the list taller than its view, so it can scroll.
        for (int i = 0; i < 60; ++i)
            entries << entry(QStringLiteral("E%1").arg(i), i, QStringLiteral("words %1").arg(i), QString());
        HistoryPageFixture f(entries);
        HistoryPage *page = f.make();
        page->show();
        QScrollBar *bar = page->listView()->verticalScrollBar();
        auto *model = static_cast<HistoryListModel *>(page->listView()->model());
        // E20 is scrolled into view, so the bar is away from the top before the pin.
        page->listView()->scrollTo(model->index(model->rowOf(idOf("E20"))));
        const int before = bar->value();
        QVERIFY(before > 0);
        clickRow(page, "E20", HistoryRowDelegate::Hit::pin);
        // The pin took effect: E20 now comes first in display order.
        QVERIFY(f.history->entriesForDisplay().first().isPinned);
        // The pin leaves the scroll position where it was.
        QCOMPARE(bar->value(), before);
        clickRow(page, "E30", HistoryRowDelegate::Hit::trash);
        QCOMPARE(f.history->entries().size(), 59);
        // kept is read after the delete. The search that follows must put the bar back at the top,
        // and kept > 0 shows it was not there already.
        const int kept = bar->value();
        page->searchField()->setText(QStringLiteral("words"));
        QCOMPARE(bar->value(), 0);
        QVERIFY(kept > 0);
    }

    // The list from the keyboard: the keys move the focused entry over the
    // rows (never onto a section header) and the detail follows; Space
    // ticks the focused entry as its check box does. Rows: PIN P1 P2 REC R1
    // R2 R3 R4.
    void keysWorkTheList_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QStringList>("ticked");
        // start is the entry focused before the keys and focused the one expected after them.
        // ticked holds the names of ticked entries in sorted order.
        QTest::newRow("down") << "P1" << QStringList{ "Down" } << "P2" << QStringList{};
        QTest::newRow("down over the Recent header") << "P2" << QStringList{ "Down" } << "R1" << QStringList{};
        QTest::newRow("up over the Recent header") << "R1" << QStringList{ "Up" } << "P2" << QStringList{};
        QTest::newRow("up stays under the Pinned header") << "P1" << QStringList{ "Up" } << "P1" << QStringList{};
        QTest::newRow("down stays at the end") << "R4" << QStringList{ "Down" } << "R4" << QStringList{};
        QTest::newRow("home") << "R3" << QStringList{ "Home" } << "P1" << QStringList{};
        QTest::newRow("end") << "P2" << QStringList{ "End" } << "R4" << QStringList{};
        // Three pages of movement stop at the last entry and do not overshoot to nothing.
        QTest::newRow("pages down to the end") << "P1" << QStringList{ "PgDown", "PgDown", "PgDown" } << "R4"
                                               << QStringList{};
        QTest::newRow("pages up to the first entry") << "R4" << QStringList{ "PgUp", "PgUp", "PgUp" } << "P1"
                                                     << QStringList{};
        QTest::newRow("space ticks") << "R2" << QStringList{ "Space" } << "R2" << QStringList{ "R2" };
        QTest::newRow("space again unticks") << "R2" << QStringList{ "Space", "Space" } << "R2" << QStringList{};
        // Space ticks P2, two Downs go via R1 to R2, stepping over the Recent header, and Space
        // ticks R2.
        QTest::newRow("ticks two") << "P2" << QStringList{ "Space", "Down", "Down", "Space" } << "R2"
                                   << QStringList{ "P2", "R2" };
    }
    void keysWorkTheList()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, keys);
        QFETCH(QString, focused);
        QFETCH(QStringList, ticked);
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        QVERIFY(tabToList(page));
        // The start is set through the workspace, not with keys, so only the listed keys move the
        // focus from there.
        page->workspace()->focusEntry(idOf(start));
        for (const QString &key : keys)
            QTest::keyClick(page->listView(), keyNamed(key));
        QCOMPARE(nameOf(f.selection.selectedEntryID()), focused);
        QCOMPARE(nameOf(page->detailPanel()->shownEntry()->id), focused);
        QStringList tickedNow = namesOf(page->workspace()->selectedIDs());
        // Sorted, so the comparison does not depend on the order selectedIDs returns them in.
        tickedNow.sort();
        QCOMPARE(tickedNow, ticked);
        QCOMPARE(textOf(page, "selectedCount"), QStringLiteral("%1 selected").arg(ticked.size()));
        // The keys must not move the keyboard focus out of the list.
        QVERIFY(page->listView()->hasFocus());
    }

    // The Menu key (as the X platform delivers it: a keyboard menu event to
    // the focused widget) and Shift+F10 offer the current row's pin and
    // delete buttons, named as their tool tips are, in a menu under the
    // row; each acts on that row as its button does.
    void theMenuKeyReachesTheRowsButtons_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("shown");
        // action is the menu item to trigger: 0 for pin or unpin, 1 for delete. texts are the
        // items offered, in order, and shown is the display order afterwards.
        QTest::newRow("pin") << AppLanguage::en << "Menu" << "R3" << 0 << QStringList{ "Pin", "Delete" }
                             << QStringList{ "P1", "R3", "P2", "R1", "R2", "R4" };
        // For a pinned entry the first item reads Unpin, and unpinning P1 moves it among the
        // recent entries in the order given.
        QTest::newRow("unpin") << AppLanguage::en << "Menu" << "P1" << 0 << QStringList{ "Unpin", "Delete" }
                               << QStringList{ "P2", "R1", "P1", "R2", "R3", "R4" };
        QTest::newRow("delete") << AppLanguage::en << "Menu" << "R2" << 1 << QStringList{ "Pin", "Delete" }
                                << QStringList{ "P1", "P2", "R1", "R3", "R4" };
        // The Romanian labels come from L10n, so the row does not repeat the translations.
        QTest::newRow("shift+F10, in Romanian")
            << AppLanguage::ro << "Shift+F10" << "R3" << 0
            << QStringList{ L10n::text(L10n::Key::historyPin, AppLanguage::ro),
                            L10n::text(L10n::Key::historyDelete, AppLanguage::ro) }
            << QStringList{ "P1", "R3", "P2", "R1", "R2", "R4" };
    }
    void theMenuKeyReachesTheRowsButtons()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, key);
        QFETCH(QString, start);
        QFETCH(int, action);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, shown);
        // The fixture is built in the row's language, so the menu labels come out localised.
        HistoryPageFixture f(HistoryTestData::sample(), language);
        HistoryPage *page = f.make();
        HistoryListView *list = page->listView();
        QVERIFY(tabToList(page));
        auto *model = static_cast<HistoryListModel *>(list->model());
        // The row's rect is taken before the menu opens, to check the menu against the row's
        // bottom edge.
        const QRect row = list->visualRect(model->index(model->rowOf(idOf(start))));
        page->workspace()->focusEntry(idOf(start));
        if (key == QLatin1String("Menu")) {
            // A context menu event with the keyboard reason, sent to the focus widget. The menu is
            // expected under the row whatever position the event gives.
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(QApplication::focusWidget(), &menuKey);
        } else {
            QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        }
        QMenu *menu = nullptr;
        // The popup may open after the event returns, so the test waits for it to become the
        // active popup.
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
        QStringList offered;
        for (QAction *a : menu->actions())
            offered << a->text();
        QCOMPARE(offered, texts);
        // The menu's top edge sits on the row's bottom edge in global coordinates.
        QCOMPARE(menu->pos().y(), list->viewport()->mapToGlobal(row.bottomLeft()).y());
        // The menu opens with no item active, so the first Down reaches item 0 and action + 1
        // Downs land on the chosen item.
        for (int i = 0; i <= action; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        // Return triggers the item, and the popup closes.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(namesOf(f.history->entriesForDisplay()), shown);
    }

    // The pointer meets rows without a menu or a hand: a right click on a
    // row (as Qt delivers it through the window) opens nothing and changes
    // nothing, and the cursor over a row and its buttons stays the arrow.
    void thePointerGetsNoMenuAndNoHand()
    {
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        HistoryListView *list = page->listView();
        auto *model = static_cast<HistoryListModel *>(list->model());
        const QRect row = list->visualRect(model->index(model->rowOf(idOf(QStringLiteral("R1")))));
        // Sent to the window handle, so Qt routes the press through the window to the widget, with
        // the context menu event it raises, as for a real right click.
        QTest::mouseClick(list->window()->windowHandle(), Qt::RightButton, {},
                          list->viewport()->mapTo(list->window(), row.center()));
        // Gives a menu a short time to appear, had one been opened.
        QTest::qWait(50);
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(!list->findChild<QMenu *>());
        // The focus and the display order are as they were before the click.
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("P1"));
        QCOMPARE(namesOf(f.history->entriesForDisplay()), (QStringList{ "P1", "P2", "R1", "R2", "R3", "R4" }));

        const HistoryRowDelegate::EntryGeometry g = HistoryRowDelegate::entryGeometry(row);
        // The text area and each button are hovered in turn; none of them may change the cursor
        // from the arrow.
        for (const QPointF &at : { g.text.center(), g.check.center(), g.pin.center(), g.trash.center() }) {
            QTest::mouseMove(list->viewport(), at.toPoint());
            QCOMPARE(list->viewport()->cursor().shape(), Qt::ArrowCursor);
        }
    }

    // The keys bring the row they move to into view; a click keeps the list
    // where it is.
    void keysScrollToTheRow()
    {
        QList<HistoryEntry> entries;
        // 40 entries are more than the view holds, so End and Home have to scroll.
        for (int i = 0; i < 40; ++i)
            entries << entry(QStringLiteral("E%1").arg(i), i, QStringLiteral("words %1").arg(i), QString());
        HistoryPageFixture f(entries);
        HistoryPage *page = f.make();
        QVERIFY(tabToList(page));
        HistoryListView *list = page->listView();
        const auto inView = [list] {
            return list->viewport()->rect().contains(list->visualRect(list->currentIndex()));
        };
        // End focuses the last row, E0, and scrolls down to it.
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(f.selection.selectedEntryID(), idOf(QStringLiteral("E0")));
        QVERIFY(list->verticalScrollBar()->value() > 0);
        QVERIFY(inView());
        QTest::keyClick(list, Qt::Key_PageUp);
        QVERIFY(inView());
        const int kept = list->verticalScrollBar()->value();
        // A row partly shown at the top, clicked where it shows.
        const QModelIndex top = list->indexAt(QPoint(list->viewport()->width() / 2, 2));
        const QUuid topID = top.data(HistoryListModel::EntryIDRole).toUuid();
        // The clicked entry must differ from the current one, or the click would prove nothing.
        QVERIFY(!topID.isNull() && top != list->currentIndex());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->viewport()->width() / 2, 2));
        QCOMPARE(f.selection.selectedEntryID(), topID);
        QCOMPARE(list->currentIndex(), top);
        // The click leaves the scroll position unchanged.
        QCOMPARE(list->verticalScrollBar()->value(), kept);
        QTest::keyClick(list, Qt::Key_Home);
        // Home returns to the first entry and to the top.
        QCOMPARE(list->verticalScrollBar()->value(), 0);
    }

    // The current row is ringed while the keyboard works the list: reached
    // with Tab the ring shows on it and nowhere else; a click takes it away,
    // and an arrow key after the click brings it back on the row it moves to.
    void theCurrentRowShowsTheKeyboardFocus_data()
    {
        QTest::addColumn<AppAppearance>("appearance");
        QTest::newRow("light") << AppAppearance::light;
        QTest::newRow("dark") << AppAppearance::dark;
    }
    void theCurrentRowShowsTheKeyboardFocus()
    {
        QFETCH(AppAppearance, appearance);
        // init sets light again before the next test.
        MurmoPalette::setAppearance(appearance);
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        HistoryListView *list = page->listView();
        // The list is shown active but unfocused, and R1 is focused through the selection, to get
        // a picture with no ring.
        QVERIFY(FocusMark::showUnfocused(list));
        f.selection.setSelectedEntryID(idOf(QStringLiteral("R1")));
        const QImage unfocused = FocusMark::picture(list);
        QVERIFY(FocusMark::tabTo(list));
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R1"));
        // Tab keeps the focused entry at R1 and adds the ring.
        const QImage ringed = FocusMark::picture(list);

        // The row's card, in the list's coordinates, and the rest of the list.
        auto *model = static_cast<HistoryListModel *>(list->model());
        const QRect row = list->visualRect(model->index(model->rowOf(idOf(QStringLiteral("R1")))))
                              .translated(list->viewport()->mapTo(list, QPoint(0, 0)));
        const FocusMark::Change onRow = FocusMark::change(unfocused.copy(row), ringed.copy(row));
        QVERIFY2(FocusMark::visible(onRow), qPrintable(FocusMark::describe(onRow)));
        QImage restBefore = unfocused, restAfter = ringed;
        // The row is painted black in both pictures, so the comparison below covers everything
        // except the row.
        for (QImage *image : { &restBefore, &restAfter }) {
            QPainter painter(image);
            painter.fillRect(row, Qt::black);
        }
        const FocusMark::Change elsewhere = FocusMark::change(restBefore, restAfter);
        // No pixel outside R1 changes when Tab reaches the list.
        QVERIFY2(elsewhere.clearPixels == 0, qPrintable(FocusMark::describe(elsewhere)));

        // A click on the row keeps the focus in the list but shows no ring.
        clickRow(page, "R1", HistoryRowDelegate::Hit::row);
        QVERIFY(list->hasFocus());
        // After the click, the list looks the same as it did before it had focus.
        const FocusMark::Change clicked = FocusMark::change(unfocused, FocusMark::picture(list));
        QVERIFY2(clicked.clearPixels == 0, qPrintable(FocusMark::describe(clicked)));

        // The arrow key moves the focused entry and the ring goes with it.
        f.selection.setSelectedEntryID(idOf(QStringLiteral("R2")));
        const QImage beforeKey = FocusMark::picture(list);
        f.selection.setSelectedEntryID(idOf(QStringLiteral("R1")));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R2"));
        const QRect next = list->visualRect(model->index(model->rowOf(idOf(QStringLiteral("R2")))))
                               .translated(list->viewport()->mapTo(list, QPoint(0, 0)));
        const QImage afterKey = FocusMark::picture(list);
        // Only R2's rect is compared. The focus highlight is in both pictures, so the difference
        // there is the ring alone.
        const FocusMark::Change keyed = FocusMark::change(beforeKey.copy(next), afterKey.copy(next));
        QVERIFY2(FocusMark::visible(keyed), qPrintable(FocusMark::describe(keyed)));
        // A screenshot is saved under the history folder, with the appearance in the file name.
        QVERIFY(page->window()->grab().save(Screenshots::directory(QStringLiteral("history"))
                                            + QStringLiteral("/list-after-click-and-down-")
                                            + (appearance == AppAppearance::dark ? QStringLiteral("dark.png")
                                                                                 : QStringLiteral("light.png"))));
    }

    // Reached from the keyboard while its current row is scrolled away, the
    // list brings that row into view, ringed: the focus shows at once. A
    // click into the list keeps it where it was. Pictures of the list just
    // reached with Tab, in the four looks.
    void theKeyboardBringsTheCurrentRowIntoView_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("look");
        // One Tab row per look, each saving a screenshot. Shift+Tab and the click run once, in the
        // first look.
        for (int look = 0; look < int(Screenshots::allLooks.size()); ++look) {
            const QByteArray name = Screenshots::allLooks[look].name().toLatin1();
            QTest::addRow("Tab, %s", name.constData()) << QStringLiteral("tab") << look;
        }
        QTest::newRow("Shift+Tab") << QStringLiteral("backtab") << 0;
        QTest::newRow("a click") << QStringLiteral("click") << 0;
    }
    void theKeyboardBringsTheCurrentRowIntoView()
    {
        QFETCH(QString, how);
        QFETCH(int, look);
        const Screenshots::Look &shown = Screenshots::allLooks[look];
        shown.applyAppearance();
        QList<HistoryEntry> entries;
        for (int i = 0; i < 40; ++i)
            entries << entry(QStringLiteral("E%1").arg(i), i, QStringLiteral("words %1").arg(i), QString());
        HistoryPageFixture f(entries, shown.language);
        HistoryPage *page = f.make();
        HistoryListView *list = page->listView();
        QVERIFY(FocusMark::showUnfocused(list));
        // E38 sits near the top of the list, and its row is made current while the list has no
        // focus.
        f.selection.setSelectedEntryID(idOf(QStringLiteral("E38")));
        QApplication::processEvents();
        auto *model = static_cast<HistoryListModel *>(list->model());
        const QModelIndex current = model->index(model->rowOf(idOf(QStringLiteral("E38"))));
        QCOMPARE(list->currentIndex(), current);
        QScrollBar *scroll = list->verticalScrollBar();
        // Scrolled to the bottom, so the current row is out of view before the focus arrives.
        scroll->setValue(scroll->maximum());
        QVERIFY(scroll->value() > 0);
        const auto inView = [&] { return list->viewport()->rect().contains(list->visualRect(current)); };
        QVERIFY(!inView());

        if (how == QLatin1String("click")) {
            // A click in the middle of the viewport focuses the entry under it and must leave the
            // scroll at the bottom.
            const QPoint at(list->viewport()->width() / 2, list->viewport()->height() / 2);
            const QUuid clicked = list->indexAt(at).data(HistoryListModel::EntryIDRole).toUuid();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QVERIFY(list->hasFocus());
            QCOMPARE(f.selection.selectedEntryID(), clicked);
            QCOMPARE(scroll->value(), scroll->maximum());
            return;
        }
        if (how == QLatin1String("tab")) {
            QVERIFY(FocusMark::tabTo(list));
        } else {
            // From the first control after the list, back.
            QWidget *after = list->nextInFocusChain();
            // Walks the focus chain to the first visible, enabled widget that takes Tab focus, and
            // stops if the chain comes back round to the list.
            while (after != list && !(after->focusPolicy() & Qt::TabFocus && after->isVisible() && after->isEnabled()))
                after = after->nextInFocusChain();
            QVERIFY(after != list);
            after->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(after, Qt::Key_Backtab);
            QVERIFY(list->hasFocus());
        }
        // The focus stays on the entry it was on (near the top: the newest
        // are first), now in view and ringed.
        QCOMPARE(f.selection.selectedEntryID(), idOf(QStringLiteral("E38")));
        QCOMPARE(list->currentIndex(), current);
        QVERIFY(inView());
        const QImage ringed = FocusMark::picture(list);
        const QRect row = list->visualRect(current).translated(list->viewport()->mapTo(list, QPoint(0, 0)));
        const int kept = scroll->value();
        // With WA_KeyboardFocusChange off, the list is drawn with the same focus and scroll but no
        // ring. That plain picture is compared with the ringed one, and the flag is set again
        // after.
        list->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
        const QImage plain = FocusMark::picture(list);
        // Taking the picture must not move the list.
        QCOMPARE(scroll->value(), kept);
        const FocusMark::Change ring = FocusMark::change(plain.copy(row), ringed.copy(row));
        QVERIFY2(FocusMark::visible(ring), qPrintable(FocusMark::describe(ring)));
        list->window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
        // Only the Tab rows save a screenshot, and a null result from save fails the row.
        if (how == QLatin1String("tab"))
            QVERIFY(!Screenshots::save(page, QStringLiteral("history"), QStringLiteral("list-tab-to-a-row-scrolled-away"),
                                       shown)
                         .isNull());
    }

    // A right click on a row works nothing (no menu, no focus): the ring the
    // keyboard put on the current row stays, and the arrow keys go on from it.
    void aRightClickLeavesTheRingAlone()
    {
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        HistoryListView *list = page->listView();
        QVERIFY(FocusMark::showUnfocused(list));
        f.selection.setSelectedEntryID(idOf(QStringLiteral("R1")));
        const QImage unfocused = FocusMark::picture(list);
        QVERIFY(FocusMark::tabTo(list));
        const QImage ringed = FocusMark::picture(list);
        QVERIFY(FocusMark::visible(FocusMark::change(unfocused, ringed)));

        auto *model = static_cast<HistoryListModel *>(list->model());
        // R2's rect is used for both clicks, first right and then left.
        const QRect other = list->visualRect(model->index(model->rowOf(idOf(QStringLiteral("R2")))));
        // Press and release go straight to the viewport, so only the list's own mouse handling is
        // exercised.
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, other.center());
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, other.center());
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R1"));
        QVERIFY(list->hasFocus());
        const FocusMark::Change afterRightClick = FocusMark::change(ringed, FocusMark::picture(list));
        // The picture is unchanged, so the ring stays on R1.
        QVERIFY2(afterRightClick.clearPixels == 0, qPrintable(FocusMark::describe(afterRightClick)));

        // A left click is the pointer working the list: the ring goes (the
        // list looks as it does without the focus).
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, other.center());
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R2"));
        QVERIFY(list->hasFocus());
        const QImage clicked = FocusMark::picture(list);
        // Clearing the focus must not change the picture, because the clicked list already looks
        // unfocused.
        list->clearFocus();
        const FocusMark::Change ring = FocusMark::change(FocusMark::picture(list), clicked);
        QVERIFY2(ring.clearPixels == 0, qPrintable(FocusMark::describe(ring)));
    }

    void actionBarFollowsTheSelection()
    {
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        page->show();
        // Reads the enabled state of a named action-bar button.
        const auto enabled = [page](const char *name) { return child<QAbstractButton>(page, name)->isEnabled(); };
        // With nothing ticked, only the actions that need no selection are enabled.
        QVERIFY(!enabled("exportSelected") && enabled("exportAll") && !enabled("deleteSelected") && enabled("clearAll"));
        QCOMPARE(textOf(page, "totalCount"), QStringLiteral("6 total"));

        // "Select all shown" ticks what the search shows, and nothing else.
        page->searchField()->setText(QStringLiteral("t"));
        auto *shown = child<HistoryCheckBox>(page, "selectShown");
        shown->click();
        // Select all shown ticks the five shown entries, and the box shows as checked.
        QCOMPARE(page->workspace()->selectedIDs().size(), 5);
        QCOMPARE(shown->checkState(), Qt::Checked);
        QVERIFY(enabled("exportSelected") && enabled("deleteSelected"));
        page->searchField()->clear();
        // With the search cleared, five of six ticked makes the box partly checked.
        QCOMPARE(shown->checkState(), Qt::PartiallyChecked);
        QCOMPARE(textOf(page, "selectedCount"), QStringLiteral("5 selected"));
        // Partly ticked: a click ticks all; all ticked: a click unticks all.
        shown->click();
        QCOMPARE(page->workspace()->selectedIDs().size(), 6);
        shown->click();
        QVERIFY(page->workspace()->selectedIDs().isEmpty());
        // Ticks the five entries that match "t" again, then shows all six.
        page->searchField()->setText(QStringLiteral("t"));
        shown->click();
        page->searchField()->clear();

        click(page, "deleteSelected");
        // Deleting the five ticked entries leaves R4, the one that does not match "t", and the
        // focus moves to it.
        QCOMPARE(namesOf(f.history->entries()), QStringList{ "R4" });
        QCOMPARE(textOf(page, "selectedCount"), QStringLiteral("0 selected"));
        QCOMPARE(nameOf(f.selection.selectedEntryID()), QStringLiteral("R4"));
    }

    void clearAllAsksFirst()
    {
        HistoryPageFixture f;
        // A recording in the audio cache, so playback can start before Clear All.
        const QString wav = f.cacheRoot + QStringLiteral("/recording-x.wav");
        QVERIFY(writeRecording(wav));
        HistoryPage *page = f.make();
        page->show();
        // R1 is playing when the confirmation opens.
        page->playback()->togglePlayback(idOf("R1"), wav);

        click(page, "clearAll");
        QMessageBox *box = openBox(page, "clearAllConfirmation");
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Clear all transcription history?"));
        QCOMPARE(box->informativeText(), QStringLiteral("This will permanently remove every saved transcription."));
        // Cancel closes the box and leaves both the history and the playback as they were.
        child<QPushButton>(box, "cancelClearAll")->click();
        QTRY_VERIFY(!openBox(page, "clearAllConfirmation"));
        QCOMPARE(f.history->entries().size(), 6);
        QVERIFY(page->playback()->isPlaying());

        click(page, "clearAll");
        box = openBox(page, "clearAllConfirmation");
        QVERIFY(box);
        // Confirm empties the history, stops playback and clears the selection. The page then
        // shows the empty state for a history that was never used, with Clear All disabled.
        child<QPushButton>(box, "confirmClearAll")->click();
        QVERIFY(f.history->entries().isEmpty());
        QVERIFY(page->playback()->playingEntryID().isNull());
        QVERIFY(f.selection.selectedEntryID().isNull());
        QCOMPARE(textOf(page, "emptyTitle"), QStringLiteral("No transcriptions yet"));
        QVERIFY(!child<QAbstractButton>(page, "clearAll")->isEnabled());
    }

    // The export writes the formatter's text for the ticked entries, in
    // display order and the interface language, to where the dialog says.
    void exportsTheTickedEntries()
    {
        HistoryPageFixture f(sample(), AppLanguage::ro);
        HistoryPage *page = f.make();
        page->show();
        // Ticked in an order that differs from display order.
        for (const char *name : { "R4", "P2", "R1" })
            page->workspace()->setSelected(idOf(name), true);
        page->searchField()->setText(QStringLiteral("budget")); // hides the ticked ones
        f.savePath = f.dir.filePath(QStringLiteral("export.txt"));
        QSignalSpy done(page, &HistoryPage::exportFinished);
        click(page, "exportSelected");
        // The export finishes later, and up to ten seconds are allowed for exportFinished.
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        // The first argument of exportFinished reports success.
        QCOMPARE(done.at(0).at(0).toBool(), true);
        // 10:30 UTC on the test clock is 12:30 in Bucharest.
        QCOMPARE(f.dialogNames, QStringList{ "murmo-history-selected-2025-03-14-123000.txt" });
        // The dialog title is in the interface language.
        QCOMPARE(f.dialogTitles, QStringList{ "Exporta istoricul de transcrieri" });

        QFile file(f.dir.filePath(QStringLiteral("export.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<HistoryEntry> expected;
        // The expected entries are gathered in display order (P2, R1, R4), not in tick order, and
        // include the ones the search hides.
        for (const char *name : { "P2", "R1", "R4" }) {
            for (const HistoryEntry &e : sample())
                if (e.id == idOf(name))
                    expected << e;
        }
        QCOMPARE(QString::fromUtf8(file.readAll()), HistoryExportFormatter::format(expected, AppLanguage::ro));

        // Export All takes every entry, whatever the search shows.
        f.savePath = f.dir.filePath(QStringLiteral("all.txt"));
        click(page, "exportAll");
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 10000);
        QFile all(f.savePath);
        QVERIFY(all.open(QIODevice::ReadOnly));
        // Export All formats every entry in display order, even though the search still shows only
        // "budget".
        QCOMPARE(QString::fromUtf8(all.readAll()), HistoryExportFormatter::format(f.history->entriesForDisplay(),
                                                                                    AppLanguage::ro));
        // Both suggested names carry the same stamp, taken from the fixture's clock.
        QCOMPARE(f.dialogNames.last(), QStringLiteral("murmo-history-all-2025-03-14-123000.txt"));
    }

    void theExportDialogShowsItsColumnsWhole_data()
    {
        // The dialog's colours are the application style's, not looked at here.
        QTest::addColumn<int>("look");
        // Only the light-scheme looks get a row, one row each.
        for (int i = 0; i < int(Screenshots::allLooks.size()); ++i) {
            if (Screenshots::allLooks[std::size_t(i)].scheme == AppColorScheme::light)
                QTest::newRow(qPrintable(Screenshots::allLooks[std::size_t(i)].name())) << i;
        }
    }

    // Qt's own save dialog (no desktop supplies one here), in the interface
    // language: every column is as wide as its header and as the rows of
    // the folder shown, a date included, and the columns fit the view.
    void theExportDialogShowsItsColumnsWhole()
    {
        QFETCH(int, look);
        const Screenshots::Look &shownLook = Screenshots::allLooks[std::size_t(look)];
        shownLook.applyAppearance();
        // Set to the look's language, so the dialog's texts follow the interface language for this
        // row.
        StockTextTranslator stockTexts;
        stockTexts.setLanguage(shownLook.language);
        HistoryPageFixture f(sample(), shownLook.language);
        // A file from a date with two-digit day, hour and seconds.
        QFile exported(f.dir.filePath(QStringLiteral("murmo-history-all-2024-12-16-105159.txt")));
        QVERIFY(exported.open(QIODevice::WriteOnly));
        exported.write("murmo");
        QVERIFY(exported.flush());
        // A fixed modification time gives the date column a known, wide value for the width
        // checks.
        QVERIFY(exported.setFileTime(QDateTime(QDate(2024, 12, 16), QTime(10, 51, 59)), QFileDevice::FileModificationTime));
        exported.close();

        HistoryPageServices services = f.services();
        // With no save dialog service, the page opens a QFileDialog, which the timer below looks
        // for.
        services.saveDialog = nullptr;
        HistoryPage page(f.history.get(), &f.settings, &f.selection, services);
        // On the screen, which the dialog opens centred over.
        page.resize(page.minimumSize().boundedTo(page.screen()->availableGeometry().size()));
        page.show();
        QStringList faults;
        bool seen = false;
        // The dialog runs modally inside the click below. This zero-delay timer fires from that
        // modal loop and inspects the dialog while it is open.
        QTimer::singleShot(0, &page, [&] {
            QFileDialog *dialog = nullptr;
            // Waits up to five seconds for the dialog. If it never comes, seen stays false and the
            // test fails once the click returns.
            if (!QTest::qWaitFor([&] {
                    dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                    return dialog && dialog->isVisible();
                }, 5000)) {
                return;
            }
            seen = true;
            // (The rows' widths are public on the item view.)
            QAbstractItemView *view = dialog->findChild<QTreeView *>();
            auto *model = view ? qobject_cast<QFileSystemModel *>(view->model()) : nullptr;
            // Without a tree view over a QFileSystemModel there is nothing to measure, so the
            // fault is recorded and the dialog closed.
            if (!model) {
                faults << QStringLiteral("no detail view over a file system model");
                dialog->reject();
                return;
            }
            // Where the user last left it is not what is looked at here.
            dialog->setViewMode(QFileDialog::Detail);
            QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
            dialog->setDirectory(f.dir.path());
            // Waits until the folder has loaded and column 3, the modified date, has text for the
            // written file.
            if (!QTest::qWaitFor([&] {
                    return !loaded.isEmpty() && !model->index(exported.fileName(), 3).data().toString().isEmpty();
                }, 5000)) {
                faults << QStringLiteral("the folder's rows did not come in");
            }
            QHeaderView *header = static_cast<QTreeView *>(view)->header();
            const auto cut = [&] {
                QStringList found;
                for (int column = 0; column < header->count(); ++column) {
                    if (header->isSectionHidden(column))
                        continue;
                    const QString title = model->headerData(column, Qt::Horizontal).toString();
                    // A section narrower than its size hint cuts off the header title.
                    if (header->sectionSize(column) < header->sectionSizeHint(column))
                        found << QStringLiteral("the header \"%1\" is cut: %2 px of %3")
                                     .arg(title)
                                     .arg(header->sectionSize(column))
                                     .arg(header->sectionSizeHint(column));
                    // The name column gives way first; the rows of the others show whole.
                    if (column > 0 && header->sectionSize(column) < view->sizeHintForColumn(column))
                        found << QStringLiteral("the rows of \"%1\" are cut: %2 px of %3")
                                     .arg(title)
                                     .arg(header->sectionSize(column))
                                     .arg(view->sizeHintForColumn(column));
                }
                // The written file's date must fit column 3 in the view's font.
                const QString date = model->index(exported.fileName(), 3).data().toString();
                if (date.isEmpty() || view->fontMetrics().horizontalAdvance(date) > header->sectionSize(3))
                    found << QStringLiteral("the date \"%1\" does not fit %2 px").arg(date).arg(header->sectionSize(3));
                // The sections together must fit the viewport without scrolling sideways.
                if (header->length() > view->viewport()->width())
                    found << QStringLiteral("the columns are %1 px wide in a %2 px view")
                                 .arg(header->length())
                                 .arg(view->viewport()->width());
                return found;
            };
            // The rows' details come in after the folder is listed, and the
            // columns follow them.
            if (!QTest::qWaitFor([&] { return cut().isEmpty(); }, 2000))
                faults << cut();
            const QRect room = dialog->screen()->availableGeometry();
            // The whole dialog frame must lie within the screen's available area.
            if (!room.contains(dialog->frameGeometry()))
                faults << QStringLiteral("the dialog reaches past its screen");
            // Every look saves a picture of the dialog.
            if (Screenshots::save(dialog, QStringLiteral("history"), QStringLiteral("export-dialog"), shownLook).isNull())
                faults << QStringLiteral("no picture");
            // Rejecting closes the dialog, so the click returns and the checks after it run.
            dialog->reject();
        });
        click(&page, "exportAll");
        QVERIFY(seen);
        // All faults found inside the dialog are reported together.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void aCancelledOrFailedExport()
    {
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        page->show();
        QSignalSpy done(page, &HistoryPage::exportFinished);

        // An empty save path makes the fixture's dialog answer as cancelled.
        f.savePath.clear();
        click(page, "exportAll");
        // The dialog was asked exactly once.
        QCOMPARE(f.dialogNames.size(), 1);
        // Lets any queued finish signal arrive before it is counted: a cancel emits none and shows
        // no alert.
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
        QVERIFY(!openBox(page, "exportFailedAlert"));

        // A folder that is a file: the write fails and the alert says why.
        QFile plain(f.dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // A path under a regular file cannot be written, so the export fails.
        f.savePath = plain.fileName() + QStringLiteral("/export.txt");
        click(page, "exportAll");
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        // The failure is signalled with false.
        QCOMPARE(done.last().at(0).toBool(), false);
        QMessageBox *box = openBox(page, "exportFailedAlert");
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Export failed"));
        // The informative text carries the reason, so it must not be empty.
        QVERIFY(!box->informativeText().isEmpty());
    }

    void pasteMetadataLines_data()
    {
        QTest::addColumn<QVariant>("app");
        QTest::addColumn<QVariant>("bundle");
        QTest::addColumn<bool>("time");
        QTest::addColumn<QStringList>("lines");
        const QVariant absent;
        const QString when = QStringLiteral("Paste time: Mar 14, 2025, 12:10:02\u202FPM");
        // With nothing stored, the panel shows the unknown target and a line saying the
        // destination was not captured.
        QTest::newRow("nothing") << absent << absent << false
                                 << QStringList{ "Pasted to: Unknown target", "Paste destination was not captured." };
        QTest::newRow("app and time") << QVariant("Firefox") << absent << true
                                      << QStringList{ "Pasted to: Firefox", when };
        // An empty app name shows as an unknown target but, unlike an absent one, adds no
        // not-captured line.
        QTest::newRow("empty app only") << QVariant(QString("")) << absent << false
                                        << QStringList{ "Pasted to: Unknown target" };
        // A bundle id alone still shows the unknown target line, followed by the bundle id.
        QTest::newRow("bundle only") << absent << QVariant("org.kde.kate") << false
                                     << QStringList{ "Pasted to: Unknown target", "Bundle ID: org.kde.kate" };
        // An empty bundle id adds no line.
        QTest::newRow("empty bundle") << QVariant("Kate") << QVariant(QString("")) << false
                                      << QStringList{ "Pasted to: Kate" };
        // Blank names are shown as stored, not trimmed and not treated as empty.
        QTest::newRow("blanks as stored") << QVariant("  ") << QVariant(" ") << false
                                          << QStringList{ "Pasted to:   ", "Bundle ID:  " };
    }
    void pasteMetadataLines()
    {
        QFETCH(QVariant, app);
        QFETCH(QVariant, bundle);
        QFETCH(bool, time);
        QFETCH(QStringList, lines);
        HistoryEntry e = entry("P", 10, "a", "b");
        // An invalid QVariant leaves the field unset; a valid one sets it, even to an empty
        // string.
        if (app.isValid())
            e.pasteTargetAppName = app.toString();
        if (bundle.isValid())
            e.pasteTargetBundleID = bundle.toString();
        // A paste two seconds after the entry's own time.
        if (time)
            e.pasteTimestamp = e.timestamp.addSecs(2);
        // A fixed en_US locale keeps the format of the paste time independent of the machine
        // running the test.
        const QStringList got = HistoryDetailPanel::pasteMetadataLines(e, AppLanguage::en, QLocale(QLocale::English, QLocale::UnitedStates));
        // ICU may join the time with a narrow or a plain blank.
        QStringList normalised = got;
        for (QString &line : normalised)
            line.replace(QChar(0x202F), QLatin1Char(' '));
        QStringList expected = lines;
        for (QString &line : expected)
            line.replace(QChar(0x202F), QLatin1Char(' '));
        QCOMPARE(normalised, expected);
    }

    // The transcripts are shown as stored (markup stays text), copied exactly,
    // and an empty one still has its block.
    void transcriptBlocksShowAndCopy()
    {
        // A raw text with a line break and HTML-like markup, and an empty refined text.
        QList<HistoryEntry> entries{ entry("A", 10, "line one\n<b>line two</b>", "") };
        HistoryPageFixture f(entries);
        HistoryPage *page = f.make();
        page->show();
        // The markup shows literally, not rendered.
        QCOMPARE(textOf(page, "rawText"), QStringLiteral("line one\n<b>line two</b>"));
        QVERIFY(child<MurmoTextView>(page, "rawText")->isSelectable());
        QCOMPARE(textOf(page, "refinedText"), QString());
        // The empty refined block is still shown.
        QVERIFY(shows(page, "refinedText"));
        QCOMPARE(child<QAbstractButton>(page, "rawCopy")->text(), QStringLiteral("Copy Raw"));

        // A known clipboard value is set first, so the copies below can be seen to replace it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click(page, "rawCopy");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line one\n<b>line two</b>"));
        click(page, "refinedCopy");
        // Copying an empty refined text leaves an empty clipboard, not the previous text.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // Every text of the page follows the interface language at once.
    void relabelsOnALanguageChange()
    {
        HistoryPageFixture f;
        HistoryPage *page = f.make();
        page->show();
        // A tick, so the selected count has a number to relabel.
        page->workspace()->setSelected(idOf("R1"), true);
        // Only the setting changes; the page is neither rebuilt nor shown again.
        f.settings.setUiLanguage(AppLanguage::ro);
        QCOMPARE(textOf(page, "pageTitle"), QStringLiteral("Istoric"));
        QCOMPARE(page->searchField()->placeholderText(), QStringLiteral("Cauta in textul brut sau rafinat"));
        QCOMPARE(textOf(page, "selectedCount"), QStringLiteral("1 selectate"));
        QCOMPARE(child<QAbstractButton>(page, "clearAll")->text(), QStringLiteral("Sterge tot"));
        QCOMPARE(textOf(page, "rawTitle"), QStringLiteral("Brut"));
        QCOMPARE(child<QAbstractButton>(page, "refinedCopy")->text(), QStringLiteral("Copiaza Rafinat"));
        QCOMPARE(textOf(page, "detailLanguage"), QStringLiteral("Limba: RO"));
        QCOMPARE(textOf(page, "pasteLine1"), QStringLiteral("Lipire in: Destinatie necunoscuta"));
        QCOMPARE(textOf(page, "audioText"), QStringLiteral("Nu exista o inregistrare audio pentru aceasta intrare."));
        auto *model = page->listView()->model();
        // The first list row, the pinned header, is relabelled through the model.
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Fixate"));
        f.settings.setUiLanguage(AppLanguage::en);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Pinned"));
        // The entry's language code stays uppercased as stored; only the label before it follows
        // the interface language.
        QCOMPARE(textOf(page, "detailLanguage"), QStringLiteral("Language: RO"));
    }

    // What the audio block offers for a stored path. Only what the audio
    // cache resolves inside itself is ever played or revealed.
    void audioBlockStates_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("fileLine");
        const int none = int(EntryAudioState::Kind::notCaptured);
        const int missing = int(EntryAudioState::Kind::missing);
        const int available = int(EntryAudioState::Kind::available);
        QTest::newRow("absent") << QVariant() << none << "";
        QTest::newRow("empty") << QVariant(QString("")) << none << "";
        // A path of only blanks and line breaks counts as not captured.
        QTest::newRow("blanks and line breaks") << QVariant(" \n\t ") << none << "";
        QTest::newRow("present") << QVariant("recording-1.wav") << available << "File: recording-1.wav";
        QTest::newRow("in a subfolder") << QVariant("2025/recording-2.wav") << available << "File: recording-2.wav";
        // A relative path with no file behind it counts as missing, as it would after retention
        // cleaned the file.
        QTest::newRow("removed by retention") << QVariant("recording-gone.wav") << missing << "File: recording-gone.wav";
        // The leading blank is kept, so this names a file that does not exist.
        QTest::newRow("a blank before the name") << QVariant(" recording-1.wav") << missing << "File:  recording-1.wav";
        // A directory inside the cache counts as available.
        QTest::newRow("a folder") << QVariant("folder") << available << "File: folder";
        // ABSOLUTE is replaced in the test by the absolute path of a file outside the cache.
        QTest::newRow("absolute path") << QVariant("ABSOLUTE") << none << "";
        // Paths that climb out of the cache, directly or through dot-dot segments, count as not
        // captured.
        QTest::newRow("parent folder") << QVariant("../outside.wav") << none << "";
        QTest::newRow("dot-dot inside") << QVariant("2025/../../outside.wav") << none << "";
        // Links inside the cache that lead outside it also count as not captured.
        QTest::newRow("symlink out of the cache") << QVariant("escape.wav") << none << "";
        QTest::newRow("symlinked folder out of the cache") << QVariant("elsewhere/outside.wav") << none << "";
    }
    void audioBlockStates()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, state);
        QFETCH(QString, fileLine);
        const int none = int(EntryAudioState::Kind::notCaptured);
        const int missing = int(EntryAudioState::Kind::missing);
        const int available = int(EntryAudioState::Kind::available);
        HistoryPageFixture f;
        const QString outside = f.dir.filePath(QStringLiteral("outside.wav"));
        QVERIFY(writeRecording(outside));
        QVERIFY(writeRecording(f.cacheRoot + QStringLiteral("/recording-1.wav")));
        QVERIFY(writeRecording(f.cacheRoot + QStringLiteral("/2025/recording-2.wav")));
        QVERIFY(QDir().mkpath(f.cacheRoot + QStringLiteral("/folder")));
        // escape.wav and elsewhere are links inside the cache that point to places outside it.
        QVERIFY(QFile::link(outside, f.cacheRoot + QStringLiteral("/escape.wav")));
        QVERIFY(QFile::link(f.dir.path(), f.cacheRoot + QStringLiteral("/elsewhere")));

        HistoryEntry e = entry("A", 10, "raw", "refined");
        // An invalid QVariant leaves the path unset, which is the absent row.
        if (stored.isValid())
            e.audioFileRelativePath = stored.toString() == "ABSOLUTE" ? outside : stored.toString();
        // The fixture's history is replaced with one loaded from a file that holds only this
        // entry.
        f.history.reset();
        const QString path = f.dir.filePath(QStringLiteral("Murmo/history.json"));
        writeHistory(path, { e });
        f.history = std::make_unique<TranscriptionHistory>(path);
        HistoryPage *page = f.make();
        page->show();

        const EntryAudioState audio = page->detailPanel()->audioState();
        QCOMPARE(int(audio.kind), state);
        if (state == none)
            QCOMPARE(textOf(page, "audioText"), QStringLiteral("No audio recording is available for this entry."));
        if (state == missing)
            QCOMPARE(textOf(page, "audioText"),
                     QStringLiteral("Audio file is no longer available (it may have been cleaned by retention)."));
        // Play and reveal-file show only for an available file, reveal-folder only for a missing
        // one, and the file line for both.
        QCOMPARE(shows(page, "audioText"), state != available);
        QCOMPARE(shows(page, "audioPlay"), state == available);
        QCOMPARE(shows(page, "audioRevealFile"), state == available);
        QCOMPARE(shows(page, "audioRevealFolder"), state == missing);
        QCOMPARE(shows(page, "audioFile"), state != none);
        if (state != none) {
            QCOMPARE(textOf(page, "audioFile"), fileLine);
            // A resolved path always lies inside the cache root.
            QVERIFY(audio.path.startsWith(f.cacheRoot + QLatin1Char('/')));
        }

        if (state == none)
            return;
        const char *button = state == available ? "audioRevealFile" : "audioRevealFolder";
        // An available file is revealed itself; for a missing one, the cache's root folder is
        // revealed.
        const QString shown = state == available ? audio.path : AudioCacheStore(f.cacheRoot).rootDirectoryURL();
        click(page, button);
        QCOMPARE(f.reveal->revealed, QStringList{ shown });
        // A successful reveal leaves no problem text.
        QVERIFY(page->detailPanel()->revealProblem().isEmpty());
        // Nothing came up: the panel says so, and where the item is.
        f.reveal->outcome = FileReveal::Outcome::failed;
        click(page, button);
        // The problem text is the localised failure message, then what was to be revealed on the
        // next line.
        QCOMPARE(page->detailPanel()->revealProblem(),
                 L10n::text(L10n::Key::historyRevealFailed, AppLanguage::en) + QLatin1Char('\n') + shown);
        // A folder handed to the desktop's opener is something to see.
        f.reveal->outcome = FileReveal::Outcome::folderOpened;
        click(page, button);
        QVERIFY(page->detailPanel()->revealProblem().isEmpty());
    }

    // Play and pause on the focused entry; the label follows the playback,
    // including when another entry plays and when the recording ends.
    void playsAndPausesTheFocusedEntry()
    {
        QList<HistoryEntry> entries = sample();
        // Each sample entry gets its own recording named after it, and every recording is written
        // into the cache.
        for (HistoryEntry &e : entries)
            e.audioFileRelativePath = QStringLiteral("recording-%1.wav").arg(nameOf(e.id));
        HistoryPageFixture f(entries);
        for (const HistoryEntry &e : entries)
            QVERIFY(writeRecording(f.cacheRoot + QLatin1Char('/') + *e.audioFileRelativePath));
        HistoryPage *page = f.make();
        page->show();
        const auto label = [page] { return child<QAbstractButton>(page, "audioPlay")->text(); };

        f.selection.setSelectedEntryID(idOf("R1"));
        QCOMPARE(label(), QStringLiteral("Play"));
        click(page, "audioPlay");
        QCOMPARE(page->playback()->playingEntryID(), idOf("R1"));
        QCOMPARE(label(), QStringLiteral("Pause"));
        click(page, "audioPlay");
        QCOMPARE(label(), QStringLiteral("Play"));
        // The second click suspends instead of stopping, so the third click resumes.
        QCOMPARE(f.audio.log, (QStringList{ "start", "suspend" }));
        click(page, "audioPlay");
        QCOMPARE(f.audio.log.last(), QStringLiteral("resume"));

        // Another entry focused: its own control reads Play, R1 plays on.
        f.selection.setSelectedEntryID(idOf("R2"));
        QCOMPARE(label(), QStringLiteral("Play"));
        QVERIFY(page->playback()->isPlaying());
        f.selection.setSelectedEntryID(idOf("R1"));
        QCOMPARE(label(), QStringLiteral("Pause"));

        // The last audio object made finishes, as when a recording reaches its end, and the label
        // goes back to Play.
        f.audio.made.last()->finish();
        QTRY_COMPARE(label(), QStringLiteral("Play"));

        // Leaving the page stops what plays.
        click(page, "audioPlay");
        // Hiding the page stops the playback.
        page->hide();
        QVERIFY(page->playback()->playingEntryID().isNull());
    }

    // A recording that cannot be played: the page's alert, nothing playing.
    void aFailedPlaybackShowsTheAlert_data()
    {
        QTest::addColumn<QString>("stored");
        // A directory, a file that is not audio, and a recording removed after the block was
        // built. Each still counts as available when the page is built.
        QTest::newRow("a folder") << "folder";
        QTest::newRow("not a sound") << "garbage.wav";
        QTest::newRow("deleted after the block was built") << "recording-1.wav";
    }
    void aFailedPlaybackShowsTheAlert()
    {
        QFETCH(QString, stored);
        HistoryPageFixture f({ entry("A", 10, "raw", "refined") }, AppLanguage::ro);
        QVERIFY(QDir().mkpath(f.cacheRoot + QStringLiteral("/folder")));
        QVERIFY(writeRecording(f.cacheRoot + QStringLiteral("/recording-1.wav")));
        QFile garbage(f.cacheRoot + QStringLiteral("/garbage.wav"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a wave at all");
        garbage.close();
        HistoryEntry e = f.history->entries().first();
        f.history.reset();
        e.audioFileRelativePath = stored;
        const QString path = f.dir.filePath(QStringLiteral("Murmo/history.json"));
        writeHistory(path, { e });
        f.history = std::make_unique<TranscriptionHistory>(path);
        HistoryPage *page = f.make();
        page->show();
        QCOMPARE(page->detailPanel()->audioState().kind, EntryAudioState::Kind::available);
        // The recording is deleted only now, after the detail panel has reported it available.
        if (stored == QLatin1String("recording-1.wav"))
            QVERIFY(QFile::remove(f.cacheRoot + QLatin1Char('/') + stored));

        click(page, "audioPlay");
        QMessageBox *box = openBox(page, "audioFailedAlert");
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Redarea audio a esuat"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Incearca din nou sau deschide fisierul in managerul de fisiere."));
        // After the failure nothing is playing, and the button offers play again.
        QVERIFY(page->playback()->playingEntryID().isNull());
        QCOMPARE(child<QAbstractButton>(page, "audioPlay")->text(), QStringLiteral("Reda"));
        // No audio object was created in any of these cases.
        QVERIFY(f.audio.made.isEmpty());
    }
};

QTEST_MAIN(TestHistoryPage)
#include "tst_historypage.moc"
