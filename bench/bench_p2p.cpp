// P2P transport: a JSON round trip over a P2P session compared, in the same
// run, with one over a WebSocket connection (both servers echo the request
// from their observer), and the CPU the P2P session threads use while 16
// sessions sit idle.
#include "BenchRun.h"
#include "KelClient.h"
#include "KelServerObserver.h"
#include "P2PClient.h"
#include "P2PRendezvous.h"
#include "PlatformThreadStats.h"
#include "RDSocketAddress.h"
#include "TUTKServer.h"
#include "WSFrame.h"
#include "WSRawClient.h"
#include "WSServer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The request both round-trip benches send; the observers echo it unchanged, so each bench checks
// an answer only by its length.
const std::string kRequest = "{\"method\":\"GetDeviceInfo\",\"id\":1}";
const char *const kUid = "BENCH-P2P-UID";

// Shared by both round-trip benches. onSessionData sends each packet back on the session it came
// from. connected counts every session that has arrived and is atomic because waitFor polls it
// from the bench thread.
struct EchoObserver : KelServerObserver {
    std::atomic<int> connected{0};
    void onSessionConnected(KelServer *, std::shared_ptr<KelClient>) override { ++connected; }
    void onSessionData(KelServer *, std::shared_ptr<KelClient> session, const KelPacket &packet) override
    {
        session->send(packet.bytes(), packet.size());
    }
};

// Checks done every 5 ms until it holds or timeoutMs has passed on the steady clock, and returns
// false on timeout. done is tested before the deadline, so a condition that already holds returns
// true even with a timeout of 0.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A P2P server logged in to an in-process rendezvous service.
struct P2PBed {
    P2PRendezvous rendezvous;
    TUTKServer server;
    EchoObserver observer;

    // The rendezvous service must start first: it is given port 0 and the server is pointed at
    // rendezvous.port(), the port the service reports. The observer is added before start() so no
    // early session is missed. Returns false if the service fails or the server is not listening
    // within 5 s.
    bool start(int maxSessions)
    {
        if (!rendezvous.start("127.0.0.1", 0, "73519046"))
            return false;
        server.addObserver(&observer);
        server.setUid(QLatin1String(kUid));
        server.setMaxSessions(maxSessions);
        server.setRendezvous(RDSocketAddress("127.0.0.1", rendezvous.port()));
        server.start();
        return waitFor([&] { return server.isListening(); }, 5000);
    }
    std::unique_ptr<P2PClient> connect()
    {
        auto app = std::make_unique<P2PClient>();
        app->setRendezvous("127.0.0.1", rendezvous.port());
        // The count is taken before connecting and must grow past it. When several apps join one
        // bed, each call therefore waits for its own session and not for one an earlier app made.
        const int before = observer.connected;
        // Any nonzero result from connect or startAv, or no new session within 5 s, gives nullptr
        // and the P2PClient is destroyed.
        if (app->connect(kUid) != 0 || app->startAv("bench", "bench") != 0 ||
            !waitFor([&] { return observer.connected > before; }, 5000))
            return nullptr;
        return app;
    }
};

void BM_JsonRoundTripP2P(benchmark::State &state)
{
    P2PBed bed;
    if (!bed.start(3)) {
        state.SkipWithError("P2P server did not log in");
        return;
    }
    auto app = bed.connect();
    if (!app) {
        state.SkipWithError("app did not connect");
        return;
    }
    std::vector<char> buf(4096);
    for (auto _ : state) {
        unsigned type = 0;
        // Each iteration is one round trip: an IO control of type 2048 out, then up to 5000 for
        // the echo. A reply whose length differs from the request's stops the run. The received
        // type is not checked.
        app->sendIOCtrl(2048, kRequest.data(), int(kRequest.size()));
        if (app->recvIOCtrl(&type, buf.data(), int(buf.size()), 5000) != int(kRequest.size())) {
            state.SkipWithError("no answer");
            break;
        }
    }
    // The app closes before the server stops, so the server sees the session end while it is still
    // running.
    app->close();
    bed.server.stop();
}
BENCHMARK(BM_JsonRoundTripP2P)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_JsonRoundTripWebSocket(benchmark::State &state)
{
    WSServer server;
    EchoObserver observer;
    server.addObserver(&observer);
    server.setAddress(RDSocketAddress("127.0.0.1", 0));
    if (!server.start()) {
        state.SkipWithError("listen failed");
        return;
    }
    PaTest::WSRawClient client(server.listenPort());
    if (!client.handshake()) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string frame = WSFrame::encode(WSFrame::Text, kRequest, true);
    // The answer: 2 header bytes and a 4-byte mask before the text.
    const size_t answer = kRequest.size() + 6;
    // The buffer is cleared each iteration so readUntil counts only this round trip's bytes. For
    // the 33-byte request it waits for at least 39.
    for (auto _ : state) {
        client.buffer.clear();
        if (!client.sendAll(frame) ||
            !client.readUntil([&](const std::string &b) { return b.size() >= answer; })) {
            state.SkipWithError("no answer");
            break;
        }
    }
    server.stop();
}
BENCHMARK(BM_JsonRoundTripWebSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Scheduler counters of one group of this process's threads, summed.
struct ThreadGroupCounters {
    int threads = 0;
    double cpuSeconds = 0;
    double wakeUps = 0;
};

// Adds up the counters of every thread Platform::threadsNamed returns for name, with prefix passed
// through. threads counts the matches, so a group with no matching thread reads as zero threads,
// zero CPU and zero wake-ups.
ThreadGroupCounters threadGroup(const std::string &name, bool prefix = false)
{
    ThreadGroupCounters sum;
    for (const Platform::ThreadCounters &t : Platform::threadsNamed(name, prefix)) {
        ++sum.threads;
        sum.cpuSeconds += t.cpuSeconds;
        sum.wakeUps += double(t.wakeUps);
    }
    return sum;
}

// The server is allowed exactly as many sessions as apps are connected. Any app that fails to
// connect ends the bench before the measurement starts.
void BM_P2PIdleCpu16Sessions(benchmark::State &state)
{
    const int sessions = 16;
    P2PBed bed;
    if (!bed.start(sessions)) {
        state.SkipWithError("P2P server did not log in");
        return;
    }
    std::vector<std::unique_ptr<P2PClient>> apps;
    for (int i = 0; i < sessions; ++i) {
        apps.push_back(bed.connect());
        if (!apps.back()) {
            state.SkipWithError("app did not connect");
            return;
        }
    }
    struct Group {
        const char *label;
        std::string name;
        bool prefix;
        ThreadGroupCounters before, after;
    };
    std::vector<Group> groups = {
        {"send", "TUTK Send", false, {}, {}},
        {"read", "TUTK Read", false, {}, {}},
        {"audio", "TUTK Read Audio", false, {}, {}},
        {"listen", "TUTK Listen", false, {}, {}},
        // The device's I/O thread and the 16 apps' own.
        {"io", "P2P I/O", false, {}, {}},
        {"process", "", true, {}, {}},
    };
    // The same value is used for the sleep and as the divisor below. The bench runs one iteration,
    // so before and after hold a single 3 s window.
    const double seconds = 3.0;
    for (auto _ : state) {
        for (Group &g : groups)
            g.before = threadGroup(g.name, g.prefix);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        for (Group &g : groups)
            g.after = threadGroup(g.name, g.prefix);
    }
    // Per cent of one core and wake-ups per second, per group and for the
    // three session groups together.
    double sessionCpu = 0, sessionWakeUps = 0;
    for (const Group &g : groups) {
        // For example, 0.06 CPU seconds over the 3 s window gives 2 percent of one core, and 30
        // wake-ups gives 10 per second.
        const double cpu = (g.after.cpuSeconds - g.before.cpuSeconds) / seconds * 100.0;
        const double wakeUps = (g.after.wakeUps - g.before.wakeUps) / seconds;
        state.counters[std::string(g.label) + "_pct"] = cpu;
        state.counters[std::string(g.label) + "_wakeups"] = wakeUps;
        // Only the send, read and audio groups pass this test: their names start with "TUTK " and
        // are not "TUTK Listen". Only these groups are summed and have their thread counts
        // reported.
        if (g.name.compare(0, 5, "TUTK ") == 0 && g.name != "TUTK Listen") {
            sessionCpu += cpu;
            sessionWakeUps += wakeUps;
            state.counters[std::string(g.label) + "_threads"] = g.after.threads;
        }
    }
    state.counters["session_threads_pct"] = sessionCpu;
    state.counters["session_threads_wakeups"] = sessionWakeUps;
    state.counters["sessions"] = sessions;
    for (auto &app : apps)
        app->close();
    bed.server.stop();
}
// One iteration in seconds, because the counters are computed once after the loop from a single
// window.
BENCHMARK(BM_P2PIdleCpu16Sessions)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return BenchRun::run(argc, argv);
}
