#include "TestPorts.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

using PaTest::TestPorts;

namespace {

// Holders share a private lock file and a pool of ports this process took
// from the real allocator, so neither side meets other suites' ports.
class TestPortsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_pool = TestPorts::take(m_poolSize, m_poolAlign);
        ASSERT_NE(m_pool, 0) << "no run of free ports for the pool";
    }
    void TearDown() override
    {
        for (auto &holder : m_holders) {
            holder->kill();
            holder->waitForFinished(5000);
        }
        TestPorts::release(m_pool, m_poolSize);
    }

    // Starts a holder asking for `count` ports from a multiple of `align`,
    // on the private lock file or on the one every test shares; with
    // `refuseCreate`, every open of the holder that asks to create a file is
    // refused (port_holder's PA_PORT_HOLDER_REFUSE_CREATE).
    QProcess *startHolder(int count, int align, bool sharedLockFile = false, bool refuseCreate = false)
    {
        QProcessEnvironment env = poolEnvironment(sharedLockFile);
        if (refuseCreate)
            env.insert("PA_PORT_HOLDER_REFUSE_CREATE", "1");
        return startHolder({QString::number(count), QString::number(align)}, env);
    }
    // A holder taking the runs `runs` (count, align, count, align...) one
    // after another, each held on.
    QProcess *startHolder(const QStringList &runs, const QProcessEnvironment &env)
    {
        auto holder = std::make_unique<QProcess>();
        holder->setProcessEnvironment(env);
        holder->start(PaTest::binDir() + "/tests/port_holder", runs);
        m_holders.push_back(std::move(holder));
        return m_holders.back().get();
    }

    // The environment of a process that takes its ports from the pool.
    QProcessEnvironment poolEnvironment(bool sharedLockFile = false) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!sharedLockFile)
            env.insert("PA_TEST_PORT_LOCK", m_dir.filePath("ports.lock"));
        env.insert("PA_TEST_PORT_POOL", QStringLiteral("%1-%2").arg(m_pool).arg(m_pool + m_poolSize - 1));
        env.insert("PA_TEST_PORT_WAIT", QString::number(m_waitSeconds));
        return env;
    }

    // The first port a holder took; -1 when it never said.
    static int firstPort(QProcess *holder)
    {
        if (!PaTest::waitUntil([holder] { return holder->canReadLine() || holder->state() == QProcess::NotRunning; },
                               10000))
            return -1;
        bool ok = false;
        const int port = holder->readLine().trimmed().toInt(&ok);
        return ok ? port : -1;
    }

    // What a holder that got no port said before it ended: the allocator
    // aborts it with the reason. Empty when it took ports or did not end.
    static QString failure(QProcess *holder)
    {
        if (!holder->waitForFinished(m_waitSeconds * 1000 + 10000) || holder->exitStatus() != QProcess::CrashExit)
            return QString();
        return QString::fromLocal8Bit(holder->readAllStandardError());
    }

    // How long a holder waits for a run to come free.
    static constexpr int m_waitSeconds = 1;
    int m_poolSize = 8;
    int m_poolAlign = 8;
    QTemporaryDir m_dir;
    int m_pool = 0;
    std::vector<std::unique_ptr<QProcess>> m_holders;
};

TEST_F(TestPortsTest, ProcessesStartedTogetherShareNoPort)
{
    // Four runs of two fill the pool exactly; all start at once, so each
    // takes its run while the others are taking theirs.
    std::vector<QProcess *> holders;
    for (int i = 0; i < m_poolSize / 2; ++i)
        holders.push_back(startHolder(2, 2));
    std::set<int> ports;
    for (QProcess *holder : holders) {
        const int first = firstPort(holder);
        ASSERT_GT(first, 0) << "a holder got no run";
        ASSERT_EQ(first % 2, 0);
        ASSERT_GE(first, m_pool);
        ASSERT_LT(first + 1, m_pool + m_poolSize);
        EXPECT_TRUE(ports.insert(first).second && ports.insert(first + 1).second) << "port " << first << " twice";
    }
    EXPECT_EQ(ports.size(), size_t(m_poolSize));
    // With the pool all held, one more asker waits, then fails saying so.
    EXPECT_THAT(failure(startHolder(1, 1)).toStdString(),
                ::testing::HasSubstr("no run of 1 free ports from a multiple of 1 in the pool"));
}

TEST_F(TestPortsTest, AnAskerWaitsForTheRunsOfAHolderThatDied)
{
    QProcess *all = startHolder(m_poolSize, 1);
    ASSERT_EQ(firstPort(all), m_pool);
    QProcess *asker = startHolder(2, 2);
    ASSERT_TRUE(asker->waitForStarted(5000));
    EXPECT_FALSE(asker->waitForReadyRead(300)) << "said " << asker->readAll().toStdString() << " of a held pool";
    EXPECT_EQ(asker->state(), QProcess::Running) << asker->readAllStandardError().toStdString();

    // Killed, as a crashed test is: nothing of it gives the ports back.
    all->kill();
    ASSERT_TRUE(all->waitForFinished(5000));
    const int port = firstPort(asker);
    EXPECT_GE(port, m_pool);
    EXPECT_LT(port + 1, m_pool + m_poolSize);
}

TEST_F(TestPortsTest, ALockFileThatCannotBeOpenedFailsTheAskerSayingWhichAndWhy)
{
    // A folder where the lock file should be, as a file that cannot be
    // opened is: the asker ends at once with the path and the reason
    // instead of going on without ports.
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PA_TEST_PORT_LOCK", m_dir.path());
    holder.setProcessEnvironment(env);
    holder.start(PaTest::binDir() + "/tests/port_holder", {"1", "1"});
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(holder.readAllStandardOutput().isEmpty());
    EXPECT_THAT(holder.readAllStandardError().toStdString(),
                ::testing::HasSubstr("cannot open the port lock file " + m_dir.path().toStdString() + ": Is a directory"));
}

TEST_F(TestPortsTest, ALockFileAnotherUserMadeIsOpenedAsItIs)
{
    // Made before by another user's run: the allocator opens it without
    // asking to create it, which a sticky, world-writable folder refuses
    // for a file of someone else's (fs.protected_regular) even though the
    // file itself is open to everyone. Where the setting is off (or the test
    // cannot make a file of another user) the kernel lets either open
    // through, so the holder refuses every open that asks to create a file,
    // as the kernel does with the setting on.
    const QString path = m_dir.filePath("ports.lock");
    {
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther));
    ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 01777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.toLocal8Bit().constData(), 65534, 65534), 0);
    }
    QProcess *holder = startHolder(1, 1, false, true);
    const int port = firstPort(holder);
    EXPECT_GE(port, m_pool) << holder->readAllStandardError().toStdString();
    EXPECT_LT(port, m_pool + m_poolSize);

    // The refusal is in force: a holder that must make the lock file fails.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THAT(failure(startHolder(1, 1, false, true)).toStdString(),
                ::testing::HasSubstr("cannot open the port lock file " + path.toStdString() + ": Permission denied"));
}

TEST_F(TestPortsTest, PortsHeldHereAreOfferedToNoOtherProcessUntilGivenBack)
{
    std::set<int> seen;
    for (int i = 0; i < 50; ++i) {
        const int port = TestPorts::take();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(seen.insert(port).second) << "port " << port << " handed out twice";
        EXPECT_TRUE(port < m_pool || port >= m_pool + m_poolSize) << "port " << port << " of the held pool";
    }
    for (int port : seen)
        TestPorts::release(port);

    // The pool is held by this process in the shared lock file.
    EXPECT_THAT(failure(startHolder(1, 1, true)).toStdString(), ::testing::HasSubstr("no run of 1 free ports"));
    TestPorts::release(m_pool, m_poolSize);
    EXPECT_EQ(firstPort(startHolder(m_poolSize, 1, true)), m_pool);
}

// A process asking for a run that cannot fit beside the ports it holds
// itself would wait for itself, holding them from everyone else all the
// while: it fails within moments, saying so. One whose run is held by
// another process waits for it as before.
TEST_F(TestPortsTest, ARunThatCannotFitBesideTheAskersOwnPortsFailsAtOnce)
{
    // Long enough that a wait to the end cannot pass for failing at once.
    QProcessEnvironment env = poolEnvironment();
    env.insert("PA_TEST_PORT_WAIT", "60");

    // Six of the eight ports, then four more: no run of four in the pool
    // misses the first six.
    QProcess *greedy = startHolder({"6", "2", "4", "2"}, env);
    EXPECT_GE(firstPort(greedy), m_pool);
    ASSERT_TRUE(greedy->waitForFinished(15000)) << "still waiting for a run beside its own six ports";
    EXPECT_EQ(greedy->exitStatus(), QProcess::CrashExit);
    EXPECT_THAT(greedy->readAllStandardError().toStdString(),
                ::testing::HasSubstr("no run of 4 ports from a multiple of 2 fits the pool "
                                     + std::to_string(m_pool) + "-" + std::to_string(m_pool + m_poolSize - 1)
                                     + " beside the 6 ports this process holds"));

    // Half the pool held by another: the other half takes the asker's two,
    // and its four wait for the half that is not its own.
    QProcess *half = startHolder({"4", "4"}, env);
    const int halfFirst = firstPort(half);
    ASSERT_GE(halfFirst, m_pool);
    QProcess *asker = startHolder({"2", "2", "4", "4"}, env);
    EXPECT_GE(firstPort(asker), m_pool);
    EXPECT_FALSE(asker->waitForReadyRead(3000)) << "took " << asker->readAll().toStdString() << " of a held half";
    EXPECT_EQ(asker->state(), QProcess::Running) << asker->readAllStandardError().toStdString();
    half->kill();
    ASSERT_TRUE(half->waitForFinished(5000));
    EXPECT_EQ(firstPort(asker), halfFirst);
}

// Runs of sixteen ports or more are packed from the bottom of the pool, so
// the room they leave stays in one piece: placed anywhere, two of them would
// mostly cut a pool of 64 so that no run of 32 is left.
class TestPortsLongRunTest : public TestPortsTest
{
protected:
    TestPortsLongRunTest()
    {
        m_poolSize = 64;
        m_poolAlign = 2;
    }
};

TEST_F(TestPortsLongRunTest, LongRunsLeaveTheRestInOnePiece)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QProcess *a = startHolder(16, 2);
        ASSERT_GT(firstPort(a), 0);
        QProcess *b = startHolder(16, 2);
        ASSERT_GT(firstPort(b), 0);
        QProcess *longest = startHolder(32, 2);
        EXPECT_GT(firstPort(longest), 0) << "no run of 32 left beside two of 16";
        for (QProcess *holder : {a, b, longest}) {
            holder->kill();
            holder->waitForFinished(5000);
        }
    }
}

// A test binary runs many tests one after another, and --gtest_repeat runs
// them again: what each test and each suite took must go back when it ends,
// or a long run drains the pool however large it is. The child's pool of
// four fits its suite's port and one test's three.
class TestPortsScopeTest : public TestPortsTest
{
protected:
    TestPortsScopeTest()
    {
        m_poolSize = 4;
        m_poolAlign = 4;
    }
};

TEST_F(TestPortsScopeTest, ARepeatedTestBinaryHoldsOnlyWhatItsRunningTestAndSuiteTook)
{
    QProcess child;
    child.setProcessEnvironment(poolEnvironment());
    child.start(PaTest::binDir() + "/tests/port_scopes_child", {"--gtest_repeat=20"});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

} // namespace
