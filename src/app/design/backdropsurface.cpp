#include "design/backdropsurface.h"

#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

BackdropSurface::BackdropSurface(QWidget *surface, Look look)
    : QObject(surface), m_surface(surface), m_look(std::move(look))
{
    surface->installEventFilter(this);
    connect(this, &BackdropSurface::moved, surface, qOverload<const QRegion &>(&QWidget::update));
    follow();
}

bool BackdropSurface::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_surface) {
        if (event->type() == QEvent::Show) {
            // Shown (again), the whole surface is painted: with the bands
            // where the backdrop shows them now.
            follow();
            m_bandsKnown = false;
        } else if (event->type() == QEvent::ParentChange) {
            follow();
        }
    }
    return QObject::eventFilter(watched, event);
}

AnimatedBackdropView *BackdropSurface::backdrop()
{
    AnimatedBackdropView *backdrop = AnimatedBackdropView::enclosing(m_surface);
    if (backdrop == m_backdrop)
        return backdrop;
    disconnect(m_connection);
    m_backdrop = backdrop;
    m_bandsKnown = false;
    if (backdrop)
        m_connection = connect(backdrop, &AnimatedBackdropView::bandsMoved, this, &BackdropSurface::onBandsMoved);
    return backdrop;
}

void BackdropSurface::follow()
{
    m_surface->setAttribute(Qt::WA_OpaquePaintEvent, backdrop() != nullptr);
}

const AnimatedBackdropView::BandPositions &BackdropSurface::bands(AnimatedBackdropView *backdrop)
{
    if (!m_bandsKnown) {
        m_bands = backdrop->shownBands();
        m_bandsKnown = true;
    }
    return m_bands;
}

void BackdropSurface::onBandsMoved()
{
    if (!m_surface->isVisible() || !m_backdrop || !m_bandsKnown)
        return;
    // Each step repaints the surface's part of where a band was and where
    // it now is.
    const QPoint at = m_surface->mapTo(m_backdrop, QPoint(0, 0));
    const double visibility = m_look.bandVisibility(MurmoPalette::colorScheme(m_surface));
    const AnimatedBackdropView::BandPositions &shown = m_backdrop->shownBands();
    const std::array<bool, 2> due = m_backdrop->bandsDue(m_bands, shown, visibility);
    QRegion dirty;
    for (int i = 0; i < 2; ++i) {
        if (!due[i])
            continue;
        dirty |= m_backdrop->bandRegion(i, m_bands[i]) | m_backdrop->bandRegion(i, shown[i]);
        m_bands[i] = shown[i];
    }
    dirty = dirty.translated(-at) & m_surface->rect();
    if (!dirty.isEmpty())
        emit moved(dirty);
}

bool BackdropSurface::paint(QPainter &p, const QRegion &region)
{
    AnimatedBackdropView *backdrop = this->backdrop();
    if (!backdrop) {
        if (m_surface->testAttribute(Qt::WA_OpaquePaintEvent)) {
            // Moved off its backdrop since it was last shown: nothing is
            // painted beneath it this time.
            p.fillRect(m_surface->rect(), m_surface->palette().window());
            QMetaObject::invokeMethod(
                this, [this] { follow(); m_surface->update(); }, Qt::QueuedConnection);
        }
        return false;
    }
    const AppColorScheme scheme = MurmoPalette::colorScheme(m_surface);
    const QPoint at = m_surface->mapTo(backdrop, QPoint(0, 0));
    const QPointF origin = -QPointF(at);
    const QSize size = m_surface->size();
    const double dpr = m_surface->devicePixelRatioF();

    // The still layers, made once per place, size and scheme for the
    // repaints where a band moves. A paint of the whole surface (its first)
    // lays them straight into the window: a surface-sized image new to the
    // process costs more to make than the layers cost to draw.
    const QImage &ground = m_look.mesh ? backdrop->groundWithMesh() : backdrop->ground();
    const bool kept = !m_still.image.isNull() && m_still.generation == backdrop->cacheGeneration()
        && m_still.position == at && m_still.size == size && m_still.scheme == scheme;
    if (!kept && QRegion(m_surface->rect()).subtracted(region).isEmpty()) {
        MurmoPainting::drawImageByRects(p, region, origin, ground);
        if (m_look.stillLayers)
            m_look.stillLayers(p, scheme);
        m_still = Still();
    } else if (!kept) {
        QImage image = ground.copy(QRect(QPoint(qRound(at.x() * dpr), qRound(at.y() * dpr)),
                                         QSize(qRound(size.width() * dpr), qRound(size.height() * dpr))));
        image.setDevicePixelRatio(dpr);
        if (m_look.stillLayers) {
            QPainter still(&image);
            still.setRenderHints(p.renderHints());
            m_look.stillLayers(still, scheme);
        }
        m_still = { backdrop->cacheGeneration(), at, size, scheme, image };
    }
    if (!m_still.image.isNull())
        MurmoPainting::drawImageByRects(p, region, QPointF(0, 0), m_still.image);
    // The drifting bands beneath the surface: drawn over its still layers,
    // dimmed by what they would have let through.
    backdrop->paintBands(&p, origin, QRectF(at, size), m_look.bandVisibility(scheme), bands(backdrop));
    if (m_look.cornerRadius > 0)
        paintCorners(p, region, backdrop, at, scheme);
    return true;
}

void BackdropSurface::paintCorners(QPainter &p, const QRegion &region, AnimatedBackdropView *backdrop, QPoint at,
                                   AppColorScheme scheme)
{
    // Outside the rounded corners: the backdrop, and the surface's own
    // shadow, which the surface hides from its underlay.
    const QRectF r = m_surface->rect();
    const QPointF origin = -QPointF(at);
    const double dpr = m_surface->devicePixelRatioF();
    const double radius = m_look.cornerRadius;
    const double span = std::min({ radius * 1.6, r.width() / 2, r.height() / 2 });
    if (m_corners.size != m_surface->size()) {
        const QPainterPath body = MurmoPainting::continuousRoundedRect(r, radius);
        const QPointF corners[] = { r.topLeft(), QPointF(r.right() - span, r.top()),
                                    QPointF(r.left(), r.bottom() - span), QPointF(r.right() - span, r.bottom() - span) };
        m_corners = { m_surface->size(), {}, {} };
        for (const QPointF &corner : corners) {
            QPainterPath outside;
            outside.addRect(QRectF(corner, QSizeF(span, span)));
            m_corners.squares.append(QRectF(corner, QSizeF(span, span)).toAlignedRect());
            m_corners.outside.append(outside.subtracted(body));
        }
    }
    const QColor shadowColor = m_shadow ? m_shadow->color().resolved(scheme) : QColor();
    for (int i = 0; i < m_corners.squares.size(); ++i) {
        const QRect square = m_corners.squares.at(i);
        if (!region.intersects(square) || m_corners.outside.at(i).isEmpty())
            continue;
        p.save();
        p.setClipPath(m_corners.outside.at(i), Qt::IntersectClip);
        p.drawImage(QRectF(square), backdrop->groundWithMesh(),
                    QRectF(QRectF(square).translated(at).topLeft() * dpr, QSizeF(square.size()) * dpr));
        backdrop->paintBands(&p, origin, QRectF(square).translated(at), 1.0, bands(backdrop));
        if (m_shadow) {
            const double margin = MurmoPainting::blurMargin(m_shadow->blurRadius() * dpr) / dpr;
            p.drawImage(m_shadow->offset() - QPointF(margin, margin),
                        MurmoPainting::shadowImage(r.size(), radius, shadowColor, m_shadow->blurRadius(), dpr));
        }
        p.restore();
        // The edge is part of the still layers; where a corner was painted
        // over it is drawn again, clipped to its square (a rectangle keeps
        // the stroke to those few rows).
        if (m_look.edge) {
            p.save();
            p.setClipRect(square);
            m_look.edge(p, scheme);
            p.restore();
        }
    }
}
