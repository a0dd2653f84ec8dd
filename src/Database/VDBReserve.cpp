#include "VDBReserve.h"

#include "VDB.h"
#include "VDBLog.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

QString VDBReserve::filePath()
{
    return VDB::dataFilePath(QStringLiteral("room.reserve"));
}

qint64 VDBReserve::freeBytes()
{
    QStorageInfo disk(VDB::dataDir());
    if (!disk.isValid())
        return -1;
    return disk.bytesAvailable();
}

qint64 VDBReserve::heldBytes()
{
    const QFileInfo file(filePath());
    return file.isFile() ? file.size() : 0;
}

bool VDBReserve::makeRoomForStart(qint64 *found, qint64 *released)
{
    *released = 0;
    const qint64 free = freeBytes();
    *found = free;
    if (free < 0 || free >= kBytes)
        return false;
    const QString path = filePath();
    const qint64 held = heldBytes();
    if (held > 0 && QFile::remove(path))
        *released = held;
    return true;
}

bool VDBReserve::take(qint64 keepFree)
{
    const qint64 held = heldBytes();
    if (held >= kBytes)
        return true;
    const qint64 free = freeBytes();
    if (free < 0 || (keepFree > 0 && free < kBytes - held + keepFree))
        return false;
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // Written out, not just sized: a file with holes would hold no room.
    static const QByteArray zeros(64 * 1024, '\0');
    qint64 size = file.size();
    while (size < kBytes) {
        const qint64 chunk = std::min<qint64>(zeros.size(), kBytes - size);
        const qint64 written = file.write(zeros.constData(), chunk);
        if (written <= 0)
            break;
        size += written;
    }
    file.close();
    if (size < kBytes && keepFree > 0) {
        VDB_LOG("VDBReserve::take", "the room kept for a start holds %lld of %lld bytes: %s\n", size, kBytes,
                file.errorString().toUtf8().constData());
    }
    return size >= kBytes;
}
