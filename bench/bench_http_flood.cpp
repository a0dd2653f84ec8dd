// HTTP server under a connection flood: the time a real "/action" takes to
// be answered while hundreds of idle or half-sent connections, opened just
// before it, are held open by another host. The answer comes from the
// program's own route (the central object starting zone 3001 on a running
// switch), and each one must have left its event-log record.
#include "BenchQuietMain.h"
#include "BenchSmoke.h"
#include "PALogDB.h"
#include "WSRawClient.h"
#include "support/ProgramWithSwitch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// True once `b` holds a whole answer (head and the body its length gives).
bool wholeAnswer(const std::string &b)
{
    const size_t end = b.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    const size_t field = b.find("Content-Length:");
    if (field == std::string::npos || field > end)
        return true;
    return b.size() >= end + 4 + std::stoul(b.substr(field + 15, end - field - 15));
}

void BM_HttpActionUnderIdleFlood(benchmark::State &state)
{
    const int flood = int(state.range(0));
    PaBench::ProgramWithSwitch program;
    if (program.error()) {
        state.SkipWithError(program.error());
        return;
    }
    const int port = program.httpPort();
    const long long rowsBefore = PaBench::ProgramWithSwitch::logRows();
    long long started = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<PaTest::WSRawClient>> attackers;
        for (int i = 0; i < flood; ++i) {
            attackers.push_back(std::make_unique<PaTest::WSRawClient>(port, 0, false));
            if (i % 2)
                attackers.back()->sendAll("GET /action?zone=3001 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        const auto t0 = std::chrono::steady_clock::now();
        PaTest::WSRawClient real(port);
        real.sendAll("GET /action?zone=3001&operation=" + std::string(started % 2 ? "stop" : "start")
                     + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const bool answered = real.readUntil(wholeAnswer, 30000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string status = real.buffer.substr(0, real.buffer.find('\r'));
        if (!answered || status.find(" 200 ") == std::string::npos) {
            const std::string got = "no answer after " + std::to_string(int(seconds * 1000)) + " ms; got \""
                                    + status + "\"";
            state.SkipWithError(got.c_str());
            return;
        }
        ++started;
        state.SetIterationTime(seconds);
        attackers.clear();
    }
    // An answer without its record was not the route's work.
    PALogDB::flushLog();
    const long long rows = PaBench::ProgramWithSwitch::logRows() - rowsBefore;
    if (rows < started) {
        const std::string missing = std::to_string(started - rows) + " answered starts and stops left no record";
        state.SkipWithError(missing.c_str());
        return;
    }
    state.counters["flood"] = flood;
}
BENCHMARK(BM_HttpActionUnderIdleFlood)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(BenchSmoke::count(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksQuietly(argc, argv);
}
