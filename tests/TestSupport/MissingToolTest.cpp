/*
 * Checks PA_MISSING_TOOL by running a small function under a fake result reporter with the CI
 * variable set in turn to each value. With CI unset or "false", a missing tool must give a skip,
 * and with "true" or "TRUE" a fatal failure. Either way the message carries the reason, and the
 * function must return before its own checks. The reporter collects results only from the current
 * thread, and the CI variable is put back afterwards.
 */
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QByteArray>

#include <vector>

namespace {

// The ADD_FAILURE marks whether control got past the macro, so the results show whether the macro
// returned.
void needsTool(bool present)
{
    if (!present)
        PA_MISSING_TOOL() << "frobnicate is not installed";
    // The test's own checks, reached only when the tool is there.
    ADD_FAILURE() << "ran on";
}

// The results `needsTool` reports, with CI set to `ci` (unset when null).
std::vector<::testing::TestPartResult> resultsWith(const char *ci, bool present)
{
    // Whether CI was set is kept apart from its value, because a variable set to empty text
    // differs from one that is unset.
    const QByteArray saved = qgetenv("CI");
    const bool wasSet = qEnvironmentVariableIsSet("CI");
    if (ci)
        qputenv("CI", ci);
    else
        qunsetenv("CI");
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        needsTool(present);
    }
    if (wasSet)
        qputenv("CI", saved);
    else
        qunsetenv("CI");
    std::vector<::testing::TestPartResult> list;
    for (int i = 0; i < results.size(); ++i)
        list.push_back(results.GetTestPartResult(i));
    return list;
}

TEST(MissingTool, SkipsOutsideCiAndFailsInCiWithTheReason)
{
    const struct
    {
        const char *ci;
        ::testing::TestPartResult::Type expected;
    } cases[] = {
        {nullptr, ::testing::TestPartResult::kSkip},
        {"false", ::testing::TestPartResult::kSkip},
        {"true", ::testing::TestPartResult::kFatalFailure},
        {"TRUE", ::testing::TestPartResult::kFatalFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ci ? c.ci : "CI unset");
        const auto results = resultsWith(c.ci, false);
        // Exactly one result shows that the macro ended the function; a second result would come
        // from the ADD_FAILURE.
        ASSERT_EQ(results.size(), 1u) << "the test went on past the missing tool";
        EXPECT_EQ(results[0].type(), c.expected);
        EXPECT_THAT(results[0].message(), ::testing::HasSubstr("frobnicate is not installed"));
    }
}

TEST(MissingTool, ToolThereLetsTheTestRun)
{
    // Even in CI, a present tool lets the function go on, and its non-fatal ADD_FAILURE is the
    // only result.
    const auto results = resultsWith("true", true);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].type(), ::testing::TestPartResult::kNonFatalFailure);
    EXPECT_THAT(results[0].message(), ::testing::HasSubstr("ran on"));
}

} // namespace
