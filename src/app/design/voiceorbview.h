#pragma once

#include "common/appappearance.h"
#include "design/glasspanel.h"
#include "design/murmotiming.h"

#include <QImage>
#include <QPointer>
#include <QPointF>
#include <QRegion>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class WindowImagePresenter;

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
//
// Laid on a glass panel over the backdrop, the view is opaque: it draws its
// frames over a copy of what the panel shows beneath it, taken anew only when
// that changes, so the panel is not repainted under every frame. There it
// also has a window of its own, and its frames go straight onto it: the
// page's window is neither repainted nor flushed for them.
class VoiceOrbView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive WRITE setActive)
    Q_PROPERTY(double level READ level WRITE setLevel)

public:
    explicit VoiceOrbView(QWidget *parent = nullptr);
    VoiceOrbView(bool isActive, double level, QWidget *parent = nullptr);
    // `presenter` puts the opaque frames onto the view's own window; without
    // one every frame is an ordinary repaint.
    VoiceOrbView(bool isActive, double level, QWidget *parent, std::unique_ptr<WindowImagePresenter> presenter);
    ~VoiceOrbView() override;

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
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateFrames();
    void nextFrame();
    // Composes the frame and puts it onto the view's window. False where it
    // must be an ordinary repaint instead.
    bool presentFrame();
    void composeFrame(double dpr, bool grounded);
    // Its own window is not clipped by the page's scrolling as its drawing
    // is: shaped to the part that shows, so it never covers what lies
    // around the viewport. Watches the ancestors that move it.
    void watchAncestors();
    void shapeToShown();
    QPointF boxOrigin() const;
    // The same for a device pixel ratio already at hand (asking a widget
    // for it walks up to its window).
    QPointF boxOrigin(double dpr) const;
    QRect boxRect() const;
    // Opaque over a glass panel that paints its own ground, see-through elsewhere.
    void updateOpacity();
    // The panel's drawing beneath this view, taken anew when it changed. False
    // where there is none to take.
    bool ensureGround(double dpr);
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
    QImage m_frame;
    // Whether all of the drawing box shows; unknown since the last move.
    std::optional<bool> m_boxWhollyShown;
    QImage m_ground;
    quint64 m_groundVersion = 0; // counts changes of m_ground's pixels
    // The ground under the box alone, opaque, laid under each frame with
    // one copy; taken again from m_ground when that changes.
    QImage m_boxGround;
    quint64 m_boxGroundVersion = 0;
    QPoint m_boxGroundAt;
    std::optional<GlassPanel::GroundState> m_groundState;
    QRect m_groundGeometry;
    QRegion m_groundMoved; // where the panel moved its bands since
    QMetaObject::Connection m_groundChanged;
    std::unique_ptr<WindowImagePresenter> m_presenter;
    QVector<QPointer<QWidget>> m_watched;
    bool m_shapePending = false;
};
