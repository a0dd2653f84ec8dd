#include "DatabaseTestSupport.h"
#include "TestSupport.h"
#include "PALogDB.h"
#include "RDConfigure.h"
#include "VDBHelper.h"
#include "VelmarDB.h"
#include "VelmarDBGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QStandardPaths>
#include <QSet>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A wait on another thread ends within seconds: a fault fails the test
// instead of hanging it until the suite's time-out.
bool acquired(QSemaphore &semaphore)
{
    return semaphore.tryAcquire(1, 10000);
}

class ConnectionsTest : public DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        VelmarDB db(true);
        db.checkUpgrade();
        ASSERT_TRUE(db.errorText().isEmpty());
        m_deviceId = db.insertDevice(QStringLiteral("x'); drop table RDDevice;--"), QStringLiteral("200"), QStringLiteral("pw"));
        ASSERT_GT(m_deviceId, 0);
        RDGroup group;
        group.conference = QStringLiteral("3004");
        group.name = QStringLiteral("hall");
        group.devices = QString::number(m_deviceId);
        ASSERT_GT(db.insertGroup(group), 0);
        db.setConfig(QStringLiteral("http server port"), QStringLiteral("8080"));
        m_reloaded = 0;
        m_reconfigured = 0;
        VelmarDB::setDataReloadedHandler([this] { ++m_reloaded; });
        VelmarDB::setConfigurationReloadHandler([this] { ++m_reconfigured; });
    }
    void TearDown() override
    {
        VelmarDB::setDataReloadedHandler({});
        VelmarDB::setConfigurationReloadHandler({});
        // Every lent connection came back: closing the idle ones closes all.
        VelmarDB::closeIdleConnections();
        EXPECT_EQ(VelmarDB::openConnectionCount(), 0);
        DataDirTest::TearDown();
    }

    static QVector<QStringList> devices(const QString &path)
    {
        return DbTest::exec(path, {QStringLiteral("select id, name, number, password from RDDevice order by id")});
    }
    QString live() const { return VelmarDB::dbFilePath(); }

    int m_deviceId = 0;
    std::atomic<int> m_reloaded{0};
    std::atomic<int> m_reconfigured{0};
};

} // namespace

// Away from the shared instance's thread the guard lends a kept-open
// connection that no other thread holds at that moment; threads that come
// later (one per HTTP connection) reuse the kept ones instead of opening more.
TEST_F(ConnectionsTest, GuardLendsForeignThreadsKeptConnectionsOneThreadAtATime)
{
    VelmarDB shared(true);
    const int baseline = VelmarDB::openConnectionCount();
    constexpr int threads = 8;
    constexpr int rounds = 15;
    std::mutex lock;
    QSet<VelmarDB *> inUse;
    std::atomic<int> sharedHandedOut{0};
    std::atomic<int> heldTwice{0};
    std::atomic<int> failures{0};
    auto work = [&](int t, int rounds) {
        for (int r = 0; r < rounds; ++r) {
            VelmarDBGuard guard(&shared);
            if (guard.db() == &shared || !guard.isPrivate())
                ++sharedHandedOut;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (inUse.contains(guard.db()))
                    ++heldTwice;
                inUse.insert(guard.db());
            }
            if (guard->insertDevice(QStringLiteral("d"), QStringLiteral("t%1-%2").arg(t).arg(r), QString()) <= 0)
                ++failures;
            if (guard->selectDevicesWithStatus({}).isEmpty())
                ++failures;
            std::lock_guard<std::mutex> hold(lock);
            inUse.remove(guard.db());
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work, t, rounds);
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(sharedHandedOut.load(), 0);
    EXPECT_EQ(heldTwice.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    const int kept = VelmarDB::openConnectionCount() - baseline;
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, threads);

    // New threads one after another: no further connection opens.
    for (int t = threads; t < threads + 10; ++t)
        std::thread(work, t, 1).join();
    EXPECT_EQ(VelmarDB::openConnectionCount() - baseline, kept);
    EXPECT_EQ(DbTest::scalar(live(), QStringLiteral("select count(*) from RDDevice")),
              QString::number(1 + threads * rounds + 10));

    // On its own thread the guard hands out the shared instance.
    VelmarDBGuard own(&shared);
    EXPECT_EQ(own.db(), &shared);
    EXPECT_FALSE(own.isPrivate());
}

TEST_F(ConnectionsTest, ConnectionErrorMakesTheOwnerReopenOnItsNextGuardedUse)
{
    VelmarDB shared(true);
    const QString name = shared.connectionName();
    shared.close();   // as if the connection had been lost
    EXPECT_TRUE(shared.selectGroups().isEmpty());
    EXPECT_EQ(shared.connectionState(), VelmarDB::StateConnectionError);
    {
        VelmarDBGuard guard(&shared);
        EXPECT_EQ(guard.db(), &shared);
        EXPECT_TRUE(shared.isOpen());
        EXPECT_EQ(shared.connectionName(), name);
        EXPECT_EQ(shared.connectionState(), VelmarDB::StateNormal);
        EXPECT_EQ(guard->selectGroups().size(), 1);
    }
    // States 0 and 2 are left alone.
    shared.close();
    shared.setConnectionState(VelmarDB::StateNormal);
    EXPECT_FALSE(shared.reopenIfNeeded());
}

TEST_F(ConnectionsTest, RegistryHoldsAnInstanceOnce)
{
    VelmarDB db(false);
    VelmarDB::registerDB(&db);
    VelmarDB::registerDB(&db);
    VelmarDB::unregisterDB(&db);
    EXPECT_FALSE(VelmarDB::isRegistered(&db));
    VelmarDB::unregisterDB(&db);
    EXPECT_FALSE(VelmarDB::isRegistered(&db));
}

TEST_F(ConnectionsTest, ExportWritesACopyAndReplacesAnEarlierOne)
{
    const QString target = tempPath(QStringLiteral("backup.db"));
    ASSERT_TRUE(VelmarDB::exportDB(target));
    EXPECT_EQ(devices(target), devices(live()));
    EXPECT_EQ(devices(target).first().at(1), QStringLiteral("x'); drop table RDDevice;--"));
    EXPECT_EQ(DbTest::scalar(target, QStringLiteral("select version from vdb_version where name='velmar'")), QStringLiteral("1.0.0"));

    DbTest::exec(live(), {QStringLiteral("insert into RDDevice(name, number) values('late', '201')")});
    ASSERT_TRUE(VelmarDB::exportDB(target));
    EXPECT_EQ(devices(target).size(), 2);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".export")));
}

// Changes made a moment before an export, on connections that stay open,
// are in the export; and the export empties the write-ahead log, so that the
// live file copied alone (an operator's backup of the folder) holds them too.
TEST_F(ConnectionsTest, ChangesOnKeptConnectionsAreInAnExportMadeAtOnce)
{
    std::thread([] {
        VelmarDBGuard guard(nullptr);
        for (int i = 0; i < 20; ++i)
            ASSERT_GT(guard->insertDevice(QStringLiteral("late"), QStringLiteral("7%1").arg(i), QString()), 0);
    }).join();
    RDConfigure().setHttpServerPort(6060);
    const QString target = tempPath(QStringLiteral("export.db"));
    ASSERT_TRUE(VelmarDB::exportDB(target));
    ASSERT_GT(VelmarDB::openConnectionCount(), 0) << "the writers' connections are still open";

    const QString liveCopy = tempPath(QStringLiteral("live-copy.db"));
    ASSERT_TRUE(QFile::copy(live(), liveCopy));
    const QString exportCopy = tempPath(QStringLiteral("export-copy.db"));
    ASSERT_TRUE(QFile::copy(target, exportCopy));
    for (const QString &file : {target, liveCopy, exportCopy}) {
        EXPECT_EQ(devices(file).size(), 21) << file.toStdString();
        EXPECT_EQ(DbTest::scalar(file, QStringLiteral("select V from conf where K='http server port'")),
                  QStringLiteral("6060")) << file.toStdString();
    }
    // The export is one self-contained file, not a write-ahead database.
    EXPECT_EQ(DbTest::readAll(target).mid(18, 2), QByteArray("\x01\x01", 2));
}

TEST_F(ConnectionsTest, ExportNeverOverwritesTheLiveFile)
{
    const QByteArray before = DbTest::readAll(live());
    const ino_t inode = DbTest::inode(live());
    const QString link = tempPath(QStringLiteral("link.db"));
    ASSERT_TRUE(QFile::link(live(), link));
    for (const QString &target : {live(), link, dataPath(QStringLiteral("../database/velmar.db"))}) {
        EXPECT_FALSE(VelmarDB::exportDB(target)) << target.toStdString();
        EXPECT_EQ(DbTest::inode(live()), inode);
        EXPECT_EQ(DbTest::readAll(live()), before);
    }
}

TEST_F(ConnectionsTest, ExportToAnotherFilesystem)
{
    // /dev/shm is a tmpfs on every Linux this runs on; without one (or with
    // one on the same filesystem as the live file) the move across
    // filesystems goes untested, which a CI run must not pass over.
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)
        || ::stat(QFile::encodeName(live()).constData(), &here) != 0 || shm.st_dev == here.st_dev)
        PA_MISSING_TOOL() << "no tmpfs at /dev/shm apart from the live file's filesystem";
    QTemporaryDir other(QStringLiteral("/dev/shm/velmar-export-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString target = other.path() + QStringLiteral("/velmar.db");
    ASSERT_TRUE(DbTest::writeAll(target, "an older export"));
    ASSERT_TRUE(VelmarDB::exportDB(target));
    EXPECT_EQ(devices(target), devices(live()));
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files), QStringList{"velmar.db"});

    // The move itself across filesystems: copied in, then renamed there.
    const QString local = tempPath(QStringLiteral("moved.db"));
    ASSERT_TRUE(DbTest::writeAll(local, "payload"));
    ASSERT_TRUE(VDBHelper::replaceFile(local, target));
    EXPECT_EQ(DbTest::readAll(target), QByteArray("payload"));
    EXPECT_FALSE(QFileInfo::exists(local));
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files), QStringList{"velmar.db"});
}

TEST_F(ConnectionsTest, ExportIntoAMissingFolderFailsCleanly)
{
    const QString target = tempPath(QStringLiteral("no/such/folder/velmar.db"));
    EXPECT_FALSE(VelmarDB::exportDB(target));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".export")));
}

TEST_F(ConnectionsTest, ImportReplacesTheDataAndReopensRegisteredConnections)
{
    const QString saved = tempPath(QStringLiteral("saved.db"));
    ASSERT_TRUE(VelmarDB::exportDB(saved));
    const QVector<QStringList> original = devices(live());
    DbTest::exec(live(), {QStringLiteral("delete from RDDevice"), QStringLiteral("update conf set V='1' where K='http server port'"),
                          QStringLiteral("insert into RDDevice(name, number) values('new', '300')")});

    // A registered connection on the importing thread, and one on a worker
    // thread that stays alive through the import.
    RDConfigure configure;
    EXPECT_EQ(configure.httpServerPort(), 1);
    QSemaphore ready, go, done;
    std::atomic<VelmarDB *> workerDb{nullptr};
    std::atomic<int> workerDevices{-1};
    std::atomic<bool> workerReopened{false};
    std::thread worker([&] {
        VelmarDB db(true);
        VelmarDB::registerDB(&db);
        workerDb = &db;
        ready.release();
        EXPECT_TRUE(acquired(go));
        workerReopened = db.reopenIfNeeded();
        workerDevices = db.selectDevicesWithStatus({}).size();
        VelmarDB::unregisterDB(&db);
        done.release();
    });
    EXPECT_TRUE(acquired(ready));

    EXPECT_TRUE(VelmarDB::importDB(saved));
    if (VelmarDB *workerConnection = workerDb.load()) {
        EXPECT_EQ(workerConnection->connectionState(), VelmarDB::StateReopenAfterImport);
        EXPECT_FALSE(workerConnection->isOpen());
    }
    go.release();
    EXPECT_TRUE(acquired(done));
    worker.join();
    EXPECT_TRUE(workerReopened.load());
    EXPECT_EQ(workerDevices.load(), 1);

    EXPECT_EQ(devices(live()), original);
    EXPECT_EQ(configure.httpServerPort(), 8080);
    EXPECT_EQ(m_reloaded.load(), 1);
    EXPECT_EQ(m_reconfigured.load(), 1);
    // No side file of the replaced file is left once the last connection closes.
    VelmarDB::closeIdleConnections();
    EXPECT_EQ(QDir(dataPath(QString())).entryList(QDir::Files), QStringList{"velmar.db"});
}

// Files of other versions, made by the sqlite3 program as such files are:
// what the code's tables can take comes in and the file is stamped with the
// code's version; what would lose rows, or is no database of this program,
// is refused and the live file stays byte for byte.
TEST_F(ConnectionsTest, ImportTakesFilesOfOtherVersionsAndRefusesWhatWouldLoseRows)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        PA_MISSING_TOOL() << "the sqlite3 program is not installed";
    const char *const older = "create table vdb_version(id integer primary key autoincrement, name text unique, version text);"
                              "insert into vdb_version(name, version) values('velmar', '0.9.0');";
    const char *const oldDevices = "create table RDDevice(id integer primary key autoincrement, name text, number text unique);"
                                   "insert into RDDevice(id, name, number) values(41, 'old', '410');";
    const char *const groups = "create table RDGroup(id integer primary key autoincrement, name text, conference text unique);"
                               "insert into RDGroup(id, name, conference) values(7, 'hall', '3007');";
    using Checks = std::vector<std::pair<const char *, const char *>>;
    const struct
    {
        const char *what;
        QString script; // empty: the file is `bytes`, or the cut file when that is empty too
        QByteArray bytes;
        bool taken;
        Checks checks;
    } cases[] = {
        {"an older version lacking columns and the conf table",
         QString::fromLatin1(older) + oldDevices + groups, {}, true,
         {{"select group_concat(id||name||number||ifnull(password,'-')) from RDDevice", "41old410-"},
          {"select group_concat(id||name||conference||ifnull(volume,'-')) from RDGroup", "7hall3007-"},
          {"select count(*) from conf", "0"},
          {"select count(*) from pragma_table_info('RDGroup')", "44"}}},
        {"no version table at all: the oldest version",
         QString::fromLatin1(oldDevices), {}, true,
         {{"select group_concat(id||name) from RDDevice", "41old"}, {"select count(*) from RDGroup", "0"}}},
        {"a version table without this database's row",
         QStringLiteral("create table vdb_version(id integer primary key autoincrement, name text unique, "
                        "version text);") + groups, {}, true,
         {{"select group_concat(conference) from RDGroup", "3007"}, {"select count(*) from RDDevice", "0"}}},
        {"a newer version whose rows fit",
         QStringLiteral("create table vdb_version(id integer primary key autoincrement, name text unique, "
                        "version text); insert into vdb_version(name, version) values('velmar', '2.1.0');"
                        "create table conf(id integer primary key autoincrement, K text, V text);"
                        "insert into conf(K, V) values('http server port', '7070');") + groups, {}, true,
         {{"select V from conf where K='http server port'", "7070"}, {"select count(*) from RDGroup", "1"}}},
        {"a newer version with a column this version lacks",
         QStringLiteral("create table vdb_version(id integer primary key autoincrement, name text unique, "
                        "version text); insert into vdb_version(name, version) values('velmar', '2.0.0');"
                        "create table RDGroup(id integer primary key autoincrement, name text, conference text, "
                        "zoneColour text); insert into RDGroup(name, conference, zoneColour) values('hall', '3007', 'red');")
             + oldDevices, {}, false, {}},
        {"rows that break this version's constraints",
         QStringLiteral("create table RDDevice(id integer primary key autoincrement, name text, number text);"
                        "insert into RDDevice(name, number) values('a', '500'), ('b', '500');"), {}, false, {}},
        {"another database of this program (the event log)",
         QStringLiteral("create table vdb_version(id integer primary key autoincrement, name text unique, "
                        "version text); insert into vdb_version(name, version) values('palog', '1.0.0');"
                        "create table palog(id integer primary key autoincrement, action text);"), {}, false, {}},
        {"an SQLite file with no tables", QStringLiteral("pragma user_version = 3;"), {}, false, {}},
        {"a text file", {}, "devices: none\n", false, {}},
        {"an SQLite file cut short", {}, {}, false, {}},
    };

    // A database of 300 devices whose first half is "an SQLite file cut short".
    const QString big = tempPath(QStringLiteral("big.db"));
    ASSERT_TRUE(DbTest::sqlite3(big, QString::fromLatin1(older) + oldDevices
                                         + "with recursive n(i) as (select 1 union all select i+1 from n where i<300) "
                                           "insert into RDDevice(name, number) select hex(randomblob(100)), 5000+i from n;"));
    const QByteArray whole = DbTest::readAll(big);

    VelmarDB::closeIdleConnections();
    const QByteArray original = DbTest::readAll(live());
    int index = 0;
    for (const auto &c : cases) {
        // Each case starts from the fixture's live file.
        VelmarDB::closeIdleConnections();
        ASSERT_EQ(VelmarDB::openConnectionCount(), 0);
        ASSERT_TRUE(DbTest::writeAll(live(), original));
        const QString source = tempPath(QStringLiteral("source%1.db").arg(++index));
        if (!c.script.isEmpty())
            ASSERT_TRUE(DbTest::sqlite3(source, c.script)) << c.what;
        else
            ASSERT_TRUE(DbTest::writeAll(source, c.bytes.isEmpty() ? whole.left(whole.size() / 2) : c.bytes));
        const QByteArray sourceBytes = DbTest::readAll(source);

        EXPECT_EQ(VelmarDB::importDB(source), c.taken) << c.what;
        // Taken or refused, the program reloads its data.
        EXPECT_EQ(m_reloaded.load(), index) << c.what;
        EXPECT_EQ(DbTest::readAll(source), sourceBytes) << c.what;
        EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral(".import"))) << c.what;
        VelmarDB::closeIdleConnections();
        if (!c.taken) {
            EXPECT_EQ(DbTest::readAll(live()), original) << c.what;
            EXPECT_EQ(RDConfigure().httpServerPort(), 8080) << c.what;
            continue;
        }
        EXPECT_EQ(DbTest::exec(live(), {QStringLiteral("select name, version from vdb_version")}),
                  (QVector<QStringList>{{"velmar", "1.0.0"}}))
            << c.what;
        for (const auto &check : c.checks)
            EXPECT_EQ(DbTest::scalar(live(), QLatin1String(check.first)), QLatin1String(check.second))
                << c.what << ": " << check.first;
        // Stamped with the code's version: the next start upgrades nothing.
        VelmarDB db(true);
        EXPECT_FALSE(db.checkUpgrade()) << c.what;
    }
    const QString missing = tempPath(QStringLiteral("missing.db"));
    EXPECT_FALSE(VelmarDB::importDB(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// A connection that the import cannot close (it belongs to another thread
// and is not registered) keeps the file from being replaced under it.
TEST_F(ConnectionsTest, ImportWaitsForOpenConnectionsAndFailsIfTheyStay)
{
    const QString saved = tempPath(QStringLiteral("saved.db"));
    ASSERT_TRUE(VelmarDB::exportDB(saved));
    DbTest::exec(live(), {QStringLiteral("delete from RDDevice")});
    const QByteArray before = DbTest::readAll(live());

    QSemaphore opened, release;
    std::thread holder([&] {
        VelmarDB db(true);
        opened.release();
        EXPECT_TRUE(acquired(release));
    });
    EXPECT_TRUE(acquired(opened));
    EXPECT_FALSE(VelmarDB::importDB(saved, 100));
    EXPECT_EQ(DbTest::readAll(live()), before);
    EXPECT_FALSE(VelmarDB::isImporting());

    // Released while the import waits: it goes ahead.
    std::thread releaser([&] {
        EXPECT_TRUE(PaTest::waitUntil([] { return VelmarDB::isImporting(); }));
        release.release();
    });
    EXPECT_TRUE(VelmarDB::importDB(saved, 5000));
    releaser.join();
    holder.join();
    EXPECT_EQ(devices(live()).size(), 1);
}

// While the file is being replaced no connection opens; a configuration
// object made meanwhile reads its defaults and, once the import is done,
// reopens on its next read and sees the imported values.
TEST_F(ConnectionsTest, ConnectionsMadeDuringAnImportOpenAfterIt)
{
    const QString saved = tempPath(QStringLiteral("saved.db"));
    ASSERT_TRUE(VelmarDB::exportDB(saved));
    DbTest::exec(saved, {QStringLiteral("update conf set V='7070' where K='http server port'")});

    // A private connection on another thread holds the import in its wait.
    QSemaphore opened, release;
    std::thread holder([&] {
        VelmarDB db(true);
        opened.release();
        EXPECT_TRUE(acquired(release));
    });
    EXPECT_TRUE(acquired(opened));
    std::atomic<bool> imported{false};
    std::thread importer([&] { imported = VelmarDB::importDB(saved, 10000); });
    EXPECT_TRUE(PaTest::waitUntil([] { return VelmarDB::isImporting(); }));

    RDConfigure configure;
    EXPECT_EQ(configure.httpServerPort(), 9391);
    VelmarDB unregistered(true);
    EXPECT_FALSE(unregistered.isOpen());

    release.release();
    holder.join();
    importer.join();
    ASSERT_TRUE(imported.load());
    EXPECT_EQ(configure.httpServerPort(), 7070);
    EXPECT_FALSE(unregistered.reopenIfNeeded());
}
