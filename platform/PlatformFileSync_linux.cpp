#include "PlatformFileSync.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

bool syncToDisk(const QString &path)
{
    // A folder opens read-only like a file, and fsync on it makes its
    // entries durable.
    int handle;
    do {
        handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return false;
    const bool synced = ::fsync(handle) == 0;
    ::close(handle);
    return synced;
}

} // namespace Platform
