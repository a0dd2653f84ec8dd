/*
 * Detects a copy-on-write file system under the state files, and sets or reads the attribute that
 * makes a file write in place there. It does this through statfs and the attribute-flag ioctls, on
 * descriptors opened read-only without following symlinks. The folder is marked first so that
 * files made in it later inherit the attribute, and each change is confirmed by reading the flags
 * back.
 */
#include "StateDisk.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The file's attribute flags through a descriptor of its own; false when
// the file system keeps none.
bool readFlags(int fd, int *flags)
{
    return ::ioctl(fd, FS_IOC_GETFLAGS, flags) == 0;
}

int openForFlags(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
}

} // namespace

bool StateDisk::copiesOnWrite(const QString &path)
{
    // statfs f_type of btrfs, ZFS and bcachefs.
    static const unsigned long kTypes[] = {0x9123683EUL, 0x2FC12FC1UL, 0xCA451A4EUL};
    if (path.isEmpty())
        return false;
    QString at = QFileInfo(path).absoluteFilePath();
    struct statfs fs;
    // statfs fails on a path that has not been made yet, so the loop climbs to the nearest
    // existing folder; at the root, whose parent is itself, it answers false.
    while (::statfs(QFile::encodeName(at).constData(), &fs) != 0) {
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at)
            return false;
        at = parent;
    }
    const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    for (unsigned long cow : kTypes) {
        if (type == cow)
            return true;
    }
    return false;
}

void StateDisk::writeInPlace(const QString &folder, const QStringList &files)
{
    // A path that cannot be opened, such as a file not made yet, is skipped.
    for (const QString &path : QStringList(folder) + files) {
        const int fd = openForFlags(path);
        if (fd < 0)
            continue;
        writeInPlace(fd);
        ::close(fd);
    }
}

bool StateDisk::writeInPlace(int fd)
{
    int flags = 0;
    if (!readFlags(fd, &flags))
        return false;
    if (flags & FS_NOCOW_FL)
        return true;
    // The system refuses it for a file that holds data already.
    flags |= FS_NOCOW_FL;
    // Reading the flags back confirms that the kernel kept the attribute, rather than relying on
    // the set call's return alone.
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && readFlags(fd, &flags) && (flags & FS_NOCOW_FL);
}

bool StateDisk::writesInPlace(const QString &path)
{
    const int fd = openForFlags(path);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool inPlace = readFlags(fd, &flags) && (flags & FS_NOCOW_FL);
    ::close(fd);
    return inPlace;
}
