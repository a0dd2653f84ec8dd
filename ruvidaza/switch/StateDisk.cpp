#include "StateDisk.h"

#include <QFile>
#include <QFileInfo>

#include <sys/vfs.h>

bool StateDisk::copiesOnWrite(const QString &path)
{
    // statfs f_type of btrfs, ZFS and bcachefs.
    static const unsigned long kTypes[] = {0x9123683EUL, 0x2FC12FC1UL, 0xCA451A4EUL};
    if (path.isEmpty())
        return false;
    QString at = QFileInfo(path).absoluteFilePath();
    struct statfs fs;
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
