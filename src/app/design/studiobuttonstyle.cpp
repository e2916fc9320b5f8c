#include "design/studiobuttonstyle.h"

#include "design/dropshadowunderlay.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

MurmoGradient background(StudioButtonTone tone)
{
    switch (tone) {
    case StudioButtonTone::primary:
        return { MurmoPalette::frost(), MurmoPalette::cloud() };
    case StudioButtonTone::secondary:
        return { MurmoPalette::slate().opacity(0.9), MurmoPalette::graphite().opacity(0.86) };
    case StudioButtonTone::muted:
        return { MurmoPalette::chipFill(), MurmoPalette::subtleFill() };
    case StudioButtonTone::danger: {
        // The white label needs a dark fill along its whole width: in the
        // light appearance the gradient ends in a dark grey, not in the light
        // graphite, which left the end of the label unreadable.
        const QColor graphiteDark = MurmoPalette::graphite().dark();
        static const MurmoColor end(0.30, 0.30, 0.32, 0.92, graphiteDark.redF(), graphiteDark.greenF(),
                                    graphiteDark.blueF(), 0.92);
        return { MurmoColor::fixed(0, 0, 0, 0.94), end };
    }
    }
    return { MurmoPalette::frost(), MurmoPalette::cloud() };
}

MurmoColor foreground(StudioButtonTone tone)
{
    switch (tone) {
    case StudioButtonTone::primary:
        return MurmoPalette::ink();
    case StudioButtonTone::secondary:
    case StudioButtonTone::muted:
        return MurmoPalette::frost();
    case StudioButtonTone::danger:
        return MurmoColor::fixed(1, 1, 1);
    }
    return MurmoPalette::ink();
}

MurmoColor border(StudioButtonTone tone)
{
    switch (tone) {
    case StudioButtonTone::primary:
        return MurmoPalette::surfaceStroke();
    case StudioButtonTone::secondary:
        return MurmoPalette::chipStroke();
    case StudioButtonTone::muted:
        return MurmoPalette::keycapStroke();
    case StudioButtonTone::danger:
        return MurmoColor::fixed(1, 1, 1, 0.22);
    }
    return MurmoPalette::surfaceStroke();
}

StudioButtonStyle::Effects StudioButtonStyle::effects(double pressed)
{
    return { 1.0 - 0.02 * pressed, 1.0 - 0.1 * pressed, 0.26 - 0.14 * pressed, 8.0 - 4.0 * pressed,
             QPointF(0, 4) };
}

QFont StudioButtonStyle::labelFont()
{
    QFont font = MurmoFonts::serif(13, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

QSizeF StudioButtonStyle::sizeFor(const QString &label) const
{
    const QFontMetricsF fm(labelFont());
    return QSizeF(std::ceil(fm.horizontalAdvance(label)) + 2 * horizontalInset,
                  std::ceil(fm.height()) + 2 * verticalInset);
}

void StudioButtonStyle::paint(QPainter *painter, const QRectF &rect, const QString &label, double pressed,
                              AppColorScheme scheme) const
{
    const Effects fx = effects(pressed);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->translate(rect.center());
    painter->scale(fx.scale, fx.scale);
    painter->translate(-rect.center());
    painter->setOpacity(painter->opacity() * fx.opacity);

    painter->fillPath(MurmoPainting::continuousRoundedRect(rect, cornerRadius),
                      background(tone).diagonal(rect, scheme));
    painter->strokePath(MurmoPainting::continuousRoundedRect(rect, cornerRadius, 0.5),
                        QPen(border(tone).resolved(scheme), 1.0));
    // The hairline's outer edge lies 1.5 points in; its 0.8-point line inside that.
    painter->strokePath(MurmoPainting::continuousRoundedRect(rect, cornerRadius, hairlineInset + hairlineWidth / 2),
                        QPen(QColor::fromRgbF(0, 0, 0, 0.24f), hairlineWidth));

    painter->setFont(labelFont());
    painter->setPen(foreground(tone).resolved(scheme));
    painter->drawText(rect.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset),
                      Qt::AlignCenter | Qt::TextSingleLine, label);
    painter->restore();
}

StudioButton::StudioButton(const QString &text, StudioButtonStyle style, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
    , m_press(0, MurmoAnimatedValue::Curve::spring, StudioButtonStyle::pressResponse, StudioButtonStyle::pressDamping)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(style.isWide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, &StudioButton::step);
    connect(this, &QAbstractButton::pressed, this, &StudioButton::onPressedChanged);
    connect(this, &QAbstractButton::released, this, &StudioButton::onPressedChanged);
    ensureShadow();
}

void StudioButton::setButtonStyle(StudioButtonStyle style)
{
    m_style = style;
    setSizePolicy(style.isWide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    applyShadow();
    update();
}

void StudioButton::setTextIfChanged(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    updateGeometry();
    update();
}

QSize StudioButton::sizeHint() const
{
    const QSizeF s = m_style.sizeFor(text());
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

QSize StudioButton::minimumSizeHint() const
{
    return sizeHint();
}

void StudioButton::onPressedChanged()
{
    m_press.setTarget(isDown() ? 1.0 : 0.0);
    if (!m_frames.isActive())
        m_frames.start();
    step();
}

void StudioButton::step()
{
    if (!m_press.running())
        m_frames.stop();
    applyShadow();
    update();
}

void StudioButton::ensureShadow()
{
    if (m_shadow || !parentWidget())
        return;
    m_shadow = new DropShadowUnderlay(this, MurmoColor::fixed(0, 0, 0, 1), StudioButtonStyle::cornerRadius, 8,
                                      QPointF(0, 4));
    applyShadow();
}

void StudioButton::applyShadow()
{
    if (!m_shadow)
        return;
    const StudioButtonStyle::Effects fx = StudioButtonStyle::effects(m_press.value());
    // A translucent button casts a faint shadow: weigh it by the fill's alpha.
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    double coverage = 0;
    const auto colors = background(m_style.tone).colors();
    for (const MurmoColor &c : colors)
        coverage += c.resolved(scheme).alphaF();
    coverage /= std::max<qsizetype>(1, colors.size());
    // Radii in half points, so the spring reuses a handful of cached blurs.
    m_shadow->setShadow(MurmoColor::fixed(0, 0, 0, 1), std::round(fx.shadowRadius * 2) / 2, fx.shadowOffset);
    m_shadow->setOpacity(fx.shadowOpacity * fx.opacity * coverage);
    m_shadow->setScale(fx.scale);
}

void StudioButton::showEvent(QShowEvent *event)
{
    ensureShadow();
    applyShadow();
    QAbstractButton::showEvent(event);
}

void StudioButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractButton::changeEvent(event);
}

bool StudioButton::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        ensureShadow();
    return QAbstractButton::event(event);
}

const QImage &StudioButton::restingLook()
{
    const Look look{ size(), devicePixelRatioF(), text(), m_style.tone, isEnabled(), MurmoPalette::colorScheme(this) };
    if (look == m_restingFor && !m_resting.isNull())
        return m_resting;
    // Each part faded on its own, as when drawn straight onto the page:
    // laid over the page, the image then gives the same pixels.
    QImage image(QSize(int(std::ceil(look.size.width() * look.dpr)), int(std::ceil(look.size.height() * look.dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        if (!look.enabled)
            p.setOpacity(disabledOpacity);
        m_style.paint(&p, QRectF(QPointF(0, 0), QSizeF(look.size)), look.text, 0, look.scheme);
    }
    ++m_lookDrawings;
    m_resting = image;
    m_restingFor = look;
    return m_resting;
}

void StudioButton::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    if (m_press.value() == 0 && !m_press.running()) {
        p.drawImage(QPointF(0, 0), restingLook());
        return;
    }
    ++m_lookDrawings;
    if (!isEnabled())
        p.setOpacity(disabledOpacity);
    m_style.paint(&p, rect(), text(), m_press.value(), MurmoPalette::colorScheme(this));
}
