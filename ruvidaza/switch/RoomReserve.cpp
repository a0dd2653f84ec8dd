#include "RoomReserve.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

RoomReserve::RoomReserve(const QString &folder)
    : m_folder(folder), m_path(folder + QStringLiteral("/room.reserve"))
{
}

qint64 RoomReserve::freeBytes() const
{
    QStorageInfo disk(m_folder);
    if (!disk.isValid())
        return -1;
    return disk.bytesAvailable();
}

qint64 RoomReserve::heldBytes() const
{
    const QFileInfo file(m_path);
    return file.isFile() ? file.size() : 0;
}

bool RoomReserve::makeRoomForStart(qint64 *found, qint64 *released)
{
    *released = 0;
    const qint64 free = freeBytes();
    *found = free;
    if (free < 0 || free >= kBytes)
        return false;
    const qint64 held = heldBytes();
    if (held > 0 && QFile::remove(m_path))
        *released = held;
    return true;
}

bool RoomReserve::take(qint64 keepFree)
{
    const qint64 held = heldBytes();
    if (held >= kBytes)
        return true;
    const qint64 free = freeBytes();
    if (free < 0 || (keepFree > 0 && free < kBytes - held + keepFree))
        return false;
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // Written out, not just sized: a file with holes would hold no room.
    static const QByteArray zeros(64 * 1024, '\0');
    qint64 size = file.size();
    while (size < kBytes) {
        const qint64 written = file.write(zeros.constData(), std::min<qint64>(zeros.size(), kBytes - size));
        if (written <= 0)
            break;
        size += written;
    }
    return size >= kBytes;
}
