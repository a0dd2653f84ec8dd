#pragma once

#include <QString>

namespace PaTest {

// Makes the disk fill in the middle of a commit: an SQLite VFS put in front
// of the process's default one (for the files opened while it lives) that,
// once armed, fills the disk under `diskFolder` (LoopBtrfs::fill) just
// before the next write into a main database file. The commit under way has
// written and synced its journal by then and finds no room for the file
// itself: a commit refused half-way, as a disk that fills under a running
// program refuses one now and then.
//
// One at a time in a process; the default VFS is the one before it again
// once it is gone. Files opened through it must be closed first.
class FillMidCommit
{
public:
    explicit FillMidCommit(const QString &diskFolder);
    ~FillMidCommit();
    FillMidCommit(const FillMidCommit &) = delete;
    FillMidCommit &operator=(const FillMidCommit &) = delete;

    // Fills at the next write into a main database file, once.
    void arm();
    // The disk was filled; false also when the fill failed (see error()).
    bool filled() const;
    QString error() const;
};

} // namespace PaTest
