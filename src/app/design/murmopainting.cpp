#include "design/murmopainting.h"

#include <QCache>
#include <QColor>
#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <array>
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
    painter->fillPath(continuousRoundedRect(rect, radius), fill);
    strokeOutline(*painter, rect, radius, { stroke });
}

void MurmoPainting::strokeOutline(QPainter &painter, const QRectF &rect, double radius,
                                  std::initializer_list<QColor> colors)
{
    const QPainterPath outline = continuousRoundedRect(rect, radius, 0.5);
    for (const QColor &color : colors)
        painter.strokePath(outline, QPen(color, 1.0));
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

void MurmoPainting::fillRoundCappedLine(QPainter &painter, const QLineF &line, double width, const QColor &color)
{
    const double length = line.length();
    const double r = width / 2;
    // A line of no length draws nothing, as with a pen.
    if (!(r > 0) || !(length > 0))
        return;
    // Each end a half circle of kSteps segments, whose corners lie on the
    // circle and whose sides a little inside it: at eight, 2 % of the
    // radius, a twentieth of a pixel for the bars drawn here.
    constexpr int kSteps = 8;
    static const auto turns = [] {
        std::array<QPointF, kSteps + 1> t{};
        for (int i = 0; i <= kSteps; ++i) {
            const double a = M_PI * i / kSteps;
            t[size_t(i)] = QPointF(std::cos(a), std::sin(a));
        }
        return t;
    }();
    const QPointF along = (line.p2() - line.p1()) / length;
    const QPointF across(-along.y(), along.x());
    std::array<QPointF, 2 * (kSteps + 1)> points;
    size_t n = 0;
    // Around p2 from one side to the other, then back around p1.
    for (const QPointF &t : turns)
        points[n++] = line.p2() + r * (t.y() * along + t.x() * across);
    for (const QPointF &t : turns)
        points[n++] = line.p1() - r * (t.y() * along + t.x() * across);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(points.data(), int(points.size()));
    painter.restore();
}

void MurmoPainting::drawImageByRects(QPainter &painter, const QRegion &region, QPointF imageOrigin, const QImage &image)
{
    const double dpr = image.devicePixelRatio();
    for (const QRect &r : region) {
        const QRectF source((QPointF(r.topLeft()) - imageOrigin) * dpr, QSizeF(r.size()) * dpr);
        painter.drawImage(QRectF(r), image, source);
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
