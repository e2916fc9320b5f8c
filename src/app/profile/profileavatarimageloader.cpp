#include "profile/profileavatarimageloader.h"

#include "profile/profileavatarstorage.h"
#include "settings/settingsstore.h"

namespace {

// Far above what a 96-pixel JPEG takes; a file swapped in for the thumbnail
// is not read whole.
constexpr qint64 maxThumbnailFileBytes = 2 * 1024 * 1024;
constexpr int maxThumbnailSide = 1024;

} // namespace

QImage ProfileAvatarImageLoader::thumbnailImage(SettingsStore &settings)
{
    const auto path = settings.resolvedCustomAvatarThumbnailURL();
    if (!path)
        return QImage();
    return loadThumbnailFile(*path);
}

QImage ProfileAvatarImageLoader::loadThumbnailFile(const QString &path)
{
    const auto read = ProfileAvatarStorage::readRegularFile(path, maxThumbnailFileBytes);
    if (read.status != ProfileAvatarStorage::FileRead::Status::ok)
        return QImage();
    return ProfileAvatarStorage::decodeScaled(read.bytes, maxThumbnailSide);
}

ProfileAvatarNotifier *ProfileAvatarImageLoader::notifier()
{
    static ProfileAvatarNotifier *instance = new ProfileAvatarNotifier;
    return instance;
}
