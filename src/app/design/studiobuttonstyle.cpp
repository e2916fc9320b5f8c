/*
 * Turns a tone and a size into fills, outlines, fonts and measures, and paints a button from them,
 * and StudioButton wraps that painting in a widget. The free functions and fillFor pick the
 * colours, metrics() and font() the geometry, and sizeFor() and paint() lay out the same row:
 * symbol, 6-point gap, label, 12-point gap, hint. StudioButton builds a State and Content from
 * itself for each paint. On a raised size it drives a spring-animated press that scales the
 * drawing and retunes a drop-shadow underlay, and it keeps the drawing at rest as an image.
 */
#include "design/studiobuttonstyle.h"

#include "design/dropshadowunderlay.h"
#include "design/focusring.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmosymbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <optional>

// Two or more colours give a diagonal gradient in paint(), one a flat fill. plain and faint fall
// through to a fully transparent colour, so their shadow coverage is zero.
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
    case StudioButtonTone::prominent:
        return { MurmoPalette::frost() };
    case StudioButtonTone::bordered:
        return { MurmoPalette::chipFill() };
    case StudioButtonTone::plain:
    case StudioButtonTone::faint:
        break;
    }
    return { MurmoColor::fixed(0, 0, 0, 0) };
}

// The label and symbol colour; a value outside the enum falls back to ink.
MurmoColor foreground(StudioButtonTone tone)
{
    switch (tone) {
    case StudioButtonTone::primary:
    case StudioButtonTone::prominent:
        return MurmoPalette::ink();
    case StudioButtonTone::secondary:
    case StudioButtonTone::muted:
        return MurmoPalette::frost();
    case StudioButtonTone::danger:
        return MurmoColor::fixed(1, 1, 1);
    case StudioButtonTone::bordered:
    case StudioButtonTone::plain:
        return MurmoPalette::primaryLabel();
    case StudioButtonTone::faint:
        return MurmoPalette::secondaryLabel();
    }
    return MurmoPalette::ink();
}

// The outline colour, transparent for the tones that hasOutline() leaves unstroked.
MurmoColor border(StudioButtonTone tone)
{
    switch (tone) {
    case StudioButtonTone::primary:
        return MurmoPalette::surfaceStroke();
    case StudioButtonTone::secondary:
    case StudioButtonTone::bordered:
        return MurmoPalette::chipStroke();
    case StudioButtonTone::muted:
        return MurmoPalette::keycapStroke();
    case StudioButtonTone::danger:
        return MurmoColor::fixed(1, 1, 1, 0.22);
    case StudioButtonTone::prominent:
    case StudioButtonTone::plain:
    case StudioButtonTone::faint:
        break;
    }
    return MurmoColor::fixed(0, 0, 0, 0);
}

namespace {

// Must agree with border(): the three tones excluded here are those whose border is transparent.
bool hasOutline(StudioButtonTone tone)
{
    return tone != StudioButtonTone::prominent && tone != StudioButtonTone::plain && tone != StudioButtonTone::faint;
}

// The fill for a state: the flat tones answer to the pointer and the press
// with their fill; the gradient ones do not.
std::optional<MurmoGradient> fillFor(StudioButtonTone tone, const StudioButtonStyle::State &state, bool hot)
{
    // The flat tones ignore `background()` except while idle: prominent fades to 0.9 under the
    // pointer and 0.8 when held, and plain and faint draw nothing until hot.
    switch (tone) {
    case StudioButtonTone::prominent:
        return MurmoGradient{ MurmoPalette::frost().opacity(state.down ? 0.8 : state.hovered ? 0.9 : 1.0) };
    case StudioButtonTone::bordered:
        return MurmoGradient{ hot ? MurmoPalette::focusFill() : MurmoPalette::chipFill() };
    case StudioButtonTone::plain:
    case StudioButtonTone::faint:
        if (!hot)
            return std::nullopt;
        return MurmoGradient{ state.down ? MurmoPalette::focusFill() : MurmoPalette::subtleFill() };
    default:
        return background(tone);
    }
}

QFont hintFont()
{
    return MurmoFonts::monospaced(10);
}

} // namespace

StudioButtonStyle::Metrics StudioButtonStyle::metrics() const
{
    // Fields in order: corner radius, horizontal and vertical insets, disabled fade, held fade,
    // raised, hover. Only regular is raised, and only the four menu-like sizes light up under the
    // pointer.
    switch (size) {
    case StudioButtonSize::regular:
        return { cornerRadius, horizontalInset, verticalInset, 0.45, 1.0, true, false };
    case StudioButtonSize::compact:
        return { 7, 11, 6, 0.38, 0.78, false, false };
    case StudioButtonSize::small:
        return { 6, 9, 4, 0.45, 1.0, false, false };
    case StudioButtonSize::menuLarge:
        return { 7, 10, 7, 0.4, 1.0, false, true };
    case StudioButtonSize::menu:
        return { 7, 6, 4, 0.4, 1.0, false, true };
    case StudioButtonSize::menuSmall:
        return { 5, 8, 3, 0.4, 1.0, false, true };
    case StudioButtonSize::symbolOnly:
        return { 4, 3, 3, 0.4, 1.0, false, true };
    }
    return { cornerRadius, horizontalInset, verticalInset, 0.45, 1.0, true, false };
}

StudioButtonStyle::Effects StudioButtonStyle::effects(double pressed)
{
    // Linear in the press: at 0 the scale and opacity are 1, the shadow 0.26 opaque with radius 8;
    // at 1 the scale is 0.98, the opacity 0.9, the shadow 0.12 opaque with radius 4. The offset
    // stays fixed.
    return { 1.0 - 0.02 * pressed, 1.0 - 0.1 * pressed, 0.26 - 0.14 * pressed, 8.0 - 4.0 * pressed,
             QPointF(0, 4) };
}

QFont StudioButtonStyle::labelFont()
{
    QFont font = MurmoFonts::serif(13, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

QFont StudioButtonStyle::font() const
{
    switch (size) {
    case StudioButtonSize::regular:
        return labelFont();
    case StudioButtonSize::compact:
        return MurmoFonts::system(12, QFont::DemiBold);
    case StudioButtonSize::small:
        return MurmoFonts::system(11, QFont::Medium);
    case StudioButtonSize::menuLarge:
        return MurmoFonts::system(13, QFont::DemiBold);
    case StudioButtonSize::menu:
        return MurmoFonts::system(12);
    case StudioButtonSize::menuSmall:
        return MurmoFonts::system(11);
    case StudioButtonSize::symbolOnly:
        return MurmoFonts::system(10);
    }
    return labelFont();
}

double StudioButtonStyle::symbolSide() const
{
    // Follows font(), so each size gets a symbol matched to its own label font.
    return MurmoSymbols::sizeForFont(font().pixelSize());
}

QSizeF StudioButtonStyle::sizeFor(const Content &content) const
{
    const Metrics m = metrics();
    const QFontMetricsF fm(font());
    // An empty label adds no width, so a symbol-only button is just the symbol plus insets.
    double width = content.text.isEmpty() ? 0 : fm.horizontalAdvance(content.text);
    double height = fm.height();
    if (!content.symbol.isEmpty()) {
        const bool alone = content.text.isEmpty() && content.hint.isEmpty();
        // The 6-point gap only separates the symbol from something after it. Example: a lone
        // symbol of side 12 on symbolOnly gives 12 + 2×3 = 18 by 12 + 2×3 = 18.
        width += symbolSide() + (alone ? 0 : 6);
        if (alone)
            height = symbolSide();
    }
    if (!content.hint.isEmpty())
        width += 12 + QFontMetricsF(hintFont()).horizontalAdvance(content.hint);
    return QSizeF(std::ceil(width + 2 * m.horizontalInset), std::ceil(height + 2 * m.verticalInset));
}

void StudioButtonStyle::paint(QPainter *painter, const QRectF &rect, const Content &content, const State &state,
                              AppColorScheme scheme) const
{
    const Metrics m = metrics();
    // save() and restore() bracket the transform, opacity, font and pen changes below, so the
    // caller's painter comes back unchanged.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const double opacity = painter->opacity();
    // A disabled button takes the disabled fade whether or not it is held. On a raised button
    // state() never sets down, so the press shows through the scale and fx.opacity instead.
    double fade = !state.enabled ? m.disabledOpacity : state.down ? m.downOpacity : 1.0;
    if (m.raised) {
        const Effects fx = effects(state.pressed);
        // Scales about the centre, so a pressed button shrinks evenly inward and stays inside
        // `rect`.
        painter->translate(rect.center());
        painter->scale(fx.scale, fx.scale);
        painter->translate(-rect.center());
        fade *= fx.opacity;
    }
    painter->setOpacity(opacity * fade);

    // A held button counts as hot even on sizes without hover.
    const bool hot = state.down || (m.hover && state.hovered);
    if (const std::optional<MurmoGradient> fill = fillFor(tone, state, hot)) {
        const QPainterPath shape = MurmoPainting::continuousRoundedRect(rect, m.cornerRadius);
        if (fill->colors().size() == 1)
            painter->fillPath(shape, fill->colors().first().resolved(scheme));
        else
            painter->fillPath(shape, fill->diagonal(rect, scheme));
    }
    // Inset 0.5 with a 1-point pen puts the stroke's outer edge on the button's edge, so the
    // outline is not clipped.
    if (hasOutline(tone))
        painter->strokePath(MurmoPainting::continuousRoundedRect(rect, m.cornerRadius, 0.5),
                            QPen(border(tone).resolved(scheme), 1.0));
    if (m.raised) {
        // The hairline's outer edge lies 1.5 points in; its 0.8-point line inside that.
        painter->strokePath(
            MurmoPainting::continuousRoundedRect(rect, m.cornerRadius, hairlineInset + hairlineWidth / 2),
            QPen(QColor::fromRgbF(0, 0, 0, 0.24f), hairlineWidth));
    }

    const QColor ink = foreground(tone).resolved(scheme);
    const QFont labelFont = font();
    const QFontMetricsF fm(labelFont);
    painter->setFont(labelFont);
    painter->setPen(ink);
    // Also taken when all three are empty, drawing nothing but the fill.
    if (content.symbol.isEmpty() && content.hint.isEmpty()) {
        // Centred, cut only where the button is narrower than its label.
        const QRectF box = rect.adjusted(m.horizontalInset, 0, -m.horizontalInset, 0);
        // The half-point slack keeps a label that measures a hair wider than its box from being
        // cut.
        const QString label = fm.horizontalAdvance(content.text) > box.width() + 0.5
            ? fm.elidedText(content.text, Qt::ElideRight, box.width())
            : content.text;
        painter->drawText(box, Qt::AlignCenter | Qt::TextSingleLine, label);
    } else if (content.text.isEmpty() && content.hint.isEmpty()) {
        const double side = symbolSide();
        MurmoSymbols::paint(painter, QRectF(rect.center() - QPointF(side, side) / 2, QSizeF(side, side)),
                            content.symbol, ink);
    } else {
        // The symbol leads, the hint closes the row, the label between them.
        double x = rect.left() + m.horizontalInset;
        double right = rect.right() - m.horizontalInset;
        if (!content.symbol.isEmpty()) {
            const double side = symbolSide();
            MurmoSymbols::paint(painter, QRectF(x, rect.top() + (rect.height() - side) / 2.0, side, side),
                                content.symbol, ink);
            // The same 6-point gap that sizeFor() counts.
            x += side + 6;
        }
        if (!content.hint.isEmpty()) {
            const QFont hint = hintFont();
            const double hintWidth = QFontMetricsF(hint).horizontalAdvance(content.hint);
            painter->setFont(hint);
            // The hint is dimmer than the label except on prominent, whose frost fill takes the
            // tone's own ink.
            painter->setPen(tone == StudioButtonTone::prominent ? ink
                                                                : MurmoPalette::placeholderLabel().resolved(scheme));
            painter->drawText(QRectF(right - hintWidth, rect.top(), hintWidth, rect.height()),
                              Qt::AlignVCenter | Qt::AlignRight, content.hint);
            // The label's right bound moves past the hint and its 12-point gap; the font and pen
            // then return to the label's.
            right -= hintWidth + 12;
            painter->setFont(labelFont);
            painter->setPen(ink);
        }
        // Clamped so a button too narrow for symbol and hint gets an empty label rather than a
        // negative box.
        const double room = std::max(0.0, right - x);
        painter->drawText(QRectF(x, rect.top(), room, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          fm.elidedText(content.text, Qt::ElideRight, room));
    }

    if (state.focused) {
        // The ring is drawn at the painter's original opacity, so neither the disabled nor the
        // pressed fade weakens it, though the press scale still applies.
        painter->setOpacity(opacity);
        FocusRing::paint(painter, rect, m.cornerRadius, scheme);
    }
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
    // A 16 ms tick, about sixty steps a second, for the spring; it runs only while a press is
    // settling.
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, &StudioButton::step);
    // Both signals go to one slot, which reads isDown() to know which way to spring.
    connect(this, &QAbstractButton::pressed, this, &StudioButton::onPressedChanged);
    connect(this, &QAbstractButton::released, this, &StudioButton::onPressedChanged);
    applyStyle();
}

void StudioButton::applyStyle()
{
    const StudioButtonStyle::Metrics metrics = m_style.metrics();
    setFont(m_style.font());
    setSizePolicy(m_style.isWide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Sizes without hover keep whatever focus policy they had; only hover sizes are set to
    // Tab-only.
    setAttribute(Qt::WA_Hover, metrics.hover);
    // The popup's buttons are reached with the Tab key, never focused by a click.
    if (metrics.hover)
        setFocusPolicy(Qt::TabFocus);
    // A style that is no longer raised drops its shadow; one that becomes raised gets it from
    // ensureShadow().
    if (!metrics.raised && m_shadow) {
        delete m_shadow;
        m_shadow = nullptr;
    }
    ensureShadow();
}

void StudioButton::setButtonStyle(StudioButtonStyle style)
{
    m_style = style;
    applyStyle();
    // The new size or font may change the size hint, so layouts are told.
    updateGeometry();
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

void StudioButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void StudioButton::setHint(const QString &hint)
{
    if (hint == m_hint)
        return;
    m_hint = hint;
    updateGeometry();
    update();
}

QSize StudioButton::sizeHint() const
{
    const QSizeF s = m_style.sizeFor(content());
    // Rounded up again, so the integer hint never falls short of the fractional size.
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

QSize StudioButton::minimumSizeHint() const
{
    // Layouts may not shrink the button below its content.
    return sizeHint();
}

StudioButtonStyle::State StudioButton::state() const
{
    const StudioButtonStyle::Metrics metrics = m_style.metrics();
    StudioButtonStyle::State state;
    state.enabled = isEnabled();
    state.focused = FocusRing::shows(this);
    // A raised button reports only the press amount, leaving down and hovered false, so its cached
    // resting image does not change under the pointer.
    if (metrics.raised) {
        state.pressed = m_press.value();
        return state;
    }
    state.down = isDown();
    state.hovered = metrics.hover && isEnabled() && underMouse();
    return state;
}

void StudioButton::onPressedChanged()
{
    if (!m_style.metrics().raised)
        return;
    m_press.setTarget(isDown() ? 1.0 : 0.0);
    if (!m_frames.isActive())
        m_frames.start();
    // One step at once, so the first frame follows the press without waiting a tick.
    step();
}

void StudioButton::step()
{
    // Once the spring settles the timer stops, but this last step still sets the shadow and
    // repaints at the final value.
    if (!m_press.running())
        m_frames.stop();
    applyShadow();
    update();
}

void StudioButton::ensureShadow()
{
    // The underlay needs a parent widget; without one this returns, and ParentChange and showEvent
    // call it again.
    if (m_shadow || !parentWidget() || !m_style.metrics().raised)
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
    // The mean alpha of the fill's colours. Example: danger's 0.94 and 0.92 give 0.93, so at rest
    // the shadow is 0.26 × 1 × 0.93 ≈ 0.24 opaque. plain's single transparent colour gives 0, no
    // shadow at all.
    double coverage = 0;
    const auto colors = background(m_style.tone).colors();
    for (const MurmoColor &c : colors)
        coverage += c.resolved(scheme).alphaF();
    // Guards the division if the list is ever empty.
    coverage /= std::max<qsizetype>(1, colors.size());
    // Radii in half points, so the spring reuses a handful of cached blurs.
    m_shadow->setShadow(MurmoColor::fixed(0, 0, 0, 1), std::round(fx.shadowRadius * 2) / 2, fx.shadowOffset);
    m_shadow->setOpacity(fx.shadowOpacity * fx.opacity * coverage);
    m_shadow->setScale(fx.scale);
}

void StudioButton::showEvent(QShowEvent *event)
{
    ensureShadow();
    // Reapplied on show as well, since the colour scheme may have changed while hidden.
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
    // ensureShadow() is retried here, since a button built without a parent could not get its
    // underlay.
    if (event->type() == QEvent::ParentChange)
        ensureShadow();
    return QAbstractButton::event(event);
}

const QImage &StudioButton::restingLook()
{
    // Any change of size, pixel ratio, content, tone, button size, state or scheme makes this key
    // differ and forces a redraw.
    const Look look{ size(), devicePixelRatioF(), content(), m_style.tone, m_style.size, state(),
                     MurmoPalette::colorScheme(this) };
    // A null image also forces a drawing, which covers the first call when the default key might
    // match.
    if (look == m_restingFor && !m_resting.isNull())
        return m_resting;
    // Each part faded on its own, as when drawn straight onto the page:
    // laid over the page, the image then gives the same pixels.
    QImage image(QSize(int(std::ceil(look.size.width() * look.dpr)), int(std::ceil(look.size.height() * look.dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.dpr);
    // Transparent, so the corners outside the rounded shape let the ground show through.
    image.fill(Qt::transparent);
    {
        // The painter is scoped so it finishes with the image before it is stored.
        QPainter p(&image);
        m_style.paint(&p, QRectF(QPointF(0, 0), QSizeF(look.size)), look.content, look.state, look.scheme);
    }
    // Each fresh drawing, here or in paintEvent, adds to this count.
    ++m_lookDrawings;
    m_resting = image;
    m_restingFor = look;
    return m_resting;
}

void StudioButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A raised button at rest lays the drawing it kept; the flat ones are
    // drawn straight onto what lies beneath them.
    if (m_style.metrics().raised && m_press.value() == 0 && !m_press.running()) {
        p.drawImage(QPointF(0, 0), restingLook());
        return;
    }
    ++m_lookDrawings;
    m_style.paint(&p, rect(), content(), state(), MurmoPalette::colorScheme(this));
}
