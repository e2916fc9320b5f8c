#include "studio/settingssoundpreview.h"

#include "desktop/cuesoundsynthesizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>

SettingsSoundPreview::~SettingsSoundPreview() = default;

CueSoundPreview::CueSoundPreview() = default;

CueSoundPreview::~CueSoundPreview()
{
    stop();
}

QString CueSoundPreview::cueFile(ProcessingTransitionSound sound)
{
    const std::optional<QString> name = systemSoundName(sound);
    if (!name)
        return {};
    // Never the shared /tmp: the runtime folder is the user's alone.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return {};
    const QString murmo = QDir(base).filePath(QStringLiteral("murmo"));
    const QString folder = QDir(murmo).filePath(QStringLiteral("cues"));
    if (!QDir().mkpath(folder))
        return {};
    QFile::setPermissions(murmo, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QDir(folder).filePath(QStringLiteral("preview-") + name->toLower() + QStringLiteral(".wav"));
}

void CueSoundPreview::stop()
{
    if (m_effect)
        m_effect->stop();
}

void CueSoundPreview::play(ProcessingTransitionSound sound, double volume)
{
    stop();
    const QString path = cueFile(sound);
    if (path.isEmpty())
        return;
    // Written once per process: a file left by an older build may differ.
    static QSet<ProcessingTransitionSound> written;
    if (!written.contains(sound)) {
        if (!CueSoundSynthesizer::writeWav(sound, path))
            return;
        written.insert(sound);
    }
    // A fresh effect per play, so the cue starts from its beginning.
    m_effect = std::make_unique<QSoundEffect>();
    m_effect->setLoopCount(1);
    m_effect->setVolume(float(std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0));
    m_effect->setSource(QUrl::fromLocalFile(path));
    m_effect->play();
}
