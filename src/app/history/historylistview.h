#pragma once

#include <QListView>
#include <QUuid>

#include "history/historyrowdelegate.h"

class HistoryListModel;
class HistoryWorkspace;

// The History list: rows painted by HistoryRowDelegate, scrolled by pixel.
// A click on a row's check box ticks it, on its pin or delete button acts on
// it, anywhere else on the row focuses it. Qt's own item selection and
// keyboard navigation are not used: the workspace holds focus and selection.
class HistoryListView : public QListView
{
    Q_OBJECT

public:
    HistoryListView(HistoryListModel *model, HistoryWorkspace *workspace, HistoryRowDelegate *delegate,
                    QWidget *parent = nullptr);

    HistoryRowDelegate *rowDelegate() const { return m_delegate; }
    // Where a click at `point` (viewport coordinates) would land.
    HistoryRowDelegate::Hit hitAt(const QPoint &point, QUuid *id = nullptr) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    HistoryListModel *m_model;
    HistoryWorkspace *m_workspace;
    HistoryRowDelegate *m_delegate;
    HistoryRowDelegate::Hit m_pressedHit = HistoryRowDelegate::Hit::none;
    QUuid m_pressedID;
};
