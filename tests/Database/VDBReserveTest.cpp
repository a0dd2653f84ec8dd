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
