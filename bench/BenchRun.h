#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Runs the benchmarks and says, by the exit status, whether each measured
// what it is for: a benchmark that stopped with SkipWithError (its set-up
// failed, a tool it needs is missing, what it measures did not happen), a
// repetition that did so behind its benchmark's aggregates, or a filter that
// matched none makes the run exit 1, so a smoke run cannot pass on figures
// that were never taken.
class BenchRun
{
public:
    // Stops the benchmark with `why` unless `ok`: for a set-up that failed
    // and for work that did not happen. Returns `ok`, so a benchmark can
    // leave before it times anything.
    static bool check(benchmark::State &state, bool ok, const std::string &why)
    {
        if (!ok)
            state.SkipWithError(why.c_str());
        return ok;
    }
    // The same for a set-up shared by several benchmarks, which keeps what
    // went wrong (empty when nothing did) for each of them to report.
    static bool ready(benchmark::State &state, const std::string &failure)
    {
        return check(state, failure.empty(), failure);
    }

    // Reports only the aggregates of a repeated benchmark
    // (->Repetitions(n)->Apply(BenchRun::reportAggregatesOnly)), with a count
    // of the repetitions that measured something, so a repetition that failed
    // still fails the run. The library leaves such a repetition out of the
    // aggregates it shows, and shows nothing else; a benchmark that reports
    // aggregates only without that count fails the run.
    static void reportAggregatesOnly(benchmark::internal::Benchmark *b)
    {
        b->ReportAggregatesOnly(true)->ComputeStatistics(
            kMeasured, [](const std::vector<double> &measured) { return double(measured.size()); },
            benchmark::StatisticUnit::kPercentage);
    }

    // `afterRun` ends what the benchmarks shared (a program they talked to,
    // an open log) before the library shuts down.
    static int run(int argc, char **argv, const std::function<void()> &afterRun = {})
    {
        const std::string format = formatOf(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        CheckingReporter reporter(format);
        const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
        if (afterRun)
            afterRun();
        benchmark::Shutdown();
        for (const std::string &failure : reporter.failures())
            std::fprintf(stderr, "benchmark failed: %s\n", failure.c_str());
        if (ran == 0)
            std::fprintf(stderr, "no benchmark ran\n");
        return ran == 0 || !reporter.failures().empty() ? 1 : 0;
    }

private:
    // The library's own display (--benchmark_format), with a note of every
    // run that ended in an error.
    class CheckingReporter : public benchmark::BenchmarkReporter
    {
    public:
        explicit CheckingReporter(const std::string &format)
        {
            if (format == "json")
                m_display = std::make_unique<benchmark::JSONReporter>();
            else if (format == "csv")
                m_display = std::make_unique<benchmark::CSVReporter>();
            else
                m_display = std::make_unique<benchmark::ConsoleReporter>(
                    ::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                            : benchmark::ConsoleReporter::OO_None);
        }
        bool ReportContext(const Context &context) override
        {
            m_display->SetOutputStream(&GetOutputStream());
            m_display->SetErrorStream(&GetErrorStream());
            return m_display->ReportContext(context);
        }
        void ReportRuns(const std::vector<Run> &runs) override
        {
            std::vector<Run> shown;
            bool aggregates = false;
            bool counted = false;
            for (const Run &r : runs) {
                if (r.error_occurred)
                    m_failures.push_back(r.benchmark_name() + ": " + r.error_message);
                if (r.run_type != Run::RT_Aggregate) {
                    m_lastRepetitionsShown = r.run_name.str();
                    shown.push_back(r);
                    continue;
                }
                aggregates = true;
                if (r.aggregate_name != kMeasured) {
                    shown.push_back(r);
                    continue;
                }
                // The count of repetitions that measured something: for the
                // exit status only, not a figure.
                counted = true;
                const long measured = std::lround(r.real_accumulated_time);
                if (measured < r.repetitions) {
                    m_failures.push_back(r.run_name.str() + ": " + std::to_string(r.repetitions - measured) + " of "
                                         + std::to_string(r.repetitions) + " repetitions failed");
                }
            }
            // Aggregates alone, without the count, would hide a failed
            // repetition.
            if (aggregates && !counted && !runs.empty() && m_lastRepetitionsShown != runs.front().run_name.str()) {
                m_failures.push_back(runs.front().run_name.str()
                                     + ": reports aggregates only without BenchRun::reportAggregatesOnly, so a "
                                       "failed repetition would not show");
            }
            m_display->ReportRuns(shown);
        }
        void Finalize() override { m_display->Finalize(); }
        const std::vector<std::string> &failures() const { return m_failures; }

    private:
        std::unique_ptr<benchmark::BenchmarkReporter> m_display;
        std::vector<std::string> m_failures;
        std::string m_lastRepetitionsShown;
    };

    static constexpr const char *kMeasured = "measured";

    static std::string formatOf(int argc, char **argv)
    {
        const char *flag = "--benchmark_format=";
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return argv[i] + std::strlen(flag);
        }
        return "console";
    }
};
