#include "history/historylistview.h"

#include "history/historylistmodel.h"
#include "history/historyworkspace.h"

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
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    // Ticks and focus are painted from the workspace: repaint what shows.
    connect(workspace, &HistoryWorkspace::selectedIDsChanged, viewport(), qOverload<>(&QWidget::update));
    connect(workspace, &HistoryWorkspace::focusedIDChanged, viewport(), qOverload<>(&QWidget::update));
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

void HistoryListView::mouseMoveEvent(QMouseEvent *event)
{
    const HistoryRowDelegate::Hit hit = hitAt(event->position().toPoint());
    viewport()->setCursor(hit == HistoryRowDelegate::Hit::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    event->accept();
}
