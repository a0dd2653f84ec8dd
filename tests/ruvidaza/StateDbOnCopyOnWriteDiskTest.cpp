// The switch's state files on a btrfs of the test's own, with and without
// compression: a full disk refuses their writes as any disk does and never
// ends the switch (SIGBUS), both files stay whole, and a binding is stored
// again once there is room. A commit refused half-way leaves no journal
// that keeps readers out.
#include "StateDb.h"

#include "CapturedLog.h"
#include "ChildRun.h"
#include "FillMidCommit.h"
#include "LoopBtrfs.h"
#include "RoomReserve.h"
#include "StateDisk.h"
#include "TestSupport.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kChildFolder[] = "PA_COW_STATE_DIR";
const char kChildDisk[] = "PA_COW_DISK";

QString scalar(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QString value;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
        else
            value = QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return value;
}

// The switch's own connections, as it opens them.
std::vector<sqlite3 *> g_opened;

int keepOpened(sqlite3 *db, char **, const void *)
{
    g_opened.push_back(db);
    return SQLITE_OK;
}

// The synchronous setting of the switch's connection to the file `name`.
QString syncingOf(const char *name)
{
    for (sqlite3 *db : g_opened) {
        if (!QString::fromUtf8(sqlite3_db_filename(db, "main")).endsWith(QLatin1String(name)))
            continue;
        sqlite3_stmt *q = nullptr;
        QString value;
        if (sqlite3_prepare_v2(db, "PRAGMA synchronous", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            value = QString::number(sqlite3_column_int(q, 0));
        sqlite3_finalize(q);
        return value;
    }
    return QStringLiteral("<no connection>");
}

Registration binding(const QString &user, int contactBytes = 0)
{
    Registration r;
    r.sipUser = user;
    r.status = QStringLiteral("Registered(UDP)");
    r.contact = QStringLiteral("<sip:%1@127.0.0.1:5062>").arg(user) + QString(contactBytes, QLatin1Char('c'));
    r.expires = 4000000000;
    return r;
}

Leg leg(const QString &uuid, int padding)
{
    Leg l;
    l.uuid = uuid;
    l.direction = QStringLiteral("outbound");
    l.callstate = QStringLiteral("RINGING");
    l.accountcode = l.dest = QStringLiteral("6201");
    l.applicationData = QString(padding, QLatin1Char('x'));
    l.conference = QStringLiteral("3001");
    return l;
}

} // namespace

// Run only as the child of the test below, as a running switch: the state
// files open and read, then the disk fills to its last block, then the
// switch's writes of a dial and a registration, each told on a line.
TEST(StateDbOnCopyOnWriteDiskChild, DISABLED_WritesOnceIntoEachOnceTheDiskIsFull)
{
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as a child of FullDiskRefusesWritesWithoutASignal...";
    RoomReserve reserve(folder);
    ASSERT_TRUE(reserve.take(0));
    StateDb db;
    db.setRoomReserve(&reserve);
    QString error;
    ASSERT_TRUE(db.open(folder, &error)) << error.toStdString();
    ASSERT_EQ(db.loadRegistrations(0).size(), 1);
    ASSERT_TRUE(PaTest::LoopBtrfs::fill(qEnvironmentVariable(kChildDisk), &error)) << error.toStdString();
    std::printf("disk full\n");
    std::fflush(stdout);
    const bool dial = db.insertChannel(leg(QStringLiteral("dial"), 0));
    const bool bound = db.upsertRegistration(binding(QStringLiteral("6204")));
    std::printf("on the full disk: channel stored %d, registration stored %d\n", int(dial), int(bound));
    // More than the room kept inside the files.
    const bool channel = db.insertChannel(leg(QStringLiteral("full"), 2 * 1024 * 1024));
    const bool registration = db.upsertRegistration(binding(QStringLiteral("6202"), 2 * 1024 * 1024));
    std::printf("past the room: channel stored %d, registration stored %d\n", int(channel), int(registration));
    std::fflush(stdout);
}

TEST(StateDbOnCopyOnWriteDisk, FullDiskRefusesWritesWithoutASignalAndTakesThemOnceRoomComesBack)
{
    for (const char *options : {"", "compress-force=zstd"}) {
        SCOPED_TRACE(std::string("mount options: ") + options);
        PaTest::LoopBtrfs disk(160 * 1024 * 1024, QLatin1String(options));
        PA_ASSERT_DISK_MADE(disk);
        const QString folder = disk.path() + QStringLiteral("/db");
        const QString core = folder + QStringLiteral("/core.db");
        const QString reg = folder + QStringLiteral("/sofia_reg_internal.db");
        {
            ASSERT_TRUE(QDir().mkpath(folder));
            g_opened.clear();
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(keepOpened));
            StateDb db;
            QString error;
            const bool opened = db.open(folder, &error);
            sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(keepOpened));
            ASSERT_TRUE(opened) << error.toStdString();
            ASSERT_TRUE(db.upsertRegistration(binding(QStringLiteral("6201"))));
            // Bindings must outlive a power cut: each commit synced in full.
            // Channels die with the run: never synced, so a zone's hundred
            // legs are not each a wait for the disk.
            EXPECT_EQ(syncingOf("/sofia_reg_internal.db"), QStringLiteral("2"));
            EXPECT_EQ(syncingOf("/core.db"), QStringLiteral("0"));
        }
        // A rollback journal, never the write-ahead mode, whose index is
        // mapped in memory; the files and their journals write in place.
        for (const QString &path : {core, reg}) {
            EXPECT_EQ(scalar(path, "PRAGMA journal_mode"), QStringLiteral("delete")) << path.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm"))) << path.toStdString();
            EXPECT_TRUE(StateDisk::writesInPlace(path)) << path.toStdString();
            EXPECT_TRUE(StateDisk::writesInPlace(path + QStringLiteral("-journal"))) << path.toStdString();
        }

        const PaTest::ChildRun child = PaTest::runChildTest(
            QStringLiteral("StateDbOnCopyOnWriteDiskChild.DISABLED_WritesOnceIntoEachOnceTheDiskIsFull"),
            {QStringLiteral("%1=%2").arg(QLatin1String(kChildFolder), folder),
             QStringLiteral("%1=%2").arg(QLatin1String(kChildDisk), disk.path())});
        ASSERT_TRUE(child.ended && !child.crashed && child.code == 0)
            << child.describe().toStdString() << "\n" << child.output.constData();
        // A dial and a binding are stored on the full disk, as another
        // connection (the program) reads them; more than the room kept
        // inside the files is refused.
        EXPECT_TRUE(child.output.contains("on the full disk: channel stored 1, registration stored 1"))
            << child.output.constData();
        EXPECT_EQ(scalar(core, "SELECT group_concat(uuid) FROM channels"), QStringLiteral("dial"));
        EXPECT_TRUE(child.output.contains("past the room: channel stored 0, registration stored 0"))
            << child.output.constData();
        EXPECT_TRUE(child.output.contains("state could not be stored in core.db: "))
            << child.output.constData();
        EXPECT_TRUE(child.output.contains("state could not be stored in sofia_reg_internal.db: "))
            << child.output.constData();
        for (const QString &path : {core, reg})
            EXPECT_EQ(scalar(path, "PRAGMA integrity_check"), QStringLiteral("ok")) << path.toStdString();

        ASSERT_FALSE(PaTest::LoopBtrfs::takesFourKiB(disk.path()));
        const QStringList fillers = QDir(disk.path()).entryList({QStringLiteral("filler-*")}, QDir::Files);
        ASSERT_FALSE(fillers.isEmpty());
        ASSERT_TRUE(QFile::remove(disk.path() + QLatin1Char('/') + fillers.first()));
        ::sync();
        StateDb db;
        QString error;
        ASSERT_TRUE(db.open(folder, &error)) << error.toStdString();
        EXPECT_TRUE(db.upsertRegistration(binding(QStringLiteral("6203"))));
        QStringList users;
        for (const Registration &r : db.loadRegistrations(0))
            users << r.sipUser;
        users.sort();
        EXPECT_EQ(users, QStringList({QStringLiteral("6201"), QStringLiteral("6203"), QStringLiteral("6204")}));
    }
}

namespace {

// The users of the table as another connection reads them, as the program
// does: a plain connection that may write, so that it can play back a
// journal left beside the file when there is room for it.
QString usersAsRead(const QString &path)
{
    sqlite3 *db = nullptr;
    QStringList users;
    QString error;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *q = nullptr;
        int rc = sqlite3_prepare_v2(db, "SELECT sip_user FROM sip_registrations ORDER BY sip_user", -1, &q, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(q)) == SQLITE_ROW)
                users << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
        }
        if (rc != SQLITE_DONE)
            error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(q);
    } else {
        error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return error.isEmpty() ? users.join(QLatin1Char(',')) : QStringLiteral("<error: %1>").arg(error);
}

} // namespace

// Run only as the child of the test below: the disk fills while a binding's
// commit is under way, after its journal went out.
TEST(StateDbOnCopyOnWriteDiskChild, DISABLED_CommitRefusedHalfWay)
{
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as a child of ACommitRefusedHalfWay...";
    const QString reg = folder + QStringLiteral("/sofia_reg_internal.db");
    // Files an earlier switch made, which hold data and so copy on write.
    for (const char *name : {"/core.db", "/sofia_reg_internal.db"}) {
        sqlite3 *made = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(folder + QLatin1String(name)).constData(), &made), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(made, "CREATE TABLE earlier (x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(made);
    }
    PaTest::FillMidCommit fill(qEnvironmentVariable(kChildDisk));
    RoomReserve reserve(folder);
    ASSERT_TRUE(reserve.take(0));
    StateDb db;
    db.setRoomReserve(&reserve);
    QString error;
    ASSERT_TRUE(db.open(folder, &error)) << error.toStdString();
    ASSERT_FALSE(StateDisk::writesInPlace(reg));
    ASSERT_TRUE(db.upsertRegistration(binding(QStringLiteral("6201"))));
    ASSERT_TRUE(db.upsertRegistration(binding(QStringLiteral("6202"))));

    // A binding that replaces one in the table: its pages are written over.
    fill.arm();
    EXPECT_FALSE(db.upsertRegistration(binding(QStringLiteral("6201"), 64 * 1024)));
    ASSERT_TRUE(fill.filled()) << fill.error().toStdString();

    // Another connection reads what was last committed, at once.
    EXPECT_EQ(usersAsRead(reg), QStringLiteral("6201,6202"));
    EXPECT_TRUE(db.writesHeld());
    // What the undo left of the room is kept for a start again.
    EXPECT_GT(reserve.heldBytes(), RoomReserve::kBytes / 2);

    // Held: a write goes to memory only, and the file stays readable.
    EXPECT_FALSE(db.upsertRegistration(binding(QStringLiteral("6203"))));
    EXPECT_TRUE(db.registrationsOutOfStep());
    EXPECT_EQ(usersAsRead(reg), QStringLiteral("6201,6202"));

    // Room again, and the reserve whole: the table is written again.
    for (const QString &file : QDir(qEnvironmentVariable(kChildDisk)).entryList({QStringLiteral("filler-*")}))
        QFile::remove(qEnvironmentVariable(kChildDisk) + QLatin1Char('/') + file);
    ::sync();
    ASSERT_TRUE(reserve.take(RoomReserve::kBytes));
    QVector<Registration> regs{binding(QStringLiteral("6201")), binding(QStringLiteral("6202")),
                               binding(QStringLiteral("6203"))};
    EXPECT_TRUE(db.rewriteRegistrations(regs));
    EXPECT_FALSE(db.writesHeld());
    EXPECT_FALSE(db.registrationsOutOfStep());
    EXPECT_EQ(usersAsRead(reg), QStringLiteral("6201,6202,6203"));
}

// In state files that copy on write (an earlier switch made them), a commit
// the full disk refuses half-way leaves a journal that must be played back
// before the file can be read, and that takes room too: the room kept for a start is given up for it
// at once, so that a reader on another connection (the program) reads the
// last committed bindings; further writes wait in memory until the disk has
// room again and are written then. Logged once.
TEST(StateDbOnCopyOnWriteDisk, ACommitRefusedHalfWayLeavesTheFileReadableAndHoldsWritesUntilRoom)
{
    for (const char *options : {"", "compress-force=zstd"}) {
        SCOPED_TRACE(std::string("mount options: ") + options);
        PaTest::LoopBtrfs disk(160 * 1024 * 1024, QLatin1String(options));
        PA_ASSERT_DISK_MADE(disk);
        const QString folder = disk.path() + QStringLiteral("/db");
        ASSERT_TRUE(QDir().mkpath(folder));
        const PaTest::ChildRun child =
            PaTest::runChildTest(QStringLiteral("StateDbOnCopyOnWriteDiskChild.DISABLED_CommitRefusedHalfWay"),
                                 {QStringLiteral("%1=%2").arg(QLatin1String(kChildFolder), folder),
                                  QStringLiteral("%1=%2").arg(QLatin1String(kChildDisk), disk.path())});
        ASSERT_TRUE(child.ended && !child.crashed) << child.describe().toStdString() << "\n" << child.output.constData();
        EXPECT_EQ(child.code, 0) << child.output.constData();
        EXPECT_EQ(child.output.count("was refused for want of room"), 1) << child.output.constData();
        EXPECT_EQ(child.output.count("the disk has room again: the state files take writes again"), 1)
            << child.output.constData();
        EXPECT_EQ(scalar(folder + QStringLiteral("/sofia_reg_internal.db"), "PRAGMA integrity_check"),
                  QStringLiteral("ok"));
    }
}

namespace {

ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Files an earlier switch made before its disk's files could write in place
// (an upgraded site) hold data, so they copy on write. The channels die with
// the run: core.db is emptied in the same file, so a reader that kept its
// connection goes on with it, and made to write in place, so a dial is
// stored on a full disk. The bindings must outlive the run: that file is
// kept as it was, and said so.
TEST(StateDbOnCopyOnWriteDisk, AChannelsFileThatCopiesOnWriteIsEmptiedInPlaceToWriteInPlace)
{
    PaTest::LoopBtrfs disk(160 * 1024 * 1024);
    PA_ASSERT_DISK_MADE(disk);
    const QString folder = disk.path() + QStringLiteral("/db");
    const QString core = folder + QStringLiteral("/core.db");
    const QString reg = folder + QStringLiteral("/sofia_reg_internal.db");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        StateDb earlier;
        QString error;
        ASSERT_TRUE(earlier.open(folder, &error)) << error.toStdString();
        ASSERT_TRUE(earlier.insertChannel(leg(QStringLiteral("old"), 64 * 1024)));
        ASSERT_TRUE(earlier.upsertRegistration(binding(QStringLiteral("6201"))));
    }
    // As a release that knew no attribute left them: the folder without it,
    // the files (and the channels' journal) copies that hold data.
    ASSERT_TRUE(PaTest::LoopBtrfs::run(QStringLiteral("chattr"), {QStringLiteral("-C"), folder}, nullptr));
    for (const QString &path : {core, reg, core + QStringLiteral("-journal")}) {
        const QString copy = path + QStringLiteral(".copy");
        ASSERT_TRUE(QFile::copy(path, copy)) << path.toStdString();
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::rename(copy, path));
        ASSERT_FALSE(StateDisk::writesInPlace(path)) << path.toStdString();
        ASSERT_GT(QFileInfo(path).size(), 0) << path.toStdString();
    }
    const ino_t coreInode = inodeOf(core);
    const ino_t journalInode = inodeOf(core + QStringLiteral("-journal"));

    // The program's reader, open across the switch's restart.
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(core).constData(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto channels = [reader] {
        sqlite3_stmt *q = nullptr;
        QString value = QStringLiteral("<error>");
        if (sqlite3_prepare_v2(reader, "SELECT ifnull(group_concat(uuid), '') FROM channels", -1, &q, nullptr)
                == SQLITE_OK
            && sqlite3_step(q) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
        return value;
    };
    ASSERT_EQ(channels(), QStringLiteral("old"));

    StateDb db;
    QString error;
    {
        PaTest::CapturedLog log;
        ASSERT_TRUE(db.open(folder, &error)) << error.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("core.db was made before its disk's files could write in place: emptied"
                                           " in place")),
                  1)
            << log.all().toStdString();
        EXPECT_EQ(log.count(QStringLiteral("sofia_reg_internal.db was made before its disk's files could write in"
                                           " place and stays copy on write")),
                  1)
            << log.all().toStdString();
    }
    EXPECT_TRUE(StateDisk::writesInPlace(core));
    EXPECT_TRUE(StateDisk::writesInPlace(core + QStringLiteral("-journal")));
    EXPECT_EQ(inodeOf(core), coreInode);
    EXPECT_EQ(inodeOf(core + QStringLiteral("-journal")), journalInode);
    EXPECT_FALSE(StateDisk::writesInPlace(reg));
    EXPECT_EQ(db.loadRegistrations(0).size(), 1);
    EXPECT_EQ(channels(), QString());

    ASSERT_TRUE(PaTest::LoopBtrfs::fill(disk.path(), &error)) << error.toStdString();
    EXPECT_TRUE(db.insertChannel(leg(QStringLiteral("dial"), 0)));
    EXPECT_EQ(channels(), QStringLiteral("dial"));
    EXPECT_EQ(scalar(core, "PRAGMA integrity_check"), QStringLiteral("ok"));
    sqlite3_close(reader);
}
