#pragma once

#include <QString>

// What the settings store asks of the disk: the path tests of the launch
// sequence, the default tool and model discovery it runs at every start, and
// the folders under which profile files are stored. Tests derive from it to
// point these at temporary folders.
class SettingsFileSystem
{
public:
    virtual ~SettingsFileSystem();

    // A regular file the current user may execute.
    virtual bool isExecutableFile(const QString &path) const;
    // Any item (file or folder) at the path.
    virtual bool exists(const QString &path) const;

    // The user's data folder ("~/.local/share"), or empty when there is none.
    virtual QString applicationSupportDirectory() const;
    // The private per-user temporary folder.
    virtual QString temporaryDirectory() const;

    // The discovered whisper-cli location; always a path, executable or not.
    virtual QString defaultWhisperBinaryPath() const;
    // The discovered model location for the process's current folder; always
    // a path, existing or not.
    virtual QString defaultModelPath() const;
};
