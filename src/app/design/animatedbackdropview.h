#pragma once

#include "common/appappearance.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QPoint>
#include <QRegion>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <array>
#include <future>
#include <optional>

class MurmoColor;

// The full-window surface behind every Studio page: a diagonal base gradient,
// a veil (screen-blended in the dark scheme, multiplied in the light one), two
// blurred light bands drifting back and forth over 18 s, a 45° line mesh and a
// vignette at the bottom.
//
// Everything that does not move (gradient, veil, mesh, vignette, and the
// blurred, rotated bands themselves) is rendered once per size and scheme, so
// no blur runs while the bands drift.
//
// Where each band is shown is state of its own: a band is moved on once the
// move would change some pixel by `levelsPerStep` grey levels, by
// repainting only where it was and where it now is. The bands are faint and
// soft and drift mostly along their length, so that is a step of a few
// device pixels: a handful of frames a second instead of one for every
// pixel, with no step the eye can tell. The drift is a known function of
// time, so the view wakes only for such a step, at the first twentieth of a
// second by which one is due. Every other paint (a label that changed, a
// window uncovered, a glass card over the backdrop) draws the bands where
// the window shows them, never where the clock alone would put them, so no
// part of a band is left behind.
class AnimatedBackdropView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool drift READ drift NOTIFY driftChanged)

public:
    explicit AnimatedBackdropView(QWidget *parent = nullptr);

    // False until the view is first shown, then true for good.
    bool drift() const { return m_drift; }

    struct Band
    {
        double height;
        double blurRadius;
        double rotationDegrees; // clockwise on screen
        QPointF restOffset;     // while drift is false
        QPointF driftOffset;    // where drift moves it
        const MurmoColor *color;
    };
    static constexpr double driftSeconds = 18.0;
    // The most a step of the drift may change a pixel by, in grey levels.
    static constexpr double levelsPerStep = 2.0;
    // The most a pixel changes, in grey levels, for each device pixel band
    // `index` drifts: across its blurred edges and along its length, in the
    // direction it drifts; for a band of `alpha` in an area `width` device
    // pixels wide with edges blurred by `sigma` device pixels.
    static double levelsPerPixel(int index, double alpha, double width, double sigma);
    // How far (device pixels) band `index` drifts before a surface that
    // shows it at `visibility` (1: the backdrop itself; a glass card shows
    // it dimmed) moves it on: `levelsPerStep` worth of change.
    int bandStep(int index, double visibility = 1.0);
    static constexpr double meshSpacing = 18.0;
    static Band band(int index);

    // The mesh segments (x, 0) → (x + h, h) for x = −h, −h + 18, … ≤ w.
    static QVector<QLineF> meshLines(QSizeF size);
    // The same segments as one path, stroked once.
    static QPainterPath meshPath(QSizeF size);
    // 0 → 1 in the first 18 s after showing, 1 → 0 in the next, eased in and out.
    static double driftProgress(double secondsSinceShown);
    // Offset of band `index` from the centre at a drift progress.
    static QPointF bandOffset(int index, double progress);

    // Seconds since the view was first shown (0 before), unless pinned.
    double elapsedSeconds() const;
    // Pins the drift clock, for screenshots and benchmarks; nullopt releases it.
    void setElapsedOverride(std::optional<double> seconds);

    // For glass panels laid over the backdrop (this view's coordinates):
    // the static ground (gradient, veil and vignette, without the fine mesh
    // a frosted material would blur away), opaque, in device pixels.
    const QImage &ground();
    // The same with the mesh, as the backdrop itself shows it.
    const QImage &groundWithMesh();
    // Changes whenever the cached layers are rendered anew. A backdrop that
    // is hidden (not minimised) lets them go: 0 until it paints again.
    quint64 cacheGeneration() const { return m_cache.generation; }
    // Where each band is: the device pixel of this view at which its image's
    // top-left corner lies.
    using BandPositions = std::array<QPoint, 2>;
    // Where the backdrop shows the bands now.
    const BandPositions &shownBands();
    // Which bands a surface showing them at `shown` (through `visibility`)
    // moves on to `now`: one that drifted its step, and then the other too
    // once it drifted half of its own, so the two share a frame.
    std::array<bool, 2> bandsDue(const BandPositions &shown, const BandPositions &now, double visibility = 1.0);
    static std::array<bool, 2> bandsDue(const BandPositions &shown, const BandPositions &now,
                                        const std::array<int, 2> &steps);
    // How often the drift is looked at, and how far ahead.
    static constexpr int lookMs = 50;
    static constexpr int lookAhead = 40;
    // What band `index` covers at `position`, in this view's coordinates.
    QRegion bandRegion(int index, QPoint position);
    // Draws the two bands at `positions` where they cross `area` (this
    // view's coordinates), at `opacity`. The painter draws in the caller's
    // coordinates; `origin` is where this view's (0, 0) lies in them.
    void paintBands(QPainter *painter, QPointF origin, const QRectF &area, double opacity,
                    const BandPositions &positions);
    // The vignette's alpha at a height of this view (0 in the upper half).
    double vignetteAlpha(double y) const;

    // The backdrop a widget is drawn over: its outermost ancestor backdrop.
    static AnimatedBackdropView *enclosing(const QWidget *widget);
    // Inside another backdrop this one draws nothing and runs no timer.
    bool isDeferred() const { return m_deferred; }

signals:
    void driftChanged(bool drift);
    // A band was moved on: `region` (this view's coordinates) shows it anew.
    // Qt repaints a widget's update without its opaque children (they cover
    // themselves), so what draws the bands over itself (glass panels) is
    // told, and moves its own bands on when they drifted far enough for it.
    void bandsMoved(const QRegion &region);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A band image is drawn in horizontal strips, each only as wide as the
    // band's visible part on those rows: fully transparent parts are never
    // blended, and each strip takes the vignette's attenuation at its height.
    struct BandStrip
    {
        QRect source; // device pixels of the band image
    };
    struct BandImage
    {
        QImage image;
        QPointF centre; // the image's centre point, in its logical coordinates
        QVector<BandStrip> strips;
        double levelsPerPixel = 0; // of drift
    };
    // What the layers are rendered for; the cache and a render ahead are
    // kept only for the view as it is now.
    struct CacheKey
    {
        QSize size;
        double dpr = 0;
        AppColorScheme scheme = AppColorScheme::light;
        bool operator==(const CacheKey &other) const
        {
            return size == other.size && qFuzzyCompare(dpr, other.dpr) && scheme == other.scheme;
        }
    };
    struct Cache
    {
        CacheKey key;
        quint64 generation = 0;
        QImage ground;         // gradient + veil + vignette, opaque
        QImage groundWithMesh; // the same with the mesh overlaid
        double vignetteAlpha = 0;
        std::array<BandImage, 2> bands;
    };

    CacheKey currentKey() const;
    void ensureCache();
    // The layers for `key`, from scratch: pure image work, safe on any thread.
    static Cache renderLayers(const CacheKey &key);
    static BandImage renderBand(int index, const CacheKey &key);
    // Starts rendering the layers on worker threads for the view's present
    // key, unless they are there already or on their way.
    void renderAhead();
    // Takes the layers rendered ahead, waiting for them if need be; they are
    // kept only if they still fit the view.
    void adoptRenderedAhead();
    // Makes `cache` the one the view draws from.
    void useCache(Cache cache);
    std::array<QPoint, 2> bandDevicePositions(double progress) const;
    QRegion bandRegionOf(int index, QPoint position) const;
    void showBandsAsTheyAreNow();
    void drawBandsAt(QPainter &painter, QPointF origin, const std::array<QPoint, 2> &positions,
                     const QRectF &area, double opacity) const;
    void tick();
    // Sets the timer for the first look at which a band will have drifted
    // its step from where it is shown, `now` seconds into the drift.
    void scheduleNextStep(double now);
    void updateDeference();

    bool m_drift = false;
    QElapsedTimer m_clock;
    std::optional<double> m_elapsedOverride;
    QTimer m_timer;
    Cache m_cache;
    CacheKey m_aheadKey;
    std::future<Cache> m_ahead;
    BandPositions m_shown;
    bool m_deferred = false;
};
