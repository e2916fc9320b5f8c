/*
 * Draws a centred row of rounded bars, each filled with a vertical gradient of the tint that runs
 * from nearly opaque at the top to faint at the bottom. Heights come from the static barHeight, a
 * function of the active flag, level, count and index only, so each setter just stores its value
 * and repaints; setBars also relayouts because the width hint depends on the count.
 */
#include "design/signalwaveview.h"

#include "common/audiometermath.h"
#include "design/murmopainting.h"

#include <QPainter>

#include <cmath>

SignalWaveView::SignalWaveView(bool isActive, double level, QColor tint, int bars, QWidget *parent)
    : QWidget(parent)
    , m_active(isActive)
    , m_level(level)
    , m_tint(tint)
    , m_bars(std::max(0, bars))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 76 + 2 × 6 = 88 points, whatever the bar count.
    setFixedHeight(int(rowHeight + 2 * verticalInset));
}

SignalWaveView::SignalWaveView(QWidget *parent)
    : SignalWaveView(false, 0, Qt::white, 28, parent)
{
}

void SignalWaveView::setActive(bool active)
{
    m_active = active;
    update();
}

void SignalWaveView::setLevel(double level)
{
    m_level = level;
    update();
}

void SignalWaveView::setTint(const QColor &tint)
{
    m_tint = tint;
    update();
}

void SignalWaveView::setBars(int bars)
{
    m_bars = std::max(0, bars);
    updateGeometry();
    update();
}

double SignalWaveView::barHeight(bool isActive, double level, int bars, int index)
{
    // Resting pattern: bars 0, 4, 8… are 18 points, the rest 11.
    if (!isActive)
        return index % 4 == 0 ? 18 : 11;
    // A NaN level counts as silence; any other value is clamped first.
    const double lv = std::isnan(level) ? 0.0 : AudioMeterMath::clamp(level);
    // Active but silent: bars 0, 3, 6… are 13 points, the rest 10.
    if (lv <= 0.001)
        return index % 3 == 0 ? 13 : 10;
    // Position along the row from 0 to 1; the max keeps a single bar from dividing by zero.
    const double x = double(index) / double(std::max(bars - 1, 1));
    // Centre weight: 1 at the middle, falling to 0.1 at both ends (1 − 1.8 × 0.5).
    const double c = std::max(0.0, 1 - 1.8 * std::abs(x - 0.5));
    const double v = 0.58 + 0.42 * std::abs(std::sin(0.62 * index));
    // At full level, the centre bar with v = 1 would be 10 + 6 + 62 = 78, so the cap takes it down
    // to 72.
    return std::min(72.0, 10 + 6 * c + lv * (20 + 42 * c) * v);
}

double SignalWaveView::rowWidth(int bars)
{
    // For example, 28 bars take 28 × 5 + 27 × 4 = 248 points.
    return bars <= 0 ? 0 : bars * barWidth + (bars - 1) * barGap;
}

QSize SignalWaveView::sizeHint() const
{
    return QSize(int(std::ceil(rowWidth(m_bars))), int(rowHeight + 2 * verticalInset));
}

QSize SignalWaveView::minimumSizeHint() const
{
    return QSize(0, int(rowHeight + 2 * verticalInset));
}

void SignalWaveView::paintEvent(QPaintEvent *)
{
    if (m_bars <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double middle = height() / 2.0;
    // Centres the row; when the widget is narrower than the row, x goes negative and the bars are
    // clipped at both sides.
    double x = (width() - rowWidth(m_bars)) / 2.0;
    QColor top = m_tint, bottom = m_tint;
    top.setAlphaF(m_tint.alphaF() * 0.95f);
    bottom.setAlphaF(m_tint.alphaF() * 0.15f);
    for (int i = 0; i < m_bars; ++i, x += barWidth + barGap) {
        const double h = barHeight(i);
        const QRectF bar(x, middle - h / 2, barWidth, h);
        QLinearGradient g(bar.topLeft(), bar.bottomLeft());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.fillPath(MurmoPainting::continuousRoundedRect(bar, barCorner), g);
    }
}
