#pragma once

#include "CapturedLog.h"
#include "PlatformFileSpace.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Files laid out with holes, and the checks of the rooms kept for a start
// on a full disk (what a file takes on its disk is Platform::bytesOnDisk).
namespace PaTest {

// `size` bytes of a fresh random stream: data no file system compresses.
inline QByteArray freshBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator::global()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return bytes;
}

// `written` bytes at the start, then holes up to `length`.
inline void laySparse(const QString &path, const QByteArray &written, qint64 length)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(written), written.size());
    ASSERT_TRUE(file.resize(length));
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A room of `room` bytes kept at `path`, as its class counts it (`held`) and
// fills it (`take`), from each state a start may find the file in: none,
// all holes (a sparse copy), half written, written with zeros, too long.
// `held` counts what the file holds on its disk; `take` leaves it exactly
// `room` long, holding that much there, with bytes that do not compress.
inline void expectRoomMadeWholeFromEveryStart(const QString &path, qint64 room, const std::function<qint64()> &held,
                                              const std::function<bool()> &take)
{
    const struct
    {
        const char *name;
        std::function<void(const QString &)> make;
        qint64 heldAtLeast;
        qint64 heldBelow; // 0: no bound
    } cases[] = {
        {"none", [](const QString &) {}, 0, 1},
        {"sized, all holes (a sparse copy)", [room](const QString &p) { laySparse(p, {}, room); }, 0, 1},
        {"half written, the rest holes", [room](const QString &p) { laySparse(p, freshBytes(room / 2), room); },
         room / 2, room},
        {"written with zeros", [room](const QString &p) { laySparse(p, QByteArray(int(room), '\0'), room); }, room, 0},
        {"twice as long, written", [room](const QString &p) { laySparse(p, freshBytes(2 * room), 2 * room); },
         2 * room, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        c.make(path);
        const qint64 before = held();
        EXPECT_GE(before, c.heldAtLeast);
        if (c.heldBelow > 0)
            EXPECT_LT(before, c.heldBelow);

        EXPECT_TRUE(take());
        EXPECT_EQ(QFileInfo(path).size(), room);
        EXPECT_GE(Platform::bytesOnDisk(path), room);
        EXPECT_GE(held(), room);
        // Bytes a compressing file system cannot store in less room.
        const QByteArray now = fileBytes(path);
        EXPECT_GE(qCompress(now, 1).size(), now.size());
    }
}

// A whole room is left as it is: `take` does not write it again.
inline void expectWholeRoomLeftAsItIs(const QString &path, qint64 room, const std::function<bool()> &take)
{
    ASSERT_TRUE(take());
    const QByteArray before = fileBytes(path);
    ASSERT_EQ(before.size(), room);
    EXPECT_TRUE(take());
    EXPECT_TRUE(fileBytes(path) == before) << "a whole reserve was written again";
}

// A file system that counts a write among the file's blocks late (ZFS, for
// seconds) or never (some FUSE ones), as a room's class sees it through
// `setMeasure`; `take` is one turn of the watch that keeps the room whole
// (every 5 s in the program and the switch). The room is written once and
// not again while neither the file nor the count changes; once the file
// changes it is written once more. The log says so once.
inline void expectRoomNotWrittenAgainWhileItsHoldDoesNotShow(
    const QString &path, const std::function<void(const std::function<qint64(const QString &)> &)> &setMeasure,
    const std::function<bool()> &take)
{
    const struct
    {
        const char *name;
        int showsFromTurn; // -1: never
    } cases[] = {
        {"the count never shows", -1},
        {"the count shows three turns late", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        int turn = 0;
        setMeasure([&turn, &c](const QString &p) {
            return c.showsFromTurn >= 0 && turn >= c.showsFromTurn ? Platform::bytesOnDisk(p) : 0;
        });
        // The system's count is back however the case ends.
        const std::shared_ptr<void> restore(nullptr, [&setMeasure](void *) { setMeasure({}); });
        CapturedLog log;
        int writes = 0;
        QByteArray last;
        const auto turns = [&](int count) {
            for (int i = 0; i < count; ++i, ++turn) {
                EXPECT_TRUE(take()) << "turn " << turn;
                const QByteArray now = fileBytes(path);
                if (now != last)
                    ++writes;
                last = now;
            }
        };
        turns(6);
        EXPECT_EQ(writes, 1) << "written again while what it holds did not change";
        EXPECT_EQ(log.count(QStringLiteral("written in full")), 1) << qPrintable(log.all());

        // A start on a full disk gave the room up: it is written once more.
        ASSERT_TRUE(QFile::remove(path));
        last.clear();
        turns(3);
        EXPECT_EQ(writes, 2);
        EXPECT_EQ(log.count(QStringLiteral("written in full")), 1) << qPrintable(log.all());
    }
}

} // namespace PaTest
