#include "CapturedLog.h"
#include "DamagedDatabase.h"
#include "DatabaseTestSupport.h"
#include "DiskJournal.h"
#include "FailingReadVfs.h"
#include "PALogDB.h"
#include "VDBHelper.h"
#include "VelmarDB.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>


namespace {

// A velmar.db as an older release wrote it: fewer columns, version 0.9.0.
void writeOlderVelmarFile(const QString &path, const QString &version = QStringLiteral("0.9.0"))
{
    DbTest::exec(path, {
        QStringLiteral("create table vdb_version(id integer primary key autoincrement, name text unique, version text)"),
        QStringLiteral("insert into vdb_version(name, version) values('velmar', '%1')").arg(version),
        QStringLiteral("create table conf(id integer primary key autoincrement, K text, V text)"),
        QStringLiteral("insert into conf(K, V) values('http server port', '8080')"),
        QStringLiteral("create table RDDevice(id integer primary key autoincrement, name text, number text unique)"),
        QStringLiteral("insert into RDDevice(id, name, number) values(7, 'lobby', '200')"),
        QStringLiteral("insert into RDDevice(id, name, number) values(9, 'hall', '201')"),
        QStringLiteral("create table RDGroup(id integer primary key autoincrement, name text, conference text unique, "
                       "devices text, volume integer)"),
        QStringLiteral("insert into RDGroup(id, name, conference, devices, volume) values(4, 'zone', '3004', '7;9', -3)"),
    });
}

QStringList tableNames(const QString &path)
{
    QStringList names;
    for (const QStringList &row :
         DbTest::exec(path, {QStringLiteral("select name from sqlite_master where type='table' and "
                                            "name not like 'sqlite_%' order by name")}))
        names << row.first();
    return names;
}

} // namespace

TEST(VDBHelperVersion, CompareVersion)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    };
    const Case cases[] = {
        {"1.0.0", "1.0.0", 0}, {"0.9.9", "1.0.0", -1}, {"1.0.10", "1.0.9", 1},
        {"", "1.0.0", -1},     {"2.0", "1.0.0", -1},   {"1.x.0", "1.0.0", 0},
        {"-2147483648.0.0", "2147483647.0.0", -1},       {"2147483647.0.0", "-2147483648.0.0", 1},
    };
    for (const Case &c : cases) {
        const int result = VDBHelper::compareVersion(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(VDBHelper::compareVersion(QString(), QStringLiteral("1.0.0")), -2);
    EXPECT_EQ(VDBHelper::compareVersion(QStringLiteral("2.0"), QStringLiteral("1.0.0")), -1);
}

TEST_F(DataDirTest, BackupPathAndConnectionNames)
{
    VelmarDB first(true);
    VelmarDB second(true);
    ASSERT_TRUE(first.isOpen());
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(first.backupFilePath(QString()), VelmarDB::dbFilePath() + QStringLiteral(".bak"));
    EXPECT_EQ(first.backupFilePath(QStringLiteral("0.9.1")), VelmarDB::dbFilePath() + QStringLiteral(".0.9.1.bak"));
    EXPECT_EQ(first.connectionName(), QString::number(reinterpret_cast<quintptr>(QThread::currentThread())));
    EXPECT_NE(first.connectionName(), second.connectionName());
    EXPECT_TRUE(second.connectionName().startsWith(first.connectionName()));
    EXPECT_EQ(VelmarDB::dbFilePath(), dataPath(QStringLiteral("velmar.db")));
    EXPECT_TRUE(QFileInfo(dataPath(QString())).isDir());
}

TEST_F(DataDirTest, NewFileGetsEveryTableAndTheVersionWithoutBackup)
{
    {
        VelmarDB db(true);
        ASSERT_TRUE(db.isOpen());
        EXPECT_TRUE(db.checkUpgrade());
        EXPECT_TRUE(db.errorText().isEmpty());
        EXPECT_TRUE(db.isOpen());
        EXPECT_EQ(db.insertDevice(QStringLiteral("a"), QStringLiteral("100"), QStringLiteral("p")), 1);
        // Second start: nothing to do.
        EXPECT_FALSE(db.checkUpgrade());
        EXPECT_TRUE(db.errorText().isEmpty());
    }
    const QString path = dataPath(QStringLiteral("velmar.db"));
    EXPECT_EQ(tableNames(path), (QStringList{"RDDevice", "RDGroup", "conf", "vdb_version"}));
    EXPECT_EQ(DbTest::exec(path, {QStringLiteral("select name, version from vdb_version")}),
              (QVector<QStringList>{{"velmar", "1.0.0"}}));
    // Beside the file only its emptied rollback journal, on a disk where
    // the file keeps one.
    const QStringList files = PaTest::journalFor(path).writesAhead()
        ? QStringList{"velmar.db"}
        : QStringList{"velmar.db", "velmar.db-journal"};
    EXPECT_EQ(QDir(dataPath(QString())).entryList(QDir::Files), files);

    PALogDB log(true);
    EXPECT_TRUE(log.checkUpgrade());
    EXPECT_EQ(tableNames(PALogDB::dbFilePath()), (QStringList{"palog", "vdb_version"}));
}

TEST_F(DataDirTest, OlderFileIsUpgradedKeepingRowsAndIds)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    QDir().mkpath(dataPath(QString()));
    writeOlderVelmarFile(path);
    {
        VelmarDB db(true);
        EXPECT_TRUE(db.checkUpgrade());
        EXPECT_TRUE(db.errorText().isEmpty());
        const QVector<RDDevice> devices = db.selectDevicesWithStatus({});
        ASSERT_EQ(devices.size(), 2);
        EXPECT_EQ(devices[0].id, 7);
        EXPECT_EQ(devices[1].name, QStringLiteral("hall"));
        EXPECT_TRUE(devices[0].password.isEmpty());
        const RDGroup group = db.selectGroupById(4);
        EXPECT_EQ(group.conference, QStringLiteral("3004"));
        EXPECT_EQ(group.volume, -3);
        EXPECT_EQ(group.devices, QStringLiteral("7;9"));
        EXPECT_EQ(group.prayMethod, 0);   // NULL in the copied row reads as 0
        EXPECT_EQ(db.getConfig(QStringLiteral("http server port"), QString()), QStringLiteral("8080"));
    }
    EXPECT_EQ(DbTest::scalar(path, QStringLiteral("select version from vdb_version where name='velmar'")),
              QStringLiteral("1.0.0"));
    EXPECT_EQ(DbTest::scalar(path, QStringLiteral("select count(*) from pragma_table_info('RDGroup')")),
              QStringLiteral("44"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".0.9.0.bak")));
}

TEST_F(DataDirTest, NewerFileIsNeitherChangedNorBackedUp)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    QDir().mkpath(dataPath(QString()));
    writeOlderVelmarFile(path, QStringLiteral("1.2.0"));
    const QByteArray before = DbTest::readAll(path);
    {
        VelmarDB db(true);
        EXPECT_FALSE(db.checkUpgrade());
        EXPECT_TRUE(db.errorText().isEmpty());
    }
    EXPECT_EQ(DbTest::readAll(path), before);
    EXPECT_EQ(QDir(dataPath(QString())).entryList(QDir::Files), QStringList{"velmar.db"});
}

// A row that the new table cannot take (here: a column the code no longer
// has) must not be lost: the upgrade stops, the file stays as it was and
// the backup is kept.
TEST_F(DataDirTest, UpgradeThatCannotCopyEveryRowLeavesTheFileAndKeepsTheBackup)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    QDir().mkpath(dataPath(QString()));
    writeOlderVelmarFile(path);
    DbTest::exec(path, {QStringLiteral("alter table RDDevice add column mac text"),
                        QStringLiteral("update RDDevice set mac='00:11' where id=9")});
    const QByteArray before = DbTest::readAll(path);
    {
        VelmarDB db(true);
        EXPECT_FALSE(db.checkUpgrade());
        EXPECT_FALSE(db.errorText().isEmpty());
        EXPECT_TRUE(db.isOpen());
    }
    EXPECT_EQ(DbTest::readAll(path), before);
    EXPECT_EQ(DbTest::readAll(path + QStringLiteral(".0.9.0.bak")), before);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".upgrade")));
}

// A version that cannot be read is not a new file: a busy lock, a foreign
// file or a damaged one stops the check and the file is left alone.
TEST_F(DataDirTest, UnreadableVersionNeverRebuildsTheFile)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    QDir().mkpath(dataPath(QString()));
    VDB::setBusyTimeout(50);
    struct RestoreTimeout {
        ~RestoreTimeout() { VDB::setBusyTimeout(5000); }
    } restore;

    // Held by another connection.
    writeOlderVelmarFile(path);
    {
        const QByteArray before = DbTest::readAll(path);
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(path);
        ASSERT_TRUE(holder.open());
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        {
            // Start-up's look before it opens the file: no damage, so the
            // file is not set aside either.
            VelmarDB check(false);
            EXPECT_EQ(check.checkFile(), VDB::FileUnavailable);
            EXPECT_TRUE(check.errorText().contains(QLatin1String("left as it is"))) << qPrintable(check.errorText());
            VelmarDB db(true);
            EXPECT_FALSE(db.checkUpgrade());
            EXPECT_FALSE(db.errorText().isEmpty());
        }
        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        EXPECT_EQ(DbTest::readAll(path), before);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".0.9.0.bak")));
    }

    // Not SQLite at all, and an SQLite file cut short.
    QFile::remove(path);
    writeOlderVelmarFile(path);
    DbTest::exec(path, {QStringLiteral("with recursive n(i) as (select 1 union all select i+1 from n where i<400) "
                                       "insert into RDDevice(name, number) select hex(randomblob(200)), 1000+i from n")});
    const QByteArray whole = DbTest::readAll(path);
    const QByteArray fixtures[] = {QByteArray("plain text, not a database\n").repeated(100), whole.left(whole.size() / 3)};
    for (const QByteArray &bytes : fixtures) {
        ASSERT_TRUE(DbTest::writeAll(path, bytes));
        {
            VelmarDB db(true);
            EXPECT_FALSE(db.checkUpgrade());
            EXPECT_FALSE(db.errorText().isEmpty());
        }
        EXPECT_EQ(DbTest::readAll(path), bytes);
    }
}

namespace {

// What a program leaves when it dies within a transaction of the rollback
// journal mode: the file mid-transaction and the journal that undoes it.
struct CrashedFiles
{
    QByteArray file;
    QByteArray journal;
};

CrashedFiles crashedMidTransaction(const QString &work)
{
    writeOlderVelmarFile(work);
    CrashedFiles crashed;
    QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
    writer.setDatabaseName(work);
    if (writer.open()) {
        QSqlQuery query(writer);
        if (query.exec(QStringLiteral("PRAGMA cache_size=1")) && query.exec(QStringLiteral("BEGIN"))
            && query.exec(QStringLiteral(
                "with recursive n(i) as (select 1 union all select i+1 from n where i<2000) "
                "insert into RDDevice(name, number) select hex(randomblob(500)), 1000+i from n"))) {
            crashed.file = DbTest::readAll(work);
            crashed.journal = DbTest::readAll(work + QStringLiteral("-journal"));
            query.exec(QStringLiteral("ROLLBACK"));
        }
        query.finish();
        writer.close();
    }
    writer = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    return crashed;
}

// A current velmar.db with enough devices that their table spans several
// pages under an interior page; the file alone holds every row.
QByteArray installationBytes(const QString &path)
{
    {
        VelmarDB db(true);
        db.checkUpgrade();
        db.createDefaultGroup();
    }
    DbTest::exec(path, {QStringLiteral("with recursive n(i) as (select 1 union all select i+1 from n where i<400) "
                                       "insert into RDDevice(name, number, password) "
                                       "select hex(randomblob(200)), 6000+i, 'x' from n"),
                        QStringLiteral("insert into conf(K, V) values('http server port', '8080')")});
    return DbTest::readAll(path);
}

} // namespace

// Garbage, a file cut in half and one overwritten page of a table are damage:
// the check writes nothing, and setting the file aside moves its bytes,
// with its write-ahead log or the rollback journal a crash left, to a name of
// their own and leaves the live name free.
TEST_F(DataDirTest, DamagedFileIsFoundAndSetAsideWithItsBytesUnchanged)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    const QByteArray whole = installationBytes(path);
    const QByteArray innerPage = PaTest::withTablePageOverwritten(whole);
    ASSERT_FALSE(innerPage.isEmpty());
    // As found in the field: the settings still read, the integrity check fails.
    ASSERT_TRUE(DbTest::writeAll(tempPath(QStringLiteral("probe.db")), innerPage));
    EXPECT_EQ(DbTest::scalar(tempPath(QStringLiteral("probe.db")), QStringLiteral("select V from conf")),
              QStringLiteral("8080"));
    EXPECT_NE(DbTest::scalar(tempPath(QStringLiteral("probe.db")), QStringLiteral("PRAGMA integrity_check")),
              QStringLiteral("ok"));

    // A journal a crash left: the check must not play it back into the
    // file it then sets aside.
    const CrashedFiles crashed = crashedMidTransaction(tempPath(QStringLiteral("work.db")));
    ASSERT_GT(crashed.journal.size(), 0);
    const struct {
        const char *name;
        QByteArray bytes;
        QByteArray wal;
        QByteArray journal;
    } cases[] = {
        {"garbage", PaTest::randomBytes(whole.size()), QByteArray(), QByteArray()},
        {"cut in half", whole.left(whole.size() / 2), QByteArray(), QByteArray()},
        {"inner page overwritten", innerPage, QByteArray(), QByteArray()},
        {"garbage with a write-ahead log", PaTest::randomBytes(8192), PaTest::randomBytes(4096, 7), QByteArray()},
        {"garbage with a rollback journal", PaTest::randomBytes(crashed.file.size(), 11), QByteArray(),
         crashed.journal},
    };
    const QRegularExpression asideName(QRegularExpression::escape(path) + QStringLiteral("\\.damaged-\\d{8}-\\d{6}(-\\d+)?$"));
    QStringList asides;
    for (const auto &c : cases) {
        ASSERT_TRUE(DbTest::writeAll(path, c.bytes)) << c.name;
        if (!c.wal.isEmpty())
            ASSERT_TRUE(DbTest::writeAll(path + QStringLiteral("-wal"), c.wal)) << c.name;
        if (!c.journal.isEmpty())
            ASSERT_TRUE(DbTest::writeAll(path + QStringLiteral("-journal"), c.journal)) << c.name;
        VelmarDB db(false);
        EXPECT_EQ(db.checkFile(), VDB::FileDamaged) << c.name;
        EXPECT_TRUE(db.errorText().contains(path)) << c.name << ": " << qPrintable(db.errorText());
        EXPECT_EQ(DbTest::readAll(path), c.bytes) << c.name;
        if (!c.journal.isEmpty())
            EXPECT_EQ(DbTest::readAll(path + QStringLiteral("-journal")), c.journal) << c.name;

        const QString aside = db.setDamagedFileAside();
        EXPECT_TRUE(asideName.match(aside).hasMatch()) << c.name << ": " << qPrintable(aside);
        EXPECT_FALSE(asides.contains(aside)) << c.name;
        asides << aside;
        EXPECT_EQ(DbTest::readAll(aside), c.bytes) << c.name;
        if (!c.wal.isEmpty())
            EXPECT_EQ(DbTest::readAll(aside + QStringLiteral("-wal")), c.wal) << c.name;
        if (!c.journal.isEmpty())
            EXPECT_EQ(DbTest::readAll(aside + QStringLiteral("-journal")), c.journal) << c.name;
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            EXPECT_FALSE(QFileInfo::exists(path + QLatin1String(suffix))) << c.name << suffix;
    }
}

// Only damage is set aside: a missing file is new, and a sound one with
// records still in its write-ahead log or its rollback journal is sound (a
// locked one: UnreadableVersionNeverRebuildsTheFile).
TEST_F(DataDirTest, MissingOrInterruptedFilesAreNotDamaged)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    QDir().mkpath(dataPath(QString()));
    {
        VelmarDB db(false);
        EXPECT_EQ(db.checkFile(), VDB::FileSound);
        EXPECT_TRUE(db.errorText().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    {
        VelmarDB live(true);
        live.checkUpgrade();
        live.createDefaultGroup();
        if (PaTest::journalFor(path).writesAhead())
            ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
        VelmarDB db(false);
        EXPECT_EQ(db.checkFile(), VDB::FileSound) << qPrintable(db.errorText());
        EXPECT_EQ(live.selectGroups().size(), 1);
    }

    // A program that died within a transaction of the rollback journal mode
    // leaves a journal that must be played back before the file can be
    // read. That is no damage. The check looks at a private copy of the
    // two, and the first connection of the program plays the journal back.
    {
        const CrashedFiles crashed = crashedMidTransaction(dataPath(QStringLiteral("work.db")));
        ASSERT_GT(crashed.journal.size(), 0);
        QFile::remove(path);
        ASSERT_TRUE(DbTest::writeAll(path, crashed.file));
        ASSERT_TRUE(DbTest::writeAll(path + QStringLiteral("-journal"), crashed.journal));
        VelmarDB db(false);
        EXPECT_EQ(db.checkFile(), VDB::FileSound) << qPrintable(db.errorText());
        EXPECT_EQ(DbTest::readAll(path), crashed.file);
        EXPECT_EQ(DbTest::readAll(path + QStringLiteral("-journal")), crashed.journal);
        EXPECT_EQ(DbTest::scalar(path, QStringLiteral("select count(*) from RDDevice")), QStringLiteral("2"));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    // The same where the temporary folder cannot take the copy (it is on the
    // database's own full disk): the copy is made in memory, and the file is
    // no less sound for it.
    {
        const CrashedFiles crashed = crashedMidTransaction(dataPath(QStringLiteral("work2.db")));
        ASSERT_GT(crashed.journal.size(), 0);
        QFile::remove(path);
        ASSERT_TRUE(DbTest::writeAll(path, crashed.file));
        ASSERT_TRUE(DbTest::writeAll(path + QStringLiteral("-journal"), crashed.journal));
        const QByteArray temp = qgetenv("TMPDIR");
        const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
        // A file where the folder should be takes no folder, not even root's.
        ASSERT_TRUE(DbTest::writeAll(tempPath(QStringLiteral("not-a-folder")), QByteArray("x")));
        qputenv("TMPDIR", tempPath(QStringLiteral("not-a-folder")).toLocal8Bit());
        VelmarDB db(false);
        const VDB::FileCheck outcome = db.checkFile();
        if (hadTemp)
            qputenv("TMPDIR", temp);
        else
            qunsetenv("TMPDIR");
        EXPECT_EQ(outcome, VDB::FileSound) << qPrintable(db.errorText());
        EXPECT_EQ(DbTest::readAll(path), crashed.file);
        EXPECT_EQ(DbTest::readAll(path + QStringLiteral("-journal")), crashed.journal);
    }
}

// A disk that fails to read one page of a sound file: whether the failure
// stops a statement or the integrity check reports it among its rows, the
// file cannot be read just now. It is not damaged, and it is left as it is.
TEST_F(DataDirTest, PageThatCannotBeReadIsNoDamage)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    const QByteArray whole = installationBytes(path);
    const int pageSize = PaTest::sqlitePageSize(whole);
    ASSERT_GT(pageSize, 0);
    const int root =
        DbTest::scalar(path, QStringLiteral("select rootpage from sqlite_master where name='RDDevice'")).toInt();
    const int indexRoot = DbTest::scalar(path, QStringLiteral("select rootpage from sqlite_master where "
                                                             "type='index' and tbl_name='RDDevice'")).toInt();
    ASSERT_GT(root, 1);
    ASSERT_GT(indexRoot, 1);
    // The statement fails when it reads a table's rows; the b-tree walk
    // alone reaches an index and reports its page among the check's rows.
    const struct {
        const char *name;
        int page;
        const char *reported;
    } cases[] = {
        {"the schema's page", 1, "disk I/O error"},
        {"a table's root page", root, "disk I/O error"},
        {"an index's root page", indexRoot, "unable to get the page. error code=266"},
    };
    for (const auto &c : cases) {
        PaTest::FailingReadVfs disk;
        disk.failPage(QStringLiteral("/velmar.db"), c.page, pageSize);
        VelmarDB db(false);
        EXPECT_EQ(db.checkFile(), VDB::FileUnavailable) << c.name << ": " << qPrintable(db.errorText());
        EXPECT_GT(disk.failedReads(), 0) << c.name;
        EXPECT_TRUE(db.errorText().contains(QLatin1String(c.reported))) << c.name << ": " << qPrintable(db.errorText());
        EXPECT_TRUE(db.errorText().contains(QLatin1String("left as it is"))) << c.name;
        EXPECT_EQ(DbTest::readAll(path), whole) << c.name;
        EXPECT_EQ(QDir(dataPath(QString())).entryList({QStringLiteral("*.damaged-*")}, QDir::Files), QStringList())
            << c.name;

        disk.heal();
        EXPECT_EQ(db.checkFile(), VDB::FileSound) << c.name << ": " << qPrintable(db.errorText());
    }
}

// While start-up waits for a file it cannot read, it looks at the file every
// few seconds, for as long as the file stays so. The log gets the file's
// reason once, not at every look: again only when the reason changes, or
// after the file could be read. Each file keeps its own reason.
TEST_F(DataDirTest, ReasonOfAFileThatStaysUnreadableIsLoggedOnceUntilItChanges)
{
    const QString velmar = dataPath(QStringLiteral("velmar.db"));
    const QString palog = dataPath(QStringLiteral("palog.db"));
    const QByteArray whole = installationBytes(velmar);
    const int pageSize = PaTest::sqlitePageSize(whole);
    const int indexRoot = DbTest::scalar(velmar, QStringLiteral("select rootpage from sqlite_master where "
                                                               "type='index' and tbl_name='RDDevice'")).toInt();
    ASSERT_GT(indexRoot, 1);
    ASSERT_TRUE(DbTest::writeAll(palog, PaTest::randomBytes(8192)));
    const QString velmarLines = QStringLiteral("cannot read %1 (").arg(velmar);
    const QString palogLines = QStringLiteral("%1 is damaged (").arg(palog);

    PaTest::CapturedLog log;
    PaTest::FailingReadVfs disk;
    disk.failPage(QStringLiteral("/velmar.db"), 1, pageSize);
    VelmarDB database(false);
    PALogDB events(false);
    // Both files looked at again and again, as the tries of start-up's wait do.
    for (int look = 0; look < 6; ++look) {
        EXPECT_EQ(database.checkFile(), VDB::FileUnavailable) << look;
        EXPECT_EQ(events.checkFile(), VDB::FileDamaged) << look;
    }
    EXPECT_EQ(log.count(velmarLines), 1);
    EXPECT_EQ(log.count(palogLines), 1);
    EXPECT_EQ(log.count(QLatin1String("disk I/O error")), 1);

    // Another reason for the same file is logged, once.
    disk.failPage(QStringLiteral("/velmar.db"), indexRoot, pageSize);
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(database.checkFile(), VDB::FileUnavailable) << look;
    EXPECT_EQ(log.count(velmarLines), 2);
    EXPECT_EQ(log.count(QLatin1String("unable to get the page")), 1);

    // Read again, then unreadable again: the reason is news again.
    disk.heal();
    EXPECT_EQ(database.checkFile(), VDB::FileSound) << qPrintable(database.errorText());
    disk.failPage(QStringLiteral("/velmar.db"), indexRoot, pageSize);
    EXPECT_EQ(database.checkFile(), VDB::FileUnavailable);
    EXPECT_EQ(database.checkFile(), VDB::FileUnavailable);
    EXPECT_EQ(log.count(velmarLines), 3);
    EXPECT_EQ(log.count(palogLines), 1);
    EXPECT_EQ(DbTest::readAll(velmar), whole);
}

// A name of this second may be held by no more than a side file of an
// earlier set-aside (its file taken away, its shared-memory index or journal
// left): the file still goes, under a name none of its files holds.
TEST_F(DataDirTest, SetAsideSkipsANameThatOnlyASideFileHolds)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    QDir().mkpath(dataPath(QString()));
    const QByteArray bytes = PaTest::randomBytes(8192);
    const QByteArray shm = PaTest::randomBytes(4096, 5);
    ASSERT_TRUE(DbTest::writeAll(path, bytes));
    ASSERT_TRUE(DbTest::writeAll(path + QStringLiteral("-shm"), shm));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList left;
    for (int s = 0; s < 5; ++s) {
        const QString earlier =
            path + QStringLiteral(".damaged-") + now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss"));
        for (const char *suffix : {"-shm", "-journal"}) {
            ASSERT_TRUE(DbTest::writeAll(earlier + QLatin1String(suffix), "earlier"));
            left << earlier + QLatin1String(suffix);
        }
    }

    VelmarDB db(false);
    const QString aside = db.setDamagedFileAside();
    ASSERT_FALSE(aside.isEmpty()) << qPrintable(db.errorText());
    EXPECT_TRUE(aside.endsWith(QLatin1String("-2"))) << qPrintable(aside);
    EXPECT_EQ(DbTest::readAll(aside), bytes);
    EXPECT_EQ(DbTest::readAll(aside + QStringLiteral("-shm")), shm);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm")));
    for (const QString &earlier : left)
        EXPECT_EQ(DbTest::readAll(earlier), QByteArray("earlier")) << qPrintable(earlier);
}

// The record of a set-aside under way can outlive its removal (a sync the
// disk refused, then a power cut) while a new database already works under
// the live name. Finishing then must not take the new file or its log.
TEST_F(DataDirTest, RecordOfAFinishedSetAsideNeverMovesTheNewFile)
{
    const QString path = dataPath(QStringLiteral("velmar.db"));
    QDir().mkpath(dataPath(QString()));
    const QString aside = path + QStringLiteral(".damaged-20261201-101500");
    const QByteArray damaged = PaTest::randomBytes(8192);
    ASSERT_TRUE(DbTest::writeAll(aside, damaged));
    ASSERT_TRUE(DbTest::writeAll(path + QStringLiteral(".setting-aside"), "velmar.db.damaged-20261201-101500\n"));
    {
        VelmarDB live(true);
        live.checkUpgrade();
        live.createDefaultGroup();
        // The new file's side file: its log, or on a disk that copies on
        // write its (emptied) rollback journal.
        const QString side = PaTest::journalFor(path).writesAhead() ? QStringLiteral("-wal")
                                                                    : QStringLiteral("-journal");
        ASSERT_TRUE(QFileInfo::exists(path + side));
        if (side == QLatin1String("-wal"))
            ASSERT_GT(QFileInfo(path + side).size(), 0);
        const QByteArray log = DbTest::readAll(path + side);

        VelmarDB db(false);
        EXPECT_EQ(db.finishSetAside(), aside);
        EXPECT_TRUE(db.errorText().isEmpty()) << qPrintable(db.errorText());
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".setting-aside")));
        EXPECT_TRUE(QFileInfo::exists(path + side));
        EXPECT_EQ(DbTest::readAll(path + side), log);
        EXPECT_FALSE(QFileInfo::exists(aside + side));
        EXPECT_EQ(live.selectGroups().size(), 1);
    }
    EXPECT_EQ(DbTest::readAll(aside), damaged);

    // A record that names no set-aside of this file was cut short while it
    // was written, before anything moved: it goes, and so does nothing else.
    ASSERT_TRUE(DbTest::writeAll(path + QStringLiteral(".setting-aside"), "velmar.db.dam"));
    VelmarDB db(false);
    EXPECT_TRUE(db.finishSetAside().isEmpty());
    EXPECT_TRUE(db.errorText().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".setting-aside")));
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(DataDirTest, FolderThatCannotHoldTheFileIsReportedNotIgnored)
{
    // A regular file where the folder should be: nothing can be created
    // below it, whatever the rights of the user running the tests.
    ASSERT_TRUE(DbTest::writeAll(tempPath(QStringLiteral("blocker")), "x"));
    VDB::setDataDir(tempPath(QStringLiteral("blocker/database")));
    VelmarDB db(true);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.errorText().isEmpty());
    EXPECT_FALSE(db.checkUpgrade());
    EXPECT_FALSE(db.errorText().isEmpty());
    EXPECT_EQ(db.insertDevice(QStringLiteral("a"), QStringLiteral("1"), QString()), 0);
    EXPECT_EQ(VelmarDB::openConnectionCount(), 0);
}

TEST_F(DataDirTest, CopyTableOfMissingAndEmptyTables)
{
    const QString from = tempPath(QStringLiteral("from.db"));
    const QString to = tempPath(QStringLiteral("to.db"));
    DbTest::exec(from, {QStringLiteral("create table t(id integer primary key, v text)")});
    DbTest::exec(to, {QStringLiteral("create table t(id integer primary key, v text)"),
                      QStringLiteral("create table u(id integer primary key, v text)")});
    QSqlDatabase a = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("a"));
    a.setDatabaseName(from);
    QSqlDatabase b = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("b"));
    b.setDatabaseName(to);
    ASSERT_TRUE(a.open() && b.open());
    bool complete = false;
    EXPECT_FALSE(VDBHelper::copyTable(a, b, QStringLiteral("u"), &complete));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(VDBHelper::copyTable(a, b, QStringLiteral("t"), &complete));
    EXPECT_TRUE(complete);
    DbTest::exec(from, {QStringLiteral("insert into t values(5, NULL)"), QStringLiteral("insert into t values(6, 'x''y')")});
    EXPECT_TRUE(VDBHelper::copyTable(a, b, QStringLiteral("t"), &complete));
    EXPECT_TRUE(complete);
    a.close();
    b.close();
    a = b = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("a"));
    QSqlDatabase::removeDatabase(QStringLiteral("b"));
    EXPECT_EQ(DbTest::exec(to, {QStringLiteral("select id, v from t order by id")}),
              (QVector<QStringList>{{"5", "<null>"}, {"6", "x'y"}}));
    EXPECT_EQ(DbTest::scalar(to, QStringLiteral("select count(*) from u")), QStringLiteral("0"));
}
