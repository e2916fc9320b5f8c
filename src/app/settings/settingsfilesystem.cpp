/*
 * Answers the settings store's disk questions through QFileInfo and QStandardPaths and passes the
 * default-location questions on to MurmoDefaultPaths. An empty path is answered false without
 * touching the disk.
 */
#include "settings/settingsfilesystem.h"

#include "core/murmodefaultpaths.h"

#include <QFileInfo>
#include <QStandardPaths>

SettingsFileSystem::~SettingsFileSystem() = default;

bool SettingsFileSystem::isExecutableFile(const QString &path) const
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A folder with the execute bit fails here, because it must also be a regular file.
    return info.isFile() && info.isExecutable();
}

bool SettingsFileSystem::exists(const QString &path) const
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString SettingsFileSystem::applicationSupportDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString SettingsFileSystem::temporaryDirectory() const
{
    return MurmoDefaultPaths::privateTemporaryDirectory();
}

QString SettingsFileSystem::defaultWhisperBinaryPath() const
{
    return MurmoDefaultPaths::defaultWhisperBinaryURL();
}

QString SettingsFileSystem::defaultModelPath() const
{
    // The default model is resolved against the process's current folder, so the result changes
    // with the launch folder.
    return MurmoDefaultPaths::defaultModelURL(MurmoDefaultPaths::currentDirectoryPath());
}
