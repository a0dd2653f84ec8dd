// The switch's room kept for a start on a full disk is counted by what it
// holds on the disk, not by its length, and is made whole there with bytes
// that do not compress.
#include "RoomReserve.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

constexpr qint64 kRoom = RoomReserve::kBytes;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator::global()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return bytes;
}

// `written` bytes at the start, then holes up to `length`.
void lay(const QString &path, const QByteArray &written, qint64 length)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(written), written.size());
    ASSERT_TRUE(file.resize(length));
}

// What the file takes on its disk, as the system counts it.
qint64 onDisk(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Found
{
    const char *name;
    std::function<void(const QString &)> make;
    qint64 heldAtLeast;
    qint64 heldBelow; // 0: no bound
};

} // namespace

TEST(RoomReserveTest, HeldBytesAreWhatTheFileHoldsOnTheDiskAndTakeMakesItWholeThere)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RoomReserve room(folder.path());
    const Found cases[] = {
        {"none", [](const QString &) {}, 0, 1},
        {"sized, all holes (a sparse copy)", [](const QString &p) { lay(p, {}, kRoom); }, 0, 1},
        {"half written, the rest holes", [](const QString &p) { lay(p, randomBytes(kRoom / 2), kRoom); }, kRoom / 2,
         kRoom},
        {"written with zeros", [](const QString &p) { lay(p, QByteArray(int(kRoom), '\0'), kRoom); }, kRoom, 0},
        {"twice as long, written", [](const QString &p) { lay(p, randomBytes(2 * kRoom), 2 * kRoom); }, 2 * kRoom, 0},
    };
    for (const Found &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(room.path());
        c.make(room.path());
        const qint64 held = room.heldBytes();
        EXPECT_GE(held, c.heldAtLeast);
        if (c.heldBelow > 0)
            EXPECT_LT(held, c.heldBelow);

        EXPECT_TRUE(room.take(RoomReserve::kBytes));
        EXPECT_EQ(QFileInfo(room.path()).size(), kRoom);
        EXPECT_GE(onDisk(room.path()), kRoom);
        EXPECT_GE(room.heldBytes(), kRoom);
        // Bytes a compressing file system cannot store in less room.
        const QByteArray now = contents(room.path());
        EXPECT_GE(qCompress(now, 1).size(), now.size());
    }
}

TEST(RoomReserveTest, AWholeReserveIsLeftAsItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RoomReserve room(folder.path());
    ASSERT_TRUE(room.take(RoomReserve::kBytes));
    const QByteArray before = contents(room.path());
    ASSERT_EQ(before.size(), kRoom);
    EXPECT_TRUE(room.take(RoomReserve::kBytes));
    EXPECT_TRUE(contents(room.path()) == before) << "a whole reserve was written again";
}
