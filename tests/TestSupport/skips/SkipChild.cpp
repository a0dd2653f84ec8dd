// A test binary of its own for the test main's exit code, run by the
// helpers' tests with a filter that picks which of its tests run: ones that
// skip, one that passes, one that fails, and one that fails after echoing a
// skipped line, as a test that runs its own binary again prints.
#include <gtest/gtest.h>

#include <iostream>

namespace {

TEST(SkipChild, Skips)
{
    GTEST_SKIP() << "nothing to run here";
}

TEST(SkipChild, SkipsToo)
{
    GTEST_SKIP() << "nor here";
}

TEST(SkipChild, Passes)
{
    SUCCEED();
}

TEST(SkipChild, Fails)
{
    ADD_FAILURE() << "fails on purpose";
}

TEST(SkipChild, EchoesASkippedRunAndFails)
{
    std::cout << "[  SKIPPED ] SkipChild.InnerRun (0 ms)\n";
    ADD_FAILURE() << "fails after echoing a skipped run";
}

} // namespace
