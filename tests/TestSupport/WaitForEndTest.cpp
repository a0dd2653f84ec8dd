#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

// A process that ended while the event loop ran (in waitUntil, say) is no
// longer running, and QProcess::waitForFinished then answers false at once:
// a test that asked it would fail a run whose process did what it should.
TEST(WaitForEnd, AProcessWhoseEndTheEventLoopTookHasEnded)
{
    QProcess quick;
    quick.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(quick.waitForStarted(5000));
    ASSERT_TRUE(PaTest::waitUntil([&] { return quick.state() == QProcess::NotRunning; }, 10000));
    EXPECT_FALSE(quick.waitForFinished(100)) << "Qt now says an ended process has finished";
    EXPECT_TRUE(PaTest::waitForEnd(quick, 100));

    QProcess running;
    running.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted(5000));
    EXPECT_FALSE(PaTest::waitForEnd(running, 100));
    running.kill();
    EXPECT_TRUE(PaTest::waitForEnd(running, 5000));

    QProcess missing;
    missing.start(QStringLiteral("/nonexistent/program"), QStringList());
    EXPECT_FALSE(missing.waitForStarted(5000));
    EXPECT_FALSE(PaTest::waitForEnd(missing, 100));
}
