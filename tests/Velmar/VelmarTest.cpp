/*
 * Drives the central Velmar object through gtest over a private database, with the switch manager
 * set up on a private copy of the switch package. The tests check that device and zone changes
 * reach both the database and the switch account files, that starts and stops notify observers and
 * write event-log rows, how the prayer watcher behaves, and how services live across switch
 * restarts. The fixture counts process threads before setup and expects the count to fall back by
 * teardown, so every test must end all threads it causes. RecordingObserver is registered in
 * SetUp, and takeEvents clears what it returns, so each check sees only notifications since the
 * previous take.
 */
#include "FSConference.h"
#include "FSGroupConferences.h"
#include "FSManager.h"
#include "FakePrayService.h"
#include "KelDiscovery.h"
#include "RDConfigure.h"
#include "RDHttpStreamServer.h"
#include "WSServer.h"
#include "PALogDB.h"
#include "PAPrayCalendar.h"
#include "PAPrayWatchThread.h"
#include "PASipManager.h"
#include "PlatformProcess.h"
#include "RDDeviceStatusWatchThread.h"
#include "RDUtils.h"
#include "SwitchStandIn.h"
#include "TestSupport.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"
#include "VelmarFixture.h"
#include "VelmarObserver.h"
#include "VelmarRunRecord.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QUdpSocket>

#include <atomic>
#include <thread>

namespace {

// Records what the central object tells its observers, from any thread.
struct RecordingObserver : VelmarObserver
{
    // Each callback turns into one labelled add. The data-change callback has no group, so it adds
    // a default RDGroup to keep the groups vector the same length as events.
    void onNotifyGroupStarted(Velmar *, RDGroup group) override { add(QStringLiteral("started"), group); }
    void onNotifyGroupStopped(Velmar *, RDGroup group) override { add(QStringLiteral("stopped"), group); }
    void onNotifyGroupPlayChanged(Velmar *, RDGroup group) override { add(QStringLiteral("play"), group); }
    void onNotifyDataChanged(Velmar *) override { add(QStringLiteral("data"), RDGroup()); }

    // Notifications can arrive on other threads, so both lists are appended under one lock. Index
    // i of events and index i of groups therefore always describe the same notification.
    void add(const QString &what, const RDGroup &group)
    {
        QMutexLocker locker(&lock);
        events.append(what);
        groups.append(group);
    }
    // Only events is cleared; groups keeps growing, so lastGroup still reports the newest group
    // after a take.
    QStringList takeEvents()
    {
        QMutexLocker locker(&lock);
        QStringList copy = events;
        events.clear();
        return copy;
    }
    // Returns a default, invalid RDGroup when nothing has been recorded yet.
    RDGroup lastGroup()
    {
        QMutexLocker locker(&lock);
        return groups.isEmpty() ? RDGroup() : groups.last();
    }

    QMutex lock;
    QStringList events;
    QVector<RDGroup> groups;
};

// Used as the baseline and the end check for thread leaks; the count covers the whole process, not
// only this test's objects.
int threadCount()
{
    return PaTest::processThreads().size();
}

// The central object over a private database, with the switch manager
// configured on a private copy of the switch package (not started unless a
// test starts it).
class VelmarTest : public VelmarFixture
{
protected:
    // The baseline is taken before the fixture's SetUp, so threads the fixture starts count as
    // extra and must be gone again by TearDown.
    void SetUp() override
    {
        m_threadsBefore = threadCount();
        VelmarFixture::SetUp();
        if (m_velmar)
            m_velmar->addObserver(&m_observer);
    }

    // The observer is removed before the fixture tears down, so the central object stops holding a
    // pointer to this member. Tests that destroy the instance themselves null m_velmar, and
    // removal is then skipped. The thread check allows up to 5000 ms and prints both counts on
    // failure.
    void TearDown() override
    {
        if (m_velmar)
            m_velmar->removeObserver(&m_observer);
        VelmarFixture::TearDown();
        // Every thread of the manager, the central object and its services has ended.
        EXPECT_TRUE(PaTest::waitUntil([&] { return threadCount() <= m_threadsBefore; }, 5000))
            << threadCount() << " threads, " << m_threadsBefore << " before";
    }

    // For "6101" this gives conf/directory/default/6101.xml inside the switch copy. The tests use
    // its existence and its text to see what the switch was told.
    QString userFile(const QString &number) const
    {
        return m_switch.path(QStringLiteral("conf/directory/default/%1.xml").arg(number));
    }

    // Fixes volume 3 and priority 2, which the event-log test later expects in every row. The
    // group is re-read by id, so the caller gets the id and any fields that addGroup or the
    // database fill in.
    RDGroup storedGroup(const QString &conference, const QString &source = QStringLiteral("media"))
    {
        RDGroup group;
        group.name = QStringLiteral("Zone ") + conference;
        group.conference = conference;
        group.source = source;
        group.volume = 3;
        group.priority = 2;
        const int id = m_velmar->addGroup(group);
        EXPECT_GT(id, 0);
        return m_velmar->getGroupById(id);
    }

    int m_threadsBefore = 0;
    RecordingObserver m_observer;
};

} // namespace

TEST_F(VelmarTest, DeviceOperationsKeepDatabaseAndSwitchInStep)
{
    // The switch is started so the console journal can show the reload that follows a device
    // change.
    startSwitch();
    RDDevice device;
    device.name = QStringLiteral("Hall");
    device.number = QStringLiteral("6101");
    device.password = QStringLiteral("secret1");
    const int id = m_velmar->addDevice(device);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(QFile::exists(userFile("6101")));
    // The reload is asynchronous, so the test polls the journal for up to 20000 ms instead of
    // checking at once.
    EXPECT_TRUE(PaTest::waitUntil([&] { return consoleJournal().contains("reloadxml"); }, 20000));

    // The same number twice: the database refuses, the switch is not touched.
    RDDevice again = device;
    // Only the name differs, so addDevice returning 0 and the list staying at one entry show that
    // the number alone decides duplication.
    again.name = QStringLiteral("Copy");
    EXPECT_EQ(m_velmar->addDevice(again), 0);
    ASSERT_EQ(m_velmar->getDevices().size(), 1);

    // updateDevice finds the row by id, so the id from addDevice must be set; the copy made
    // earlier still has none.
    device.id = id;
    device.password = QStringLiteral("secret2");
    EXPECT_TRUE(m_velmar->updateDevice(device));
    EXPECT_TRUE(readFile(userFile("6101")).contains("secret2"));

    EXPECT_TRUE(m_velmar->removeDevice(device));
    EXPECT_FALSE(QFile::exists(userFile("6101")));
    EXPECT_TRUE(m_velmar->getDevices().isEmpty());
}

// A batch is one transaction and one switch reload, whatever its size; the
// switch hears only of the devices stored.
TEST_F(VelmarTest, ThousandDevicesTakeOneTransactionAndOneReload)
{
    // The kept device "6000" is the same number as the first generated device. That turns the
    // batch's first entry into a duplicate.
    startSwitch();
    RDDevice kept;
    kept.number = QStringLiteral("6000");
    kept.password = QStringLiteral("kept");
    ASSERT_GT(m_velmar->addDevice(kept), 0);
    // The single add is applied (its reload sent) before the batch starts.
    ASSERT_TRUE(PaTest::waitUntil([&] { return consoleJournal().count("reloadxml") >= 1 && !m_fs->isReloadPending(); },
                                  20000));
    // This baseline is read only after the single add's reload has been sent, so any later
    // increase belongs to the batch.
    const int reloadsBefore = consoleJournal().count("reloadxml");

    QVector<RDDevice> devices;
    for (int i = 0; i < 1000; ++i) {
        RDDevice d;
        d.number = QString::number(6000 + i);
        d.name = QStringLiteral("Speaker %1").arg(i);
        d.password = QStringLiteral("pw%1").arg(i);
        devices << d;
    }
    // devices[5] has number 6005, so this entry repeats one already in the batch.
    devices << devices[5]; // a repeat
    RDDevice broken;
    broken.number = QStringLiteral("6500x");
    broken.password = QStringLiteral("line\nbreak");
    devices << broken; // no switch account can hold it
    // Worked count: 1002 entries go in, and three are dropped: 6000 (already stored), the repeat
    // of 6005, and the broken entry. That leaves 999 stored, starting at 6001, and 1 + 999 = 1000
    // rows in all. The commit counter must rise by exactly one for the whole batch.
    const quint64 commits = VelmarDB::commitCount();
    const QVector<RDDevice> stored = m_velmar->addDevices(devices);
    EXPECT_EQ(VelmarDB::commitCount() - commits, 1u);
    ASSERT_EQ(stored.size(), 999);
    EXPECT_EQ(stored.first().number, QStringLiteral("6001"));
    EXPECT_GT(stored.first().id, 0);
    EXPECT_EQ(m_velmar->getDevices().size(), 1000);
    // The batch entry for 6000 carried pw0, but the kept account still holds "kept", so the
    // rejected duplicate did not overwrite the file.
    EXPECT_TRUE(readFile(userFile("6000")).contains("kept"));
    EXPECT_TRUE(readFile(userFile("6999")).contains("pw999"));
    // The entry with a line break in its password gets no account file, matching its absence from
    // the stored list.
    EXPECT_FALSE(QFile::exists(userFile("6500x")));

    // The test first waits for one reload beyond the baseline. It then runs two supervision passes
    // and requires the count to be exactly one more, so the batch caused a single reload.
    ASSERT_TRUE(PaTest::waitUntil([&] { return consoleJournal().count("reloadxml") > reloadsBefore; }, 20000));
    // Two more supervision passes: no further reload comes for the batch.
    ASSERT_TRUE(m_fs->runPassesForTesting(2, 20000));
    EXPECT_EQ(consoleJournal().count("reloadxml"), reloadsBefore + 1);
}

// Only name and password change; the account of the stored number is the
// one rewritten, even when the caller's device carries another number.
TEST_F(VelmarTest, DeviceUpdateNeverRewritesAnotherDevicesAccount)
{
    // Devices a (6001) and b (6005) are both stored; only a keeps its id for the edit below.
    RDDevice a;
    a.number = QStringLiteral("6001");
    a.password = QStringLiteral("a");
    RDDevice b = a;
    b.number = QStringLiteral("6005");
    b.password = QStringLiteral("b");
    a.id = m_velmar->addDevice(a);
    ASSERT_GT(a.id, 0);
    ASSERT_GT(m_velmar->addDevice(b), 0);

    // edited carries a's id but b's number. The checks show the id picks the row, the stored
    // number 6001 is kept, and only 6001's account gets the new name and password.
    RDDevice edited = a;
    edited.number = QStringLiteral("6005");
    edited.name = QStringLiteral("Lobby");
    edited.password = QStringLiteral("c");
    ASSERT_TRUE(m_velmar->updateDevice(edited));
    // Matching value="b" checks the password attribute itself, not just any "b" in the file.
    EXPECT_TRUE(readFile(userFile("6005")).contains("value=\"b\""));
    EXPECT_TRUE(readFile(userFile("6001")).contains("value=\"c\""));
    EXPECT_TRUE(readFile(userFile("6001")).contains("Lobby"));
    const QVector<RDDevice> all = m_velmar->getDevices();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].number, QStringLiteral("6001"));
    EXPECT_EQ(all[0].name, QStringLiteral("Lobby"));

    RDDevice unknown = a;
    // An id 100 past a's names no row, so updateDevice reports false instead of creating one.
    unknown.id = a.id + 100;
    EXPECT_FALSE(m_velmar->updateDevice(unknown));
}

TEST_F(VelmarTest, ZoneOperationsFillSipNumbersAndWriteTheirAccounts)
{
    RDGroup group;
    group.name = QStringLiteral("Lobby");
    group.conference = QStringLiteral("3042");
    group.source = QStringLiteral("media");
    // addGroup fills the caller's group. For conference "3042" it sets inputSipNumber "4042" and
    // outputSipNumber "5042", and it writes an account file for each.
    const int id = m_velmar->addGroup(group);
    ASSERT_GT(id, 0);
    EXPECT_EQ(group.inputSipNumber, QStringLiteral("4042"));
    EXPECT_EQ(group.outputSipNumber, QStringLiteral("5042"));
    EXPECT_TRUE(QFile::exists(userFile("4042")));
    EXPECT_TRUE(QFile::exists(userFile("5042")));

    RDGroup stored = m_velmar->getGroupById(id);
    ASSERT_TRUE(stored.isValid());
    EXPECT_EQ(m_velmar->getGroupByConference(QStringLiteral("3042")).id, id);
    // An unknown id yields an invalid group, not an error, so callers test isValid.
    EXPECT_FALSE(m_velmar->getGroupById(999999).isValid());

    RDGroup renamed = stored;
    renamed.name = QStringLiteral("Lobby East");
    // updateGroup gets both the stored group and the edited one, so it can compare old and new
    // values.
    EXPECT_TRUE(m_velmar->updateGroup(stored, renamed));
    EXPECT_EQ(m_velmar->getGroupById(id).name, QStringLiteral("Lobby East"));

    EXPECT_TRUE(m_velmar->removeGroup(renamed));
    EXPECT_FALSE(m_velmar->getGroupById(id).isValid());
}

TEST_F(VelmarTest, GroupStartsAndStopsNotifyObserversAndWriteTheEventLog)
{
    // The group goes through storedGroup so it has a real id; the manager acts only on stored
    // groups.
    const RDGroup group = storedGroup(QStringLiteral("3050"));
    m_velmar->startGroup(group);
    // The start is reported asynchronously, so the test waits until a group has been recorded
    // before reading events.
    ASSERT_TRUE(PaTest::waitUntil([&] { return !m_observer.groups.isEmpty(); }));
    EXPECT_EQ(m_observer.takeEvents(), QStringList{QStringLiteral("started")});
    EXPECT_EQ(m_observer.lastGroup().id, group.id);
    EXPECT_EQ(m_observer.lastGroup().started, 1);
    EXPECT_EQ(m_observer.lastGroup().startType, QStringLiteral("user"));

    // An empty stop type goes to the switch manager as it is, the log says "user".
    m_velmar->stopGroup(group, QString());
    EXPECT_EQ(m_observer.takeEvents(), QStringList{QStringLiteral("stopped")});
    EXPECT_EQ(m_observer.lastGroup().started, 0);

    m_velmar->startScheduleGroup(group);
    m_velmar->stopGroup(group, QStringLiteral("schedule"));

    // Four calls give four rows, newest first. Each row copies the source, id, conference, volume
    // 3 and priority 2 from the stored group, and the action and type from the call.
    const QVector<PALogRecord> log = eventLog();
    ASSERT_EQ(log.size(), 4);
    // Newest first.
    struct Row { const char *action, *type; };
    const Row expected[] = {{"stop", "schedule"}, {"start", "schedule"}, {"stop", "user"}, {"start", "user"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].action, QLatin1String(expected[i].action)) << i;
        EXPECT_EQ(log[i].type, QLatin1String(expected[i].type)) << i;
        EXPECT_EQ(log[i].source, QStringLiteral("media"));
        EXPECT_EQ(log[i].groupId, group.id);
        EXPECT_EQ(log[i].groupConference, QStringLiteral("3050"));
        EXPECT_EQ(log[i].volume, 3);
        EXPECT_EQ(log[i].groupPriority, 2);
    }
}

// Event records leave the request paths at once and are written behind
// them; once the central object is gone every one of them is in the file.
TEST_F(VelmarTest, EventRecordsAreAllInTheFileOnceTheCentralObjectIsGone)
{
    // Twenty-five start and stop pairs must leave 2 × 25 = 50 rows once the writer behind the
    // request paths has finished.
    const RDGroup group = storedGroup(QStringLiteral("3070"));
    constexpr int rounds = 25;
    for (int i = 0; i < rounds; ++i) {
        m_velmar->startGroup(group);
        m_velmar->stopGroup(group, QStringLiteral("user"));
    }
    // The observer is removed and m_velmar nulled after destroying the instance, so TearDown does
    // not touch a destroyed object.
    m_velmar->removeObserver(&m_observer);
    Velmar::destroyInstance();
    m_velmar = nullptr;

    // Read straight from the file: no flush of the log on the way.
    int count = -1;
    {
        // A separate named connection reads the file directly. The inner scope ends the database
        // and query handles before removeDatabase, as Qt requires for a connection that is no
        // longer in use.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw-palog"));
        raw.setDatabaseName(PALogDB::dbFilePath());
        ASSERT_TRUE(raw.open());
        QSqlQuery query(raw);
        if (query.exec(QStringLiteral("select count(*) from palog")) && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw-palog"));
    EXPECT_EQ(count, 2 * rounds);
}

TEST_F(VelmarTest, PrayerZonesStartOnlyThroughThePrayerWatcher)
{
    // A zone whose source is "pray" ignores the user, API and schedule starts: there are no
    // notifications and no log rows.
    const RDGroup pray = storedGroup(QStringLiteral("3060"), QStringLiteral("pray"));
    m_velmar->startGroup(pray);
    m_velmar->startApiGroup(pray);
    m_velmar->startScheduleGroup(pray);
    EXPECT_TRUE(m_observer.takeEvents().isEmpty());
    EXPECT_TRUE(eventLog().isEmpty());

    // Only startPrayGroup starts it; index 2 is the prayer slot the start refers to.
    m_velmar->startPrayGroup(pray, 2);
    EXPECT_EQ(m_observer.takeEvents(), QStringList{QStringLiteral("started")});
    EXPECT_EQ(m_observer.lastGroup().startType, QStringLiteral("pray"));
    m_velmar->stopGroup(pray, QStringLiteral("pray"));
    EXPECT_EQ(m_observer.takeEvents(), QStringList{QStringLiteral("stopped")});
    const QVector<PALogRecord> log = eventLog();
    ASSERT_EQ(log.size(), 2);
    // log[1] is the older row, the start, which carries type and source "pray".
    EXPECT_EQ(log[1].type, QStringLiteral("pray"));
    EXPECT_EQ(log[1].source, QStringLiteral("pray"));
}

TEST_F(VelmarTest, GroupThatIsNotStoredStartsNothingAndLogsNothing)
{
    // The phantom has no id, so every call below must leave the log, the manager's group status
    // and the observer untouched.
    RDGroup phantom;
    phantom.conference = QStringLiteral("3999");
    m_velmar->startGroup(phantom);
    m_velmar->stopGroup(phantom, QStringLiteral("http"));
    m_velmar->startListenGroup(phantom, nullptr);
    EXPECT_TRUE(eventLog().isEmpty());
    EXPECT_TRUE(m_fs->groupStatus().isEmpty());
    // Notifications for an id that names no group stay silent.
    m_velmar->onGroupStarted(999999, QStringLiteral("3999"), QStringLiteral("user"), QStringLiteral("test"));
    m_velmar->onGroupPlayChanged(999999, QStringLiteral("3999"), 1, QString());
    EXPECT_TRUE(m_observer.takeEvents().isEmpty());
}

namespace {

// The prayer folder of one test, with June 2024 of Cairo (method 5) cached,
// and a prayer-times service that must not be needed: a request would leave
// the network layer's own threads running.
struct PrayPlace
{
    // Points the central object's prayer folder at a temporary directory and the calendar at a
    // local fake service. It then writes the same month answer under the cache names for "Cairo"
    // and "Cairo, Egypt" with method 5, so lookups read the cache and the service's request count
    // can stay at zero.
    PrayPlace()
    {
        Velmar::setPrayDir(dir.path());
        PAPrayCalendar::setServiceUrl(service.url());
        for (const char *address : {"Cairo", "Cairo, Egypt"}) {
            QFile file(Velmar::prayCacheFile(QLatin1String(address), 5, 0, 3, 2024, 6));
            if (!file.open(QIODevice::WriteOnly) || file.write(FakePrayService::monthAnswer(2024, 6, 30)) <= 0)
                ADD_FAILURE() << "cache file not written";
        }
    }
    // Both settings are cleared before the members are destroyed, so later tests do not use this
    // folder or service.
    ~PrayPlace()
    {
        Velmar::setPrayDir(QString());
        PAPrayCalendar::setServiceUrl(QString());
    }
    QTemporaryDir dir;
    // Every request gets status 200 with the same month answer. Tests still expect zero requests,
    // so any answer only shows up in requestCount.
    FakePrayService service{[](const QString &) {
        return FakePrayService::Reply{200, FakePrayService::monthAnswer(2024, 6, 30)};
    }};
};

// Scans the manager's conference records for the zone's id and returns its prayIndex, or -1 when
// the zone has no running conference.
int prayIndexOf(FSManager *manager, int groupId)
{
    for (const FSConference &record : manager->conferences()->conferences()) {
        if (record.groupId == groupId)
            return record.prayIndex;
    }
    return -1;
}

} // namespace

TEST_F(VelmarTest, PrayerWatcherPlaysTheDhuhrFileOnceAndLogsAPrayStart)
{
    PrayPlace place;
    const RDGroup stored = storedGroup(QStringLiteral("3070"), QStringLiteral("pray"));
    RDGroup edited = stored;
    edited.prayLocation = QStringLiteral("Cairo, Egypt");
    edited.prayMethod = 5;
    // Nine slots with only index 2 set, so the watcher has one file to play and the expected
    // prayIndex is 2.
    edited.setPrayFiles({QString(), QString(), QStringLiteral("dhuhr.mp3"), QString(), QString(), QString(),
                         QString(), QString(), QString()});
    ASSERT_TRUE(m_velmar->updateGroup(stored, edited));
    RDGroup group = m_velmar->getGroupById(stored.id);
    ASSERT_EQ(group.prayFileList.value(2), QStringLiteral("dhuhr.mp3"));
    m_observer.takeEvents();

    // The watcher shares the central object's run record and is driven by direct runPass calls,
    // each with a wall time and a steady value in ms. The steady value advances 2000 per pass, and
    // no thread is started.
    auto watcher = std::make_unique<PAPrayWatchThread>(m_velmar->runRecord());
    qint64 steady = 0;
    for (const char *time : {"2024-06-03 11:46:58", "2024-06-03 11:47:01", "2024-06-03 11:47:03",
                             "2024-06-03 11:47:59", "2024-06-03 11:48:01"}) {
        watcher->runPass({group}, PaTest::localTime(time), steady);
        steady += 2000;
    }
    // Five passes give exactly one start, so a play is not repeated on later passes once it has
    // been recorded.
    EXPECT_EQ(m_observer.takeEvents(), QStringList{QStringLiteral("started")});
    EXPECT_EQ(m_observer.lastGroup().startType, QStringLiteral("pray"));
    EXPECT_EQ(prayIndexOf(m_fs, group.id), 2);
    QVector<PALogRecord> log = eventLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].action, QStringLiteral("start"));
    EXPECT_EQ(log[0].type, QStringLiteral("pray"));
    EXPECT_EQ(log[0].source, QStringLiteral("pray"));
    EXPECT_EQ(log[0].groupConference, QStringLiteral("3070"));

    // The operator renames the zone and the services restart within the
    // minute: nothing plays again.
    RDGroup renamed = group;
    renamed.name = QStringLiteral("Prayer hall");
    ASSERT_TRUE(m_velmar->updateGroup(group, renamed));
    // A fresh watcher over the same run record finds the play already recorded for this zone after
    // the rename, so the pass at another second of the same minute starts nothing.
    watcher = std::make_unique<PAPrayWatchThread>(m_velmar->runRecord());
    watcher->runPass({m_velmar->getGroupById(group.id)}, PaTest::localTime("2024-06-03 11:47:30"), 0);
    EXPECT_TRUE(m_observer.takeEvents().isEmpty());
    // A second start of the playing zone changes nothing in the run; the
    // event log records the start asked for, as for every entry.
    m_velmar->startPrayGroup(group, 4);
    EXPECT_EQ(prayIndexOf(m_fs, group.id), 2);
    EXPECT_EQ(eventLog().size(), 2);
    // The cached month served every lookup, so the fake service got no request.
    EXPECT_EQ(place.service.requestCount(), 0);

    // An edit that takes the Dhuhr file away drops the zone's record of it.
    EXPECT_EQ(m_velmar->runRecord()->size(), 1);
    RDGroup withoutFile = m_velmar->getGroupById(group.id);
    // Four slots with only index 3 set, so the slot that played now has no file.
    withoutFile.setPrayFiles({QString(), QString(), QString(), QStringLiteral("asr.mp3")});
    ASSERT_TRUE(m_velmar->updateGroup(m_velmar->getGroupById(group.id), withoutFile));
    EXPECT_EQ(m_velmar->runRecord()->size(), 0);
}

TEST_F(VelmarTest, PrayerWatcherThreadFollowsThePraySwitch)
{
    PrayPlace place;
    RDGroup group;
    group.name = QStringLiteral("Prayers");
    group.conference = QStringLiteral("3071");
    group.source = QStringLiteral("pray");
    group.prayLocation = QStringLiteral("Cairo");
    group.prayMethod = 5;
    // Only slot 2 holds a file, as in the test above.
    group.setPrayFiles({QString(), QString(), QStringLiteral("dhuhr.mp3")});
    ASSERT_GT(m_velmar->addGroup(group), 0);
    // Prayer playing is switched off in the stored settings before the thread starts. The thread
    // must read the switch during its passes, since turning it on later changes its behaviour.
    RDConfigure().setPrayEnable(0);

    auto *watcher = new PAPrayWatchThread(m_velmar->runRecord());
    std::atomic<int> passes{0};
    // The clock is a pair of callables. The first counts passes and always returns the same local
    // time; the second derives the steady ms from the pass count, 2000 per pass.
    watcher->setClock({[&passes] {
                           ++passes;
                           return PaTest::localTime("2024-06-03 11:47:01");
                       },
                       [&passes] { return qint64(passes.load()) * 2000; }});
    // A 10 ms period makes the waits below, for five passes, short.
    watcher->setPeriodMs(10);
    watcher->start();
    EXPECT_TRUE(PaTest::waitUntil([&] { return passes.load() >= 5; }));
    // With the switch off, five passes write no log row.
    EXPECT_TRUE(eventLog().isEmpty());
    EXPECT_EQ(place.service.requestCount(), 0);

    RDConfigure().setPrayEnable(1);
    // Once the switch is on, one row appears, and five more passes add none, so the play happens
    // once.
    EXPECT_TRUE(PaTest::waitUntil([&] { return eventLog().size() == 1; }));
    const int seen = passes.load();
    EXPECT_TRUE(PaTest::waitUntil([&] { return passes.load() >= seen + 5; }));
    ASSERT_EQ(eventLog().size(), 1);
    EXPECT_EQ(eventLog()[0].type, QStringLiteral("pray"));
    EXPECT_EQ(place.service.requestCount(), 0);
    // stop and wait end the thread before delete and before TearDown counts threads.
    watcher->stop();
    watcher->wait();
    delete watcher;
}

TEST_F(VelmarTest, PlayChangeCarriesTheNewIndexAndRemovedObserversHearNothing)
{
    const RDGroup group = storedGroup(QStringLiteral("3070"));
    // A play change carries index 4 and a file name. The observer sees playIndex 4, playPosition
    // reset to 0 and a positive playUpdateTime.
    m_velmar->onGroupPlayChanged(group.id, group.conference, 4, QStringLiteral("a.mp3"));
    EXPECT_EQ(m_observer.takeEvents(), QStringList{QStringLiteral("play")});
    EXPECT_EQ(m_observer.lastGroup().playIndex, 4);
    EXPECT_EQ(m_observer.lastGroup().playPosition, 0.0);
    EXPECT_GT(m_observer.lastGroup().playUpdateTime, 0.0);

    m_velmar->notifyDataReloaded();
    EXPECT_EQ(m_observer.takeEvents(), QStringList{QStringLiteral("data")});

    m_velmar->removeObserver(&m_observer);
    // Removing an observer that is not registered has no effect.
    m_velmar->removeObserver(&m_observer); // absent: nothing happens
    // After removal, a start notification for a stored group does not reach the observer.
    m_velmar->onGroupStarted(group.id, group.conference, QStringLiteral("api"), QStringLiteral("test"));
    EXPECT_TRUE(m_observer.takeEvents().isEmpty());
}

TEST_F(VelmarTest, ReadyReportOnlyFlagsTheRestartAndServicesComeBackAfterEachSwitchRestart)
{
    // A report while the switch is not ready (the manager also reports on
    // stop) restarts nothing.
    m_velmar->onSwitchRestarted();
    EXPECT_FALSE(m_velmar->isRestartPending());
    EXPECT_EQ(m_velmar->servicesStartCount(), 0);

    startSwitch();
    EXPECT_TRUE(m_velmar->areServicesRunning());
    const int before = m_velmar->servicesStartCount();

    // The report comes with the switch manager's observer lock held; here the
    // central object's own lock stands in for it. The call must return
    // without having run the restart: a restart joins threads that may be
    // waiting for that lock.
    std::atomic<bool> restartedInline{false};
    // forEachObserver runs the body with the central object's lock held; the fixture's observer is
    // registered, so the body runs. The restart must happen only after this returns, which the
    // start count rising to before + 1 shows.
    m_velmar->forEachObserver([&](VelmarObserver *) {
        m_velmar->onSwitchRestarted();
        restartedInline = m_velmar->servicesStartCount() != before;
    });
    EXPECT_FALSE(restartedInline.load());
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_velmar->servicesStartCount() == before + 1; }));

    // A restart of the switch through the manager brings every service back.
    ASSERT_TRUE(m_fs->restart());
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_velmar->servicesStartCount() == before + 2; }, 60000));
    EXPECT_TRUE(PaTest::waitUntil([&] { return !m_velmar->isRestartPending(); }));
    EXPECT_TRUE(m_velmar->areServicesRunning());

    // After shutdown, services stay off and a later report leaves no restart pending.
    m_velmar->shutdown();
    EXPECT_FALSE(m_velmar->areServicesRunning());
    // After shut-down no ready report restarts anything.
    m_velmar->onSwitchRestarted();
    EXPECT_FALSE(m_velmar->isRestartPending());
    EXPECT_FALSE(m_velmar->areServicesRunning());
}

TEST_F(VelmarTest, ServicesFollowTheStoredSettingsAndAreNewAfterEachRestart)
{
    const int httpPort = PaTest::freeTcpPort();
    const int wsPort = PaTest::freeTcpPort();
    {
        // The settings are stored before startSwitch, so the services started with the switch use
        // these ports and the API flag.
        RDConfigure conf;
        conf.setHttpServerPort(httpPort);
        conf.setHttpApiEnable(true);
        conf.setWsEnable(1);
        conf.setWsPort(wsPort);
    }
    startSwitch();
    ASSERT_TRUE(m_velmar->isHttpServerRunning());
    EXPECT_EQ(m_velmar->httpPort(), httpPort);
    EXPECT_TRUE(m_velmar->isApiEnabled());
    const std::shared_ptr<RDHttpStreamServer> http = m_velmar->httpStreamServer();
    const std::shared_ptr<WSServer> ws = m_velmar->webSocketServer();
    ASSERT_TRUE(http && ws && m_velmar->discovery());
    EXPECT_EQ(http->listenAddress().port, httpPort);
    EXPECT_TRUE(ws->isStarted());
    EXPECT_EQ(ws->listenPort(), wsPort);

    // The same port with the switch on keeps the server; anything else
    // stops it or moves it.
    m_velmar->setWebSocket(1, wsPort);
    EXPECT_TRUE(ws->isStarted());
    m_velmar->setWebSocket(0, wsPort);
    EXPECT_FALSE(ws->isStarted());
    const int otherPort = PaTest::freeTcpPort();
    m_velmar->setWebSocket(1, otherPort);
    EXPECT_TRUE(ws->isStarted());
    EXPECT_EQ(ws->listenPort(), otherPort);
    m_velmar->setWebSocket(1, 0);
    EXPECT_FALSE(ws->isStarted());

    // A restart of the switch brings new service objects; those still held
    // by a user stay valid but stopped.
    const int count = m_velmar->servicesStartCount();
    ASSERT_TRUE(m_fs->restart());
    ASSERT_TRUE(PaTest::waitUntil([&] {
        return m_velmar->servicesStartCount() == count + 1 && !m_velmar->isRestartPending();
    }, 60000));
    EXPECT_NE(m_velmar->httpStreamServer(), http);
    EXPECT_NE(m_velmar->webSocketServer(), ws);
    EXPECT_FALSE(http->isListening());
    EXPECT_TRUE(m_velmar->webSocketServer()->isStarted());
}

TEST_F(VelmarTest, StartingServicesThatRunReplacesThemAndLeavesNoThreadBehind)
{
    {
        RDConfigure conf;
        conf.setHttpServerPort(PaTest::freeTcpPort());
        conf.setWsEnable(1);
        conf.setWsPort(PaTest::freeTcpPort());
    }
    // Baseline before any service starts, used after stopServices.
    const int threadsIdle = threadCount();
    ASSERT_TRUE(m_velmar->startServices());
    const int threadsRunning = threadCount();
    const std::shared_ptr<WSServer> firstWs = m_velmar->webSocketServer();
    // A second start stops what runs first: the old watcher, listeners and
    // servers end instead of running on beside the new ones.
    ASSERT_TRUE(m_velmar->startServices());
    EXPECT_FALSE(firstWs->isStarted());
    EXPECT_TRUE(m_velmar->webSocketServer()->isStarted());
    EXPECT_TRUE(PaTest::waitUntil([&] { return threadCount() <= threadsRunning; }))
        << threadCount() << " threads, " << threadsRunning << " after the first start";
    m_velmar->stopServices();
    EXPECT_TRUE(PaTest::waitUntil([&] { return threadCount() <= threadsIdle; }))
        << threadCount() << " threads, " << threadsIdle << " before the services";
}

TEST_F(VelmarTest, WebSocketSettingDuringRestartsLeavesTheCurrentServerListening)
{
    const int wsPort = PaTest::freeTcpPort();
    {
        RDConfigure conf;
        conf.setHttpServerPort(PaTest::freeTcpPort());
        conf.setWsEnable(1);
        conf.setWsPort(wsPort);
    }
    const int threadsIdle = threadCount();
    ASSERT_TRUE(m_velmar->startServices());
    // The settings screen stores the same port while restarts run: every
    // server the restarts retire must stay stopped, so the current one gets
    // the port.
    std::atomic<bool> done{false};
    std::thread restarts([&] {
        for (int i = 0; i < 40; ++i)
            m_velmar->startServices();
        done = true;
    });
    while (!done) {
        m_velmar->setWebSocket(1, wsPort);
        m_velmar->setAuth(1, QStringLiteral("admin"), QStringLiteral("secret"));
    }
    restarts.join();
    // When the restarts end, the current server must be the one listening on the stored port, not
    // a retired one.
    const std::shared_ptr<WSServer> ws = m_velmar->webSocketServer();
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->isStarted());
    EXPECT_EQ(ws->listenPort(), wsPort);
    m_velmar->stopServices();
    EXPECT_TRUE(PaTest::waitUntil([&] { return threadCount() <= threadsIdle; }))
        << threadCount() << " threads, " << threadsIdle << " before the services";
}

TEST_F(VelmarTest, BusyHttpPortLeavesTheOtherServicesRunning)
{
    QTcpServer squatter;
    // Port 0 lets the system pick a free port. The squatter holds it on localhost, so the HTTP
    // server cannot bind it.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    {
        RDConfigure conf;
        conf.setHttpServerPort(squatter.serverPort());
    }
    startSwitch();
    // The HTTP failure leaves its server null and not running, but the WebSocket server, discovery
    // and the other services still start.
    EXPECT_FALSE(m_velmar->isHttpServerRunning());
    EXPECT_EQ(m_velmar->httpStreamServer(), nullptr);
    EXPECT_TRUE(m_velmar->areServicesRunning());
    EXPECT_NE(m_velmar->webSocketServer(), nullptr);
    EXPECT_NE(m_velmar->discovery(), nullptr);

    // Once the port is free the settings screen can start it.
    const quint16 port = squatter.serverPort();
    squatter.close();
    // After the squatter closes, a direct start on the same port works; the false first argument
    // leaves isApiEnabled false.
    EXPECT_TRUE(m_velmar->startHttpServer(false, port));
    EXPECT_TRUE(m_velmar->isHttpServerRunning());
    EXPECT_FALSE(m_velmar->isApiEnabled());
    m_velmar->stopHttpServer();
    EXPECT_FALSE(m_velmar->isHttpServerRunning());
}

TEST_F(VelmarTest, TrunkStatusOfAnUnknownTrunkIsEmpty)
{
    startSwitch();
    // A trunk the switch does not know gives an empty string, not an error text.
    EXPECT_EQ(m_velmar->sipTrunkStatus(QStringLiteral("192.0.2.9"), QStringLiteral("5060"), QStringLiteral("77")),
              QString());
}

TEST(VelmarStatic, TrunkStatusTexts)
{
    // Only the three exact upper-case states are mapped; "reged" gives an empty text, so matching
    // is case-sensitive, and unknown or empty states also give empty.
    const struct { const char *state, *text; } cases[] = {
        {"REGED", "registered"}, {"FAIL_WAIT", "register fail"}, {"TRYING", "registering"},
        {"reged", ""},           {"NOREG", ""},                  {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Velmar::sipTrunkStatusText(QLatin1String(c.state)), QLatin1String(c.text)) << c.state;
}

TEST(VelmarStatic, PasswordDigestIsLowerCaseHexMd5OfUtf8)
{
    // Both the empty input and "admin" are compared with fixed lower-case hex digests.
    EXPECT_EQ(Velmar::passwordDigest(QString()), QStringLiteral("d47674ac2c7e54972b55dccb0338e717"));
    EXPECT_EQ(Velmar::passwordDigest(QStringLiteral("admin")), QStringLiteral("21116c86a1014b6bfdd29734201ca434"));
}

TEST(VelmarStatic, PrayerCacheFileNamesLocationSettingsAndMonthWithoutLeadingZeros)
{
    const QString md5 = QStringLiteral("5d41402abc4b2a76b9719d911017c592"); // "hello"
    // Worked case: the location's hash, then method 7 and the next two arguments as "703", then
    // the year digits, then month 3 as a single digit with no leading zero.
    EXPECT_EQ(Velmar::prayCacheFile(QStringLiteral("hello"), 7, 0, 3, 2026, 3),
              Velmar::getPrayDir() + QLatin1Char('/') + md5 + QStringLiteral("703") + QStringLiteral("20263"));
    // The two adjacent literals join into one string: "1211" for the first three arguments, then
    // the year, then "11" for the month.
    EXPECT_EQ(Velmar::prayCacheFile(QStringLiteral("hello"), 12, 1, 1, 2026, 11),
              Velmar::getPrayDir() + QLatin1Char('/') + md5 + QStringLiteral("121120261" "1"));
    // Asking for the prayer folder leaves a directory in place, so cache files can be written into
    // it.
    EXPECT_TRUE(QFileInfo(Velmar::getPrayDir()).isDir());
}

TEST(VelmarStatic, HomeReloadReachesTheRegisteredHandlerFromAnyThreadUntilCleared)
{
    std::atomic<int> calls{0};
    Velmar::setHomeReloadHandler([&] { ++calls; });
    // The handler is called from another thread. After join the count is already 1, so it has run
    // by the time reloadHome returns there.
    std::thread([] { Velmar::reloadHome(); }).join();
    EXPECT_EQ(calls.load(), 1);
    // With the handler cleared by an empty function, reloadHome calls nothing and the count stays
    // 1.
    Velmar::setHomeReloadHandler(std::function<void()>());
    Velmar::reloadHome();
    EXPECT_EQ(calls.load(), 1);
}

TEST(DeviceStatusWatch, ChangeDetection)
{
    using Map = QMap<QString, QString>;
    const struct {
        Map previous, current;
        bool changed;
    } cases[] = {
        {Map(), Map(), false},
        {Map(), Map{{"6001", "online"}}, true},
        {Map{{"6001", "online"}}, Map{{"6001", "online"}}, false},
        {Map{{"6001", "online"}}, Map{{"6001", "calling"}}, true},  // same size, other text
        {Map{{"6001", "online"}}, Map{{"6002", "online"}}, true},   // same size, other number
        {Map{{"6001", "online"}}, Map{{"6001", "Online"}}, true},   // case counts
        {Map{{"6001", "online"}, {"6002", "online"}}, Map{{"6001", "online"}}, true},
    };
    // statusChanged compares whole maps: a different size, a different key or a different text
    // counts, and so does a change of letter case alone.
    for (const auto &c : cases)
        EXPECT_EQ(RDDeviceStatusWatchThread::statusChanged(c.previous, c.current), c.changed);
}

TEST(DeviceStatusWatch, OnlyOnlineAndCallingDevicesAreReportedInOrder)
{
    QVector<RDDevice> devices;
    const char *statuses[] = {"online", "none", "calling", "offline", "Online"};
    for (int i = 0; i < 5; ++i) {
        RDDevice d;
        d.id = i + 1;
        d.number = QString::number(6001 + i);
        d.status = QLatin1String(statuses[i]);
        devices.append(d);
    }
    // Only exact "online" and "calling" are kept, in input order. "Online" is dropped, so 6001 and
    // 6003 remain.
    const QVector<RDDevice> online = RDDeviceStatusWatchThread::onlineDevices(devices);
    ASSERT_EQ(online.size(), 2);
    EXPECT_EQ(online[0].number, QStringLiteral("6001"));
    EXPECT_EQ(online[1].number, QStringLiteral("6003"));
}
