#include "design/murmopainting.h"

#include <QCache>
#include <QColor>
#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <QTransform>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include <sys/mman.h>

namespace {

// Share of the corner span the control points sit from the corner: the curve's
// middle then passes where a circular arc of the radius would.
constexpr double kSpan = 1.528;
constexpr double kHandle = 0.822;
// The most device rows one blend covers: Qt hands a blend of more rows than
// about a hundred to its thread pool in pieces.
constexpr int kBandRows = 64;

std::atomic<quint64> blurs{0};

// From this size on a blur's second buffer is paged (see pagedImage).
constexpr size_t kPagedBytes = 1024 * 1024;

// floor(sum / window) for every sum a window of 8-bit channels reaches,
// by a multiplication: exact while sum × window < 2^40, far beyond any blur.
class WindowDivider
{
public:
    explicit WindowDivider(int window) : m_magic(((quint64(1) << 40) + quint64(window) - 1) / quint64(window)) {}
    quint32 operator()(int sum) const { return quint32((quint64(sum) * m_magic) >> 40); }

private:
    quint64 m_magic;
};

// One box pass along each row, pixels outside the image counting as
// transparent. Soft layers are mostly transparent: a row is summed only from
// a box short of its first coloured pixel to a box past its last.
void boxBlurRows(const quint32 *src, quint32 *dst, int w, int h, int r)
{
    const WindowDivider divide(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        const quint32 *row = src + size_t(y) * w;
        quint32 *out = dst + size_t(y) * w;
        int first = 0;
        while (first < w && row[first] == 0)
            ++first;
        if (first == w) {
            std::fill(out, out + w, 0u);
            continue;
        }
        int last = w - 1;
        while (row[last] == 0)
            --last;
        const int from = std::max(0, first - r);
        const int to = std::min(w - 1, last + r);
        std::fill(out, out + from, 0u);
        std::fill(out + to + 1, out + w, 0u);
        int sum[4] = { 0, 0, 0, 0 };
        auto add = [&](quint32 p, int sign) {
            sum[0] += sign * int(p & 0xff);
            sum[1] += sign * int((p >> 8) & 0xff);
            sum[2] += sign * int((p >> 16) & 0xff);
            sum[3] += sign * int(p >> 24);
        };
        for (int x = std::max(0, from - r); x <= std::min(w - 1, from + r); ++x)
            add(row[x], 1);
        for (int x = from; x <= to; ++x) {
            out[x] = divide(sum[0]) | (divide(sum[1]) << 8) | (divide(sum[2]) << 16) | (divide(sum[3]) << 24);
            if (x + r + 1 < w)
                add(row[x + r + 1], 1);
            if (x - r >= 0)
                add(row[x - r], -1);
        }
    }
}

// The same pass down every column, for a strip of columns at a time and a
// row at a time, so memory is read in order: the running sums of the strip's
// columns move down together, from a box above the strip's first coloured
// row to a box below its last.
void boxBlurColumns(const quint32 *src, quint32 *dst, int w, int h, int r, std::vector<int> &sums)
{
    constexpr int strip = 64;
    const WindowDivider divide(2 * r + 1);
    sums.resize(size_t(strip) * 4);
    for (int left = 0; left < w; left += strip) {
        const int columns = std::min(strip, w - left);
        auto coloured = [&](int y) {
            const quint32 *row = src + size_t(y) * w + left;
            return std::any_of(row, row + columns, [](quint32 p) { return p != 0; });
        };
        int first = 0;
        while (first < h && !coloured(first))
            ++first;
        int last = h - 1;
        while (last >= first && !coloured(last))
            --last;
        const int from = first < h ? std::max(0, first - r) : h;
        const int to = first < h ? std::min(h - 1, last + r) : h - 1;
        for (int y = 0; y < h; ++y) {
            if (y < from || y > to)
                std::fill(dst + size_t(y) * w + left, dst + size_t(y) * w + left + columns, 0u);
        }
        if (from >= h)
            continue;
        int *sum = sums.data();
        std::fill(sum, sum + size_t(columns) * 4, 0);
        auto add = [&](int y, int sign) {
            const quint32 *row = src + size_t(y) * w + left;
            for (int x = 0; x < columns; ++x) {
                const quint32 p = row[x];
                sum[4 * x] += sign * int(p & 0xff);
                sum[4 * x + 1] += sign * int((p >> 8) & 0xff);
                sum[4 * x + 2] += sign * int((p >> 16) & 0xff);
                sum[4 * x + 3] += sign * int(p >> 24);
            }
        };
        for (int y = std::max(0, from - r); y <= std::min(h - 1, from + r); ++y)
            add(y, 1);
        for (int y = from; y <= to; ++y) {
            quint32 *out = dst + size_t(y) * w + left;
            for (int x = 0; x < columns; ++x) {
                out[x] = divide(sum[4 * x]) | (divide(sum[4 * x + 1]) << 8) | (divide(sum[4 * x + 2]) << 16)
                    | (divide(sum[4 * x + 3]) << 24);
            }
            if (y + r + 1 < h)
                add(y + r + 1, 1);
            if (y - r >= 0)
                add(y - r, -1);
        }
    }
}

// Three box passes of width w approximate a Gaussian of sigma² = (w² − 1) / 4:
// the box radius for a blur radius (sigma = radius / 2), at least one pixel.
int boxRadiusFor(double radius)
{
    const double sigma = radius / 2.0;
    return std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
}

} // namespace

QPainterPath MurmoPainting::continuousRoundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    if (rect.isEmpty())
        return path;
    const double span = std::min({ std::max(0.0, radius) * kSpan, rect.width() / 2, rect.height() / 2 });
    if (span <= 0) {
        path.addRect(rect);
        return path;
    }
    const double h = span * kHandle;
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    path.moveTo(l + span, t);
    path.lineTo(r - span, t);
    path.cubicTo(r - span + h, t, r, t + span - h, r, t + span);
    path.lineTo(r, b - span);
    path.cubicTo(r, b - span + h, r - span + h, b, r - span, b);
    path.lineTo(l + span, b);
    path.cubicTo(l + span - h, b, l, b - span + h, l, b - span);
    path.lineTo(l, t + span);
    path.cubicTo(l, t + span - h, l + span - h, t, l + span, t);
    path.closeSubpath();
    return path;
}

QPainterPath MurmoPainting::continuousRoundedRect(const QRectF &rect, double radius, double inset)
{
    return continuousRoundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset));
}

void MurmoPainting::fillOutlined(QPainter *painter, const QRectF &rect, double radius, const QColor &fill,
                                 const QColor &stroke)
{
    // Filled a band of device rows at a time, each the whole shape clipped
    // to its rows: the same pixels as one fill, none of it on the pool. A
    // row across a rounded corner is several spans of differing coverage,
    // so these bands are half as tall as an image's.
    constexpr int rowsAtOnce = kBandRows / 2;
    const QPainterPath shape = continuousRoundedRect(rect, radius);
    const QTransform device = painter->deviceTransform();
    const QRectF onDevice = device.mapRect(rect);
    if (device.type() > QTransform::TxScale || onDevice.height() <= rowsAtOnce) {
        painter->fillPath(shape, fill);
    } else {
        const QTransform back = device.inverted();
        const double left = std::floor(onDevice.left()), right = std::ceil(onDevice.right());
        const double bottom = std::ceil(onDevice.bottom());
        for (double top = std::floor(onDevice.top()); top < bottom; top += rowsAtOnce) {
            const QRectF rows(left, top, right - left, std::min<double>(rowsAtOnce, bottom - top));
            painter->save();
            painter->setClipRect(back.mapRect(rows), Qt::IntersectClip);
            painter->fillPath(shape, fill);
            painter->restore();
        }
    }
    strokeOutline(*painter, rect, radius, { stroke });
}

void MurmoPainting::strokeOutline(QPainter &painter, const QRectF &rect, double radius,
                                  std::initializer_list<QColor> colors)
{
    const QRectF e = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const double inner = std::max(0.0, radius - 0.5);
    const double span = std::min({ inner * kSpan, e.width() / 2, e.height() / 2 });
    const QTransform device = painter.deviceTransform();
    const auto whole = [](double v) { return v == std::floor(v); };
    // The corners' pieces reach this many pixels into the straight edges,
    // ending on pixel boundaries, where a stroked edge covers whole pixels.
    constexpr int reach = 3;
    const double l = e.left(), t = e.top(), r = e.right(), b = e.bottom();
    const int x0 = int(std::ceil(l + span)) + reach, x1 = int(std::floor(r - span)) - reach;
    const int y0 = int(std::ceil(t + span)) + reach, y1 = int(std::floor(b - span)) - reach;
    const bool pixelAligned = device.type() <= QTransform::TxTranslate && whole(device.dx()) && whole(device.dy())
        && whole(l - 0.5) && whole(t - 0.5) && whole(r - 0.5) && whole(b - 0.5);
    if (!pixelAligned || span <= 0 || x1 <= x0 || y1 <= y0) {
        const QPainterPath outline = continuousRoundedRect(rect, radius, 0.5);
        for (const QColor &color : colors)
            painter.strokePath(outline, QPen(color, 1.0));
        return;
    }
    const double h = span * kHandle;
    QPainterPath corners[4];
    corners[0].moveTo(x1, t);
    corners[0].lineTo(r - span, t);
    corners[0].cubicTo(r - span + h, t, r, t + span - h, r, t + span);
    corners[0].lineTo(r, y0);
    corners[1].moveTo(r, y1);
    corners[1].lineTo(r, b - span);
    corners[1].cubicTo(r, b - span + h, r - span + h, b, r - span, b);
    corners[1].lineTo(x1, b);
    corners[2].moveTo(x0, b);
    corners[2].lineTo(l + span, b);
    corners[2].cubicTo(l + span - h, b, l, b - span + h, l, b - span);
    corners[2].lineTo(l, y1);
    // The whole outline starts where this corner meets the top edge and
    // closes there: the edge's first pixel is blended before the curve's last.
    corners[3].moveTo(l + span, t);
    corners[3].lineTo(x0, t);
    corners[3].moveTo(l, y0);
    corners[3].lineTo(l, t + span);
    corners[3].cubicTo(l, t + span - h, l + span - h, t, l + span, t);
    // Fills of more rows than this at once go to the thread pool too.
    constexpr int rowsAtOnce = 64;
    const int left = int(l), top = int(t), right = int(r), bottom = int(b);
    for (const QColor &color : colors) {
        QPen pen(color, 1.0);
        pen.setCapStyle(Qt::FlatCap);
        for (const QPainterPath &corner : corners)
            painter.strokePath(corner, pen);
        painter.fillRect(QRect(x0, top, x1 - x0, 1), color);
        painter.fillRect(QRect(x0, bottom, x1 - x0, 1), color);
        for (int y = y0; y < y1; y += rowsAtOnce) {
            const int rows = std::min(rowsAtOnce, y1 - y);
            painter.fillRect(QRect(left, y, 1, rows), color);
            painter.fillRect(QRect(right, y, 1, rows), color);
        }
    }
}

int MurmoPainting::blurMargin(double radius)
{
    return int(std::ceil(std::max(0.0, radius) * 1.5)) + 1;
}

double MurmoPainting::blurSigma(double radius)
{
    if (radius <= 0)
        return 0;
    const int width = 2 * boxRadiusFor(radius) + 1;
    return std::sqrt(3.0 * (width * width - 1) / 12.0);
}

namespace {

// The part `source` (device pixels of the image) drawn at `target` (logical).
void drawInBands(QPainter &painter, const QRectF &target, const QImage &image, const QRectF &source)
{
    const double dpr = image.devicePixelRatio();
    for (double top = 0; top < source.height(); top += kBandRows) {
        const double rows = std::min<double>(kBandRows, source.height() - top);
        painter.drawImage(QRectF(target.left(), target.top() + top / dpr, target.width(), rows / dpr), image,
                          QRectF(source.left(), source.top() + top, source.width(), rows));
    }
}

} // namespace

void MurmoPainting::drawImage(QPainter &painter, QPointF at, const QImage &image)
{
    drawInBands(painter, QRectF(at, image.deviceIndependentSize()), image, QRectF(image.rect()));
}

void MurmoPainting::drawImageByRects(QPainter &painter, const QRegion &region, QPointF imageOrigin, const QImage &image)
{
    const double dpr = image.devicePixelRatio();
    for (const QRect &r : region) {
        const QRectF target(r);
        drawInBands(painter, target, image, QRectF((target.topLeft() - imageOrigin) * dpr, target.size() * dpr));
    }
}

namespace {

// The image a painter draws straight into, where its pixels may be worked
// out here instead: ARGB32 premultiplied, not shared, blended over, under no
// rotation or uneven scaling, and clipped to one rectangle on whole device
// pixels at most (`bounds`, in device pixels). Null elsewhere.
QImage *directTarget(QPainter &painter, QRect *bounds)
{
    QPaintDevice *device = painter.device();
    const QTransform transform = painter.deviceTransform();
    QImage *image = device && device->devType() == QInternal::Image ? static_cast<QImage *>(device) : nullptr;
    if (!image || image->format() != QImage::Format_ARGB32_Premultiplied || !image->isDetached()
        || transform.type() > QTransform::TxScale || !qFuzzyCompare(transform.m11(), transform.m22())
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return nullptr;
    }
    *bounds = image->rect();
    if (painter.hasClipping()) {
        // A clip of one rectangle on whole device pixels only narrows what
        // is visited, so a frame drawn again in part matches one drawn whole.
        // (Taken back to device pixels from the painter's own units, which
        // may be scaled: a region there would be rounded.)
        const QRectF rect = transform.mapRect(painter.clipBoundingRect());
        const QRect whole = rect.toRect();
        const auto onPixel = [](double edge, int pixel) { return std::abs(edge - pixel) < 1e-6; };
        if (painter.clipRegion().rectCount() != 1 || !onPixel(rect.left(), whole.left())
            || !onPixel(rect.top(), whole.top()) || !onPixel(rect.right(), whole.x() + whole.width())
            || !onPixel(rect.bottom(), whole.y() + whole.height())) {
            return nullptr;
        }
        *bounds &= whole;
    }
    return image;
}

// `d` × a / 255 on each of a premultiplied pixel's four channels, rounded as
// Qt's own blending rounds it.
inline quint32 byteMul(quint32 d, quint32 a)
{
    quint32 rb = (d & 0xff00ffu) * a;
    rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    quint32 ag = ((d >> 8) & 0xff00ffu) * a;
    ag = (ag + ((ag >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return rb | ag;
}

} // namespace

void MurmoPainting::strokeSegments(QPainter &painter, const QVector<Segment> &segments)
{
    QRect bounds;
    QImage *image = directTarget(painter, &bounds);
    const QTransform transform = painter.deviceTransform();
    if (!image) {
        painter.save();
        for (const Segment &segment : segments) {
            painter.setPen(QPen(segment.color, segment.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
            painter.drawLine(segment.from, segment.to);
        }
        painter.restore();
        return;
    }
    const double scale = transform.m11();
    const double opacity = painter.opacity();
    for (const Segment &segment : segments) {
        // In device pixels, pixel centres at +0.5.
        const QPointF a = transform.map(segment.from);
        const QPointF b = transform.map(segment.to);
        const double half = segment.width * scale / 2;
        const QPointF ab = b - a;
        const double lengthSquared = QPointF::dotProduct(ab, ab);
        const QRect box = QRectF(QPointF(std::min(a.x(), b.x()) - half - 1, std::min(a.y(), b.y()) - half - 1),
                                 QPointF(std::max(a.x(), b.x()) + half + 1, std::max(a.y(), b.y()) + half + 1))
                              .toAlignedRect()
                              .intersected(bounds);
        const double alpha = segment.color.alphaF() * opacity;
        const double red = segment.color.redF() * 255, green = segment.color.greenF() * 255,
                     blue = segment.color.blueF() * 255;
        // Within `inner` of the segment a pixel is covered whole, beyond
        // `outer` not at all; between, by how far it lies inside the edge.
        const double outer = half + 0.5, inner = std::max(0.0, half - 0.5);
        for (int y = box.top(); y <= box.bottom(); ++y) {
            // A slanted bar fills a small part of its box: each row visits
            // only the columns that lie within `outer` of the part of the
            // segment within `outer` of the row, a little beyond the true
            // span, so that no pixel the test below takes is left out.
            const double py = y + 0.5;
            double t0 = 0, t1 = 1;
            if (std::abs(ab.y()) > 1e-9) {
                t0 = (py - outer - a.y()) / ab.y();
                t1 = (py + outer - a.y()) / ab.y();
                if (t0 > t1)
                    std::swap(t0, t1);
                t0 = std::max(t0, 0.0);
                t1 = std::min(t1, 1.0);
                if (t0 > t1)
                    continue;
            } else if (std::abs(py - a.y()) >= outer) {
                continue;
            }
            const double x0 = a.x() + ab.x() * t0, x1 = a.x() + ab.x() * t1;
            int left = std::max(box.left(), int(std::floor(std::min(x0, x1) - outer - 0.5)) - 1);
            int right = std::min(box.right(), int(std::ceil(std::max(x0, x1) + outer - 0.5)) + 1);
            if (std::abs(ab.y()) > 1e-9 && lengthSquared > 0) {
                // Nor beyond `outer` of the bar's line: a slanted bar's
                // row crosses it in a short run, well inside that span.
                const double along = a.x() + ab.x() * (py - a.y()) / ab.y();
                const double across = outer * std::sqrt(lengthSquared) / std::abs(ab.y());
                left = std::max(left, int(std::floor(along - across - 0.5)) - 1);
                right = std::min(right, int(std::ceil(along + across - 0.5)) + 1);
            }
            auto *line = reinterpret_cast<QRgb *>(image->scanLine(y));
            for (int x = left; x <= right; ++x) {
                const QPointF p(x + 0.5, y + 0.5);
                const double t = lengthSquared > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / lengthSquared, 0.0, 1.0) : 0.0;
                const QPointF off = p - (a + ab * t);
                const double distanceSquared = off.x() * off.x() + off.y() * off.y();
                if (distanceSquared >= outer * outer)
                    continue;
                const double cover = distanceSquared <= inner * inner ? 1.0 : outer - std::sqrt(distanceSquared);
                const double sa = alpha * std::min(1.0, cover);
                const QRgb d = line[x];
                const double keep = 1.0 - sa;
                line[x] = qRgba(int(red * sa + qRed(d) * keep + 0.5), int(green * sa + qGreen(d) * keep + 0.5),
                                int(blue * sa + qBlue(d) * keep + 0.5), int(255 * sa + qAlpha(d) * keep + 0.5));
            }
        }
    }
}

void MurmoPainting::fillRadial(QPainter &painter, QPointF centre, double radius, const QGradientStops &stops)
{
    if (!(radius > 0) || stops.isEmpty())
        return;
    QRect bounds;
    QImage *image = directTarget(painter, &bounds);
    if (!image) {
        QRadialGradient gradient(centre, radius);
        gradient.setStops(stops);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, radius, radius);
        painter.restore();
        return;
    }

    // The colour at each of 1024 steps out from the centre, as Qt's own
    // gradient tables hold it: stops interpolated unpremultiplied, then
    // premultiplied with the painter's opacity applied. Qt builds such a
    // table anew for every new set of stops, which costs more than filling
    // a small disc; this one is built for the stops at hand alone.
    constexpr int steps = 1024;
    struct Stop
    {
        double at, red, green, blue, alpha;
    };
    QVarLengthArray<Stop, 32> plain;
    const double opacity = std::clamp(painter.opacity(), 0.0, 1.0);
    for (const QGradientStop &stop : stops) {
        const QColor &c = stop.second;
        plain.append({stop.first, c.redF(), c.greenF(), c.blueF(), c.alphaF() * opacity});
    }
    // Only the steps between the stops around those that show are worked
    // out: a stop fainter than half a level, and all between two such,
    // comes out clear.
    int first = 0, last = int(plain.size()) - 1;
    while (first <= last && plain[first].alpha * 255 < 0.5)
        ++first;
    while (last >= first && plain[last].alpha * 255 < 0.5)
        --last;
    if (first > last)
        return;
    const double from = first > 0 ? plain[first - 1].at : 0.0;
    const double to = last + 1 < plain.size() ? plain[last + 1].at : 1.0;
    const int low = std::clamp(int(std::floor(from * (steps - 1))), 0, steps - 1);
    const int high = std::clamp(int(std::ceil(to * (steps - 1))), low, steps - 1);
    quint32 table[steps];
    int stop = 0;
    int firstVisible = steps, lastVisible = -1;
    for (int i = low; i <= high; ++i) {
        const double t = double(i) / (steps - 1);
        while (stop + 1 < plain.size() && plain[stop + 1].at <= t)
            ++stop;
        Stop colour;
        if (t <= plain.front().at || stop + 1 >= plain.size()) {
            colour = t <= plain.front().at ? plain.front() : plain.back();
        } else {
            const Stop &a = plain[stop], &b = plain[stop + 1];
            const double mix = b.at > a.at ? (t - a.at) / (b.at - a.at) : 1.0;
            colour = {t, a.red + (b.red - a.red) * mix, a.green + (b.green - a.green) * mix,
                      a.blue + (b.blue - a.blue) * mix, a.alpha + (b.alpha - a.alpha) * mix};
        }
        auto byte = [](double v) { return int(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
        table[i] = qRgba(byte(colour.red * colour.alpha), byte(colour.green * colour.alpha),
                         byte(colour.blue * colour.alpha), byte(colour.alpha));
        if (qAlpha(table[i]) != 0) {
            firstVisible = std::min(firstVisible, i);
            lastVisible = i;
        }
    }
    if (lastVisible < 0)
        return;

    // In device pixels, pixel centres at +0.5; a pixel takes the step its
    // distance rounds to. Only the ring of steps that show is visited: the
    // rings and soft rings this fills leave most of their disc clear.
    const QTransform transform = painter.deviceTransform();
    const QPointF c = transform.map(centre);
    const double disc = radius * transform.m11();
    const double scale = (steps - 1) / disc;
    const double inner = std::max(0.0, (firstVisible - 0.5) / scale - 1e-9);
    const double r = std::min(disc, (lastVisible + 0.5) / scale + 1e-9);
    const QRect box = QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r).toAlignedRect() & bounds;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const double dy = y + 0.5 - c.y();
        const double reach = r * r - dy * dy;
        if (reach <= 0)
            continue;
        const double half = std::sqrt(reach);
        const double hole = inner * inner - dy * dy;
        const double holeHalf = hole > 0 ? std::sqrt(hole) : -1;
        auto *line = reinterpret_cast<quint32 *>(image->scanLine(y));
        auto fillSpan = [&](double fromX, double toX) {
            // Pixels whose centres lie in [fromX, toX).
            const int left = std::max(box.left(), int(std::ceil(fromX - 0.5)));
            const int right = std::min(box.right(), int(std::ceil(toX - 0.5)) - 1);
            for (int x = left; x <= right; ++x) {
                const double dx = x + 0.5 - c.x();
                const int i = int(std::sqrt(dx * dx + dy * dy) * scale + 0.5);
                if (i < firstVisible || i > lastVisible)
                    continue;
                const quint32 src = table[i];
                const quint32 a = qAlpha(src);
                if (a == 0)
                    continue;
                line[x] = a == 255 ? src : src + byteMul(line[x], 255 - a);
            }
        };
        if (holeHalf < 0) {
            fillSpan(c.x() - half, c.x() + half);
        } else {
            fillSpan(c.x() - half, c.x() - holeHalf);
            fillSpan(c.x() + holeHalf, c.x() + half);
        }
    }
}

QImage MurmoPainting::pagedImage(QSize size, QImage::Format format)
{
    if (size.isEmpty())
        return QImage();
    const qsizetype bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(size.width()) * bitsPerPixel + 31) / 32 * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    void *pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pixels == MAP_FAILED)
        return QImage(size, format);
    // Where the pages start and how many bytes they hold, for the image's last copy to give back.
    auto *span = new size_t[2]{ reinterpret_cast<size_t>(pixels), bytes };
    return QImage(
        static_cast<uchar *>(pixels), size.width(), size.height(), bytesPerLine, format,
        [](void *info) {
            auto *span = static_cast<size_t *>(info);
            munmap(reinterpret_cast<void *>(span[0]), span[1]);
            delete[] span;
        },
        span);
}

quint64 MurmoPainting::blurCount()
{
    return blurs.load(std::memory_order_relaxed);
}

void MurmoPainting::blur(QImage &image, double radius)
{
    if (radius <= 0 || image.isNull())
        return;
    blurs.fetch_add(1, std::memory_order_relaxed);
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int boxRadius = boxRadiusFor(radius);
    const int w = image.width(), h = image.height();
    // A 32-bit image's lines follow each other without padding: its own
    // pixels are one of the two buffers the passes go back and forth between.
    Q_ASSERT(image.bytesPerLine() == qsizetype(w) * 4);
    auto *pixels = reinterpret_cast<quint32 *>(image.bits());
    // Every pixel of the other is written before it is read. A large one is
    // paged (see pagedImage): blurs of window-sized layers run on other threads.
    const bool large = size_t(w) * size_t(h) * 4 >= kPagedBytes;
    QImage pagedOther = large ? pagedImage(QSize(w, h), QImage::Format_ARGB32_Premultiplied) : QImage();
    std::unique_ptr<quint32[]> ownOther(large ? nullptr : new quint32[size_t(w) * h]);
    quint32 *other = large ? reinterpret_cast<quint32 *>(pagedOther.bits()) : ownOther.get();
    std::vector<int> sums;
    boxBlurRows(pixels, other, w, h, boxRadius);
    boxBlurRows(other, pixels, w, h, boxRadius);
    boxBlurRows(pixels, other, w, h, boxRadius);
    boxBlurColumns(other, pixels, w, h, boxRadius, sums);
    boxBlurColumns(pixels, other, w, h, boxRadius, sums);
    boxBlurColumns(other, pixels, w, h, boxRadius, sums);
}

namespace {

// What a cached shadow image was made for: the blurred source of a
// nine-patch, or the full image made from one. Compared and hashed as the
// numbers they are: every card, button and panel looks its shadow up on
// each repaint, where formatting a text key cost more than drawing.
struct ShadowKey
{
    bool source = false;
    double width = 0;
    double height = 0;
    double cornerRadius = 0;
    QRgb color = 0;
    double blurRadius = 0;
    double dpr = 0;
    bool operator==(const ShadowKey &) const = default;
};

size_t qHash(const ShadowKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.source, key.width, key.height, key.cornerRadius, key.color, key.blurRadius, key.dpr);
}

QCache<ShadowKey, QImage> &shadowCache()
{
    static QCache<ShadowKey, QImage> cache(64 * 1024 * 1024);
    return cache;
}
} // namespace

void MurmoPainting::releaseCachedImages()
{
    shadowCache().clear();
}

namespace {

// The blurred silhouette drawn straight: the shape filled at (margin,
// margin) and blurred.
QImage blurredSilhouette(QSizeF size, double cornerRadius, const QColor &color, double blurRadius, double dpr)
{
    const int margin = MurmoPainting::blurMargin(blurRadius * dpr);
    const QSize px(int(std::ceil(size.width() * dpr)) + 2 * margin, int(std::ceil(size.height() * dpr)) + 2 * margin);
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(margin, margin);
        p.scale(dpr, dpr);
        p.fillPath(MurmoPainting::continuousRoundedRect(QRectF(QPointF(0, 0), size), cornerRadius), color);
    }
    MurmoPainting::blur(image, blurRadius * dpr);
    return image;
}

// `source` with `extraX` copies of its column `atX` put in after it, and
// `extraY` copies of its row `atY`.
QImage stretched(const QImage &source, int atX, int extraX, int atY, int extraY)
{
    if (extraX == 0 && extraY == 0)
        return source;
    QImage image(source.width() + extraX, source.height() + extraY, source.format());
    const int width = source.width();
    for (int y = 0; y < image.height(); ++y) {
        const int from = y <= atY ? y : (y > atY + extraY ? y - extraY : atY);
        const auto *in = reinterpret_cast<const quint32 *>(source.constScanLine(from));
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        std::copy(in, in + atX + 1, out);
        std::fill(out + atX + 1, out + atX + 1 + extraX, in[atX]);
        std::copy(in + atX + 1, in + width, out + atX + 1 + extraX);
    }
    return image;
}

} // namespace

namespace {

// A shadow of any size as a nine-patch: the blur of a shape just long
// enough to have a straight stretch on each side, and where that stretch's
// line (column `middleX`, row `middleY` of `source`) is repeated `extraX`
// and `extraY` times to make the full size.
struct ShadowPatch
{
    QImage source;
    int middleX = 0;
    int extraX = 0;
    int middleY = 0;
    int extraY = 0;
    double dpr = 1;

    // The full image's width and height, in device pixels.
    int width() const { return source.width() + extraX; }
    int height() const { return source.height() + extraY; }
};

ShadowKey shadowKey(bool source, QSizeF size, double cornerRadius, const QColor &color, double blurRadius, double dpr)
{
    return { source, size.width(), size.height(), cornerRadius, color.rgba(), blurRadius, dpr };
}

ShadowPatch shadowPatch(QSizeF size, double cornerRadius, const QColor &color, double blurRadius, double dpr)
{
    // Along a straight edge the blurred silhouette is the same on every line
    // crossing it: it is blurred once for a shape just long enough to have
    // such a line (past the corner's curve and the blur's reach), and that
    // line is repeated to make any length. The shorter shape keeps the
    // fractional part of the size, so its far corner falls on the same
    // sub-pixel place; cards of every size share one blur.
    const int margin = MurmoPainting::blurMargin(blurRadius * dpr);
    const int box = boxRadiusFor(blurRadius * dpr);
    const int reach = int(std::ceil(std::max(0.0, cornerRadius) * kSpan * dpr)) + 3 * box + 2;
    auto extra = [reach](double device) { return std::max(0, int(std::floor(device)) - (2 * reach + 2)); };
    ShadowPatch patch;
    patch.dpr = dpr;
    patch.extraX = extra(size.width() * dpr);
    patch.extraY = extra(size.height() * dpr);
    const QSizeF shorter(size.width() - patch.extraX / dpr, size.height() - patch.extraY / dpr);
    const ShadowKey key = shadowKey(true, shorter, cornerRadius, color, blurRadius, dpr);
    QCache<ShadowKey, QImage> &cache = shadowCache();
    if (QImage *hit = cache.object(key)) {
        patch.source = *hit;
    } else {
        patch.source = blurredSilhouette(shorter, cornerRadius, color, blurRadius, dpr);
        cache.insert(key, new QImage(patch.source),
                     int(std::min<qsizetype>(patch.source.sizeInBytes(), 64 * 1024 * 1024)));
    }
    patch.middleX = margin + int(std::floor(shorter.width() * dpr / 2));
    patch.middleY = margin + int(std::floor(shorter.height() * dpr / 2));
    return patch;
}

// Along one axis of the full image: its three spans (before the repeated
// line, the repeats, after them) and where each begins in the source.
struct PatchSpans
{
    int begin[4];
    int sourceBegin[3];
    bool repeated[3];
};

PatchSpans patchSpans(int middle, int extra, int full)
{
    return { { 0, middle + 1, middle + 1 + extra, full }, { 0, middle, middle + 1 }, { false, true, false } };
}

} // namespace

QImage MurmoPainting::shadowImage(QSizeF size, double cornerRadius, const QColor &color,
                                  double blurRadius, double devicePixelRatio)
{
    QCache<ShadowKey, QImage> &cache = shadowCache();
    const ShadowKey key = shadowKey(false, size, cornerRadius, color, blurRadius, devicePixelRatio);
    if (QImage *hit = cache.object(key))
        return *hit;
    const ShadowPatch patch = shadowPatch(size, cornerRadius, color, blurRadius, devicePixelRatio);
    QImage image = stretched(patch.source, patch.middleX, patch.extraX, patch.middleY, patch.extraY);
    image.setDevicePixelRatio(devicePixelRatio);
    auto *stored = new QImage(image);
    cache.insert(key, stored, int(std::min<qsizetype>(image.sizeInBytes(), 64 * 1024 * 1024)));
    return image;
}

void MurmoPainting::drawShadow(QPainter &painter, const QRegion &region, QPointF imageOrigin, QSizeF size,
                               double cornerRadius, const QColor &color, double blurRadius, double devicePixelRatio)
{
    const ShadowPatch patch = shadowPatch(size, cornerRadius, color, blurRadius, devicePixelRatio);
    const double dpr = devicePixelRatio;
    QImage source = patch.source;
    source.setDevicePixelRatio(dpr);
    const PatchSpans columns = patchSpans(patch.middleX, patch.extraX, patch.width());
    const PatchSpans rows = patchSpans(patch.middleY, patch.extraY, patch.height());
    const QRectF full(0, 0, patch.width(), patch.height());
    for (const QRect &r : region) {
        // The rectangle in the full image's device pixels.
        const QRectF wanted = QRectF((QPointF(r.topLeft()) - imageOrigin) * dpr, QSizeF(r.size()) * dpr) & full;
        if (wanted.isEmpty())
            continue;
        for (int row = 0; row < 3; ++row) {
            const double top = std::max<double>(wanted.top(), rows.begin[row]);
            const double bottom = std::min<double>(wanted.bottom(), rows.begin[row + 1]);
            if (bottom <= top)
                continue;
            for (int column = 0; column < 3; ++column) {
                const double left = std::max<double>(wanted.left(), columns.begin[column]);
                const double right = std::min<double>(wanted.right(), columns.begin[column + 1]);
                if (right <= left)
                    continue;
                // In bands of at most kBandRows device rows, as drawInBands.
                for (double bandTop = top; bandTop < bottom; bandTop += kBandRows) {
                    const double bandBottom = std::min(bottom, bandTop + kBandRows);
                    const QRectF target(imageOrigin + QPointF(left, bandTop) / dpr,
                                        QSizeF(right - left, bandBottom - bandTop) / dpr);
                    const double sx = columns.repeated[column]
                        ? columns.sourceBegin[column]
                        : columns.sourceBegin[column] + (left - columns.begin[column]);
                    const double sy = rows.repeated[row] ? rows.sourceBegin[row]
                                                         : rows.sourceBegin[row] + (bandTop - rows.begin[row]);
                    const QRectF from(sx, sy, columns.repeated[column] ? 1.0 : right - left,
                                      rows.repeated[row] ? 1.0 : bandBottom - bandTop);
                    painter.drawImage(target, source, from);
                }
            }
        }
    }
}
