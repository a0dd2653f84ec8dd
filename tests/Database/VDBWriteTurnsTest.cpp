// Writers of one process on connections of their own, at a file with a
// rollback journal: one that waits for the write lock sleeps until it is let
// go, and one refused while it waits gives its place up at once.
#include "DatabaseTestSupport.h"
#include "VDBReserve.h"
#include "VDBWriteTurns.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

// A raw connection opened through the turns, waiting up to `timeoutMs`.
class Connection
{
public:
    Connection(const QString &path, int timeoutMs)
    {
        const QByteArray uri = VDBWriteTurns::uri(path).toUtf8();
        m_rc = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                               nullptr);
        if (m_rc == SQLITE_OK && !VDBWriteTurns::attach(m_db, timeoutMs))
            m_rc = SQLITE_MISUSE;
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_rc == SQLITE_OK; }
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    sqlite3 *m_db = nullptr;
    int m_rc = SQLITE_ERROR;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class VDBWriteTurnsTest : public DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(VDB::dataDir()));
        m_path = dataPath(QStringLiteral("turns.db"));
        Connection setup(m_path, 1000);
        ASSERT_TRUE(setup.isOpen()) << setup.error().toStdString();
        ASSERT_EQ(setup.exec("PRAGMA journal_mode=TRUNCATE; create table t(x)"), SQLITE_OK)
            << setup.error().toStdString();
    }

    void TearDown() override
    {
        // Writes taken again for the tests after, whatever this one left.
        VDBReserve::take(VDBReserve::kBytes);
        EXPECT_FALSE(VDBReserve::writesHeld());
        DataDirTest::TearDown();
    }

    QString m_path;
};

} // namespace

// While another connection holds the write lock for a second, a writer
// waiting its turn looks again only when a lock is let go or every few
// milliseconds: it spends a small part of that second on the processor, and
// gets the lock once it is let go.
TEST_F(VDBWriteTurnsTest, AWriterWaitingForTheLockSleepsUntilItIsLetGo)
{
    Connection holder(m_path, 5000);
    ASSERT_EQ(holder.exec("BEGIN IMMEDIATE; insert into t values(1)"), SQLITE_OK) << holder.error().toStdString();

    int rc = -1;
    double cpu = -1;
    std::chrono::milliseconds waited{0};
    std::thread writer([&] {
        Connection waiter(m_path, 5000);
        const double cpuBefore = threadCpuSeconds();
        const Clock::time_point start = Clock::now();
        rc = waiter.exec("BEGIN IMMEDIATE; insert into t values(2); COMMIT");
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        cpu = threadCpuSeconds() - cpuBefore;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(holder.exec("COMMIT"), SQLITE_OK) << holder.error().toStdString();
    writer.join();

    EXPECT_EQ(rc, SQLITE_OK);
    EXPECT_GE(waited.count(), 800);
    EXPECT_LT(cpu, 0.25) << "seconds on the processor while waiting " << waited.count() << " ms";
    EXPECT_EQ(DbTest::scalar(m_path, QStringLiteral("select group_concat(x) from t")), QStringLiteral("1,2"));
}

// A writer waiting its turn that is refused because writes are held (the
// room kept for a start was given up) leaves the line with its refusal: the
// next writer, once writes are taken again, gets the lock at once instead of
// waiting for the refused one to count as gone.
TEST_F(VDBWriteTurnsTest, AWriterRefusedWhileWaitingLeavesTheLineAtOnce)
{
    Connection holder(m_path, 5000);
    ASSERT_EQ(holder.exec("BEGIN IMMEDIATE; insert into t values(1)"), SQLITE_OK) << holder.error().toStdString();

    // Open until the end: a connection that closes leaves the line anyway.
    Connection waiter(m_path, 5000);
    int rc = -1;
    std::thread writer([&] { rc = waiter.exec("BEGIN IMMEDIATE; insert into t values(2); COMMIT"); });
    // The writer waits in line, then the holder's write gives the room up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    VDBReserve::giveUpForWrite(m_path + QStringLiteral("-journal"));
    writer.join();
    EXPECT_EQ(rc & 0xff, SQLITE_FULL);

    // The holder's write ends, which takes the room again: writes are taken.
    ASSERT_EQ(holder.exec("COMMIT"), SQLITE_OK) << holder.error().toStdString();
    ASSERT_TRUE(VDBReserve::isWhole());
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(holder.exec("BEGIN IMMEDIATE; insert into t values(3); COMMIT"), SQLITE_OK)
        << holder.error().toStdString();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 300);
    EXPECT_EQ(DbTest::scalar(m_path, QStringLiteral("select group_concat(x) from t")), QStringLiteral("1,3"));
}
