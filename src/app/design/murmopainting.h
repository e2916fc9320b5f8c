#pragma once

#include <initializer_list>

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QRectF>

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
    // colour, each laid over the last.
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

    // Draws the part of `image` over `region` (logical), the image's (0, 0)
    // at `imageOrigin`, a rectangle of the region at a time: a repaint of a
    // few strips copies those strips, not the image's bounding box.
    static void drawImageByRects(QPainter &painter, const QRegion &region, QPointF imageOrigin, const QImage &image);

    // `line` drawn `width` wide with round ends in `color`, as a round-capped
    // pen draws it, but filled as one polygon of a few points per end: a pen
    // sends each end's curves through Qt's stroker, flattened anew every
    // time, which for a ring of level bars redrawn at the meter's pace was
    // most of a frame's drawing. The painter's antialiasing applies.
    static void fillRoundCappedLine(QPainter &painter, const QLineF &line, double width, const QColor &color);

    // The blurred silhouette of a continuous rounded rectangle of `size`
    // filled with `color`, with `blurMargin(blurRadius × dpr)` device pixels of
    // room on every side; the image carries the device pixel ratio. Cached by
    // arguments.
    static QImage shadowImage(QSizeF size, double cornerRadius, const QColor &color,
                              double blurRadius, double devicePixelRatio);
    // Forgets the cached shadows; images still held elsewhere stay valid.
    static void releaseCachedImages();
};
