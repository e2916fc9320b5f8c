#include "core/whispercliconfiguration.h"

#include "core/murmodefaultpaths.h"

#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <cmath>

WhisperCLIConfiguration::WhisperCLIConfiguration(const QString &binaryURL, const QString &modelURL,
                                                 const QString &language, const QString &outputDirectoryURL,
                                                 const QStringList &extraArguments,
                                                 std::optional<double> executionTimeoutSeconds)
    : binaryURL(binaryURL),
      modelURL(modelURL),
      language(language),
      outputDirectoryURL(outputDirectoryURL),
      extraArguments(extraArguments),
      executionTimeoutSeconds(executionTimeoutSeconds)
{
}

QString WhisperCLIConfiguration::defaultOutputDirectory()
{
    return MurmoDefaultPaths::transcriptOutputDirectory();
}

double WhisperCLIConfiguration::generousTimeLimitSeconds(double recordingSeconds)
{
    if (std::isnan(recordingSeconds) || recordingSeconds < 0)
        recordingSeconds = 0;
    return std::min(120.0 + 10.0 * recordingSeconds, maxTimeLimitSeconds);
}

double WhisperCLIConfiguration::generousTimeLimitSeconds(const QString &audioFilePath)
{
    double seconds = recordingDurationSeconds(audioFilePath);
    if (seconds < 0) {
        // Unknown format: assume our own recording format, 16 kHz mono 16-bit.
        seconds = double(QFileInfo(audioFilePath).size()) / 32000.0;
    }
    return generousTimeLimitSeconds(seconds);
}

double WhisperCLIConfiguration::recordingDurationSeconds(const QString &audioFilePath)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(audioFilePath).constData(), SFM_READ, &info);
    if (!file)
        return -1;
    sf_close(file);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX)
        return -1;
    if (info.samplerate < 8000 || info.samplerate > 192000 || info.frames < 0)
        return -1;
    return double(info.frames) / double(info.samplerate);
}
