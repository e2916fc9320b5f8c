/*
 * Stores whisper-cli settings and derives a run's time limit from the length of its recording.
 * libsndfile reads the length through a virtual I/O adapter. The adapter serves the first 4096
 * bytes from memory and reads anything beyond them with pread at its tracked position. Only WAV or
 * WAVEX headers at 8 to 192 kHz are trusted. Otherwise the length is estimated from the byte
 * count, and the limit grows with it up to the two-hour cap.
 */
#include "core/whispercliconfiguration.h"

#include "core/murmodefaultpaths.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // For example, 2.2 s gives ceil(120 + 22) = 142; 1000 s gives 10120, which is capped at 7200;
    // NaN or a negative length counts as 0 and gives 120.
    return std::min(std::ceil(120.0 + 10.0 * recordingSeconds), maxTimeLimitSeconds);
}

namespace {

// The recording's first bytes, read at once: libsndfile asks for a header
// in a dozen small reads, each a system call on the way to whisper-cli's
// start. Whatever lies beyond them is read from the file as asked.
struct FileHead
{
    // Opened and closed by readRecording; the callbacks only read through it.
    int fd = -1;
    // The whole file size from fstat, not the size of the cached head, so a seek from SEEK_END
    // lands at the file's real end.
    sf_count_t size = 0;
    // One position shared by the memory head and the file. It may point past the end, where reads
    // return 0.
    sf_count_t position = 0;
    QByteArray bytes;
};

FileHead &head(void *user)
{
    return *static_cast<FileHead *>(user);
}

sf_count_t headLength(void *user)
{
    return head(user).size;
}

sf_count_t headSeek(sf_count_t offset, int whence, void *user)
{
    FileHead &file = head(user);
    // Any whence other than SEEK_CUR or SEEK_END counts as a seek from the start.
    const sf_count_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.size : 0;
    // A seek before the start fails with -1 and leaves the position unchanged; a seek past the end
    // is allowed.
    if (base + offset < 0)
        return -1;
    file.position = base + offset;
    return file.position;
}

sf_count_t headRead(void *into, sf_count_t count, void *user)
{
    FileHead &file = head(user);
    char *out = static_cast<char *>(into);
    sf_count_t done = 0;
    // Bytes still inside the cached head are copied first; the rest is read from the file at the
    // position that has since advanced.
    if (count > 0 && file.position < sf_count_t(file.bytes.size())) {
        done = std::min(count, sf_count_t(file.bytes.size()) - file.position);
        std::memcpy(out, file.bytes.constData() + file.position, size_t(done));
        file.position += done;
    }
    while (done < count) {
        // pread takes an explicit offset and leaves the descriptor's own offset alone. EINTR
        // retries; an error or end of file ends the loop with a short count.
        const ssize_t n = ::pread(file.fd, out + done, size_t(count - done), off_t(file.position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
        file.position += n;
    }
    return done;
}

// Opened in read mode only; a write reports 0 bytes.
sf_count_t headWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t headTell(void *user)
{
    return head(user).position;
}

struct Recording
{
    double seconds = -1; // -1: not a recording whose length the header tells
    qint64 bytes = 0;
};

Recording readRecording(const QString &audioFilePath)
{
    Recording recording;
    FileHead file;
    file.fd = ::open(QFile::encodeName(audioFilePath).constData(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0)
        return recording;
    struct stat info{};
    // Only regular files are parsed. For anything else the recording stays at -1 seconds and 0
    // bytes, which the size estimate turns into a 120 s limit.
    if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode)) {
        file.size = info.st_size;
        recording.bytes = info.st_size;
        // At most 4096 bytes, and fewer for a smaller file.
        file.bytes.resize(qsizetype(std::min<sf_count_t>(file.size, 4096)));
        ssize_t n = -1;
        do
            n = ::read(file.fd, file.bytes.data(), size_t(file.bytes.size()));
        while (n < 0 && errno == EINTR);
        // A failed read (-1) leaves an empty head, so every later read goes to pread.
        file.bytes.resize(std::max<qsizetype>(0, n));
        SF_VIRTUAL_IO io{headLength, headSeek, headRead, headWrite, headTell};
        SF_INFO sound{};
        // Closed at once: only the SF_INFO filled in while opening is needed.
        if (SNDFILE *opened = sf_open_virtual(&io, SFM_READ, &sound, &file)) {
            sf_close(opened);
            const int major = sound.format & SF_FORMAT_TYPEMASK;
            // The sample-rate bounds keep an absurd header from giving a huge length. For example,
            // 480000 frames at 48000 Hz give 10.0 s.
            if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && sound.samplerate >= 8000
                && sound.samplerate <= 192000 && sound.frames >= 0)
                recording.seconds = double(sound.frames) / double(sound.samplerate);
        }
    }
    ::close(file.fd);
    return recording;
}

} // namespace

double WhisperCLIConfiguration::generousTimeLimitSeconds(const QString &audioFilePath)
{
    const Recording recording = readRecording(audioFilePath);
    double seconds = recording.seconds;
    if (seconds < 0) {
        // Unknown format: assume our own recording format, 16 kHz mono 16-bit.
        seconds = double(recording.bytes) / 32000.0;
    }
    return generousTimeLimitSeconds(seconds);
}

double WhisperCLIConfiguration::recordingDurationSeconds(const QString &audioFilePath)
{
    // Negative when the file cannot be opened, is not a regular file, or is not an accepted WAV;
    // unlike the time limit, no size estimate is made here.
    return readRecording(audioFilePath).seconds;
}
