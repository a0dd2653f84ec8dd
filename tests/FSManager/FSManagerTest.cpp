#include "FakeSwitch.h"

#include "FSClient.h"
#include "FSConfigWriter.h"
#include "FSGateway.h"
#include "FSManager.h"
#include "FSManagerObserver.h"
#include "FSRestartLog.h"
#include "HttpCaptureListener.h"
#include "PlatformProcess.h"
#include "RDDevice.h"
#include "RDGroup.h"
#include "SwitchStandIn.h"
#include "TestPorts.h"
#include "TestSupport.h"
#include "VDB.h"
#include "VelmarDB.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct CountingObserver : FSManagerObserver
{
    std::atomic<int> restarted{0};
    void onSwitchRestarted() override { ++restarted; }
};

RDGroup makeGroup(const QString &conference, bool rtp, bool trunk)
{
    RDGroup g;
    g.name = QStringLiteral("Zone ") + conference;
    g.conference = conference;
    VelmarDB::fillSipNumbers(g);
    g.rtpEnable = rtp ? 1 : 0;
    g.rtpUrl = QStringLiteral("127.0.0.1:40000");
    g.sipTrunkEnable = trunk ? 1 : 0;
    g.sipTrunkServer = QStringLiteral("127.0.0.1");
    g.sipTrunkPort = QStringLiteral("05070");
    g.sipTrunkNumber = QStringLiteral("+4930") + conference;
    g.sipTrunkPassword = QStringLiteral("tr\"unk&<pw");
    g.sipTrunkExpire = QStringLiteral("600");
    return g;
}

RDDevice makeDevice(const QString &number, const QString &name = QString(), const QString &password = QString())
{
    RDDevice d;
    d.number = number;
    d.name = name;
    d.password = password;
    return d;
}

// A manager over a private application database; every test stops what it
// started and leaves no switch process behind.
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        m_oldDataDir = VDB::dataDir();
        VDB::setDataDir(m_data.path());
        {
            VelmarDB db(true);
            db.checkUpgrade(); // creates the tables
        }
        qputenv("RUVIDAZA_TEST_HOOKS", "1");
        m_fs = FSManager::createInstance();
        m_fs->addObserver(&m_observer);
    }

    void TearDown() override
    {
        if (m_fs) {
            m_fs->stop();
            m_fs->removeObserver(&m_observer);
            const QString dir = m_fs->directory();
            FSManager::destroyInstance();
            if (!dir.isEmpty()) {
                EXPECT_TRUE(Platform::findProcessesByExecutable(dir, FSManager::kSwitchProgram).isEmpty());
            }
        }
        VDB::setDataDir(m_oldDataDir);
    }

    void configure(const QString &dir, int shutdownGraceMs = 20000, int failureWaitMs = 5000, int httpPort = 0,
                   int restartLogIntervalMs = 60000)
    {
        m_fs->setDirectory(dir);
        m_fs->setHttpPort(httpPort ? httpPort : PaTest::freeTcpPort());
        m_fs->setNetwork(QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), PaTest::freeUdpPort(), false,
                         QStringLiteral("127.0.0.1"), PaTest::freeUdpPort(), QStringLiteral("pcmu,PCMA"));
        const int rtp = PaTest::TestPorts::take(101, 2);
        m_fs->setRtpPortRange(rtp, rtp + 100);
        m_fs->setSwitchTimingForTesting(shutdownGraceMs, failureWaitMs, restartLogIntervalMs);
    }

    bool waitReady(int ms = 60000)
    {
        return PaTest::waitUntil([&] { return m_fs->isReady(); }, ms);
    }

    bool waitNothingPending(int ms = 60000)
    {
        return PaTest::waitUntil([&] {
            return !m_fs->isReloadPending() && !m_fs->isInternalRescanPending() && !m_fs->isExternalRescanPending();
        }, ms);
    }

    QVector<qint64> switchPids() const
    {
        return Platform::findProcessesByExecutable(m_fs->directory(), FSManager::kSwitchProgram);
    }

    QTemporaryDir m_data;
    QString m_oldDataDir;
    FSManager *m_fs = nullptr;
    CountingObserver m_observer;
};

// ------------------------------------------------ with a scripted switch

class ScriptedSwitchTest : public ManagerTest
{
protected:
    // The scripted switch and console are this sanitized test binary, run
    // as a process of its own: on a loaded machine a start takes seconds.
    static constexpr int kProcessStartMs = 30000;

    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE(m_fake.isValid());
        for (const char *sub : {"conf/directory", "conf/dialplan", "conf/sip_profiles", "scripts"})
            QDir().mkpath(m_fake.folder() + QLatin1Char('/') + QLatin1String(sub));
    }
    FakeSwitchFolder m_fake;
};

TEST_F(ScriptedSwitchTest, ShutdownEndsTheSwitchAndStartsNoOther)
{
    configure(m_fake.folder());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(PaTest::waitUntil([&] { return m_fake.starts() == 1; }, kProcessStartMs));
    m_fs->stop();
    EXPECT_TRUE(m_fake.commands().contains("shutdown"));
    // The switch ended with code 0 after "shutdown": it must not have been
    // started a second time on the way out.
    EXPECT_EQ(m_fake.starts(), 1);
    EXPECT_TRUE(switchPids().isEmpty());
    EXPECT_EQ(m_observer.restarted.load(), 1);
}

TEST_F(ScriptedSwitchTest, ManagerThreadsSleepBetweenPasses)
{
    const QList<int> before = PaTest::threadIdsNamed(QString());
    configure(m_fake.folder());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    QList<int> ids;
    for (const char *name : {"FSManagerThread", "FSConsoleThread", "RDMessageQueueThread"}) {
        const QList<int> found = PaTest::threadIdsNamed(QLatin1String(name), before);
        ASSERT_EQ(found.size(), 1) << name;
        ids << found;
    }
    // Two supervision passes a second, each a console exchange and two
    // database reads; the switch's process and the message queue sleep.
    // Threads that poll every few milliseconds switch hundreds of times.
    const long long switches = PaTest::switchesOver(ids, 1000);
    EXPECT_GE(switches, 0);
    EXPECT_LE(switches, 15);
}

TEST_F(ScriptedSwitchTest, SwitchIgnoringShutdownIsEndedByForceAndOnlyThisFoldersSwitch)
{
    // Another installation's switch of the same name, started by hand.
    FakeSwitchFolder other;
    ASSERT_TRUE(other.isValid());
    other.setSwitchMode("hang");
    QProcess otherSwitch;
    otherSwitch.start(other.folder() + "/RUVidazaConsole", {"-nc", "-nonat"});
    ASSERT_TRUE(otherSwitch.waitForStarted());
    ASSERT_TRUE(PaTest::waitUntil([&] { return other.starts() == 1; }, kProcessStartMs));

    m_fake.setSwitchMode("hang");
    configure(m_fake.folder(), 300, 200);
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(PaTest::waitUntil([&] { return switchPids().size() == 1; }, kProcessStartMs));
    m_fs->stop(); // returns only once the console thread has ended
    EXPECT_TRUE(switchPids().isEmpty());
    EXPECT_EQ(m_fake.starts(), 1);
    EXPECT_TRUE(Platform::processAlive(otherSwitch.processId()));
    otherSwitch.kill();
    otherSwitch.waitForFinished();
}

// While a switch ignores "shutdown", the cancel thread sleeps until the grace
// runs out rather than waking every so often to look.
TEST_F(ScriptedSwitchTest, ForcedEndWaitSleepsThroughTheGrace)
{
    m_fake.setSwitchMode("hang");
    // A grace that outlasts the one-second count below with room to spare:
    // on a loaded machine the thread may be seen late and the count's own
    // sleep may overrun.
    configure(m_fake.folder(), 4000, 200);
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(PaTest::waitUntil([&] { return switchPids().size() == 1; }, kProcessStartMs));
    std::thread stopper([&] { m_fs->stop(); });
    QList<int> cancel;
    // The cancel thread starts once the "shutdown" client has run: a
    // process of its own, which can take seconds on a loaded machine.
    const bool found = PaTest::waitUntil([&] {
        cancel = PaTest::threadIdsNamed(QStringLiteral("FSConsoleCancel"));
        return !cancel.isEmpty();
    }, kProcessStartMs);
    const long long switches = found ? PaTest::switchesOver(cancel, 1000) : -1;
    stopper.join();
    ASSERT_TRUE(found);
    EXPECT_GE(switches, 0) << "the cancel thread ended before the grace ran out";
    EXPECT_LE(switches, 3);
    EXPECT_TRUE(switchPids().isEmpty());
    EXPECT_EQ(m_fake.starts(), 1);
}

// A stop while the switch is still starting: its console may not take the
// first "shutdown", so it is asked again instead of waiting for the forced end.
TEST_F(ScriptedSwitchTest, ShutdownIsAskedAgainWhenTheFirstFindsNoConsole)
{
    m_fake.setConsoleMode("miss-first-shutdown");
    configure(m_fake.folder(), 120000, 200);
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(PaTest::waitUntil([&] { return m_fake.starts() == 1; }, kProcessStartMs));
    m_fs->stop();
    EXPECT_GE(m_fake.commands().count("shutdown"), 2);
    EXPECT_TRUE(m_fake.journal().contains("exit term")); // ended by shutdown, not by force
    EXPECT_EQ(m_fake.starts(), 1);
}

TEST_F(ScriptedSwitchTest, SwitchThatFailsAtOnceIsStartedAgainAfterTheWait)
{
    m_fake.setSwitchMode("exit3");
    configure(m_fake.folder(), 300, 100);
    ASSERT_TRUE(m_fs->start());
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_fake.starts() >= 3; }, 2 * kProcessStartMs));
    m_fs->stop();
    const int after = m_fake.starts();
    EXPECT_TRUE(switchPids().isEmpty());
    // Nothing starts once stopped.
    QThread::msleep(300);
    EXPECT_EQ(m_fake.starts(), after);
}

TEST_F(ScriptedSwitchTest, SwitchEndingWithZeroIsStartedAgainWithoutTheFailureWait)
{
    m_fake.setSwitchMode("exit0");
    // A failure wait longer than the test: five starts prove it was not used.
    configure(m_fake.folder(), 300, 600000);
    ASSERT_TRUE(m_fs->start());
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_fake.starts() >= 5; }, 60000));
    m_fs->stop();
    // Nor any other pause, even though each switch ends right after its
    // start: from one switch's end to the next one's start is a process run
    // (a few hundred milliseconds), where a one-second pause would show in
    // every gap as a second or more (990 ms at least, in the 10 ms steps of
    // a process's start time). A loaded machine stalls a restart for as
    // long, but not every one: the shortest gap tells a pause from load.
    QVector<long long> gaps = m_fake.restartGapsMs();
    ASSERT_GE(gaps.size(), 4);
    std::sort(gaps.begin(), gaps.end());
    QStringList all;
    for (long long gap : gaps)
        all << QString::number(gap);
    EXPECT_LT(gaps.front(), 950) << "gaps (ms): " << all.join(QLatin1Char(' ')).toStdString();
}

// The switch's restart lines the program logs while this exists, from any
// thread, with when each came (ms since this was made).
class RestartLines
{
public:
    struct Line
    {
        qint64 atMs;
        QString text;
    };
    RestartLines()
    {
        {
            std::lock_guard<std::mutex> lock(s_lock);
            s_lines.clear();
            s_clock.start();
        }
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            std::lock_guard<std::mutex> lock(s_lock);
            if (m.startsWith(QLatin1String("switch ended")))
                s_lines.push_back({s_clock.elapsed(), m});
        });
    }
    ~RestartLines() { qInstallMessageHandler(m_previous); }
    qint64 nowMs() const
    {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_clock.elapsed();
    }
    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_lines;
    }

private:
    static std::mutex s_lock;
    static QElapsedTimer s_clock;
    static std::vector<Line> s_lines;
    QtMessageHandler m_previous;
};
std::mutex RestartLines::s_lock;
QElapsedTimer RestartLines::s_clock;
std::vector<RestartLines::Line> RestartLines::s_lines;

// A switch that ends at every start is started again as fast as ever, but
// the log tells the first restart and then, at most once per interval, how
// many followed: not one line per restart. The switch is a shell script that
// notes its start and ends, so restarts come a few milliseconds apart.
class RestartLogTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        for (const char *sub : {"conf/directory", "conf/dialplan", "conf/sip_profiles", "scripts"})
            QDir().mkpath(m_folder.path() + QLatin1Char('/') + QLatin1String(sub));
    }

    int starts() const
    {
        QFile f(m_folder.path() + QStringLiteral("/starts"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }

    // `first`: the line of a first restart; `counted`: a line with the count,
    // "once" or "<n> times".
    void expectOneLinePerBurst(int exitCode, int failureWaitMs, const char *first, const char *counted)
    {
        const QString program = m_folder.path() + QLatin1Char('/') + QLatin1String(FSManager::kSwitchProgram);
        PaTest::writeFile(program, QStringLiteral("#!/bin/sh\necho start >> \"$(dirname \"$0\")/starts\"\nexit %1\n")
                                       .arg(exitCode)
                                       .toUtf8());
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        RestartLines log;
        // Several restarts fit into an interval even on a loaded machine
        // (where a start can take a second); the test outlasts two, and
        // stops halfway into the third, with restarts counted and untold.
        const int intervalMs = 3000;
        configure(m_folder.path(), 300, failureWaitMs, 0, intervalMs);
        QElapsedTimer running;
        running.start();
        ASSERT_TRUE(m_fs->start());
        EXPECT_TRUE(PaTest::waitUntil([&] { return starts() >= 10 && running.elapsed() > 2 * intervalMs + intervalMs / 2; },
                                      30000));
        const qint64 stoppingMs = log.nowMs();
        m_fs->stop();
        const int restarts = starts() - 1;
        const std::vector<RestartLines::Line> lines = log.lines();
        QString all;
        for (const RestartLines::Line &l : lines)
            all += QStringLiteral("%1 ms: %2\n").arg(l.atMs).arg(l.text);
        SCOPED_TRACE(QStringLiteral("%1 restarts\n%2").arg(restarts).arg(all).toStdString());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().text.startsWith(QLatin1String(first)));
        // A line at the first restart, then none sooner than an interval
        // after the one before (a little leeway for the clocks), but for the
        // one the stop writes with what was counted since the last.
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].atMs < stoppingMs)
                EXPECT_GE(lines[i].atMs - lines[i - 1].atMs, intervalMs - 100) << "line " << i;
        }
        // Each later line tells how many restarts it stands for; together
        // every one there was (the last switch may have ended just as the
        // stop came, counted but not started again), and more than the lines
        // themselves.
        int told = 1;
        const QRegularExpression countedLine{QString::fromLatin1(counted)};
        for (size_t i = 1; i < lines.size(); ++i) {
            const QString &text = lines[i].text;
            if (text.startsWith(QLatin1String(first))) {
                ++told; // a restart after a quiet interval: a burst of its own
                continue;
            }
            const QRegularExpressionMatch m = countedLine.match(text);
            ASSERT_TRUE(m.hasMatch()) << text.toStdString();
            told += m.captured(1) == QLatin1String("once") ? 1 : m.captured(2).toInt();
        }
        EXPECT_GE(told, restarts);
        EXPECT_LE(told, restarts + 1);
        EXPECT_GT(told, int(lines.size()));
    }

    QTemporaryDir m_folder;
};

TEST_F(RestartLogTest, SwitchEndingWithZeroAtOnce)
{
    expectOneLinePerBurst(0, 600000, "switch ended by itself; starting it again",
                          "^switch ended by itself (once|(\\d+) times) in \\d+ s; start");
}

TEST_F(RestartLogTest, SwitchFailingAtOnce)
{
    expectOneLinePerBurst(3, 20, "switch ended with code 3; ending",
                          "^switch ended with code 3, (once|(\\d+) times) in \\d+ s; ");
}

// The count of a burst is told once its interval has passed even when the
// switch then keeps running, and a later restart starts a burst of its own.
TEST(FSRestartLog, TellsTheFirstRestartAndThenCountsPerInterval)
{
    FSRestartLog log(60.0);
    EXPECT_EQ(log.restarted(100.0), 1);
    EXPECT_EQ(log.pending(), 0);
    for (int i = 1; i <= 500; ++i)
        EXPECT_EQ(log.restarted(100.0 + i * 0.1), 0);
    EXPECT_EQ(log.pending(), 500);
    EXPECT_DOUBLE_EQ(log.pendingDue(), 160.0);
    EXPECT_EQ(log.takePending(159.9), 0);
    // A restart after the interval tells the count with it.
    EXPECT_EQ(log.restarted(160.0), 501);
    EXPECT_EQ(log.pending(), 0);
    // Counted restarts of a switch that then runs are told when due.
    EXPECT_EQ(log.restarted(161.0), 0);
    EXPECT_EQ(log.restarted(162.0), 0);
    EXPECT_EQ(log.takePending(219.0), 0);
    EXPECT_EQ(log.takePending(220.0), 2);
    EXPECT_EQ(log.takePending(400.0), 0);
    // After a quiet interval a restart is the first of a new burst.
    EXPECT_EQ(log.restarted(1000.0), 1);
    EXPECT_EQ(log.restarted(1000.5), 0);
}

TEST_F(ScriptedSwitchTest, StopBeforeTheSwitchAnswersStillTellsObserversAndShutsDown)
{
    m_fake.setConsoleMode("silent");
    configure(m_fake.folder(), 300, 200);
    ASSERT_TRUE(m_fs->start());
    // Two ready questions, 1 s apart, each a client process of its own.
    ASSERT_TRUE(PaTest::waitUntil([&] { return m_fake.commands().count("conference list") >= 2; },
                                  2 * kProcessStartMs));
    EXPECT_FALSE(m_fs->isReady());
    m_fs->stop();
    EXPECT_EQ(m_observer.restarted.load(), 1);
    EXPECT_TRUE(switchPids().isEmpty());
    EXPECT_EQ(m_fake.starts(), 1);
}

TEST_F(ScriptedSwitchTest, RestartTellsObserversAgainOnceTheNewSwitchAnswers)
{
    configure(m_fake.folder());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(PaTest::waitUntil([&] { return m_observer.restarted.load() == 1; }, kProcessStartMs));
    ASSERT_TRUE(m_fs->restart());
    ASSERT_TRUE(waitReady());
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_observer.restarted.load() == 2; }, kProcessStartMs));
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_fake.starts() == 2; }, kProcessStartMs));
}

TEST_F(ScriptedSwitchTest, PendingConfigurationGoesOutInOrderAndRepeatsUntilItSucceeds)
{
    configure(m_fake.folder());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(waitNothingPending());
    // Commands after `from`, without the readiness probes; waits until at
    // least `n` have gone out and one more whole pass has had the chance to
    // add any.
    auto sentSince = [&](int from, int n) {
        auto list = [&] {
            QStringList out = m_fake.commands().mid(from);
            out.removeAll("conference list");
            return out;
        };
        PaTest::waitUntil([&] { return list().size() >= n; }, 30000);
        EXPECT_TRUE(m_fs->runPassesForTesting(1, 30000));
        return list().join(" | ");
    };

    int mark = m_fake.commands().size();
    m_fs->addGroup(makeGroup("3001", true, true));
    // A successful rescan reloads the whole XML, so no "reloadxml" follows.
    EXPECT_EQ(sentSince(mark, 4), "sofia profile external killgw _all_ | sofia profile external rescan | "
                                  "sofia profile internal killgw _all_ | sofia profile internal rescan");
    EXPECT_TRUE(waitNothingPending());

    mark = m_fake.commands().size();
    m_fs->addDevice(makeDevice("6001"));
    EXPECT_EQ(sentSince(mark, 1), "reloadxml");

    // Failed rescans keep their flags and are sent again on every pass; the
    // directory change is not held back by the failing profiles.
    m_fake.setConsoleMode("fail-rescan");
    mark = m_fake.commands().size();
    m_fs->addGroup(makeGroup("3002", false, true));
    const QString twoPasses = "sofia profile external killgw _all_ | sofia profile external rescan | "
                              "sofia profile internal killgw _all_ | sofia profile internal rescan | reloadxml | "
                              "sofia profile external killgw _all_ | sofia profile external rescan | "
                              "sofia profile internal killgw _all_ | sofia profile internal rescan";
    const QString sent = sentSince(mark, 9);
    EXPECT_TRUE(sent.startsWith(twoPasses)) << sent.toStdString();

    m_fake.setConsoleMode("ok");
    EXPECT_TRUE(waitNothingPending());
}

// A device added while "reloadxml" runs must get a reload of its own: the
// running one may already have read the directory without it.
TEST_F(ScriptedSwitchTest, ChangeMadeWhileAReloadRunsIsReloadedAgain)
{
    configure(m_fake.folder());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(waitNothingPending());
    m_fake.setConsoleMode("slow");
    m_fs->addDevice(makeDevice("6001"));
    ASSERT_TRUE(PaTest::waitUntil([&] { return m_fake.commands().count("reloadxml") == 1; }, kProcessStartMs));
    m_fs->addDevice(makeDevice("6002")); // while the reload is still running
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_fake.commands().count("reloadxml") == 2; }, 15000));
}

// ------------------------------------------------------ with the stand-in

class StandInTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE(m_switch.isValid());
    }

    QJsonObject switchConfig() const
    {
        const QString answer = m_switch.console("test config");
        if (!answer.startsWith("+OK "))
            return {};
        return QJsonDocument::fromJson(answer.mid(4).toUtf8()).object();
    }
    QStringList known(const char *what, const char *key) const
    {
        QStringList out;
        for (const QJsonValue &v : switchConfig().value(what).toArray())
            out << v.toObject().value(key).toString();
        return out;
    }

    PaTest::SwitchStandIn m_switch{true};
};

TEST_F(StandInTest, ConfigurationFollowsDevicesAndZonesAndSurvivesAKilledSwitch)
{
    {
        VelmarDB db(true);
        ASSERT_GT(db.insertDevice("Hall", "6001", "pw&<\"1"), 0);
        ASSERT_GT(db.insertDevice("", "6002", ""), 0);
        ASSERT_GT(db.insertGroup(makeGroup("3001", true, true)), 0);
    }
    configure(m_switch.folder());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());
    // The ready flag is raised first and the observers are told just after,
    // on the manager's thread: wait for the notification itself.
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_observer.restarted.load() == 1; }));

    const RDGroup zone = makeGroup("3001", true, true);
    QStringList users = known("users", "id");
    for (const QString &u : {QString("6001"), QString("6002"), zone.inputSipNumber, zone.outputSipNumber,
                             QString("rtp3001")})
        EXPECT_TRUE(users.contains(u)) << u.toStdString();
    QStringList gateways = known("gateways", "name");
    EXPECT_TRUE(gateways.contains("ingwrtp3001"));
    EXPECT_TRUE(gateways.contains("exgwrtp3001"));
    EXPECT_TRUE(switchConfig().value("skipped").toArray().isEmpty());

    // The trunk's state is found by the realm the writer wrote.
    bool found = false;
    for (const FSGateway &g : m_fs->getGateways()) {
        if (g.name == "exgwrtp3001") {
            found = true;
            EXPECT_EQ(g.realm, FSConfigWriter::trunkRealm(zone.sipTrunkServer, zone.sipTrunkPort));
        }
    }
    EXPECT_TRUE(found);

    // Changes: new, renumbered and removed devices; trunk turned off.
    m_fs->addDevice(makeDevice("6003", "Gate", "x"));
    m_fs->updateDevice(makeDevice("6002"), makeDevice("6012", "Yard", "y"));
    m_fs->removeDevice(makeDevice("6001"));
    RDGroup noTrunk = zone;
    noTrunk.sipTrunkEnable = 0;
    m_fs->updateGroup(zone, noTrunk);
    // The switch is told by the passes; wait for what it reports.
    EXPECT_TRUE(PaTest::waitUntil([&] {
        const QStringList u = known("users", "id");
        const QStringList g = known("gateways", "name");
        return u.contains("6003") && u.contains("6012") && !u.contains("6001") && !u.contains("6002")
            && g.contains("ingwrtp3001") && !g.contains("exgwrtp3001");
    }, 60000)) << known("users", "id").join(",").toStdString() << " / "
               << known("gateways", "name").join(",").toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_switch.path("conf/dialplan/public/voip3001.xml")));

    // A killed switch is started again; the observers are not told again.
    const QVector<qint64> before = switchPids();
    ASSERT_EQ(before.size(), 1);
    Platform::killProcessesByExecutable(m_switch.folder(), FSManager::kSwitchProgram);
    EXPECT_TRUE(PaTest::waitUntil([&] {
        const QVector<qint64> now = switchPids();
        return now.size() == 1 && now != before && m_switch.console("conference list").startsWith("+OK");
    }, 60000));
    EXPECT_TRUE(m_fs->isReady());
    EXPECT_EQ(m_observer.restarted.load(), 1);
    EXPECT_TRUE(known("users", "id").contains("6003"));
}

// Changes from many threads while passes send reloads and rescans: none is
// lost, and the manager's locks never deadlock.
TEST_F(StandInTest, ConcurrentChangesFromManyThreadsAreAllApplied)
{
    configure(m_switch.folder());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());

    const int threads = 8, perThread = 25;
    std::vector<std::thread> workers;
    std::atomic<int> reads{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            CountingObserver local;
            RDGroup zone = makeGroup(QString::number(3100 + t), true, false);
            m_fs->addGroup(zone);
            for (int i = 0; i < perThread; ++i) {
                m_fs->addDevice(makeDevice(QString::number(6100 + t * perThread + i), "D", "p"));
                RDGroup next = zone;
                next.rtpUrl = QStringLiteral("127.0.0.1:%1").arg(41000 + i);
                next.sipTrunkEnable = i % 2;
                m_fs->updateGroup(zone, next);
                zone = next;
                m_fs->addObserver(&local);
                reads += m_fs->deviceStatus().size() + m_fs->groupStatus().size() + 1;
                m_fs->removeObserver(&local);
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    EXPECT_GT(reads.load(), 0);
    // Every change must reach the switch; a lost one leaves the flags clear
    // and the switch without the device for good.
    auto missing = [&] {
        const QStringList users = known("users", "id");
        QStringList out;
        for (int n = 0; n < threads * perThread; ++n)
            if (!users.contains(QString::number(6100 + n)))
                out << QString::number(6100 + n);
        return out;
    };
    EXPECT_TRUE(PaTest::waitUntil([&] { return missing().isEmpty(); }, 60000)) << missing().join(",").toStdString();
    // Gateways arrive with the profile rescan, which may follow the reload
    // that brought the users in: wait for them as well.
    auto missingGateways = [&] {
        const QStringList gateways = known("gateways", "name");
        QStringList out;
        for (int t = 0; t < threads; ++t)
            if (!gateways.contains(QStringLiteral("ingwrtp%1").arg(3100 + t)))
                out << QString::number(3100 + t);
        return out;
    };
    EXPECT_TRUE(PaTest::waitUntil([&] { return missingGateways().isEmpty(); }, 60000))
        << missingGateways().join(",").toStdString();
}

// The written dialplans and scripts, run by the switch for inbound calls,
// report each call once with its values in the right places.
TEST_F(StandInTest, InboundCallsAreReportedThroughTheWrittenScripts)
{
    HttpCaptureListener http;
    ASSERT_GT(http.port(), 0);
    const RDGroup zone = makeGroup("3001", false, true); // trunk number +49303001
    {
        VelmarDB db(true);
        ASSERT_GT(db.insertDevice("Hall", "6001", "pw"), 0);
        ASSERT_GT(db.insertGroup(zone), 0);
    }
    configure(m_switch.folder(), 20000, 5000, http.port());
    ASSERT_TRUE(m_fs->start());
    ASSERT_TRUE(waitReady());

    // The script waits for the report before the call goes on, so the
    // console runs on another thread while this one serves the listener.
    auto call = [&](const QString &command) {
        QString answer;
        std::atomic<bool> done{false};
        std::thread t([&] {
            answer = m_switch.console(command);
            done = true;
        });
        PaTest::waitUntil([&] { return done.load(); }, 60000);
        t.join();
        return answer;
    };
    auto expectReport = [&](const QString &command, const char *type, const char *caller, const char *number) {
        SCOPED_TRACE(command.toStdString());
        const int before = http.forms().size();
        const QString answer = call(command);
        ASSERT_TRUE(answer.startsWith("+OK")) << answer.toStdString();
        ASSERT_TRUE(PaTest::waitUntil([&] { return http.forms().size() >= before + 1; }, 15000));
        EXPECT_EQ(http.forms().size(), before + 1);
        const QMap<QString, QString> q = http.forms().last();
        EXPECT_EQ(q.value("type"), type);
        EXPECT_EQ(q.value("caller"), caller);
        EXPECT_EQ(q.value("number"), number);
        EXPECT_EQ(q.value("conference"), "3001");
    };

    expectReport("test call 6001 3001", "internal", "6001", "3001");
    // A trunk caller picks its own caller id: whatever it holds, only the
    // characters of a SIP user part reach the report, and nothing in it is
    // ever run. Each hostile id would create its marker file if a shell saw it.
    QTemporaryDir marks;
    ASSERT_TRUE(marks.isValid());
    const QString m = marks.path();
    QString kept = m;
    kept.remove(QRegularExpression("[^0-9A-Za-z+*#._-]"));
    struct Hostile { QString caller; QString reported; };
    const Hostile hostile[] = {
        {"1;touch-x", "1touch-x"},
        {"1';touch '" + m + "/quote';'", "1touch" + kept + "quote"},
        {"1;touch " + m + "/semicolon", "1touch" + kept + "semicolon"},
        {"$(touch " + m + "/dollar)", "touch" + kept + "dollar"},
        {"`touch " + m + "/backtick`", "touch" + kept + "backtick"},
        {"+49 30\n;touch " + m + "/newline\n7", "+4930touch" + kept + "newline7"},
        {"\"+49\"&x=1\t\r", "+49x1"},
    };
    for (const Hostile &h : hostile) {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(h.caller));
        expectReport("test call " + encoded + " +49303001 profile=external src=127.0.0.1", "external",
                     h.reported.toUtf8().constData(), "+49303001");
    }
    EXPECT_TRUE(QDir(m).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The trunk number and the server address are matched literally: these
    // calls are never reported, so the next report is the next routed call.
    call("test call 555 49303001 profile=external src=127.0.0.1");
    call("test call 556 +49303001 profile=external src=127.0.0.2");
    call("test call 557 +4930300 profile=external src=127.0.0.1");
    expectReport("test call 558 +49303001 profile=external src=127.0.0.1", "external", "558", "+49303001");
}

// After a database import every stored device and zone is written again and
// the running switch is told on the next pass.
TEST_F(ManagerTest, ReloadConfigurationRewritesEverythingStored)
{
    QTemporaryDir sw;
    for (const char *sub : {"conf/directory", "conf/dialplan", "conf/sip_profiles", "scripts"})
        ASSERT_TRUE(QDir().mkpath(sw.path() + QLatin1Char('/') + QLatin1String(sub)));
    {
        VelmarDB db(true);
        ASSERT_GT(db.insertDevice("Hall", "6001", "pw"), 0);
        ASSERT_GT(db.insertGroup(makeGroup("3001", true, false)), 0);
    }
    configure(sw.path());
    m_fs->reloadConfiguration();
    for (const char *f : {"conf/directory/default/6001.xml", "conf/directory/default/4001.xml",
                          "conf/directory/default/5001.xml", "conf/directory/default/rtp3001.xml",
                          "conf/dialplan/public/rtp3001.xml", "conf/sip_profiles/internal/ingwrtp3001.xml"})
        EXPECT_TRUE(QFileInfo::exists(sw.path() + "/" + f)) << f;
    EXPECT_FALSE(QFileInfo::exists(sw.path() + "/conf/dialplan/public/voip3001.xml"));
    EXPECT_TRUE(m_fs->isReloadPending());
    EXPECT_TRUE(m_fs->isInternalRescanPending());
    EXPECT_TRUE(m_fs->isExternalRescanPending());
}

TEST(FSManagerSettings, CodecListIsNormalisedAndComparedNormalised)
{
    struct Case
    {
        const char *in, *out;
    } cases[] = {{"pcma,G722,foo", "PCMA,G722"}, {"opus", "OPUS"}, {"", ""}, {"foo", ""},
                 {",,pcmu,,", "PCMU"},       {"Opus,g722,PcMu,pcma", "OPUS,G722,PCMU,PCMA"}};
    for (const Case &c : cases)
        EXPECT_EQ(FSManager::normalizeCodecs(c.in), c.out) << c.in;

    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/conf"));
    FSManager *fs = FSManager::createInstance();
    // The HTTP port alone writes no script while no folder is set.
    fs->setHttpPort(9391);
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/scripts/call_conference.lua"));
    fs->setDirectory(tmp.path());
    fs->setNetwork("192.168.1.20", "255.255.255.0", 5060, false, "192.168.1.20", 5080, "pcma,G722,foo");
    EXPECT_EQ(fs->sipCodecs(), "PCMA,G722");
    EXPECT_TRUE(fs->isNetworkChanged("192.168.1.20", "255.255.255.0", 5060, false, "192.168.1.20", 5080,
                                     "pcma,G722,foo", 0, 0));
    EXPECT_FALSE(fs->isNetworkChanged("192.168.1.20", "255.255.255.0", 5060, false, "192.168.1.20", 5080,
                                      "PCMA,G722", 0, 0));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/scripts/call_conference.lua"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/conf/custom_configs/sip_configs.xml"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/conf/autoload_configs/acl.conf.xml"));
    FSManager::destroyInstance();
}

} // namespace
