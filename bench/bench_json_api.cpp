// JSON command API: request round trip over a loopback WebSocket session
// (client frame in, reply frame out), and the handler alone. Zones come from
// an in-memory target: the figures are the protocol's cost, not the
// database's.
#include "KelClient.h"
#include "KelServer.h"
#include "KelServerObserver.h"
#include "RDSocketAddress.h"
#include "VelmarAPI.h"
#include "VelmarAPITarget.h"
#include "WSFrame.h"
#include "WSFrameParser.h"
#include "WSRawClient.h"
#include "WSServer.h"

#include "BenchQuietMain.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <memory>
#include <string>

namespace {

// 20 zones of 4 devices each, 3 media items.
class MemoryTarget : public VelmarAPITarget
{
public:
    // Zones are appended with ids 1 to 20 in order, which is why getGroupById can use index id -
    // 1; zone 3 holds devices 30 to 33, numbered 6030 to 6033.
    MemoryTarget()
    {
        for (int i = 1; i <= 20; ++i) {
            RDGroup g;
            g.id = i;
            g.name = QStringLiteral("Zone %1").arg(i);
            g.conference = QString::number(3000 + i);
            g.source = QStringLiteral("media");
            g.mediaList = {QStringLiteral("one.mp3"), QStringLiteral("two.mp3"), QStringLiteral("three.mp3")};
            for (int d = 0; d < 4; ++d) {
                RDDevice dev;
                dev.id = i * 10 + d;
                dev.name = QStringLiteral("Speaker %1").arg(dev.id);
                dev.number = QString::number(6000 + dev.id);
                dev.password = QStringLiteral("pw%1").arg(dev.id);
                g.deviceList.append(dev);
            }
            m_groups.append(g);
        }
    }
    QVector<RDGroup> getGroups() override { return m_groups; }
    // Any id outside 1 to 20 gives a default-built RDGroup.
    RDGroup getGroupById(int id) override { return id >= 1 && id <= m_groups.size() ? m_groups[id - 1] : RDGroup(); }
    // The start and stop calls do nothing, so requests cost only the protocol work.
    void startApiGroup(const RDGroup &) override {}
    void stopGroup(const RDGroup &, const QString &) override {}
    void startTalkGroup(const RDGroup &, const std::shared_ptr<KelClient> &) override {}
    void stopTalkGroup(const RDGroup &, const std::shared_ptr<KelClient> &) override {}
    void startListenGroup(const RDGroup &, const std::shared_ptr<KelClient> &) override {}
    void stopListenGroup(const RDGroup &, const std::shared_ptr<KelClient> &) override {}
    QString installationUid() override { return QStringLiteral("bench"); }

private:
    QVector<RDGroup> m_groups;
};

// Hands each data packet from a session to a VelmarAPI over a MemoryTarget as the raw request,
// with the server and session the reply goes back through.
struct ApiObserver : KelServerObserver {
    VelmarAPI api{std::unique_ptr<VelmarAPITarget>(new MemoryTarget)};
    void onSessionData(KelServer *server, std::shared_ptr<KelClient> session, const KelPacket &packet) override
    {
        // Packets with no bytes are ignored.
        if (const uint8_t *bytes = packet.bytes())
            api.handleRequest(server, session, QByteArray(reinterpret_cast<const char *>(bytes), packet.size()));
    }
};

// Sends one request frame and reads until one whole reply frame is in.
bool roundTrip(PaTest::WSRawClient &client, const std::string &frame, const WSFrameParser &parser)
{
    if (!client.sendAll(frame))
        return false;
    size_t used = 0;
    // Each call parses the read data from its start; `used` keeps the bytes the last parse
    // consumed, so only the complete reply frame is erased and any bytes after it stay for the
    // next round trip.
    const bool ok = client.readUntil([&](const std::string &b) {
        WSFrameParser::Frame reply;
        const WSFrameParser::Result r = parser.parse(reinterpret_cast<const uint8_t *>(b.data()), b.size(), reply);
        used = r.consumed;
        return r.status == WSFrameParser::Status::Ok;
    });
    if (ok)
        client.buffer.erase(0, used);
    return ok;
}

void BM_JsonRequestRoundTrip(benchmark::State &state, const char *request)
{
    WSServer server;
    ApiObserver observer;
    server.addObserver(&observer);
    // Port 0 lets the system pick a free loopback port, which listenPort() then reports to the
    // client.
    server.setAddress(RDSocketAddress("127.0.0.1", 0));
    if (!server.start()) {
        state.SkipWithError("listen failed");
        return;
    }
    auto client = std::make_unique<PaTest::WSRawClient>(server.listenPort());
    if (!client->handshake()) {
        state.SkipWithError("connect failed");
        server.stop();
        return;
    }
    // Encoded once outside the loop, so the timed part holds only sending, handling and reading.
    const std::string frame = WSFrame::encode(WSFrame::Text, std::string(request), true);
    // Replies of up to 1 << 20 = 1048576 bytes are accepted.
    const WSFrameParser parser(1 << 20, false);
    for (auto _ : state) {
        // The first missing reply ends the loop, and the benchmark is marked skipped.
        if (!roundTrip(*client, frame, parser)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    // The client is destroyed before the server stops.
    client.reset();
    server.stop();
}
// Five repetitions, real time, reported as aggregates only.
BENCHMARK_CAPTURE(BM_JsonRequestRoundTrip, GetDeviceInfo, "{\"method\":\"GetDeviceInfo\",\"id\":1}")
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->Apply(BenchRun::reportAggregatesOnly);
BENCHMARK_CAPTURE(BM_JsonRequestRoundTrip, GetGroup20Zones, "{\"method\":\"GetGroup\",\"id\":1}")
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->Apply(BenchRun::reportAggregatesOnly);

// A session that drops all output; send passes the length to DoNotOptimize so the work building
// the reply is kept.
class NullSession : public KelClient
{
public:
    void send(const void *, int length) override { benchmark::DoNotOptimize(length); }
    void queueData(const KelPacket &) override {}
    void queueAudio(const KelAudioFrame &) override {}
    // Clears the frame, so callers asking for audio get an empty one.
    void takeAudio(KelAudioFrame &frame) override { frame.reset(); }
};

// Reports itself started and listening and drops everything sent, so handleRequest runs with no
// sockets.
class NullServer : public KelServer
{
public:
    bool start() override { return true; }
    void stop() override {}
    bool isStarted() const override { return true; }
    bool isListening() const override { return true; }
    void send(const void *, int) override {}
};

// The handler alone: parse, dispatch, build and serialise the reply.
void BM_JsonHandleGetGroup(benchmark::State &state)
{
    // Each pass parses the request, looks up group 1 in the MemoryTarget and serialises the reply
    // into NullSession, which discards it.
    VelmarAPI api(std::unique_ptr<VelmarAPITarget>(new MemoryTarget));
    NullServer server;
    auto session = std::make_shared<NullSession>();
    const QByteArray request("{\"method\":\"GetGroup\",\"id\":1}");
    for (auto _ : state)
        api.handleRequest(&server, session, request);
}
BENCHMARK(BM_JsonHandleGetGroup)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksQuietly(argc, argv);
}
