// The program's databases on a btrfs of the test's own, with and without
// compression: a full disk refuses their writes as any disk does and never
// ends the program (SIGBUS), every file stays whole, and writes are stored
// again once there is room; a commit refused half-way leaves no journal that
// keeps readers out. And writers of one process on connections of their own
// each get their turn at a file with a rollback journal.
#include "CapturedLog.h"
#include "ChildRun.h"
#include "DatabaseTestSupport.h"
#include "DiskJournal.h"
#include "FillMidCommit.h"
#include "LoopBtrfs.h"
#include "PALogRecord.h"
#include "TestSupport.h"
#include "VDBReserve.h"

#include <QDir>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const char kChildFolder[] = "PA_COW_DATABASE_DIR";
const char kChildDisk[] = "PA_COW_DISK";

// More than the free pages a file may hold: the insert needs new blocks.
const int kBigText = 256 * 1024;

PALogRecord logRecord(const QString &name)
{
    PALogRecord record;
    record.groupName = name;
    record.groupConference = QStringLiteral("3000");
    record.action = QStringLiteral("start");
    record.source = QStringLiteral("media");
    record.type = QStringLiteral("user");
    record.dateTime = QStringLiteral("2026-01-05 08:00:00");
    return record;
}

// Both databases made as a start makes them, with a few rows.
void makeDatabases()
{
    VelmarDB app(true);
    ASSERT_TRUE(app.isOpen()) << app.errorText().toStdString();
    app.checkUpgrade();
    ASSERT_TRUE(app.errorText().isEmpty()) << app.errorText().toStdString();
    PALogDB log(true);
    ASSERT_TRUE(log.isOpen()) << log.errorText().toStdString();
    log.checkUpgrade();
    ASSERT_TRUE(log.errorText().isEmpty()) << log.errorText().toStdString();
    // Each connection keeps a rollback journal, emptied after each commit,
    // and syncs fully.
    for (VDB *db : {static_cast<VDB *>(&app), static_cast<VDB *>(&log)}) {
        QSqlQuery query(db->database());
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("truncate"));
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("2"));
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_GT(app.insertDevice(QStringLiteral("d%1").arg(i), QString::number(6000 + i), QStringLiteral("pw")), 0);
        ASSERT_GT(log.insertLog(logRecord(QStringLiteral("z%1").arg(i))), 0);
    }
}

QString pragma(const QString &path, const char *name)
{
    return DbTest::scalar(path, QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
}

// Closes the process's databases and forgets the test's folder when a case
// leaves its scope, so the loop disk can be unmounted.
struct DatabasesClosed
{
    ~DatabasesClosed()
    {
        PALogDB::closeSharedLog();
        VelmarDB::closeIdleConnections();
        VDB::setDataDir(QString());
    }
};

} // namespace

// Run only as the child of the test below, as a running program: both
// databases open and read, then the disk fills to its last block, then one
// large write into each through the program's own classes, each told on a
// line.
TEST(DatabasesOnCopyOnWriteDiskChild, DISABLED_WritesOnceIntoEachOnceTheDiskIsFull)
{
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as a child of FullDiskRefusesWritesWithoutASignal...";
    VDB::setDataDir(folder);
    VelmarDB app(true);
    ASSERT_TRUE(app.isOpen()) << app.errorText().toStdString();
    PALogDB log(true);
    ASSERT_TRUE(log.isOpen()) << log.errorText().toStdString();
    ASSERT_EQ(app.selectDevices().size(), 5);
    ASSERT_EQ(log.countLogs(QString(), QString(), QString()), 5);

    QString why;
    ASSERT_TRUE(PaTest::LoopBtrfs::fill(qEnvironmentVariable(kChildDisk), &why)) << why.toStdString();
    std::printf("disk full\n");
    std::fflush(stdout);

    const QString big(kBigText, QLatin1Char('x'));
    int id = app.insertDevice(big, QStringLiteral("7001"), QStringLiteral("pw"));
    QSqlQuery appRaw(app.database());
    appRaw.exec(QStringLiteral("insert into conf(K, V) values('full', '%1')").arg(big));
    std::printf("velmar.db: device %d; %s\n", id, qPrintable(appRaw.lastError().text()));
    std::fflush(stdout);
    id = log.insertLog(logRecord(big));
    QSqlQuery logRaw(log.database());
    logRaw.exec(QStringLiteral("insert into palog(groupName) values('%1')").arg(big));
    std::printf("palog.db: record %d; %s\n", id, qPrintable(logRaw.lastError().text()));
    std::fflush(stdout);
}

TEST(DatabasesOnCopyOnWriteDisk, FullDiskRefusesWritesWithoutASignalAndTakesThemOnceRoomComesBack)
{
    for (const char *options : {"", "compress-force=zstd"}) {
        SCOPED_TRACE(std::string("mount options: ") + options);
        PaTest::LoopBtrfs disk(160 * 1024 * 1024, QLatin1String(options));
        PA_ASSERT_DISK_MADE(disk);
        const QString folder = disk.path() + QStringLiteral("/database");
        VDB::setDataDir(folder);
        const DatabasesClosed closed;
        makeDatabases();
        VelmarDB::closeIdleConnections();
        const QString velmar = folder + QStringLiteral("/velmar.db");
        const QString palog = folder + QStringLiteral("/palog.db");
        // Never the write-ahead mode, whose index is mapped in memory.
        for (const QString &path : {velmar, palog}) {
            EXPECT_EQ(pragma(path, "journal_mode"), QStringLiteral("delete")) << path.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm"))) << path.toStdString();
        }

        const PaTest::ChildRun child = PaTest::runChildTest(
            QStringLiteral("DatabasesOnCopyOnWriteDiskChild.DISABLED_WritesOnceIntoEachOnceTheDiskIsFull"),
            {QStringLiteral("%1=%2").arg(QLatin1String(kChildFolder), folder),
             QStringLiteral("%1=%2").arg(QLatin1String(kChildDisk), disk.path())});
        ASSERT_TRUE(child.ended && !child.crashed && child.code == 0)
            << child.describe().toStdString() << "\n" << child.output.constData();
        ASSERT_FALSE(PaTest::LoopBtrfs::takesFourKiB(disk.path()));
        EXPECT_TRUE(child.output.contains("velmar.db: device 0; database or disk is full"))
            << child.output.constData();
        EXPECT_TRUE(child.output.contains("palog.db: record 0; database or disk is full")) << child.output.constData();

        for (const QString &path : {velmar, palog})
            EXPECT_EQ(pragma(path, "integrity_check"), QStringLiteral("ok")) << path.toStdString();

        // Room again: the next writes are stored.
        const QStringList fillers = QDir(disk.path()).entryList({QStringLiteral("filler-*")}, QDir::Files);
        ASSERT_FALSE(fillers.isEmpty());
        ASSERT_TRUE(QFile::remove(disk.path() + QLatin1Char('/') + fillers.first()));
        ::sync();
        {
            VelmarDB app(true);
            EXPECT_GT(app.insertDevice(QStringLiteral("after"), QStringLiteral("7002"), QStringLiteral("pw")), 0)
                << app.errorText().toStdString();
            PALogDB log(true);
            EXPECT_GT(log.insertLog(logRecord(QStringLiteral("after"))), 0);
        }
        VelmarDB::closeIdleConnections();
        EXPECT_EQ(DbTest::scalar(velmar, QStringLiteral("select count(*) from RDDevice")), QStringLiteral("6"));
        EXPECT_EQ(DbTest::scalar(palog, QStringLiteral("select groupName from palog order by id desc limit 1")),
                  QStringLiteral("after"));
    }
}

// Run only as the child of the test below: the disk fills while a record's
// commit is under way, after its journal went out.
TEST(DatabasesOnCopyOnWriteDiskChild, DISABLED_CommitRefusedHalfWay)
{
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as a child of ACommitRefusedHalfWay...";
    const QString disk = qEnvironmentVariable(kChildDisk);
    const QString palog = folder + QStringLiteral("/palog.db");
    PaTest::FillMidCommit fill(disk);
    VDB::setDataDir(folder);
    ASSERT_TRUE(VDBReserve::take(0));
    PALogDB log(true);
    ASSERT_TRUE(log.isOpen()) << log.errorText().toStdString();
    VelmarDB app(true);
    ASSERT_TRUE(app.isOpen()) << app.errorText().toStdString();

    fill.arm();
    EXPECT_GT(log.insertLog(logRecord(QStringLiteral("mid-commit"))), 0);
    ASSERT_TRUE(fill.filled()) << fill.error().toStdString();
    // Another connection reads every committed record, at once.
    EXPECT_EQ(DbTest::scalar(palog, QStringLiteral("select count(*) from palog")), QStringLiteral("6"));
    // What the commit left of the room is kept for a start again.
    EXPECT_GT(VDBReserve::heldBytes(), VDBReserve::kBytes / 2);

    // Held, in every database of the process, before anything is written.
    EXPECT_EQ(log.insertLog(logRecord(QStringLiteral("held"))), 0);
    EXPECT_EQ(app.insertDevice(QStringLiteral("held"), QStringLiteral("7001"), QStringLiteral("pw")), 0);
    EXPECT_EQ(DbTest::scalar(palog, QStringLiteral("select count(*) from palog")), QStringLiteral("6"));
    EXPECT_EQ(DbTest::scalar(palog, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));

    // Room again, and the reserve whole: writes are taken.
    for (const QString &file : QDir(disk).entryList({QStringLiteral("filler-*")}, QDir::Files))
        QFile::remove(disk + QLatin1Char('/') + file);
    ::sync();
    ASSERT_TRUE(VDBReserve::take(VDBReserve::kBytes));
    EXPECT_GT(log.insertLog(logRecord(QStringLiteral("after"))), 0);
    EXPECT_GT(app.insertDevice(QStringLiteral("after"), QStringLiteral("7002"), QStringLiteral("pw")), 0);
    EXPECT_EQ(DbTest::scalar(palog, QStringLiteral("select group_concat(groupName) from palog where id > 5")),
              QStringLiteral("mid-commit,after"));
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    VDB::setDataDir(QString());
}

// A commit the full disk refuses half-way leaves a journal that must be
// played back before the file can be read, and on a disk that copies on
// write that takes room too: the room kept for a start is given up at once,
// so the commit finishes and a reader on another connection reads every
// committed record; no write begins in the process's databases until the
// disk has room again. Logged once.
TEST(DatabasesOnCopyOnWriteDisk, ACommitRefusedHalfWayLeavesTheFileReadableAndHoldsWritesUntilRoom)
{
    for (const char *options : {"", "compress-force=zstd"}) {
        SCOPED_TRACE(std::string("mount options: ") + options);
        PaTest::LoopBtrfs disk(160 * 1024 * 1024, QLatin1String(options));
        PA_ASSERT_DISK_MADE(disk);
        const QString folder = disk.path() + QStringLiteral("/database");
        VDB::setDataDir(folder);
        {
            const DatabasesClosed closed;
            makeDatabases();
        }
        const PaTest::ChildRun child =
            PaTest::runChildTest(QStringLiteral("DatabasesOnCopyOnWriteDiskChild.DISABLED_CommitRefusedHalfWay"),
                                 {QStringLiteral("%1=%2").arg(QLatin1String(kChildFolder), folder),
                                  QStringLiteral("%1=%2").arg(QLatin1String(kChildDisk), disk.path())});
        ASSERT_TRUE(child.ended && !child.crashed) << child.describe().toStdString() << "\n" << child.output.constData();
        EXPECT_EQ(child.code, 0) << child.output.constData();
        EXPECT_EQ(child.output.count("was refused for want of room"), 1) << child.output.constData();
        EXPECT_EQ(child.output.count("the disk has room again: the databases take writes again"), 1)
            << child.output.constData();
    }
}

// Writers on connections of their own, each committing record after record
// with full syncing for longer than a busy time-out: each of them gets the
// file in turn, about as often as the others, and none is told "database is
// locked". SQLite's own handling sleeps blind and, while the others go on,
// finds the file taken at nearly every look.
TEST(DatabasesOnCopyOnWriteDisk, WritersOnConnectionsOfTheirOwnEachGetTheirTurn)
{
    PaTest::LoopBtrfs disk;
    PA_ASSERT_DISK_MADE(disk);
    const QString folder = disk.path() + QStringLiteral("/database");
    VDB::setDataDir(folder);
    const int timeout = VDB::busyTimeout();
    // The program's time-out is 5 s; a shorter one keeps the test short.
    VDB::setBusyTimeout(1500);
    struct Reset
    {
        int timeout;
        ~Reset()
        {
            VDB::setBusyTimeout(timeout);
            VDB::setDataDir(QString());
        }
    } reset{timeout};
    {
        PALogDB log(true);
        log.checkUpgrade();
        ASSERT_TRUE(log.errorText().isEmpty()) << log.errorText().toStdString();
    }
    const QString path = folder + QStringLiteral("/palog.db");
    ASSERT_EQ(pragma(path, "journal_mode"), QStringLiteral("delete"));

    constexpr int kWriters = 4;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::atomic<int> refused{0};
    std::vector<int> stored(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            PALogDB log(true);
            for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                if (log.insertLog(logRecord(QStringLiteral("w%1-%2").arg(w).arg(i))) > 0)
                    ++stored[size_t(w)];
                else
                    ++refused;
            }
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    EXPECT_EQ(refused.load(), 0);
    const auto [fewest, most] = std::minmax_element(stored.begin(), stored.end());
    EXPECT_GE(*fewest * 2, *most) << "records stored by each writer: " << ::testing::PrintToString(stored);
    EXPECT_EQ(DbTest::scalar(path, QStringLiteral("select count(*) from palog")),
              QString::number(std::accumulate(stored.begin(), stored.end(), 0)));
}

// A file an earlier release left in the write-ahead mode on such a disk
// leaves it the moment the program opens it, its log and index gone with it.
// While another connection holds the file in that mode it cannot leave: the
// log says so, and the connection still works.
TEST(DatabasesOnCopyOnWriteDisk, FileFoundWritingAheadLeavesThatModeWhenOpened)
{
    PaTest::LoopBtrfs disk(128 * 1024 * 1024);
    PA_ASSERT_DISK_MADE(disk);
    const QString folder = disk.path() + QStringLiteral("/database");
    VDB::setDataDir(folder);
    struct Reset
    {
        ~Reset() { VDB::setDataDir(QString()); }
    } reset;
    const QString path = folder + QStringLiteral("/palog.db");
    {
        PALogDB log(true);
        log.checkUpgrade();
    }
    DbTest::exec(path, {QStringLiteral("PRAGMA journal_mode=WAL")});
    ASSERT_EQ(pragma(path, "journal_mode"), QStringLiteral("wal"));

    // Held open in that mode elsewhere: it stays, and the log tells why.
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("wal-holder"));
        holder.setDatabaseName(path);
        ASSERT_TRUE(holder.open());
        QSqlQuery read(holder);
        ASSERT_TRUE(read.exec(QStringLiteral("select count(*) from palog")) && read.next());
        read.finish();
        PaTest::CapturedLog captured;
        {
            PALogDB log(true);
            EXPECT_GT(log.insertLog(logRecord(QStringLiteral("while held"))), 0);
        }
        EXPECT_EQ(captured.count(QStringLiteral("journal_mode stays wal (database is locked")), 1)
            << captured.all().toStdString();
        EXPECT_TRUE(captured.all().contains(QLatin1String("where a full disk ends the program")))
            << captured.all().toStdString();
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("wal-holder"));
    ASSERT_EQ(pragma(path, "journal_mode"), QStringLiteral("wal"));

    {
        PALogDB log(true);
        EXPECT_GT(log.insertLog(logRecord(QStringLiteral("after"))), 0);
        EXPECT_EQ(pragma(path, "journal_mode"), QStringLiteral("delete"));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm")));
    }
    EXPECT_EQ(DbTest::scalar(path, QStringLiteral("select count(*) from palog where groupName in ('while held', 'after')")),
              QStringLiteral("2"));
}
