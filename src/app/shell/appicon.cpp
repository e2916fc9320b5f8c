/*
 * Sets the application's window icon from a compiled-in Qt resource. The resource is registered
 * first, and a missing or undecodable image leaves Qt's default icon in place with one warning
 * line.
 */
#include "shell/appicon.h"

#include "common/murmologging.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

static void initAppIconResources()
{
    Q_INIT_RESOURCE(appicon);
}

QString defaultAppIconResource()
{
    return QStringLiteral(":/murmo/app/murmo.png");
}

bool applyAppIcon(const QString &resource)
{
    // Registered before the existence check, otherwise a resource not yet registered would read as
    // missing.
    initAppIconResources();
    if (!QFile::exists(resource)) {
        qCWarning(lcShell).noquote() << QStringLiteral("application icon %1 is missing from the program's "
                                                       "resources; keeping the default icon")
                                            .arg(resource);
        return false;
    }
    QImageReader reader(resource);
    const QImage image = reader.read();
    // A null image means decoding failed; reader.errorString() says why and goes into the warning.
    if (image.isNull()) {
        qCWarning(lcShell).noquote() << QStringLiteral("application icon %1 could not be read (%2); keeping the "
                                                       "default icon")
                                            .arg(resource, reader.errorString());
        return false;
    }
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    return true;
}
