#pragma once

#include "common/appappearance.h"
#include "design/murmotiming.h"

#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <map>

// One bar of the orb's ring, as drawn.
struct VoiceOrbBar
{
    int index;
    double angle;  // radians; −π/2 is straight up, growing clockwise
    double wave;   // |sin(3.4·t + 4π·f)|
    double length; // points
    double alpha;
    double grey;   // the three sRGB channels
    QPointF start; // inner end
    QPointF end;   // outer end
};

// The listening indicator: a soft white halo, a ring of 32 radial bars that
// follow the input level and ripple around the ring, and a shaded core orb
// that breathes while active. Idle, it shows a dimmed, smaller orb alone and
// stops redrawing; active, it draws a frame for each new input level, and
// up to 60 a second on its own while no level comes (easing in and out).
// A frame repaints only the drawing box.
class VoiceOrbView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive WRITE setActive)
    Q_PROPERTY(double level READ level WRITE setLevel)

public:
    explicit VoiceOrbView(QWidget *parent = nullptr);
    VoiceOrbView(bool isActive, double level, QWidget *parent = nullptr);

    bool isActive() const { return m_active; }
    double level() const { return m_level; }
    void setActive(bool active);
    void setLevel(double level);
    // Whether frames are being scheduled (active, or finishing the fade to idle).
    bool isAnimating() const { return m_frames.isActive(); }

    static constexpr double orbDiameter = 56;
    static constexpr int barCount = 32;
    static constexpr double barInner = 34;
    static constexpr double barMaxLen = 30;
    static constexpr double barWidth = 3.5;
    static constexpr double boxSide = 190;
    static constexpr double haloDiameter = 176;
    static constexpr double haloBlur = 14;
    static constexpr double transitionSeconds = 0.5;
    // Frames a second while no level drives them.
    static constexpr int frameMs = 1000 / 60 + 1;
    // How long after a level a frame waits for the next one before drawing
    // on its own: longer than the metering's tick, so a steady stream of
    // levels alone paces the frames.
    static constexpr int levelWaitMs = 40;

    // The geometry the painting uses, pure functions of their arguments.
    // lv: the clamped level when active, else 0 (a NaN level counts as 0).
    static double effectiveLevel(bool active, double level);
    static double gate(double lv);
    // Only the bars that are drawn, in index order, around `centre`.
    static QVector<VoiceOrbBar> bars(double lv, double t, QPointF centre = QPointF(boxSide / 2, boxSide / 2));
    static double orbScale(bool active, double lv, double t);
    static double haloCentreOpacity(double lv);
    static double glowOpacity(bool active, double lv);
    static double glowRadius(bool active, double lv);
    static double orbOpacity(bool active);
    // Seconds since 1 January 2001 00:00:00 UTC, the timeline's clock.
    static double timelineSeconds();

    // Draws one frame into a 190 × 190 box at `topLeft` for time `t`.
    void paintFrame(QPainter *painter, QPointF topLeft, double t);

    QSize sizeHint() const override { return QSize(int(boxSide), int(boxSide)); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateFrames();
    void nextFrame();
    QPointF boxOrigin() const;
    QRect boxRect() const;
    // Layers rendered once and laid on every frame.
    const QImage &haloImage(double dpr);
    const QImage &glowImage(double radius, double dpr);
    const QImage &discImage(AppColorScheme scheme, double dpr);
    const QImage &rimImage(double dpr);

    bool m_active = false;
    double m_level = 0;
    // The animatable values: the level springs, the active state eases.
    MurmoAnimatedValue m_orbLevel{ 0, MurmoAnimatedValue::Curve::spring, 0.35, 0.8 };
    MurmoAnimatedValue m_activeAmount{ 0, MurmoAnimatedValue::Curve::easeInOut, transitionSeconds };
    QTimer m_frames;
    QImage m_halo;
    std::map<int, QImage> m_glows; // by radius in quarter points
    QImage m_disc;
    int m_discScheme = -1;
    QImage m_rim;
};
