/*
 * Paints a status badge: a rounded shape filled with the tone's diagonal gradient and outlined by
 * a 1-point chip-coloured stroke, with the symbol and text inside fixed insets. The tone picks
 * colours through gradient() and foreground(), and they are resolved against the widget's colour
 * scheme at each paint. Every setter goes through set(), which keeps the accessible name equal to
 * the text and asks for a new layout only when the text changes, since the text is the only
 * varying input of sizeHint.
 */
#include "design/statuspill.h"

#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmosymbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

MurmoGradient gradient(StatusPillTone tone)
{
    // The return after the switch covers a value outside the four enumerators and falls back to
    // the neutral colours.
    switch (tone) {
    case StatusPillTone::neutral:
        return { MurmoPalette::surfaceStroke(), MurmoPalette::surfaceFill() };
    case StatusPillTone::success:
        return { MurmoPalette::cloud().opacity(0.7), MurmoPalette::frost().opacity(0.5) };
    case StatusPillTone::accent:
        return MurmoPalette::accentGradient();
    case StatusPillTone::danger:
        return { MurmoPalette::slate().opacity(0.94), MurmoPalette::graphite().opacity(0.92) };
    }
    return { MurmoPalette::surfaceStroke(), MurmoPalette::surfaceFill() };
}

MurmoColor foreground(StatusPillTone tone)
{
    // Success and accent share ink; neutral and danger share frost.
    switch (tone) {
    case StatusPillTone::success:
    case StatusPillTone::accent:
        return MurmoPalette::ink();
    case StatusPillTone::neutral:
    case StatusPillTone::danger:
        return MurmoPalette::frost();
    }
    return MurmoPalette::frost();
}

StatusPill::StatusPill(const QString &icon, const QString &text, StatusPillTone tone, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_text(text)
    , m_tone(tone)
{
    // A fixed policy, with minimumSizeHint equal to sizeHint, keeps the pill exactly at its hint
    // size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(text);
}

void StatusPill::setIcon(const QString &icon)
{
    set(icon, m_text, m_tone);
}

void StatusPill::setText(const QString &text)
{
    set(m_icon, text, m_tone);
}

void StatusPill::setTone(StatusPillTone tone)
{
    set(m_icon, m_text, tone);
}

void StatusPill::set(const QString &icon, const QString &text, StatusPillTone tone)
{
    // The symbol's size is constant and the tone only changes colours, so a new width can come
    // only from the text.
    const bool resized = text != m_text;
    m_icon = icon;
    m_text = text;
    m_tone = tone;
    setAccessibleName(text);
    if (resized)
        updateGeometry();
    update();
}

QFont StatusPill::textFont()
{
    QFont font = MurmoFonts::serif(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    return font;
}

double StatusPill::symbolSize()
{
    return MurmoSymbols::sizeForFont(11);
}

QSize StatusPill::sizeHint() const
{
    const QFontMetricsF fm(textFont());
    const double contentWidth = symbolSize() + spacing + fm.horizontalAdvance(m_text);
    const double contentHeight = std::max(symbolSize(), fm.height());
    // Content plus insets: 2 × 10 wide and 2 × 6 tall, rounded up so the text is never clipped by
    // a fraction.
    return QSize(int(std::ceil(contentWidth + 2 * horizontalInset)), int(std::ceil(contentHeight + 2 * verticalInset)));
}

void StatusPill::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    const QRectF r = rect();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QPainterPath shape = MurmoPainting::continuousRoundedRect(r, cornerRadius);
    // The border is stroked after the fill, so it lies on top of the gradient's edge.
    p.fillPath(shape, gradient(m_tone).diagonal(r, scheme));
    p.strokePath(MurmoPainting::continuousRoundedRect(r, cornerRadius, 0.5),
                 QPen(MurmoPalette::chipStroke().resolved(scheme), 1.0));

    const QColor fg = foreground(m_tone).resolved(scheme);
    const QRectF content = r.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    const double s = symbolSize();
    MurmoSymbols::paint(&p, QRectF(content.left(), content.center().y() - s / 2, s, s), m_icon, fg);
    p.setFont(textFont());
    p.setPen(fg);
    // The text starts after the symbol and spacing, the same widths sizeHint adds up.
    p.drawText(content.adjusted(s + spacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}
