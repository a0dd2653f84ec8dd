#pragma once

#include <QString>
#include <QtGlobal>

// The room a file takes on its disk, which is not its length: a file with
// holes (sized, not written; copied or restored sparse) takes less, and so
// does one a compressing file system stored in fewer blocks.
namespace Platform {

// The bytes the file at `path` takes on its disk (its allocated blocks);
// -1 when there is no such file or the system cannot tell.
qint64 bytesOnDisk(const QString &path);

// A folder whose files are kept in memory, for short-lived private copies
// that must not wait for room on a full disk; empty when there is none.
QString memoryFolder();

} // namespace Platform
