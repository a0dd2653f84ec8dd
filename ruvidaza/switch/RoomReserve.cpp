#include "RoomReserve.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace {

// A file written with zeros (by an older switch, or zeroed by a copy) may
// hold nothing on a compressing file system that still counts its blocks;
// one written here never starts with a block of zeros.
bool startsWithZeros(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4096);
    return !head.isEmpty() && head.count('\0') == head.size();
}

} // namespace

RoomReserve::RoomReserve(const QString &folder)
    : m_folder(folder), m_path(folder + QStringLiteral("/room.reserve"))
{
}

void RoomReserve::setBytesOnDisk(const std::function<qint64(const QString &)> &measure)
{
    m_measure = measure;
    m_unheld = false;
    m_toldUnheld = false;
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
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    if (m_measure)
        return std::max<qint64>(0, m_measure(m_path));
    // Its blocks on the disk (in 512-byte units), not its length.
    return qint64(st.st_blocks) * 512;
}

bool RoomReserve::makeRoomForStart(qint64 *found, qint64 *released)
{
    *released = 0;
    const qint64 free = freeBytes();
    *found = free;
    if (free < 0 || free >= kBytes)
        return false;
    *released = release();
    return true;
}

qint64 RoomReserve::release()
{
    const qint64 held = heldBytes();
    return held > 0 && QFile::remove(m_path) ? held : 0;
}

bool RoomReserve::isWhole() const
{
    return heldBytes() >= kBytes && QFileInfo(m_path).size() == kBytes && !startsWithZeros(m_path);
}

bool RoomReserve::take(qint64 keepFree)
{
    if (isWhole())
        return true;
    const qint64 held = heldBytes();
    // Written in full the last time, which changed nothing of what it holds,
    // and neither the file nor that count changed since: another write would
    // change nothing either.
    const QFileInfo before(m_path);
    if (m_unheld && held == m_unheldBytes && before.exists() && before.size() == m_unheldSize
        && before.lastModified() == m_unheldModified)
        return true;
    const qint64 free = freeBytes();
    if (free < 0 || (keepFree > 0 && free < std::max<qint64>(0, kBytes - held) + keepFree))
        return false;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    // Written out over its whole length, over what it holds already: a file
    // only sized, or with holes, holds no room. And with bytes no file
    // system can compress: zeros on one that does would hold none either.
    std::vector<quint32> chunk(16 * 1024);
    const qint64 chunkBytes = qint64(chunk.size() * sizeof(quint32));
    qint64 written = 0;
    while (written < kBytes) {
        QRandomGenerator::global()->fillRange(chunk.data(), qsizetype(chunk.size()));
        const qint64 wrote =
            file.write(reinterpret_cast<const char *>(chunk.data()), std::min(chunkBytes, kBytes - written));
        if (wrote <= 0)
            break;
        written += wrote;
    }
    if (written >= kBytes && file.size() > kBytes)
        file.resize(kBytes);
    file.close();
    if (written < kBytes)
        return false;
    const qint64 after = heldBytes();
    m_unheld = after == held;
    if (!m_unheld)
        return true;
    const QFileInfo now(m_path);
    m_unheldBytes = after;
    m_unheldSize = now.size();
    m_unheldModified = now.lastModified();
    if (!m_toldUnheld) {
        m_toldUnheld = true;
        qInfo().noquote() << QStringLiteral("the room kept for a start was written in full, %1 bytes, yet the disk "
                                            "counts %2 bytes held by it as before; it is written again only once the "
                                            "file or that count changes")
                                 .arg(kBytes)
                                 .arg(after);
    }
    return true;
}
