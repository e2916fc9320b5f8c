/*
 * Shared pieces of the History page. They include text colours by style and the labels built with
 * them, the scroll-bar style, a rounded card holding rows, a check mark used by both the check box
 * and the row delegate, and a search field. Colours are kept unresolved until a colour scheme is
 * known, so labels and painters resolve them against the current light or dark scheme.
 */
#include "history/historywidgets.h"

#include "design/focusring.h"
#include "design/murmoappstyle.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

namespace HistoryLabels {

// Tertiary falls out of the switch to the secondary label colour at 80% opacity.
MurmoColor textColor(HistoryTextStyle style)
{
    switch (style) {
    case HistoryTextStyle::primary:
        return MurmoPalette::primaryLabel();
    case HistoryTextStyle::secondary:
        return MurmoPalette::secondaryLabel();
    case HistoryTextStyle::tertiary:
        break;
    }
    // Two steps of dimming, kept readable on the glass cards.
    return MurmoPalette::secondaryLabel().opacity(0.8);
}

// Resolved form for code that paints directly.
QColor color(HistoryTextStyle style, AppColorScheme scheme)
{
    return textColor(style).resolved(scheme);
}

QLabel *label(HistoryTextStyle style, const QFont &font, QWidget *parent)
{
    return new ThemedLabel(font, textColor(style), parent);
}

MurmoTextView *wrappedLabel(HistoryTextStyle style, const QFont &font, QWidget *parent)
{
    return new MurmoTextView(font, textColor(style), parent);
}

// Finds every scroll bar below root at any depth, restyles it and repaints it.
void applyScheme(QWidget *root)
{
    const auto bars = root->findChildren<QScrollBar *>();
    for (QScrollBar *bar : bars) {
        styleScrollBar(bar);
        bar->update();
    }
}


void styleScrollBar(QScrollBar *bar)
{
    // The application's thin scroll bar, also where the page is shown
    // without the application's style.
    QStyle *style = MurmoAppStyle::shared();
    // Set only when different, so a bar already using the shared style is not restyled.
    if (bar->style() != style)
        bar->setStyle(style);
}

StudioButton *button(StudioButtonTone tone, QWidget *parent)
{
    return new StudioButton(QString(), { tone, false, StudioButtonSize::compact }, parent);
}

} // namespace HistoryLabels

// ---------------------------------------------------------------------------

HistorySurfaceCard::HistorySurfaceCard(int spacing, QWidget *parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
{
    // 10-unit margins round the rows; spacing between them is the caller's.
    m_rows->setContentsMargins(10, 10, 10, 10);
    m_rows->setSpacing(spacing);
    // The card paints its own rounded background, so no system background is filled behind its
    // corners.
    setAttribute(Qt::WA_NoSystemBackground);
}

void HistorySurfaceCard::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    MurmoPainting::fillOutlined(&p, r, 6, MurmoPalette::surfaceFill().resolved(scheme),
                                MurmoPalette::surfaceStroke().resolved(scheme));
}

// ---------------------------------------------------------------------------

namespace HistoryCheckMark {

// The box is inset half a unit so the 1-unit outline falls on pixel centres. Unchecked is an
// outlined empty box, Checked a filled box with a tick, and any other state a filled box with a
// dash. Points are fractions of the box, so the mark scales with its side.
void paint(QPainter *painter, const QRectF &box, Qt::CheckState state, AppColorScheme scheme)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF r = box.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = MurmoPainting::continuousRoundedRect(r, 3.5);
    if (state == Qt::Unchecked) {
        painter->fillPath(shape, MurmoPalette::surfaceFill().resolved(scheme));
        painter->strokePath(shape, QPen(MurmoPalette::secondaryLabel().resolved(scheme), 1.0));
    } else {
        painter->fillPath(shape, MurmoPalette::frost().resolved(scheme));
        QPen mark(MurmoPalette::ink().resolved(scheme), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(mark);
        const double w = r.width();
        const double h = r.height();
        if (state == Qt::Checked) {
            QPainterPath tick;
            tick.moveTo(r.left() + w * 0.24, r.top() + h * 0.52);
            tick.lineTo(r.left() + w * 0.43, r.top() + h * 0.70);
            tick.lineTo(r.left() + w * 0.77, r.top() + h * 0.32);
            painter->drawPath(tick);
        } else {
            painter->drawLine(QPointF(r.left() + w * 0.27, r.center().y()), QPointF(r.right() - w * 0.27, r.center().y()));
        }
    }
    painter->restore();
}

} // namespace HistoryCheckMark

HistoryCheckBox::HistoryCheckBox(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(MurmoFonts::system(12, QFont::Medium));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Partial counts as checked for QAbstractButton, keeping isChecked in step.
void HistoryCheckBox::setCheckState(Qt::CheckState state)
{
    if (m_state == state)
        return;
    m_state = state;
    QAbstractButton::setChecked(state != Qt::Unchecked);
    update();
}

// Runs on a click: partial or unchecked becomes checked and checked becomes unchecked.
// toggledByUser is emitted only here, so setCheckState alone never emits it.
void HistoryCheckBox::nextCheckState()
{
    const bool tick = m_state != Qt::Checked;
    setCheckState(tick ? Qt::Checked : Qt::Unchecked);
    emit toggledByUser(tick);
}

namespace {
// Room round the box and label for the focus ring.
constexpr double checkBoxMargin = FocusRing::breadth + 1;
} // namespace

// Box, 7-unit gap and text, with checkBoxMargin on every side for the focus ring.
QSize HistoryCheckBox::sizeHint() const
{
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(HistoryCheckMark::side + 7 + fm.horizontalAdvance(text()) + 2 * checkBoxMargin)),
                 int(std::ceil(qMax(HistoryCheckMark::side, fm.height()) + 2 * checkBoxMargin)));
}

void HistoryCheckBox::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A disabled check box is painted at 38% opacity.
    if (!isEnabled())
        p.setOpacity(0.38);
    const double side = HistoryCheckMark::side;
    HistoryCheckMark::paint(&p, QRectF(checkBoxMargin, (height() - side) / 2.0, side, side), m_state, scheme);
    p.setFont(font());
    p.setPen(HistoryLabels::color(HistoryTextStyle::secondary, scheme));
    const double textLeft = checkBoxMargin + side + 7;
    p.drawText(QRectF(textLeft, 0, width() - textLeft - checkBoxMargin, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
    if (FocusRing::shows(this))
        FocusRing::paint(&p, QRectF(rect()), 5, scheme);
}

// ---------------------------------------------------------------------------

HistorySearchField::HistorySearchField(QWidget *parent)
    : TextFieldWell({ 8, MurmoPalette::editorFill(), MurmoPalette::editorStroke() }, QMargins(10, 6, 6, 6), parent)
    , m_field(new QLineEdit(this))
{
    // Frameless with a transparent base, so the well's own fill and outline show through.
    m_field->setFrame(false);
    // The clear button shows only once there is text; asking the style for
    // its icon (an icon theme looked up on disk) waits until the field is
    // first used (the well watches the field's focus).
    connect(m_field, &QLineEdit::textChanged, this, &HistorySearchField::enableClearButton);
    m_field->setFont(MurmoFonts::system(13));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(palette);
    m_field->setAutoFillBackground(false);
    setField(m_field);
}

// Turns the clear button on once; it then stays on.
void HistorySearchField::enableClearButton()
{
    if (!m_field->isClearButtonEnabled())
        m_field->setClearButtonEnabled(true);
}

bool HistorySearchField::eventFilter(QObject *watched, QEvent *event)
{
    // Focus also enables the clear button; the event still goes on to the well, which watches
    // focus.
    if (watched == m_field && event->type() == QEvent::FocusIn)
        enableClearButton();
    return TextFieldWell::eventFilter(watched, event);
}
