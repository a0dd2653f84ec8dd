#pragma once

#include <QString>

// What the disk under the switch's state files does with a write.
class StateDisk
{
public:
    // True when `path` (or the nearest folder above it that exists) is on a
    // file system that copies on write: btrfs, ZFS or bcachefs. There a write
    // into a page of a file mapped in memory takes a new block, and with none
    // left the kernel ends the process (SIGBUS) instead of failing the write.
    static bool copiesOnWrite(const QString &path);
};
