// The group operations through the switch manager itself: its supervision
// thread makes the passes, its message-queue thread carries the stops.
#include "FSConference.h"
#include "FSGroupConferences.h"
#include "FSManager.h"
#include "FSManagerObserver.h"
#include "KelClient.h"
#include "PASipManager.h"
#include "RDGroup.h"
#include "RDThread.h"
#include "SwitchStandIn.h"
#include "TestSupport.h"
#include "VDB.h"
#include "VelmarDB.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <mutex>

namespace {

// Collects the manager's group callbacks as text lines under one mutex, because the callbacks
// arrive on manager threads while the test polls from its own thread; it also remembers which
// thread delivered the stop.
class RecordingObserver : public FSManagerObserver
{
public:
    void onGroupStarted(int id, const QString &conference, const QString &type, const QString &from) override
    {
        // The id is filled in first, then the three strings; id 61 with "3601", "api" and "app"
        // gives "started 61 3601 api app".
        add(QStringLiteral("started %1 %2 %3 %4").arg(id).arg(conference, type, from));
    }
    void onGroupStopped(int id, const QString &conference, const QString &reason, const QString &from) override
    {
        // The sender sits in brackets so an empty one still shows: stopConference("3701", "media")
        // passes no sender and reads "stopped 71 3701 media []".
        add(QStringLiteral("stopped %1 %2 %3 [%4]").arg(id).arg(conference, reason, from));
        // The lock is taken again only after add has released it; std::mutex is not recursive, so
        // calling add while holding it would deadlock.
        std::lock_guard<std::mutex> g(m_lock);
        m_stopThread = QThread::currentThread();
    }
    void onGroupPlayChanged(int id, const QString &conference, int index, const QString &) override
    {
        // The trailing string is ignored; only the index of the item now playing is kept, 0 for
        // the first file and 1 for the second.
        add(QStringLiteral("play %1 %2 %3").arg(id).arg(conference).arg(index));
    }
    // Returns a copy taken under the lock, so the caller can keep polling while callbacks append.
    QStringList events()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    QThread *stopThread()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_stopThread;
    }

private:
    void add(const QString &e)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_events << e;
    }
    // Guards both the event list and the stop thread.
    std::mutex m_lock;
    QStringList m_events;
    QThread *m_stopThread = nullptr;
};

// A client whose packet and audio methods do nothing; it serves only as the session whose identity
// the test compares against the account's talk session.
class AppSession : public KelClient
{
public:
    void queueData(const KelPacket &) override {}
    void queueAudio(const KelAudioFrame &) override {}
    void takeAudio(KelAudioFrame &) override {}
};

} // namespace

TEST(FSManagerConferences, MediaGroupPlaysThroughAndIsStoppedOnTheQueueThread)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The application database is pointed at a fresh temporary folder; the old folder is put back
    // at the end of the test.
    const QString oldDataDir = VDB::dataDir();
    VDB::setDataDir(data.path());
    {
        // The database is created, upgraded and closed in this scope before the manager starts
        // using the folder.
        VelmarDB db(true);
        db.checkUpgrade();
    }
    qputenv("RUVIDAZA_TEST_HOOKS", "1");
    PaTest::SwitchStandIn sw(true);
    ASSERT_TRUE(sw.isValid());
    ASSERT_TRUE(PaTest::writeWav(data.filePath("a.wav"), 200) && PaTest::writeWav(data.filePath("b.wav"), 200));

    FSManager *fs = FSManager::createInstance();
    RecordingObserver observer;
    fs->addObserver(&observer);
    fs->setDirectory(sw.folder());
    fs->setNetwork("127.0.0.1", "255.0.0.0", PaTest::freeUdpPort(), false, "127.0.0.1", PaTest::freeUdpPort(), "PCMU");
    ASSERT_TRUE(fs->start());
    // Allows up to 60 s for the switch process to start and answer.
    ASSERT_TRUE(PaTest::waitUntil([&] { return fs->isReady(); }, 60000));
    ASSERT_TRUE(sw.console("test reg add 6601").startsWith("+OK"));
    EXPECT_TRUE(PaTest::waitUntil([&] { return fs->deviceStatus().value("6601") == "online"; }));

    RDGroup g;
    g.id = 61;
    g.conference = "3601";
    VelmarDB::fillSipNumbers(g);
    g.source = "media";
    // With no looping, the list plays once and the group then ends by itself with reason "media".
    g.mediumLoopType = "none";
    g.setMedia({data.filePath("a.wav"), data.filePath("b.wav")});
    g.updateMedia();
    RDDevice d;
    d.id = 1;
    d.number = "6601";
    g.deviceList << d;
    fs->startGroup(g, "", "", 9, "api", "app");
    // The record is marked started as soon as startGroup returns, before the switch has played
    // anything.
    EXPECT_TRUE(fs->groupStatus().value("3601").started);

    // Four events are expected: the start, a play for each of the two files, and the stop.
    ASSERT_TRUE(PaTest::waitUntil([&] { return observer.events().size() >= 4; }, 30000))
        << observer.events().join("\n").toStdString();
    EXPECT_EQ(observer.events(), QStringList({"started 61 3601 api app", "play 61 3601 0", "play 61 3601 1",
                                              "stopped 61 3601 media []"}));
    // The stop is reported from a thread other than the test thread.
    EXPECT_NE(observer.stopThread(), QThread::currentThread());
    EXPECT_TRUE(PaTest::waitUntil([&] { return !fs->groupStatus().contains("3601"); }));
    // Once the conference is gone, the device must be reachable again.
    EXPECT_TRUE(PaTest::waitUntil([&] { return fs->deviceStatus().value("6601") == "online"; }))
        << "hung up with the conference";

    fs->stop();
    // The observer is removed before the manager is destroyed, and both happen before the observer
    // goes out of scope.
    fs->removeObserver(&observer);
    FSManager::destroyInstance();
    VDB::setDataDir(oldDataDir);
}

// Every group operation of the manager lands in its one set of conference
// records (and its SIP accounts and observers), with no switch running.
TEST(FSManagerConferences, GroupOperationsReachTheConferenceRecords)
{
    // The SIP manager exists before the switch manager, because the group operations sign accounts
    // in and out through it.
    ASSERT_TRUE(PASipManager::createInstance("127.0.0.1", PaTest::freeUdpPort(), PaTest::freeRtpRange(), QString(),
                                             PaTest::kRtpRangePorts));
    PASipManager *sip = PASipManager::instance();
    FSManager *fs = FSManager::createInstance();
    RecordingObserver observer;
    fs->addObserver(&observer);
    const int port = PaTest::freeUdpPort();
    fs->setNetwork("127.0.0.1", "255.0.0.0", port, false, "127.0.0.1", PaTest::freeUdpPort(), "PCMU");
    // Lists each conference record as "number vvolume", for example "3701 v4".
    auto records = [&] {
        QStringList out;
        for (const FSConference &r : fs->conferences()->conferences())
            out << QStringLiteral("%1 v%2").arg(r.conference).arg(r.volume);
        return out;
    };

    RDGroup g;
    g.id = 71;
    g.conference = "3701";
    VelmarDB::fillSipNumbers(g);
    g.source = "media";
    g.volume = 4;
    g.priority = 2;
    fs->startGroup(g, "", "", 0, "api", "app");
    // The record is written as soon as the call returns; the account sign-ins are queued, so the
    // test waits for the commands to drain before checking them.
    EXPECT_EQ(records(), QStringList{"3701 v4"});
    ASSERT_TRUE(fs->conferences()->waitForCommands(5000));
    // Both accounts sign in on the switch's internal profile (no switch
    // answers here, so they stay signing in).
    EXPECT_TRUE(sip->account("127.0.0.1", port, g.inputSipNumber, nullptr));
    EXPECT_TRUE(sip->account("127.0.0.1", port, g.outputSipNumber, nullptr));
    EXPECT_TRUE(fs->groupStatus().value("3701").started);

    g.volume = -3;
    EXPECT_TRUE(fs->updateGroupVolume(g));
    EXPECT_EQ(records(), QStringList{"3701 v-3"});
    // Moving to media index 1 leaves a switch command on the group's only record.
    EXPECT_TRUE(fs->changeGroupMedia(g, 1));
    EXPECT_EQ(fs->conferences()->conferences().value(0).command, FSConference::CommandSwitch);

    // Listening and talking act on the accounts' running calls (none here:
    // nothing breaks); the input account keeps the talk session for the
    // call the switch places next.
    const auto app = std::make_shared<AppSession>();
    fs->startListenGroup(g, app);
    fs->stopListenGroup(g, app);
    PASipManager::Account in;
    fs->startTalkGroup(g, app);
    ASSERT_TRUE(fs->conferences()->waitForCommands(5000));
    ASSERT_TRUE(sip->account("127.0.0.1", port, g.inputSipNumber, &in));
    EXPECT_EQ(in.talkSession, app);
    // While the app talks, the record's volume is -10 instead of the group's -3.
    EXPECT_EQ(records(), QStringList{"3701 v-10"}) << "app talk interrupts the group";
    fs->stopTalkGroup(g, app);
    ASSERT_TRUE(fs->conferences()->waitForCommands(5000));
    ASSERT_TRUE(sip->account("127.0.0.1", port, g.inputSipNumber, &in));
    EXPECT_EQ(in.talkSession, nullptr);
    EXPECT_FALSE(sip->isTalking("127.0.0.1", port, g.inputSipNumber));

    fs->stopGroup(g, "api", "app");
    // The record goes at once, but sign-out is queued, so the account is checked only after
    // waitForCommands.
    EXPECT_TRUE(records().isEmpty());
    ASSERT_TRUE(fs->conferences()->waitForCommands(5000));
    EXPECT_FALSE(sip->account("127.0.0.1", port, g.inputSipNumber, nullptr)) << "signing out";
    EXPECT_FALSE(fs->groupStatus().contains("3701"));

    fs->startGroup(g, "", "", 0, "api", "app");
    // Stopping by conference number with reason "media" passes no sender, so the observer records
    // "[]".
    fs->stopConference("3701", "media");
    EXPECT_TRUE(records().isEmpty());
    EXPECT_FALSE(fs->groupStatus().contains("3701"));
    EXPECT_EQ(observer.events(), QStringList({"started 71 3701 api app", "stopped 71 3701 api [app]",
                                              "started 71 3701 api app", "stopped 71 3701 media []"}));

    fs->removeObserver(&observer);
    FSManager::destroyInstance();
    PASipManager::destroyInstance();
}

// The PC's clock is set forward, then back, by an hour while a zone plays
// for a limited time. The zone's passes run on the steady clock: the step
// forward does not end its playing time, and after the step back a device
// that dropped out is dialled again 10 s after its last dial, not an hour on.
TEST(FSManagerConferences, WallClockStepsNeitherEndAZoneNorHoldUpRedials)
{
    // The destructor puts the clock offset back to 0 even when an ASSERT leaves the test early.
    struct ClockReset {
        ~ClockReset() { setWallClockOffsetForTesting(0); }
    } clockReset;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString oldDataDir = VDB::dataDir();
    VDB::setDataDir(data.path());
    {
        VelmarDB db(true);
        db.checkUpgrade();
    }
    qputenv("RUVIDAZA_TEST_HOOKS", "1");
    PaTest::SwitchStandIn sw(true);
    ASSERT_TRUE(sw.isValid());
    ASSERT_TRUE(PaTest::writeWav(data.filePath("long.wav"), 120000));
    auto journalCount = [&](const QString &text) {
        QFile f(sw.path("log/console.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).count(text) : -1;
    };
    // The trailing space keeps the match on the whole dial command for 6602.
    const QString dial = QStringLiteral("bgdial user/6602 ");
    const QString status = QStringLiteral("conference 3602 play_status =>");

    FSManager *fs = FSManager::createInstance();
    RecordingObserver observer;
    fs->addObserver(&observer);
    fs->setDirectory(sw.folder());
    fs->setNetwork("127.0.0.1", "255.0.0.0", PaTest::freeUdpPort(), false, "127.0.0.1", PaTest::freeUdpPort(), "PCMU");
    ASSERT_TRUE(fs->start());
    ASSERT_TRUE(PaTest::waitUntil([&] { return fs->isReady(); }, 60000));
    ASSERT_TRUE(sw.console("test reg add 6602").startsWith("+OK"));
    ASSERT_TRUE(PaTest::waitUntil([&] { return fs->deviceStatus().value("6602") == "online"; }));

    RDGroup g;
    g.id = 62;
    g.conference = "3602";
    VelmarDB::fillSipNumbers(g);
    g.source = "media";
    g.mediumLoopType = "duration";
    g.mediumLoopDuration = 60;
    g.setMedia({data.filePath("long.wav")});
    g.updateMedia();
    RDDevice d;
    d.id = 2;
    d.number = "6602";
    g.deviceList << d;
    fs->startGroup(g, "", "", 9, "api", "app");
    ASSERT_TRUE(PaTest::waitUntil([&] { return observer.events().contains("play 62 3602 0"); }, 20000))
        << observer.events().join("\n").toStdString();

    // The wall clock now runs an hour ahead of the steady clock the passes use.
    setWallClockOffsetForTesting(3600 * 1000);
    const int statusBefore = journalCount(status);
    // Three passes that ask how the item plays: the zone plays on.
    EXPECT_TRUE(PaTest::waitUntil([&] { return journalCount(status) >= statusBefore + 3; }, 10000));
    EXPECT_FALSE(observer.events().join("\n").contains("stopped")) << observer.events().join("\n").toStdString();
    EXPECT_GE(fs->groupStatus().value("3602").playPosition, 0.0);

    // The wall clock is now an hour behind real time.
    setWallClockOffsetForTesting(-3600 * 1000);
    const int dialsBefore = journalCount(dial);
    // The device was dialled at least once when the group started, so any later count above this
    // is a redial.
    ASSERT_GE(dialsBefore, 1);
    ASSERT_TRUE(sw.console("test hangup 6602").startsWith("+OK"));
    // The 15 s wait covers the 10 s redial delay with room to spare, but not the hour the clock
    // step would add.
    EXPECT_TRUE(PaTest::waitUntil([&] { return journalCount(dial) > dialsBefore; }, 15000))
        << "the device was not dialled again";
    EXPECT_GE(fs->groupStatus().value("3602").playPosition, 0.0);

    fs->stop();
    fs->removeObserver(&observer);
    FSManager::destroyInstance();
    VDB::setDataDir(oldDataDir);
}
