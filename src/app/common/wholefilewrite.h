#pragma once

#include <QSaveFile>

// Writes for files that replace a good one (history.json, preferences.json,
// exports). QSaveFile's commit() does not see a buffered write that failed
// on its way to the disk (a full disk, a size limit): the flush inside it
// drops the error and a torn file takes the good one's place. Unbuffered,
// every write reports for itself.
namespace WholeFileWrite {

inline bool open(QSaveFile &file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// A short write reports no error of its own; writing the rest again fails
// with the system's reason, which errorString() then names.
inline bool write(QSaveFile &file, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 written = file.write(data + done, size - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace WholeFileWrite
