#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Runs the benchmarks and says, by the exit status, whether each measured
// what it is for: a benchmark that stopped with SkipWithError (its set-up
// failed, a tool it needs is missing, what it measures did not happen) or a
// filter that matched none makes the run exit 1, so a smoke run cannot pass
// on figures that were never taken.
class BenchRun
{
public:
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
            for (const Run &r : runs) {
                if (r.error_occurred)
                    m_failures.push_back(r.benchmark_name() + ": " + r.error_message);
            }
            m_display->ReportRuns(runs);
        }
        void Finalize() override { m_display->Finalize(); }
        const std::vector<std::string> &failures() const { return m_failures; }

    private:
        std::unique_ptr<benchmark::BenchmarkReporter> m_display;
        std::vector<std::string> m_failures;
    };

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
