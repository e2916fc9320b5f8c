#include "shell/appicon.h"

#include "common/murmologging.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

static void initAppIconResources()
{
    Q_INIT_RESOURCE(appicon);
}

namespace {

// Hands out the icon's one picture, scaled when a window asks for another
// size. Qt's own pixmap icons file every copy they hand out in the
// process-wide pixmap cache, whose flush timer then wakes the idle app half a
// minute after each window (the tray's, the popup's) takes the icon.
class AppIconEngine final : public QIconEngine
{
public:
    explicit AppIconEngine(QPixmap pixmap) : m_pixmap(std::move(pixmap)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap scaled = pixmap(rect.size() * dpr, mode, state);
        scaled.setDevicePixelRatio(dpr);
        const QSize logical = scaled.deviceIndependentSize().toSize();
        painter->drawPixmap(QRect(rect.topLeft() + QPoint((rect.width() - logical.width()) / 2,
                                                          (rect.height() - logical.height()) / 2),
                                  logical),
                            scaled);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const QSize own = m_pixmap.size();
        return own.width() > size.width() || own.height() > size.height() ? own.scaled(size, Qt::KeepAspectRatio)
                                                                           : own;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize actual = actualSize(size, mode, state);
        if (actual == m_pixmap.size())
            return m_pixmap;
        return m_pixmap.scaled(actual, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return { m_pixmap.size() }; }
    QString key() const override { return QStringLiteral("MurmoAppIcon"); }
    QIconEngine *clone() const override { return new AppIconEngine(m_pixmap); }

private:
    QPixmap m_pixmap;
};

} // namespace

QString defaultAppIconResource()
{
    return QStringLiteral(":/murmo/app/murmo.png");
}

bool applyAppIcon(const QString &resource)
{
    initAppIconResources();
    if (!QFile::exists(resource)) {
        qCWarning(lcShell).noquote() << QStringLiteral("application icon %1 is missing from the program's "
                                                       "resources; keeping the default icon")
                                            .arg(resource);
        return false;
    }
    QImageReader reader(resource);
    const QImage image = reader.read();
    if (image.isNull()) {
        qCWarning(lcShell).noquote() << QStringLiteral("application icon %1 could not be read (%2); keeping the "
                                                       "default icon")
                                            .arg(resource, reader.errorString());
        return false;
    }
    QGuiApplication::setWindowIcon(QIcon(new AppIconEngine(QPixmap::fromImage(image))));
    return true;
}
