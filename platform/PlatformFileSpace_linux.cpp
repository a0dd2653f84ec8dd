#include "PlatformFileSpace.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

qint64 bytesOnDisk(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // st_blocks counts 512-byte units whatever the file system's block size.
    return qint64(st.st_blocks) * 512;
}

QString memoryFolder()
{
    // The system's shared-memory folder, a tmpfs on every Linux system.
    static const char kFolder[] = "/dev/shm";
    struct stat st;
    if (::stat(kFolder, &st) != 0 || !S_ISDIR(st.st_mode) || ::access(kFolder, W_OK | X_OK) != 0)
        return QString();
    return QString::fromLatin1(kFolder);
}

} // namespace Platform
