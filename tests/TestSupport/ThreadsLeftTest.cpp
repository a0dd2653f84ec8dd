#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMap>
#include <QStringList>

#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// A thread named `name` that says it has ended its run, then stays in the
// process for `lingerMs` more, as a thread does between its QThread's
// finished and the system taking it down (on a busy machine, for a while).
class LingeringThread
{
public:
    LingeringThread(const char *name, int lingerMs)
        : m_thread([this, name, lingerMs] {
            ::pthread_setname_np(::pthread_self(), name);
            m_ended.set_value(PaTest::currentThreadId());
            std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        })
    {
    }
    ~LingeringThread() { m_thread.join(); }

    // Waits, for 10 s at most, until the thread's run has ended; its kernel
    // id, or 0 when it never ended.
    int waitForEnd()
    {
        std::future<int> ended = m_ended.get_future();
        return ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? ended.get() : 0;
    }

private:
    std::promise<int> m_ended;
    std::thread m_thread;
};

} // namespace

// A thread whose run ended is still listed until it leaves: the check waits
// for it, and a thread that outstays the bound is named with its id.
TEST(ThreadsLeft, AThreadThatEndedIsWaitedForAndOneThatStaysIsNamed)
{
    const QMap<int, QString> before = PaTest::processThreads();
    {
        LingeringThread ending("EndingSlowly", 400);
        ASSERT_NE(ending.waitForEnd(), 0) << "the thread's run never ended";
        ASSERT_EQ(PaTest::threadsLeft(before, 0).size(), 1) << "the thread was never listed";
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(PaTest::threadsLeft(before, 5000), QStringList());
        EXPECT_LT(clock.elapsed(), 4000) << "waited on after the thread had left";
    }

    LingeringThread staying("Staying", 2000);
    const int tid = staying.waitForEnd();
    ASSERT_NE(tid, 0) << "the thread's run never ended";
    QElapsedTimer clock;
    clock.start();
    const QStringList named = {QStringLiteral("%1 Staying").arg(tid)};
    EXPECT_EQ(PaTest::threadsLeft(before, 300), named);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 1500) << "waited past its bound";
}
