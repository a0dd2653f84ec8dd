// WebSocket transport: event fan-out to 200 sessions, and the frame parser.
#include "BenchRun.h"
#include "BenchSmoke.h"
#include "KelServerObserver.h"
#include "RDSocketAddress.h"
#include "WSFrame.h"
#include "WSFrameParser.h"
#include "WSRawClient.h"
#include "WSServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the sessions the server reports as connected. The count is atomic, so it can be read
// safely from a thread other than the one that increments it.
struct CountingObserver : KelServerObserver {
    std::atomic<int> connected{0};
    void onSessionConnected(KelServer *, std::shared_ptr<KelClient>) override { ++connected; }
};

// Each iteration sends one event and then reads every client in turn until it holds a whole frame.
// The time per iteration therefore covers delivery to all 200 sessions, not to one.
void BM_WsEventFanOut200Sessions(benchmark::State &state)
{
    const int sessions = 200;
    WSServer server;
    CountingObserver observer;
    server.addObserver(&observer);
    // Port 0 lets the system pick a free port. The clients get the actual port from listenPort().
    server.setAddress(RDSocketAddress("127.0.0.1", 0));
    server.setMaxSessions(sessions);
    if (!server.start()) {
        state.SkipWithError("listen failed");
        return;
    }
    std::vector<std::unique_ptr<PaTest::WSRawClient>> clients;
    for (int i = 0; i < sessions; ++i) {
        clients.push_back(std::make_unique<PaTest::WSRawClient>(server.listenPort()));
        if (!clients.back()->handshake()) {
            state.SkipWithError("connect failed");
            return;
        }
    }
    const std::string event = "{\"event\":\"GroupStarted\",\"data\":{\"id\":12,\"conference\":\"3012\"}}";
    // Server frames carry a 4-byte mask: header 2 + 4 for this size.
    const size_t frameSize = event.size() + 6;
    // An error return above this point skips stop() and leaves the early clients connected until
    // the function exits.
    for (auto _ : state) {
        server.send(event.data(), int(event.size()));
        for (auto &c : clients) {
            // A failed read marks the run as errored and breaks only the inner loop. The
            // benchmark's own loop then ends at its next check.
            if (!c->readUntil([&](const std::string &b) { return b.size() >= frameSize; })) {
                state.SkipWithError("event not received");
                break;
            }
            // Erasing exactly one frame keeps the buffer aligned, so the next iteration's frame
            // starts at offset 0. Any bytes that came in early are kept.
            c->buffer.erase(0, frameSize);
        }
    }
    state.counters["sessions"] = sessions;
    clients.clear();
    server.stop();
}
// Real time is used because the work happens in the server's and the sockets' threads while this
// thread mostly waits.
BENCHMARK(BM_WsEventFanOut200Sessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(BenchSmoke::count(50));

void BM_WsParseMaskedFrame(benchmark::State &state)
{
    // Under the WebSocket standard, a 128- or 4096-byte payload needs the 2-byte extended length
    // and a 65536-byte one needs the 8-byte length. The three sizes therefore exercise both longer
    // header forms.
    const std::string payload(size_t(state.range(0)), 'x');
    const std::string wire = WSFrame::encode(WSFrame::Text, payload, true);
    // One parser is reused for every iteration. Each parse gets the complete frame and a fresh
    // Frame to fill.
    WSFrameParser parser;
    for (auto _ : state) {
        WSFrameParser::Frame f;
        auto r = parser.parse(reinterpret_cast<const uint8_t *>(wire.data()), wire.size(), f);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(f.payload.data());
    }
    // Throughput counts whole wire bytes, header and mask included, not just the payload.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_WsParseMaskedFrame)->Arg(128)->Arg(4096)->Arg(65536);

} // namespace

int main(int argc, char **argv)
{
    return BenchRun::run(argc, argv);
}
