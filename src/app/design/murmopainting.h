#pragma once

#include <initializer_list>

#include <QColor>
#include <QGradient>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QVector>

class QPainter;
class QRegion;

// Drawing helpers shared by the controls: the continuous-corner rectangle,
// a Gaussian blur for soft layers, and blurred silhouettes for drop shadows.
class MurmoPainting
{
public:
    MurmoPainting() = delete;

    // A rounded rectangle whose corners ease into the straight edges (no
    // curvature jump where the arc meets the side). Each corner spans up to
    // 1.528 × radius along its two edges; `radius` is clamped to the shape.
    static QPainterPath continuousRoundedRect(const QRectF &rect, double radius);
    // The same shape inset by `inset` on every side, its radius shrinking with it.
    static QPainterPath continuousRoundedRect(const QRectF &rect, double radius, double inset);
    // That shape filled with `fill` and edged with a one-point hairline of
    // `stroke` just inside it: the wells, chips and strips of the pages.
    static void fillOutlined(QPainter *painter, const QRectF &rect, double radius, const QColor &fill,
                             const QColor &stroke);
    // One-point hairlines just inside that shape (`inset` 0.5), one for each
    // colour, each laid over the last: the same pixels as stroking the
    // outline path with each colour in turn. On a one-to-one device only the
    // corners are stroked; the straight edges between them are whole pixels,
    // filled. (A whole outline stroked at once hands its blending to the
    // painting thread pool, which costs more than the drawing.)
    static void strokeOutline(QPainter &painter, const QRectF &rect, double radius,
                              std::initializer_list<QColor> colors);

    // Blurs an ARGB32 premultiplied image in place. `radius` is the design's
    // blur radius in device pixels; the spread matches a Gaussian of standard
    // deviation radius ÷ 2 (three box passes).
    static void blur(QImage &image, double radius);
    // An image whose pixels are pages of their own, given back to the system
    // the moment the last copy of it goes. For large layers made on other
    // threads: the allocator keeps what such a thread freed last for its
    // next allocations, where trimming the heap cannot reach it.
    static QImage pagedImage(QSize size, QImage::Format format);
    // The standard deviation, in the same unit, of the Gaussian that blur()
    // of `radius` amounts to (its box passes come in whole pixels).
    static double blurSigma(double radius);
    // How many blurs have run in this process: a blur belongs where its
    // input changes, never in every frame of an animation.
    static quint64 blurCount();

    // How far a blur of `radius` spreads beyond the shape, in the same unit.
    static int blurMargin(double radius);

    // Draws `image` at `at` (logical coordinates), or only the part of it
    // over `region` when `imageOrigin` says where the image's (0, 0) lies,
    // a rectangle of the region at a time. Each piece is drawn in bands of
    // at most 64 device rows: Qt hands a blend of more rows than about a
    // hundred to its thread pool in pieces, waking threads for a few
    // microseconds of work each, which costs more than it saves here.
    static void drawImage(QPainter &painter, QPointF at, const QImage &image);
    static void drawImageByRects(QPainter &painter, const QRegion &region, QPointF imageOrigin, const QImage &image);

    // A straight stroke with round caps.
    struct Segment
    {
        QPointF from;
        QPointF to;
        double width;
        QColor color; // its alpha included
    };
    // Strokes round-capped segments with smoothed edges, as an antialiased
    // pen does. Short strokes at an angle make Qt's rasterizer pass more
    // pieces to its blending than it keeps on the painting thread, so where
    // the painter draws straight into an image of its own (no rotation, no
    // clip but one rectangle on whole device pixels) each pixel's coverage
    // is worked out here and blended in place; elsewhere the painter draws
    // them.
    static void strokeSegments(QPainter &painter, const QVector<Segment> &segments);
    // Fills the disc of `radius` about `centre` with a radial gradient of
    // `stops`, edges unsmoothed (the gradients this is for fade out before
    // their rim), as the painter fills it with a QRadialGradient. Into an
    // image of its own, as for strokeSegments(), the pixels are worked out
    // here, skipping the clear middle of a ring.
    static void fillRadial(QPainter &painter, QPointF centre, double radius, const QGradientStops &stops);

    // The blurred silhouette of a continuous rounded rectangle of `size`
    // filled with `color`, with `blurMargin(blurRadius × dpr)` device pixels of
    // room on every side; the image carries the device pixel ratio. Cached by
    // arguments.
    static QImage shadowImage(QSizeF size, double cornerRadius, const QColor &color,
                              double blurRadius, double devicePixelRatio);
    // Draws that same silhouette over `region` (logical), its image's (0, 0)
    // at `imageOrigin`, straight from the shared blur and its repeated middle
    // lines: no image of the shadow's full size is made, so a card's shadow
    // costs the few pixels it shows.
    static void drawShadow(QPainter &painter, const QRegion &region, QPointF imageOrigin, QSizeF size,
                           double cornerRadius, const QColor &color, double blurRadius, double devicePixelRatio);
    // Forgets the cached shadows; images still held elsewhere stay valid.
    static void releaseCachedImages();
};
