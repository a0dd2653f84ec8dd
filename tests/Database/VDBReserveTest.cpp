// The room kept for a start on a full disk is counted by what it holds on
// the disk, not by its length, and is made whole there with bytes that do
// not compress.
#include "DatabaseTestSupport.h"
#include "SparseFiles.h"
#include "VDBReserve.h"

#include <QDir>

class VDBReserveTest : public DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(VDB::dataDir()));
    }
    void TearDown() override
    {
        // Writes taken again for the tests after, whatever this one left.
        VDBReserve::setBytesOnDiskForTesting({});
        VDBReserve::take(VDBReserve::kBytes);
        EXPECT_FALSE(VDBReserve::writesHeld());
        DataDirTest::TearDown();
    }
};

TEST_F(VDBReserveTest, HeldBytesAreWhatTheFileHoldsOnTheDiskAndTakeMakesItWholeThere)
{
    PaTest::expectRoomMadeWholeFromEveryStart(VDBReserve::filePath(), VDBReserve::kBytes,
                                              [] { return VDBReserve::heldBytes(); },
                                              [] { return VDBReserve::take(VDBReserve::kBytes); });
}

TEST_F(VDBReserveTest, AWholeReserveIsLeftAsItIs)
{
    PaTest::expectWholeRoomLeftAsItIs(VDBReserve::filePath(), VDBReserve::kBytes,
                                      [] { return VDBReserve::take(VDBReserve::kBytes); });
}

TEST_F(VDBReserveTest, AWriteTheDiskDoesNotCountIsNotMadeAgainUntilTheFileChanges)
{
    PaTest::expectRoomNotWrittenAgainWhileItsHoldDoesNotShow(
        VDBReserve::filePath(),
        [](const std::function<qint64(const QString &)> &measure) { VDBReserve::setBytesOnDiskForTesting(measure); },
        [] { return VDBReserve::take(VDBReserve::kBytes); });
}

// The room a refused write gave up is taken again once that write ends, not
// when a write of another database ends while it still goes on; writes are
// held until then.
TEST_F(VDBReserveTest, GivenUpRoomIsTakenAgainWhenTheRefusedWriteEnds)
{
    ASSERT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    const QString velmar = dataPath(QStringLiteral("velmar.db"));
    const QString palog = dataPath(QStringLiteral("palog.db"));
    VDBReserve::giveUpForWrite(velmar + QStringLiteral("-journal"));
    EXPECT_EQ(VDBReserve::heldBytes(), 0);
    EXPECT_TRUE(VDBReserve::writesHeld());

    VDBReserve::writeEnded(palog);
    EXPECT_EQ(VDBReserve::heldBytes(), 0);
    EXPECT_TRUE(VDBReserve::writesHeld());

    VDBReserve::writeEnded(velmar);
    EXPECT_TRUE(VDBReserve::isWhole());
    EXPECT_FALSE(VDBReserve::writesHeld());
}

// On a disk whose count never shows a write, a reserve written in full
// counts as whole: writes held by a refused write are taken again then, as
// they are on any other disk.
TEST_F(VDBReserveTest, WritesHeldAreTakenAgainOnADiskThatNeverCountsTheReserve)
{
    VDBReserve::setBytesOnDiskForTesting([](const QString &) { return qint64(0); });
    ASSERT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    const QString velmar = dataPath(QStringLiteral("velmar.db"));
    VDBReserve::giveUpForWrite(velmar);
    VDBReserve::writeEnded(velmar);
    ASSERT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    EXPECT_FALSE(VDBReserve::writesHeld());
}
