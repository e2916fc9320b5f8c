// Prints the median time of a settings-store launch over the JSON preferences
// file and of one assignment that is written through to it.
#include "settings/jsonpreferencesbackend.h"
#include "settings/settingsstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class QuietFileSystem : public SettingsFileSystem
{
public:
    QString root;
    QString applicationSupportDirectory() const override { return root; }
    QString defaultWhisperBinaryPath() const override { return root + "/Murmo/tools/whisper-cli"; }
    QString defaultModelPath() const override { return root + "/.models/ggml-large-v3.bin"; }
};

double medianMicroseconds(std::vector<qint64> &nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return nanoseconds[nanoseconds.size() / 2] / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    auto fileSystem = std::make_shared<QuietFileSystem>();
    fileSystem->root = dir.path();
    const QString path = dir.filePath("config/Murmo/preferences.json");

    const int rounds = 200;
    std::vector<qint64> launches;
    std::vector<qint64> assignments;
    std::vector<qint64> clampedAssignments;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto backend = std::make_shared<JsonPreferencesBackend>(path);
        SettingsStore store(backend, fileSystem);
        launches.push_back(timer.nsecsElapsed());

        timer.restart();
        store.setLanguage(i % 2 ? QStringLiteral("en") : QStringLiteral("ro"));
        assignments.push_back(timer.nsecsElapsed());

        timer.restart();
        store.setProcessingTransitionSoundVolume(1.5);
        clampedAssignments.push_back(timer.nsecsElapsed());
    }
    std::printf("settings store over the JSON preferences file (%d rounds, medians)\n", rounds);
    std::printf("  launch (read 28 keys, normalise, one save): %8.1f us\n", medianMicroseconds(launches));
    std::printf("  assignment written through (one save):      %8.1f us\n", medianMicroseconds(assignments));
    std::printf("  out-of-range volume (clamped, one save):    %8.1f us\n", medianMicroseconds(clampedAssignments));
    return 0;
}
