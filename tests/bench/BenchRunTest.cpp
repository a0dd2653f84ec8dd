/*
 * Tests BenchRun::run by running the registered Google Benchmark cases under a name filter and
 * checking its exit code and printed output. The benchmarks report failures through
 * BenchRun::check inside the timing loop or BenchRun::ready before it. runFiltered resets the
 * shared call counter before every run, so each test counts repetitions from zero.
 */
#include "BenchRun.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts the calls of each benchmark below, so one of them can fail its
// second repetition only.
int s_calls = 0;

void BM_SecondRepetitionFails(benchmark::State &state)
{
    // With Repetitions(3) the counter reaches 1, 2 and 3, so only the second repetition fails its
    // check.
    const bool fails = ++s_calls == 2;
    for (auto _ : state) {
        if (!BenchRun::check(state, !fails, "the set-up failed"))
            break;
    }
}
BENCHMARK(BM_SecondRepetitionFails)->Iterations(5)->Repetitions(3)->Apply(BenchRun::reportAggregatesOnly);
// The library's own aggregates-only report, which shows no failed repetition.
BENCHMARK(BM_SecondRepetitionFails)->Name("LibraryAggregates")->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_EveryRepetitionMeasures(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(s_calls);
}
BENCHMARK(BM_EveryRepetitionMeasures)->Iterations(5)->Repetitions(3)->Apply(BenchRun::reportAggregatesOnly);

std::string s_sharedFailure;

void BM_SharedSetUp(benchmark::State &state)
{
    if (!BenchRun::ready(state, s_sharedFailure))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(s_calls);
}
BENCHMARK(BM_SharedSetUp)->Iterations(5);

struct Outcome
{
    int exitCode;
    std::string output;
};

Outcome runFiltered(const std::string &filter)
{
    // Earlier runs in the same process have already incremented the counter, so without this reset
    // the second repetition would not see 2.
    s_calls = 0;
    std::vector<std::string> args = {"bench", "--benchmark_filter=" + filter};
    std::vector<char *> argv;
    // argv holds pointers into the strings in args, so args must stay alive until run returns.
    for (std::string &a : args)
        argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exitCode = BenchRun::run(int(argv.size()), argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    // Stdout comes first and stderr after it, so a test can find a message from either stream in
    // one search.
    return {exitCode, out + testing::internal::GetCapturedStderr()};
}

TEST(BenchRunTest, RunFailsWhenARepetitionBehindTheAggregatesFailed)
{
    const Outcome o = runFiltered("^BM_SecondRepetitionFails/");
    EXPECT_EQ(o.exitCode, 1) << o.output;
    EXPECT_NE(o.output.find("1 of 3 repetitions failed"), std::string::npos) << o.output;
    // The aggregates of the two that measured are still shown.
    EXPECT_NE(o.output.find("BM_SecondRepetitionFails/iterations:5/repeats:3_mean"), std::string::npos) << o.output;
}

TEST(BenchRunTest, AggregatesOnlyWithoutTheCountFailTheRun)
{
    const Outcome o = runFiltered("^LibraryAggregates/");
    EXPECT_EQ(o.exitCode, 1) << o.output;
    EXPECT_NE(o.output.find("LibraryAggregates/iterations:5/repeats:3: reports aggregates only"), std::string::npos) << o.output;
}

TEST(BenchRunTest, RepetitionsThatAllMeasuredPassAndShowOnlyTheirFigures)
{
    const Outcome o = runFiltered("^BM_EveryRepetitionMeasures/");
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("BM_EveryRepetitionMeasures/iterations:5/repeats:3_mean"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("measured"), std::string::npos) << o.output;
}

TEST(BenchRunTest, SharedSetUpThatFailedFailsTheRun)
{
    s_sharedFailure = "cannot open /missing/file";
    const Outcome failed = runFiltered("^BM_SharedSetUp/");
    s_sharedFailure.clear();
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_NE(failed.output.find("BM_SharedSetUp/iterations:5: cannot open /missing/file"), std::string::npos) << failed.output;
    EXPECT_EQ(runFiltered("^BM_SharedSetUp/").exitCode, 0);
}

} // namespace
