#pragma once

#include <QString>

// Whether a path lies on a file system that copies on write: every write,
// also into a page of a file mapped in memory, takes a new block. With none
// left, a write through a mapping cannot fail as a write call does; the
// kernel ends the process with SIGBUS instead.
namespace Platform {

// True when `path` (or, for a path not made yet, the nearest folder above
// it that exists) is on btrfs, ZFS or bcachefs. False on every other file
// system, and when the system cannot tell.
bool copiesOnWrite(const QString &path);

} // namespace Platform
