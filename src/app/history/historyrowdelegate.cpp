/*
 * Paints the History list's rows through a list model: header rows as one line of their display
 * text, and entry rows as rounded cards with a check box, three lines of text and a column of pin
 * and delete buttons. Every entry row has the same fixed height, built from font metrics that are
 * computed once and shared. entryGeometry turns a row's rectangle into the rectangles of its
 * parts, and both painting and hitTest use it, so clicks and tooltips land on what is drawn. Ages
 * are measured against an injected clock, and selection and focus come from the workspace rather
 * than the model.
 */
#include "history/historyrowdelegate.h"

#include "design/focusring.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "history/historydates.h"
#include "history/historylistmodel.h"
#include "history/historywidgets.h"
#include "history/historyworkspace.h"
#include "settings/l10n/l10n.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

namespace {

// Room around each card: half the 12-point gap above and below, and the
// list's inset at the sides.
constexpr double kGapY = 6;
// Side inset of the card within the row; the text column sits kPadding inside the card, and
// kColumnGap separates it from the check box and from the buttons.
constexpr double kInsetX = 6;
constexpr double kPadding = 8;
constexpr double kColumnGap = 8;
constexpr double kButtonSide = 16;
// Vertical gap between the pin and trash buttons, which are stacked in one column.
constexpr double kButtonGap = 7;
constexpr double kLineGap = 3;
// More than two lines of the narrowest row ever need.
constexpr int kPreviewChars = 480;

// Fonts of every part of a row with their heights rounded up to whole units, so the lines stacked
// from integer paddings start on whole-unit offsets.
struct Fonts
{
    QFont title = MurmoFonts::system(12, QFont::DemiBold);
    QFont age = MurmoFonts::system(10);
    QFont preview = MurmoFonts::system(11);
    QFont language = MurmoFonts::monospaced(9, QFont::Medium);
    QFont app = MurmoFonts::serif(9, QFont::Medium);
    QFont bullet = MurmoFonts::system(9);
    QFont header = [] {
        QFont f = MurmoFonts::serif(11, QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        f.setCapitalization(QFont::AllUppercase);
        return f;
    }();
    double titleHeight = std::ceil(QFontMetricsF(title).height());
    double previewLine = std::ceil(QFontMetricsF(preview).lineSpacing());
    double symbol = MurmoSymbols::sizeForFont(10);
    double metaHeight = std::ceil(qMax(QFontMetricsF(language).height(), symbol));
    double headerHeight = std::ceil(QFontMetricsF(header).height());

    double cardHeight() const
    {
        return kPadding + titleHeight + kLineGap + 2 * previewLine + kLineGap + metaHeight + kPadding;
    }
};

// Built on first use as a function-local static; every call returns that one instance.
const Fonts &fonts()
{
    static const Fonts f;
    return f;
}

// Cut to kPreviewChars before any layout so a long dictation is never measured whole; newlines
// become spaces so they cannot force a break.
QString oneLine(const QString &text)
{
    QString line = text.left(kPreviewChars);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

// Two wrapped lines of `text`, the second elided when more follows.
void drawTwoLines(QPainter *p, const QRectF &area, const QString &text, const QFont &font)
{
    if (text.isEmpty())
        return;
    QTextLayout layout(text, font);
    QTextOption option;
    // A word wider than the area breaks inside the word instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF fm(font);
    layout.beginLayout();
    // Only the first line is laid out; whatever follows is drawn as a single elided line below it.
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return;
    }
    first.setLineWidth(area.width());
    first.setPosition(QPointF(0, 0));
    // Index just past the first line's text; at or beyond the text's size, everything fit on one
    // line.
    const int restStart = first.textStart() + first.textLength();
    layout.endLayout();
    first.draw(p, area.topLeft());
    if (restStart >= text.size())
        return;
    const QString rest = fm.elidedText(text.mid(restStart), Qt::ElideRight, area.width());
    // The layout carried its own font, but drawText uses the painter's, so it is set here; the pen
    // is the caller's for both lines.
    p->setFont(font);
    p->drawText(QRectF(area.left(), area.top() + fm.lineSpacing(), area.width(), fm.lineSpacing()),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, rest);
}

} // namespace

// A null clock is replaced by the current time, so m_clock is always callable; a caller can pass a
// fixed clock to get stable ages.
HistoryRowDelegate::HistoryRowDelegate(HistoryListModel *model, HistoryWorkspace *workspace,
                                       std::function<QDateTime()> clock, const QLocale &locale, QObject *parent)
    : QAbstractItemDelegate(parent)
    , m_model(model)
    , m_workspace(workspace)
    , m_clock(clock ? std::move(clock) : std::function<QDateTime()>([] { return QDateTime::currentDateTime(); }))
    , m_locale(locale)
{
}

// Width is the view's, or 300 before the view has given one. Header rows are 2 + headerHeight + 12
// tall; entry rows are the card plus 6 above and below, e.g. 77 + 12 = 89.
QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Fonts &f = fonts();
    const int width = option.rect.width() > 0 ? option.rect.width() : 300;
    if (m_model->kindAt(index.row()) != HistoryListModel::RowKind::entry)
        return QSize(width, int(std::ceil(2 + f.headerHeight + 2 * kGapY)));
    return QSize(width, int(std::ceil(f.cardHeight() + 2 * kGapY)));
}

// Depends only on itemRect. E.g. a 300-wide row at x 0 gives a card from 6 to 294 and an inner
// area from 14 to 286. The buttons' left edge is 270, and they are centred as a 39-high pair on
// the card's middle. The text spans from 14 + side + 8 to 262.
HistoryRowDelegate::EntryGeometry HistoryRowDelegate::entryGeometry(const QRect &itemRect)
{
    const Fonts &f = fonts();
    EntryGeometry g;
    g.card = QRectF(itemRect.left() + kInsetX, itemRect.top() + kGapY, itemRect.width() - 2 * kInsetX, f.cardHeight());
    const QRectF inner = g.card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    g.check = QRectF(inner.left(), inner.top() + 1, HistoryCheckMark::side, HistoryCheckMark::side);
    const double buttonsLeft = inner.right() - kButtonSide;
    const double buttonsTop = g.card.center().y() - (2 * kButtonSide + kButtonGap) / 2;
    g.pin = QRectF(buttonsLeft, buttonsTop, kButtonSide, kButtonSide);
    g.trash = QRectF(buttonsLeft, buttonsTop + kButtonSide + kButtonGap, kButtonSide, kButtonSide);
    const double textLeft = g.check.right() + kColumnGap;
    g.text = QRectF(textLeft, inner.top(), buttonsLeft - kColumnGap - textLeft, inner.height());
    return g;
}

HistoryRowDelegate::Hit HistoryRowDelegate::hitTest(const QModelIndex &index, const QRect &itemRect,
                                                    const QPoint &point) const
{
    // Header rows and invalid indexes hit nothing.
    if (!index.isValid() || m_model->kindAt(index.row()) != HistoryListModel::RowKind::entry)
        return Hit::none;
    // Buttons are tested before the card, so a point on a button reports the button and not the
    // row.
    const EntryGeometry g = entryGeometry(itemRect);
    const QPointF at(point);
    // Small targets get a little slack around them.
    if (g.check.adjusted(-4, -4, 4, 4).contains(at))
        return Hit::check;
    // Only 3 units of vertical slack, because the buttons are 7 apart: 3 + 3 keeps the widened pin
    // and trash areas from overlapping.
    if (g.pin.adjusted(-4, -3, 4, 3).contains(at))
        return Hit::pin;
    if (g.trash.adjusted(-4, -3, 4, 3).contains(at))
        return Hit::trash;
    // The 6-unit bands above, below and beside the card hit nothing.
    return g.card.contains(at) ? Hit::row : Hit::none;
}

void HistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const HistoryListModel::RowKind kind = m_model->kindAt(index.row());
    if (kind == HistoryListModel::RowKind::entry) {
        // An entry row whose entry cannot be fetched is left blank.
        if (const std::optional<HistoryEntry> entry = m_model->entryAt(index.row()))
            paintEntry(painter, option, *entry);
        return;
    }
    // Every row kind other than entry is painted as a header.
    paintHeader(painter, option, index.data(Qt::DisplayRole).toString());
}

// The text is placed 2 units right and 2 down, matching the extra 2 that sizeHint adds to a
// header's height.
void HistoryRowDelegate::paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QString &title) const
{
    const Fonts &f = fonts();
    const QRect rect = option.rect;
    const AppColorScheme scheme = MurmoPalette::colorScheme(option.widget);
    painter->save();
    painter->setFont(f.header);
    painter->setPen(HistoryLabels::color(HistoryTextStyle::secondary, scheme));
    painter->drawText(QRectF(rect.left() + kInsetX + 2, rect.top() + kGapY + 2, rect.width() - 2 * kInsetX,
                             f.headerHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter->restore();
}

void HistoryRowDelegate::paintEntry(QPainter *painter, const QStyleOptionViewItem &option,
                                    const HistoryEntry &entry) const
{
    const Fonts &f = fonts();
    const AppColorScheme scheme = MurmoPalette::colorScheme(option.widget);
    const AppLanguage language = m_model->language();
    const EntryGeometry g = entryGeometry(option.rect);
    const QColor primary = HistoryLabels::color(HistoryTextStyle::primary, scheme);
    const QColor secondary = HistoryLabels::color(HistoryTextStyle::secondary, scheme);
    const QColor tertiary = HistoryLabels::color(HistoryTextStyle::tertiary, scheme);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    // Fill and stroke mark the workspace's focused entry, which is separate from the view's
    // current row that gets the focus ring below.
    if (entry.id == m_workspace->focusedID()) {
        const QPainterPath card = MurmoPainting::continuousRoundedRect(g.card, 6);
        painter->fillPath(card, MurmoPalette::focusFill().resolved(scheme));
        painter->strokePath(MurmoPainting::continuousRoundedRect(g.card, 6, 0.5),
                            QPen(MurmoPalette::focusStroke().resolved(scheme), 1));
    }
    // The list's current row while the keyboard works the list.
    if (option.state.testFlag(QStyle::State_HasFocus) && FocusRing::shows(option.widget))
        FocusRing::paint(painter, g.card, 6, scheme);

    // The box shows the workspace's selection, not any state held by the model.
    HistoryCheckMark::paint(painter, g.check, m_workspace->isSelected(entry.id) ? Qt::Checked : Qt::Unchecked, scheme);

    // Line 1: the title, and the age at the right edge.
    const QString age = HistoryDates::relativeAge(entry.timestamp, m_clock(), m_locale);
    const QFontMetricsF ageMetrics(f.age);
    const double ageWidth = std::ceil(ageMetrics.horizontalAdvance(age));
    const QRectF line1(g.text.left(), g.text.top(), g.text.width(), f.titleHeight);
    const QFontMetricsF titleMetrics(f.title);
    // Leaves the age's width plus an 8-unit gap and is clamped at zero; e.g. a 226 line with a 40
    // age leaves 178 for the title.
    const double titleWidth = qMax(0.0, line1.width() - ageWidth - 8);
    painter->setFont(f.title);
    painter->setPen(primary);
    painter->drawText(QRectF(line1.left(), line1.top(), titleWidth, line1.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      titleMetrics.elidedText(oneLine(HistoryListModel::previewTitle(entry, language)), Qt::ElideRight,
                                              titleWidth));
    painter->setFont(f.age);
    painter->setPen(secondary);
    painter->drawText(QRectF(line1.right() - ageWidth, line1.top(), ageWidth, line1.height()),
                      Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, age);

    // Line 2: the refined text, at most two lines.
    const QRectF line2(g.text.left(), line1.bottom() + kLineGap, g.text.width(), 2 * f.previewLine);
    QColor previewColor = primary;
    // Preview ink is 85% of the primary colour's alpha, e.g. 1.0 becomes 0.85.
    previewColor.setAlphaF(previewColor.alphaF() * 0.85f);
    painter->setPen(previewColor);
    drawTwoLines(painter, line2, oneLine(entry.refinedText), f.preview);

    // Line 3: language, recording mark, paste application.
    const QRectF line3(g.text.left(), line2.bottom() + kLineGap, g.text.width(), f.metaHeight);
    double x = line3.left();
    // Draws parts left to right from x, each elided to the room still left, then advances x by the
    // shown width plus 6. Once x reaches the right edge, later parts are skipped.
    const auto drawPart = [&](const QString &text, const QFont &font) {
        const QFontMetricsF fm(font);
        const double available = line3.right() - x;
        if (available <= 0)
            return;
        const QString shown = fm.elidedText(text, Qt::ElideRight, available);
        painter->setFont(font);
        painter->drawText(QRectF(x, line3.top(), available, line3.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        x += fm.horizontalAdvance(shown) + 6;
    };
    painter->setPen(tertiary);
    drawPart(entry.language.toUpper(), f.language);
    // The waveform mark, after a bullet, only when the entry has a recording path.
    if (entry.audioFileRelativePath) {
        drawPart(QStringLiteral("\u2022"), f.bullet);
        const double side = f.symbol;
        MurmoSymbols::paint(painter, QRectF(x, line3.center().y() - side / 2, side, side), QStringLiteral("waveform"),
                            tertiary);
        x += side + 6;
    }
    // Skipped when the application name is absent or empty.
    if (entry.pasteTargetAppName && !entry.pasteTargetAppName->isEmpty()) {
        drawPart(QStringLiteral("\u2022"), f.bullet);
        drawPart(*entry.pasteTargetAppName, f.app);
    }

    // The pin and delete buttons.
    MurmoSymbols::paint(painter, g.pin.adjusted(1, 1, -1, -1),
                        entry.isPinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"), secondary);
    MurmoSymbols::paint(painter, g.trash.adjusted(1, 1, -1, -1), QStringLiteral("trash"), secondary);
    painter->restore();
}

bool HistoryRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    // Null arguments and events other than tooltips go to the base class.
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QAbstractItemDelegate::helpEvent(event, view, option, index);
    const std::optional<HistoryEntry> entry = m_model->entryAt(index.row());
    const Hit hit = hitTest(index, option.rect, event->pos());
    QString tip;
    // A tooltip appears only over the pin (Pin or Unpin by state) and the trash button.
    if (entry && hit == Hit::pin)
        tip = L10n::text(entry->isPinned ? L10n::Key::historyUnpin : L10n::Key::historyPin, m_model->language());
    else if (entry && hit == Hit::trash)
        tip = L10n::text(L10n::Key::historyDelete, m_model->language());
    if (tip.isEmpty()) {
        QToolTip::hideText();
        // Returning true marks the event handled even with no tip, so leaving a button hides its
        // tooltip.
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}
