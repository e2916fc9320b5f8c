#include "history/historywidgets.h"

#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QCoreApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <cmath>

namespace HistoryLabels {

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

void applyScheme(QWidget *root)
{
    const auto bars = root->findChildren<QScrollBar *>();
    for (QScrollBar *bar : bars) {
        styleScrollBar(bar);
        bar->update();
    }
}

namespace {

// A thin rounded thumb without arrows or groove, in a dimmed text colour.
// A style (not a style sheet) keeps opening the page cheap.
class ThinScrollBarStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return 10;
        if (metric == PM_ScrollBarSliderMin)
            return 28;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const bool vertical = bar->orientation == Qt::Vertical;
        const QRect groove = bar->rect;
        const int length = vertical ? groove.height() : groove.width();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int thumb = length;
        if (range > 0)
            thumb = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
        thumb = qBound(qMin(length, pixelMetric(PM_ScrollBarSliderMin, option, widget)), thumb, length);
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb,
                                                  bar->upsideDown);
        const auto span = [&](int from, int size) {
            return vertical ? QRect(groove.left(), groove.top() + from, groove.width(), size)
                            : QRect(groove.left() + from, groove.top(), size, groove.height());
        };
        switch (sub) {
        case SC_ScrollBarSlider: return span(start, thumb);
        case SC_ScrollBarSubPage: return span(0, start);
        case SC_ScrollBarAddPage: return span(start + thumb, length - start - thumb);
        case SC_ScrollBarGroove: return groove;
        default: return QRect();
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (bar->maximum <= bar->minimum)
            return;
        const QRectF thumb = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                                 .adjusted(bar->orientation == Qt::Vertical ? 3 : 0, 3,
                                           bar->orientation == Qt::Vertical ? -1 : -3, -3);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(MurmoPalette::secondaryLabel().opacity(0.55).resolved(MurmoPalette::colorScheme(widget)));
        painter->drawRoundedRect(thumb, 3, 3);
        painter->restore();
    }
};

} // namespace

void styleScrollBar(QScrollBar *bar)
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new ThinScrollBarStyle;
        style->setParent(QCoreApplication::instance());
    }
    if (bar->style() != style)
        bar->setStyle(style);
}

} // namespace HistoryLabels

// ---------------------------------------------------------------------------

namespace {
constexpr double kButtonRadius = 7;
constexpr double kButtonInsetX = 11;
constexpr double kButtonInsetY = 6;
} // namespace

HistoryButton::HistoryButton(const QString &text, StudioButtonTone tone, QWidget *parent)
    : QAbstractButton(parent)
    , m_tone(tone)
{
    setText(text);
    setFont(labelFont());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont HistoryButton::labelFont()
{
    return MurmoFonts::system(12, QFont::DemiBold);
}

QSize HistoryButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(fm.horizontalAdvance(text()) + 2 * kButtonInsetX)),
                 int(std::ceil(fm.height() + 2 * kButtonInsetY)));
}

void HistoryButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void HistoryButton::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled())
        p.setOpacity(0.38);
    else if (isDown())
        p.setOpacity(0.78);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The danger tone fades into the light window colour under its white
    // label; in the light appearance it stays dark to the end.
    const MurmoGradient fill = m_tone == StudioButtonTone::danger && scheme == AppColorScheme::light
        ? MurmoGradient{ MurmoColor::fixed(0, 0, 0, 0.94), MurmoPalette::cloud() }
        : background(m_tone);
    p.fillPath(MurmoPainting::continuousRoundedRect(r, kButtonRadius), fill.diagonal(r, scheme));
    p.strokePath(MurmoPainting::continuousRoundedRect(r, kButtonRadius), QPen(border(m_tone).resolved(scheme), 1.0));
    p.setPen(foreground(m_tone).resolved(scheme));
    p.setFont(font());
    p.drawText(r.adjusted(kButtonInsetX, 0, -kButtonInsetX, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        p.setOpacity(1.0);
        p.strokePath(MurmoPainting::continuousRoundedRect(r, kButtonRadius, -0.5),
                     QPen(MurmoPalette::focusStroke().resolved(scheme), 1.5));
    }
}

// ---------------------------------------------------------------------------

HistorySurfaceCard::HistorySurfaceCard(int spacing, QWidget *parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(10, 10, 10, 10);
    m_rows->setSpacing(spacing);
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

void HistoryCheckBox::setCheckState(Qt::CheckState state)
{
    if (m_state == state)
        return;
    m_state = state;
    QAbstractButton::setChecked(state != Qt::Unchecked);
    update();
}

void HistoryCheckBox::nextCheckState()
{
    const bool tick = m_state != Qt::Checked;
    setCheckState(tick ? Qt::Checked : Qt::Unchecked);
    emit toggledByUser(tick);
}

QSize HistoryCheckBox::sizeHint() const
{
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(HistoryCheckMark::side + 7 + fm.horizontalAdvance(text()) + 2)),
                 int(std::ceil(qMax(HistoryCheckMark::side, fm.height()) + 4)));
}

void HistoryCheckBox::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled())
        p.setOpacity(0.38);
    const double side = HistoryCheckMark::side;
    HistoryCheckMark::paint(&p, QRectF(1, (height() - side) / 2.0, side, side), m_state, scheme);
    p.setFont(font());
    p.setPen(HistoryLabels::color(HistoryTextStyle::secondary, scheme));
    p.drawText(QRectF(side + 8, 0, width() - side - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---------------------------------------------------------------------------

HistorySearchField::HistorySearchField(QWidget *parent)
    : QWidget(parent)
    , m_field(new QLineEdit(this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 6, 6);
    m_field->setFrame(false);
    // The clear button shows only once there is text; asking the style for
    // its icon (an icon theme looked up on disk) waits until the field is
    // first used.
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &HistorySearchField::enableClearButton);
    m_field->setFont(MurmoFonts::system(13));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(palette);
    m_field->setAutoFillBackground(false);
    layout->addWidget(m_field);
}

void HistorySearchField::enableClearButton()
{
    if (!m_field->isClearButtonEnabled())
        m_field->setClearButtonEnabled(true);
}

bool HistorySearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::FocusIn)
        enableClearButton();
    return QWidget::eventFilter(watched, event);
}

void HistorySearchField::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    MurmoPainting::fillOutlined(&p, r, 8, MurmoPalette::editorFill().resolved(scheme),
                                MurmoPalette::editorStroke().resolved(scheme));
}
