/*
 * Small painted widgets for the tray popup, plus the mapping from a dictation state to its badge
 * look: an indicator and a tint. PopupStateBadge draws from popupBadgeLook(), and the tray icon
 * takes its tint from the same function. Every widget resolves its palette colours against the
 * widget's colour scheme at paint time, so nothing is cached per scheme. Each sizeHint adds the
 * same fixed paddings that its paintEvent steps through, which keeps text and symbols from being
 * clipped.
 */
#include "shell/popupwidgets.h"

#include "design/focusring.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmosymbols.h"
#include "design/toggleswitch.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QPainterPath>

#include <cmath>

namespace {

// The scheme is asked for on every paint, so an appearance change shows at the next repaint
// without any stored state.
AppColorScheme schemeOf(const QWidget *widget)
{
    return MurmoPalette::colorScheme(widget);
}

// Symbols in the design sit beside text of a given size.
double symbolSide(double fontSize)
{
    return MurmoSymbols::sizeForFont(fontSize);
}

QFont chipNameFont()
{
    return MurmoFonts::serif(10, QFont::DemiBold);
}

QFont badgeFont()
{
    return MurmoFonts::serif(10, QFont::Bold);
}

QFont keycapFont()
{
    return MurmoFonts::monospaced(11, QFont::DemiBold);
}

} // namespace

// Chooses the indicator and tint from the state's kind alone, except idle, where a non-empty
// message turns the look into the warning sign on smoke. For example, idle with a notice gives
// {sign, smoke}, and idle without one gives {none, frost}.
PopupBadgeLook popupBadgeLook(const DictationState &state)
{
    using K = DictationState::Kind;
    using I = PopupBadgeLook::Indicator;
    switch (state.kind()) {
    case K::idle:
        // A notice says the key is not heard: a press starts nothing, which
        // Ready's look would promise.
        if (!state.message().isEmpty())
            return {I::sign, MurmoPalette::smoke()};
        return {I::none, MurmoPalette::frost()};
    case K::done:
        return {I::none, MurmoPalette::frost()};
    case K::recording:
        return {I::dot, whiteOnDarkInkOnLight()};
    case K::transcribing:
    case K::optimizingQuality:
    case K::refining:
        return {I::spinner, MurmoPalette::cloud()};
    case K::pasting:
        return {I::none, MurmoPalette::cloud()};
    case K::error:
        return {I::none, MurmoPalette::smoke()};
    }
    // Reached only when the kind holds a value that none of the cases above name; it keeps every
    // path returning a look.
    return {I::none, MurmoPalette::frost()};
}

QString popupBadgeSign()
{
    return QStringLiteral("keyboard.badge.exclamationmark");
}

// Made of the ink palette's dark tone and opaque white, each at full opacity; MurmoColor resolves
// one or the other per scheme.
MurmoColor whiteOnDarkInkOnLight()
{
    const QColor ink = MurmoPalette::ink().dark();
    return MurmoColor(ink.redF(), ink.greenF(), ink.blueF(), 1.0, 1.0, 1.0, 1.0, 1.0);
}

// --- PopupSymbol

PopupSymbol::PopupSymbol(const QString &name, double size, const MurmoColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_size(size), m_color(color)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PopupSymbol::setSymbol(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void PopupSymbol::setColor(const MurmoColor &color)
{
    m_color = color;
    // Clearing the gradient end makes a plain colour replace a gradient set earlier.
    m_gradientEnd.reset();
    update();
}

void PopupSymbol::setGradient(const MurmoColor &from, const MurmoColor &to)
{
    m_color = from;
    m_gradientEnd = to;
    update();
}

QSize PopupSymbol::sizeHint() const
{
    // Rounded up so a fractional symbol size still fits; 13.2 becomes a 14×14 hint.
    const int side = int(std::ceil(m_size));
    return QSize(side, side);
}

void PopupSymbol::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = schemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, m_size, m_size);
    if (!m_gradientEnd) {
        MurmoSymbols::paint(&p, box, m_name, m_color.resolved(scheme));
        return;
    }
    const double dpr = devicePixelRatioF();
    // The gradient path renders a white mask at the device pixel ratio, then paints on its own
    // copy of it.
    QImage shape = MurmoSymbols::image(m_name, m_size, Qt::white, dpr).copy();
    {
        QPainter tint(&shape);
        // SourceIn keeps the symbol's alpha and takes colour from the fill, so the diagonal
        // gradient (top-left to bottom-right) shows only where the symbol has ink.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QLinearGradient gradient(QPointF(0, 0), QPointF(m_size, m_size));
        gradient.setColorAt(0, m_color.resolved(scheme));
        gradient.setColorAt(1, m_gradientEnd->resolved(scheme));
        tint.fillRect(box, gradient);
    }
    p.drawImage(box, shape);
}

// --- PopupProfileChip

PopupProfileChip::PopupProfileChip(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(maximumChipWidth);
}

void PopupProfileChip::setProfile(const QString &name, const QString &presetSymbol, const QImage &avatar)
{
    // Only a name change, or an avatar appearing or disappearing, changes sizeHint: a picture
    // takes 12 px, a symbol symbolSide(9). A new preset symbol alone needs just a repaint.
    const bool resized = name != m_name || avatar.isNull() != m_avatar.isNull();
    m_name = name;
    m_symbol = presetSymbol;
    m_avatar = avatar;
    setAccessibleName(name);
    setToolTip(name);
    if (resized)
        updateGeometry();
    update();
}

QSize PopupProfileChip::sizeHint() const
{
    const QFontMetricsF metrics(chipNameFont());
    const double avatar = showsPicture() ? 12 : symbolSide(9);
    // The paddings are 8 px left, the avatar, a 4 px gap, the name and 8 px right, capped at
    // maximumChipWidth. With a 12 px picture and a 60 px name this gives 92.
    const double width = 8 + avatar + 4 + metrics.horizontalAdvance(m_name) + 8;
    const double height = std::max(12.0, metrics.height()) + 6;
    return QSize(std::min(maximumChipWidth, int(std::ceil(width))), int(std::ceil(height)));
}

QSize PopupProfileChip::minimumSizeHint() const
{
    // The avatar and the name's start, leastShownLetters of it and an
    // ellipsis: the name stays readable.
    const QSize hint = sizeHint();
    const double avatar = showsPicture() ? 12 : symbolSide(9);
    const double least = 8 + avatar + 4 + QFontMetricsF(chipNameFont()).horizontalAdvance(nameStart()) + 8;
    // Never wider than the preferred width; the extra pixel gives room against rounding when the
    // name start plus its ellipsis is elided again in shownName().
    return QSize(std::min(hint.width(), int(std::ceil(least)) + 1), hint.height());
}

QString PopupProfileChip::nameStart() const
{
    // Whole letters: a grapheme of several code points counts as one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_name);
    qsizetype end = 0;
    // Stops early when toNextBoundary() returns -1, so names shorter than leastShownLetters end
    // the loop.
    for (int letters = 0; letters < leastShownLetters && end >= 0; ++letters)
        end = graphemes.toNextBoundary();
    // A name that runs out, or ends exactly at the boundary, is shown whole without an ellipsis.
    if (end < 0 || end >= m_name.size())
        return m_name;
    return m_name.left(end) + QChar(0x2026);
}

QRectF PopupProfileChip::nameRect() const
{
    const double avatar = showsPicture() ? 12 : symbolSide(9);
    // Clamped to zero width when the chip is narrower than its fixed avatar and padding parts.
    return QRectF(8 + avatar + 4, 0, std::max(0.0, width() - (8 + avatar + 4) - 8), height());
}

QString PopupProfileChip::shownName() const
{
    // Elided to whatever width nameRect() leaves at the current chip width, so a chip squeezed to
    // its minimum shows about the name start.
    return QFontMetricsF(chipNameFont()).elidedText(m_name, Qt::ElideRight, nameRect().width());
}

void PopupProfileChip::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = schemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect());
    const QPainterPath shape = MurmoPainting::continuousRoundedRect(body, 7);
    p.fillPath(shape, MurmoPalette::chipFill().resolved(scheme));
    if (isDown() || underMouse())
        p.fillPath(shape, MurmoPalette::subtleFill().resolved(scheme));
    p.strokePath(MurmoPainting::continuousRoundedRect(body, 7, 0.5), QPen(MurmoPalette::chipStroke().resolved(scheme), 1));
    if (FocusRing::shows(this))
        FocusRing::paint(&p, body, 7, scheme);

    const QColor ink = MurmoPalette::secondaryLabel().resolved(scheme);
    if (showsPicture()) {
        const QRectF circle(8, (height() - 12) / 2.0, 12, 12);
        QPainterPath clip;
        clip.addEllipse(circle);
        p.save();
        p.setClipPath(clip);
        // Scaled to cover 12×12 device pixels while keeping the aspect ratio, then cropped from
        // the centre. For example, a 200×100 avatar at ratio 2 becomes 48×24, and the source rect
        // starts at x=(48−24)/2=12.
        const QImage scaled = m_avatar.scaled(QSize(12, 12) * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                              Qt::SmoothTransformation);
        const QRectF source((scaled.width() - 12 * devicePixelRatioF()) / 2.0,
                            (scaled.height() - 12 * devicePixelRatioF()) / 2.0, 12 * devicePixelRatioF(),
                            12 * devicePixelRatioF());
        p.drawImage(circle, scaled, source);
        p.restore();
    } else {
        const double side = symbolSide(9);
        MurmoSymbols::paint(&p, QRectF(8, (height() - side) / 2.0, side, side), m_symbol, ink);
    }
    p.setFont(chipNameFont());
    p.setPen(ink);
    p.drawText(nameRect(), Qt::AlignLeft | Qt::AlignVCenter, shownName());
}

// --- PopupStateBadge

PopupStateBadge::PopupStateBadge(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // About one turn a second, in twelve steps.
    m_spin.setInterval(83);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void PopupStateBadge::setState(const DictationState &state, const QString &label)
{
    // Geometry is asked for again only when the label or the indicator kind changes, the two
    // things sizeHint depends on. The comparison runs before m_state is replaced.
    const bool resized = label != m_label || popupBadgeLook(state).indicator != look().indicator;
    m_state = state;
    m_label = label;
    setAccessibleName(label);
    if (resized)
        updateGeometry();
    syncSpin();
    update();
}

void PopupStateBadge::syncSpin()
{
    // The timer runs only while the badge is visible and shows a spinner; showEvent restarts it
    // and hideEvent stops it, so a hidden popup does no work.
    const bool spin = isVisible() && look().indicator == PopupBadgeLook::Indicator::spinner;
    if (spin && !m_spin.isActive())
        m_spin.start();
    else if (!spin)
        m_spin.stop();
}

void PopupStateBadge::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncSpin();
}

void PopupStateBadge::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spin.stop();
}

QSize PopupStateBadge::sizeHint() const
{
    const QFontMetricsF metrics(badgeFont());
    // These widths match the x advances in paintEvent: dot 5+4, spinner 10+4, sign
    // symbolSide(10)+4.
    double width = 8 + metrics.horizontalAdvance(m_label) + 8;
    switch (look().indicator) {
    case PopupBadgeLook::Indicator::dot: width += 5 + 4; break;
    case PopupBadgeLook::Indicator::spinner: width += 10 + 4; break;
    case PopupBadgeLook::Indicator::sign: width += symbolSide(10) + 4; break;
    case PopupBadgeLook::Indicator::none: break;
    }
    return QSize(int(std::ceil(width)), int(std::ceil(std::max(10.0, metrics.height()) + 6)));
}

void PopupStateBadge::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = schemeOf(this);
    const PopupBadgeLook badge = look();
    const QColor color = badge.color.resolved(scheme);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect());
    // The background is the badge's own tint at 12% opacity, outlined with the chip stroke.
    MurmoPainting::fillOutlined(&p, body, 7, badge.color.opacity(0.12).resolved(scheme),
                                MurmoPalette::chipStroke().resolved(scheme));

    double x = 8;
    const double middle = height() / 2.0;
    switch (badge.indicator) {
    case PopupBadgeLook::Indicator::dot:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(x, middle - 2.5, 5, 5));
        x += 5 + 4;
        break;
    case PopupBadgeLook::Indicator::spinner: {
        // The 8 px ring sits 1 px inside the 10 px slot reserved for it.
        const QRectF ring(x + 1, middle - 4, 8, 8);
        QColor track = color;
        track.setAlphaF(0.25f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(track, 1.6));
        p.drawEllipse(ring);
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree. The arc starts at 90−m_angle degrees and spans
        // 100° clockwise; at m_angle 30 it starts at 60°, so the arc walks clockwise as the angle
        // grows.
        p.drawArc(ring, (90 - m_angle) * 16, -100 * 16);
        x += 10 + 4;
        break;
    }
    case PopupBadgeLook::Indicator::sign: {
        const double side = symbolSide(10);
        MurmoSymbols::paint(&p, QRectF(x, middle - side / 2, side, side), popupBadgeSign(), color);
        x += side + 4;
        break;
    }
    case PopupBadgeLook::Indicator::none:
        break;
    }
    p.setFont(badgeFont());
    p.setPen(color);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

// --- PopupKeycap

PopupKeycap::PopupKeycap(QWidget *parent) : QWidget(parent)
{
    setFont(keycapFont());
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PopupKeycap::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize PopupKeycap::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // 12 px of horizontal room (6 px each side, since the text is centred) and 4 px of vertical
    // room around the text.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text) + 12)), int(std::ceil(metrics.height() + 4)));
}

void PopupKeycap::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = schemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(MurmoPalette::keycapFill().resolved(scheme));
    p.drawRoundedRect(body, 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(MurmoPalette::keycapStroke().resolved(scheme), 1));
    // Inset by half a pixel, with the radius cut by the same amount, so the 1 px stroke lands on
    // pixel centres inside the fill.
    p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    p.setFont(font());
    p.setPen(MurmoPalette::primaryLabel().resolved(scheme));
    p.drawText(body, Qt::AlignCenter, m_text);
}

// --- the switch

ToggleSwitch *popupSwitch(QWidget *parent)
{
    auto *toggle = new ToggleSwitch(QSize(32, 18), 2, parent);
    // Reached by Tab as well as by clicking.
    toggle->setFocusPolicy(Qt::TabFocus);
    return toggle;
}

// --- PopupCard

PopupCard::PopupCard(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void PopupCard::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = schemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(MurmoPalette::surfaceFill().resolved(scheme));
    p.drawRoundedRect(body, 8, 8);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(MurmoPalette::surfaceStroke().resolved(scheme), 1));
    // The same half-pixel inset as the keycap keeps the 1 px outline crisp within the 8 px rounded
    // fill.
    p.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

// --- PopupDivider

PopupDivider::PopupDivider(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PopupDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The line is inset 12 px from each end of the divider.
    p.fillRect(QRect(12, 0, width() - 24, 1), MurmoPalette::chipStroke().resolved(schemeOf(this)));
}
