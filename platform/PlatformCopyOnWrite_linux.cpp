/*
 * Tells whether a path is on one of three copy-on-write file systems by comparing statfs's
 * file-system type against their magic numbers. For a path that does not exist yet, it walks up to
 * the nearest folder that does.
 */
#include "PlatformCopyOnWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/vfs.h>

namespace Platform {

namespace {

// statfs f_type of the file systems that copy on write.
constexpr unsigned long kBtrfs = 0x9123683EUL;
constexpr unsigned long kZfs = 0x2FC12FC1UL;
constexpr unsigned long kBcachefs = 0xCA451A4EUL;

} // namespace

bool copiesOnWrite(const QString &path)
{
    if (path.isEmpty())
        return false;
    QString at = QFileInfo(path).absoluteFilePath();
    struct statfs fs;
    // For example, if /a/b/new.file does not exist yet, /a/b is tried next, then /a.
    while (::statfs(QFile::encodeName(at).constData(), &fs) != 0) {
        const QString parent = QFileInfo(at).absolutePath();
        // Reaching the root without a successful statfs gives false.
        if (parent == at)
            return false;
        at = parent;
    }
    // f_type may be a signed word wider than 32 bits, so only the low 32 bits are kept. A magic
    // number with its top bit set then compares equal even after sign extension.
    const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    return type == kBtrfs || type == kZfs || type == kBcachefs;
}

} // namespace Platform
