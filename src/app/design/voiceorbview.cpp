#include "design/voiceorbview.h"

#include "common/audiometermath.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "platform/platformfactory.h"
#include "platform/windowimagepresenter.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <functional>

VoiceOrbView::VoiceOrbView(QWidget *parent)
    : VoiceOrbView(false, 0, parent)
{
}

VoiceOrbView::VoiceOrbView(bool isActive, double level, QWidget *parent)
    : VoiceOrbView(isActive, level, parent, PlatformFactory::windowImagePresenter())
{
}

VoiceOrbView::VoiceOrbView(bool isActive, double level, QWidget *parent,
                           std::unique_ptr<WindowImagePresenter> presenter)
    : QWidget(parent), m_presenter(std::move(presenter))
{
    setAttribute(Qt::WA_NoSystemBackground);
    if (m_presenter) {
        // A window of its own to put the frames on; the page around it
        // stays one window. Ordinary repaints still reach it through the
        // page's backing store, so it looks the same either way.
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
        watchAncestors();
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(boxSide));
    m_frames.setTimerType(Qt::PreciseTimer);
    m_frames.setInterval(frameMs);
    connect(&m_frames, &QTimer::timeout, this, [this] {
        // No level came for a while: frames go on at their own pace.
        if (m_frames.interval() != frameMs)
            m_frames.setInterval(frameMs);
        nextFrame();
    });
    m_active = isActive;
    m_activeAmount.jumpTo(isActive ? 1 : 0);
    m_level = level;
    m_orbLevel.jumpTo(effectiveLevel(isActive, level));
    updateFrames();
}

void VoiceOrbView::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    m_activeAmount.setTarget(active ? 1 : 0);
    m_orbLevel.setTarget(effectiveLevel(m_active, m_level));
    updateFrames();
    update();
}

void VoiceOrbView::setLevel(double level)
{
    if (level == m_level)
        return;
    m_level = level;
    m_orbLevel.setTarget(effectiveLevel(m_active, m_level));
    updateFrames();
    if (!m_frames.isActive()) {
        update();
        return;
    }
    // The metering's tick paces the frames: each level is drawn at once, and
    // the timer waits for the next one instead of drawing between two.
    m_frames.start(levelWaitMs);
    nextFrame();
}

VoiceOrbView::~VoiceOrbView() = default;

void VoiceOrbView::nextFrame()
{
    updateFrames();
    if (presentFrame())
        return;
    // Only the drawing box changes, not the whole width the view takes.
    update(boxRect());
}

bool VoiceOrbView::presentFrame()
{
    // Only an opaque frame can stand alone on a window, and only where all
    // of it shows: a box cut by the page's scrolling is repainted as usual.
    QWindow *handle = windowHandle();
    if (!m_presenter || !handle || !isVisible() || !testAttribute(Qt::WA_OpaquePaintEvent))
        return false;
    // What shows changes only when this view or an ancestor moves, which
    // shapes it anew: worked out once after that, not for every frame.
    if (!m_boxWhollyShown)
        m_boxWhollyShown = (QRegion(boxRect()) - visibleRegion()).isEmpty();
    if (!*m_boxWhollyShown)
        return false;
    const double dpr = devicePixelRatioF();
    if (!ensureGround(dpr))
        return false;
    composeFrame(dpr, true);
    return m_presenter->present(handle, m_frame, (boxOrigin(dpr) * dpr).toPoint());
}

void VoiceOrbView::composeFrame(double dpr, bool grounded)
{
    const QSize pixels(int(std::ceil(boxSide * dpr)), int(std::ceil(boxSide * dpr)));
    if (m_frame.size() != pixels || !qFuzzyCompare(m_frame.devicePixelRatio(), dpr)) {
        m_frame = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_frame.setDevicePixelRatio(dpr);
    }
    if (!grounded) {
        m_frame.fill(Qt::transparent);
    } else {
        const QPoint at = (boxOrigin(dpr) * dpr).toPoint();
        if (m_boxGround.size() != pixels || m_boxGroundVersion != m_groundVersion || m_boxGroundAt != at) {
            // The ground beneath the box, row by row: an opaque pixel is its
            // own premultiplied form once its alpha is set, which is all a
            // painter's blit of the same would do, at several times the cost.
            if (m_boxGround.size() != pixels)
                m_boxGround = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_boxGround.fill(Qt::black);
            const QRect part = QRect(at, pixels) & m_ground.rect();
            for (int y = part.top(); y <= part.bottom(); ++y) {
                const auto *from = reinterpret_cast<const QRgb *>(m_ground.constScanLine(y)) + part.x();
                auto *to = reinterpret_cast<QRgb *>(m_boxGround.scanLine(y - at.y())) + (part.x() - at.x());
                for (int x = 0; x < part.width(); ++x)
                    to[x] = from[x] | 0xff000000u;
            }
            m_boxGroundVersion = m_groundVersion;
            m_boxGroundAt = at;
        }
        // Most frames: one copy of a block the size of the box, far cheaper
        // than gathering its rows out of the whole ground each time.
        std::memcpy(m_frame.bits(), m_boxGround.constBits(), std::size_t(m_boxGround.sizeInBytes()));
    }
    QPainter frame(&m_frame);
    paintFrame(&frame, QPointF(0, 0), timelineSeconds());
}

QPointF VoiceOrbView::boxOrigin() const
{
    return boxOrigin(devicePixelRatioF());
}

QPointF VoiceOrbView::boxOrigin(double dpr) const
{
    // On a device pixel, so the frame is laid 1:1.
    return QPointF(std::round((width() - boxSide) / 2 * dpr) / dpr, std::round((height() - boxSide) / 2 * dpr) / dpr);
}

QRect VoiceOrbView::boxRect() const
{
    return QRectF(boxOrigin(), QSizeF(boxSide, boxSide)).toAlignedRect();
}

void VoiceOrbView::updateFrames()
{
    const bool wanted = isVisible() && (m_active || m_activeAmount.running() || m_orbLevel.running());
    if (wanted && !m_frames.isActive())
        m_frames.start();
    else if (!wanted && m_frames.isActive())
        m_frames.stop();
}

void VoiceOrbView::showEvent(QShowEvent *event)
{
    updateOpacity();
    QWidget::showEvent(event);
    updateFrames();
}

bool VoiceOrbView::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        updateOpacity();
        watchAncestors();
    }
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
        shapeToShown();
    return QWidget::event(event);
}

bool VoiceOrbView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::ParentChange)
        shapeToShown();
    if (event->type() == QEvent::ParentChange)
        watchAncestors();
    if (event->type() == QEvent::Hide && !event->spontaneous() && internalWinId()
        && static_cast<QWidget *>(watched)->isWindow()) {
        // A window hidden may let its native window go (the Studio does, to
        // give its memory back). Ours is a child of it and would be deleted
        // with it behind Qt's back, leaving this view naming a window that
        // no longer exists. So ours goes first; showing makes it anew.
        destroy();
    }
    return QWidget::eventFilter(watched, event);
}

void VoiceOrbView::watchAncestors()
{
    if (!m_presenter)
        return;
    for (const QPointer<QWidget> &w : std::as_const(m_watched)) {
        if (w)
            w->removeEventFilter(this);
    }
    m_watched.clear();
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
        if (w->isWindow())
            break;
    }
    shapeToShown();
}

void VoiceOrbView::shapeToShown()
{
    if (!m_presenter || m_shapePending)
        return;
    // Once the layouts have settled.
    m_shapePending = true;
    m_boxWhollyShown.reset();
    QMetaObject::invokeMethod(this, [this] {
        m_shapePending = false;
        if (!windowHandle() || !isVisible())
            return;
        const QRegion shown = visibleRegion();
        m_boxWhollyShown = (QRegion(boxRect()) - shown).isEmpty();
        if (shown == QRegion(rect())) {
            if (!mask().isEmpty())
                clearMask();
        } else if (shown.isEmpty()) {
            // An empty mask would mean none: one pixel outside the view.
            setMask(QRegion(-1, -1, 1, 1));
        } else if (mask() != shown) {
            setMask(shown);
        }
    }, Qt::QueuedConnection);
}

void VoiceOrbView::updateOpacity()
{
    auto *panel = qobject_cast<GlassPanel *>(parentWidget());
    const bool opaque = panel && panel->groundState().has_value();
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    disconnect(m_groundChanged);
    if (!opaque) {
        m_ground = QImage();
        m_boxGround = QImage();
        m_groundState.reset();
        return;
    }
    m_groundChanged = connect(panel, &GlassPanel::groundChanged, this, [this](const QRegion &region) {
        // Taken anew there at the next paint (the panel's state moved on with it).
        const QRegion mine = region.translated(-pos()) & rect();
        if (!mine.isEmpty()) {
            m_groundMoved |= mine;
            update(mine);
        }
    });
}

bool VoiceOrbView::ensureGround(double dpr)
{
    auto *panel = qobject_cast<GlassPanel *>(parentWidget());
    const std::optional<GlassPanel::GroundState> state = panel ? panel->groundState() : std::nullopt;
    if (!state)
        return false;
    const bool same = m_groundGeometry == geometry() && !m_ground.isNull()
        && qFuzzyCompare(m_ground.devicePixelRatio(), dpr);
    if (same && m_groundState == state) {
        m_groundMoved = QRegion();
        return true;
    }
    if (same && !m_groundMoved.isEmpty() && m_groundState->generation == state->generation
        && m_groundState->position == state->position && m_groundState->size == state->size
        && m_groundState->scheme == state->scheme) {
        // Only the bands moved on: taken anew where the panel said they did.
        QPainter g(&m_ground);
        g.translate(-pos());
        panel->paintGround(g, m_groundMoved.translated(pos()));
        ++m_groundVersion;
        m_groundState = state;
        m_groundMoved = QRegion();
        return true;
    }
    m_groundMoved = QRegion();
    QImage ground(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)), QImage::Format_RGB32);
    ground.setDevicePixelRatio(dpr);
    ground.fill(Qt::black);
    {
        QPainter g(&ground);
        g.translate(-pos());
        panel->paintGround(g, QRegion(geometry()));
    }
    m_ground = ground;
    ++m_groundVersion;
    m_groundState = state;
    m_groundGeometry = geometry();
    return true;
}

void VoiceOrbView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateFrames();
}

double VoiceOrbView::effectiveLevel(bool active, double level)
{
    if (!active || std::isnan(level))
        return 0;
    return AudioMeterMath::clamp(level);
}

double VoiceOrbView::gate(double lv)
{
    return std::min(1.0, std::max(0.0, (lv - 0.04) * 8));
}

QVector<VoiceOrbBar> VoiceOrbView::bars(double lv, double t, QPointF centre)
{
    QVector<VoiceOrbBar> result;
    const double g = gate(lv);
    if (!(g > 0))
        return result;
    result.reserve(barCount);
    // The clock's seconds are large: its sine is taken once, and each bar's
    // phase added to it, not 32 sines of a large number a frame.
    const double sinT = std::sin(3.4 * t), cosT = std::cos(3.4 * t);
    for (int i = 0; i < barCount; ++i) {
        const double f = double(i) / double(barCount);
        const double theta = 2 * M_PI * f - M_PI / 2;
        const double phase = 4 * M_PI * f;
        const double w = std::abs(sinT * std::cos(phase) + cosT * std::sin(phase));
        const double length = barMaxLen * lv * (0.28 + 0.72 * w);
        const double alpha = g * (0.48 + 0.52 * w);
        // Invisible bars are skipped before any path is built.
        if (!(alpha > 0.01 && length > 0.5))
            continue;
        const QPointF dir(std::cos(theta), std::sin(theta));
        result.append({ i, theta, w, length, alpha, 0.58 + 0.34 * std::abs(std::cos(2 * M_PI * f)),
                        centre + barInner * dir, centre + (barInner + length) * dir });
    }
    return result;
}

double VoiceOrbView::orbScale(bool active, double lv, double t)
{
    return active ? 1 + 0.04 * std::sin(2.1 * t) + 0.08 * lv : 0.88;
}

double VoiceOrbView::haloCentreOpacity(double lv)
{
    return 0.18 + 0.14 * lv;
}

double VoiceOrbView::glowOpacity(bool active, double lv)
{
    return active ? 0.22 + 0.18 * lv : 0.08;
}

double VoiceOrbView::glowRadius(bool active, double lv)
{
    return active ? 7 + 5 * lv : 3;
}

double VoiceOrbView::orbOpacity(bool active)
{
    return active ? 1.0 : 0.6;
}

double VoiceOrbView::timelineSeconds()
{
    // 978307200 s separate 1970-01-01 from 2001-01-01 (UTC).
    return QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0;
}

const QImage &VoiceOrbView::haloImage(double dpr)
{
    if (m_halo.isNull() || !qFuzzyCompare(m_halo.devicePixelRatio(), dpr)) {
        // White at full alpha in the middle; drawn at the level's opacity,
        // which scales every stop alike.
        const int margin = MurmoPainting::blurMargin(haloBlur * dpr);
        const int side = int(std::ceil(haloDiameter * dpr)) + 2 * margin;
        QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            const QPointF c(side / 2.0, side / 2.0);
            QRadialGradient g(c, haloDiameter / 2 * dpr);
            g.setColorAt(0, Qt::white);
            g.setColorAt(1, Qt::transparent);
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(c, haloDiameter / 2 * dpr, haloDiameter / 2 * dpr);
        }
        MurmoPainting::blur(img, haloBlur * dpr);
        img.setDevicePixelRatio(dpr);
        m_halo = img;
    }
    return m_halo;
}

const QImage &VoiceOrbView::glowImage(double radius, double dpr)
{
    const int key = int(std::lround(radius * 4)) + int(std::lround(dpr * 100)) * 1000;
    auto it = m_glows.find(key);
    if (it != m_glows.end())
        return it->second;
    const double r = key % 1000 / 4.0;
    const int margin = MurmoPainting::blurMargin(r * dpr);
    const int side = int(std::ceil(orbDiameter * dpr)) + 2 * margin;
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const QPointF c(side / 2.0, side / 2.0);
        p.drawEllipse(c, orbDiameter / 2 * dpr, orbDiameter / 2 * dpr);
    }
    MurmoPainting::blur(img, r * dpr);
    img.setDevicePixelRatio(dpr);
    return m_glows.emplace(key, img).first->second;
}

namespace {

// A square image just larger than the orb (a pixel of room for its smoothed
// edge) with `paint` drawn about its centre, in logical units.
QImage orbLayer(double dpr, const std::function<void(QPainter &, QPointF centre)> &paint)
{
    const int side = int(std::ceil((VoiceOrbView::orbDiameter + 2) * dpr));
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        paint(p, QPointF(side / dpr / 2, side / dpr / 2));
    }
    img.setDevicePixelRatio(dpr);
    return img;
}

} // namespace

const QImage &VoiceOrbView::discImage(AppColorScheme scheme, double dpr)
{
    if (m_disc.isNull() || !qFuzzyCompare(m_disc.devicePixelRatio(), dpr) || m_discScheme != int(scheme)) {
        // The shaded orb at scale 1.
        m_disc = orbLayer(dpr, [scheme](QPainter &p, QPointF c) {
            const double r = orbDiameter / 2;
            QRadialGradient g(QPointF(c.x() - r + 0.38 * orbDiameter, c.y() - r + 0.32 * orbDiameter), 30);
            g.setColorAt(0, MurmoPalette::frost().opacity(0.96).resolved(scheme));
            g.setColorAt(0.5, MurmoPalette::cloud().opacity(0.92).resolved(scheme));
            g.setColorAt(1, MurmoPalette::slate().opacity(0.94).resolved(scheme));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(c, r, r);
        });
        m_discScheme = int(scheme);
    }
    return m_disc;
}

const QImage &VoiceOrbView::rimImage(double dpr)
{
    if (m_rim.isNull() || !qFuzzyCompare(m_rim.devicePixelRatio(), dpr)) {
        m_rim = orbLayer(dpr, [](QPainter &p, QPointF c) {
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.26f), 1.0));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, orbDiameter / 2 - 0.5, orbDiameter / 2 - 0.5);
        });
    }
    return m_rim;
}

void VoiceOrbView::paintFrame(QPainter *painter, QPointF topLeft, double t)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const double a = m_activeAmount.value();       // 0 idle … 1 active
    const double orbLv = m_orbLevel.value();       // sprung level for the orb and halo
    const double lv = effectiveLevel(m_active, m_level);
    // The centre on a device pixel, so the layers made once are laid 1:1.
    const QPointF c(std::round((topLeft.x() + boxSide / 2) * dpr) / dpr,
                    std::round((topLeft.y() + boxSide / 2) * dpr) / dpr);
    // Everything but the ring of bars is an image rendered once and laid
    // on each frame, scaled (by nearest pixel, for what is soft or small)
    // where the orb breathes: no blur and no work for Qt's thread pool.
    auto centred = [](QPointF centre, const QImage &image) {
        const QSizeF size = image.deviceIndependentSize();
        return centre - QPointF(size.width() / 2, size.height() / 2);
    };

    painter->save();
    // Images are laid with square edges: their own pixels carry the smoothing.
    painter->setRenderHint(QPainter::Antialiasing, false);

    // Halo.
    if (a > 0) {
        const QImage &halo = haloImage(dpr);
        painter->setOpacity(a * haloCentreOpacity(orbLv));
        MurmoPainting::drawImage(*painter, centred(c, halo), halo);
        painter->setOpacity(1);
    }

    // Ring of bars, from the inputs as they are now.
    QVector<MurmoPainting::Segment> strokes;
    strokes.reserve(barCount);
    for (const VoiceOrbBar &bar : bars(lv, t, c)) {
        strokes.append({bar.start, bar.end, barWidth,
                        QColor::fromRgbF(float(bar.grey), float(bar.grey), float(bar.grey), float(bar.alpha))});
    }
    MurmoPainting::strokeSegments(*painter, strokes);

    // Core orb: glow, scaled disc, unscaled rim ring; all at the orb's opacity.
    const double activeScale = orbScale(true, orbLv, t);
    const double s = orbScale(false, 0, t) + (activeScale - orbScale(false, 0, t)) * a;
    const double opacity = orbOpacity(false) + (orbOpacity(true) - orbOpacity(false)) * a;
    const double gOpacity = glowOpacity(false, 0) + (glowOpacity(true, orbLv) - glowOpacity(false, 0)) * a;
    const double gRadius = glowRadius(false, 0) + (glowRadius(true, orbLv) - glowRadius(false, 0)) * a;

    const QImage &glow = glowImage(gRadius, dpr);
    painter->setOpacity(opacity * gOpacity);
    painter->save();
    painter->translate(c);
    painter->scale(s, s);
    painter->drawImage(centred(QPointF(0, 0), glow), glow);
    painter->restore();

    painter->setOpacity(opacity);
    const QImage &disc = discImage(scheme, dpr);
    painter->save();
    painter->translate(c);
    painter->scale(s, s);
    // The disc's edge keeps its smoothing where it is scaled.
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(centred(QPointF(0, 0), disc), disc);
    painter->restore();

    const QImage &rim = rimImage(dpr);
    painter->drawImage(centred(c, rim), rim);
    painter->restore();
}

void VoiceOrbView::paintEvent(QPaintEvent *event)
{
    // Composed in an image of its own (no clip of the paint event makes Qt
    // hand the blends to its thread pool), then laid on the page in bands.
    const double dpr = devicePixelRatioF();
    const bool opaque = testAttribute(Qt::WA_OpaquePaintEvent);
    const bool grounded = opaque && ensureGround(dpr);
    const QPointF at = boxOrigin();
    const QRect box = boxRect();
    QPainter p(this);
    if (opaque && !grounded) {
        // Moved off its panel since it was shown: nothing beneath is painted
        // this time, so the window colour stands in until it is see-through.
        p.fillRect(event->rect(), palette().window());
        QMetaObject::invokeMethod(this, [this] { updateOpacity(); update(); }, Qt::QueuedConnection);
        return;
    }
    composeFrame(dpr, grounded);
    if (grounded) {
        const QRegion around = event->region() - box;
        if (!around.isEmpty())
            MurmoPainting::drawImageByRects(p, around, QPointF(0, 0), m_ground);
        // Every pixel of the frame is opaque: laid as it is, not blended.
        p.setCompositionMode(QPainter::CompositionMode_Source);
    }
    MurmoPainting::drawImage(p, at, m_frame);
}