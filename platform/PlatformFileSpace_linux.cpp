#include "PlatformFileSpace.h"

#include <QFile>

#include <sys/stat.h>

namespace Platform {

qint64 bytesOnDisk(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // st_blocks counts 512-byte units whatever the file system's block size.
    return qint64(st.st_blocks) * 512;
}

} // namespace Platform
