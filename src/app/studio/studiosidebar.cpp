/*
 * The Studio's sidebar: a list model of the destinations, a delegate that paints each row, and the
 * widget that ties the list's selection to the router. Selection and router are kept in step both
 * ways. A router change selects the matching row, a user's selection sets the router, and an
 * emptied selection is put back. setRail switches the delegate to symbols only, turns the titles
 * into tool tips and pins the width. The background is painted through a BackdropSurface whose
 * still layer is paintFill; paintFill is used directly when the surface does not paint.
 */
#include "studio/studiosidebar.h"

#include "design/backdropsurface.h"
#include "design/focusring.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/studiorouter.h"

#include <QLabel>
#include <QListView>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLinearGradient sidebarFill(int height, AppColorScheme scheme)
{
    // A vertical gradient across the given height, from ink at 0.94 opacity to graphite at 0.9.
    QLinearGradient fill(QPointF(0, 0), QPointF(0, height));
    fill.setColorAt(0, MurmoPalette::ink().opacity(0.94).resolved(scheme));
    fill.setColorAt(1, MurmoPalette::graphite().opacity(0.9).resolved(scheme));
    return fill;
}

// How much of the backdrop's drifting bands shows through the fill.
double bandVisibility(AppColorScheme scheme)
{
    double least = 1;
    // A height of 1 is enough, because only the stops' colours are read.
    for (const QGradientStop &stop : sidebarFill(1, scheme).stops())
        least = std::min(least, double(stop.second.alphaF()));
    // The least opaque stop decides: a least alpha of 0.9 lets 0.1 of the bands show.
    return 1 - least;
}

} // namespace

StudioSidebarModel::StudioSidebarModel(SettingsStore *settings, QObject *parent)
    : QAbstractListModel(parent), m_settings(settings)
{
    connect(m_settings, &SettingsStore::uiLanguageChanged, this, [this] {
        // A language change renames every row, and the display text, accessible text and tool tip
        // all carry the title.
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole, Qt::AccessibleTextRole, Qt::ToolTipRole});
    });
}

void StudioSidebarModel::setTitlesAsToolTips(bool titlesAsToolTips)
{
    if (titlesAsToolTips == m_titlesAsToolTips)
        return;
    m_titlesAsToolTips = titlesAsToolTips;
    // Only the tool tips depend on this flag, so only that role is reported.
    emit dataChanged(index(0), index(rowCount() - 1), {Qt::ToolTipRole});
}

int StudioSidebarModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: child indexes have no rows.
    return parent.isValid() ? 0 : int(StudioDestinations::allCases.size());
}

QVariant StudioSidebarModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range rows get an empty QVariant and never reach destinationAt.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const StudioDestination destination = destinationAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Titles are looked up on each call, so a language change needs only the dataChanged the
        // constructor emits.
        return StudioDestinations::title(destination, m_settings->uiLanguage());
    case Qt::ToolTipRole:
        // An empty QVariant in the full sidebar means the row has no tool tip.
        return m_titlesAsToolTips ? StudioDestinations::title(destination, m_settings->uiLanguage()) : QVariant();
    case DestinationRole:
        return int(destination);
    case SymbolRole:
        return StudioDestinations::icon(destination);
    default:
        return {};
    }
}

int StudioSidebarModel::rowOf(StudioDestination destination)
{
    for (std::size_t i = 0; i < StudioDestinations::allCases.size(); ++i) {
        if (StudioDestinations::allCases[i] == destination)
            return int(i);
    }
    // A destination missing from allCases falls back to the first row.
    return 0;
}

StudioDestination StudioSidebarModel::destinationAt(int row)
{
    // Callers pass rows from this model, within 0 to rowCount() − 1.
    return StudioDestinations::allCases[std::size_t(row)];
}

QFont StudioSidebarDelegate::titleFont()
{
    QFont font = MurmoFonts::serif(13, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.25);
    return font;
}

QSize StudioSidebarDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row is rowHeight tall and as wide as the view offers, which fits the uniform item
    // sizes set on the list.
    return QSize(option.rect.width(), rowHeight);
}

void StudioSidebarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(option.widget);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    // The chip is inset 8 horizontally and 2 vertically from the item rect; the fills, the symbol,
    // the text and the focus ring are all placed within it.
    const QRectF row = QRectF(option.rect).adjusted(8, 2, -8, -2);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A selected row gets the focus fill and a 1-pixel focus stroke; a hovered one gets only the
    // subtle fill.
    if (selected || hovered) {
        const QPainterPath chip = MurmoPainting::continuousRoundedRect(row, 8);
        painter->fillPath(chip, (selected ? MurmoPalette::focusFill() : MurmoPalette::subtleFill()).resolved(scheme));
        if (selected)
            painter->strokePath(MurmoPainting::continuousRoundedRect(row, 8, 0.5),
                                QPen(MurmoPalette::focusStroke().resolved(scheme), 1));
    }
    const QColor ink = (selected ? MurmoPalette::frost() : MurmoPalette::cloud()).resolved(scheme);
    const double symbol = MurmoSymbols::sizeForFont(13);
    // In the rail the symbol is centred on the chip; otherwise it sits 10 in from the chip's left
    // edge.
    const double symbolLeft = m_symbolsOnly ? row.center().x() - symbol / 2 : row.left() + 10;
    const QRectF symbolRect(symbolLeft, row.center().y() - symbol / 2, symbol, symbol);
    MurmoSymbols::paint(painter, symbolRect, index.data(StudioSidebarModel::SymbolRole).toString(), ink);

    if (!m_symbolsOnly) {
        const QFont font = titleFont();
        painter->setFont(font);
        painter->setPen(ink);
        // The text starts 9 past the symbol's right edge and ends 8 short of the chip's: on a
        // 220-wide view the chip runs from 8 to 212, so with a symbol s wide the text spans 27 + s
        // to 204.
        const QRectF textRect = row.adjusted(symbolRect.right() - row.left() + 9, 0, -8, 0);
        // The title is elided with an ellipsis to that width instead of running past the chip.
        const QString text = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                           int(textRect.width()));
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    // The ring is drawn only when the row has focus and FocusRing::shows allows it for this view.
    if (option.state & QStyle::State_HasFocus && FocusRing::shows(option.widget))
        FocusRing::paint(painter, row, 8, scheme);
    painter->restore();
}

StudioSidebar::StudioSidebar(SettingsStore *settings, StudioRouter *router, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_router(router)
    , m_model(new StudioSidebarModel(settings, this))
    , m_list(new QListView)
    , m_title(new QLabel)
    , m_delegate(new StudioSidebarDelegate(m_list))
{
    setObjectName(QStringLiteral("StudioSidebar"));
    setMinimumWidth(minimumSidebarWidth);
    // Over the backdrop: the backdrop as it shows it, the fill kept over
    // it, and the little of the bands that shows through the fill.
    BackdropSurface::Look look;
    look.bandVisibility = bandVisibility;
    // The fill is the surface's still layer, so the gradient and hairline sit over the backdrop.
    look.stillLayers = [this](QPainter &p, AppColorScheme scheme) { paintFill(p, scheme); };
    m_surface = new BackdropSurface(this, std::move(look));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 18, 0, 12);
    layout->setSpacing(12);

    QFont titleFont = MurmoFonts::serif(17, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    m_title->setFont(titleFont);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setContentsMargins(18, 0, 18, 0);
    layout->addWidget(m_title);

    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The stylesheet keeps the list's own background from covering the sidebar fill.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    layout->addWidget(m_list, 1);

    // Selecting before selectionChanged is connected keeps the first selection from being written
    // back to the router.
    selectRouterDestination();
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &StudioSidebar::onSelectionChanged);
    connect(m_router, &StudioRouter::destinationChanged, this, &StudioSidebar::selectRouterDestination);
    connect(m_settings, &SettingsStore::uiLanguageChanged, this, &StudioSidebar::retitle);
    // The title's colour is resolved per scheme, so a scheme change runs retitle too.
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, &StudioSidebar::retitle);
    retitle();
}

void StudioSidebar::setRail(bool rail)
{
    if (rail == m_rail)
        return;
    m_rail = rail;
    m_delegate->setSymbolsOnly(rail);
    m_model->setTitlesAsToolTips(rail);
    m_title->setVisible(!rail);
    if (rail) {
        // setFixedWidth sets both bounds, so leaving the rail has to reset the minimum and the
        // maximum.
        setFixedWidth(railWidth);
    } else {
        setMinimumWidth(minimumSidebarWidth);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Rows keep their size; only what they paint changed.
    m_list->viewport()->update();
}

QString StudioSidebar::title() const
{
    return m_title->text();
}

StudioDestination StudioSidebar::selectedDestination() const
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // With nothing selected, the router's destination stands in.
    return rows.isEmpty() ? m_router->destination() : StudioSidebarModel::destinationAt(rows.first().row());
}

void StudioSidebar::selectRouterDestination()
{
    const QModelIndex wanted = m_model->index(StudioSidebarModel::rowOf(m_router->destination()));
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // When the row is already the only selected one and current, nothing is done, so a repeated
    // router emission causes no selection change.
    if (rows.size() == 1 && rows.first() == wanted && m_list->currentIndex() == wanted)
        return;
    // ClearAndSelect fires selectionChanged; onSelectionChanged then finds the router already at
    // this destination and goes no further.
    m_list->selectionModel()->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
}

void StudioSidebar::onSelectionChanged()
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        // Nothing may clear the selection: the page stays, and so does its row.
        selectRouterDestination();
        return;
    }
    const StudioDestination chosen = StudioSidebarModel::destinationAt(rows.first().row());
    // The router emits on every set, even of the same value, so this check stops a selection from
    // echoing back into selectRouterDestination.
    if (chosen != m_router->destination())
        m_router->setDestination(chosen);
}

void StudioSidebar::retitle()
{
    m_title->setText(L10n::text(L10n::Key::appTitle, m_settings->uiLanguage()));
    // What assistive technology names the list by, also in the rail where
    // the title is not shown.
    m_list->setAccessibleName(m_title->text());
    // The title is recoloured with frost resolved for this widget's scheme.
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, MurmoPalette::frost().resolved(MurmoPalette::colorScheme(this)));
    m_title->setPalette(palette);
}

void StudioSidebar::paintFill(QPainter &painter, AppColorScheme scheme) const
{
    painter.fillRect(rect(), sidebarFill(height(), scheme));
    // The hairline where the sidebar meets the page.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), MurmoPalette::chipStroke().resolved(scheme));
}

void StudioSidebar::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // When the surface does not paint, the fill is drawn directly so the sidebar still has its
    // background.
    if (!m_surface->paint(painter, event->region()))
        paintFill(painter, MurmoPalette::colorScheme(this));
}
