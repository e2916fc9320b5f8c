/*
 * Builds the update configuration as a dictionary of two keys. The build-time macros default to
 * empty strings. applicationInfo points at murmo-update.json in the executable's directory, and
 * infoFrom lays that file's values over the built-in ones. The key names are function-local
 * statics, so each call returns a reference to the same QString. trimmedText reads a value back
 * only when it is a string.
 */
#include "settings/updatebackend.h"

#include "common/murmologging.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#ifndef MURMO_UPDATE_FEED_URL
// An empty default means "not built in": infoFrom then inserts no key for it at all.
#define MURMO_UPDATE_FEED_URL ""
#endif
#ifndef MURMO_UPDATE_PUBLIC_KEY
#define MURMO_UPDATE_PUBLIC_KEY ""
#endif

UpdateBackend::~UpdateBackend() = default;

const QString &UpdateConfiguration::frameworkName()
{
    // Built once on first use and returned by reference, so callers never bind to a temporary.
    static const QString name = QStringLiteral("MurmoUpdate");
    return name;
}

const QString &UpdateConfiguration::feedURLKey()
{
    static const QString key = QStringLiteral("MURMO_UPDATE_FEED_URL");
    return key;
}

const QString &UpdateConfiguration::publicKeyKey()
{
    static const QString key = QStringLiteral("MURMO_UPDATE_PUBLIC_KEY");
    return key;
}

QVariantMap UpdateConfiguration::applicationInfo()
{
    QString file;
    // applicationDirPath needs a QCoreApplication instance; without one the path stays empty and
    // only the built-in values come back.
    if (QCoreApplication::instance())
        file = QCoreApplication::applicationDirPath() + QStringLiteral("/murmo-update.json");
    return infoFrom(file, QStringLiteral(MURMO_UPDATE_FEED_URL), QStringLiteral(MURMO_UPDATE_PUBLIC_KEY));
}

QVariantMap UpdateConfiguration::infoFrom(const QString &configurationFile, const QString &builtInFeedURL,
                                          const QString &builtInPublicKey)
{
    QVariantMap info;
    // An empty built-in value leaves the key absent rather than present with "", so readers see it
    // as unset.
    if (!builtInFeedURL.isEmpty())
        info.insert(feedURLKey(), builtInFeedURL);
    if (!builtInPublicKey.isEmpty())
        info.insert(publicKeyKey(), builtInPublicKey);
    if (configurationFile.isEmpty())
        return info;

    QFile file(configurationFile);
    // A missing file is silent; only an unreadable or malformed file logs. Every early return
    // still keeps the built-in values.
    if (!file.exists())
        return info;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUpdates).noquote() << "update configuration" << configurationFile
                             << "cannot be read:" << file.errorString();
        return info;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcUpdates).noquote() << "update configuration" << configurationFile << "is not a JSON object; ignored";
        return info;
    }
    const QJsonObject object = document.object();
    // Only these two keys are copied and other members are ignored. A file key overwrites the
    // built-in one whatever its JSON type: {"MURMO_UPDATE_FEED_URL": 5} replaces a built-in URL
    // with a number.
    for (const QString &key : {feedURLKey(), publicKeyKey()}) {
        if (object.contains(key))
            info.insert(key, object.value(key).toVariant());
    }
    return info;
}

QString UpdateConfiguration::trimmedText(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    // A non-string value, such as that JSON number (a double after toVariant), yields empty text
    // rather than its digits.
    if (value.typeId() != QMetaType::QString)
        return QString();
    return value.toString().trimmed();
}
