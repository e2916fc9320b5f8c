#include "design/murmopainting.h"

#include <QCache>
#include <QColor>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

// Share of the corner span the control points sit from the corner: the curve's
// middle then passes where a circular arc of the radius would.
constexpr double kSpan = 1.528;
constexpr double kHandle = 0.822;

std::atomic<quint64> blurs{0};

void boxBlurH(const quint32 *src, quint32 *dst, int w, int h, int stride, int r)
{
    if (r <= 0) {
        std::copy(src, src + size_t(stride) * h, dst);
        return;
    }
    const int window = 2 * r + 1;
    for (int y = 0; y < h; ++y) {
        const quint32 *row = src + size_t(y) * stride;
        quint32 *out = dst + size_t(y) * stride;
        int sum[4] = { 0, 0, 0, 0 };
        auto add = [&](int x, int sign) {
            const quint32 p = x < 0 || x >= w ? 0u : row[x];
            sum[0] += sign * int(p & 0xff);
            sum[1] += sign * int((p >> 8) & 0xff);
            sum[2] += sign * int((p >> 16) & 0xff);
            sum[3] += sign * int(p >> 24);
        };
        for (int x = -r; x <= r; ++x)
            add(x, 1);
        for (int x = 0; x < w; ++x) {
            out[x] = quint32(sum[0] / window) | (quint32(sum[1] / window) << 8)
                | (quint32(sum[2] / window) << 16) | (quint32(sum[3] / window) << 24);
            add(x + r + 1, 1);
            add(x - r, -1);
        }
    }
}

void transpose(const quint32 *src, quint32 *dst, int w, int h, int srcStride, int dstStride)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dst[size_t(x) * dstStride + y] = src[size_t(y) * srcStride + x];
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
    painter->strokePath(continuousRoundedRect(rect, radius, 0.5), QPen(stroke, 1.0));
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

constexpr int kBandRows = 64;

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

void MurmoPainting::strokeSegments(QPainter &painter, const QVector<Segment> &segments)
{
    QPaintDevice *device = painter.device();
    const QTransform transform = painter.deviceTransform();
    QImage *image = device && device->devType() == QInternal::Image ? static_cast<QImage *>(device) : nullptr;
    const bool direct = image && image->format() == QImage::Format_ARGB32_Premultiplied && image->isDetached()
        && !painter.hasClipping() && transform.type() <= QTransform::TxScale
        && qFuzzyCompare(transform.m11(), transform.m22())
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!direct) {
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
    const QRect bounds = image->rect();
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
            auto *line = reinterpret_cast<QRgb *>(image->scanLine(y));
            for (int x = box.left(); x <= box.right(); ++x) {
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
    std::vector<quint32> a(size_t(w) * h), b(size_t(w) * h), t(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        std::copy(line, line + w, a.begin() + size_t(y) * w);
    }
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurH(a.data(), b.data(), w, h, w, boxRadius);
        std::swap(a, b);
    }
    transpose(a.data(), t.data(), w, h, w, h);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurH(t.data(), b.data(), h, w, h, boxRadius);
        std::swap(t, b);
    }
    transpose(t.data(), a.data(), h, w, h, w);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        std::copy(a.begin() + size_t(y) * w, a.begin() + size_t(y + 1) * w, line);
    }
}

QImage MurmoPainting::shadowImage(QSizeF size, double cornerRadius, const QColor &color,
                                  double blurRadius, double devicePixelRatio)
{
    static QCache<QString, QImage> cache(64 * 1024 * 1024);
    const QString key = QStringLiteral("%1x%2/%3/%4/%5/%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(cornerRadius)
                            .arg(color.rgba(), 0, 16)
                            .arg(blurRadius)
                            .arg(devicePixelRatio);
    if (QImage *hit = cache.object(key))
        return *hit;
    const int margin = blurMargin(blurRadius * devicePixelRatio);
    const QSize px(int(std::ceil(size.width() * devicePixelRatio)) + 2 * margin,
                   int(std::ceil(size.height() * devicePixelRatio)) + 2 * margin);
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(margin, margin);
        p.scale(devicePixelRatio, devicePixelRatio);
        p.fillPath(continuousRoundedRect(QRectF(QPointF(0, 0), size), cornerRadius), color);
    }
    blur(image, blurRadius * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    auto *stored = new QImage(image);
    cache.insert(key, stored, int(std::min<qsizetype>(image.sizeInBytes(), 64 * 1024 * 1024)));
    return image;
}
