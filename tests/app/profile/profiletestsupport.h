#pragma once

// Shared by the profile tests: a settings store on a temporary folder,
// encoded pictures made on the spot, and a dictation controller built from
// doubles whose state a test drives.

#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsfilesystem.h"
#include "settings/settingsstore.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

namespace ProfileTest {

// Points the store's data folder at a temporary folder and discovers nothing.
class TempFileSystem : public SettingsFileSystem
{
public:
    explicit TempFileSystem(QString dataFolder) : m_dataFolder(std::move(dataFolder)) {}
    QString applicationSupportDirectory() const override { return m_dataFolder; }
    QString temporaryDirectory() const override { return m_dataFolder + QStringLiteral("/tmp"); }
    QString defaultWhisperBinaryPath() const override { return m_dataFolder + QStringLiteral("/whisper-cli"); }
    QString defaultModelPath() const override { return m_dataFolder + QStringLiteral("/model.bin"); }

private:
    QString m_dataFolder;
};

// A store whose Murmo folder is <dataFolder>/Murmo.
inline std::unique_ptr<SettingsStore> makeStore(const QString &dataFolder, AppLanguage language = AppLanguage::en)
{
    auto store = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>(),
                                                 std::make_shared<TempFileSystem>(dataFolder));
    store->setUiLanguage(language);
    return store;
}

inline QByteArray encode(const QImage &image, const char *format, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QImage solid(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// The JPEG with an EXIF block whose only entry is the orientation.
inline QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray tiff("II*\0", 4);
    const auto le16 = [&tiff](quint16 v) { tiff += char(v & 0xff); tiff += char(v >> 8); };
    const auto le32 = [&](quint32 v) { le16(quint16(v & 0xffff)); le16(quint16(v >> 16)); };
    le32(8);                          // first directory
    le16(1);                          // one entry
    le16(0x0112); le16(3); le32(1);   // Orientation, SHORT, one value
    le16(orientation); le16(0);
    le32(0);                          // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const quint16 length = quint16(payload.size() + 2);
    QByteArray segment;
    segment += char(0xFF);
    segment += char(0xE1);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

inline quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A tiny PNG whose header claims `width` × `height` pixels.
inline QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray png = encode(solid(4, 4, Qt::gray), "png");
    // Signature (8), chunk length (4), "IHDR" (4), then width and height.
    const auto put32 = [&png](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, width);
    put32(20, height);
    put32(29, crc32(png.mid(12, 17)));
    return png;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ProfileTest
