#pragma once

#include <QString>

// Shows a file or folder to the user in the desktop's file manager, selected
// in a window of its folder. Revealing never opens, runs or launches the item
// itself: on Linux opening a ".desktop" file or a script can run it.
class FileReveal
{
public:
    virtual ~FileReveal() = default;

    // `path` is absolute. Reports nothing: the file manager either comes up
    // or it does not.
    virtual void reveal(const QString &path) = 0;
};
