// HTTP server figures: requests per second and latency percentiles with 100
// concurrent keep-alive clients on loopback, answered by a minimal static
// observer (the baseline that any route's own cost adds to), and by the
// central object's "/action" route starting a zone on a running switch; and
// a zone's live stream with hundreds of listeners while the zone-control
// routes are asked.
#include "AppWebSocketClient.h"
#include "BenchQtMain.h"
#include "BenchSmoke.h"
#include "PALogDB.h"
#include "PASipDevice.h"
#include "PASipManager.h"
#include "PlatformDescriptorLimit.h"
#include "PlatformThreadStats.h"
#include "RDConfigure.h"
#include "RDHttpBaseRequest.h"
#include "RDHttpConnection.h"
#include "RDHttpStreamServer.h"
#include "RDHttpTextResponse.h"
#include "SipPayload.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"
#include "TestPorts.h"
#include "support/ProgramWithSwitch.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every request is logged; the figures are about the server, not the console.
const bool g_quiet = [] {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return true;
}();

class StaticObserver : public RDHttpStreamServerObserver
{
public:
    void handleRequest(RDHttpStreamServer *, RDHttpConnection *connection, RDHttpBaseRequest *) override
    {
        RDHttpTextResponse response;
        response.setJson("{\"result\":\"ok\"}");
        connection->sendResponse(response);
    }
};

int freePort()
{
    return PaTest::TestPorts::take();
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// What one round of clients measured.
struct Round {
    std::vector<double> latencies; // µs, one per timed request
    long long answered = 0;        // every answered request, warm-up included
    double seconds = 0;
    bool failed = false;
};

// One kept-alive client connection of a round.
struct Client {
    int fd = -1;
    std::string buf;
    int sent = 0; // requests sent, warm-up included
    std::chrono::steady_clock::time_point t0;
};

// `clients` kept-alive connections each send `perClient` requests one after
// another, all at once, cycling through `requests`. A few loader threads
// drive the connections with poll(), as load generators do: one thread per
// client would compete with the server for the processors, and the figures
// would then measure the clients' own scheduling as much as the server.
Round runRound(int port, int clients, int perClient, const std::vector<std::string> &requests)
{
    Round round;
    std::vector<Client> conns(static_cast<size_t>(clients));
    for (Client &c : conns) {
        c.fd = connectTo(port);
        if (c.fd < 0) {
            round.failed = true;
            for (Client &open : conns)
                if (open.fd >= 0)
                    ::close(open.fd);
            return round;
        }
    }
    const int loaders = std::min(clients, 4);
    std::vector<std::vector<double>> perLoader(static_cast<size_t>(loaders));
    std::atomic<long long> answered {0};
    std::atomic<int> failures {0};
    // Every connection answers one request before the timed ones: the
    // figures are for kept-alive connections, not for connection set-up.
    std::mutex startLock;
    std::condition_variable startChanged;
    int ready = 0;
    bool go = false;
    auto drive = [&](int loader, bool timed, int total) {
        std::vector<Client *> mine;
        for (size_t i = static_cast<size_t>(loader); i < conns.size(); i += static_cast<size_t>(loaders))
            mine.push_back(&conns[i]);
        auto sendNext = [&](Client &c) {
            // The warm-up sends the first request; the timed ones cycle from it.
            const int turn = c.sent == 0 ? 0 : c.sent - 1;
            const std::string &request = requests[static_cast<size_t>(turn) % requests.size()];
            c.t0 = std::chrono::steady_clock::now();
            ++c.sent;
            return ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        };
        int busy = 0;
        for (Client *c : mine) {
            if (!sendNext(*c))
                return false;
            ++busy;
        }
        std::vector<pollfd> fds(mine.size());
        char tmp[4096];
        while (busy > 0) {
            for (size_t i = 0; i < mine.size(); ++i)
                fds[i] = {mine[i]->fd, POLLIN, 0};
            if (::poll(fds.data(), fds.size(), 20000) <= 0)
                return false;
            for (size_t i = 0; i < mine.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Client &c = *mine[i];
                const ssize_t n = ::recv(c.fd, tmp, sizeof tmp, MSG_DONTWAIT);
                if (n <= 0)
                    return false;
                c.buf.append(tmp, static_cast<size_t>(n));
                // Answers have a 15-byte body.
                const size_t end = c.buf.find("\r\n\r\n");
                if (end == std::string::npos || c.buf.size() < end + 4 + 15)
                    continue;
                c.buf.erase(0, end + 4 + 15);
                ++answered;
                if (timed)
                    perLoader[static_cast<size_t>(loader)].push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c.t0).count());
                if (c.sent < total) {
                    if (!sendNext(c))
                        return false;
                } else {
                    --busy;
                }
            }
        }
        return true;
    };
    std::vector<std::thread> threads;
    for (int l = 0; l < loaders; ++l) {
        threads.emplace_back([&, l] {
            const bool warm = drive(l, false, 1);
            if (!warm)
                ++failures;
            {
                std::unique_lock<std::mutex> lock(startLock);
                ++ready;
                startChanged.notify_all();
                startChanged.wait(lock, [&] { return go; });
            }
            if (warm && !drive(l, true, 1 + perClient))
                ++failures;
        });
    }
    {
        std::unique_lock<std::mutex> lock(startLock);
        startChanged.wait(lock, [&] { return ready == loaders; });
        go = true;
    }
    startChanged.notify_all();
    const auto begin = std::chrono::steady_clock::now();
    for (auto &t : threads)
        t.join();
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (Client &c : conns)
        ::close(c.fd);
    round.failed = failures > 0;
    round.answered = answered;
    for (auto &v : perLoader)
        round.latencies.insert(round.latencies.end(), v.begin(), v.end());
    return round;
}

double percentile(std::vector<double> values, int percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<size_t>(percent) / 100];
}

// Figures over every iteration: requests per second, p50 and p99.
void runClients(benchmark::State &state, int port, int clients, int perClient, const std::string &request)
{
    std::vector<double> latencies;
    double seconds = 0;
    for (auto _ : state) {
        const Round round = runRound(port, clients, perClient, {request});
        if (round.failed) {
            state.SkipWithError("a client failed");
            break;
        }
        seconds += round.seconds;
        latencies.insert(latencies.end(), round.latencies.begin(), round.latencies.end());
    }
    if (latencies.empty())
        return;
    state.counters["req_per_s"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["p50_us"] = percentile(latencies, 50);
    state.counters["p99_us"] = percentile(latencies, 99);
}

const std::string kActionRequest = "GET /action?zone=3001&operation=start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Connection: keep-alive\r\n\r\n";

const std::string kStopRequest = "GET /action?zone=3001&operation=stop HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Connection: keep-alive\r\n\r\n";

// The minimal server: answers every request at once from the connection's
// thread. Its latency is what any route's own cost adds to.
class StaticServer
{
public:
    explicit StaticServer(int clients)
    {
        m_server.setObserver(&m_observer);
        RDHttpServerConfigure config;
        config.host = "127.0.0.1";
        config.maxConnections = clients + 8;
        for (int i = 0; i < 20 && !m_started; ++i) {
            config.port = freePort();
            m_server.setConfigure(config);
            m_started = m_server.start() == 0;
        }
        m_port = config.port;
    }
    ~StaticServer() { m_server.stop(); }
    bool started() const { return m_started; }
    int port() const { return m_port; }

private:
    StaticObserver m_observer;
    RDHttpStreamServer m_server;
    bool m_started = false;
    int m_port = 0;
};

void BM_HttpKeepAliveStaticAnswer(benchmark::State &state)
{
    const int clients = static_cast<int>(state.range(0));
    StaticServer server(clients);
    if (!server.started()) {
        state.SkipWithError("server did not start");
        return;
    }
    runClients(state, server.port(), clients, BenchSmoke::size(20, 2), kActionRequest);
}
BENCHMARK(BM_HttpKeepAliveStaticAnswer)->Arg(64)->Arg(100)->Iterations(BenchSmoke::count(5))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpKeepAliveActionStart(benchmark::State &state)
{
    const int clients = static_cast<int>(state.range(0));
    PaBench::ProgramWithSwitch program;
    if (program.error()) {
        state.SkipWithError(program.error());
        return;
    }
    const long long before = PaBench::ProgramWithSwitch::logRows();
    runClients(state, program.httpPort(), clients, BenchSmoke::size(20, 2), kActionRequest);
    // Every answered start leaves one event-log record (warm-up requests included).
    const long long expected = static_cast<long long>(state.iterations()) * clients * 21;
    state.counters["log_rows_missing"] = static_cast<double>(expected - (PaBench::ProgramWithSwitch::logRows() - before));
}
// The program's server holds at most 64 connections (kDefaultMaxConnections)
// and lets the longest-idle one go for a newcomer, so the route is measured at
// that many kept-alive clients; the static answer above runs at 64 as well.
BENCHMARK(BM_HttpKeepAliveActionStart)->Arg(64)->Iterations(BenchSmoke::count(5))->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts and stops in turn on every kept-alive client, against the static
// answer measured in the same run: "p99_ratio" is the route's p99 over the
// static answer's p99 (goal: at most 2), "log_rows_missing" the answered
// requests that left no event-log record (goal: 0). With one client the
// figures are the route's own cost, without waiting behind other requests.
// 100 requests a client over 20 rounds give 128,000 timed requests a side:
// each p99 is then the 1,280th slowest answer, not one hiccup of the machine.
void BM_HttpKeepAliveActionStartStopVsStatic(benchmark::State &state)
{
    const int clients = static_cast<int>(state.range(0));
    const int perClient = BenchSmoke::size(100, 2);
    PaBench::ProgramWithSwitch program;
    StaticServer reference(clients);
    if (program.error() || !reference.started()) {
        state.SkipWithError(program.error() ? program.error() : "static server did not start");
        return;
    }
    std::vector<double> action;
    std::vector<double> plain;
    long long answered = 0;
    double seconds = 0;
    const long long before = PaBench::ProgramWithSwitch::logRows();
    // What a round leaves behind (event-log records still to write, account
    // changes and hang-ups still settling) is done before the next round
    // begins, so that neither side is timed while the other's work runs.
    auto quiet = [] {
        PALogDB::flushLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    for (auto _ : state) {
        const Round still = runRound(reference.port(), clients, perClient, {kActionRequest, kStopRequest});
        quiet();
        const Round route = runRound(program.httpPort(), clients, perClient, {kActionRequest, kStopRequest});
        quiet();
        if (still.failed || route.failed) {
            state.SkipWithError("a client failed");
            return;
        }
        plain.insert(plain.end(), still.latencies.begin(), still.latencies.end());
        action.insert(action.end(), route.latencies.begin(), route.latencies.end());
        answered += route.answered;
        seconds += route.seconds;
    }
    const double actionP99 = percentile(action, 99);
    const double plainP99 = percentile(plain, 99);
    state.counters["req_per_s"] = static_cast<double>(action.size()) / seconds;
    state.counters["p50_us"] = percentile(action, 50);
    state.counters["p99_us"] = actionP99;
    state.counters["static_p50_us"] = percentile(plain, 50);
    state.counters["static_p99_us"] = plainP99;
    state.counters["p99_ratio"] = plainP99 > 0 ? actionP99 / plainP99 : 0;
    state.counters["log_rows_missing"] = static_cast<double>(answered - (PaBench::ProgramWithSwitch::logRows() - before));
}
BENCHMARK(BM_HttpKeepAliveActionStartStopVsStatic)->Arg(1)->Arg(64)->Iterations(BenchSmoke::count(20))->Unit(benchmark::kMillisecond)->UseRealTime();

// Set when a benchmark could not measure what it names (its set-up failed,
// or what it measures did not happen): the run then exits non-zero.
bool g_failed = false;

void fail(benchmark::State &state, const std::string &why)
{
    g_failed = true;
    state.SkipWithError(why.c_str());
}

double cpuSeconds(clockid_t clock)
{
    timespec ts {};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}


// CPU nanoseconds of each of the process's threads, by thread id, with the
// thread's name (for the breakdown printed when PA_BENCH_THREAD_CPU is set).
struct ThreadSample {
    std::string name;
    long long ns = 0;     // on a processor
    long long slices = 0; // times it was woken
};

std::map<std::string, ThreadSample> threadCpu()
{
    std::map<std::string, ThreadSample> out;
    for (const Platform::ThreadCounters &t : Platform::threadsNamed(std::string(), true))
        out[t.id] = {t.name, static_cast<long long>(t.cpuSeconds * 1e9), t.wakeUps};
    return out;
}

// Prints, by thread name, the CPU milliseconds per second each group took
// between two samples, and how many threads the group had.
void printThreadCpu(const char *what, const std::map<std::string, ThreadSample> &a,
                    const std::map<std::string, ThreadSample> &b,
                    int windowMs)
{
    if (!std::getenv("PA_BENCH_THREAD_CPU"))
        return;
    struct Group {
        double msPerS = 0;
        double runsPerS = 0;
        int threads = 0;
    };
    std::map<std::string, Group> byName;
    for (const auto &t : b) {
        const auto it = a.find(t.first);
        const ThreadSample was = it == a.end() ? ThreadSample() : it->second;
        Group &g = byName[t.second.name];
        g.msPerS += static_cast<double>(t.second.ns - was.ns) / 1e6 * 1000.0 / windowMs;
        g.runsPerS += static_cast<double>(t.second.slices - was.slices) * 1000.0 / windowMs;
        g.threads += 1;
    }
    std::fprintf(stderr, "-- thread CPU, %s (ms/s, runs/s, threads)\n", what);
    for (const auto &g : byName)
        if (g.second.msPerS >= 0.05)
            std::fprintf(stderr, "  %-18s %8.2f %8.1f %5d\n", g.first.c_str(), g.second.msPerS, g.second.runsPerS,
                         g.second.threads);
}

// The listeners' side: one thread reads every listener connection with
// poll() and counts what each received. Its own CPU time is kept apart, so
// that the process's CPU time less it is the program's.
class ListenerPool
{
public:
    ~ListenerPool() { close(); }

    // Connects `n` more listeners to `path`; half of them ask for the ICY
    // framing, as players do.
    bool add(int port, const std::string &path, int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < n; ++i) {
            const int fd = connectTo(port);
            if (fd < 0)
                return false;
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                + (m_fds.size() % 2 ? "Icy-MetaData: 1\r\n" : "") + "\r\n";
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                ::close(fd);
                return false;
            }
            m_fds.push_back(fd);
            m_heads.emplace_back();
            m_bytes.push_back(0);
        }
        return true;
    }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void close()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }
    // Audio bytes each listener has received (after its head).
    std::vector<long long> bytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    // Listeners whose answer head says 200, and those whose says otherwise.
    void heads(int &ok, int &refused)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ok = refused = 0;
        for (const std::string &h : m_heads) {
            if (h.find("\r\n\r\n") == std::string::npos)
                continue;
            (h.compare(0, 12, "HTTP/1.1 200") == 0 ? ok : refused) += 1;
        }
    }
    double cpuSeconds() const { return m_cpu.load(); }

private:
    void run()
    {
        ::pthread_setname_np(::pthread_self(), "BenchListeners");
        std::vector<pollfd> fds;
        char buffer[16384];
        while (!m_stop) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                fds.resize(m_fds.size());
                for (size_t i = 0; i < m_fds.size(); ++i)
                    fds[i] = {m_fds[i], POLLIN, 0};
            }
            if (::poll(fds.data(), fds.size(), 50) > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (size_t i = 0; i < fds.size(); ++i) {
                    if (!(fds[i].revents & POLLIN))
                        continue;
                    const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n <= 0)
                        continue;
                    std::string &head = m_heads[i];
                    if (head.find("\r\n\r\n") == std::string::npos) {
                        head.append(buffer, static_cast<size_t>(n));
                        const size_t end = head.find("\r\n\r\n");
                        if (end != std::string::npos) {
                            m_bytes[i] += static_cast<long long>(head.size() - end - 4);
                            head.resize(end + 4);
                        }
                    } else {
                        m_bytes[i] += n;
                    }
                }
            }
            m_cpu = ::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        }
    }

    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::string> m_heads;
    std::vector<long long> m_bytes;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<double> m_cpu {0};
};

// The zone's audio as the program's SIP agent publishes it: the media end of
// the zone's output call takes 20 ms of the call's audio 50 times a second,
// encodes it to MP3 once and hands the packets to the HTTP server, which
// copies them to every listener of "/stream/<zone>".
class ZoneAudio
{
public:
    explicit ZoneAudio(const QString &zone)
    {
        m_device.setPublishPath(zone);
        m_device.openAudioSink(SipPayload("PCMU", 0, 8000, 1));
        m_ok = m_device.isPublishing();
        if (m_ok)
            m_thread = std::thread([this] { run(); });
    }
    ~ZoneAudio()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_device.closeAudioSink();
    }
    bool ok() const { return m_ok; }

private:
    void run()
    {
        ::pthread_setname_np(::pthread_self(), "BenchZoneAudio");
        std::vector<int16_t> pcm(160);
        uint32_t timestamp = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            for (size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (timestamp + i) / 8000.0));
            m_device.writeAudio(pcm.data(), static_cast<int>(pcm.size() * 2), timestamp);
            timestamp += 160;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }

    PASipDevice m_device;
    bool m_ok = false;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
};

// One request on a fresh connection; its status and the milliseconds until
// the whole answer had come (0 status when none came within 5 s).
int timedRequest(int port, const std::string &request, double &ms)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = connectTo(port);
    int status = 0;
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string answer;
        char buffer[4096];
        pollfd p {fd, POLLIN, 0};
        // Each answer closes its connection (no keep-alive was asked for).
        while (::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        if (answer.compare(0, 9, "HTTP/1.1 ") == 0)
            status = std::atoi(answer.c_str() + 9);
    }
    if (fd >= 0)
        ::close(fd);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return status;
}

// "/action" starting zone 3001, and "/fs/conference" with `form` as its body.
const std::string kActionStart = "GET /action?zone=3001&operation=start HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string conferenceRequest(const std::string &form)
{
    return "POST /fs/conference HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(form.size())
        + "\r\n\r\n" + form;
}

// Starts zone 3001 over "/action" on `port` and publishes its stream, a
// tone, for as long as the result lives. Null, with the run failed, when the
// zone did not start or its stream was not published.
std::unique_ptr<ZoneAudio> startZoneWithAudio(benchmark::State &state, int port)
{
    double ms = 0;
    if (timedRequest(port, kActionStart, ms) != 200) {
        fail(state, "the zone did not start");
        return nullptr;
    }
    auto audio = std::make_unique<ZoneAudio>(QStringLiteral("3001"));
    if (!audio->ok()) {
        fail(state, "the zone's stream is not published");
        return nullptr;
    }
    return audio;
}

// A zone's live stream with many listeners, on the program's own road (the
// central object's HTTP server, its routes and a running switch), against
// the same stream with one listener in the same run:
// - "cpu_ratio": the program's CPU time per second with all listeners over
//   that with one, each the median of several windows (goal: at most 2.5;
//   the zone's audio is encoded once whatever the number of listeners, but
//   the kernel's loopback TCP send and receive for every listener are
//   charged to the program's pump, and on a quiet machine the one-listener
//   figure is low);
// - "action_max_ms", "conference_max_ms": the slowest of 10 "/action" and
//   10 "/fs/conference" requests each, asked while every listener is held
//   (goal: 100 ms), and how many of them were not answered 200
//   ("control_refused", goal 0);
// - "listeners_fed": listeners that received audio while all were held
//   and while the control routes were asked (goal: every one),
//   "listeners_refused": listeners not answered 200; "listener_bytes_per_s"
//   what each received on average.
// The run fails when a listener was not fed or a request not answered 200,
// and, outside a smoke run, when a goal above was missed. With
// PA_BENCH_THREAD_CPU set, the CPU each group of threads took in the two
// windows is printed.
void BM_HttpZoneListenersAndControlRoutes(benchmark::State &state)
{
    const int listeners = static_cast<int>(state.range(0));
    // Several short windows, and the median of each set: one window's
    // figure moves with whatever else the machine did in it.
    const int windowMs = BenchSmoke::on() ? 500 : 2000;
    const int windows = BenchSmoke::on() ? 1 : 5;
    PaBench::ProgramWithSwitch program;
    if (program.error()) {
        fail(state, program.error());
        return;
    }
    Velmar *velmar = Velmar::instance();
    RDGroup called;
    called.name = QStringLiteral("Called zone");
    called.conference = QStringLiteral("3002");
    called.source = QStringLiteral("media");
    if (velmar->addGroup(called) <= 0) {
        fail(state, "second zone not stored");
        return;
    }
    const int port = program.httpPort();
    const std::string conference = conferenceRequest("type=internal&caller=6001&conference=3002");
    const std::unique_ptr<ZoneAudio> audio = startZoneWithAudio(state, port);
    if (!audio)
        return;
    double ms = 0;
    for (auto _ : state) {
        ListenerPool pool;
        // The program's CPU seconds per second over one window.
        auto programCpu = [&](const char *what) {
            std::vector<double> perWindow;
            for (int w = 0; w < windows; ++w) {
                const auto t0 = threadCpu();
                const double p0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
                const double l0 = pool.cpuSeconds();
                std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
                const double p1 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
                printThreadCpu(what, t0, threadCpu(), windowMs);
                perWindow.push_back(((p1 - p0) - (pool.cpuSeconds() - l0)) * 1000.0 * 1000.0 / windowMs);
            }
            std::sort(perWindow.begin(), perWindow.end());
            return perWindow[perWindow.size() / 2];
        };
        if (!pool.add(port, "/stream/3001", 1)) {
            fail(state, "a listener could not connect");
            return;
        }
        pool.start();
        // Warmed up for a second before the figures count; a smoke run goes
        // on once the listener has its first audio.
        const auto started = std::chrono::steady_clock::now();
        for (auto waited = std::chrono::milliseconds(0); waited < std::chrono::seconds(5);
             waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)) {
            if (pool.bytes()[0] > 0 && (BenchSmoke::on() || waited >= std::chrono::seconds(1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pool.bytes()[0] <= 0) {
            fail(state, "the one listener got no audio");
            return;
        }
        const double one = programCpu("one listener");
        if (!pool.add(port, "/stream/3001", listeners - 1)) {
            fail(state, "a listener could not connect");
            return;
        }
        // Every listener has its answer (or a refusal) within a few seconds.
        int ok = 0;
        int refused = 0;
        for (int i = 0; i < 100 && ok + refused < listeners; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pool.heads(ok, refused);
        }
        const std::vector<long long> before = pool.bytes();
        const double many = programCpu("all listeners");
        const std::vector<long long> after = pool.bytes();

        double actionMax = 0;
        double conferenceMax = 0;
        int controlRefused = 0;
        for (int i = 0; i < 10; ++i) {
            controlRefused += timedRequest(port, kActionStart, ms) == 200 ? 0 : 1;
            actionMax = std::max(actionMax, ms);
            controlRefused += timedRequest(port, conference, ms) == 200 ? 0 : 1;
            conferenceMax = std::max(conferenceMax, ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Fed means audio both while the CPU was measured and while the
        // control routes were asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<long long> last = pool.bytes();
        int fed = 0;
        long long got = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            fed += after[i] > before[i] && last[i] > after[i] ? 1 : 0;
            got += after[i] - before[i];
        }
        pool.close();
        state.counters["cpu_ms_per_s_1"] = one;
        state.counters["cpu_ms_per_s_all"] = many;
        state.counters["cpu_ratio"] = one > 0 ? many / one : 0;
        state.counters["action_max_ms"] = actionMax;
        state.counters["conference_max_ms"] = conferenceMax;
        state.counters["control_refused"] = controlRefused;
        state.counters["listeners_fed"] = fed;
        state.counters["listeners_refused"] = refused;
        state.counters["listener_bytes_per_s"] =
            static_cast<double>(got) / static_cast<double>(after.size()) * 1000.0 / (windowMs * windows);
        if (fed < listeners || controlRefused > 0) {
            fail(state, std::to_string(fed) + " of " + std::to_string(listeners) + " listeners fed, "
                            + std::to_string(controlRefused) + " control requests not answered 200");
            return;
        }
        // The goals hold on a real run; a smoke run only shows the road works.
        if (!BenchSmoke::on() && (state.counters["cpu_ratio"] > 2.5 || actionMax > 100 || conferenceMax > 100)) {
            fail(state, "cpu_ratio " + std::to_string(static_cast<double>(state.counters["cpu_ratio"]))
                            + " (goal 2.5; " + std::to_string(one) + " ms/s with one listener, " + std::to_string(many)
                            + " with all), slowest control answers " + std::to_string(actionMax) + " and "
                            + std::to_string(conferenceMax) + " ms (goal 100)");
            return;
        }
    }
}
BENCHMARK(BM_HttpZoneListenersAndControlRoutes)->Arg(BenchSmoke::size(200, 80))->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the listeners' process saw.
struct ListenerCounts {
    int admitted = 0;   // answered 200
    int refused = 0;    // answered otherwise
    int unanswered = 0; // no answer within 3 s (or no connection)
    int fed = 0;        // admitted and given audio while all were held
};

// The listeners' side, run in a process of its own (this program started
// again with kListenerProcess), so that their descriptors are not the
// program's: opens `count` listeners of `path` one after another, then reads
// from every admitted one until each has had audio (for `feedMs` at most),
// writes the counts to `result` and holds the listeners until `hold` is
// closed.
const char *const kListenerProcess = "--listener-process";

int runListeners(int port, const std::string &path, int count, int feedMs, int result, int hold)
{
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ListenerCounts counts;
    std::vector<int> admitted;
    int silentInARow = 0;
    for (int i = 0; i < count; ++i) {
        if (silentInARow >= 3) { // the program answers no more: the rest would wait too
            counts.unanswered += count - i;
            break;
        }
        const int fd = connectTo(port);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::string head;
        if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            char buffer[2048];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                pollfd p {fd, POLLIN, 0};
                if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                    break;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(n));
            }
        }
        if (head.find("\r\n\r\n") == std::string::npos) {
            ++counts.unanswered;
            ++silentInARow;
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        silentInARow = 0;
        if (head.compare(0, 12, "HTTP/1.1 200") == 0) {
            ++counts.admitted;
            admitted.push_back(fd);
        } else {
            ++counts.refused;
            ::close(fd);
        }
    }
    std::vector<long long> got(admitted.size(), 0);
    std::vector<pollfd> fds;
    for (int fd : admitted)
        fds.push_back({fd, POLLIN, 0});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(feedMs);
    char buffer[65536];
    // Until every admitted listener has had audio, or the time is up.
    size_t unfed = admitted.size();
    while (unfed > 0 && std::chrono::steady_clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                unfed -= got[i] == 0 && n > 0 ? 1 : 0;
                got[i] += n > 0 ? n : 0;
            }
        }
    }
    for (long long g : got)
        counts.fed += g > 0 ? 1 : 0;
    const std::string line = std::to_string(counts.admitted) + " " + std::to_string(counts.refused) + " "
        + std::to_string(counts.unanswered) + " " + std::to_string(counts.fed) + "\n";
    if (::write(result, line.data(), line.size()) < 0)
        return 1;
    // Held (and drained, so the program never finds them stuck) until told.
    pollfd stop {hold, POLLIN, 0};
    while (::poll(&stop, 1, 50) == 0) {
        for (int fd : admitted)
            while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
    }
    return 0;
}

// Starts runListeners() in a process of its own; `result` and `hold` are
// the ends it is given (they must not be close-on-exec).
pid_t startListenerProcess(int port, const std::string &path, int count, int feedMs, int result, int hold)
{
    // Everything the new process needs is made before the fork: a forked
    // copy of a process with threads must not allocate.
    std::vector<std::string> args = {"/proc/self/exe", kListenerProcess, std::to_string(port), path,
                                      std::to_string(count), std::to_string(feedMs), std::to_string(result),
                                      std::to_string(hold)};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A desktop session starts the program with 1,024 descriptors (its soft
// limit) and a higher hard limit. A LAN host opens a zone's stream many
// times over (1,000 times; 100 in a smoke run) while the zone plays, and
// holds every listener:
// - "admitted", "refused", "unanswered": listeners answered 200, answered
//   otherwise (the listeners' bound), given no answer within 3 s;
// - "fed": admitted listeners that received audio while all were held;
// - "action_status", "conference_status": "/action" and "/fs/conference"
//   asked while they are held; "app_login": a phone app's login result
//   (0: logged in);
// - "descriptor_limit": the soft limit the program runs with after its
//   start-up.
// The run fails when a listener had no answer, an admitted one was not fed,
// a control route or the app login failed.
void BM_HttpListenersAtADesktopDescriptorLimit(benchmark::State &state)
{
    const int listeners = static_cast<int>(state.range(0));
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t sessionSoft = std::min<rlim_t>(1024, limit.rlim_max);
    const rlim_t savedSoft = limit.rlim_cur;
    limit.rlim_cur = sessionSoft;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // What the program's start-up does before anything else.
    Platform::raiseDescriptorLimit();
    {
        const char *user = "operator";
        const char *password = "zone-pass";
        PaBench::ProgramWithSwitch program(user, password);
        if (program.error()) {
            fail(state, program.error());
            return;
        }
        const int port = program.httpPort();
        const std::string conference = conferenceRequest("type=internal&caller=6001&conference=3001");
        const std::unique_ptr<ZoneAudio> audio = startZoneWithAudio(state, port);
        if (!audio)
            return;
        double ms = 0;
        for (auto _ : state) {
            int result[2];
            int hold[2];
            if (::pipe(result) != 0 || ::pipe(hold) != 0) {
                fail(state, "no pipes");
                return;
            }
            // Only the listeners' ends go to the listeners' process.
            ::fcntl(result[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(hold[1], F_SETFD, FD_CLOEXEC);
            const pid_t child = startListenerProcess(port, "/stream/3001", listeners, 3000, result[1], hold[0]);
            ::close(result[1]);
            ::close(hold[0]);
            std::string line;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
            while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                QCoreApplication::processEvents();
                pollfd p {result[0], POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    char buffer[256];
                    const ssize_t n = ::read(result[0], buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    line.append(buffer, static_cast<size_t>(n));
                }
            }
            ListenerCounts counts;
            const bool told = std::sscanf(line.c_str(), "%d %d %d %d", &counts.admitted, &counts.refused,
                                          &counts.unanswered, &counts.fed) == 4;
            // Asked while every admitted listener is held.
            const int actionStatus = timedRequest(port, kActionStart, ms);
            const int conferenceStatus = timedRequest(port, conference, ms);
            int login = -1;
            {
                AppWebSocketClient app(program.appPort());
                if (app.waitConnected(10000))
                    login = app.login(QString::fromUtf8(user), QString::fromUtf8(password));
            }
            ::close(hold[1]);
            ::close(result[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            state.counters["admitted"] = counts.admitted;
            state.counters["refused"] = counts.refused;
            state.counters["unanswered"] = counts.unanswered;
            state.counters["fed"] = counts.fed;
            state.counters["action_status"] = actionStatus;
            state.counters["conference_status"] = conferenceStatus;
            state.counters["app_login"] = login;
            state.counters["descriptor_limit"] = static_cast<double>(Platform::descriptorLimit());
            std::fprintf(stderr,
                         "%d listeners at a soft limit of %llu: %d admitted, %d refused, %d unanswered, %d fed; "
                         "/action %d, /fs/conference %d, app login %d; descriptor limit now %lld\n",
                         listeners, static_cast<unsigned long long>(sessionSoft), counts.admitted, counts.refused,
                         counts.unanswered, counts.fed, actionStatus, conferenceStatus, login,
                         Platform::descriptorLimit());
            if (!told || counts.unanswered > 0 || counts.fed < counts.admitted || actionStatus != 200
                || conferenceStatus != 200 || login != 0) {
                fail(state, "listeners unanswered or unfed, or a control route or the app login failed");
                return;
            }
        }
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max(limit.rlim_cur, savedSoft);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
BENCHMARK(BM_HttpListenersAtADesktopDescriptorLimit)->Arg(BenchSmoke::size(1000, 100))->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 8 && std::strcmp(argv[1], kListenerProcess) == 0)
        return runListeners(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                            std::atoi(argv[7]));
    const int rc = runBenchmarksInQtApplication(argc, argv);
    return rc != 0 ? rc : (g_failed ? 1 : 0);
}
