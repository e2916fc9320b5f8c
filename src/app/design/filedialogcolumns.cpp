#include "design/filedialogcolumns.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The detail view's columns as QFileSystemModel numbers them.
constexpr int kNameColumn = 0;
constexpr int kDateColumn = 3;

class ColumnFitter : public QObject
{
public:
    ColumnFitter(QFileDialog *dialog, QTreeView *view) : QObject(dialog), m_dialog(dialog), m_view(view)
    {
        dialog->installEventFilter(this);
        // Rows, and the sizes, types and dates in them, come in from the
        // model's own thread after a folder is listed: fitted once they
        // have, all at once.
        m_refit.setSingleShot(true);
        m_refit.setInterval(0);
        connect(&m_refit, &QTimer::timeout, this, &ColumnFitter::fitColumns);
        if (QAbstractItemModel *model = view->model()) {
            const auto refit = [this] { m_refit.start(); };
            connect(model, &QAbstractItemModel::rowsInserted, this, refit);
            connect(model, &QAbstractItemModel::dataChanged, this, refit);
            connect(model, &QAbstractItemModel::layoutChanged, this, refit);
            if (auto *files = qobject_cast<QFileSystemModel *>(model))
                connect(files, &QFileSystemModel::directoryLoaded, this, refit);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Sent once the dialog's widgets are laid out at its size, before its
        // window is mapped: grown here, it opens at the size it keeps. The
        // type is asked first: the dialog's own end sends it events while it
        // is no longer a QFileDialog, and m_dialog must not be read then.
        if (event->type() == QEvent::Show && watched == m_dialog && m_view)
            opened();
        return QObject::eventFilter(watched, event);
    }

private:
    // What column `column` needs: its header, the rows it shows now, and for
    // the date before any row is in, a date of the widest kind in the form
    // the model shows it.
    int wanted(int column) const
    {
        QHeaderView *header = m_view->header();
        // (Public on the item view, protected on the tree.)
        const QAbstractItemView *rows = m_view;
        int width = std::max(header->sectionSizeHint(column), rows->sizeHintForColumn(column));
        if (column == kDateColumn) {
            const QString sample =
                QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
            // The delegate's margins, as the rows' own hints have them.
            const int margins = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1);
            width = std::max(width, m_view->fontMetrics().horizontalAdvance(sample) + margins);
        }
        return width;
    }

    // The name the dialog offers, as the name column shows it (its icon
    // beside it): before a folder's rows are in, the name most worth seeing.
    int offeredName() const
    {
        const QString name = QFileInfo(m_dialog->selectedFiles().value(0)).fileName();
        if (name.isEmpty())
            return 0;
        // Measured as the view's delegate measures its rows.
        QStyleOptionViewItem option;
        option.initFrom(m_view);
        option.font = m_view->font();
        option.text = name;
        option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.decorationPosition = QStyleOptionViewItem::Left;
        const int icon = m_view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_view);
        option.decorationSize = m_view->iconSize().isValid() ? m_view->iconSize() : QSize(icon, icon);
        return m_view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), m_view).width();
    }

    // Widens the columns after the name to what they need; what the view
    // then lacks for them and a name column `name` wide.
    int widenColumns(int name)
    {
        QHeaderView *header = m_view->header();
        int needed = name;
        for (int column = kNameColumn + 1; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            const int width = std::max(header->sectionSize(column), wanted(column));
            if (header->sectionSize(column) < width)
                header->resizeSection(column, width);
            needed += width;
        }
        return needed - m_view->viewport()->width();
    }

    // As it opens the dialog grows by what its sidebar's places and the
    // columns lack (the name column as wide as the name offered), as far as
    // its screen lets it; the name column gives way for the rest.
    void opened()
    {
        auto *splitter = m_dialog->findChild<QSplitter *>();
        auto *sidebar = splitter && splitter->count() > 1 ? qobject_cast<QAbstractItemView *>(splitter->widget(0))
                                                         : nullptr;
        int sidebarLacking = 0;
        const int sidebarWidth = sidebar ? sidebar->width() : 0;
        if (sidebar)
            sidebarLacking = std::max(0, sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() - sidebar->width());
        QHeaderView *header = m_view->header();
        const int name = std::max(header->sectionSize(kNameColumn), offeredName());
        const int lacking = sidebarLacking + std::max(0, widenColumns(name));
        if (lacking > 0) {
            const QRect screen = m_dialog->screen() ? m_dialog->screen()->availableGeometry() : QRect();
            const int frame = m_dialog->frameGeometry().width() - m_dialog->width();
            const int most = screen.isValid() ? std::max(m_dialog->width(), screen.width() - frame)
                                              : m_dialog->width() + lacking;
            const int grown = std::min(m_dialog->width() + lacking, most);
            const int by = grown - m_dialog->width();
            if (by > 0) {
                m_dialog->resize(grown, m_dialog->height());
                // Still centred where it was placed, and on its screen.
                if (screen.isValid()) {
                    const int x = std::clamp(m_dialog->x() - by / 2, screen.left(),
                                             std::max(screen.left(), screen.right() + 1 - grown - frame));
                    m_dialog->move(x, m_dialog->y());
                }
            }
            if (sidebarLacking > 0 && by > 0) {
                // The sidebar takes its part of the growth, the views the rest.
                QList<int> sizes = splitter->sizes();
                const int both = sizes[0] + sizes[1];
                sizes[0] = std::min(sidebarWidth + std::min(sidebarLacking, by), both);
                sizes[1] = both - sizes[0];
                splitter->setSizes(sizes);
            }
        }
        if (header->sectionSize(kNameColumn) < name)
            header->resizeSection(kNameColumn, name);
        fitColumns();
    }

    // The columns after the name as wide as they need; the name column
    // gives way down to its header where the view lacks room for them.
    void fitColumns()
    {
        if (!m_view)
            return;
        QHeaderView *header = m_view->header();
        const int name = header->sectionSize(kNameColumn);
        const int lacking = widenColumns(name);
        const int leastName = header->sectionSizeHint(kNameColumn);
        if (lacking > 0 && name > leastName)
            header->resizeSection(kNameColumn, std::max(leastName, name - lacking));
    }

    QPointer<QFileDialog> m_dialog;
    QPointer<QTreeView> m_view;
    QTimer m_refit;
};

} // namespace

void FileDialogColumns::fit(QFileDialog *dialog)
{
    // A native dialog has no widgets of Qt's to fit.
    auto *view = dialog ? dialog->findChild<QTreeView *>() : nullptr;
    if (!view)
        return;
    new ColumnFitter(dialog, view);
}
