#pragma once

#include "common/applanguage.h"
#include "common/dictationstate.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QLineF>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <map>
#include <tuple>

class MurmoColor;
class OverlayViewModel;

// A value that follows its target like a damped spring, described the way
// designers give it: the time of one undamped oscillation (response) and the
// damping fraction (1: no overshoot).
class SpringValue
{
public:
    SpringValue(double response, double dampingFraction) : m_response(response), m_damping(dampingFraction) {}

    void setTarget(double target) { m_target = target; }
    void jumpTo(double value)
    {
        m_value = m_target = value;
        m_velocity = 0;
    }
    // Advances by `seconds` (in small steps, so long gaps stay stable).
    void advance(double seconds);
    double value() const { return m_value; }
    double target() const { return m_target; }
    bool isSettled() const;

private:
    double m_response;
    double m_damping;
    double m_value = 0;
    double m_target = 0;
    double m_velocity = 0;
};

// The overlay's drawing: a soft glow, a ring of 24 level bars and a pulsing
// microphone while the user speaks; a spinner or a symbol for the later states.
// No text on screen: the state's text is the tooltip.
//
// A frame is composed from layers rendered once: the glow (a blurred radial
// gradient, one image per blur radius) and, per state, the symbol with its
// own shadow and the two shadows the whole icon casts. Only the level bars
// and the pulse ring with its soft shadows (radial gradients) are drawn anew
// each frame; no blur runs while the level moves.
class OverlayContentView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double panelSize = 150;
    static constexpr int barCount = 24;
    static constexpr double barInner = 32;
    static constexpr double barMaxLen = 22;
    static constexpr double barWidth = 3;

    // One bar of the level ring, in the canvas's coordinates (y downwards).
    struct Bar
    {
        int index;
        QLineF line;
        double grey;  // red = green = blue
        double alpha; // opacity
    };

    // The level-driven quantities of one frame.
    struct Look
    {
        bool recording = false;
        double level = 0;                // the clamped level while recording, else 0
        double glowOpacity = 0;          // centre opacity of the glow
        double glowBlur = 0;
        double pulseScale = 1;
        double pulseLineOpacity = 0;
        double pulseLayerOpacity = 1;
        double micShadowOpacity = 0;
        double iconScale = 1;
        double accentShadowOpacity = 0.15;
    };

    OverlayContentView(OverlayViewModel *viewModel, QWidget *parent = nullptr);

    // Where the window cannot be see-through: a disc of `color` under every
    // frame, filling the view (invalid: nothing beneath).
    void setDisc(const QColor &color);

    // The bars drawn at level `lv` and time `t` (seconds since 2001-01-01 UTC)
    // in a square canvas of `side`; invisible bars are left out.
    static QVector<Bar> levelRingBars(double lv, double t, double side = panelSize);
    static Look look(const DictationState &state, double publishedLevel);
    // The tooltip for a state.
    static QString helpMessage(const DictationState &state, AppLanguage language);
    // The symbol drawn for a state; empty for the recording and transcribing looks.
    static QString symbolName(const DictationState &state);
    // Seconds since 2001-01-01 00:00:00 UTC, the clock the ring's wave runs on.
    static double referenceTime();

    bool isAnimating() const { return m_frameTimer.isActive(); }

    // A reading of the level meter, changed or not. While recording on
    // screen, each reading draws the next frame in its own wakeup.
    void meterTick();

    // Draws one frame as the view shows it, at the sprung `level`, ring time
    // `t` (see referenceTime()) and state presence (0 → 1 as a new state
    // pops in), over what the painter already holds.
    void paintFrame(QPainter *painter, double level, double t, double presence);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void onStateChanged();
    void onLanguageChanged();
    void onLevelChanged();
    void onFrame();
    void updateTimer();
    // An image of a layer, cut to what it covers, and where its top-left
    // corner lies relative to the icon's centre (logical pixels).
    struct Sprite
    {
        QImage image;
        QPointF topLeft;
    };
    // What the icon of one state looks like apart from the pulse ring: the
    // symbol with its own shadow, and the contact and accent shadows the
    // icon casts (the accent one in its colour at full strength).
    struct IconLayers
    {
        Sprite symbol;
        Sprite contact;
        Sprite accent;
    };

    void paintGlow(QPainter &painter, const Look &look, double dpr);
    void paintRing(QPainter &painter, const QVector<Bar> &bars);
    void paintIcon(QPainter &painter, const Look &look, double presence, double dpr);
    void paintPulseRing(QPainter &painter, const Look &look) const;
    void paintPulseShadow(QPainter &painter, const Look &look, const QColor &color, double blurRadius);
    void ensureLayers(double dpr);
    const IconLayers &iconLayers(const Look &look, double dpr);
    IconLayers renderIconLayers(DictationState::Kind kind, double micShadowOpacity, int spinnerLead, double dpr) const;
    QColor accentColor(DictationState::Kind kind) const;
    // The image cut to the pixels that hold any colour; `topLeft` says where
    // that part lay in the image.
    static Sprite cut(const QImage &image);
    // The shape's silhouette in `color`, blurred by `radius`, cut.
    static Sprite shadowOf(const QImage &shape, const QColor &color, double radius);

    // The spinner's leading spoke, of twelve.
    int spinnerLead() const;

    QPointer<OverlayViewModel> m_viewModel;
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    qint64 m_lastFrameMs = 0;
    SpringValue m_level{0.35, 0.8};
    SpringValue m_statePresence{0.4, 0.75}; // 0 → 1 when the state changes
    double m_spinnerAngle = 0;
    DictationState::Kind m_shownKind = DictationState::Kind::idle;

    QColor m_discColor;
    QImage m_disc;
    // Rendered layers, for one device pixel ratio and colour scheme.
    double m_layersDpr = 0;
    int m_layersScheme = -1;
    std::map<int, QImage> m_glows;       // by blur radius in half points
    std::map<int, IconLayers> m_icons;   // by state, microphone shadow step and spinner spoke
    // The pulse ring's soft shadows at full strength, while recording: by
    // colour, blur radius and size step.
    std::map<std::tuple<QRgb, int, int>, Sprite> m_pulseShadows;
};
