#pragma once

#include <QString>

#include "core/murmoerror.h"

// Why a capture could not record. The descriptions are shown to the user as
// they are, so each names what failed and, where there is one, the file.
class AudioCaptureError : public MurmoError
{
public:
    enum class Kind {
        // The microphone could not be opened (no input device, device busy,
        // no sound server).
        inputUnavailable,
        // The sound server went away while the microphone was open; the
        // input reopens by itself as soon as the server answers again.
        soundServerAway,
        // The folder of the recording could not be made.
        couldNotCreateFolder,
        // The recording file could not be created.
        couldNotCreateFile,
        // Audio could not be written into the recording file.
        couldNotWriteFile,
        // The recording ended without a single sample written: the device
        // delivered nothing (lost, muted at the server) or every write failed.
        nothingRecorded,
    };

    AudioCaptureError(Kind kind, const QString &path, const QString &reason = {});

    Kind kind() const { return m_kind; }
    // The recording file or its folder; empty for inputUnavailable and
    // soundServerAway.
    QString path() const { return m_path; }
    // What the platform said, when it said anything.
    QString reason() const { return m_reason; }

    QString description() const override;

    void raise() const override { throw *this; }
    AudioCaptureError *clone() const override { return new AudioCaptureError(*this); }

private:
    Kind m_kind;
    QString m_path;
    QString m_reason;
};
