#pragma once

#include <QString>

// Making what was written or renamed survive a power cut. A write or a
// rename is only in the system's cache until it is synced: a file's bytes
// with the file, a name added, changed or removed with its folder.
namespace Platform {

// Syncs the file or the folder at `path` to the disk. False when it could
// not be opened or the disk refused the sync.
bool syncToDisk(const QString &path);

} // namespace Platform
