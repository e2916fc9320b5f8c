#include "animatedbackdropview.h"

#include "murmopainting.h"
#include "murmopalette.h"
#include "murmotiming.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

AnimatedBackdropView::AnimatedBackdropView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Checking the bands' positions costs next to nothing; a frame is painted
    // only when one of them reached another device pixel.
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &AnimatedBackdropView::tick);
    m_paintedPositions = { QPoint(INT_MIN, INT_MIN), QPoint(INT_MIN, INT_MIN) };
}

AnimatedBackdropView::Band AnimatedBackdropView::band(int index)
{
    if (index == 0)
        return { 120, 28, -18, QPointF(-220, -80), QPointF(220, -140), &MurmoPalette::backdropSweepStrong() };
    return { 80, 20, 24, QPointF(180, 120), QPointF(-180, 180), &MurmoPalette::backdropSweepSoft() };
}

QVector<QLineF> AnimatedBackdropView::meshLines(QSizeF size)
{
    QVector<QLineF> lines;
    const double w = size.width(), h = size.height();
    if (w <= 0 || h <= 0)
        return lines;
    // Counted in steps, not by adding 18 repeatedly, so no end point drifts.
    for (int i = 0;; ++i) {
        const double x = -h + meshSpacing * i;
        if (x > w)
            break;
        lines.append(QLineF(x, 0, x + h, h));
    }
    return lines;
}

QPainterPath AnimatedBackdropView::meshPath(QSizeF size)
{
    QPainterPath path;
    for (const QLineF &line : meshLines(size)) {
        path.moveTo(line.p1());
        path.lineTo(line.p2());
    }
    return path;
}

double AnimatedBackdropView::driftProgress(double secondsSinceShown)
{
    if (secondsSinceShown <= 0)
        return 0;
    const double phase = std::fmod(secondsSinceShown, 2 * driftSeconds);
    const double u = phase <= driftSeconds ? phase / driftSeconds : (2 * driftSeconds - phase) / driftSeconds;
    return MurmoTiming::easeInOut(u);
}

QPointF AnimatedBackdropView::bandOffset(int index, double progress)
{
    const Band b = band(index);
    return b.restOffset + (b.driftOffset - b.restOffset) * progress;
}

double AnimatedBackdropView::elapsedSeconds() const
{
    if (m_elapsedOverride)
        return *m_elapsedOverride;
    return m_clock.isValid() ? m_clock.nsecsElapsed() / 1e9 : 0.0;
}

void AnimatedBackdropView::setElapsedOverride(std::optional<double> seconds)
{
    m_elapsedOverride = seconds;
    update();
}

AnimatedBackdropView *AnimatedBackdropView::enclosing(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *backdrop = qobject_cast<AnimatedBackdropView *>(w))
            return backdrop;
    }
    return nullptr;
}

void AnimatedBackdropView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_drift) {
        m_drift = true;
        m_clock.start();
        emit driftChanged(true);
    }
    m_timer.start();
}

void AnimatedBackdropView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void AnimatedBackdropView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void AnimatedBackdropView::tick()
{
    if (m_cache.dpr <= 0)
        return;
    if (bandDevicePositions(driftProgress(elapsedSeconds())) != m_paintedPositions)
        update();
}

std::array<QPoint, 2> AnimatedBackdropView::bandDevicePositions(double progress) const
{
    std::array<QPoint, 2> result;
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 2; ++i) {
        const BandImage &b = m_cache.bands[i];
        const QPointF topLeft = centre + bandOffset(i, progress) - b.centre;
        result[i] = QPoint(qRound(topLeft.x() * m_cache.dpr), qRound(topLeft.y() * m_cache.dpr));
    }
    return result;
}

void AnimatedBackdropView::ensureCache()
{
    const double dpr = devicePixelRatioF();
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    if (m_cache.size == size() && qFuzzyCompare(m_cache.dpr, dpr) && m_cache.scheme == scheme)
        return;
    renderCache(dpr, scheme);
}

void AnimatedBackdropView::renderCache(double dpr, AppColorScheme scheme)
{
    m_cache = Cache();
    m_cache.size = size();
    m_cache.dpr = dpr;
    m_cache.scheme = scheme;
    const QSizeF area(width(), height());
    const QRectF rect(QPointF(0, 0), area);
    const QSize px(std::max(1, int(std::ceil(area.width() * dpr))), std::max(1, int(std::ceil(area.height() * dpr))));

    // Base gradient and veil.
    QImage base(px, QImage::Format_RGB32);
    base.setDevicePixelRatio(dpr);
    {
        QPainter p(&base);
        // The gradient's last stop is 86 % opaque: lay it over the window's
        // own ground, its darkest (light) or lightest (dark) base tone.
        p.fillRect(rect, MurmoPalette::slate().resolved(scheme));
        p.fillRect(rect, MurmoPalette::backgroundGradient().diagonal(rect, scheme));
        QLinearGradient veil(rect.topLeft(), rect.bottomLeft());
        veil.setColorAt(0, MurmoPalette::backdropVeilStrong().resolved(scheme));
        veil.setColorAt(0.5, Qt::transparent);
        veil.setColorAt(1, MurmoPalette::backdropVeilSoft().resolved(scheme));
        p.setCompositionMode(scheme == AppColorScheme::dark ? QPainter::CompositionMode_Screen
                                                            : QPainter::CompositionMode_Multiply);
        p.fillRect(rect, veil);
    }
    m_cache.base = base;

    // The mesh, one path stroked once, overlay-blended onto what lies below.
    QImage withMesh = base.copy();
    withMesh.setDevicePixelRatio(dpr);
    {
        QPainter p(&withMesh);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Overlay);
        QPen pen(MurmoPalette::backdropMesh().resolved(scheme), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(meshPath(area), pen);
    }
    m_cache.withMesh = withMesh;

    // Vignette: transparent at the middle line, the vignette colour at the bottom.
    const int halfTop = int(std::floor(area.height() / 2));
    const QSizeF lowerHalf(area.width(), area.height() - halfTop);
    QImage vignette(QSize(px.width(), std::max(1, int(std::ceil(lowerHalf.height() * dpr)))),
                    QImage::Format_ARGB32_Premultiplied);
    vignette.setDevicePixelRatio(dpr);
    vignette.fill(Qt::transparent);
    {
        QPainter p(&vignette);
        QLinearGradient g(QPointF(0, area.height() / 2 - halfTop), QPointF(0, lowerHalf.height()));
        g.setColorAt(0, Qt::transparent);
        g.setColorAt(1, MurmoPalette::backdropVignette().resolved(scheme));
        p.fillRect(QRectF(QPointF(0, 0), lowerHalf), g);
    }
    m_cache.vignette = vignette;

    // The two bands: horizontal gradient, blurred, rotated about their centre.
    for (int i = 0; i < 2; ++i) {
        const Band b = band(i);
        const double angle = b.rotationDegrees * M_PI / 180.0;
        const double w = area.width(), h = b.height;
        const double bw = std::abs(w * std::cos(angle)) + std::abs(h * std::sin(angle));
        const double bh = std::abs(w * std::sin(angle)) + std::abs(h * std::cos(angle));
        const int margin = MurmoPainting::blurMargin(b.blurRadius * dpr);
        const QSize imagePx(int(std::ceil(bw * dpr)) + 2 * margin, int(std::ceil(bh * dpr)) + 2 * margin);
        QImage image(imagePx, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(imagePx.width() / 2.0, imagePx.height() / 2.0);
            p.scale(dpr, dpr);
            p.rotate(b.rotationDegrees);
            QLinearGradient g(QPointF(-w / 2, 0), QPointF(w / 2, 0));
            g.setColorAt(0, Qt::transparent);
            g.setColorAt(0.5, b.color->resolved(scheme));
            g.setColorAt(1, Qt::transparent);
            p.fillRect(QRectF(-w / 2, -h / 2, w, h), g);
        }
        MurmoPainting::blur(image, b.blurRadius * dpr);
        image.setDevicePixelRatio(dpr);
        m_cache.bands[i] = { image, QPointF(imagePx.width() / 2.0 / dpr, imagePx.height() / 2.0 / dpr) };
    }
}

void AnimatedBackdropView::drawBands(QPainter &painter, QPointF origin, double progress) const
{
    const auto positions = bandDevicePositions(progress);
    for (int i = 0; i < 2; ++i) {
        const QPointF topLeft = origin + QPointF(positions[i]) / m_cache.dpr;
        painter.drawImage(topLeft, m_cache.bands[i].image);
    }
}

void AnimatedBackdropView::paintEvent(QPaintEvent *event)
{
    ensureCache();
    const double progress = driftProgress(elapsedSeconds());
    QPainter p(this);
    p.setClipRegion(event->region());
    // The bands are laid over the mesh rather than under it: at these alphas
    // the overlay-blended hairlines look the same either way, and the mesh
    // then needs no drawing per frame.
    p.drawImage(QPointF(0, 0), m_cache.withMesh);
    drawBands(p, QPointF(0, 0), progress);
    p.drawImage(QPointF(0, std::floor(height() / 2.0)), m_cache.vignette);
    m_paintedPositions = bandDevicePositions(progress);
}

void AnimatedBackdropView::paintMaterialBacking(QPainter *painter, const QRectF &area, QPointF origin)
{
    ensureCache();
    painter->save();
    painter->setClipRect(area.translated(origin), Qt::IntersectClip);
    painter->drawImage(origin, m_cache.base);
    drawBands(*painter, origin, driftProgress(elapsedSeconds()));
    painter->drawImage(origin + QPointF(0, std::floor(height() / 2.0)), m_cache.vignette);
    painter->restore();
}
