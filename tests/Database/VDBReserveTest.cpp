// The room kept for a start on a full disk is counted by what it holds on
// the disk, not by its length, and is made whole there with bytes that do
// not compress.
#include "DatabaseTestSupport.h"
#include "VDBReserve.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>
#include <sys/stat.h>

namespace {

constexpr qint64 kRoom = VDBReserve::kBytes;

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
        {"sized, all holes (a sparse copy)", [](const QString &p) { lay(p, {}, kRoom); }, 0, 1},
        {"half written, the rest holes", [](const QString &p) { lay(p, randomBytes(kRoom / 2), kRoom); }, kRoom / 2,
         kRoom},
        {"written with zeros", [](const QString &p) { lay(p, QByteArray(int(kRoom), '\0'), kRoom); }, kRoom, 0},
        {"twice as long, written", [](const QString &p) { lay(p, randomBytes(2 * kRoom), 2 * kRoom); }, 2 * kRoom, 0},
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
        EXPECT_GE(onDisk(path), kRoom);
        EXPECT_GE(VDBReserve::heldBytes(), kRoom);
        // Bytes a compressing file system cannot store in less room.
        const QByteArray now = contents(path);
        EXPECT_GE(qCompress(now, 1).size(), now.size());
    }
}

TEST_F(VDBReserveTest, AWholeReserveIsLeftAsItIs)
{
    const QString path = VDBReserve::filePath();
    ASSERT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    const QByteArray before = contents(path);
    ASSERT_EQ(before.size(), kRoom);
    EXPECT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    EXPECT_TRUE(contents(path) == before) << "a whole reserve was written again";
}
