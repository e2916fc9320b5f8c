#pragma once

#include <QAbstractItemDelegate>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QLocale>
#include <QRectF>

#include <functional>

class HistoryListModel;
class HistoryWorkspace;
struct HistoryEntry;

// Paints the rows of the History list: the section headers, and each entry
// as a check box, its preview (title and age, two lines of the refined text,
// the language and marks for a recording and a paste destination) and its pin
// and delete buttons; the focused entry is highlighted, and the list's
// current row ringed while the list has the keyboard focus. Only rows that
// show are painted; nothing is built per row.
class HistoryRowDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    // What a point of a row hits.
    enum class Hit { none, row, check, pin, trash };

    HistoryRowDelegate(HistoryListModel *model, HistoryWorkspace *workspace,
                       std::function<QDateTime()> clock = {}, const QLocale &locale = QLocale::system(),
                       QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // `itemRect` as the view lays the row out; `point` in the same coordinates.
    Hit hitTest(const QModelIndex &index, const QRect &itemRect, const QPoint &point) const;

    // The parts of an entry row.
    struct EntryGeometry
    {
        QRectF card;
        QRectF check;
        QRectF text;
        QRectF pin;
        QRectF trash;
    };
    static EntryGeometry entryGeometry(const QRect &itemRect);


private:
    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QString &title) const;
    void paintEntry(QPainter *painter, const QStyleOptionViewItem &option, const HistoryEntry &entry) const;

    HistoryListModel *m_model;
    HistoryWorkspace *m_workspace;
    std::function<QDateTime()> m_clock;
    QLocale m_locale;
};
