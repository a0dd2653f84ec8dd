// Which file systems copy on write, seen through a path on them: a loop
// btrfs of the test's own against file systems that never do.
#include "PlatformCopyOnWrite.h"

#include "LoopBtrfs.h"
#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(PlatformCopyOnWrite, BtrfsCopiesOnWriteAtEveryPathOnItAndOtherFileSystemsDoNot)
{
    PaTest::LoopBtrfs disk(128 * 1024 * 1024);
    PA_ASSERT_DISK_MADE(disk);
    ASSERT_TRUE(QDir().mkpath(disk.path() + QStringLiteral("/database")));

    const struct
    {
        QString path;
        bool copies;
    } cases[] = {
        {disk.path(), true},
        {disk.path() + QStringLiteral("/database"), true},
        // A file not made yet, in a folder not made yet: its disk decides.
        {disk.path() + QStringLiteral("/database/new/velmar.db"), true},
        {QStringLiteral("/proc/self/status"), false},
        {QStringLiteral("/dev/shm"), false},
        {QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Platform::copiesOnWrite(c.path), c.copies) << c.path.toStdString();
}
