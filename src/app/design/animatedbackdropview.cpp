#include "design/animatedbackdropview.h"

#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmotiming.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>

AnimatedBackdropView::AnimatedBackdropView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The bands glide at most about 40 points a second: looked at twenty
    // times a second, each step stays within two points, which the soft
    // bands hide. The timer wakes the view only for the look at which a
    // step is due, and a frame is painted then.
    m_timer.setSingleShot(true);
    m_timer.setInterval(lookMs);
    connect(&m_timer, &QTimer::timeout, this, &AnimatedBackdropView::tick);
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

double AnimatedBackdropView::levelsPerPixel(int index, double alpha, double width, double sigma)
{
    const Band b = band(index);
    const double angle = b.rotationDegrees * M_PI / 180.0;
    const QPointF drift = b.driftOffset - b.restOffset;
    const double length = std::hypot(drift.x(), drift.y());
    // Shares of the drift along the band and across it.
    const double along = std::abs(drift.x() * std::cos(angle) + drift.y() * std::sin(angle)) / length;
    const double across = std::abs(-drift.x() * std::sin(angle) + drift.y() * std::cos(angle)) / length;
    const double levels = 255.0 * alpha;
    // Steepest slopes: the blurred edge (a Gaussian's), the gradient from
    // clear at the ends to full in the middle.
    const double edgeSlope = levels / (sigma * std::sqrt(2 * M_PI));
    const double lengthSlope = levels / std::max(1.0, width / 2);
    return across * edgeSlope + along * lengthSlope;
}

int AnimatedBackdropView::bandStep(int index, double visibility)
{
    ensureCache();
    const double perPixel = m_cache.bands[index].levelsPerPixel * visibility;
    if (perPixel <= 0)
        return 32;
    return std::clamp(int(levelsPerStep / perPixel), 1, 32);
}

const AnimatedBackdropView::BandPositions &AnimatedBackdropView::shownBands()
{
    ensureCache();
    return m_shown;
}

std::array<bool, 2> AnimatedBackdropView::bandsDue(const BandPositions &shown, const BandPositions &now,
                                                   double visibility)
{
    return bandsDue(shown, now, { bandStep(0, visibility), bandStep(1, visibility) });
}

std::array<bool, 2> AnimatedBackdropView::bandsDue(const BandPositions &shown, const BandPositions &now,
                                                   const std::array<int, 2> &steps)
{
    // How far each band drifted, in its steps.
    std::array<double, 2> drifted;
    for (int i = 0; i < 2; ++i) {
        const QPoint moved = now[i] - shown[i];
        drifted[i] = std::max(std::abs(moved.x()), std::abs(moved.y())) / double(steps[i]);
    }
    const bool any = drifted[0] >= 1 || drifted[1] >= 1;
    return { any && drifted[0] >= (drifted[1] >= 1 ? 0.5 : 1.0), any && drifted[1] >= (drifted[0] >= 1 ? 0.5 : 1.0) };
}

QRegion AnimatedBackdropView::bandRegion(int index, QPoint position)
{
    ensureCache();
    return bandRegionOf(index, position);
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
    showBandsAsTheyAreNow();
    update();
}

void AnimatedBackdropView::showBandsAsTheyAreNow()
{
    if (m_cache.key.dpr > 0)
        m_shown = bandDevicePositions(driftProgress(elapsedSeconds()));
}

AnimatedBackdropView *AnimatedBackdropView::enclosing(const QWidget *widget)
{
    // The outermost one: a backdrop inside another draws nothing of its own.
    AnimatedBackdropView *found = nullptr;
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *backdrop = qobject_cast<AnimatedBackdropView *>(w))
            found = backdrop;
    }
    return found;
}

void AnimatedBackdropView::updateDeference()
{
    // A page that brings its own backdrop into a window that already has one
    // (the Studio) lets the window's show through: one drift for the whole
    // window, and no second set of layers rendered for every page shown.
    m_deferred = enclosing(this) != nullptr;
    setAttribute(Qt::WA_OpaquePaintEvent, !m_deferred);
    setAttribute(Qt::WA_NoSystemBackground, m_deferred);
}

void AnimatedBackdropView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateDeference();
    if (!m_drift) {
        m_drift = true;
        m_clock.start();
        emit driftChanged(true);
    }
    if (!m_deferred) {
        // Shown again after a while: the whole view is painted anew, with
        // the bands where the drift has taken them meanwhile.
        showBandsAsTheyAreNow();
        m_timer.start(lookMs);
        // Rendered while the window is being mapped and its contents built,
        // instead of inside its first frame.
        renderAhead();
    }
}

void AnimatedBackdropView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
    // Closed, not merely minimised: the layers are megabytes of images, and
    // the next showing renders them again.
    if (!event->spontaneous()) {
        m_cache = Cache();
        // Layers still on their way are waited out and dropped with them.
        if (m_ahead.valid())
            m_ahead.get();
    }
}

void AnimatedBackdropView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void AnimatedBackdropView::tick()
{
    if (m_cache.key.dpr <= 0) {
        // Not painted yet: nothing is shown to move on.
        m_timer.start(lookMs);
        return;
    }
    const double seconds = elapsedSeconds();
    const auto now = bandDevicePositions(driftProgress(seconds));
    const std::array<bool, 2> due = bandsDue(m_shown, now);
    QRegion dirty;
    for (int i = 0; i < 2; ++i) {
        if (!due[i])
            continue;
        // Only where this band was and where it now is.
        dirty |= bandRegionOf(i, m_shown[i]) | bandRegionOf(i, now[i]);
        m_shown[i] = now[i];
    }
    if (!dirty.isEmpty()) {
        update(dirty);
        emit bandsMoved(dirty);
    }
    scheduleNextStep(seconds);
}

void AnimatedBackdropView::scheduleNextStep(double now)
{
    // Where the bands turn they are slowest: the look ahead ends there.
    const std::array<int, 2> steps{ bandStep(0), bandStep(1) };
    int looks = 1;
    for (; looks < lookAhead; ++looks) {
        const std::array<bool, 2> due =
            bandsDue(m_shown, bandDevicePositions(driftProgress(now + looks * lookMs / 1000.0)), steps);
        if (due[0] || due[1])
            break;
    }
    m_timer.start(looks * lookMs);
}

std::array<QPoint, 2> AnimatedBackdropView::bandDevicePositions(double progress) const
{
    std::array<QPoint, 2> result;
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 2; ++i) {
        const BandImage &b = m_cache.bands[i];
        const QPointF topLeft = centre + bandOffset(i, progress) - b.centre;
        result[i] = QPoint(qRound(topLeft.x() * m_cache.key.dpr), qRound(topLeft.y() * m_cache.key.dpr));
    }
    return result;
}

QRegion AnimatedBackdropView::bandRegionOf(int index, QPoint position) const
{
    // The strips are bands of whole rows, top to bottom, one rectangle each:
    // handed over in one go instead of merged one by one (every step of the
    // drift asks for four of these, and every card over the backdrop again).
    const double dpr = m_cache.key.dpr;
    const QRect bounds = rect();
    QVector<QRect> rects;
    rects.reserve(m_cache.bands[index].strips.size());
    int nextTop = std::numeric_limits<int>::min();
    for (const BandStrip &strip : m_cache.bands[index].strips) {
        const QRect device = strip.source.translated(position);
        // Logical pixels, rounded outwards, cut to the view.
        QRect logical = QRect(QPoint(int(std::floor(device.left() / dpr)), int(std::floor(device.top() / dpr))),
                              QPoint(int(std::ceil((device.right() + 1) / dpr)) - 1,
                                     int(std::ceil((device.bottom() + 1) / dpr)) - 1))
                            & bounds;
        if (logical.isEmpty())
            continue;
        // Rounded outwards, a strip may share a row with the one above: the
        // row goes to that one, widened to cover both.
        if (logical.top() < nextTop) {
            QRect &last = rects.last();
            last.setLeft(std::min(last.left(), logical.left()));
            last.setRight(std::max(last.right(), logical.right()));
            logical.setTop(nextTop);
            if (logical.isEmpty())
                continue;
        }
        rects.append(logical);
        nextTop = logical.bottom() + 1;
    }
    QRegion region;
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

double AnimatedBackdropView::vignetteAlpha(double y) const
{
    const double h = height();
    if (h <= 0 || y <= h / 2)
        return 0;
    return m_cache.vignetteAlpha * std::min(1.0, (y - h / 2) / (h / 2));
}

AnimatedBackdropView::CacheKey AnimatedBackdropView::currentKey() const
{
    return { size(), devicePixelRatioF(), MurmoPalette::colorScheme(this) };
}

void AnimatedBackdropView::ensureCache()
{
    if (m_ahead.valid())
        adoptRenderedAhead();
    const CacheKey key = currentKey();
    if (m_cache.key == key)
        return;
    useCache(renderLayers(key));
}

void AnimatedBackdropView::useCache(Cache cache)
{
    static quint64 generations = 0;
    m_cache = std::move(cache);
    m_cache.generation = ++generations;
    // A new size or scale repaints the whole view: the bands are shown
    // where the drift has them now.
    showBandsAsTheyAreNow();
}

void AnimatedBackdropView::renderAhead()
{
    const CacheKey key = currentKey();
    if (key.size.isEmpty() || m_cache.key == key)
        return;
    if (m_ahead.valid() && m_aheadKey == key)
        return;
    // One render at a time: one for an older key is waited out and dropped.
    if (m_ahead.valid())
        m_ahead.get();
    m_aheadKey = key;
    m_ahead = std::async(std::launch::async, [key] { return renderLayers(key); });
}

void AnimatedBackdropView::adoptRenderedAhead()
{
    Cache rendered = m_ahead.get();
    if (rendered.key == currentKey())
        useCache(std::move(rendered));
}

const QImage &AnimatedBackdropView::ground()
{
    ensureCache();
    return m_cache.ground;
}

const QImage &AnimatedBackdropView::groundWithMesh()
{
    ensureCache();
    return m_cache.groundWithMesh;
}

AnimatedBackdropView::Cache AnimatedBackdropView::renderLayers(const CacheKey &key)
{
    // The two bands take the longest (their blur): each on a thread of its
    // own while this one paints the ground.
    std::array<std::future<BandImage>, 2> bands;
    for (int i = 0; i < 2; ++i)
        bands[size_t(i)] = std::async(std::launch::async, [i, key] { return renderBand(i, key); });

    Cache cache;
    cache.key = key;
    const double dpr = key.dpr;
    const AppColorScheme scheme = key.scheme;
    const QSizeF area(key.size);
    const QRectF rect(QPointF(0, 0), area);
    const QSize px(std::max(1, int(std::ceil(area.width() * dpr))), std::max(1, int(std::ceil(area.height() * dpr))));

    // Base gradient, veil and vignette.
    // Paged: this runs on a thread of its own (see pagedImage).
    QImage ground = MurmoPainting::pagedImage(px, QImage::Format_RGB32);
    ground.setDevicePixelRatio(dpr);
    {
        QPainter p(&ground);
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
    // The mesh, one path stroked once, overlay-blended onto what lies below.
    // (Under the bands rather than over them: at these alphas the hairlines
    // look the same either way, and then nothing of the mesh is drawn per frame.)
    QImage withMesh = MurmoPainting::pagedImage(px, QImage::Format_RGB32);
    std::memcpy(withMesh.bits(), ground.constBits(), size_t(ground.sizeInBytes()));
    withMesh.setDevicePixelRatio(dpr);
    {
        QPainter p(&withMesh);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Overlay);
        QPen pen(MurmoPalette::backdropMesh().resolved(scheme), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(meshPath(area), pen);
    }
    // Vignette: transparent at the middle line, the vignette colour at the
    // bottom. Baked into the ground; the bands are dimmed by it as they are
    // drawn (see drawBandsAt), which is what laying it over them would do.
    const QColor vignette = MurmoPalette::backdropVignette().resolved(scheme);
    cache.vignetteAlpha = vignette.alphaF();
    for (QImage *image : { &ground, &withMesh }) {
        QPainter p(image);
        QLinearGradient g(QPointF(0, area.height() / 2), QPointF(0, area.height()));
        g.setColorAt(0, Qt::transparent);
        g.setColorAt(1, vignette);
        p.fillRect(QRectF(0, area.height() / 2, area.width(), area.height() / 2), g);
    }
    cache.ground = ground;
    cache.groundWithMesh = withMesh;

    for (int i = 0; i < 2; ++i)
        cache.bands[size_t(i)] = bands[size_t(i)].get();
    return cache;
}

AnimatedBackdropView::BandImage AnimatedBackdropView::renderBand(int i, const CacheKey &key)
{
    // A horizontal gradient, blurred, rotated about its centre.
    const double dpr = key.dpr;
    const AppColorScheme scheme = key.scheme;
    const QSizeF area(key.size);
    constexpr int stripRows = 16;
    const Band b = band(i);
    const double angle = b.rotationDegrees * M_PI / 180.0;
    const double w = area.width(), h = b.height;
    const double bw = std::abs(w * std::cos(angle)) + std::abs(h * std::sin(angle));
    const double bh = std::abs(w * std::sin(angle)) + std::abs(h * std::cos(angle));
    const int margin = MurmoPainting::blurMargin(b.blurRadius * dpr);
    const QSize imagePx(int(std::ceil(bw * dpr)) + 2 * margin, int(std::ceil(bh * dpr)) + 2 * margin);
    QImage image = MurmoPainting::pagedImage(imagePx, QImage::Format_ARGB32_Premultiplied);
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
    // The blur's far tails change no pixel by more than a level or two:
    // clear them, so the strips below hold only what shows.
    const int imageWidth = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < imageWidth; ++x) {
            if (qAlpha(line[x]) <= 2)
                line[x] = 0;
        }
    }

    // Strips of rows, each cut to the columns that hold any colour.
    QVector<BandStrip> strips;
    for (int top = 0; top < image.height(); top += stripRows) {
        const int bottom = std::min(image.height(), top + stripRows);
        int left = image.width(), right = -1;
        for (int y = top; y < bottom; ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            int x0 = 0;
            while (x0 < image.width() && line[x0] == 0)
                ++x0;
            if (x0 == image.width())
                continue;
            int x1 = image.width() - 1;
            while (x1 > x0 && line[x1] == 0)
                --x1;
            left = std::min(left, x0);
            right = std::max(right, x1);
        }
        if (right >= left)
            strips.append({ QRect(QPoint(left, top), QPoint(right, bottom - 1)) });
    }
    image.setDevicePixelRatio(dpr);
    const double perPixel = levelsPerPixel(i, b.color->resolved(scheme).alphaF(), area.width() * dpr,
                                           MurmoPainting::blurSigma(b.blurRadius * dpr));
    return { image, QPointF(imagePx.width() / 2.0 / dpr, imagePx.height() / 2.0 / dpr), strips, perPixel };
}

void AnimatedBackdropView::drawBandsAt(QPainter &painter, QPointF origin, const std::array<QPoint, 2> &positions,
                                       const QRectF &area, double opacity) const
{
    const double dpr = m_cache.key.dpr;
    const double baseOpacity = painter.opacity();
    for (int i = 0; i < 2; ++i) {
        const BandImage &b = m_cache.bands[i];
        for (const BandStrip &strip : b.strips) {
            const QRectF device = QRectF(strip.source.translated(positions[i]));
            const QRectF logical(device.topLeft() / dpr, device.size() / dpr);
            if (!logical.intersects(area))
                continue;
            painter.setOpacity(baseOpacity * opacity * (1.0 - vignetteAlpha(logical.center().y())));
            painter.drawImage(logical.translated(origin), b.image, QRectF(strip.source));
        }
    }
    painter.setOpacity(baseOpacity);
}

void AnimatedBackdropView::paintBands(QPainter *painter, QPointF origin, const QRectF &area, double opacity,
                                      const BandPositions &positions)
{
    ensureCache();
    drawBandsAt(*painter, origin, positions, area, opacity);
}

void AnimatedBackdropView::paintEvent(QPaintEvent *event)
{
    if (m_deferred)
        return;
    ensureCache();
    QPainter p(this);
    MurmoPainting::drawImageByRects(p, event->region(), QPointF(0, 0), m_cache.groundWithMesh);
    drawBandsAt(p, QPointF(0, 0), m_shown, event->region().boundingRect(), 1.0);
}
