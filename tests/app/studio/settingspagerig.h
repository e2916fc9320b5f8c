#pragma once

// A Settings page over a real preferences file in a temporary folder, an
// updater that is not configured unless asked, and a preview that records
// what it is told to play.

#include "settings/appupdater.h"
#include "settings/jsonpreferencesbackend.h"
#include "settings/settingsfilesystem.h"
#include "settings/settingsstore.h"
#include "studio/settingspage.h"
#include "studio/settingssoundpreview.h"

#include "settingstestsupport.h"

#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace SettingsPageTest {

class RecordingPreview : public SettingsSoundPreview
{
public:
    // "stop", or "play <sound> <volume>", in order.
    QStringList calls;
    void stop() override { calls << QStringLiteral("stop"); }
    void play(ProcessingTransitionSound sound, double volume) override
    {
        calls << QStringLiteral("play %1 %2").arg(rawValue(sound)).arg(volume);
    }
};

struct Rig
{
    QTemporaryDir dir;
    std::shared_ptr<TestFileSystem> fileSystem = std::make_shared<TestFileSystem>();
    std::shared_ptr<JsonPreferencesBackend> preferences;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppUpdater> updater;
    std::shared_ptr<RecordingPreview> preview = std::make_shared<RecordingPreview>();
    QList<StudioDestination> navigations;
    std::unique_ptr<SettingsPage> page;

    // `stored` is in the preferences file before the store reads it.
    explicit Rig(AppLanguage language = AppLanguage::en, const QMap<QString, PreferenceValue> &stored = {},
                 std::unique_ptr<AppUpdater> givenUpdater = {})
    {
        // The data folders and the discovered tool and model lie in the test's folder.
        fileSystem->supportDirectory = dir.filePath(QStringLiteral("data"));
        fileSystem->temporaryFolder = dir.filePath(QStringLiteral("tmp"));
        fileSystem->discoveredWhisper = dir.filePath(QStringLiteral("bin/whisper-cli"));
        fileSystem->discoveredModel = dir.filePath(QStringLiteral("models/ggml-base.bin"));
        {
            JsonPreferencesBackend seed(preferencesFile());
            seed.setValue(QStringLiteral("murmo.uiLanguage"), PreferenceValue::text(rawValue(language)));
            for (auto it = stored.begin(); it != stored.end(); ++it)
                seed.setValue(it.key(), it.value());
        }
        preferences = std::make_shared<JsonPreferencesBackend>(preferencesFile());
        settings = std::make_unique<SettingsStore>(preferences, fileSystem);
        updater = givenUpdater ? std::move(givenUpdater) : std::make_unique<AppUpdater>(QVariantMap{});
        page = std::make_unique<SettingsPage>(
            settings.get(), updater.get(), [this](StudioDestination d) { navigations << d; }, preview);
    }

    QString preferencesFile() const { return dir.filePath(QStringLiteral("preferences.json")); }

    // What the preferences file holds for `key`, read afresh from disk.
    PreferenceValue onDisk(const QString &key) const
    {
        return JsonPreferencesBackend(preferencesFile()).value(key);
    }
};

// Chooses an option the way a user does with the keyboard, which sends
// the picker's activation like a click in its menu.
inline bool pick(QComboBox *picker, const QString &rawValue)
{
    const int target = picker->findData(rawValue);
    if (target < 0)
        return false;
    for (int guard = 0; guard < 2 * picker->count() + 2 && picker->currentIndex() != target; ++guard)
        QTest::keyClick(picker, picker->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    return picker->currentIndex() == target;
}

} // namespace SettingsPageTest
