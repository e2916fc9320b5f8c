/*
 * Helpers for settings tests. TestFileSystem keeps the real disk but answers the folder and
 * discovery queries from fields a test sets, counting each discovery call. writeFile() puts a file
 * in place with its parent folders, and describe() and toString() turn a PreferenceValue into text
 * so QCOMPARE can print both sides when they differ.
 */
#pragma once

#include "settings/preferencesbackend.h"
#include "settings/settingsfilesystem.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>

Q_DECLARE_METATYPE(PreferenceValue)

// The real disk, with the data folder, the temporary folder and the two
// discovered defaults pointed at places a test chooses.
class TestFileSystem : public SettingsFileSystem
{
public:
    QString supportDirectory;
    QString temporaryFolder;
    QString discoveredWhisper;
    QString discoveredModel;
    // Mutable because the counting overrides are const; a test reads them to see how often
    // discovery ran.
    mutable int whisperDiscoveries = 0;
    mutable int modelDiscoveries = 0;

    QString applicationSupportDirectory() const override { return supportDirectory; }
    QString temporaryDirectory() const override { return temporaryFolder; }
    QString defaultWhisperBinaryPath() const override
    {
        ++whisperDiscoveries;
        return discoveredWhisper;
    }
    QString defaultModelPath() const override
    {
        ++modelDiscoveries;
        return discoveredModel;
    }
};

// Missing parent folders are made first; permissions are applied only when some flag is set, after
// the content is written.
inline bool writeFile(const QString &path, const QByteArray &content = "x", QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
    return true;
}

inline QString describe(const PreferenceValue &value)
{
    switch (value.type()) {
    case PreferenceValue::Type::missing: return QStringLiteral("missing");
    case PreferenceValue::Type::boolean: return QStringLiteral("bool:") + (value.boolValue() ? "true" : "false");
    case PreferenceValue::Type::integer: return QStringLiteral("integer:") + QString::number(value.integerValue());
    // 17 significant digits print doubles that differ as different text, e.g. 0.1 as
    // 0.10000000000000001.
    case PreferenceValue::Type::real: return QStringLiteral("double:") + QString::number(value.realValue(), 'g', 17);
    case PreferenceValue::Type::text: return QStringLiteral("text:") + value.textValue();
    }
    // Reached only for a type value that matches no case above.
    return {};
}

// Found by QTest through argument-dependent lookup.
inline char *toString(const PreferenceValue &value)
{
    // qstrdup allocates with new[], which QTest frees with delete[] after printing.
    return qstrdup(describe(value).toUtf8().constData());
}
