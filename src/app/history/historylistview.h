#pragma once

#include <QListView>
#include <QUuid>

#include "history/historyrowdelegate.h"

class HistoryListModel;
class HistoryWorkspace;

// The History list: rows painted by HistoryRowDelegate, scrolled by pixel.
// A click on a row's check box ticks it, on its pin or delete button acts on
// it, anywhere else on the row focuses it; the pointer gets no menu and no
// hover look. The row's buttons are small targets painted into the row, so
// the keyboard has its own way to them: the list is a stop in the Tab
// order, the arrow, Home, End and page keys move the current row over the
// entries (not the section headers), Space ticks it, and the Menu key (or
// Shift+F10) offers the row's pin and delete buttons as a menu. The current
// row is always the focused entry, so moving it shows the entry in the
// detail as a click does. Reached with Tab, the list brings its current row
// into view, where the focus shows. Qt's own item selection is not used: the
// workspace holds focus and selection.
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
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void keyboardSearch(const QString &search) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // Makes the focused entry's row the current one.
    void followFocus();
    // Brings the current row into view, the first of a section with its
    // header.
    void showCurrentRow();

    HistoryListModel *m_model;
    HistoryWorkspace *m_workspace;
    HistoryRowDelegate *m_delegate;
    HistoryRowDelegate::Hit m_pressedHit = HistoryRowDelegate::Hit::none;
    QUuid m_pressedID;
};
