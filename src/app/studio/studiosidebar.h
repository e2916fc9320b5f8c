#pragma once

#include "common/applanguage.h"
#include "studio/studiodestination.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

class BackdropBandsFollower;
class QLabel;
class QListView;
class SettingsStore;
class StudioRouter;

// The seven destinations in sidebar order, titled in the interface language.
class StudioSidebarModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { DestinationRole = Qt::UserRole + 1, SymbolRole };

    explicit StudioSidebarModel(SettingsStore *settings, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    static int rowOf(StudioDestination destination);
    static StudioDestination destinationAt(int row);

private:
    SettingsStore *m_settings;
};

// One row: the destination's symbol and title, serif semibold 13 with 0.25
// tracking; the selected row sits on a soft chip.
class StudioSidebarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int rowHeight = 34;
    static QFont titleFont();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The Studio's sidebar: its title and the list of destinations over a
// top-to-bottom gradient of ink and graphite. The selected row is always the
// router's destination; a click moves it, nothing clears it.
class StudioSidebar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int minimumSidebarWidth = 220;

    StudioSidebar(SettingsStore *settings, StudioRouter *router, QWidget *parent = nullptr);

    QListView *list() const { return m_list; }
    StudioSidebarModel *model() const { return m_model; }
    QString title() const;
    // The destination of the selected row.
    StudioDestination selectedDestination() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void followBackdrop();
    void selectRouterDestination();
    void onSelectionChanged();
    void retitle();

    SettingsStore *m_settings;
    StudioRouter *m_router;
    StudioSidebarModel *m_model;
    QListView *m_list;
    QLabel *m_title;
    BackdropBandsFollower *m_bands = nullptr;
};
