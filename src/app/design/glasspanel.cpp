#include "design/glasspanel.h"

#include "design/animatedbackdropview.h"
#include "design/dropshadowunderlay.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The thin material's own tint, laid over whatever it frosts.
QColor materialTint(AppColorScheme scheme)
{
    return scheme == AppColorScheme::dark ? QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.38f)
                                          : QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.34f);
}

// How much of the backdrop's drifting bands shows through the frosted
// body: what the material's tint and the panel's fill let through.
double bandVisibility(AppColorScheme scheme)
{
    const MurmoGradient fill{ MurmoPalette::panelFill(), MurmoPalette::panelSecondaryFill() };
    double fillAlpha = 0;
    for (const QGradientStop &stop : fill.stops(scheme))
        fillAlpha += stop.second.alphaF() / fill.colors().size();
    return (1 - materialTint(scheme).alphaF()) * (1 - fillAlpha);
}

// The two hairlines on the same edge: the panel stroke, then the edge stroke over it.
void strokeEdges(QPainter &p, const QRectF &r, double cornerRadius, AppColorScheme scheme)
{
    MurmoPainting::strokeOutline(p, r, cornerRadius,
                                 { MurmoPalette::panelStroke().resolved(scheme),
                                   MurmoPalette::panelEdgeStroke().resolved(scheme) });
}

} // namespace

GlassPanel::GlassPanel(QWidget *parent, double padding, double cornerRadius)
    : QWidget(parent)
    , m_padding(padding)
    , m_cornerRadius(cornerRadius)
    , m_layout(new QVBoxLayout(this))
{
    const int inset = qRound(padding);
    m_layout->setContentsMargins(inset, inset, inset, inset);
    m_layout->setSpacing(0);
    setAttribute(Qt::WA_NoSystemBackground);
    // The bands show through dimmed, so they are moved on here in longer
    // steps than on the backdrop around.
    m_bands = new BackdropBandsFollower(this, [this] { return bandVisibility(MurmoPalette::colorScheme(this)); });
    connect(m_bands, &BackdropBandsFollower::moved, this, qOverload<const QRegion &>(&QWidget::update));
    ensureShadow();
}

void GlassPanel::ensureShadow()
{
    if (m_shadow || !parentWidget())
        return;
    m_shadow = new DropShadowUnderlay(this, MurmoPalette::panelInnerShadow(), m_cornerRadius, 14, QPointF(0, 10));
}

void GlassPanel::showEvent(QShowEvent *event)
{
    ensureShadow();
    followBackdrop();
    // Shown (again), the whole panel is painted: with the bands where the
    // backdrop shows them now.
    m_bands->forget();
    QWidget::showEvent(event);
}

bool GlassPanel::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        ensureShadow();
        followBackdrop();
    }
    return QWidget::event(event);
}

void GlassPanel::updateOpacity()
{
    setAttribute(Qt::WA_OpaquePaintEvent, AnimatedBackdropView::enclosing(this) != nullptr);
}

void GlassPanel::followBackdrop()
{
    updateOpacity();
    m_bands->backdrop();
}

void GlassPanel::paintEvent(QPaintEvent *event)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    const QRectF r = rect();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    if (AnimatedBackdropView *backdrop = AnimatedBackdropView::enclosing(this)) {
        paintOverBackdrop(p, event->region(), backdrop, scheme);
        return;
    } else {
        if (testAttribute(Qt::WA_OpaquePaintEvent)) {
            // Moved off its backdrop since it was last shown: nothing is
            // painted beneath this time, so cover the corners too.
            p.fillRect(r, palette().window());
            QMetaObject::invokeMethod(this, [this] { followBackdrop(); update(); }, Qt::QueuedConnection);
        }
        const QPainterPath body = MurmoPainting::continuousRoundedRect(r, m_cornerRadius);
        p.fillPath(body, MurmoPalette::graphite().resolved(scheme));
        p.fillPath(body, materialTint(scheme));
        p.fillPath(body, MurmoGradient{ MurmoPalette::panelFill(), MurmoPalette::panelSecondaryFill() }
                             .diagonal(r, scheme));
    }

    strokeEdges(p, r, m_cornerRadius, scheme);
}

void GlassPanel::paintOverBackdrop(QPainter &p, const QRegion &region, AnimatedBackdropView *backdrop,
                                   AppColorScheme scheme)
{
    const QRectF r = rect();
    const QPoint at = mapTo(backdrop, QPoint(0, 0));
    const QPointF origin = -QPointF(at);
    const double dpr = devicePixelRatioF();
    const QColor tint = materialTint(scheme);
    const MurmoGradient fill{ MurmoPalette::panelFill(), MurmoPalette::panelSecondaryFill() };

    // The still part of the frosted body: the backdrop's ground beneath the
    // panel with the tint and the panel's fill laid over it, made once per
    // place, size and scheme for the repaints where a band moves. A paint of
    // the whole panel (its first) lays them straight into the window: a
    // panel-sized image new to the process costs more to make than the
    // layers cost to draw.
    const QImage &source = backdrop->ground();
    const bool groundKept = !m_ground.image.isNull() && m_ground.generation == backdrop->cacheGeneration()
        && m_ground.position == at && m_ground.size == size() && m_ground.scheme == scheme;
    if (!groundKept && QRegion(rect()).subtracted(region).isEmpty()) {
        MurmoPainting::drawImageByRects(p, region, origin, source);
        p.fillRect(r, tint);
        p.fillRect(r, fill.diagonal(r, scheme));
        strokeEdges(p, r, m_cornerRadius, scheme);
        m_ground = Ground();
    } else if (!groundKept) {
        QImage image = source.copy(QRect(QPoint(qRound(at.x() * dpr), qRound(at.y() * dpr)),
                                         QSize(qRound(width() * dpr), qRound(height() * dpr))));
        image.setDevicePixelRatio(dpr);
        {
            QPainter g(&image);
            g.setRenderHint(QPainter::Antialiasing);
            g.fillRect(r, tint);
            g.fillRect(r, fill.diagonal(r, scheme));
            strokeEdges(g, r, m_cornerRadius, scheme);
        }
        m_ground = { backdrop->cacheGeneration(), at, size(), scheme, image };
    }
    if (!m_ground.image.isNull())
        MurmoPainting::drawImageByRects(p, region, QPointF(0, 0), m_ground.image);
    // The drifting bands beneath the tint: drawn over it, dimmed by what the
    // tint and fill would have let through, where this panel shows them.
    backdrop->paintBands(&p, origin, QRectF(at, size()), bandVisibility(scheme), m_bands->positions(backdrop));

    // Outside the rounded corners: the backdrop, and the panel's own shadow,
    // which the panel hides from its underlay.
    const QPainterPath body = MurmoPainting::continuousRoundedRect(r, m_cornerRadius);
    const double span = std::min({ m_cornerRadius * 1.6, r.width() / 2, r.height() / 2 });
    const double shadowBlur = m_shadow ? m_shadow->blurRadius() : 14;
    const QPointF shadowOffset = m_shadow ? m_shadow->offset() : QPointF(0, 10);
    const QColor shadowColor = MurmoPalette::panelInnerShadow().resolved(scheme);
    const double shadowMargin = MurmoPainting::blurMargin(shadowBlur * dpr) / dpr;
    const QPointF corners[] = { r.topLeft(), QPointF(r.right() - span, r.top()), QPointF(r.left(), r.bottom() - span),
                                QPointF(r.right() - span, r.bottom() - span) };
    if (m_corners.size != size() || m_corners.radius != m_cornerRadius) {
        m_corners = { size(), m_cornerRadius, {}, {} };
        for (const QPointF &corner : corners) {
            QPainterPath outside;
            outside.addRect(QRectF(corner, QSizeF(span, span)));
            m_corners.squares.append(QRectF(corner, QSizeF(span, span)).toAlignedRect());
            m_corners.outside.append(outside.subtracted(body));
        }
    }
    for (int i = 0; i < m_corners.squares.size(); ++i) {
        const QRect square = m_corners.squares.at(i);
        if (!region.intersects(square) || m_corners.outside.at(i).isEmpty())
            continue;
        p.save();
        p.setClipPath(m_corners.outside.at(i), Qt::IntersectClip);
        p.drawImage(QRectF(square), backdrop->groundWithMesh(), QRectF(QRectF(square).translated(at).topLeft() * dpr,
                                                                       QSizeF(square.size()) * dpr));
        backdrop->paintBands(&p, origin, QRectF(square).translated(at), 1.0, m_bands->positions(backdrop));
        MurmoPainting::drawShadow(p, shadowOffset - QPointF(shadowMargin, shadowMargin), size(), m_cornerRadius,
                                  shadowColor, shadowBlur, dpr);
        p.restore();
        // The hairlines are part of the still ground; where a corner was
        // painted over they are drawn again, clipped to its square (a
        // rectangle keeps the stroke to those few rows).
        p.save();
        p.setClipRect(square);
        strokeEdges(p, r, m_cornerRadius, scheme);
        p.restore();
    }
}

GlassPanel *glassPanel(QWidget *content, double padding, double cornerRadius)
{
    QWidget *oldParent = content ? content->parentWidget() : nullptr;
    auto *panel = new GlassPanel(nullptr, padding, cornerRadius);
    if (oldParent && oldParent->layout()) {
        if (QLayoutItem *replaced = oldParent->layout()->replaceWidget(content, panel))
            delete replaced;
    } else if (oldParent) {
        panel->setParent(oldParent);
        panel->setGeometry(content->geometry());
    }
    if (content)
        panel->contentLayout()->addWidget(content);
    return panel;
}
