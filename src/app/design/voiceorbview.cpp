#include "design/voiceorbview.h"

#include "common/audiometermath.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>
#include <functional>

VoiceOrbView::VoiceOrbView(QWidget *parent)
    : VoiceOrbView(false, 0, parent)
{
}

VoiceOrbView::VoiceOrbView(bool isActive, double level, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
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

void VoiceOrbView::nextFrame()
{
    updateFrames();
    // Only the drawing box changes, not the whole width the view takes.
    update(boxRect());
}

QPointF VoiceOrbView::boxOrigin() const
{
    // On a device pixel, so the layers made once are laid 1:1.
    const double dpr = devicePixelRatioF();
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
    QWidget::showEvent(event);
    updateFrames();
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
    // where the orb breathes: no blur while it animates.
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
        painter->drawImage(centred(c, halo), halo);
        painter->setOpacity(1);
    }

    // Ring of bars, from the inputs as they are now.
    painter->setRenderHint(QPainter::Antialiasing);
    for (const VoiceOrbBar &bar : bars(lv, t, c)) {
        MurmoPainting::fillRoundCappedLine(
            *painter, QLineF(bar.start, bar.end), barWidth,
            QColor::fromRgbF(float(bar.grey), float(bar.grey), float(bar.grey), float(bar.alpha)));
    }
    painter->setRenderHint(QPainter::Antialiasing, false);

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

void VoiceOrbView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintFrame(&p, boxOrigin(), timelineSeconds());
}
