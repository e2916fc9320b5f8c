#include "design/murmosymbols.h"

#include "common/murmologging.h"

#include <QApplication>
#include <QCache>
#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QtDebug>

#include <cmath>

static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

const QString kRoot = QStringLiteral(":/murmo/icons/");
const QString kPlaceholder = QStringLiteral("questionmark.square.dashed");

const QStringList &allNames()
{
    static const QStringList names = [] {
        initIconResources();
        QStringList result;
        const auto entries = QDir(kRoot).entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name);
        for (const QString &file : entries) {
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
    const int px = std::max(1, int(std::lround(size * devicePixelRatio)));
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
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QImage img = image(name, side, tint, dpr);
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter->drawImage(target, img);
}

namespace {

// Draws the symbol at whatever size is asked, from the symbols' own cache.
// Qt's pixmap icons keep their scaled copies in the process-wide pixmap
// cache, whose flush timer then wakes an otherwise idle app half a minute
// after every paint of the tray icon.
class SymbolIconEngine final : public QIconEngine
{
public:
    SymbolIconEngine(QString name, QColor tint) : m_name(std::move(name)), m_tint(std::move(tint)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QRect target(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        if (mode == QIcon::Normal)
            painter->drawImage(target, MurmoSymbols::image(m_name, side, m_tint, dpr));
        else
            painter->drawPixmap(target, scaledPixmap(QSize(side, side) * dpr, mode, state, dpr));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return QPixmap();
        QImage image = MurmoSymbols::image(m_name, side, m_tint, 1.0);
        QPixmap pixmap = QPixmap::fromImage(image);
        if (mode != QIcon::Normal) {
            // Disabled and selected looks come from the style, as for any icon.
            if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
                QStyleOption option;
                option.palette = QGuiApplication::palette();
                const QPixmap generated = app->style()->generatedIconPixmap(mode, pixmap, &option);
                if (!generated.isNull())
                    pixmap = generated;
            }
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : { 16, 22, 24, 32, 48, 64 })
            sizes.append(QSize(size, size));
        return sizes;
    }

    QString key() const override { return QStringLiteral("MurmoSymbol"); }
    QIconEngine *clone() const override { return new SymbolIconEngine(m_name, m_tint); }

private:
    QString m_name;
    QColor m_tint;
};

} // namespace

QIcon MurmoSymbols::icon(const QString &name, const QColor &tint)
{
    return QIcon(new SymbolIconEngine(name, tint));
}
