#include "VDBReserve.h"

#include "VDB.h"
#include "VDBLog.h"

#include "PlatformFileSpace.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <algorithm>
#include <vector>

namespace {

// A reserve written with zeros (by an older build, or zeroed by a copy)
// may hold nothing on a compressing file system that still counts its
// blocks as held; one written here never starts with a block of zeros.
bool startsWithZeros(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4096);
    return !head.isEmpty() && head.count('\0') == head.size();
}

QMutex &stateMutex()
{
    static QMutex mutex;
    return mutex;
}

// Set while the databases take no new writes (see giveUpForWrite).
QAtomicInt s_writesHeld;
// Set from the reserve's giving up to the end of the writes that gave it up.
QAtomicInt s_takeAgain;

QMutex &holdMutex()
{
    static QMutex mutex;
    return mutex;
}

// Under the hold mutex: the main database files whose writes gave the
// reserve up and have not ended yet.
QSet<QString> &givenUpBy()
{
    static QSet<QString> files;
    return files;
}

std::function<qint64(const QString &)> &measureOverride()
{
    static std::function<qint64(const QString &)> measure;
    return measure;
}

// The reserve as a write left it that was written out in full but changed
// nothing of what the file holds on the disk.
struct UnheldWrite
{
    QString path;
    qint64 held = -1;
    qint64 size = -1;
    QDateTime modified;

    bool matches(const QString &p, qint64 h, const QFileInfo &file) const
    {
        return !path.isEmpty() && p == path && h == held && file.exists() && file.size() == size
            && file.lastModified() == modified;
    }
};

UnheldWrite &unheldWrite()
{
    static UnheldWrite write;
    return write;
}

// The reserve whose unheld write the log told of.
QString &toldUnheld()
{
    static QString path;
    return path;
}

// Whole, or written in full the last time, which changed nothing of what
// it holds, with neither the file nor that count changed since: another
// write would change nothing either.
bool countsWhole()
{
    if (VDBReserve::isWhole())
        return true;
    const QString path = VDBReserve::filePath();
    const qint64 held = VDBReserve::heldBytes();
    QMutexLocker lock(&stateMutex());
    return unheldWrite().matches(path, held, QFileInfo(path));
}

// Under the hold mutex: VDBReserve::take.
bool takeHeld(qint64 keepFree);

} // namespace

void VDBReserve::setBytesOnDiskForTesting(const std::function<qint64(const QString &)> &measure)
{
    QMutexLocker lock(&stateMutex());
    measureOverride() = measure;
    unheldWrite() = UnheldWrite();
    toldUnheld().clear();
}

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
    const QString path = filePath();
    if (!QFileInfo(path).isFile())
        return 0;
    std::function<qint64(const QString &)> measure;
    {
        QMutexLocker lock(&stateMutex());
        measure = measureOverride();
    }
    return std::max<qint64>(0, measure ? measure(path) : Platform::bytesOnDisk(path));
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

bool VDBReserve::isWhole()
{
    const QString path = filePath();
    return heldBytes() >= kBytes && QFileInfo(path).size() == kBytes && !startsWithZeros(path);
}

void VDBReserve::giveUpForWrite(const QString &file)
{
    QMutexLocker lock(&holdMutex());
    const QString path = filePath();
    const qint64 held = heldBytes();
    const qint64 released = held > 0 && QFile::remove(path) ? held : 0;
    // The write is the main file's, whether its journal or the file itself
    // was refused.
    const QString journalSuffix = QStringLiteral("-journal");
    givenUpBy().insert(file.endsWith(journalSuffix) ? file.chopped(journalSuffix.size()) : file);
    s_takeAgain.storeRelease(1);
    if (s_writesHeld.fetchAndStoreOrdered(1) == 0) {
        VDB_LOG("VDBReserve::giveUpForWrite",
                "a write of %s was refused for want of room: the %lld bytes kept for a start were given up to finish "
                "it and taken again after, and the databases take no new writes until the disk has room again\n",
                file.toUtf8().constData(), released);
    }
}

void VDBReserve::writeEnded(const QString &file)
{
    if (s_takeAgain.loadAcquire() == 0)
        return;
    QMutexLocker lock(&holdMutex());
    if (!givenUpBy().remove(file) || !givenUpBy().isEmpty())
        return;
    s_takeAgain.storeRelease(0);
    takeHeld(0);
}

bool VDBReserve::writesHeld()
{
    if (s_writesHeld.loadAcquire() == 0)
        return false;
    QMutexLocker lock(&holdMutex());
    if (s_writesHeld.loadAcquire() == 0)
        return false;
    // Room beside the reserve made whole, as the start's watch takes it.
    if (!countsWhole() || freeBytes() < kBytes)
        return true;
    s_writesHeld.storeRelease(0);
    VDB_LOG("VDBReserve::writesHeld", "the disk has room again: the databases take writes again\n");
    return false;
}

bool VDBReserve::take(qint64 keepFree)
{
    // Never while a refused write gives the reserve up.
    QMutexLocker lock(&holdMutex());
    return takeHeld(keepFree);
}

namespace {

bool takeHeld(qint64 keepFree)
{
    constexpr qint64 kBytes = VDBReserve::kBytes;
    const QString path = VDBReserve::filePath();
    if (countsWhole())
        return true;
    const qint64 held = VDBReserve::heldBytes();
    const qint64 free = VDBReserve::freeBytes();
    if (free < 0 || (keepFree > 0 && free < std::max<qint64>(0, kBytes - held) + keepFree))
        return false;
    QFile file(path);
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
    if (written < kBytes && keepFree > 0) {
        VDB_LOG("VDBReserve::take", "the room kept for a start holds %lld of %lld bytes: %s\n", VDBReserve::heldBytes(), kBytes,
                file.errorString().toUtf8().constData());
    }
    if (written < kBytes)
        return false;
    const qint64 after = VDBReserve::heldBytes();
    bool tell = false;
    {
        QMutexLocker lock(&stateMutex());
        if (after != held) {
            unheldWrite() = UnheldWrite();
        } else {
            const QFileInfo now(path);
            unheldWrite() = {path, after, now.size(), now.lastModified()};
            tell = toldUnheld() != path;
            toldUnheld() = path;
        }
    }
    if (tell)
        VDB_LOG("VDBReserve::take",
                "the room kept for a start was written in full, %lld bytes, yet the disk counts %lld bytes held by it "
                "as before; it is written again only once the file or that count changes\n",
                kBytes, after);
    return true;
}

} // namespace
