/*
 * Paints a blurred, rounded silhouette of a target widget from a sibling stacked just beneath it
 * and grown on every side by reach(). An event filter on the target keeps that sibling's geometry,
 * stacking and visibility in step, and reparents it when the target's parent changes. setShadow
 * also re-fits the geometry, since reach depends on blur and offset.
 */
#include "design/dropshadowunderlay.h"

#include "design/animatedbackdropview.h"
#include "design/murmopainting.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

DropShadowUnderlay::DropShadowUnderlay(QWidget *target, MurmoColor color, double cornerRadius,
                                       double blurRadius, QPointF offset)
    : QWidget(target->parentWidget())
    , m_target(target)
    , m_color(color)
    , m_cornerRadius(cornerRadius)
    , m_blurRadius(blurRadius)
    , m_offset(offset)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

void DropShadowUnderlay::setShadow(MurmoColor color, double blurRadius, QPointF offset)
{
    m_color = color;
    m_blurRadius = blurRadius;
    m_offset = offset;
    follow();
    update();
}

void DropShadowUnderlay::setOpacity(double opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void DropShadowUnderlay::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    update();
}

void DropShadowUnderlay::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

int DropShadowUnderlay::reach() const
{
    // Covers the blur's spread, the larger offset component and 2 px of slack; e.g. blur 10 and
    // offset (0, 4) give ceil(15 + 4) + 2 = 21 px on each side.
    return int(std::ceil(m_blurRadius * 1.5 + std::max(std::abs(m_offset.x()), std::abs(m_offset.y())))) + 2;
}

bool DropShadowUnderlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::ParentChange:
            // Reparented first so that follow() finds the two still siblings; otherwise it would
            // hide the shadow.
            setParent(m_target->parentWidget());
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DropShadowUnderlay::follow()
{
    // Only a sibling of the target can be stacked under it, so without a shared parent the shadow
    // hides.
    if (!m_target || !parentWidget() || m_target->parentWidget() != parentWidget()) {
        hide();
        return;
    }
    const int r = reach();
    setGeometry(m_target->geometry().adjusted(-r, -r, r, r));
    stackUnder(m_target);
    setVisible(m_target->isVisible());
}

void DropShadowUnderlay::paintEvent(QPaintEvent *event)
{
    if (!m_target || m_opacity <= 0)
        return;
    const double dpr = devicePixelRatioF();
    const QSizeF size = m_target->size();
    const double margin = MurmoPainting::blurMargin(m_blurRadius * dpr) / dpr;
    const int r = reach();
    // The whole silhouette, shared through the cache while the page lives:
    // a repaint of the ground beneath (a step of the backdrop's bands) only
    // lays the part it needs again.
    const QImage shadow = MurmoPainting::shadowImage(size, m_cornerRadius, m_color.resolved(this), m_blurRadius, dpr);
    QPainter p(this);
    p.setOpacity(m_opacity);
    // The silhouette image has a blur margin on each side, so it starts that margin before the
    // target's corner at (r, r), then shifts by the offset; e.g. r 21, margin 8 and offset (0, 4)
    // give (13, 17).
    const QPointF at = QPointF(r - margin, r - margin) + m_offset;
    if (m_scale == 1.0) {
        MurmoPainting::drawImageByRects(p, event->region(), at, shadow);
        return;
    }
    // Scaling pivots on the shadow's own centre, the target's centre plus the offset, so the
    // shadow grows or shrinks in place.
    const QPointF targetCentre(r + size.width() / 2.0, r + size.height() / 2.0);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(targetCentre + m_offset);
    p.scale(m_scale, m_scale);
    p.translate(-targetCentre - m_offset);
    p.drawImage(at, shadow);
}
