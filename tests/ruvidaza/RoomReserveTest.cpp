// The switch's room kept for a start on a full disk is counted by what it
// holds on the disk, not by its length, and is made whole there with bytes
// that do not compress.
#include "RoomReserve.h"
#include "SparseFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

using PaTest::bytesOnDisk;
using PaTest::fileBytes;
using PaTest::freshBytes;
using PaTest::laySparse;

constexpr qint64 kRoom = RoomReserve::kBytes;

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
        {"sized, all holes (a sparse copy)", [](const QString &p) { laySparse(p, {}, kRoom); }, 0, 1},
        {"half written, the rest holes", [](const QString &p) { laySparse(p, freshBytes(kRoom / 2), kRoom); }, kRoom / 2,
         kRoom},
        {"written with zeros", [](const QString &p) { laySparse(p, QByteArray(int(kRoom), '\0'), kRoom); }, kRoom, 0},
        {"twice as long, written", [](const QString &p) { laySparse(p, freshBytes(2 * kRoom), 2 * kRoom); }, 2 * kRoom, 0},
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
        EXPECT_GE(bytesOnDisk(room.path()), kRoom);
        EXPECT_GE(room.heldBytes(), kRoom);
        // Bytes a compressing file system cannot store in less room.
        const QByteArray now = fileBytes(room.path());
        EXPECT_GE(qCompress(now, 1).size(), now.size());
    }
}

TEST(RoomReserveTest, AWholeReserveIsLeftAsItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RoomReserve room(folder.path());
    ASSERT_TRUE(room.take(RoomReserve::kBytes));
    const QByteArray before = fileBytes(room.path());
    ASSERT_EQ(before.size(), kRoom);
    EXPECT_TRUE(room.take(RoomReserve::kBytes));
    EXPECT_TRUE(fileBytes(room.path()) == before) << "a whole reserve was written again";
}
