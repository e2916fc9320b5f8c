// Imports a 10 MB JPEG through the avatar editor, as the Upload button does,
// and prints the time from the press until the new avatar is stored and
// shown and the longest stretch the main thread did not get to run its
// event loop meanwhile, as references.
// Beside it, in the same run, the floor of that work: reading the file,
// decoding it straight to the thumbnail's size with QImageReader, encoding
// the thumbnail and writing both files, with nothing else around it.
//
//   bench_avatarimport [rounds]

#include "profile/profileavatareditor.h"
#include "profile/profileavatarstorage.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsfilesystem.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class BenchFileSystem : public SettingsFileSystem
{
public:
    explicit BenchFileSystem(QString folder) : m_folder(std::move(folder)) {}
    QString applicationSupportDirectory() const override { return m_folder; }
    QString defaultWhisperBinaryPath() const override { return m_folder + QStringLiteral("/whisper-cli"); }
    QString defaultModelPath() const override { return m_folder + QStringLiteral("/model.bin"); }

private:
    QString m_folder;
};

// A photo-like picture: smooth gradients with fine noise, so the JPEG is as
// large as a camera's and decodes like one.
QByteArray photoJPEG(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(90));
            line[x] = qRgb((x * 255 / width + noise) & 0xff, (y * 255 / height + noise / 2) & 0xff,
                           ((x + y) * 127 / (width + height) + noise) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 95);
    return bytes;
}

// What the import cannot do without: the bytes read, decoded at once to the
// thumbnail's size, the thumbnail encoded, both files written. Milliseconds.
double floorRound(const QString &source, const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = in.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    const int side = ProfileAvatarStorage::thumbnailMaxPixelSize;
    reader.setScaledSize(declared.scaled(side, side, Qt::KeepAspectRatio));
    const QImage thumbnail = reader.read();
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(ProfileAvatarStorage::thumbnailJPEGQuality);
    if (thumbnail.isNull() || !writer.write(thumbnail))
        return -1;
    QFile original(folder + QStringLiteral("/floor-original.jpg"));
    QFile small(folder + QStringLiteral("/floor-thumb.jpg"));
    if (!original.open(QIODevice::WriteOnly) || original.write(bytes) != bytes.size() || !small.open(QIODevice::WriteOnly)
        || small.write(encoded) != encoded.size())
        return -1;
    original.close();
    small.close();
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    QTemporaryDir dir;
    // Grow the picture until its JPEG is about 10 MB, under the 10 MiB limit.
    QByteArray jpeg;
    int side = 2400;
    for (int attempt = 0; attempt < 8; ++attempt) {
        jpeg = photoJPEG(side * 4 / 3, side);
        if (jpeg.size() >= 9'500'000 && jpeg.size() <= ProfileAvatarStorage::defaultMaxFileSizeBytes)
            break;
        side = int(side * std::sqrt(10'000'000.0 / jpeg.size()));
    }
    const QString source = dir.filePath(QStringLiteral("photo.jpg"));
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
        return 1;
    file.close();

    SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>(), std::make_shared<BenchFileSystem>(dir.path()));
    ProfileAvatarStorage storage(dir.filePath(QStringLiteral("Murmo/profile")));
    ProfileAvatarEditor editor(&settings, storage, [&source](QWidget *, AppLanguage) { return std::optional<QString>(source); }, 12);
    editor.show();

    // A 1 ms precise timer stands for the event loop: the gap between two of
    // its ticks is how long the main thread was away from it.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    double longestGapMs = 0;
    bool measuring = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring)
            longestGapMs = std::max(longestGapMs, (now - lastTick) / 1e6);
        lastTick = now;
    });
    ticker.start();

    std::vector<double> totals;
    std::vector<double> gaps;
    for (int round = 0; round < rounds; ++round) {
        bool finished = false;
        bool succeeded = false;
        QMetaObject::Connection done = QObject::connect(&editor, &ProfileAvatarEditor::importFinished, [&](bool ok) {
            finished = true;
            succeeded = ok;
        });
        // Let the ticker settle, then press Upload.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 20)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        longestGapMs = 0;
        lastTick = clock.nsecsElapsed();
        measuring = true;
        const qint64 pressed = clock.nsecsElapsed();
        editor.importAvatar();
        while (!finished)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double total = (clock.nsecsElapsed() - pressed) / 1e6;
        // One more turn, so a stall in the handler that ended the import counts.
        app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        measuring = false;
        QObject::disconnect(done);
        if (!succeeded || editor.preview()->thumbnail().isNull()) {
            std::fprintf(stderr, "import failed\n");
            return 2;
        }
        totals.push_back(total);
        gaps.push_back(longestGapMs);
    }

    std::vector<double> floors;
    for (int round = 0; round < rounds; ++round) {
        const double ms = floorRound(source, dir.path());
        if (ms < 0) {
            std::fprintf(stderr, "the floor's round failed\n");
            return 2;
        }
        floors.push_back(ms);
    }
    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    std::printf("avatar import of a %.1f MB JPEG (%dx%d), %d rounds, load average %.2f\n", jpeg.size() / 1e6,
                side * 4 / 3, side, rounds, load[0]);
    std::printf("  press to stored and shown: median %.1f ms, max %.1f ms (reference)\n", median(totals),
                *std::max_element(totals.begin(), totals.end()));
    std::printf("  floor: read, decode to the thumbnail's size, encode it, write both files: median %.1f ms; "
                "the import takes %.2f x that\n",
                median(floors), median(totals) / median(floors));
    std::printf("  longest main-thread stall: median %.2f ms, max %.2f ms (reference)\n", median(gaps),
                *std::max_element(gaps.begin(), gaps.end()));
    return 0;
}
