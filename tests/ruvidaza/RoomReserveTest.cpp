// The switch's room kept for a start on a full disk is counted by what it
// holds on the disk, not by its length, and is made whole there with bytes
// that do not compress.
#include "RoomReserve.h"
#include "SparseFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(RoomReserveTest, HeldBytesAreWhatTheFileHoldsOnTheDiskAndTakeMakesItWholeThere)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RoomReserve room(folder.path());
    PaTest::expectRoomMadeWholeFromEveryStart(room.path(), RoomReserve::kBytes, [&] { return room.heldBytes(); },
                                              [&] { return room.take(RoomReserve::kBytes); });
}

TEST(RoomReserveTest, AWholeReserveIsLeftAsItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RoomReserve room(folder.path());
    PaTest::expectWholeRoomLeftAsItIs(room.path(), RoomReserve::kBytes,
                                      [&] { return room.take(RoomReserve::kBytes); });
}

TEST(RoomReserveTest, AWriteTheDiskDoesNotCountIsNotMadeAgainUntilTheFileChanges)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RoomReserve room(folder.path());
    PaTest::expectRoomNotWrittenAgainWhileItsHoldDoesNotShow(
        room.path(), [&](const std::function<qint64(const QString &)> &measure) { room.setBytesOnDisk(measure); },
        [&] { return room.take(RoomReserve::kBytes); });
}
