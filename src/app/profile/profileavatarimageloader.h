#pragma once

#include <QImage>
#include <QObject>

class SettingsStore;

// Tells every screen that shows the avatar that the thumbnail's content was
// replaced. An import of a picture of the same type keeps both stored paths,
// so the store publishes nothing; this signal is how the chips learn of it.
class ProfileAvatarNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void thumbnailReplaced();
};

// Loads the custom avatar's thumbnail for the Profile page, the command
// center and the popup. Nothing is cached: every call reads the small file
// again. Main thread (the store may repair a broken avatar while resolving).
class ProfileAvatarImageLoader
{
public:
    ProfileAvatarImageLoader() = delete;

    // The thumbnail, or a null image when there is no custom avatar or its
    // file is not a readable picture. Resolving lets the store drop a broken
    // pair of paths, which it then publishes: call it from a refresh step,
    // never while painting.
    static QImage thumbnailImage(SettingsStore &settings);
    // The same for a file: a regular file of at most 2 MiB decoded within
    // the storage's pixel limits; a FIFO or a device is refused at once.
    static QImage loadThumbnailFile(const QString &path);

    static ProfileAvatarNotifier *notifier();
};
