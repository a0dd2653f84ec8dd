// The room kept for a start on a full disk is counted by what it holds on
// the disk, not by its length, and is made whole there with bytes that do
// not compress.
#include "DatabaseTestSupport.h"
#include "VDBReserve.h"
#include "SparseFiles.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace {

using PaTest::bytesOnDisk;
using PaTest::fileBytes;
using PaTest::freshBytes;
using PaTest::laySparse;

constexpr qint64 kRoom = VDBReserve::kBytes;

struct Found
{
    const char *name;
    std::function<void(const QString &)> make;
    qint64 heldAtLeast;
    qint64 heldBelow; // 0: no bound
};

} // namespace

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
    const Found cases[] = {
        {"none", [](const QString &) {}, 0, 1},
        {"sized, all holes (a sparse copy)", [](const QString &p) { laySparse(p, {}, kRoom); }, 0, 1},
        {"half written, the rest holes", [](const QString &p) { laySparse(p, freshBytes(kRoom / 2), kRoom); }, kRoom / 2,
         kRoom},
        {"written with zeros", [](const QString &p) { laySparse(p, QByteArray(int(kRoom), '\0'), kRoom); }, kRoom, 0},
        {"twice as long, written", [](const QString &p) { laySparse(p, freshBytes(2 * kRoom), 2 * kRoom); }, 2 * kRoom, 0},
    };
    const QString path = VDBReserve::filePath();
    for (const Found &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        c.make(path);
        const qint64 held = VDBReserve::heldBytes();
        EXPECT_GE(held, c.heldAtLeast);
        if (c.heldBelow > 0)
            EXPECT_LT(held, c.heldBelow);

        EXPECT_TRUE(VDBReserve::take(VDBReserve::kBytes));
        EXPECT_EQ(QFileInfo(path).size(), kRoom);
        EXPECT_GE(bytesOnDisk(path), kRoom);
        EXPECT_GE(VDBReserve::heldBytes(), kRoom);
        // Bytes a compressing file system cannot store in less room.
        const QByteArray now = fileBytes(path);
        EXPECT_GE(qCompress(now, 1).size(), now.size());
    }
}

TEST_F(VDBReserveTest, AWholeReserveIsLeftAsItIs)
{
    const QString path = VDBReserve::filePath();
    ASSERT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    const QByteArray before = fileBytes(path);
    ASSERT_EQ(before.size(), kRoom);
    EXPECT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    EXPECT_TRUE(fileBytes(path) == before) << "a whole reserve was written again";
}
