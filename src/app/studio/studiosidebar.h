#pragma once

#include "common/appappearance.h"
#include "common/applanguage.h"
#include "studio/studiodestination.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

class BackdropSurface;
class QLabel;
class QListView;
class SettingsStore;
class StudioRouter;

// The seven destinations in sidebar order, titled in the interface language.
// While the sidebar shows only their symbols, the titles are the rows' tool
// tips too.
class StudioSidebarModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { DestinationRole = Qt::UserRole + 1, SymbolRole };

    explicit StudioSidebarModel(SettingsStore *settings, QObject *parent = nullptr);

    void setTitlesAsToolTips(bool titlesAsToolTips);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    static int rowOf(StudioDestination destination);
    static StudioDestination destinationAt(int row);

private:
    SettingsStore *m_settings;
    bool m_titlesAsToolTips = false;
};

// One row: the destination's symbol and title, serif semibold 13 with 0.25
// tracking, or in a rail the symbol alone, centred; the selected row sits on
// a soft chip.
class StudioSidebarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int rowHeight = 34;
    static QFont titleFont();

    void setSymbolsOnly(bool symbolsOnly) { m_symbolsOnly = symbolsOnly; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    bool m_symbolsOnly = false;
};

// The Studio's sidebar: its title and the list of destinations over a
// top-to-bottom gradient of ink and graphite. The selected row is always the
// router's destination; a click moves it, nothing clears it.
//
// In a narrow window it folds into a rail of the destinations' symbols, so
// the page keeps the width it needs: no title, each row's name its tool tip
// and its accessible name, the list as reachable with the keyboard as ever.
class StudioSidebar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int minimumSidebarWidth = 220;
    // A symbol on its chip, with the chip's margins.
    static constexpr int railWidth = 56;

    StudioSidebar(SettingsStore *settings, StudioRouter *router, QWidget *parent = nullptr);

    // Folds the sidebar into the rail (railWidth wide) or opens it again
    // (at least minimumSidebarWidth wide).
    void setRail(bool rail);
    bool isRail() const { return m_rail; }

    QListView *list() const { return m_list; }
    StudioSidebarModel *model() const { return m_model; }
    QString title() const;
    // The destination of the selected row.
    StudioDestination selectedDestination() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintFill(QPainter &painter, AppColorScheme scheme) const;
    void selectRouterDestination();
    void onSelectionChanged();
    void retitle();

    SettingsStore *m_settings;
    StudioRouter *m_router;
    StudioSidebarModel *m_model;
    QListView *m_list;
    QLabel *m_title;
    StudioSidebarDelegate *m_delegate;
    BackdropSurface *m_surface;
    bool m_rail = false;
};
