#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

namespace {

// A test binary's run ends with the code ctest shows as a skip only when
// every test that ran was skipped; a pass or a failure beside the skips
// ends it as GoogleTest says, and a failure is never taken for a skip, a
// skipped line in its output notwithstanding.
TEST(TestMainExit, OnlyARunOfSkipsEndsWithTheSkipCode)
{
    const struct
    {
        const char *filter;
        int code;
    } cases[] = {
        {"SkipChild.Skips", PaTest::kEveryTestSkipped},
        {"SkipChild.Skips:SkipChild.SkipsToo", PaTest::kEveryTestSkipped},
        {"SkipChild.Skips:SkipChild.Passes", 0},
        {"SkipChild.Skips:SkipChild.Fails", 1},
        {"SkipChild.EchoesASkippedRunAndFails", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(PaTest::binDir() + "/tests/skip_child", {QStringLiteral("--gtest_filter=") + c.filter});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), c.code) << output.toStdString();
    }
}

} // namespace
