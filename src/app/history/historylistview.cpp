#include "history/historylistview.h"

#include "history/historylistmodel.h"
#include "history/historyworkspace.h"
#include "settings/l10n/l10n.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

HistoryListView::HistoryListView(HistoryListModel *model, HistoryWorkspace *workspace, HistoryRowDelegate *delegate,
                                 QWidget *parent)
    : QListView(parent)
    , m_model(model)
    , m_workspace(workspace)
    , m_delegate(delegate)
{
    // Before the model: changing the scroll mode asks where the top item
    // is, which lays out every row there is (10,000 of them) at once.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setModel(model);
    setItemDelegate(delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // The list scrolls to the current row only when the keys move it: a
    // click, a pin, a delete or a search that moves the focused entry leaves
    // the list where the page keeps it.
    setAutoScroll(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    // Ticks and focus are painted from the workspace: repaint what shows.
    connect(workspace, &HistoryWorkspace::selectedIDsChanged, viewport(), qOverload<>(&QWidget::update));
    connect(workspace, &HistoryWorkspace::focusedIDChanged, viewport(), qOverload<>(&QWidget::update));
    connect(workspace, &HistoryWorkspace::focusedIDChanged, this, &HistoryListView::followFocus);
    // Queued: a current row set at once would lay every row out, and the
    // page lays the new rows out itself right after the reset.
    connect(model, &QAbstractItemModel::modelReset, this, &HistoryListView::followFocus, Qt::QueuedConnection);
    followFocus();
}

void HistoryListView::followFocus()
{
    const int row = m_model->rowOf(m_workspace->focusedID());
    const QModelIndex index = row >= 0 ? m_model->index(row) : QModelIndex();
    if (index != currentIndex())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void HistoryListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    // Moved by the keys (or set by Qt as the list takes the focus): the
    // entry is focused as a click on it would.
    const QUuid id = current.isValid() ? m_model->idAt(current.row()) : QUuid();
    if (!id.isNull())
        m_workspace->focusEntry(id);
}

QModelIndex HistoryListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex to = QListView::moveCursor(action, modifiers);
    if (!to.isValid() || m_model->kindAt(to.row()) == HistoryListModel::RowKind::entry)
        return to;
    // A header is no row to stand on: step past it the way the key goes.
    // Each header has an entry below it, and the Recent one a pinned entry
    // above it; above the first header the move turns back down.
    const bool up = action == MoveUp || action == MovePageUp || action == MovePrevious;
    return m_model->index(up && to.row() > 0 ? to.row() - 1 : to.row() + 1);
}

void HistoryListView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !(event->modifiers() & ~Qt::KeypadModifier)) {
        // As a click on the current row's check box.
        const QUuid id = m_model->idAt(currentIndex().row());
        if (!id.isNull())
            m_workspace->setSelected(id, !m_workspace->isSelected(id));
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // The other key that opens a menu where no Menu key is.
        const QPoint at = visualRect(currentIndex()).center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
        contextMenuEvent(&menu);
        event->setAccepted(menu.isAccepted());
        return;
    }
    const QPersistentModelIndex before = currentIndex();
    QListView::keyPressEvent(event);
    if (currentIndex() != before)
        showCurrentRow();
}

void HistoryListView::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // The ring is drawn on the current row: reached from the keyboard, a
    // list scrolled away from that row would show the focus nowhere. A
    // click lands on a row in view and keeps the list where it is.
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        showCurrentRow();
        break;
    default:
        break;
    }
}

void HistoryListView::showCurrentRow()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    // The first row of a section comes into view with its header.
    if (current.row() > 0 && m_model->kindAt(current.row() - 1) != HistoryListModel::RowKind::entry)
        scrollTo(m_model->index(current.row() - 1));
    scrollTo(current);
}

void HistoryListView::keyboardSearch(const QString &)
{
    // Typing does not jump to a row by its title: it would make an entry of
    // every stored one to read its title, and the search field finds text.
}

void HistoryListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is how the keyboard reaches the current row's two small
    // buttons. The pointer has the buttons themselves: a right click opens
    // nothing, on the list or around it.
    if (event->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return;
    }
    const QModelIndex index = currentIndex();
    const std::optional<HistoryEntry> entry = index.isValid() ? m_model->entryAt(index.row()) : std::nullopt;
    if (!entry) {
        event->ignore();
        return;
    }
    event->accept();
    const QUuid id = entry->id;
    const AppLanguage language = m_model->language();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("historyRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(L10n::text(entry->isPinned ? L10n::Key::historyUnpin : L10n::Key::historyPin, language), this,
                    [this, id] { m_workspace->togglePin(id); });
    menu->addAction(L10n::text(L10n::Key::historyDelete, language), this, [this, id] { m_workspace->deleteEntry(id); });
    // Under the row's start, as a list's menu opens from the keyboard.
    menu->popup(viewport()->mapToGlobal(visualRect(index).bottomLeft() + QPoint(16, 0)));
}

HistoryRowDelegate::Hit HistoryListView::hitAt(const QPoint &point, QUuid *id) const
{
    const QModelIndex index = indexAt(point);
    const QUuid entryID = index.isValid() ? m_model->idAt(index.row()) : QUuid();
    if (entryID.isNull())
        return HistoryRowDelegate::Hit::none;
    if (id)
        *id = entryID;
    return m_delegate->hitTest(index, visualRect(index), point);
}

void HistoryListView::mousePressEvent(QMouseEvent *event)
{
    m_pressedHit = HistoryRowDelegate::Hit::none;
    m_pressedID = QUuid();
    if (event->button() == Qt::LeftButton)
        m_pressedHit = hitAt(event->position().toPoint(), &m_pressedID);
    event->accept();
}

void HistoryListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is two clicks, as on any button.
    mousePressEvent(event);
}

void HistoryListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || m_pressedHit == HistoryRowDelegate::Hit::none)
        return;
    QUuid id;
    const HistoryRowDelegate::Hit hit = hitAt(event->position().toPoint(), &id);
    const HistoryRowDelegate::Hit pressed = m_pressedHit;
    m_pressedHit = HistoryRowDelegate::Hit::none;
    if (hit != pressed || id != m_pressedID)
        return;
    switch (hit) {
    case HistoryRowDelegate::Hit::check:
        m_workspace->setSelected(id, !m_workspace->isSelected(id));
        break;
    case HistoryRowDelegate::Hit::pin:
        m_workspace->togglePin(id);
        break;
    case HistoryRowDelegate::Hit::trash:
        m_workspace->deleteEntry(id);
        break;
    case HistoryRowDelegate::Hit::row:
        m_workspace->focusEntry(id);
        break;
    case HistoryRowDelegate::Hit::none:
        break;
    }
}
