/*
 * Decides once, at construction, whether updates are configured and, if so, builds the backend and
 * mirrors its two flags through queued calls. The automatic-check switch travels both ways:
 * backend changes arrive through setAutomaticallyChecksForUpdates, which also queues a write-back,
 * and m_lastWrittenBack stops the echo. Writing back is armed only at the end of the constructor,
 * after every connection exists.
 */
#include "settings/appupdater.h"

#include "common/murmologging.h"
#include "settings/feedupdatebackend.h"

#include <QMetaObject>

#ifndef MURMO_VERSION
// Fallback when the build defines no version; it is the current version the feed backend compares
// against.
#define MURMO_VERSION "0.0.0"
#endif

AppUpdater::AppUpdater(const QVariantMap &info, BackendFactory makeBackend, QObject *parent) : QObject(parent)
{
    m_isConfigured = isConfiguredBy(info);
    // Unconfigured: both flags are forced false, no backend is built and checkForUpdates() stays a
    // no-op.
    if (!m_isConfigured) {
        m_canCheckForUpdates = false;
        m_automaticallyChecksForUpdates = false;
        qCInfo(lcUpdates).noquote() << QStringLiteral("%1 updater disabled because %2/%3 are missing.")
                                 .arg(UpdateConfiguration::frameworkName(), UpdateConfiguration::feedURLKey(),
                                      UpdateConfiguration::publicKeyKey());
        return;
    }

    const QUrl feedURL(UpdateConfiguration::trimmedText(info, UpdateConfiguration::feedURLKey()));
    const QString publicKey = UpdateConfiguration::trimmedText(info, UpdateConfiguration::publicKeyKey());
    if (makeBackend)
        m_updaterController = makeBackend(feedURL, publicKey);
    else
        m_updaterController = std::make_unique<FeedUpdateBackend>(feedURL, publicKey, QStringLiteral(MURMO_VERSION));
    UpdateBackend *backend = m_updaterController.get();

    // Read synchronously so the properties hold the backend's values straight after construction,
    // before the queued deliveries run.
    m_canCheckForUpdates = backend->canCheckForUpdates();
    m_automaticallyChecksForUpdates = backend->automaticallyChecksForUpdates();

    // The backend's flags reach this object on a later turn of the event
    // loop, starting with their values as they are now. A delivery to a
    // destroyed updater is dropped with the connection.
    const bool initialCanCheck = backend->canCheckForUpdates();
    const bool initialAutomatic = backend->automaticallyChecksForUpdates();
    // Trace: when the queued call runs, m_writesBack is already true and m_lastWrittenBack empty,
    // so the backend's own automatic value is written back to it once; its echo then equals
    // m_lastWrittenBack and stops there.
    QMetaObject::invokeMethod(
        this, [this, initialCanCheck] { assignCanCheckForUpdates(initialCanCheck); }, Qt::QueuedConnection);
    connect(backend, &UpdateBackend::canCheckForUpdatesChanged, this,
            [this](bool value) { assignCanCheckForUpdates(value); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this, initialAutomatic] { setAutomaticallyChecksForUpdates(initialAutomatic); },
        Qt::QueuedConnection);
    connect(backend, &UpdateBackend::automaticallyChecksForUpdatesChanged, this,
            [this](bool value) { setAutomaticallyChecksForUpdates(value); }, Qt::QueuedConnection);
    connect(backend, &UpdateBackend::updateCheckFinished, this, &AppUpdater::updateCheckFinished,
            Qt::QueuedConnection);
    m_writesBack = true;
}

AppUpdater::~AppUpdater() = default;

bool AppUpdater::isConfiguredBy(const QVariantMap &info)
{
    return !UpdateConfiguration::trimmedText(info, UpdateConfiguration::feedURLKey()).isEmpty()
           && !UpdateConfiguration::trimmedText(info, UpdateConfiguration::publicKeyKey()).isEmpty();
}

void AppUpdater::assignCanCheckForUpdates(bool value)
{
    // An equal value sends nothing, so the queued initial delivery is silent when the synchronous
    // read already stored the same value.
    if (value == m_canCheckForUpdates)
        return;
    emit objectWillChange();
    m_canCheckForUpdates = value;
    emit canCheckForUpdatesChanged(value);
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool value)
{
    if (value != m_automaticallyChecksForUpdates) {
        emit objectWillChange();
        m_automaticallyChecksForUpdates = value;
        emit automaticallyChecksForUpdatesChanged(value);
    }

    // Runs even when the flag did not move, so a value that differs from the last write-back is
    // still passed on.
    if (!m_writesBack || m_lastWrittenBack == value)
        return;
    m_lastWrittenBack = value;
    // The QPointer turns a backend destroyed before the queued call runs into a skipped write.
    QPointer<UpdateBackend> backend = m_updaterController.get();
    QMetaObject::invokeMethod(
        this,
        [backend, value] {
            if (backend)
                backend->setAutomaticallyChecksForUpdates(value);
        },
        Qt::QueuedConnection);
}

void AppUpdater::checkForUpdates()
{
    if (m_updaterController)
        m_updaterController->checkForUpdates();
}
