// Prints the median time of a settings-store launch over the JSON preferences
// file (with and without a value to write back) and of assignments that are
// written through to it, or find it already holding their value. Beside
// them, their floors on the same file in the same run: reading it and
// parsing it with QJsonDocument, and writing its bytes atomically with
// QSaveFile, and each figure as a ratio to its floor.
#include "settings/jsonpreferencesbackend.h"
#include "settings/settingsstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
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
    std::vector<qint64> launchesWithSave;
    std::vector<qint64> assignments;
    std::vector<qint64> clampedAssignments;
    std::vector<qint64> unchangedAssignments;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto backend = std::make_shared<JsonPreferencesBackend>(path);
        SettingsStore store(backend, fileSystem);
        launches.push_back(timer.nsecsElapsed());

        timer.restart();
        store.setLanguage(i % 2 ? QStringLiteral("en") : QStringLiteral("ro"));
        assignments.push_back(timer.nsecsElapsed());

        store.setProcessingTransitionSoundVolume(0.5);
        timer.restart();
        store.setProcessingTransitionSoundVolume(1.5);
        clampedAssignments.push_back(timer.nsecsElapsed());

        timer.restart();
        store.setProcessingTransitionSoundVolume(1.0);
        unchangedAssignments.push_back(timer.nsecsElapsed());
    }
    for (int i = 0; i < rounds; ++i) {
        // A stored value the launch normalises, as after an edit by hand.
        JsonPreferencesBackend(path).setValue(QStringLiteral("murmo.appearance"),
                                              PreferenceValue::text(QStringLiteral("Light")));
        QElapsedTimer timer;
        timer.start();
        auto backend = std::make_shared<JsonPreferencesBackend>(path);
        SettingsStore store(backend, fileSystem);
        launchesWithSave.push_back(timer.nsecsElapsed());
    }
    // The floors, on the file as the store left it.
    std::vector<qint64> reads;
    std::vector<qint64> writes;
    QByteArray bytes;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        bytes = file.readAll();
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        if (object.size() < 20)
            return 1;
        reads.push_back(timer.nsecsElapsed());
        timer.restart();
        QSaveFile save(path);
        if (!save.open(QIODevice::WriteOnly) || save.write(bytes) != bytes.size() || !save.commit())
            return 1;
        writes.push_back(timer.nsecsElapsed());
    }
    const double readFloor = medianMicroseconds(reads);
    const double writeFloor = medianMicroseconds(writes);

    std::printf("settings store over the JSON preferences file of %lld bytes (%d rounds, medians)\n",
                qlonglong(bytes.size()), rounds);
    auto line = [](const char *what, std::vector<qint64> &times, double floor) {
        const double median = medianMicroseconds(times);
        if (floor > 0)
            std::printf("  %-54s %8.1f us  %6.2f x its floor\n", what, median, median / floor);
        else
            std::printf("  %-54s %8.1f us\n", what, median);
    };
    std::printf("  %-54s %8.1f us\n", "floor: read the file, parse it with QJsonDocument", readFloor);
    std::printf("  %-54s %8.1f us\n", "floor: write its bytes atomically (QSaveFile)", writeFloor);
    line("launch (read 28 keys, normalise, nothing to save):", launches, readFloor);
    line("launch that writes back a repaired value (one save):", launchesWithSave, readFloor + writeFloor);
    line("assignment written through (one save):", assignments, writeFloor);
    line("out-of-range volume (clamped, one save):", clampedAssignments, writeFloor);
    line("assignment of the value held (no save):", unchangedAssignments, 0);
    return 0;
}
