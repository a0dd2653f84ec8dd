#pragma once

#include <QString>
#include <QStringList>

// What the disk under the switch's state files does with a write.
class StateDisk
{
public:
    // True when `path` (or the nearest folder above it that exists) is on a
    // file system that copies on write: btrfs, ZFS or bcachefs. There a write
    // into a page of a file mapped in memory takes a new block, and with none
    // left the kernel ends the process (SIGBUS) instead of failing the write.
    static bool copiesOnWrite(const QString &path);

    // Gives `folder`, and each of `files` that is still empty, the attribute
    // that makes a file write in place on a file system that copies on write
    // (btrfs and bcachefs know it; "chattr +C"): the files made in the folder
    // from now on take it too. A file that writes in place takes no new
    // block to be written over, so a full disk still takes those writes. A
    // file that already holds data keeps copying on write. Quietly nothing
    // where the file system does not know the attribute (ZFS).
    static void writeInPlace(const QString &folder, const QStringList &files);
    // The same for one file open as `fd` (which must be empty); the caller
    // keeps the descriptor, so a lock the process holds on the file through
    // another descriptor stays. True when the file has the attribute after.
    static bool writeInPlace(int fd);
    // True when `path` has that attribute.
    static bool writesInPlace(const QString &path);
};
