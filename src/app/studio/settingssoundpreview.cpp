/*
 * Plays a processing cue once as a settings preview. cueFile maps a sound to a WAV path in the
 * synthesizer's cue folder. play writes that WAV the first time this process asks for the path,
 * then plays it through a new QSoundEffect kept in m_effect, which stop and the destructor halt.
 */
#include "studio/settingssoundpreview.h"

#include "desktop/cuesoundsynthesizer.h"

#include <QDir>
#include <QSet>
#include <QSoundEffect>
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
    // A sound with no system name, or no cue folder, gives an empty path, which play treats as
    // nothing to play.
    const std::optional<QString> name = systemSoundName(sound);
    if (!name)
        return {};
    const QString folder = CueSoundSynthesizer::cueFolder();
    if (folder.isEmpty())
        return {};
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
    static QSet<QString> written;
    if (!written.contains(path)) {
        // A failed write leaves the path out of the set, so the next play tries again; this one
        // plays nothing.
        if (!CueSoundSynthesizer::writeWav(sound, path))
            return;
        written.insert(path);
    }
    // A fresh effect per play, so the cue starts from its beginning.
    m_effect = std::make_unique<QSoundEffect>();
    m_effect->setLoopCount(1);
    // Volume is clamped to 0...1 and NaN or infinity plays silent: 1.7 becomes 1.0, -0.2 becomes
    // 0.0.
    m_effect->setVolume(float(std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0));
    m_effect->setSource(QUrl::fromLocalFile(path));
    m_effect->play();
}
