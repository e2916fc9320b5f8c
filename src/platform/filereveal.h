#pragma once

#include <QString>

#include <functional>

// Shows a file or folder to the user in the desktop's file manager, selected
// in a window of its folder. Revealing never opens, runs or launches the item
// itself: on Linux opening a ".desktop" file or a script can run it.
class FileReveal
{
public:
    // How a reveal ended: the file manager showed the item; or, with none
    // answering, the item's folder was handed to the desktop's opener; or
    // neither, and nothing came up for the user to see.
    enum class Outcome { shownByFileManager, folderOpened, failed };
    using Done = std::function<void(Outcome outcome)>;

    virtual ~FileReveal() = default;

    // `path` is absolute. `done`, when given, hears how it ended, on the
    // calling thread: at once when there is no file manager to ask.
    virtual void reveal(const QString &path, Done done = {}) = 0;
};
