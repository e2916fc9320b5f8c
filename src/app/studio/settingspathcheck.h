#pragma once

#include <QString>

// What a path typed on the Engine tab names, found by looking at the file
// system only: nothing is ever run to find out.
class SettingsPathCheck
{
public:
    SettingsPathCheck() = delete;

    enum class Verdict { empty, missing, notAFile, notExecutable, executableFile, regularFile };

    // For the whisper-cli path: a regular file (after symbolic links) that
    // the user may execute gives executableFile.
    static Verdict executable(const QString &path);
    // For the model path: a regular file (after symbolic links) gives regularFile.
    static Verdict regularFile(const QString &path);
};
