/*
 * Maps symbol names to bundled SVG resources and draws them as tinted square images. The list of
 * names is read once from the resource directory, and `contains` and `resourcePath` check against
 * it; unknown names resolve to the placeholder. `image` renders the SVG, recolours it and caches
 * the result. `paint` and `icon` both build on `image`.
 */
#include "design/murmosymbols.h"

#include "common/murmologging.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QSvgRenderer>
#include <QtDebug>

#include <cmath>

// Kept outside the anonymous namespace, since Q_INIT_RESOURCE cannot be used inside one.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

const QString kRoot = QStringLiteral(":/murmo/icons/");
const QString kPlaceholder = QStringLiteral("questionmark.square.dashed");

const QStringList &allNames()
{
    // Built on first call, after the resources are registered, so the directory listing can see
    // them; the placeholder is left out so it never counts as a symbol of its own.
    static const QStringList names = [] {
        initIconResources();
        QStringList result;
        const auto entries = QDir(kRoot).entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name);
        for (const QString &file : entries) {
            // Drops the ".svg" suffix, so "mic.fill.svg" becomes "mic.fill".
            const QString name = file.chopped(4);
            if (name != kPlaceholder)
                result.append(name);
        }
        return result;
    }();
    return names;
}

} // namespace

QStringList MurmoSymbols::names()
{
    return allNames();
}

bool MurmoSymbols::contains(const QString &name)
{
    return allNames().contains(name);
}

QString MurmoSymbols::placeholderName()
{
    return kPlaceholder;
}

QString MurmoSymbols::resourcePath(const QString &name)
{
    if (contains(name))
        return kRoot + name + QStringLiteral(".svg");
    // Each missing name is warned about once, however often it is drawn.
    static QSet<QString> warned;
    if (!warned.contains(name)) {
        warned.insert(name);
        qCWarning(lcDesign).noquote() << "no icon for the symbol" << name << "- drawing a placeholder";
    }
    return kRoot + kPlaceholder + QStringLiteral(".svg");
}

namespace {
QCache<QString, QImage> &renderedSymbols()
{
    // Entries are inserted with the default cost of 1, so up to 400 rendered images are kept.
    static QCache<QString, QImage> cache(400);
    return cache;
}
} // namespace

void MurmoSymbols::releaseCachedImages()
{
    renderedSymbols().clear();
}

QImage MurmoSymbols::image(const QString &name, double size, const QColor &tint, double devicePixelRatio)
{
    QCache<QString, QImage> &cache = renderedSymbols();
    // Size 16 at ratio 2 gives 32 device pixels; the floor of 1 keeps a tiny size from making an
    // empty image.
    const int px = std::max(1, int(std::lround(size * devicePixelRatio)));
    // The ratio is part of the key because images with the same pixel side but different ratios
    // draw at different logical sizes.
    const QString key = name + QLatin1Char('/') + QString::number(px) + QLatin1Char('/')
        + QString::number(tint.rgba(), 16) + QLatin1Char('/') + QString::number(devicePixelRatio);
    if (const QImage *hit = cache.object(key))
        return *hit;

    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QSvgRenderer renderer(resourcePath(name));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&p, QRectF(0, 0, px, px));
        // Keep the rendered shape's coverage, take the colour from the tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), tint);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, new QImage(image));
    return image;
}

void MurmoSymbols::paint(QPainter *painter, const QRectF &rect, const QString &name, const QColor &tint)
{
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    // A painter without a device is treated as ratio 1.
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QImage img = image(name, side, tint, dpr);
    // A 40×20 rect at the origin gives a 20×20 square at (10,0).
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter->drawImage(target, img);
}

QIcon MurmoSymbols::icon(const QString &name, const QColor &tint)
{
    // The sizes menus, lists, message boxes and trays ask for; Qt scales
    // the nearest for any other and makes the disabled look itself.
    QIcon icon;
    // Rendered at ratio 1, so each pixmap's side equals the listed size.
    for (int side : { 16, 22, 24, 32, 48, 64 })
        icon.addPixmap(QPixmap::fromImage(image(name, side, tint)));
    return icon;
}
