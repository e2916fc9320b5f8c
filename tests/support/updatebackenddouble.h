#pragma once

// The update framework as the updater sees it. Like the real one it notifies
// on every write of its automatic-checks setting, so the echo of a write-back
// comes back; setCanCheck() and setAutomatic() are changes made inside the
// framework (its own settings, its own UI).

#include "settings/appupdater.h"
#include "settings/updatebackend.h"

#include <QList>
#include <QVariantMap>

#include <memory>
#include <optional>

class UpdateBackendDouble : public UpdateBackend
{
public:
    bool canCheck = true;
    bool automatic = true;
    // Every write of the automatic setting, in order.
    QList<bool> writes;
    int checks = 0;
    // When set, a check finishes at once with it.
    std::optional<UpdateCheckResult> result;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        writes << enabled;
        automatic = enabled;
        emit automaticallyChecksForUpdatesChanged(enabled);
    }
    void checkForUpdates() override
    {
        ++checks;
        if (result)
            emit updateCheckFinished(*result);
    }

    void setCanCheck(bool value)
    {
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }
    void setAutomatic(bool enabled)
    {
        automatic = enabled;
        emit automaticallyChecksForUpdatesChanged(enabled);
    }

    // The configuration that makes an updater build its backend.
    static QVariantMap configured()
    {
        return { { UpdateConfiguration::feedURLKey(), QStringLiteral("https://example.org/feed.json") },
                 { UpdateConfiguration::publicKeyKey(), QStringLiteral("KEY") } };
    }
    // A factory handing out backends as `prepare` sets them up, remembering
    // the last one in `made`.
    template <typename Prepare>
    static AppUpdater::BackendFactory factory(UpdateBackendDouble *&made, Prepare prepare)
    {
        return [&made, prepare](const QUrl &, const QString &) {
            auto backend = std::make_unique<UpdateBackendDouble>();
            prepare(*backend);
            made = backend.get();
            return std::unique_ptr<UpdateBackend>(std::move(backend));
        };
    }
    static AppUpdater::BackendFactory factory(UpdateBackendDouble *&made)
    {
        return factory(made, [](UpdateBackendDouble &) {});
    }
};
