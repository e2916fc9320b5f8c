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

    explicit OverlayContentView(OverlayViewModel *viewModel, QWidget *parent = nullptr);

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
    void paintGlow(QPainter &painter, const Look &look);
    void paintRing(QPainter &painter, double lv, double t);
    void paintIcon(QPainter &painter, const Look &look, double presence);
    QImage shadowOf(const QImage &shape, const QColor &color, double radius) const;

    QPointer<OverlayViewModel> m_viewModel;
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    qint64 m_lastFrameMs = 0;
    SpringValue m_level{0.35, 0.8};
    SpringValue m_statePresence{0.4, 0.75}; // 0 → 1 when the state changes
    double m_spinnerAngle = 0;
    DictationState::Kind m_shownKind = DictationState::Kind::idle;
};
