#pragma once

#include <QString>

// Shows where a file lies: the desktop's file manager opens its folder with
// the file selected (the folder alone where no file manager takes the
// request). Nothing runs through a shell, so any file name is safe.
class RDFileReveal
{
public:
    // False when the path is empty or nothing could show it.
    static bool showInFolder(const QString &path);
};
