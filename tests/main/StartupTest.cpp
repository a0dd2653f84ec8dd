#include "CapturedLog.h"
#include "DamagedDatabase.h"
#include "FailingReadVfs.h"
#include "HallZone.h"
#include "HttpTestClient.h"
#include "ListeningPort.h"
#include "OwnNamespaceRun.h"
#include "PADatabaseWaitDialog.h"
#include "PAAlertDialog.h"
#include "PALogDB.h"
#include "PlatformProcess.h"
#include "PrivateXServer.h"
#include "ProgramFolder.h"
#include "RDConfigure.h"
#include "RDLabel.h"
#include "RDModal.h"
#include "RunSettings.h"
#include "SessionManagerStandIn.h"
#include "SippSpeakers.h"
#include "SwitchStandIn.h"
#include "TestPorts.h"
#include "TestSupport.h"
#include "Tone.h"
#include "VDB.h"
#include "VelmarDB.h"
#include "VelmarStartup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <memory>
#include <optional>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The files set aside in `folder` for the database `name`, without side
// files and notice records.
QStringList damagedFiles(const QString &folder, const QString &name)
{
    QStringList found;
    for (const QString &file : QDir(folder).entryList({name + QStringLiteral(".damaged-*")}, QDir::Files)) {
        bool whole = true;
        for (const char *suffix : {"-wal", "-shm", "-journal", ".told"})
            whole = whole && !file.endsWith(QLatin1String(suffix));
        if (whole)
            found << folder + QLatin1Char('/') + file;
    }
    return found;
}

// An event log with `count` records, written through the program's own
// connection; the file alone holds them once it is closed.
void fillEventLog(int count)
{
    PALogDB log(true);
    log.checkUpgrade();
    QSqlQuery query(log.database());
    ASSERT_TRUE(query.exec(QStringLiteral(
        "with recursive n(i) as (select 1 union all select i+1 from n where i<%1) "
        "insert into palog(volume, groupId, groupName, groupConference, action, dateTime) "
        "select 50, 1, 'zone ' || i, '3000', 'start', '2026-01-01 10:00:00' from n").arg(count)));
}

// Sets the environment that puts the program's own SIP agent and LAN
// discovery on the run's ports.
void addRunEnvironment(QProcessEnvironment &env, const PaTest::RunSettings::Ports &ports)
{
    for (const auto &v : PaTest::RunSettings::environment(ports))
        env.insert(v.first, v.second);
}

RDNetworkAdapter adapter(const char *ip, const char *netmask)
{
    RDNetworkAdapter a;
    a.ip = QLatin1String(ip);
    a.netmask = QLatin1String(netmask);
    return a;
}

} // namespace

TEST(AppendToPath, JoinsWithTheListSeparatorWithoutEmptyEntries)
{
    const struct { const char *path, *expected; } cases[] = {
        {"/usr/bin:/bin", "/usr/bin:/bin:/opt/sw/internal_exe"},
        {"/usr/bin:/bin:", "/usr/bin:/bin:/opt/sw/internal_exe"},
        {"", "/opt/sw/internal_exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(appendedPath(QLatin1String(c.path), QStringLiteral("/opt/sw/internal_exe")),
                  QLatin1String(c.expected)) << c.path;

    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", "/usr/bin:/bin");
    appendToPath(QStringLiteral("/opt/sw/internal_exe"));
    EXPECT_EQ(qgetenv("PATH"), QByteArray("/usr/bin:/bin:/opt/sw/internal_exe"));
    qputenv("PATH", saved);
}

TEST(NetworkWait, ConfiguredAddressesAreUsedWithoutAskingTheAdapters)
{
    QString ip = QStringLiteral("10.1.1.1"), mask = QStringLiteral("255.0.0.0"), ext = QStringLiteral("198.51.100.7");
    bool keepRunning = true;
    int asked = 0;
    EXPECT_TRUE(waitForNetwork(ip, mask, ext, &keepRunning, [&] { ++asked; return RDNetworkAdapter(); }));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(ip, QStringLiteral("10.1.1.1"));
}

TEST(NetworkWait, MissingValuesComeFromTheDefaultAdapterAndConfiguredOnesStay)
{
    QString ip, mask, ext = QStringLiteral("198.51.100.7");
    bool keepRunning = true;
    EXPECT_TRUE(waitForNetwork(ip, mask, ext, &keepRunning, [] { return adapter("192.168.5.20", "255.255.255.0"); }));
    EXPECT_EQ(ip, QStringLiteral("192.168.5.20"));
    EXPECT_EQ(mask, QStringLiteral("255.255.255.0"));
    EXPECT_EQ(ext, QStringLiteral("198.51.100.7"));
}

TEST(NetworkWait, RetriesWhileTheWindowStaysResponsiveAndEndsWhenTheOperatorLeaves)
{
    QString ip, mask, ext;
    bool keepRunning = true;
    int asked = 0;
    // Delivered only when the wait lets the event loop run.
    QTimer::singleShot(300, [&] { keepRunning = false; });
    EXPECT_FALSE(waitForNetwork(ip, mask, ext, &keepRunning, [&] { ++asked; return RDNetworkAdapter(); }, 20));
    EXPECT_GE(asked, 2);
    EXPECT_TRUE(ip.isEmpty());

    // An adapter that turns up later ends the wait.
    keepRunning = true;
    asked = 0;
    EXPECT_TRUE(waitForNetwork(ip, mask, ext, &keepRunning, [&] {
        return ++asked < 3 ? RDNetworkAdapter() : adapter("10.0.0.9", "255.255.0.0");
    }, 20));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(ext, QStringLiteral("10.0.0.9"));

    // Without the flag there is no wait at all.
    QString a, b, c;
    asked = 0;
    EXPECT_FALSE(waitForNetwork(a, b, c, nullptr, [&] { ++asked; return RDNetworkAdapter(); }));
    EXPECT_EQ(asked, 0);
}

namespace {

// A data folder of the test's own for the start-up's database steps.
class StartupDatabases : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path() + QStringLiteral("/database");
        VDB::setDataDir(m_folder);
        QDir().mkpath(m_folder);
    }
    void TearDown() override
    {
        PALogDB::closeSharedLog();
        VelmarDB::closeIdleConnections();
        VDB::setDataDir(QString());
        RDModal::setRecordingForTesting(false);
        RDModal::clearAnswers();
    }

    QTemporaryDir m_dir;
    QString m_folder;
};

} // namespace

// A velmar.db that is garbage and an event log cut in half: both are set
// aside byte for byte before anything opens them, start-up goes on with new
// files, and the operator is told which file it was and where it is now.
TEST_F(StartupDatabases, DamagedFilesAreSetAsideAndTheOperatorIsToldOnScreen)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QString palog = m_folder + QStringLiteral("/palog.db");
    fillEventLog(2000);
    const QByteArray log = readFile(palog);
    ASSERT_GT(log.size(), 16384);
    const QByteArray garbage = PaTest::randomBytes(20480);
    ASSERT_TRUE(writeFile(velmar, garbage));
    ASSERT_TRUE(writeFile(palog, log.left(log.size() / 2)));

    QString problem;
    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    EXPECT_TRUE(problem.isEmpty());

    const QStringList velmarAside = damagedFiles(m_folder, QStringLiteral("velmar.db"));
    ASSERT_EQ(velmarAside.size(), 1);
    EXPECT_EQ(readFile(velmarAside.first()), garbage);
    const QStringList palogAside = damagedFiles(m_folder, QStringLiteral("palog.db"));
    ASSERT_EQ(palogAside.size(), 1);
    EXPECT_EQ(readFile(palogAside.first()), log.left(log.size() / 2));
    {
        // New files under the live names: the default zone, an empty log.
        VelmarDB db(true);
        EXPECT_EQ(db.selectGroups().size(), 1);
        PALogDB events(true);
        EXPECT_EQ(events.countLogs(QString(), QString(), QString()), 0);
    }

    // Only the application database is the operator's business.
    const QStringList notices = startupNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(velmar + QStringLiteral(" is damaged"))) << qPrintable(notices.first());
    EXPECT_TRUE(notices.first().contains(velmarAside.first())) << qPrintable(notices.first());
    EXPECT_TRUE(notices.first().contains(QLatin1String("Import Data"))) << qPrintable(notices.first());
    EXPECT_TRUE(notices.first().contains(QLatin1String("The program starts on a new database")))
        << qPrintable(notices.first());

    RDModal::setRecordingForTesting(true);
    PAAlertDialog::setNextAnswer(1);
    showStartupNotices();
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")), notices);
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    EXPECT_TRUE(startupNotices().isEmpty());
}

// A file another connection holds locked cannot be looked at: that is no
// damage. The databases' step stops with the reason (start-up then waits for
// the file, below) and the file stays as it was.
TEST_F(StartupDatabases, LockedDatabaseStopsStartUpAndIsLeftWhereItIs)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    VDB::setBusyTimeout(50);
    struct RestoreTimeout {
        ~RestoreTimeout() { VDB::setBusyTimeout(5000); }
    } restore;
    {
        // A file in the rollback journal mode, where a writer shuts readers out.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(velmar);
        ASSERT_TRUE(holder.open());
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("create table conf(id integer primary key autoincrement, K text, V text)")));
        ASSERT_TRUE(lock.exec(QStringLiteral("insert into conf(K, V) values('http server port', '8080')")));
        const QByteArray before = readFile(velmar);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        QString problem;
        EXPECT_FALSE(initDatabases(&problem));
        EXPECT_TRUE(problem.contains(velmar)) << qPrintable(problem);
        EXPECT_TRUE(startupNotices().isEmpty());

        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        EXPECT_EQ(readFile(velmar), before);
    }
    EXPECT_TRUE(damagedFiles(m_folder, QStringLiteral("velmar.db")).isEmpty());
}

// A file another program holds locked at start-up: the operator is told why
// and that it is tried again, the file stays as it was while it waits, and
// start-up goes on by itself once the lock is gone.
TEST_F(StartupDatabases, LockedDatabaseIsWaitedForAndStartUpGoesOnOnceItCanBeRead)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    VDB::setBusyTimeout(50);
    struct RestoreTimeout {
        ~RestoreTimeout() { VDB::setBusyTimeout(5000); }
    } restore;
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(velmar);
    ASSERT_TRUE(holder.open());
    QByteArray before;
    QByteArray whileLocked;
    {
        // A file in the rollback journal mode, where a writer shuts readers out.
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("create table conf(id integer primary key autoincrement, K text, V text)")));
        ASSERT_TRUE(lock.exec(QStringLiteral("insert into conf(K, V) values('http server port', '8080')")));
        before = readFile(velmar);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        QString problem;
        ASSERT_FALSE(initDatabases(&problem));
        QTimer::singleShot(800, [&] {
            whileLocked = readFile(velmar);
            lock.exec(QStringLiteral("ROLLBACK"));
            lock.finish();
        });
        RDModal::setRecordingForTesting(true);
        EXPECT_TRUE(waitForDatabases(problem, 200));
        EXPECT_FALSE(lock.isActive());
    }
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));

    EXPECT_EQ(whileLocked, before);
    const QStringList shown = RDModal::takeShown(QStringLiteral("dialog:PADatabaseWaitDialog"));
    ASSERT_EQ(shown.size(), 1);
    for (const QString &part : {QStringLiteral("A database cannot be read just now:\ncannot read ") + velmar,
                                QStringLiteral("the file is left as it is"),
                                QStringLiteral("This is no damage: the file is not changed or moved."),
                                QStringLiteral("tries again every 1 seconds"), QStringLiteral("Quit ends the program.")})
        EXPECT_TRUE(shown.first().contains(part)) << qPrintable(part) << "\n" << qPrintable(shown.first());
    // Start-up went all the way: the stored setting is there, the default zone made.
    VelmarDB db(true);
    EXPECT_EQ(db.getConfig(QStringLiteral("http server port"), QString()), QStringLiteral("8080"));
    EXPECT_EQ(db.selectGroups().size(), 1);
    EXPECT_TRUE(damagedFiles(m_folder, QStringLiteral("velmar.db")).isEmpty());
}

// A sound velmar.db on a disk that fails to read one of its pages is not
// damage: it is never set aside. The notice keeps trying while the disk
// fails, and quitting from it is the operator's choice, which leaves the file
// as it was.
TEST_F(StartupDatabases, UnreadablePageIsNeverSetAsideAndTheOperatorMayQuitFromTheNotice)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    {
        VelmarDB db(true);
        db.checkUpgrade();
        db.createDefaultGroup();
        ASSERT_GT(db.insertDevice(QStringLiteral("lobby"), QStringLiteral("200"), QStringLiteral("p")), 0);
    }
    VelmarDB::closeIdleConnections();
    ASSERT_FALSE(QFileInfo::exists(velmar + QStringLiteral("-wal")));
    const QByteArray before = readFile(velmar);
    int indexRoot = 0;
    {
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        reader.setDatabaseName(velmar);
        ASSERT_TRUE(reader.open());
        QSqlQuery query(reader);
        ASSERT_TRUE(query.exec(
            QStringLiteral("select rootpage from sqlite_master where type='index' and tbl_name='RDDevice'")));
        ASSERT_TRUE(query.next());
        indexRoot = query.value(0).toInt();
        query.finish();
        reader.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    ASSERT_GT(indexRoot, 1);

    PaTest::FailingReadVfs disk;
    disk.failPage(QStringLiteral("/velmar.db"), indexRoot, PaTest::sqlitePageSize(before));
    QString problem;
    ASSERT_FALSE(initDatabases(&problem));
    EXPECT_TRUE(problem.contains(QLatin1String("unable to get the page. error code=266"))) << qPrintable(problem);
    EXPECT_TRUE(damagedFiles(m_folder, QStringLiteral("velmar.db")).isEmpty());

    QString quitText;
    int triesBeforeQuit = 0;
    RDModal::Answer answer;
    answer.kind = QStringLiteral("dialog:PADatabaseWaitDialog");
    answer.realExec = true;
    answer.watchdogMs = 20000;
    answer.action = [&](QObject *dialog) {
        auto *notice = qobject_cast<PADatabaseWaitDialog *>(dialog);
        ASSERT_NE(notice, nullptr);
        quitText = notice->quitButton()->text();
        // Escape and the close button leave it up.
        QTest::keyClick(notice, Qt::Key_Escape);
        notice->close();
        // Quit once it has tried again a few times in vain.
        QObject::connect(notice, &PADatabaseWaitDialog::triedInVain, notice, [notice, &triesBeforeQuit](int tries) {
            if (tries < 3 || triesBeforeQuit > 0)
                return;
            triesBeforeQuit = tries;
            QTest::mouseClick(notice->quitButton(), Qt::LeftButton);
        });
    };
    RDModal::queue(answer);
    EXPECT_FALSE(waitForDatabases(problem, 100));
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    EXPECT_EQ(quitText, QStringLiteral("Quit"));
    EXPECT_EQ(triesBeforeQuit, 3);
    EXPECT_GT(disk.failedReads(), triesBeforeQuit);
    EXPECT_EQ(readFile(velmar), before);
    EXPECT_TRUE(damagedFiles(m_folder, QStringLiteral("velmar.db")).isEmpty());
}

namespace {

// A sound velmar.db holding the site's settings and the device "lobby".
void storeSite()
{
    VelmarDB db(true);
    db.checkUpgrade();
    db.createDefaultGroup();
    ASSERT_GT(db.insertDevice(QStringLiteral("lobby"), QStringLiteral("200"), QStringLiteral("p")), 0);
}

bool siteIsThere()
{
    VelmarDB db(true);
    for (const RDDevice &device : db.selectDevices()) {
        if (device.name == QLatin1String("lobby"))
            return true;
    }
    return false;
}

} // namespace

// A set-aside an earlier start made, nobody told of it, beside the sound
// file the site runs on now: the notice says what happened then and that the
// file in use is another, never that this start begins on a new database.
TEST_F(StartupDatabases, EarlierSetAsideIsToldAsSuchBesideTheFileInUse)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QString aside = velmar + QStringLiteral(".damaged-20240101-000000");
    storeSite();
    VelmarDB::closeIdleConnections();
    ASSERT_TRUE(writeFile(aside, PaTest::randomBytes(20480)));

    QString problem;
    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    EXPECT_TRUE(siteIsThere());
    const QStringList notices = startupNotices();
    ASSERT_EQ(notices.size(), 1);
    const QString expected =
        QStringLiteral("An earlier start found the database %1 damaged and kept it unchanged as %2.\n"
                       "The database in use is not that one.\n"
                       "If zones, devices or settings are missing, bring them back with Options > Data > Import "
                       "Data, or from a backup.")
            .arg(velmar, aside);
    EXPECT_EQ(notices.first(), expected);
    EXPECT_EQ(damagedFiles(m_folder, QStringLiteral("velmar.db")), QStringList{aside});
}

// A record of a set-aside under whose name nothing ever moved (the start
// that wrote it was cut short, a backup was copied into place since): the
// sound file under the live name is looked at again and stays in use; only
// the record goes.
TEST_F(StartupDatabases, RecordUnderWhoseNameNothingMovedLeavesASoundFileInUse)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    storeSite();
    VelmarDB::closeIdleConnections();
    ASSERT_TRUE(writeFile(velmar + QStringLiteral(".setting-aside"), "velmar.db.damaged-20240101-000000\n"));

    QString problem;
    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    EXPECT_TRUE(siteIsThere());
    EXPECT_TRUE(damagedFiles(m_folder, QStringLiteral("velmar.db")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(velmar + QStringLiteral(".setting-aside")));
    EXPECT_TRUE(startupNotices().isEmpty());
}

// The program's end closes the notice before the operator answered it (a
// shutdown, a logoff): it is not recorded as told, the notices after it are
// not shown, and all come again at the next start. Answered, each is
// recorded once.
TEST_F(StartupDatabases, NoticeTheProgramsEndClosedComesAgainAtTheNextStart)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QString earlier = velmar + QStringLiteral(".damaged-20240101-000000");
    ASSERT_TRUE(writeFile(earlier, PaTest::randomBytes(20480, 3)));
    ASSERT_TRUE(writeFile(velmar, PaTest::randomBytes(20480, 5)));
    QString problem;
    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    const QStringList notices = startupNotices();
    ASSERT_EQ(notices.size(), 2);
    const QStringList asides = damagedFiles(m_folder, QStringLiteral("velmar.db"));
    ASSERT_EQ(asides.size(), 2);

    bool keepRunning = true;
    RDModal::setRecordingForTesting(true);
    RDModal::Answer ending;
    ending.kind = QStringLiteral("alert");
    ending.realExec = true;
    ending.action = [&keepRunning](QObject *dialog) {
        // What a termination request does while the box is up: the flag
        // goes, and the box's loop is left without an answer.
        keepRunning = false;
        qobject_cast<QDialog *>(dialog)->done(QDialog::Rejected);
    };
    RDModal::queue(ending);
    showStartupNotices(&keepRunning);
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")), QStringList{notices.first()});
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    for (const QString &aside : asides)
        EXPECT_FALSE(QFileInfo::exists(aside + QStringLiteral(".told"))) << qPrintable(aside);

    // The next start tells both again; answered, both are recorded.
    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    ASSERT_EQ(startupNotices().size(), 2);
    keepRunning = true;
    PAAlertDialog::setNextAnswer(1);
    PAAlertDialog::setNextAnswer(0);
    showStartupNotices(&keepRunning);
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")).size(), 2);
    for (const QString &aside : asides)
        EXPECT_TRUE(QFileInfo::exists(aside + QStringLiteral(".told"))) << qPrintable(aside);
    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    EXPECT_TRUE(startupNotices().isEmpty());
}

// Only the operator's hand tells a notice. One that code closes while the
// program runs on (no click, no end) is not recorded and comes again at the
// next start; the notice after it still shows, and a click on OK records it.
TEST_F(StartupDatabases, NoticeClosedByCodeIsNotToldAndOneAnsweredByHandIs)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    ASSERT_TRUE(writeFile(velmar + QStringLiteral(".damaged-20240101-000000"), PaTest::randomBytes(20480, 3)));
    ASSERT_TRUE(writeFile(velmar, PaTest::randomBytes(20480, 5)));
    QString problem;
    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    const QStringList notices = startupNotices();
    ASSERT_EQ(notices.size(), 2);
    const QStringList asides = damagedFiles(m_folder, QStringLiteral("velmar.db"));
    ASSERT_EQ(asides.size(), 2);

    RDModal::setRecordingForTesting(true);
    const std::function<void(QDialog *)> ends[] = {
        [](QDialog *box) { box->close(); },
        [](QDialog *box) {
            QWidget *ok = box->findChild<QWidget *>(QStringLiteral("okButton"));
            QTest::mousePress(ok, Qt::LeftButton);
            QTest::mouseRelease(ok, Qt::LeftButton);
        },
    };
    for (const auto &end : ends) {
        RDModal::Answer run;
        run.kind = QStringLiteral("alert");
        run.realExec = true;
        run.action = [end](QObject *dialog) { end(qobject_cast<QDialog *>(dialog)); };
        RDModal::queue(run);
    }
    bool keepRunning = true;
    showStartupNotices(&keepRunning);
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")), notices);
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    // Each notice names its own set-aside.
    for (const QString &aside : asides) {
        const bool clicked = notices.last().contains(aside + QLatin1Char('.'));
        const QString record = aside + QLatin1String(".told");
        EXPECT_EQ(QFileInfo::exists(record), clicked) << qPrintable(record);
    }

    ASSERT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    const QStringList again = startupNotices();
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.first(), notices.first());
}

namespace {

// While alive, `folder` is read-only, as a database folder on an SD card or
// a failing disk turns: a bind mount of it onto itself, made read-only. No
// file in it can be made, changed, renamed or removed, not even by root.
// Only inside a namespace of the test's own (see OwnNamespaceRun).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        if (::mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_error = QStringLiteral("bind mount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
        // The flags the mount underneath has are kept: a namespace may not
        // drop them.
        struct statvfs now = {};
        unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
        if (::statvfs(m_folder.constData(), &now) == 0) {
            const struct { unsigned long has, keep; } kept[] = {
                {ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC},
                {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME},
            };
            for (const auto &k : kept) {
                if (now.f_flag & k.has)
                    flags |= k.keep;
            }
        }
        if (::mount(nullptr, m_folder.constData(), nullptr, flags, nullptr) != 0)
            m_error = QStringLiteral("read-only remount: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // Why the folder could not be made read-only; empty when it is.
    QString error() const { return m_error; }

private:
    QByteArray m_folder;
    QString m_error;
    bool m_mounted = false;
};

} // namespace

// A disk that reads slowly under an event log that is never pruned: a try of
// the wait takes seconds. The notice answers its Quit button at once all the
// same: the try under way is stopped, the wait ends false soon after, and no
// thread of it is left.
TEST_F(StartupDatabases, QuitAnswersAtOnceWhileATryRunsAndNoThreadOfTheWaitIsLeft)
{
    const QString palog = m_folder + QStringLiteral("/palog.db");
    fillEventLog(40000);
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    const QByteArray before = readFile(palog);
    const int pageSize = PaTest::sqlitePageSize(before);
    ASSERT_GT(pageSize, 0);
    // A whole try reads every page at least once.
    const int readMs = 15;
    ASSERT_GE(before.size() / pageSize * readMs, 6000) << before.size() << " bytes";

    PaTest::FailingReadVfs disk;
    disk.slowReads(QStringLiteral("/palog.db"), readMs);
    const QMap<int, QString> threadsBefore = PaTest::processThreads();
    using Clock = std::chrono::steady_clock;
    Clock::time_point tryBegun, quitAnswered;
    bool answered = false;
    std::thread watcher;
    RDModal::Answer answer;
    answer.kind = QStringLiteral("dialog:PADatabaseWaitDialog");
    answer.realExec = true;
    answer.watchdogMs = 60000;
    answer.action = [&](QObject *dialog) {
        auto *notice = qobject_cast<PADatabaseWaitDialog *>(dialog);
        ASSERT_NE(notice, nullptr);
        // The operator clicks Quit as soon as a try reads the slow disk; the
        // click comes through the notice's own event queue.
        watcher = std::thread([&, notice] {
            if (!disk.waitForSlowRead(30000))
                return;
            tryBegun = Clock::now();
            QMetaObject::invokeMethod(notice, [&, notice] {
                quitAnswered = Clock::now();
                answered = true;
                QTest::mouseClick(notice->quitButton(), Qt::LeftButton);
            }, Qt::QueuedConnection);
        });
    };
    RDModal::queue(answer);
    const bool readable = waitForDatabases(
        QStringLiteral("cannot read %1 (disk I/O error); the file is left as it is").arg(palog), 100);
    const Clock::time_point returned = Clock::now();
    if (watcher.joinable())
        watcher.join();
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };

    EXPECT_FALSE(readable);
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    ASSERT_TRUE(answered) << "Quit was never answered; the wait ended " << ms(returned - tryBegun)
                          << " ms after the try began";
    EXPECT_LT(ms(quitAnswered - tryBegun), 1000) << "Quit answered only once the try had run that long";
    EXPECT_LT(ms(returned - quitAnswered), 2000) << "the wait ended that long after Quit";
    EXPECT_EQ(PaTest::threadsLeft(threadsBefore), QStringList());

    // The interrupt ended with the wait: the next look at the file is whole.
    disk.heal();
    PALogDB log(false);
    EXPECT_EQ(log.checkFile(), VDB::FileSound) << qPrintable(log.errorText());
    EXPECT_EQ(readFile(palog), before);
    EXPECT_TRUE(damagedFiles(m_folder, QStringLiteral("palog.db")).isEmpty());
}

// A damaged velmar.db in a database folder that turned read-only, as an SD
// card or a failing disk does: it cannot be set aside, and no later try can
// change that. Whether start-up finds it at once or a try of its wait does,
// the notice says what is true (the file is damaged, why it could not be set
// aside, that nothing was changed, what the operator can do) and tries no
// more; Quit ends it. Not a byte moves.
TEST_F(StartupDatabases, DamagedFileThatCannotBeSetAsideIsToldAsItIsAndNotTriedAgain)
{
    if (!PaTest::OwnNamespaceRun::inside()) {
        PaTest::OwnNamespaceRun().run();
        return;
    }
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QString palog = m_folder + QStringLiteral("/palog.db");
    fillEventLog(10);
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    const QByteArray events = readFile(palog);
    const QByteArray garbage = PaTest::randomBytes(20480);
    ASSERT_TRUE(writeFile(velmar, garbage));
    const QStringList filesBefore = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);

    ReadOnlyFolder readOnly(m_folder);
    if (!readOnly.error().isEmpty())
        PA_MISSING_TOOL() << "no read-only mount in this namespace: " << qPrintable(readOnly.error());
    ASSERT_FALSE(QFile(velmar).rename(velmar + QStringLiteral(".probe")));

    const struct {
        const char *name;
        bool foundByATry; // the event log could not be read at first
    } cases[] = {
        {"found at start", false},
        {"found by a try of the wait", true},
    };
    for (const auto &c : cases) {
        PaTest::CapturedLog log;
        PaTest::FailingReadVfs disk;
        if (c.foundByATry)
            disk.failPage(QStringLiteral("/palog.db"), 1, PaTest::sqlitePageSize(events));
        QString problem;
        DatabaseStop stop;
        ASSERT_FALSE(initDatabases(&problem, &stop)) << c.name;
        SCOPED_TRACE(qPrintable(problem));
        if (c.foundByATry) {
            EXPECT_EQ(stop.kind, DatabaseStop::Unreadable) << c.name;
        } else {
            EXPECT_EQ(stop.kind, DatabaseStop::DamagedNotSetAside) << c.name;
            EXPECT_EQ(stop.setAside.file, velmar) << c.name;
            EXPECT_TRUE(stop.setAside.why.contains(QLatin1String("Read-only file system")))
                << c.name << ": " << qPrintable(stop.setAside.why);
        }

        // Once the notice tells of the damage, the operator waits ten retry
        // times before quitting: no try may come in between.
        QString told;
        QString shown;
        int tries = 0;
        int triesWhenTold = -1;
        int triesAtQuit = -1;
        RDModal::Answer answer;
        answer.kind = QStringLiteral("dialog:PADatabaseWaitDialog");
        answer.realExec = true;
        answer.watchdogMs = 10000;
        answer.action = [&](QObject *dialog) {
            auto *notice = qobject_cast<PADatabaseWaitDialog *>(dialog);
            ASSERT_NE(notice, nullptr);
            // The event log can be read again once the notice has tried in vain.
            QObject::connect(notice, &PADatabaseWaitDialog::triedInVain, notice, [&disk] { disk.heal(); });
            auto *look = new QTimer(notice);
            QObject::connect(look, &QTimer::timeout, notice, [&, notice, look] {
                shown = notice->message();
                tries = notice->attempts();
                if (!shown.contains(QLatin1String("could not be set aside")))
                    return;
                look->stop();
                told = notice->message();
                triesWhenTold = notice->attempts();
                QTimer::singleShot(1000, notice, [&, notice] {
                    triesAtQuit = notice->attempts();
                    QTest::mouseClick(notice->quitButton(), Qt::LeftButton);
                });
            });
            look->start(20);
        };
        RDModal::queue(answer);
        EXPECT_FALSE(waitForDatabases(problem, 100, stop)) << c.name;
        EXPECT_EQ(RDModal::pendingAnswers(), 0) << c.name;

        ASSERT_FALSE(told.isEmpty()) << c.name << ": the notice never told of the damage; after " << tries
                                     << " tries it said:\n" << qPrintable(shown);
        for (const QString &part :
             {QStringLiteral("The database %1 is damaged, and it could not be set aside: ").arg(velmar),
              QStringLiteral("Read-only file system\nNothing was changed or moved.\n"),
              QStringLiteral("Make the folder %1 writable again").arg(m_folder),
              QStringLiteral("restore the database from a backup"), QStringLiteral("Then start the program again."),
              QStringLiteral("Quit ends the program.")})
            EXPECT_TRUE(told.contains(part)) << c.name << ": " << qPrintable(part) << "\n" << qPrintable(told);
        for (const char *untrue : {"This is no damage", "tries again", "cannot be read just now"})
            EXPECT_FALSE(told.contains(QLatin1String(untrue))) << c.name << ": " << untrue << "\n" << qPrintable(told);
        EXPECT_EQ(triesAtQuit, triesWhenTold) << c.name;
        EXPECT_EQ(triesWhenTold, c.foundByATry ? 2 : 0) << c.name;
        EXPECT_TRUE(log.all().contains(QStringLiteral("notice: ") + told)) << c.name << "\n" << qPrintable(log.all());

        EXPECT_EQ(readFile(velmar), garbage) << c.name;
        EXPECT_EQ(readFile(palog), events) << c.name;
        EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), filesBefore) << c.name;
    }
}

// A set-aside a crash cut short, its file left under the live name in a
// folder that turned read-only: it is told as a damaged file that could not
// be set aside, not as a file that cannot be read just now.
TEST_F(StartupDatabases, SetAsideCutShortThatCannotBeFinishedIsToldAsDamage)
{
    if (!PaTest::OwnNamespaceRun::inside()) {
        PaTest::OwnNamespaceRun().run();
        return;
    }
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QByteArray garbage = PaTest::randomBytes(20480);
    ASSERT_TRUE(writeFile(velmar, garbage));
    ASSERT_TRUE(writeFile(velmar + QStringLiteral(".damaged-20261201-101500-wal"), PaTest::randomBytes(8272, 7)));
    ASSERT_TRUE(writeFile(velmar + QStringLiteral(".setting-aside"), "velmar.db.damaged-20261201-101500\n"));
    ReadOnlyFolder readOnly(m_folder);
    if (!readOnly.error().isEmpty())
        PA_MISSING_TOOL() << "no read-only mount in this namespace: " << qPrintable(readOnly.error());

    QString problem;
    DatabaseStop stop;
    ASSERT_FALSE(initDatabases(&problem, &stop));
    EXPECT_EQ(stop.kind, DatabaseStop::DamagedNotSetAside) << qPrintable(problem);
    EXPECT_EQ(stop.setAside.file, velmar);
    EXPECT_TRUE(stop.setAside.why.contains(QLatin1String("Read-only file system"))) << qPrintable(stop.setAside.why);
    EXPECT_TRUE(readFile(velmar) == garbage);
}

// A set-aside that stopped part way leaves some of the damaged file's files
// under the new name and some under the old. The notice names both, says that
// nothing moved only where that is so, and gives the advice that fits the
// reason: a folder that takes no change is to be made writable, and no try
// follows; a file already under a name the set-aside needs is to be moved
// away, and start-up goes on as soon as it is.
TEST_F(StartupDatabases, SetAsideThatStoppedPartWayTellsWhichFilesMovedAndAdviceThatFitsWhy)
{
    if (!PaTest::OwnNamespaceRun::inside()) {
        PaTest::OwnNamespaceRun().run();
        return;
    }
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QString name = QStringLiteral("velmar.db.damaged-20261201-101500");
    const QString aside = m_folder + QLatin1Char('/') + name;
    const QMap<QString, QByteArray> bytes = {
        {QString(), PaTest::randomBytes(20480)},
        {QStringLiteral("-wal"), PaTest::randomBytes(8272, 7)},
        {QStringLiteral("-shm"), PaTest::randomBytes(32768, 9)},
    };
    const QByteArray stranger = PaTest::randomBytes(4096, 13);
    const struct {
        const char *name;
        bool readOnly;
        QStringList live;     // the damaged file's files still under the live name
        QStringList moved;    // those already under the set-aside's name
        QString inTheWay;     // a file of another's under the set-aside's name
    } cases[] = {
        {"read-only, nothing moved", true, {QString(), QStringLiteral("-wal")}, {}, {}},
        {"read-only, the -wal moved", true, {QString()}, {QStringLiteral("-wal")}, {}},
        {"a file in the way, nothing moved", false, {QString(), QStringLiteral("-wal")}, {}, QStringLiteral("-wal")},
        {"a file in the way, the -wal moved", false, {QString(), QStringLiteral("-shm")}, {QStringLiteral("-wal")},
         QStringLiteral("-shm")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PALogDB::closeSharedLog();
        VelmarDB::closeIdleConnections();
        for (const QString &file : QDir(m_folder).entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::remove(m_folder + QLatin1Char('/') + file));
        for (const QString &suffix : c.live)
            ASSERT_TRUE(writeFile(velmar + suffix, bytes.value(suffix)));
        for (const QString &suffix : c.moved)
            ASSERT_TRUE(writeFile(aside + suffix, bytes.value(suffix)));
        if (!c.inTheWay.isEmpty())
            ASSERT_TRUE(writeFile(aside + c.inTheWay, stranger));
        ASSERT_TRUE(writeFile(velmar + QStringLiteral(".setting-aside"), name.toUtf8() + '\n'));
        const QStringList filesBefore = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
        std::optional<ReadOnlyFolder> readOnly;
        if (c.readOnly) {
            readOnly.emplace(m_folder);
            if (!readOnly->error().isEmpty())
                PA_MISSING_TOOL() << "no read-only mount in this namespace: " << qPrintable(readOnly->error());
        }

        QString problem;
        DatabaseStop stop;
        ASSERT_FALSE(initDatabases(&problem, &stop));
        ASSERT_EQ(stop.kind, DatabaseStop::DamagedNotSetAside) << qPrintable(problem);
        QStringList moved, notMoved;
        for (const QString &suffix : c.moved)
            moved << name + suffix;
        for (const QString &suffix : c.live)
            notMoved << QStringLiteral("velmar.db") + suffix;
        const auto names = [](const QStringList &paths) {
            QStringList out;
            for (const QString &path : paths)
                out << QFileInfo(path).fileName();
            return out;
        };
        EXPECT_EQ(names(stop.setAside.moved), moved);
        EXPECT_EQ(names(stop.setAside.notMoved), notMoved);
        EXPECT_EQ(stop.setAside.inTheWay, c.inTheWay.isEmpty() ? QString() : aside + c.inTheWay);

        // The operator reads the notice, and where a file is in the way moves
        // it out of the folder once the notice has tried again twice in vain.
        QString told;
        int triesWhenTold = -1;
        int triesAtQuit = -1;
        const QString keptAway = m_dir.path() + QStringLiteral("/kept-away");
        RDModal::Answer answer;
        answer.kind = QStringLiteral("dialog:PADatabaseWaitDialog");
        answer.realExec = true;
        answer.watchdogMs = 20000;
        answer.action = [&](QObject *dialog) {
            auto *notice = qobject_cast<PADatabaseWaitDialog *>(dialog);
            ASSERT_NE(notice, nullptr);
            told = notice->message();
            triesWhenTold = notice->attempts();
            QObject::connect(notice, &PADatabaseWaitDialog::triedInVain, notice, [&](int tries) {
                if (tries == 2 && !c.inTheWay.isEmpty())
                    QFile::rename(aside + c.inTheWay, keptAway);
            });
            // Nobody waits longer than this for the start.
            QTimer::singleShot(c.inTheWay.isEmpty() ? 1000 : 10000, notice, [&, notice] {
                triesAtQuit = notice->attempts();
                QTest::mouseClick(notice->quitButton(), Qt::LeftButton);
            });
        };
        RDModal::queue(answer);
        const bool started = waitForDatabases(problem, 100, stop);
        EXPECT_EQ(RDModal::pendingAnswers(), 0);

        EXPECT_TRUE(told.startsWith(
            QStringLiteral("The database %1 is damaged, and it could not be set aside: ").arg(velmar)))
            << qPrintable(told);
        const auto expectSaid = [&told](const QString &part, bool said) {
            EXPECT_EQ(told.contains(part), said) << (said ? "not said: " : "said: ") << qPrintable(part) << "\n"
                                                 << qPrintable(told);
        };
        expectSaid(QStringLiteral("Nothing was changed or moved."), moved.isEmpty());
        if (!moved.isEmpty()) {
            expectSaid(QStringLiteral("\nMoved already: %1\n").arg(moved.join(QStringLiteral(", "))), true);
            expectSaid(QStringLiteral("\nNot moved: %1\n").arg(notMoved.join(QStringLiteral(", "))), true);
        }
        if (c.readOnly) {
            expectSaid(QStringLiteral("Make the folder %1 writable again, or restore the database from a backup.")
                           .arg(m_folder),
                       true);
            expectSaid(QStringLiteral("Then start the program again."), true);
            expectSaid(QStringLiteral("tries again"), false);
            EXPECT_FALSE(started);
            EXPECT_EQ(triesAtQuit, triesWhenTold) << "tried again although no try can pass";
            EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), filesBefore);
            for (const QString &suffix : c.live)
                EXPECT_TRUE(readFile(velmar + suffix) == bytes.value(suffix)) << qPrintable(suffix);
            continue;
        }
        expectSaid(QStringLiteral("The file %1%2 is there already under the name the set-aside needs: move it out "
                                  "of the folder %3")
                       .arg(name, c.inTheWay, m_folder),
                   true);
        expectSaid(QStringLiteral("The program tries again every"), true);
        expectSaid(QStringLiteral("writable"), false);
        // Once that file is gone, the start goes on by itself: the set-aside
        // is finished, every byte of the damaged file under the one name.
        EXPECT_TRUE(started) << "start-up was not tried again once the file in the way was gone";
        EXPECT_EQ(triesAtQuit, -1);
        EXPECT_TRUE(readFile(keptAway) == stranger);
        for (const QString &suffix : c.live + c.moved)
            EXPECT_TRUE(readFile(aside + suffix) == bytes.value(suffix)) << qPrintable(suffix);
        EXPECT_FALSE(QFileInfo::exists(velmar + QStringLiteral(".setting-aside")));
        EXPECT_EQ(startupNotices().size(), 1);
        QFile::remove(keptAway);
    }
}

namespace {

// The folders made in a folder while this lives, by name.
class FoldersMade
{
public:
    explicit FoldersMade(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE);
    }
    ~FoldersMade()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FoldersMade(const FoldersMade &) = delete;
    FoldersMade &operator=(const FoldersMade &) = delete;

    bool watching() const { return m_watch >= 0; }
    // The names of the folders made since the last call.
    QStringList take()
    {
        QStringList names;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                if ((event->mask & IN_ISDIR) && event->len > 0)
                    names << QString::fromLocal8Bit(event->name);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

} // namespace

// A database folder that turned read-only holds an application database in
// the write-ahead mode, which SQLite cannot read in place there, while the
// event log cannot be read just now: every try of the wait looks at the
// application database through a private copy. An unchanged file is copied
// once for all those tries, a changed one once more, and no copy is left
// once start-up goes on.
TEST_F(StartupDatabases, FileCheckedThroughACopyIsCopiedAgainOnlyOnceItChanged)
{
    if (!PaTest::OwnNamespaceRun::inside()) {
        PaTest::OwnNamespaceRun().run();
        return;
    }
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QString palog = m_folder + QStringLiteral("/palog.db");
    // Statements on a file through a connection of the test's own.
    const auto run = [](const QString &path, const QStringList &statements) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            for (const QString &sql : statements) {
                QSqlQuery query(db);
                ASSERT_TRUE(query.exec(sql)) << qPrintable(sql);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    };
    {
        VelmarDB db(true);
        db.checkUpgrade();
        db.createDefaultGroup();
    }
    fillEventLog(10);
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    run(velmar, {QStringLiteral("PRAGMA journal_mode=WAL")});
    run(palog, {QStringLiteral("PRAGMA journal_mode=DELETE")});
    PaTest::FailingReadVfs disk;
    disk.failPage(QStringLiteral("/palog.db"), 1, PaTest::sqlitePageSize(readFile(palog)));

    const QString temp = m_dir.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QByteArray tempBefore = qgetenv("TMPDIR");
    const bool tempWasSet = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    const std::shared_ptr<void> tempBack(nullptr, [&](void *) {
        if (tempWasSet)
            qputenv("TMPDIR", tempBefore);
        else
            qunsetenv("TMPDIR");
    });
    FoldersMade made(temp);
    ASSERT_TRUE(made.watching());
    std::optional<ReadOnlyFolder> readOnly(m_folder);
    if (!readOnly->error().isEmpty())
        PA_MISSING_TOOL() << "no read-only mount in this namespace: " << qPrintable(readOnly->error());

    int copies = 0;
    const auto tries = [&](int count) {
        for (int i = 0; i < count; ++i) {
            QString problem;
            DatabaseStop stop;
            ASSERT_FALSE(initDatabases(&problem, &stop));
            ASSERT_EQ(stop.kind, DatabaseStop::Unreadable);
            ASSERT_TRUE(problem.contains(palog)) << qPrintable(problem);
            for (const QString &folder : made.take())
                copies += folder.startsWith(QLatin1String("velmar-check-")) ? 1 : 0;
        }
    };
    tries(5);
    EXPECT_EQ(copies, 1) << "copies made over 5 tries of an unchanged file";

    // The file changes (the folder writable for a moment).
    readOnly.reset();
    run(velmar, {QStringLiteral("insert into RDDevice(name, number, password) values('lobby', '200', 'p')")});
    readOnly.emplace(m_folder);
    ASSERT_TRUE(readOnly->error().isEmpty()) << qPrintable(readOnly->error());
    tries(3);
    EXPECT_EQ(copies, 2) << "copies made over 5 tries, then 3 after the file changed";

    disk.heal();
    QString problem;
    EXPECT_TRUE(initDatabases(&problem)) << qPrintable(problem);
    EXPECT_EQ(QDir(temp).entryList({QStringLiteral("velmar-check-*")}, QDir::Dirs), QStringList());
}

// What a crash or a kill leaves on disk part way through a start that set
// velmar.db aside: the set-aside is finished under the name it was given,
// and the operator is told of it at the next start, once.
TEST_F(StartupDatabases, SetAsideCutShortIsFinishedAndToldOnceAtTheNextStart)
{
    const QString velmar = m_folder + QStringLiteral("/velmar.db");
    const QString aside = velmar + QStringLiteral(".damaged-20261201-101500");
    const QMap<QString, QByteArray> bytes = {
        {QString(), PaTest::randomBytes(20480)},
        {QStringLiteral("-wal"), PaTest::randomBytes(8272, 7)},
        {QStringLiteral("-shm"), PaTest::randomBytes(32768, 9)},
    };
    const struct {
        const char *name;
        QStringList moved; // the files already under the set-aside name
        bool recorded;     // the name chosen is on disk
    } cases[] = {
        {"set aside, ended before the notice", {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}, false},
        {"side files moved, the file not", {QStringLiteral("-wal"), QStringLiteral("-shm")}, true},
        {"the file moved, its side files not", {QString()}, true},
        {"name chosen, nothing moved", {}, true},
    };
    for (const auto &c : cases) {
        PALogDB::closeSharedLog();
        VelmarDB::closeIdleConnections();
        for (const QString &file : QDir(m_folder).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(m_folder + QLatin1Char('/') + file));
        for (auto it = bytes.begin(); it != bytes.end(); ++it)
            ASSERT_TRUE(writeFile((c.moved.contains(it.key()) ? aside : velmar) + it.key(), it.value())) << c.name;
        if (c.recorded)
            ASSERT_TRUE(writeFile(velmar + QStringLiteral(".setting-aside"), "velmar.db.damaged-20261201-101500\n"));

        QString problem;
        ASSERT_TRUE(initDatabases(&problem)) << c.name << ": " << qPrintable(problem);
        // Every byte under the one name the set-aside was given, none left
        // under the live names: the program runs on a new file. With nothing
        // moved yet the file was looked at again first, which rebuilds the
        // shared-memory index from the log, as any look at a file does.
        for (auto it = bytes.begin(); it != bytes.end(); ++it) {
            if (c.moved.isEmpty() && it.key() == QLatin1String("-shm"))
                EXPECT_TRUE(QFileInfo::exists(aside + it.key())) << c.name;
            else
                EXPECT_TRUE(readFile(aside + it.key()) == it.value()) << c.name << ": " << qPrintable(aside + it.key());
        }
        EXPECT_EQ(damagedFiles(m_folder, QStringLiteral("velmar.db")), QStringList{aside}) << c.name;
        EXPECT_FALSE(QFileInfo::exists(velmar + QStringLiteral(".setting-aside"))) << c.name;
        {
            VelmarDB db(true);
            EXPECT_EQ(db.selectGroups().size(), 1) << c.name;
        }

        const QStringList notices = startupNotices();
        EXPECT_EQ(notices.size(), 1) << c.name;
        if (notices.size() != 1)
            continue;
        EXPECT_TRUE(notices.first().contains(QStringLiteral("It is kept unchanged as %1.").arg(aside)))
            << c.name << ": " << qPrintable(notices.first());
        RDModal::setRecordingForTesting(true);
        PAAlertDialog::setNextAnswer(1);
        showStartupNotices();
        EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")), notices) << c.name;
        RDModal::setRecordingForTesting(false);
        EXPECT_TRUE(readFile(aside + QStringLiteral(".told")).contains(aside.toUtf8())) << c.name;

        // Told once: the next start has nothing to say, and the set-aside
        // is still there as it was.
        ASSERT_TRUE(initDatabases(&problem)) << c.name << ": " << qPrintable(problem);
        EXPECT_TRUE(startupNotices().isEmpty()) << c.name;
        EXPECT_TRUE(readFile(aside) == bytes.value(QString())) << c.name;
    }
}

namespace {

// The built program laid into a private folder beside a private copy of the
// switch package, with its own language file, database and instance locks;
// started once or twice as a process of its own.
class ProgramRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_run.isValid()) << qPrintable(m_run.error());
        m_folder = m_run.folder();
        m_ports = m_run.ports();
    }

    void TearDown() override
    {
        for (QProcess *p : {&m_first, &m_second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
        for (qint64 pid : m_run.switchPids())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // `platform` "xcb" runs it on the X server of the test's DISPLAY.
    void launch(QProcess &process, const QString &platform = QStringLiteral("offscreen"))
    {
        ASSERT_TRUE(m_run.launch(process, platform));
    }

    QStringList logFiles() const
    {
        return QDir(m_folder + QStringLiteral("/log")).entryList({QStringLiteral("*.log")}, QDir::Files);
    }

    QString logText() const
    {
        const QStringList files = logFiles();
        if (files.isEmpty())
            return QString();
        QFile f(m_folder + QStringLiteral("/log/") + files.first());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString journal() const
    {
        QFile f(m_switch.path(QStringLiteral("log/console.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QVector<qint64> switchPids() const { return m_run.switchPids(); }

    PaTest::ProgramFolder m_run;
    PaTest::SwitchStandIn &m_switch = m_run.switchPackage();
    QString m_folder;
    PaTest::RunSettings::Ports m_ports;
    QProcess m_first;
    QProcess m_second;
};

} // namespace

TEST_F(ProgramRun, StartsTheSwitchRefusesASecondStartAndShutsDownInOrder)
{
    launch(m_first);
    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("switch ready")); }, 120000))
        << qPrintable(logText());
    EXPECT_EQ(switchPids().size(), 1);
    EXPECT_TRUE(QFileInfo(m_folder + QStringLiteral("/crash")).isDir());
    // The program and its switch listen only on ports the test holds, so
    // runs side by side never meet: its SIP agent, its switch, its HTTP
    // server (up once the switch is ready) and its LAN discovery.
    const QList<qint64> pids = QList<qint64>{m_first.processId()} + switchPids().toList();
    ASSERT_TRUE(PaTest::waitUntil(
        [&] {
            for (const PaTest::ListeningPort &p : PaTest::listeningPorts(pids)) {
                if (p.protocol == QLatin1String("tcp") && p.port == m_ports.http)
                    return true;
            }
            return false;
        },
        30000))
        << "the program's HTTP server never listened";
    const QStringList outside = PaTest::portsNotHeld(pids);
    EXPECT_EQ(outside, QStringList());

    // A second start leaves the first instance's files alone.
    launch(m_second);
    ASSERT_TRUE(PaTest::waitForEnd(m_second, 60000));
    EXPECT_EQ(m_second.exitCode(), 255);
    EXPECT_TRUE(m_second.readAllStandardError().contains("Program already running"));
    EXPECT_EQ(logFiles().size(), 1);
    EXPECT_EQ(m_first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_first, 90000));
    EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_first.exitCode(), 0);
    EXPECT_TRUE(switchPids().isEmpty());
    EXPECT_TRUE(journal().contains(QLatin1String("shutdown"))) << qPrintable(journal());

    // Services go first, then the SIP manager's callers, then the rest.
    const QString log = logText();
    const char *order[] = {"switch ready", "termination requested", "stop services", "stop fs\n",
                           "uninit pa sip manager\n", "stop fs ended", "stop velmar\n", "uninit fs manager ended"};
    int at = 0;
    for (const char *line : order) {
        const int next = log.indexOf(QLatin1String(line), at);
        EXPECT_GE(next, 0) << line;
        if (next >= 0)
            at = next;
    }
}

namespace {

qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) state ppid ...": comm may hold blanks and ')'.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 1 ? rest.at(1).toLongLong() : 0;
}

} // namespace

TEST_F(ProgramRun, KilledProgramsSwitchEndsItselfAndTheNextStartRunsItsOwnSwitch)
{
    launch(m_first);
    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("switch ready")); }, 120000))
        << qPrintable(logText());
    const QVector<qint64> orphan = switchPids();
    ASSERT_EQ(orphan.size(), 1);
    ::kill(static_cast<pid_t>(m_first.processId()), SIGKILL);
    ASSERT_TRUE(PaTest::waitForEnd(m_first, 10000));
    EXPECT_TRUE(PaTest::waitUntil([&] { return !Platform::processAlive(orphan.first()); }, 5000))
        << "the killed program's switch still runs";

    // A switch that does not end by itself (started by hand) still holds the
    // folder's lock and console when the program starts again.
    QProcess leftover;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("RUVIDAZA_PROGRAM_PID"));
    leftover.setProcessEnvironment(env);
    leftover.start(m_switch.path(QStringLiteral("RUVidazaConsole")), {QStringLiteral("-nc"), QStringLiteral("-nonat")});
    ASSERT_TRUE(leftover.waitForStarted(10000));
    ASSERT_TRUE(PaTest::waitUntil(
        [&] { return m_switch.console(QStringLiteral("conference list")).startsWith(QLatin1String("+OK")); }, 30000));
    for (const QString &f : logFiles())
        QFile::remove(m_folder + QStringLiteral("/log/") + f);

    launch(m_second);
    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("switch ready")); }, 120000))
        << qPrintable(logText());
    // Ready means the program's own switch answered: the leftover was ended
    // before it started, and its own switch never failed on the held lock.
    leftover.waitForFinished(10000);
    EXPECT_EQ(leftover.state(), QProcess::NotRunning);
    const QVector<qint64> now = switchPids();
    ASSERT_EQ(now.size(), 1);
    EXPECT_EQ(parentOf(now.first()), m_second.processId());
    EXPECT_FALSE(logText().contains(QLatin1String("switch ended with code"))) << qPrintable(logText());
    EXPECT_TRUE(m_switch.console(QStringLiteral("conference list")).startsWith(QLatin1String("+OK")));
    // The killed program's files are whole: nothing was set aside.
    EXPECT_TRUE(damagedFiles(m_folder + QStringLiteral("/database"), QStringLiteral("*")).isEmpty());
    EXPECT_FALSE(logText().contains(QLatin1String("damaged"))) << qPrintable(logText());

    ::kill(static_cast<pid_t>(m_second.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_second, 90000));
    EXPECT_EQ(m_second.exitCode(), 0);
    EXPECT_TRUE(switchPids().isEmpty());
}

TEST_F(ProgramRun, SwitchThatCannotStartKeepsTheLoadingDialogAndTheProgramCanStillEnd)
{
    ASSERT_TRUE(QFile::remove(m_switch.path(QStringLiteral("RUVidazaConsole"))));
    launch(m_first);
    // The log says why the switch does not come up, and start-up waits.
    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("switch ended with code")); },
                                  120000))
        << qPrintable(logText());
    EXPECT_FALSE(logText().contains(QLatin1String("switch ready")));
    EXPECT_EQ(m_first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_first, 90000));
    EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_first.exitCode(), 0);
    EXPECT_TRUE(logText().contains(QLatin1String("uninit fs manager ended")));
}

// The built program over an installation whose velmar.db is garbage, cut in
// half or has one page of a table overwritten, and whose event log is
// damaged too. Neither file is written into: both are set aside byte for
// byte, and the program starts on new files and tells the operator (here,
// with nobody to answer, through the alert's line in the log).
TEST_F(ProgramRun, DamagedDatabasesAreSetAsideUntouchedAndTheOperatorIsTold)
{
    // The settings go with the damaged file: keep the switch from starting
    // on the default ports.
    ASSERT_TRUE(QFile::remove(m_switch.path(QStringLiteral("RUVidazaConsole"))));
    const QString folder = m_folder + QStringLiteral("/database");
    const QString velmar = folder + QStringLiteral("/velmar.db");
    const QString palog = folder + QStringLiteral("/palog.db");
    const QString saved = VDB::dataDir();
    VDB::setDataDir(folder);
    fillEventLog(2000);
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    VDB::setDataDir(saved);
    const QByteArray settings = readFile(velmar);
    const QByteArray events = readFile(palog);
    const QByteArray pageOverwritten = PaTest::withTablePageOverwritten(settings);
    ASSERT_FALSE(pageOverwritten.isEmpty());

    const struct {
        const char *name;
        QByteArray velmar;
        QByteArray palog;
    } cases[] = {
        {"garbage", PaTest::randomBytes(settings.size()), events.left(events.size() / 2)},
        {"cut in half", settings.left(settings.size() / 2), PaTest::withTablePageOverwritten(events)},
        {"a table's page overwritten", pageOverwritten, PaTest::randomBytes(events.size())},
    };
    for (const auto &c : cases) {
        for (const QString &file : QDir(folder).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + file));
        for (const QString &file : logFiles())
            QFile::remove(m_folder + QStringLiteral("/log/") + file);
        ASSERT_FALSE(c.palog.isEmpty());
        ASSERT_TRUE(writeFile(velmar, c.velmar));
        ASSERT_TRUE(writeFile(palog, c.palog));

        launch(m_first);
        ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("show notices ended\n")); }, 60000))
            << c.name << qPrintable(logText());
        const QStringList velmarAside = damagedFiles(folder, QStringLiteral("velmar.db"));
        const QStringList palogAside = damagedFiles(folder, QStringLiteral("palog.db"));
        ASSERT_EQ(velmarAside.size(), 1) << c.name;
        ASSERT_EQ(palogAside.size(), 1) << c.name;
        EXPECT_EQ(readFile(velmarAside.first()), c.velmar) << c.name;
        EXPECT_EQ(readFile(palogAside.first()), c.palog) << c.name;

        const QString text = logText();
        EXPECT_TRUE(text.contains(QStringLiteral("alert without a display, answered 1: The database %1 is damaged.\n"
                                                 "It is kept unchanged as %2.")
                                      .arg(velmar, velmarAside.first())))
            << c.name << qPrintable(text);
        EXPECT_TRUE(text.contains(
            QStringLiteral("event log %1 was damaged and is kept as %2").arg(palog, palogAside.first())))
            << c.name << qPrintable(text);
        // The home screen came up before the notice, and the switch was
        // started before it too.
        EXPECT_LT(text.indexOf(QLatin1String("show home dialog")), text.indexOf(QLatin1String("alert without a display")))
            << c.name;
        EXPECT_LT(text.indexOf(QLatin1String("start fs ended")), text.indexOf(QLatin1String("alert without a display")))
            << c.name;

        ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
        ASSERT_TRUE(PaTest::waitForEnd(m_first, 90000)) << c.name;
        EXPECT_EQ(m_first.exitCode(), 0) << c.name;
        EXPECT_TRUE(readFile(velmar).startsWith("SQLite format 3")) << c.name;
        EXPECT_EQ(readFile(velmarAside.first()), c.velmar) << c.name;
    }
}

// The built program started while another program holds its velmar.db
// locked: it waits with the notice (here, with nobody to answer, the notice
// runs all the same and its text is in the log), leaves the file as it is,
// and comes up by itself once the lock is gone.
TEST_F(ProgramRun, LockedDatabaseAtStartIsWaitedForAndTheProgramComesUpOnceItIsFree)
{
    const QString velmar = m_folder + QStringLiteral("/database/velmar.db");
    VelmarDB::closeIdleConnections();
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(velmar);
    ASSERT_TRUE(holder.open());
    {
        // The rollback journal mode, where a writer shuts readers out.
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("PRAGMA journal_mode=DELETE")) && lock.next());
        ASSERT_EQ(lock.value(0).toString(), QStringLiteral("delete"));
        lock.finish();
        const QByteArray before = readFile(velmar);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        launch(m_first);
        // A try of the wait runs on a thread of its own while the notice is
        // up; one runs, and ends in vain while the lock is held (each waits
        // about a second for it).
        const auto trying = [&] {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(m_first.processId());
            for (const QString &id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (readFile(tasks + QLatin1Char('/') + id + QStringLiteral("/comm")).trimmed() == "DatabaseCheck")
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(PaTest::waitUntil(trying, 60000)) << qPrintable(logText());
        ASSERT_TRUE(PaTest::waitUntil([&] { return !trying(); }, 30000)) << qPrintable(logText());
        const QString text = logText();
        EXPECT_TRUE(text.contains(QStringLiteral("start-up waits and tries again every 3000 ms: cannot read ") + velmar))
            << qPrintable(text);
        EXPECT_TRUE(text.contains(QLatin1String("notice: A database cannot be read just now:"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QLatin1String("Quit ends the program."))) << qPrintable(text);
        EXPECT_FALSE(text.contains(QLatin1String("init databases ended"))) << qPrintable(text);
        // The reason is logged once, not at every try.
        EXPECT_EQ(text.count(QLatin1String("checkFile) cannot read")), 1) << qPrintable(text);
        EXPECT_EQ(m_first.state(), QProcess::Running);
        EXPECT_EQ(readFile(velmar), before);
        EXPECT_TRUE(damagedFiles(m_folder + QStringLiteral("/database"), QStringLiteral("*")).isEmpty());

        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
    }
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));

    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("switch ready")); }, 120000))
        << qPrintable(logText());
    EXPECT_TRUE(logText().contains(QLatin1String("the databases can be read again after"))) << qPrintable(logText());
    EXPECT_EQ(switchPids().size(), 1);

    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_first, 90000));
    EXPECT_EQ(m_first.exitCode(), 0);
    EXPECT_TRUE(damagedFiles(m_folder + QStringLiteral("/database"), QStringLiteral("*")).isEmpty());
}

// velmar.db is garbage while another program holds palog.db locked: the
// start that finds the lock ends (here it is killed once it has looked at
// the event log) and moves nothing. The next start, the lock gone, sets
// velmar.db aside and tells the operator; the one after says nothing more.
TEST_F(ProgramRun, DamageFoundWhileTheEventLogIsLockedIsToldAtTheNextStartOnce)
{
    // The settings go with the damaged file: keep the switch from starting
    // on the default ports.
    ASSERT_TRUE(QFile::remove(m_switch.path(QStringLiteral("RUVidazaConsole"))));
    const QString folder = m_folder + QStringLiteral("/database");
    const QString velmar = folder + QStringLiteral("/velmar.db");
    const QString palog = folder + QStringLiteral("/palog.db");
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    for (const QString &file : QDir(folder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + file));
    const QByteArray garbage = PaTest::randomBytes(20480);
    ASSERT_TRUE(writeFile(velmar, garbage));
    auto freshLog = [&] {
        for (const QString &file : logFiles())
            QFile::remove(m_folder + QStringLiteral("/log/") + file);
    };
    {
        // An event log in the rollback journal mode, where a writer shuts
        // every reader out, held by a program of its own.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(palog);
        ASSERT_TRUE(holder.open());
        {
            QSqlQuery lock(holder);
            ASSERT_TRUE(lock.exec(QStringLiteral("create table other(x text)")));
            ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

            launch(m_first);
            ASSERT_TRUE(PaTest::waitUntil(
                [&] { return m_first.state() == QProcess::NotRunning || logText().contains(palog); }, 60000))
                << qPrintable(logText());
            if (m_first.state() != QProcess::NotRunning)
                ::kill(static_cast<pid_t>(m_first.processId()), SIGKILL);
            ASSERT_TRUE(PaTest::waitForEnd(m_first, 30000));
            // Nothing moved while one of the two could not be looked at.
            EXPECT_TRUE(readFile(velmar) == garbage);
            EXPECT_TRUE(damagedFiles(folder, QStringLiteral("velmar.db")).isEmpty());
            ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        }
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }

    freshLog();
    launch(m_first);
    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("show notices ended\n")); }, 60000))
        << qPrintable(logText());
    const QStringList aside = damagedFiles(folder, QStringLiteral("velmar.db"));
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(readFile(aside.first()) == garbage);
    EXPECT_TRUE(logText().contains(QStringLiteral("alert without a display, answered 1: The database %1 is damaged.\n"
                                                  "It is kept unchanged as %2.")
                                       .arg(velmar, aside.first())))
        << qPrintable(logText());
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_first, 90000));
    EXPECT_EQ(m_first.exitCode(), 0);

    freshLog();
    launch(m_second);
    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("show notices ended\n")); }, 60000))
        << qPrintable(logText());
    EXPECT_FALSE(logText().contains(QLatin1String("alert without a display"))) << qPrintable(logText());
    EXPECT_EQ(damagedFiles(folder, QStringLiteral("velmar.db")), aside);
    EXPECT_TRUE(readFile(aside.first()) == garbage);
    ::kill(static_cast<pid_t>(m_second.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_second, 90000));
    EXPECT_EQ(m_second.exitCode(), 0);
}

// A PA PC after a reboot, nobody at it, the program on a real X server: a
// notice of an earlier start's set-aside waits on screen while the switch
// comes up and a zone started over HTTP calls its speakers, who hear it. The
// program's end closes the box unanswered: the notice is not recorded as
// told and comes again at the next start.
TEST_F(ProgramRun, NoticeNobodyAnswersKeepsNoZoneSilentAndComesAgainAfterAnEnd)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        PA_MISSING_TOOL() << "no X server: DISPLAY is not set (run the tests under xvfb-run)";
    if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty())
        PA_MISSING_TOOL() << "sipp is not installed";
    const std::vector<PaTest::SippSpeakers::Account> accounts = {
        {QStringLiteral("6211"), QStringLiteral("s3cret6211")},
        {QStringLiteral("6212"), QStringLiteral("s3cret6212")},
        {QStringLiteral("6213"), QStringLiteral("s3cret6213")},
    };
    const QString folder = m_folder + QStringLiteral("/database");
    const QString velmar = folder + QStringLiteral("/velmar.db");
    const QString aside = velmar + QStringLiteral(".damaged-20240101-000000");
    const QString tone = m_folder + QStringLiteral("/tone.wav");
    ASSERT_TRUE(PaTest::writeWav(tone, Tone::sine(1000.0, 8000, 1, 8000 * 60), 8000));
    {
        // The site: the HTTP API on, zone 3001 of three speakers playing the tone.
        const QString saved = VDB::dataDir();
        VDB::setDataDir(folder);
        {
            VelmarDB db(true);
            RDConfigure().setHttpApiEnable(true);
            QStringList ids;
            for (const auto &account : accounts) {
                const int id = db.insertDevice(QStringLiteral("Speaker ") + account.number, account.number,
                                               account.password);
                ASSERT_GT(id, 0);
                ids << QString::number(id);
            }
            RDGroup group = PaTest::hallZone(ids, tone);
            VelmarDB::fillSipNumbers(group);
            ASSERT_GT(db.insertGroup(group), 0);
        }
        PALogDB::closeSharedLog();
        VelmarDB::closeIdleConnections();
        VDB::setDataDir(saved);
    }
    const QByteArray damaged = PaTest::randomBytes(20480);
    ASSERT_TRUE(writeFile(aside, damaged));
    auto freshLog = [&] {
        for (const QString &file : logFiles())
            QFile::remove(m_folder + QStringLiteral("/log/") + file);
    };
    const QString noticeLine =
        QStringLiteral("notice: An earlier start found the database %1 damaged and kept it unchanged as %2.\n"
                       "The database in use is not that one.")
            .arg(velmar, aside);

    launch(m_first, QStringLiteral("xcb"));
    ASSERT_TRUE(PaTest::waitUntil(
                    [&] { return m_first.state() == QProcess::NotRunning || logText().contains(noticeLine); }, 60000)
                && m_first.state() == QProcess::Running)
        << "exit code " << m_first.exitCode() << "\n" << qPrintable(logText())
        << m_first.readAllStandardError().right(4000).toStdString();
    // The speakers sign in with the switch that came up behind the box.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    PaTest::SippSpeakers speakers(work.path());
    ASSERT_TRUE(speakers.registerAll(m_ports.sipInternal, accounts)) << qPrintable(logText());
    ASSERT_TRUE(speakers.awaitCalls());
    std::string body;
    ASSERT_TRUE(PaTest::waitUntil(
        [&] { return httpGet(m_ports.http, "/action?zone=3001&operation=start", body, 2000); }, 60000))
        << qPrintable(logText());
    EXPECT_EQ(body, "{\"result\":\"ok\"}");
    for (int i = 0; i < speakers.count(); ++i) {
        const std::vector<double> heard = PaTest::SippSpeakers::receivedAudio(speakers.audio(i), 300, 1000);
        ASSERT_GE(heard.size(), 8000u) << accounts[size_t(i)].number.toStdString();
        EXPECT_GE(Tone::blocksOfTone(heard, 1000.0, 8000), 8) << accounts[size_t(i)].number.toStdString();
    }
    // All of it while the box waits: start-up has not gone past it.
    EXPECT_FALSE(logText().contains(QLatin1String("switch ready"))) << qPrintable(logText());
    EXPECT_FALSE(QFileInfo::exists(aside + QStringLiteral(".told")));
    ASSERT_TRUE(httpGet(m_ports.http, "/action?zone=3001&operation=stop", body));
    EXPECT_TRUE(speakers.waitHungUp());

    // A shutdown closes the box: nobody answered it.
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_first, 90000));
    EXPECT_EQ(m_first.exitCode(), 0);
    EXPECT_TRUE(logText().contains(QLatin1String("notice closed by the program's end, not by the operator")))
        << qPrintable(logText());
    EXPECT_FALSE(QFileInfo::exists(aside + QStringLiteral(".told")));
    EXPECT_TRUE(readFile(aside) == damaged);

    // The next start shows it again.
    freshLog();
    launch(m_second, QStringLiteral("xcb"));
    ASSERT_TRUE(PaTest::waitUntil(
                    [&] { return m_second.state() == QProcess::NotRunning || logText().contains(noticeLine); }, 60000)
                && m_second.state() == QProcess::Running)
        << "exit code " << m_second.exitCode() << "\n" << qPrintable(logText())
        << m_second.readAllStandardError().right(4000).toStdString();
    ::kill(static_cast<pid_t>(m_second.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_second, 90000));
    EXPECT_EQ(m_second.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(aside + QStringLiteral(".told")));
}

// A PA PC restarting for updates under a desktop session, nobody at it: the
// session manager asks the program to save its state, as a logoff or a
// shutdown does, while a notice waits on screen. The program closes no
// window for it: the notice stays up, untold, and the save is done at once.
// The session's end then ends the program as SIGTERM does, with no question
// asked, and the notice is left for the next start.
TEST_F(ProgramRun, DesktopSessionThatEndsClosesNoNoticeAndLeavesItUntold)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        PA_MISSING_TOOL() << "no X server: DISPLAY is not set (run the tests under xvfb-run)";
    PaTest::SessionManagerStandIn session;
    ASSERT_TRUE(session.isValid()) << qPrintable(session.error());
    const QString velmar = m_folder + QStringLiteral("/database/velmar.db");
    const QString aside = velmar + QStringLiteral(".damaged-20240101-000000");
    ASSERT_TRUE(writeFile(aside, PaTest::randomBytes(20480)));
    const QString noticeLine =
        QStringLiteral("notice: An earlier start found the database %1 damaged and kept it unchanged as %2.")
            .arg(velmar, aside);

    const QByteArray saved = qgetenv("SESSION_MANAGER");
    qputenv("SESSION_MANAGER", session.address().toLocal8Bit());
    launch(m_first, QStringLiteral("xcb"));
    if (saved.isEmpty())
        qunsetenv("SESSION_MANAGER");
    else
        qputenv("SESSION_MANAGER", saved);
    ASSERT_TRUE(PaTest::waitUntil(
                    [&] {
                        return m_first.state() == QProcess::NotRunning
                            || (logText().contains(noticeLine) && session.clients() == 1);
                    },
                    60000)
                && m_first.state() == QProcess::Running)
        << "clients " << session.clients() << "\n" << qPrintable(logText())
        << m_first.readAllStandardError().right(4000).toStdString();

    session.saveYourself(true);
    EXPECT_TRUE(PaTest::waitUntil([&] { return session.savesDone() == 1; }, 20000))
        << "the program did not finish saving for the session\n" << qPrintable(logText());
    EXPECT_TRUE(logText().contains(QLatin1String(
        "the desktop session asks the program to save its state: no window is closed for it; the notice on screen "
        "stays open and is not told until the operator answers it")))
        << qPrintable(logText());
    EXPECT_FALSE(logText().contains(QLatin1String("notice closed"))) << qPrintable(logText());
    EXPECT_FALSE(QFileInfo::exists(aside + QStringLiteral(".told")));

    // The session ends: the program ends in order, the notice untold.
    session.die();
    ASSERT_TRUE(PaTest::waitForEnd(m_first, 90000)) << qPrintable(logText());
    EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_first.exitCode(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QLatin1String("the desktop session ends: the program ends"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("notice closed by the program's end, not by the operator")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("stop fs ended"))) << qPrintable(log);
    EXPECT_FALSE(QFileInfo::exists(aside + QStringLiteral(".told")));
    EXPECT_TRUE(switchPids().isEmpty());
}

// A PA PC whose program lives in a folder named in the site's language, on a
// real X server, nobody at it: the question about the path waits on screen
// while the switch runs and HTTP answers. An answer other than "Still
// running" ends the program, with -1.
TEST(ProgramPath, QuestionAboutAFolderOutsideAsciiWaitsWhileTheSiteRuns)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        PA_MISSING_TOOL() << "xdotool is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        PA_MISSING_TOOL() << "Xvfb is not installed";
    // A screen of its own: on the display the suites share, another test's
    // box may lie over the spot clicked.
    const PaTest::PrivateXServer screen;
    ASSERT_TRUE(screen.isValid()) << qPrintable(screen.error());
    PaTest::ProgramFolder run(PaTest::RunSettings::WebSocket::Default, QStringLiteral("Zon\u00e9 Nord"));
    ASSERT_TRUE(run.isValid()) << qPrintable(run.error());
    ASSERT_TRUE(run.folder().contains(QChar(0x00e9))) << qPrintable(run.folder());
    QProcess &program = run.process();
    const QByteArray sharedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", screen.display().toLocal8Bit());
    const bool launched = run.launch(program, QStringLiteral("xcb"));
    if (sharedDisplay.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", sharedDisplay);
    ASSERT_TRUE(launched);

    const QString question = QStringLiteral("path check: %1: The application can only run under the English path")
                                 .arg(run.folder());
    ASSERT_TRUE(PaTest::waitUntil(
                    [&] {
                        return program.state() == QProcess::NotRunning
                            || (run.logText().contains(question) && !run.switchPids().isEmpty() && run.httpUp());
                    },
                    90000)
                && program.state() == QProcess::Running)
        << "switch processes " << run.switchPids().size() << ", HTTP " << (run.httpUp() ? "answers" : "silent")
        << ", log:\n" << qPrintable(run.logText()) << program.readAllStandardError().right(4000).toStdString();
    // Start-up has not gone past the question.
    EXPECT_FALSE(run.logText().contains(QLatin1String("path check: start-up goes on")));
    EXPECT_FALSE(run.logText().contains(QLatin1String("switch ready")));

    // The operator clicks Cancel: in the box's right half, 60 px above its
    // bottom edge (the frame's border is 1 px).
    auto xdotool = [&screen](const QStringList &args, QString *out = nullptr) {
        QProcess tool;
        tool.setProcessEnvironment(screen.environment());
        tool.start(QStringLiteral("xdotool"), args);
        const bool ok = tool.waitForFinished(10000) && tool.exitCode() == 0;
        if (out)
            *out = QString::fromUtf8(tool.readAllStandardOutput());
        return ok;
    };
    QString box;
    ASSERT_TRUE(PaTest::waitUntil(
        [&] {
            QString windows;
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(program.processId())},
                    &windows);
            for (const QString &window : windows.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                QString geometry;
                if (xdotool({QStringLiteral("getwindowgeometry"), window}, &geometry)
                    && geometry.contains(QLatin1String("Geometry: 430x230")))
                    box = window;
            }
            return !box.isEmpty();
        },
        20000));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), box, QStringLiteral("322"),
                         QStringLiteral("184"), QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(PaTest::waitForEnd(program, 90000)) << qPrintable(run.logText());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 255);
    EXPECT_TRUE(run.logText().contains(
        QLatin1String("path check: the operator chose not to run under this path; the program ends")))
        << qPrintable(run.logText());
    EXPECT_TRUE(run.switchPids().isEmpty());
}

TEST(ProgramPath, FolderOutsideAsciiIsReportedAndStartUpGoesOnWhenNobodyCanAnswer)
{
    QTemporaryDir root;
    QTemporaryDir runtime;
    ASSERT_TRUE(root.isValid() && runtime.isValid());
    const QString folder = root.path() + QStringLiteral("/Zon\u00e9");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/language")));
    ASSERT_TRUE(QFile::copy(PaTest::binDir() + QStringLiteral("/Velmar"), folder + QStringLiteral("/Velmar")));
    ASSERT_TRUE(QFile::copy(PaTest::binDir() + QStringLiteral("/language/English.txt"),
                            folder + QStringLiteral("/language/English.txt")));
    const PaTest::RunSettings::Ports ports = PaTest::RunSettings::write(folder + QStringLiteral("/database"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    addRunEnvironment(env, ports);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder);
    program.start(folder + QStringLiteral("/Velmar"), QStringList());
    ASSERT_TRUE(program.waitForStarted());

    auto log = [&] {
        const QStringList files = QDir(folder + QStringLiteral("/log")).entryList({QStringLiteral("*.log")});
        QFile f(folder + QStringLiteral("/log/") + files.value(0));
        return !files.isEmpty() && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // Asked once the switch has started; nobody can answer it here.
    ASSERT_TRUE(PaTest::waitUntil([&] { return log().contains(QLatin1String("path check: start-up goes on")); }, 60000))
        << qPrintable(log());
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(program, 90000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(log().contains(QLatin1String("The application can only run under the English path")));
}

namespace {

// The build installed into a folder of its own with "cmake --install", and
// the installed program run from there.
class InstalledProgram : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished();
        }
        for (qint64 pid : switchPids())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    QString bin() const { return m_prefix.path() + QStringLiteral("/bin"); }
    QVector<qint64> switchPids() const
    {
        return Platform::findProcessesByExecutable(bin() + QStringLiteral("/RUVIDAZA"),
                                                   QStringLiteral("RUVidazaConsole"));
    }
    QString logText() const
    {
        const QStringList files = QDir(bin() + QStringLiteral("/log")).entryList({QStringLiteral("*.log")}, QDir::Files);
        QFile f(bin() + QStringLiteral("/log/") + files.value(0));
        return !files.isEmpty() && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir m_prefix;
    QTemporaryDir m_runtime;
    QProcess m_program;
};

} // namespace

TEST_F(InstalledProgram, StartsItsSwitchFromTheInstallFolder)
{
    ASSERT_TRUE(m_prefix.isValid() && m_runtime.isValid());
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(PA_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(PA_BUILD_DIR), QStringLiteral("--prefix"), m_prefix.path()});
    ASSERT_TRUE(PaTest::waitForEnd(install, 120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    // Everything the program and its switch open lies beside the program.
    for (const char *file : {"Velmar", "RUVIDAZA/RUVidazaConsole", "RUVIDAZA/da_rid", "RUVIDAZA/internal_exe/fshttp"})
        EXPECT_TRUE(QFileInfo(bin() + QLatin1Char('/') + QLatin1String(file)).isExecutable()) << file;
    for (const char *file : {"language/English.txt", "resources/icon.ico", "RUVIDAZA/conf/vars.xml",
                             "RUVIDAZA/conf/dialplan/default.xml", "RUVIDAZA/conf/directory/default/2000.xml"})
        EXPECT_TRUE(QFileInfo(bin() + QLatin1Char('/') + QLatin1String(file)).isFile()) << file;
    for (const char *dir : {"RUVIDAZA/conf/dialplan/public", "RUVIDAZA/conf/sip_profiles/internal",
                            "RUVIDAZA/conf/sip_profiles/external", "RUVIDAZA/conf/custom_configs", "RUVIDAZA/scripts",
                            "RUVIDAZA/db", "RUVIDAZA/log"})
        EXPECT_TRUE(QFileInfo(bin() + QLatin1Char('/') + QLatin1String(dir)).isDir()) << dir;

    const PaTest::RunSettings::Ports ports = PaTest::RunSettings::write(bin() + QStringLiteral("/database"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    addRunEnvironment(env, ports);
    m_program.setProcessEnvironment(env);
    m_program.setWorkingDirectory(bin());
    m_program.start(bin() + QStringLiteral("/Velmar"), QStringList());
    ASSERT_TRUE(m_program.waitForStarted());
    ASSERT_TRUE(PaTest::waitUntil([&] { return logText().contains(QLatin1String("switch ready")); }, 120000))
        << qPrintable(logText());
    EXPECT_EQ(switchPids().size(), 1);
    const QList<qint64> pids = QList<qint64>{m_program.processId()} + switchPids().toList();
    const QStringList outside = PaTest::portsNotHeld(pids);
    EXPECT_EQ(outside, QStringList());

    ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
    ASSERT_TRUE(PaTest::waitForEnd(m_program, 90000));
    EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program.exitCode(), 0);
    EXPECT_TRUE(switchPids().isEmpty());
}
