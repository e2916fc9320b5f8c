#include "desktop/overlaycontentview.h"

#include "common/audiometermath.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "desktop/overlayviewmodel.h"
#include "settings/l10n/l10n.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kIconCanvas = 110; // room for the pulse ring at full scale and the shadows

using K = DictationState::Kind;

struct SymbolStyle
{
    double pointSize;
    double fillOpacity;
    const MurmoColor *shadowColor; // null: white
    double shadowOpacity;
    double shadowRadius;
};

SymbolStyle symbolStyle(K kind)
{
    switch (kind) {
    case K::idle: return {15, 0.9, nullptr, 0.3, 4};
    case K::optimizingQuality: return {16, 1.0, nullptr, 0.8, 4};
    case K::refining: return {16, 1.0, nullptr, 0.8, 4};
    case K::pasting: return {15, 1.0, &MurmoPalette::cloud(), 0.7, 4};
    case K::done: return {17, 1.0, &MurmoPalette::frost(), 0.8, 4};
    case K::error: return {16, 1.0, &MurmoPalette::smoke(), 0.8, 4};
    case K::recording:
    case K::transcribing: break;
    }
    return {15, 1.0, nullptr, 0.3, 4};
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

} // namespace

// ---------------------------------------------------------------- SpringValue

void SpringValue::advance(double seconds)
{
    const double stiffness = std::pow(2 * kPi / m_response, 2);
    const double friction = 4 * kPi * m_damping / m_response;
    double remaining = std::max(0.0, seconds);
    while (remaining > 0) {
        const double dt = std::min(remaining, 1.0 / 240);
        const double acceleration = stiffness * (m_target - m_value) - friction * m_velocity;
        m_velocity += acceleration * dt;
        m_value += m_velocity * dt;
        remaining -= dt;
    }
    if (isSettled()) {
        m_value = m_target;
        m_velocity = 0;
    }
}

bool SpringValue::isSettled() const
{
    return std::abs(m_target - m_value) < 0.001 && std::abs(m_velocity) < 0.01;
}

// --------------------------------------------------------- OverlayContentView

OverlayContentView::OverlayContentView(OverlayViewModel *viewModel, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setFixedSize(int(panelSize), int(panelSize));
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(1000 / 60);
    connect(&m_frameTimer, &QTimer::timeout, this, &OverlayContentView::onFrame);
    m_clock.start();
    m_statePresence.jumpTo(1);
    if (m_viewModel) {
        connect(m_viewModel, &OverlayViewModel::stateChanged, this, &OverlayContentView::onStateChanged);
        connect(m_viewModel, &OverlayViewModel::languageChanged, this, &OverlayContentView::onLanguageChanged);
        connect(m_viewModel, &OverlayViewModel::audioLevelChanged, this, &OverlayContentView::onLevelChanged);
        setToolTip(helpMessage(m_viewModel->state(), m_viewModel->language()));
        m_shownKind = m_viewModel->state().kind();
    }
}

QVector<OverlayContentView::Bar> OverlayContentView::levelRingBars(double lv, double t, double side)
{
    QVector<Bar> bars;
    const double cx = side / 2, cy = side / 2;
    const double gate = std::min(1.0, std::max(0.0, (lv - 0.04) * 8));
    for (int i = 0; i < barCount; ++i) {
        const double f = double(i) / barCount;
        const double angle = 2 * kPi * f - kPi / 2;
        const double wave = std::abs(std::sin(3.4 * t + 4 * kPi * f));
        const double length = barMaxLen * lv * (0.28 + 0.72 * wave);
        const double alpha = gate * (0.5 + 0.5 * wave);
        if (!(alpha > 0.01 && length > 0.5))
            continue;
        const double grey = 0.58 + 0.34 * std::abs(std::cos(2 * kPi * f));
        const QPointF from(cx + std::cos(angle) * barInner, cy + std::sin(angle) * barInner);
        const QPointF to(cx + std::cos(angle) * (barInner + length), cy + std::sin(angle) * (barInner + length));
        bars.append({i, QLineF(from, to), grey, alpha});
    }
    return bars;
}

OverlayContentView::Look OverlayContentView::look(const DictationState &state, double publishedLevel)
{
    Look look;
    look.recording = state.is(K::recording);
    const double lv = look.recording ? AudioMeterMath::clamp(publishedLevel) : 0.0;
    look.level = lv;
    look.glowOpacity = 0.2 + 0.16 * lv;
    look.glowBlur = 12 + 6 * lv;
    look.pulseScale = 0.6 + 0.9 * lv;
    look.pulseLineOpacity = std::max(0.0, 0.55 * lv);
    look.pulseLayerOpacity = std::max(0.0, 1 - 0.5 * lv);
    look.micShadowOpacity = 0.32 + 0.2 * lv;
    look.iconScale = look.recording ? 1 + 0.06 * lv : 1.0;
    look.accentShadowOpacity = look.recording ? 0.36 + 0.2 * lv : 0.15;
    return look;
}

QString OverlayContentView::helpMessage(const DictationState &state, AppLanguage language)
{
    switch (state.kind()) {
    case K::idle: return QString();
    case K::recording: return L10n::text(L10n::Key::overlayListening, language);
    case K::transcribing: return L10n::text(L10n::Key::overlayTranscribing, language);
    case K::optimizingQuality: return L10n::text(L10n::Key::overlayOptimizingQuality, language);
    case K::refining: return L10n::text(L10n::Key::overlayRefining, language);
    case K::pasting: return L10n::text(L10n::Key::overlayPasting, language);
    case K::done: return L10n::text(L10n::Key::overlayDone, language);
    case K::error: return state.message();
    }
    return QString();
}

QString OverlayContentView::symbolName(const DictationState &state)
{
    switch (state.kind()) {
    case K::idle: return QStringLiteral("mic.fill");
    case K::optimizingQuality: return QStringLiteral("dial.high.fill");
    case K::refining: return QStringLiteral("sparkles");
    case K::pasting: return QStringLiteral("doc.on.clipboard.fill");
    case K::done: return QStringLiteral("checkmark.circle.fill");
    case K::error: return QStringLiteral("exclamationmark.triangle.fill");
    case K::recording:
    case K::transcribing: break;
    }
    return QString();
}

double OverlayContentView::referenceTime()
{
    // 2001-01-01 00:00:00 UTC in Unix seconds.
    return QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0;
}

void OverlayContentView::onStateChanged()
{
    if (!m_viewModel)
        return;
    setToolTip(helpMessage(m_viewModel->state(), m_viewModel->language()));
    // A new look pops in on the state spring; the same state shown again does not flicker.
    if (m_viewModel->state().kind() != m_shownKind) {
        m_shownKind = m_viewModel->state().kind();
        m_statePresence.jumpTo(0);
        m_statePresence.setTarget(1);
    }
    if (!m_viewModel->state().is(K::recording))
        m_level.jumpTo(0);
    updateTimer();
    update();
}

void OverlayContentView::onLanguageChanged()
{
    if (m_viewModel)
        setToolTip(helpMessage(m_viewModel->state(), m_viewModel->language()));
}

void OverlayContentView::onLevelChanged()
{
    if (!m_viewModel)
        return;
    m_level.setTarget(AudioMeterMath::clamp(m_viewModel->audioLevel()));
    updateTimer();
    update();
}

void OverlayContentView::updateTimer()
{
    // A hidden overlay costs nothing, whatever state it was last shown with.
    const bool visible = isVisible();
    const bool recording = m_viewModel && m_viewModel->state().is(K::recording);
    const bool spinning = m_viewModel && m_viewModel->state().is(K::transcribing);
    const bool springing = !m_statePresence.isSettled() || (recording && !m_level.isSettled());
    if (visible && (recording || springing)) {
        m_frameTimer.setInterval(1000 / 60);
    } else if (visible && spinning) {
        m_frameTimer.setInterval(1000 / 12); // the spinner steps twelve times a second
    } else {
        m_frameTimer.stop();
        return;
    }
    if (!m_frameTimer.isActive()) {
        m_lastFrameMs = m_clock.elapsed();
        m_frameTimer.start();
    }
}

void OverlayContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void OverlayContentView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void OverlayContentView::onFrame()
{
    const qint64 now = m_clock.elapsed();
    const double dt = std::min(0.1, (now - m_lastFrameMs) / 1000.0);
    m_lastFrameMs = now;
    m_level.advance(dt);
    m_statePresence.advance(dt);
    m_spinnerAngle = std::fmod(m_spinnerAngle + dt * 360.0, 360.0);
    updateTimer();
    update();
}

void OverlayContentView::paintEvent(QPaintEvent *)
{
    if (!m_viewModel)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look current = look(m_viewModel->state(), m_level.value());
    const double presence = std::clamp(m_statePresence.value(), 0.0, 1.2);
    if (current.recording) {
        painter.save();
        painter.setOpacity(std::min(1.0, presence));
        paintGlow(painter, current);
        paintRing(painter, current.level, referenceTime());
        painter.restore();
    }
    paintIcon(painter, current, presence);
}

void OverlayContentView::paintGlow(QPainter &painter, const Look &look)
{
    const double dpr = devicePixelRatioF();
    QImage glow(QSize(int(panelSize * dpr), int(panelSize * dpr)), QImage::Format_ARGB32_Premultiplied);
    glow.setDevicePixelRatio(dpr);
    glow.fill(Qt::transparent);
    {
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(panelSize / 2, panelSize / 2);
        QRadialGradient gradient(centre, 60);
        gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, float(look.glowOpacity)));
        gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(centre, 60, 60);
    }
    MurmoPainting::blur(glow, look.glowBlur * dpr);
    painter.drawImage(QPointF(0, 0), glow);
}

void OverlayContentView::paintRing(QPainter &painter, double lv, double t)
{
    const QVector<Bar> bars = levelRingBars(lv, t, panelSize);
    for (const Bar &bar : bars) {
        QPen pen(QColor::fromRgbF(float(bar.grey), float(bar.grey), float(bar.grey), float(bar.alpha)));
        pen.setWidthF(barWidth);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(bar.line);
    }
}

QImage OverlayContentView::shadowOf(const QImage &shape, const QColor &color, double radius) const
{
    const double dpr = shape.devicePixelRatio();
    QImage shadow(shape.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(Qt::transparent);
    QPainter p(&shadow);
    p.drawImage(0, 0, shape);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shadow.rect(), color);
    p.end();
    MurmoPainting::blur(shadow, radius * dpr);
    return shadow;
}

void OverlayContentView::paintIcon(QPainter &painter, const Look &look, double presence)
{
    const DictationState state = m_viewModel->state();
    const double dpr = devicePixelRatioF();
    QImage layer(QSize(int(kIconCanvas * dpr), int(kIconCanvas * dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    const QPointF centre(kIconCanvas / 2, kIconCanvas / 2);

    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    auto drawSymbol = [&](const QImage &symbol, const QColor &shadowColor, double shadowRadius) {
        const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
        const QPointF topLeft = centre - QPointF(size.width() / 2, size.height() / 2);
        p.drawImage(topLeft, shadowOf(symbol, shadowColor, shadowRadius));
        p.drawImage(topLeft, symbol);
    };

    if (state.is(K::recording)) {
        // The pulse ring grows and fades as the voice gets louder.
        p.save();
        p.setOpacity(look.pulseLayerOpacity);
        p.translate(centre);
        p.scale(look.pulseScale, look.pulseScale);
        QPen ring(QColor::fromRgbF(1, 1, 1, float(look.pulseLineOpacity)));
        ring.setWidthF(2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 21, 21);
        p.restore();

        // The microphone: white at the top fading into the cloud colour.
        const double side = MurmoSymbols::sizeForFont(22);
        QImage mic = MurmoSymbols::image(QStringLiteral("mic.fill"), side, Qt::white, dpr).copy();
        {
            QPainter tint(&mic);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            QLinearGradient fill(0, 0, 0, mic.height());
            fill.setColorAt(0, Qt::white);
            fill.setColorAt(1, withOpacity(MurmoPalette::cloud().resolved(this), 0.9));
            tint.fillRect(mic.rect(), fill);
        }
        drawSymbol(mic, QColor::fromRgbF(1, 1, 1, float(look.micShadowOpacity)), 5);
    } else if (state.is(K::transcribing)) {
        // A small indeterminate spinner: twelve spokes, the leading one brightest.
        const QColor tint = MurmoPalette::frost().resolved(this);
        const int spokes = 12;
        const int lead = int(m_spinnerAngle / (360.0 / spokes)) % spokes;
        auto paintSpokes = [&](QPainter &target, const QColor &colourOverride, bool useOverride) {
            target.save();
            target.translate(centre);
            for (int i = 0; i < spokes; ++i) {
                const int age = (lead - i + spokes) % spokes;
                QColor c = useOverride ? colourOverride : tint;
                c.setAlphaF(float(c.alphaF() * (1.0 - age * 0.07)));
                QPen pen(c);
                pen.setWidthF(1.8);
                pen.setCapStyle(Qt::RoundCap);
                target.setPen(pen);
                const double a = 2 * kPi * i / spokes - kPi / 2;
                target.drawLine(QPointF(std::cos(a) * 4.2, std::sin(a) * 4.2), QPointF(std::cos(a) * 8, std::sin(a) * 8));
            }
            target.restore();
        };
        QImage spinner(layer.size(), QImage::Format_ARGB32_Premultiplied);
        spinner.setDevicePixelRatio(dpr);
        spinner.fill(Qt::transparent);
        {
            QPainter s(&spinner);
            s.setRenderHint(QPainter::Antialiasing);
            paintSpokes(s, QColor(), false);
        }
        p.drawImage(QPointF(0, 0), shadowOf(spinner, QColor::fromRgbF(0, 0, 0, 0.33f), 2));
        p.drawImage(QPointF(0, 0), spinner);
    } else {
        const SymbolStyle style = symbolStyle(state.kind());
        const QColor fill = QColor::fromRgbF(1, 1, 1, float(style.fillOpacity));
        const QColor shadowBase = style.shadowColor ? style.shadowColor->resolved(this) : QColor(Qt::white);
        const QImage symbol = MurmoSymbols::image(symbolName(state), MurmoSymbols::sizeForFont(style.pointSize), fill, dpr);
        drawSymbol(symbol, withOpacity(shadowBase, style.shadowOpacity), style.shadowRadius);
    }
    p.end();

    // Whatever the state: scale, then the accent shadow and a dark contact shadow.
    QColor accent(Qt::white);
    switch (state.kind()) {
    case K::idle:
    case K::recording: accent = Qt::white; break;
    case K::transcribing:
    case K::optimizingQuality:
    case K::refining:
    case K::pasting: accent = MurmoPalette::cloud().resolved(this); break;
    case K::done: accent = MurmoPalette::frost().resolved(this); break;
    case K::error: accent = MurmoPalette::smoke().resolved(this); break;
    }
    const QImage accentShadow = shadowOf(layer, withOpacity(accent, look.accentShadowOpacity), 8);
    const QImage contactShadow = shadowOf(layer, QColor::fromRgbF(0, 0, 0, 0.28f), 4);

    const double pop = 0.85 + 0.15 * presence;
    painter.save();
    painter.setOpacity(std::clamp(presence, 0.0, 1.0));
    painter.translate(panelSize / 2, panelSize / 2);
    painter.scale(look.iconScale * pop, look.iconScale * pop);
    const QPointF origin(-kIconCanvas / 2, -kIconCanvas / 2);
    painter.drawImage(origin + QPointF(0, 2), contactShadow);
    painter.drawImage(origin + QPointF(0, 3), accentShadow);
    painter.drawImage(origin, layer);
    painter.restore();
}
