#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMap>
#include <QStringList>

#include <pthread.h>

#include <atomic>
#include <chrono>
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
            m_tid = PaTest::currentThreadId();
            m_ended = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        })
    {
    }
    ~LingeringThread() { m_thread.join(); }

    // Waits until the thread's run has ended; its kernel id.
    int waitForEnd() const
    {
        while (!m_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_tid;
    }

private:
    std::atomic<int> m_tid{0};
    std::atomic<bool> m_ended{false};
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
        ending.waitForEnd();
        ASSERT_EQ(PaTest::threadsLeft(before, 0).size(), 1) << "the thread was never listed";
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(PaTest::threadsLeft(before, 5000), QStringList());
        EXPECT_LT(clock.elapsed(), 4000) << "waited on after the thread had left";
    }

    LingeringThread staying("Staying", 2000);
    const int tid = staying.waitForEnd();
    QElapsedTimer clock;
    clock.start();
    const QStringList named = {QStringLiteral("%1 Staying").arg(tid)};
    EXPECT_EQ(PaTest::threadsLeft(before, 300), named);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 1500) << "waited past its bound";
}
