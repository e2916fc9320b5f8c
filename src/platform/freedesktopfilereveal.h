#pragma once

#include "platform/filereveal.h"

#include <QDBusConnection>
#include <QObject>
#include <QUrl>

#include <functional>

// Reveals through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems with the item's file URI), which
// Nautilus, Dolphin, Nemo, Caja, Thunar and PCManFM offer. When no file
// manager answers on the bus, the folder that holds the item is opened with
// the desktop's default handler for folders instead; the item itself is never
// handed to an opener.
class FreedesktopFileReveal : public QObject, public FileReveal
{
    Q_OBJECT

public:
    // Opens a folder URL; the real one is QDesktopServices::openUrl.
    using FolderOpener = std::function<bool(const QUrl &folder)>;

    explicit FreedesktopFileReveal(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   FolderOpener openFolder = {}, QObject *parent = nullptr);

    void reveal(const QString &path, Done done = {}) override;

    // The URI the file manager is given: "file://" and the absolute path,
    // percent-encoded.
    static QString fileUri(const QString &path);

signals:
    // After each reveal: whether the file manager took it, or else whether
    // the folder was opened (or could not be).
    void revealFinished(const QString &path, bool shownByFileManager);

private:
    void openContainingFolder(const QString &path, const Done &done);

    QDBusConnection m_bus;
    FolderOpener m_openFolder;
};
