/*
 * Reveals a path by calling ShowItems on the FileManager1 D-Bus service, asynchronously and with a
 * 15 s timeout. An error reply or a disconnected bus falls back to opening the path's parent
 * folder through the folder opener. Each reveal ends in one revealFinished signal followed, when
 * given, by one call to done.
 */
#include "platform/freedesktopfilereveal.h"

#include "platform/platformlogging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
// A file manager started by D-Bus activation can take a few seconds to come up.
constexpr int kCallTimeoutMs = 15000;
} // namespace

FreedesktopFileReveal::FreedesktopFileReveal(QDBusConnection bus, FolderOpener openFolder, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_openFolder(openFolder ? std::move(openFolder) : FolderOpener([](const QUrl &url) {
                       return QDesktopServices::openUrl(url);
                   }))
{
}

QString FreedesktopFileReveal::fileUri(const QString &path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(QDir::cleanPath(path)).toEncoded());
}

void FreedesktopFileReveal::reveal(const QString &path, Done done)
{
    // Without a bus the fallback runs synchronously, so done is called before reveal returns.
    if (!m_bus.isConnected()) {
        openContainingFolder(path, done);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
    // The second argument is the startup id, left empty.
    call << QStringList{ fileUri(path) } << QString();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    // path and done are captured by value, so they remain valid once reveal has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path, done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError()) {
            qCInfo(lcPlatform).noquote() << "no file manager took the reveal:" << w->error().name();
            openContainingFolder(path, done);
            return;
        }
        emit revealFinished(path, true);
        if (done)
            done(Outcome::shownByFileManager);
    });
}

void FreedesktopFileReveal::openContainingFolder(const QString &path, const Done &done)
{
    // The parent of the cleaned path: "/a/b/c.txt" gives "/a/b", and a folder "/a/b/" gives "/a".
    const QString folder = QFileInfo(QDir::cleanPath(path)).absolutePath();
    bool opened = false;
    // Only ever a folder: an opener given a file would launch it.
    if (QFileInfo(folder).isDir())
        opened = m_openFolder(QUrl::fromLocalFile(folder));
    // Fails when the parent folder is missing or when the opener returns false.
    if (!opened)
        qCWarning(lcPlatform) << "could not open the folder of a revealed item";
    emit revealFinished(path, false);
    if (done)
        done(opened ? Outcome::folderOpened : Outcome::failed);
}
