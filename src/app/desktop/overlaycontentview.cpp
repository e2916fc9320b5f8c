#include "desktop/overlaycontentview.h"

#include "common/audiometermath.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "desktop/overlayviewmodel.h"
#include "settings/l10n/l10n.h"

#include <QDateTime>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kIconCanvas = 110; // room for the pulse ring at full scale and the shadows
constexpr double kPulseRadius = 21;
constexpr double kPulseWidth = 2;
// While recording, the level meter's readings (50 a second) draw the frames;
// the timer only draws should they stop coming.
constexpr int kMeterFallbackMs = 40;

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

QString symbolFor(K kind)
{
    switch (kind) {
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
    bars.reserve(barCount);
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
    case K::done: return state.message().isEmpty() ? L10n::text(L10n::Key::overlayDone, language) : state.message();
    case K::error: return state.message();
    }
    return QString();
}

QString OverlayContentView::symbolName(const DictationState &state)
{
    return symbolFor(state.kind());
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
    if (!m_viewModel->state().is(K::recording)) {
        m_level.jumpTo(0);
        m_pulseShadows.clear();
    }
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
    // While frames run, the next one shows the new level: painting on every
    // level change as well would draw more than 60 frames a second.
    if (!m_frameTimer.isActive())
        update();
}

void OverlayContentView::updateTimer()
{
    // A hidden overlay costs nothing, whatever state it was last shown with.
    const bool visible = isVisible();
    const bool recording = m_viewModel && m_viewModel->state().is(K::recording);
    const bool spinning = m_viewModel && m_viewModel->state().is(K::transcribing);
    const bool springing = !m_statePresence.isSettled() || (recording && !m_level.isSettled());
    int interval = 0;
    if (visible && recording)
        interval = kMeterFallbackMs;
    else if (visible && springing)
        interval = 1000 / 60;
    else if (visible && spinning)
        interval = 1000 / 12; // the spinner steps twelve times a second
    if (interval == 0) {
        m_frameTimer.stop();
        return;
    }
    // setInterval() restarts a running timer: called every frame with the
    // same value, it would push each frame back behind the next one.
    if (m_frameTimer.interval() != interval)
        m_frameTimer.setInterval(interval);
    if (!m_frameTimer.isActive()) {
        m_lastFrameMs = m_clock.elapsed();
        m_frameTimer.start();
    }
}

void OverlayContentView::meterTick()
{
    if (!m_viewModel || !isVisible() || !m_viewModel->state().is(K::recording))
        return;
    // The frame is drawn in this wakeup; the fallback waits a whole interval
    // from it, so it never fires between two readings.
    onFrame();
    m_frameTimer.start();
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

void OverlayContentView::setDisc(const QColor &color)
{
    if (color == m_discColor)
        return;
    m_discColor = color;
    m_disc = QImage();
    update();
}

void OverlayContentView::paintEvent(QPaintEvent *)
{
    if (!m_viewModel)
        return;
    QPainter painter(this);
    // Each frame replaces the whole view: a backing store without an alpha
    // channel (the offscreen platform's) is not cleared beneath it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_discColor.isValid()) {
        // A layer drawn once per scale and laid under each frame.
        const double dpr = devicePixelRatioF();
        if (m_disc.isNull() || !qFuzzyCompare(m_disc.devicePixelRatio(), dpr)) {
            m_disc = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            m_disc.fill(Qt::transparent);
            QPainter disc(&m_disc);
            disc.setRenderHint(QPainter::Antialiasing);
            disc.scale(dpr, dpr);
            disc.setPen(Qt::NoPen);
            disc.setBrush(m_discColor);
            disc.drawEllipse(QRectF(rect()));
            disc.end();
            m_disc.setDevicePixelRatio(dpr);
        }
        painter.drawImage(QPointF(0, 0), m_disc);
    }
    paintFrame(&painter, m_level.value(), referenceTime(), m_statePresence.value());
}

void OverlayContentView::paintFrame(QPainter *painter, double level, double t, double presence)
{
    if (!m_viewModel)
        return;
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : devicePixelRatioF();
    ensureLayers(dpr);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const Look current = look(m_viewModel->state(), level);
    presence = std::clamp(presence, 0.0, 1.2);
    if (current.recording) {
        painter->save();
        painter->setOpacity(std::min(1.0, presence));
        paintGlow(*painter, current, dpr);
        paintRing(*painter, levelRingBars(current.level, t, panelSize));
        painter->restore();
    }
    paintIcon(*painter, current, presence, dpr);
    painter->restore();
}

void OverlayContentView::ensureLayers(double dpr)
{
    const int scheme = int(MurmoPalette::colorScheme(this));
    if (qFuzzyCompare(m_layersDpr, dpr) && m_layersScheme == scheme)
        return;
    m_layersDpr = dpr;
    m_layersScheme = scheme;
    m_glows.clear();
    m_icons.clear();
    m_pulseShadows.clear();
}

void OverlayContentView::paintGlow(QPainter &painter, const Look &look, double dpr)
{
    // A radial gradient from white to clear, blurred; made at full strength
    // once per blur radius (in half points, a step no eye tells apart) and
    // drawn at the level's opacity, which scales every pixel alike.
    const int step = int(std::lround(look.glowBlur * 2));
    auto it = m_glows.find(step);
    if (it == m_glows.end()) {
        QImage glow(QSize(int(panelSize * dpr), int(panelSize * dpr)), QImage::Format_ARGB32_Premultiplied);
        glow.fill(Qt::transparent);
        {
            QPainter p(&glow);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            const QPointF centre(panelSize / 2, panelSize / 2);
            QRadialGradient gradient(centre, 60);
            gradient.setColorAt(0, Qt::white);
            gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(gradient);
            p.drawEllipse(centre, 60, 60);
        }
        MurmoPainting::blur(glow, step / 2.0 * dpr);
        glow.setDevicePixelRatio(dpr);
        it = m_glows.emplace(step, glow).first;
    }
    painter.save();
    painter.setOpacity(painter.opacity() * look.glowOpacity);
    painter.drawImage(QPointF(0, 0), it->second);
    painter.restore();
}

void OverlayContentView::paintRing(QPainter &painter, const QVector<Bar> &bars)
{
    for (const Bar &bar : bars) {
        MurmoPainting::fillRoundCappedLine(
            painter, bar.line, barWidth,
            QColor::fromRgbF(float(bar.grey), float(bar.grey), float(bar.grey), float(bar.alpha)));
    }
}

int OverlayContentView::spinnerLead() const
{
    constexpr int spokes = 12;
    return int(m_spinnerAngle / (360.0 / spokes)) % spokes;
}

OverlayContentView::Sprite OverlayContentView::cut(const QImage &image)
{
    QRect used;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        int left = 0, right = image.width() - 1;
        while (left <= right && qAlpha(line[left]) == 0)
            ++left;
        while (right >= left && qAlpha(line[right]) == 0)
            --right;
        if (left <= right)
            used |= QRect(left, y, right - left + 1, 1);
    }
    const double dpr = image.devicePixelRatio();
    Sprite sprite{image.copy(used), QPointF(used.topLeft()) / dpr};
    sprite.image.setDevicePixelRatio(dpr);
    return sprite;
}

OverlayContentView::Sprite OverlayContentView::shadowOf(const QImage &shape, const QColor &color, double radius)
{
    const double dpr = shape.devicePixelRatio();
    QImage shadow(shape.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    QPainter p(&shadow);
    p.drawImage(0, 0, shape);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shadow.rect(), color);
    p.end();
    MurmoPainting::blur(shadow, radius * dpr);
    shadow.setDevicePixelRatio(dpr);
    return cut(shadow);
}

OverlayContentView::IconLayers OverlayContentView::renderIconLayers(K kind, double micShadowOpacity, int spinnerLead,
                                                                    double dpr) const
{
    QImage layer(QSize(int(kIconCanvas * dpr), int(kIconCanvas * dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    const QPointF centre(kIconCanvas / 2, kIconCanvas / 2);

    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    // A symbol over its own soft shadow, centred.
    auto drawSymbol = [&](const QImage &symbol, const QColor &shadowColor, double shadowRadius) {
        const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
        const QPointF topLeft = centre - QPointF(size.width() / 2, size.height() / 2);
        const Sprite shadow = shadowOf(symbol, shadowColor, shadowRadius);
        p.drawImage(topLeft + shadow.topLeft, shadow.image);
        p.drawImage(topLeft, symbol);
    };

    if (kind == K::recording) {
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
        drawSymbol(mic, QColor::fromRgbF(1, 1, 1, float(micShadowOpacity)), 5);
    } else if (kind == K::transcribing) {
        // A small indeterminate spinner: twelve spokes, the leading one
        // brightest. The overlay is dark in both looks (its disc, or the
        // symbols' dark shadows where windows are see-through), so the
        // spinner is the palette's light end in both: frost of the light look,
        // grey 20 of 255, could not be told from the disc's grey 5.
        const QColor tint = MurmoPalette::frost().dark();
        const int spokes = 12;
        QImage spinner(layer.size(), QImage::Format_ARGB32_Premultiplied);
        spinner.setDevicePixelRatio(dpr);
        spinner.fill(Qt::transparent);
        {
            QPainter s(&spinner);
            s.setRenderHint(QPainter::Antialiasing);
            s.translate(centre);
            for (int i = 0; i < spokes; ++i) {
                const int age = (spinnerLead - i + spokes) % spokes;
                QColor c = tint;
                c.setAlphaF(float(c.alphaF() * (1.0 - age * 0.07)));
                QPen pen(c);
                pen.setWidthF(1.8);
                pen.setCapStyle(Qt::RoundCap);
                s.setPen(pen);
                const double a = 2 * kPi * i / spokes - kPi / 2;
                s.drawLine(QPointF(std::cos(a) * 4.2, std::sin(a) * 4.2), QPointF(std::cos(a) * 8, std::sin(a) * 8));
            }
        }
        const Sprite shadow = shadowOf(spinner, QColor::fromRgbF(0, 0, 0, 0.33f), 2);
        p.drawImage(shadow.topLeft, shadow.image);
        p.drawImage(QPointF(0, 0), spinner);
    } else {
        const SymbolStyle style = symbolStyle(kind);
        const QColor fill = QColor::fromRgbF(1, 1, 1, float(style.fillOpacity));
        const QColor shadowBase = style.shadowColor ? style.shadowColor->resolved(this) : QColor(Qt::white);
        const QImage symbol = MurmoSymbols::image(symbolFor(kind), MurmoSymbols::sizeForFont(style.pointSize), fill, dpr);
        drawSymbol(symbol, withOpacity(shadowBase, style.shadowOpacity), style.shadowRadius);
    }
    p.end();

    // Every layer's position is kept relative to the icon's centre.
    IconLayers layers{cut(layer), shadowOf(layer, QColor::fromRgbF(0, 0, 0, 0.28f), 4),
                      shadowOf(layer, accentColor(kind), 8)};
    for (Sprite *sprite : {&layers.symbol, &layers.contact, &layers.accent})
        sprite->topLeft -= centre;
    return layers;
}

QColor OverlayContentView::accentColor(K kind) const
{
    switch (kind) {
    case K::idle:
    case K::recording: return Qt::white;
    case K::transcribing:
    case K::optimizingQuality:
    case K::refining:
    case K::pasting: return MurmoPalette::cloud().resolved(this);
    case K::done: return MurmoPalette::frost().resolved(this);
    case K::error: return MurmoPalette::smoke().resolved(this);
    }
    return Qt::white;
}

const OverlayContentView::IconLayers &OverlayContentView::iconLayers(const Look &look, double dpr)
{
    const K kind = m_viewModel->state().kind();
    // The microphone's own shadow follows the level; its strength is taken
    // in steps of 0.01 (half a grey level where it is strongest).
    const int micStep = kind == K::recording ? int(std::lround(look.micShadowOpacity * 100)) : 0;
    const int lead = kind == K::transcribing ? spinnerLead() : 0;
    const int key = int(kind) | micStep << 8 | lead << 16;
    auto it = m_icons.find(key);
    if (it == m_icons.end())
        it = m_icons.emplace(key, renderIconLayers(kind, micStep / 100.0, lead, dpr)).first;
    return it->second;
}

namespace {

// How far one device pixel reaches in the painter's coordinates.
double devicePixel(const QPainter &painter)
{
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double scale = std::sqrt(std::abs(painter.worldTransform().determinant()));
    return 1.0 / std::max(1e-6, dpr * scale);
}

// The disc of `radius` about `centre` filled with a radial gradient of
// `stops` that fade out before the rim: no edge to smooth.
void fillRadial(QPainter &painter, QPointF centre, double radius, const QGradientStops &stops)
{
    QRadialGradient gradient(centre, radius);
    gradient.setStops(stops);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

} // namespace

void OverlayContentView::paintPulseRing(QPainter &painter, const Look &look) const
{
    // Stroked with an antialiased pen, the ring's edges reach Qt's raster
    // engine as hundreds of spans a frame, which it hands to its thread pool
    // (about 280 jobs a second): a recording with the overlay cost 5.0-5.8 %
    // of a core instead of 3.8-4.1 %, over the 4.5 % it should stay under.
    // A radial gradient whose stops smooth the edges as the pen does is one
    // span a row.
    const double alpha = look.pulseLineOpacity * look.pulseLayerOpacity;
    if (alpha <= 0.002)
        return;
    const double radius = kPulseRadius * look.pulseScale;
    const double half = kPulseWidth * look.pulseScale / 2;
    const double pixel = devicePixel(painter);
    const double outer = radius + half + pixel;
    const QColor full = QColor::fromRgbF(1, 1, 1, float(alpha));
    const QColor none = QColor::fromRgbF(1, 1, 1, 0);
    const double inner = std::max(0.0, radius - half - pixel / 2);
    const double core = std::max(0.0, radius - half + pixel / 2);
    const double edge = std::max(core, radius + half - pixel / 2);
    fillRadial(painter, QPointF(0, 0), outer,
               {{0, none}, {inner / outer, none}, {core / outer, full}, {edge / outer, full},
                {(radius + half + pixel / 2) / outer, none}, {1, none}});
}

void OverlayContentView::paintPulseShadow(QPainter &painter, const Look &look, const QColor &color,
                                          double blurRadius)
{
    const double strength = color.alphaF() * look.pulseLineOpacity * look.pulseLayerOpacity;
    if (strength <= 0.002)
        return;
    // Drawn as a gradient in every frame, each new strength and size made
    // Qt build the gradient's colour table anew (its cache holds 60): the
    // two shadows took a tenth of a recording's main-thread time, and a
    // recording with the overlay 4.3 % of a core instead of 3.8-4.1 %. Kept
    // as images at full strength instead, for sizes in steps of a fortieth
    // of the ring's (half a point at most, under a blur of two to four), and
    // laid at the strength, which scales every pixel alike.
    const int step = int(std::lround(look.pulseScale * 40));
    const QColor opaque = QColor::fromRgb(color.rgb());
    const auto key = std::make_tuple(opaque.rgb(), int(std::lround(blurRadius * 2)), step);
    auto it = m_pulseShadows.find(key);
    if (it == m_pulseShadows.end()) {
        // The shadow of a thin ring is a soft ring: across it, the ring's
        // width spread by the Gaussian the blur amounts to.
        const double scale = step / 40.0;
        const double radius = kPulseRadius * scale;
        const double halfWidth = kPulseWidth * scale / 2;
        const double dpr = m_layersDpr > 0 ? m_layersDpr : devicePixelRatioF();
        const double sigma = MurmoPainting::blurSigma(blurRadius * dpr) / dpr;
        const double outer = radius + halfWidth + 2.5 * sigma;
        auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
        QGradientStops stops;
        constexpr int steps = 24;
        for (int i = 0; i <= steps; ++i) {
            const double r = outer * i / steps;
            const double cover = phi((r - radius + halfWidth) / sigma) - phi((r - radius - halfWidth) / sigma);
            QColor c = opaque;
            c.setAlphaF(float(std::clamp(cover, 0.0, 1.0)));
            stops.append({double(i) / steps, c});
        }
        stops.last().second.setAlphaF(0);
        const int side = int(std::ceil(2 * outer * dpr)) + 2;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.scale(dpr, dpr);
            const QPointF centre(side / dpr / 2, side / dpr / 2);
            fillRadial(p, centre, outer, stops);
        }
        image.setDevicePixelRatio(dpr);
        it = m_pulseShadows.emplace(key, Sprite{image, -QPointF(side / dpr / 2, side / dpr / 2)}).first;
    }
    painter.save();
    painter.setOpacity(painter.opacity() * strength);
    painter.drawImage(it->second.topLeft, it->second.image);
    painter.restore();
}

void OverlayContentView::paintIcon(QPainter &painter, const Look &look, double presence, double dpr)
{
    const IconLayers &layers = iconLayers(look, dpr);
    const bool recording = m_viewModel->state().is(K::recording);
    const double pop = 0.85 + 0.15 * presence;
    painter.save();
    painter.setOpacity(painter.opacity() * std::clamp(presence, 0.0, 1.0));
    painter.translate(panelSize / 2, panelSize / 2);
    painter.scale(look.iconScale * pop, look.iconScale * pop);
    const double opacity = painter.opacity();

    // The dark contact shadow, then the accent shadow in the state's colour,
    // then the icon: the pulse ring beneath the symbol.
    painter.drawImage(layers.contact.topLeft + QPointF(0, 2), layers.contact.image);
    if (recording) {
        painter.save();
        painter.translate(0, 2);
        paintPulseShadow(painter, look, QColor::fromRgbF(0, 0, 0, 0.28f), 4);
        painter.restore();
    }
    painter.setOpacity(opacity * look.accentShadowOpacity);
    painter.drawImage(layers.accent.topLeft + QPointF(0, 3), layers.accent.image);
    painter.setOpacity(opacity);
    if (recording) {
        painter.save();
        painter.translate(0, 3);
        QColor accent = accentColor(K::recording);
        accent.setAlphaF(float(look.accentShadowOpacity));
        paintPulseShadow(painter, look, accent, 8);
        painter.restore();

        // The pulse ring grows and fades as the voice gets louder.
        paintPulseRing(painter, look);
    }
    painter.drawImage(layers.symbol.topLeft, layers.symbol.image);
    painter.restore();
}
