// The server over loopback: requests handed to the observer, framing on
// kept-alive connections, limits, time-outs, the connection cap,
// authentication and live streams.
#include "HttpTestClient.h"
#include "RDHttpBaseRequest.h"
#include "RDHttpConnection.h"
#include "RDHttpFileResponse.h"
#include "RDHttpStreamServer.h"
#include "RDHttpTextResponse.h"
#include "RDHttpUtils.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "PlatformDescriptorLimit.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <regex>
#include <sys/resource.h>
#include <thread>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Seen {
    std::string method;
    std::string path;
    std::string target;
    std::string body;
    std::string bodyFileDir; // folder listing of the spill folder while the request was handled
};

// Stands where the routes plug in: records every request and answers with
// the request's path and body.
class RecordingObserver : public RDHttpStreamServerObserver
{
public:
    void onStarted(RDHttpStreamServer *, const RDSocketAddress &address) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++started;
        startedAddress = address;
    }
    void onStartFailed(RDHttpStreamServer *, const RDSocketAddress &address) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++failed;
        failedAddress = address;
    }
    void handleRequest(RDHttpStreamServer *, RDHttpConnection *connection, RDHttpBaseRequest *request) override
    {
        Seen s;
        s.method = request->method();
        s.path = request->path();
        s.target = request->target();
        if (!spillDir.empty()) {
            for (const auto &e : std::filesystem::directory_iterator(spillDir))
                s.bodyFileDir += e.path().filename().string() + ";";
        }
        s.body = request->readBody();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            seen.push_back(s);
        }
        RDHttpTextResponse response;
        response.setText(s.path + "|" + s.body);
        connection->sendResponse(response);
    }
    std::vector<Seen> all()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return seen;
    }

    std::mutex m_mutex;
    std::vector<Seen> seen;
    int started = 0;
    int failed = 0;
    RDSocketAddress startedAddress;
    RDSocketAddress failedAddress;
    std::string spillDir;
};

class HttpServerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (server)
            server->stop();
    }

    // Starts on a free loopback port; retries when another test took it meanwhile.
    void startServer(RDHttpServerConfigure config, bool withObserver = true)
    {
        server = std::make_unique<RDHttpStreamServer>();
        if (withObserver)
            server->setObserver(&observer);
        config.host = "127.0.0.1";
        for (int attempt = 0; attempt < 20; ++attempt) {
            config.port = freeLoopbackPort();
            server->setConfigure(config);
            if (server->start() == 0) {
                port = config.port;
                return;
            }
        }
        FAIL() << "no free port";
    }

    std::string get(const std::string &target, const std::string &extra = "")
    {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    }

    RecordingObserver observer;
    std::unique_ptr<RDHttpStreamServer> server;
    int port = 0;
};

TEST_F(HttpServerTest, RequestsReachTheObserverAndKeepAliveIsHonoured)
{
    startServer(RDHttpServerConfigure());
    EXPECT_EQ(observer.started, 1);
    EXPECT_TRUE(server->isListening());
    EXPECT_EQ(server->listenAddress().port, port);
    EXPECT_TRUE(PaTest::waitUntil([] { return processHasThreadNamed("RDHttpServer"); }));

    HttpTestClient c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_TRUE(c.send(get("/action?zone=3001&operation=start", "Connection: keep-alive\r\n")));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(c.readResponse(status, head, body));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "/action?zone=3001&operation=start|");
    // Kept alive: a second request on the same connection, then one without
    // keep-alive closes the connection after its answer.
    ASSERT_TRUE(c.send(get("/two", "Connection: Keep-Alive\r\n")));
    ASSERT_TRUE(c.readResponse(status, head, body));
    EXPECT_EQ(body, "/two|");
    EXPECT_TRUE(c.waitClosed());
    EXPECT_EQ(observer.all().size(), 2u);
}

TEST_F(HttpServerTest, WithoutObserverEveryRequestGets404)
{
    startServer(RDHttpServerConfigure(), false);
    HttpTestClient c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_TRUE(c.send(get("/anything")));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(c.readResponse(status, head, body));
    EXPECT_EQ(status, 404);
    EXPECT_EQ(body, "");
    EXPECT_NE(head.find("Content-Type: text;charset=UTF-8"), std::string::npos);
}

TEST_F(HttpServerTest, BodiesNeverBecomeRequestsOnAKeptAliveConnection)
{
    startServer(RDHttpServerConfigure());
    HttpTestClient c;
    ASSERT_TRUE(c.connectTo(port));
    // 1: a form body that looks like a request; 2: a lower-case length; 3: an
    // encoded '&' in a query; then a pipelined GET in the same packet.
    const std::string smuggled = "GET /action?zone=3001&operation=stop HTTP/1.1\r\n\r\n";
    std::string bytes = "POST /form HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: "
        + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
    bytes += "POST /lower HTTP/1.1\r\nConnection: keep-alive\r\ncontent-length: 12\r\n\r\nGET /x HTTP/";
    bytes += get("/q?v=%2526", "Connection: keep-alive\r\n");
    bytes += get("/last");
    ASSERT_TRUE(c.send(bytes));
    std::vector<std::string> bodies;
    int status = 0;
    std::string head, body;
    while (c.readResponse(status, head, body, 3000))
        bodies.push_back(body);
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0], "/form|" + smuggled);
    EXPECT_EQ(bodies[1], "/lower|GET /x HTTP/");
    EXPECT_EQ(bodies[2], "/q?v=%26|");
    EXPECT_EQ(bodies[3], "/last|");
    const auto seen = observer.all();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(parseHttpQuery(seen[2].target).at("v"), "%26");
    for (const auto &s : seen)
        EXPECT_EQ(s.path.find("/action"), std::string::npos) << "a body ran as a request";
}

TEST_F(HttpServerTest, OversizedOrMalformedRequestsAreRefusedAndClosed)
{
    RDHttpServerConfigure config;
    config.maxBodyBytes = 1000;
    startServer(config);
    struct Case {
        std::string bytes;
        int status;
    } cases[] = {
        {"NONSENSE\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\nabcd", 400},
        {"POST / HTTP/1.1\r\nContent-Length: zz\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
    };
    for (const auto &k : cases) {
        HttpTestClient c;
        ASSERT_TRUE(c.connectTo(port));
        c.send(k.bytes);
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(c.readResponse(status, head, body)) << k.bytes.substr(0, 40);
        EXPECT_EQ(status, k.status) << k.bytes.substr(0, 40);
        EXPECT_TRUE(c.waitClosed()) << k.bytes.substr(0, 40);
    }
    // A head that never ends is cut off at the limit, not buffered for ever.
    HttpTestClient endless;
    ASSERT_TRUE(endless.connectTo(port));
    endless.send("GET / HTTP/1.1\r\n");
    for (int i = 0; i < 2000 && endless.send("X-Filler: 0123456789012345678901234567890123456789\r\n"); ++i) {
    }
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(endless.readResponse(status, head, body));
    EXPECT_EQ(status, 431);
    EXPECT_TRUE(observer.all().empty());
}

TEST_F(HttpServerTest, BodyCutShortGetsNoAnswer)
{
    startServer(RDHttpServerConfigure());
    HttpTestClient c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    c.close();
    HttpTestClient probe;
    ASSERT_TRUE(probe.connectTo(port));
    ASSERT_TRUE(probe.send(get("/after")));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(probe.readResponse(status, head, body));
    const auto seen = observer.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/after");
}

TEST_F(HttpServerTest, LargeBodiesSpillToTheTempFolderAndAreRemoved)
{
    QTemporaryDir spill;
    RDHttpServerConfigure config;
    config.bodyTempPath = spill.path().toStdString();
    config.bodyMemoryLimit = 1024;
    observer.spillDir = config.bodyTempPath;
    startServer(config);
    std::string payload;
    for (int i = 0; i < 50000; ++i)
        payload.push_back(static_cast<char>('a' + i % 26));
    HttpTestClient c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(c.readResponse(status, head, body));
    EXPECT_EQ(body, "/up|" + payload);
    const auto seen = observer.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].bodyFileDir.empty()) << "the body was not moved to a file";
    EXPECT_TRUE(PaTest::waitUntil([&] { return std::filesystem::is_empty(config.bodyTempPath); }));
}

TEST_F(HttpServerTest, SlowAndIdleClientsAreTimedOut)
{
    RDHttpServerConfigure config;
    config.idleTimeoutMs = 300;
    config.headTimeoutMs = 300;
    startServer(config);
    HttpTestClient idle;
    ASSERT_TRUE(idle.connectTo(port));
    HttpTestClient slow;
    ASSERT_TRUE(slow.connectTo(port));
    ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
    HttpTestClient slowBody;
    ASSERT_TRUE(slowBody.connectTo(port));
    ASSERT_TRUE(slowBody.send("POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"));

    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(idle.buffer().empty()) << "an idle connection is closed without an answer";
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(slow.readResponse(status, head, body));
    EXPECT_EQ(status, 408);
    ASSERT_TRUE(slowBody.readResponse(status, head, body));
    EXPECT_EQ(status, 408);
    EXPECT_TRUE(observer.all().empty());
    EXPECT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 0; }));
}

TEST_F(HttpServerTest, ConnectionFloodIsCappedAndRealRequestsStillPass)
{
    RDHttpServerConfigure config;
    config.maxConnections = 8;
    startServer(config);
    const int threadsBefore = processThreadCount();
    // Kept-alive clients that went quiet after a request hold connection
    // threads; past the cap the longest-idle one gives way.
    std::vector<std::unique_ptr<HttpTestClient>> idlers;
    for (int i = 0; i < 100; ++i) {
        idlers.push_back(std::make_unique<HttpTestClient>());
        ASSERT_TRUE(idlers.back()->connectTo(port));
        ASSERT_TRUE(idlers.back()->send(get("/idle", "Connection: keep-alive\r\n")));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(idlers.back()->readResponse(status, head, body)) << i;
        EXPECT_EQ(status, 200) << i;
    }
    EXPECT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 8; }));
    EXPECT_TRUE(idlers.front()->waitClosed()) << "the longest-idle connection was not evicted";
    HttpTestClient real;
    ASSERT_TRUE(real.connectTo(port));
    ASSERT_TRUE(real.send(get("/action?zone=3001&operation=start")));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(real.readResponse(status, head, body, 10000));
    EXPECT_EQ(status, 200);
    EXPECT_LE(server->connectionCount(), 8);
    // Evicted threads end by themselves, without anyone waiting for them.
    EXPECT_TRUE(PaTest::waitUntil([&] { return processThreadCount() <= threadsBefore + 8 + 2; }));
}

// Holds every request (or only those for `gatedPath`, when set) until
// released, like a route waiting on the switch; others get "ok" at once.
class BlockingObserver : public RDHttpStreamServerObserver
{
public:
    void handleRequest(RDHttpStreamServer *, RDHttpConnection *connection, RDHttpBaseRequest *request) override
    {
        if (!gatedPath.empty() && request->path() != gatedPath) {
            RDHttpTextResponse response;
            response.setText("ok");
            connection->sendResponse(response);
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_entered;
        m_cv.wait(lock, [this] { return m_released; });
        RDHttpTextResponse response;
        response.setText("done");
        connection->sendResponse(response);
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    int entered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

    std::string gatedPath;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    int m_entered = 0;
};

TEST_F(HttpServerTest, BusySlotsAreNeverEvictedAndLateClientsHearSo)
{
    BlockingObserver blocking;
    RDHttpServerConfigure config;
    config.maxConnections = 1;
    startServer(config, false);
    server->setObserver(&blocking);
    HttpTestClient first;
    ASSERT_TRUE(first.connectTo(port));
    ASSERT_TRUE(first.send(get("/slow")));
    ASSERT_TRUE(PaTest::waitUntil([&] { return blocking.entered() == 1; }));
    // The only slot is busy with a request: the next client is told 503
    // instead of waiting unanswered, and the busy request is not cut off.
    HttpTestClient second;
    ASSERT_TRUE(second.connectTo(port));
    ASSERT_TRUE(second.send(get("/late")));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(second.readResponse(status, head, body, 10000));
    EXPECT_EQ(status, 503);
    blocking.release();
    ASSERT_TRUE(first.readResponse(status, head, body));
    EXPECT_EQ(body, "done");
    // Once the slot is free again the next client is served.
    HttpTestClient third;
    ASSERT_TRUE(third.connectTo(port));
    ASSERT_TRUE(third.send(get("/next")));
    ASSERT_TRUE(third.readResponse(status, head, body, 10000));
    EXPECT_EQ(status, 200);
    server->stop();
}

TEST_F(HttpServerTest, BusyPortIsReportedAsFailure)
{
    startServer(RDHttpServerConfigure());
    RecordingObserver second;
    RDHttpStreamServer other;
    other.setObserver(&second);
    RDHttpServerConfigure config;
    config.host = "127.0.0.1";
    config.port = port;
    other.setConfigure(config);
    // Another listener holds the port, SO_REUSEADDR notwithstanding.
    EXPECT_EQ(other.start(), -1);
    EXPECT_EQ(second.failed, 1);
    EXPECT_EQ(second.started, 0);
    EXPECT_EQ(second.failedAddress.port, port);
    EXPECT_FALSE(other.isListening());
    other.stop();

    RDHttpStreamServer defaults;
    EXPECT_EQ(defaults.configure()->port, 0);
}

QStringList g_logged;
std::mutex g_loggedMutex;

TEST_F(HttpServerTest, BasicCredentialsWhenConfigured)
{
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        std::lock_guard<std::mutex> lock(g_loggedMutex);
        g_logged << m;
    });
    RDHttpServerConfigure config;
    config.user = "admin";
    config.password = "s3cret";
    startServer(config);
    // base64("admin:s3cret"); the scheme word plays no part.
    for (const char *scheme : {"Basic", "Whatever"}) {
        HttpTestClient c;
        ASSERT_TRUE(c.connectTo(port));
        ASSERT_TRUE(c.send(get("/ok", std::string("Authorization: ") + scheme + " YWRtaW46czNjcmV0\r\n")));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(c.readResponse(status, head, body)) << scheme;
        EXPECT_EQ(body, "/ok|");
    }
    for (const char *auth : {"", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n", "Authorization: YWRtaW46czNjcmV0\r\n"}) {
        HttpTestClient c;
        ASSERT_TRUE(c.connectTo(port));
        ASSERT_TRUE(c.send(get("/refused", auth)));
        EXPECT_TRUE(c.waitClosed()) << auth;
        EXPECT_TRUE(c.buffer().empty()) << auth;
    }
    EXPECT_EQ(observer.all().size(), 2u);
    server->stop();
    qInstallMessageHandler(previous);
    // Requests are logged, their credentials are not.
    std::lock_guard<std::mutex> lock(g_loggedMutex);
    EXPECT_TRUE(g_logged.join("\n").contains("recv GET /ok"));
    EXPECT_FALSE(g_logged.join("\n").contains("YWRtaW46")) << g_logged.join("\n").toStdString();
}

// Serves a folder the way the upload route does: every target is checked
// against the folder before a file is opened.
class FolderObserver : public RDHttpStreamServerObserver
{
public:
    explicit FolderObserver(std::string root) : m_root(std::move(root)) {}
    void handleRequest(RDHttpStreamServer *, RDHttpConnection *connection, RDHttpBaseRequest *request) override
    {
        std::string path;
        if (!httpResolvePathInFolder(m_root, request->target(), path) || !std::filesystem::is_regular_file(path)) {
            RDHttpTextResponse refused;
            refused.setText("{\"result\":-1, \"reason\":\"uri not support\"}");
            connection->sendResponse(refused);
            return;
        }
        RDHttpFileResponse file;
        file.setFile(path);
        connection->sendResponse(file);
    }

private:
    std::string m_root;
};

TEST_F(HttpServerTest, FilesOutsideTheServedFolderNeverLeak)
{
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    std::filesystem::create_directories(base + "/upload/media");
    std::filesystem::create_directories(base + "/database");
    std::ofstream(base + "/database/velmar.db") << "SECRET-DATABASE";
    std::ofstream(base + "/upload/media/song.mp3") << "ID3-audio";
    std::filesystem::create_symlink(base + "/database/velmar.db", base + "/upload/media/db.mp3");

    FolderObserver folder(base + "/upload");
    startServer(RDHttpServerConfigure(), false);
    server->setObserver(&folder);
    for (const char *target : {"/../database/velmar.db", "/%2e%2e/database/velmar.db", "/media/..%2F..%2Fdatabase/velmar.db",
                               "/media/db.mp3", "/media/song.mp3%00.txt", "//..//database/velmar.db"}) {
        HttpTestClient c;
        ASSERT_TRUE(c.connectTo(port));
        ASSERT_TRUE(c.send(get(target)));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(c.readResponse(status, head, body)) << target;
        EXPECT_EQ(body, "{\"result\":-1, \"reason\":\"uri not support\"}") << target;
        EXPECT_EQ(head.find("SECRET"), std::string::npos);
    }
    HttpTestClient ok;
    ASSERT_TRUE(ok.connectTo(port));
    ASSERT_TRUE(ok.send(get("/media/song.mp3")));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(ok.readResponse(status, head, body));
    EXPECT_EQ(body, "ID3-audio");
    EXPECT_NE(head.find("Content-Type: audio/mp3\r\n"), std::string::npos);
}

class HttpStreamTest : public HttpServerTest
{
protected:
    static RDHttpAudioStream stream(const std::string &path)
    {
        RDHttpAudioStream s;
        s.path = path;
        s.name = "zone";
        s.contentType = "audio/mp3";
        s.bitrate = 64000;
        s.sampleRate = 44100;
        s.metaInterval = 1024;
        return s;
    }

    // Connects a listener and waits for the head of its stream.
    std::unique_ptr<HttpTestClient> listen(const std::string &path, bool icy, std::string &head)
    {
        auto c = std::make_unique<HttpTestClient>();
        EXPECT_TRUE(c->connectTo(port));
        c->send(get(path, icy ? "Icy-MetaData: 1\r\n" : ""));
        EXPECT_TRUE(PaTest::waitUntil([&] { return c->readAtLeast(1, 10) && c->buffer().find("\r\n\r\n") != std::string::npos; }));
        const size_t end = c->buffer().find("\r\n\r\n");
        head = c->buffer().substr(0, end + 4);
        c->buffer().erase(0, end + 4);
        // The thread registers its buffer just before writing the head.
        return c;
    }

    static std::string pattern(size_t n, int seed)
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
        return s;
    }
};

TEST_F(HttpStreamTest, ListenersOfOnePathShareItsBytesOnly)
{
    startServer(RDHttpServerConfigure());
    const auto a = stream("/stream/3001");
    const auto b = stream("/stream/3002");
    server->addStream(a);
    server->addStream(b);
    std::string headA1, headA2, headB;
    auto la1 = listen(a.path, false, headA1);
    auto la2 = listen(a.path, false, headA2);
    auto lb = listen(b.path, false, headB);
    EXPECT_EQ(headA1, "HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\n"
                      "Access-Control-Allow-Headers: Content-Type,X-Requested-With\r\n"
                      "Access-Control-Allow-Origin: *\r\nConnection: close\r\nContent-Type: audio/mp3\r\n\r\n");
    const std::string audio = pattern(4096, 1);
    server->writeStream(a, audio.data(), static_cast<int>(audio.size()));
    ASSERT_TRUE(la1->readAtLeast(audio.size()));
    ASSERT_TRUE(la2->readAtLeast(audio.size()));
    EXPECT_EQ(la1->buffer(), audio);
    EXPECT_EQ(la2->buffer(), audio);
    EXPECT_FALSE(lb->readAtLeast(1, 200));
    // The stream is never answered to the observer.
    EXPECT_TRUE(observer.all().empty());
}

TEST_F(HttpStreamTest, IcyFramingPutsAnEmptyMetadataByteAfterEachBlock)
{
    startServer(RDHttpServerConfigure());
    const auto a = stream("/stream/3001");
    server->addStream(a);
    std::string head;
    auto l = listen(a.path, true, head);
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\n"
                    "Access-Control-Allow-Headers: Content-Type,X-Requested-With\r\n"
                    "Access-Control-Allow-Origin: *\r\nContent-Type: audio/mp3\r\nicy-br: 64000\r\n"
                    "icy-metaint: 1024\r\nicy-name: zone\r\nicy-pub: 1\r\nicy-sr: 44100\r\n\r\n");
    const std::string audio = pattern(1500, 2);
    server->writeStream(a, audio.data(), static_cast<int>(audio.size()));
    ASSERT_TRUE(l->readAtLeast(1025));
    EXPECT_FALSE(l->readAtLeast(1026, 200)) << "476 bytes wait for a whole block";
    EXPECT_EQ(l->buffer(), audio.substr(0, 1024) + std::string(1, '\0'));
    server->writeStream(a, audio.data(), 548);
    ASSERT_TRUE(l->readAtLeast(2050));
    EXPECT_EQ(l->buffer().substr(1025), audio.substr(1024, 476) + audio.substr(0, 548) + std::string(1, '\0'));

    // Any other value gives the raw stream.
    std::string rawHead;
    auto raw = std::make_unique<HttpTestClient>();
    ASSERT_TRUE(raw->connectTo(port));
    raw->send(get(a.path, "Icy-MetaData: 2\r\n"));
    ASSERT_TRUE(PaTest::waitUntil([&] { return raw->readAtLeast(1, 10) && raw->buffer().find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(raw->buffer().find("icy-metaint"), std::string::npos);

    // ICY framing needs an interval; a stream without one is served raw.
    auto noInterval = stream("/stream/plain");
    noInterval.metaInterval = 0;
    server->addStream(noInterval);
    std::string plainHead;
    auto plain = listen(noInterval.path, true, plainHead);
    EXPECT_EQ(plainHead.find("icy-metaint"), std::string::npos);
    EXPECT_NE(plainHead.find("Connection: close"), std::string::npos);
    const std::string bytes = pattern(1024, 5);
    server->writeStream(noInterval, bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(plain->readAtLeast(1024));
    EXPECT_EQ(plain->buffer(), bytes);
}

// Every listener of every stream is served by one pump thread, which sleeps
// while no audio comes and wakes for a block at once: no thread, and no
// timed wake-up, per listener.
TEST_F(HttpStreamTest, ListenersWaitingForAudioCostNoThreadAndNoWakeUp)
{
    const QList<int> earlier = PaTest::threadIdsNamed(QStringLiteral("RDHttpStreamPump"));
    startServer(RDHttpServerConfigure());
    const auto a = stream("/stream/3001");
    server->addStream(a);
    QList<int> pump;
    ASSERT_TRUE(PaTest::waitUntil([&] {
        pump = PaTest::threadIdsNamed(QStringLiteral("RDHttpStreamPump"), earlier);
        return pump.size() == 1;
    }));
    const int threadsBefore = processThreadCount();
    std::vector<std::unique_ptr<HttpTestClient>> listeners;
    for (int i = 0; i < 20; ++i) {
        std::string head;
        listeners.push_back(listen(a.path, i % 2 == 1, head));
        ASSERT_NE(head.find("200 OK"), std::string::npos);
    }
    // The connection threads that read the requests have ended.
    EXPECT_TRUE(PaTest::waitUntil([&] { return processThreadCount() <= threadsBefore; }));
    EXPECT_EQ(server->connectionCount(), 20);
    // A pump that looks for audio every millisecond switches hundreds of
    // times in half a second.
    const long long switches = PaTest::switchesOver(pump, 500);
    EXPECT_GE(switches, 0);
    EXPECT_LE(switches, 10);

    // A block wakes the pump at once. The time is taken to the first
    // listener's block alone, for several blocks, and the middle one is
    // judged: a loaded machine can hold any one reading back (the reading of
    // all twenty listeners took 215 ms once), while a pump that looks for
    // audio on a timer misses most of them.
    std::string sent;
    std::vector<qint64> took;
    for (int block = 0; block < 5; ++block) {
        const std::string audio = pattern(1024, 3 + block);
        sent += audio;
        QElapsedTimer timer;
        timer.start();
        server->writeStream(a, audio.data(), static_cast<int>(audio.size()));
        ASSERT_TRUE(listeners[0]->readAtLeast(sent.size())) << "block " << block;
        took.push_back(timer.elapsed());
    }
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[took.size() / 2], 100) << "slowest " << took.back() << " ms";
    for (size_t i = 0; i < listeners.size(); ++i) {
        std::string expected;
        for (size_t at = 0; at < sent.size(); at += 1024) {
            expected += sent.substr(at, 1024);
            if (i % 2)
                expected.push_back('\0');
        }
        ASSERT_TRUE(listeners[i]->readAtLeast(expected.size())) << "listener " << i;
        EXPECT_TRUE(listeners[i]->buffer() == expected) << "listener " << i;
    }
}

// Listeners that join a stream at different moments each get exactly the
// bytes written after they joined, in blocks counted from their own start,
// whatever the size of the packets written.
TEST_F(HttpStreamTest, ListenersJoiningMidStreamGetExactlyTheirBlocks)
{
    startServer(RDHttpServerConfigure());
    const auto a = stream("/stream/3001");
    server->addStream(a);
    const std::string audio = pattern(16 * 1024, 9);
    size_t written = 0;
    auto writeUpTo = [&](size_t end) {
        while (written < end) {
            const size_t n = std::min<size_t>(209, end - written); // one MP3 frame, about
            server->writeStream(a, audio.data() + written, static_cast<int>(n));
            written += n;
        }
    };
    struct Listener {
        std::unique_ptr<HttpTestClient> client;
        bool icy;
        size_t joinedAt;
    };
    std::vector<Listener> listeners;
    auto join = [&](bool icy) {
        std::string head;
        listeners.push_back({listen(a.path, icy, head), icy, written});
        ASSERT_NE(head.find("200 OK"), std::string::npos);
    };
    join(false);
    join(true);
    writeUpTo(627);
    join(true);
    join(false);
    writeUpTo(5000);
    join(true);
    writeUpTo(audio.size());
    for (size_t i = 0; i < listeners.size(); ++i) {
        const Listener &l = listeners[i];
        std::string expected;
        for (size_t at = l.joinedAt; at + 1024 <= audio.size(); at += 1024) {
            expected += audio.substr(at, 1024);
            if (l.icy)
                expected.push_back('\0');
        }
        ASSERT_TRUE(l.client->readAtLeast(expected.size())) << "listener " << i;
        EXPECT_FALSE(l.client->readAtLeast(expected.size() + 1, 100)) << "listener " << i << ": a part block went out";
        EXPECT_TRUE(l.client->buffer() == expected) << "listener " << i;
    }
}

// A listener whose socket is full keeps no one else waiting: the pump never
// blocks on a send, and the listener's backlog stays bounded.
TEST_F(HttpStreamTest, AFullListenerSocketDoesNotHoldUpOthers)
{
    RDHttpServerConfigure config;
    config.streamBufferLimit = 16 * 1024;
    config.sendTimeoutMs = 60 * 1000; // the stuck listener stays
    startServer(config);
    const auto a = stream("/stream/3001");
    server->addStream(a);
    std::string h;
    auto stuck = std::make_unique<HttpTestClient>();
    stuck->setReceiveBuffer(4096);
    ASSERT_TRUE(stuck->connectTo(port));
    ASSERT_TRUE(stuck->send(get(a.path))); // and never reads
    auto live = listen(a.path, false, h);
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 2; }));
    // Publish until the stuck socket is full and its backlog builds up (the
    // kernel's send buffer takes some megabytes first).
    const std::string chunk = pattern(16 * 1024, 4);
    QElapsedTimer filling;
    filling.start();
    while (true) {
        ASSERT_LT(filling.elapsed(), 10000) << "the stuck socket never filled";
        for (int i = 0; i < 64; ++i) {
            server->writeStream(a, chunk.data(), static_cast<int>(chunk.size()));
            live->readAtLeast(live->buffer().size() + 1, 0);
            live->buffer().clear();
        }
        // What the pump still holds after a pause is what no socket took.
        live->readAtLeast(1u << 30, 50);
        live->buffer().clear();
        if (server->pendingStreamBytes() > 8 * 1024)
            break;
    }
    live->readAtLeast(1u << 30, 200);
    live->buffer().clear();

    // Each block now reaches the live listener at once. A send that waited
    // for room in the stuck socket would hold every block up.
    std::vector<qint64> took;
    for (int i = 0; i < 20; ++i) {
        const std::string marked = pattern(1024, 100 + i);
        QElapsedTimer timer;
        timer.start();
        server->writeStream(a, marked.data(), static_cast<int>(marked.size()));
        ASSERT_TRUE(live->readAtLeast(1024)) << "block " << i;
        took.push_back(timer.elapsed());
        EXPECT_EQ(live->buffer(), marked) << "block " << i;
        live->buffer().clear();
    }
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[took.size() / 2], 25);
    EXPECT_LE(server->pendingStreamBytes(), 2 * (16 * 1024 + 1024));

    // Removing the stream ends both at once, the stuck one included.
    server->removeStream(a);
    EXPECT_TRUE(live->waitClosed(1000));
    EXPECT_TRUE(stuck->waitClosed(2000));
    EXPECT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 0; }));
}

// What a slow ICY listener loses at the backlog bound is whole blocks: what
// it receives is still blocks of the stream as written, each followed by its
// metadata byte, oldest first, up to the newest.
TEST_F(HttpStreamTest, ASlowListenerLosesWholeBlocksOnly)
{
    RDHttpServerConfigure config;
    config.streamBufferLimit = 8 * 1024;
    config.sendTimeoutMs = 60 * 1000;
    startServer(config);
    const auto a = stream("/stream/3001");
    server->addStream(a);
    auto slow = std::make_unique<HttpTestClient>();
    slow->setReceiveBuffer(4096);
    ASSERT_TRUE(slow->connectTo(port));
    ASSERT_TRUE(slow->send(get(a.path, "Icy-MetaData: 1\r\n")));
    ASSERT_TRUE(PaTest::waitUntil([&] { return slow->readAtLeast(1, 10) && slow->buffer().find("\r\n\r\n") != std::string::npos; }));
    slow->buffer().erase(0, slow->buffer().find("\r\n\r\n") + 4);

    // Block n carries its number in its first four bytes.
    auto blockOf = [](uint32_t n) {
        std::string b(1024, '\0');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>((n * 31 + i * 7) & 0xff);
        std::memcpy(&b[0], &n, sizeof n);
        return b;
    };
    // More than the kernel's send buffer takes (some megabytes), so that
    // the socket fills, mid-block as it happens, and the pump must drop.
    const uint32_t blocks = 6000;
    std::string all;
    for (uint32_t n = 0; n < blocks; ++n)
        all += blockOf(n);
    for (size_t at = 0; at < all.size(); at += 300) { // packets across block edges
        const size_t n = std::min<size_t>(300, all.size() - at);
        server->writeStream(a, all.data() + at, static_cast<int>(n));
        if (at % (300 * 300) == 0)
            QThread::msleep(1); // let the pump send now and then, part blocks included
    }
    // Read everything that is left for it.
    ASSERT_TRUE(PaTest::waitUntil([&] {
        slow->readAtLeast(slow->buffer().size() + 1, 20);
        return server->pendingStreamBytes() == 0 && !slow->readAtLeast(slow->buffer().size() + 1, 100);
    }, 10000));
    const std::string &got = slow->buffer();
    ASSERT_EQ(got.size() % 1025, 0u) << got.size();
    ASSERT_GT(got.size(), 0u);
    long long last = -1;
    for (size_t at = 0; at < got.size(); at += 1025) {
        uint32_t n = 0;
        std::memcpy(&n, got.data() + at, sizeof n);
        ASSERT_LT(n, blocks) << "at " << at;
        EXPECT_GT(static_cast<long long>(n), last) << "at " << at;
        EXPECT_TRUE(got.compare(at, 1024, blockOf(n)) == 0) << "block " << n << " at " << at;
        EXPECT_EQ(got[at + 1024], '\0') << "at " << at;
        last = n;
    }
    EXPECT_EQ(last, static_cast<long long>(blocks - 1)) << "the newest block is never dropped";
    EXPECT_LT(got.size() / 1025, blocks) << "nothing was dropped: the socket never filled";
}

TEST_F(HttpStreamTest, UnknownStreamPathsGet404)
{
    startServer(RDHttpServerConfigure());
    server->addStream(stream("/stream/zone1"));
    for (const char *path : {"/streamX", "/stream/zone1?x=1", "/stream/zone2"}) {
        HttpTestClient c;
        ASSERT_TRUE(c.connectTo(port));
        ASSERT_TRUE(c.send(get(path)));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(c.readResponse(status, head, body)) << path;
        EXPECT_EQ(status, 404) << path;
        EXPECT_EQ(body, "Stream Not Exists") << path;
        EXPECT_TRUE(c.waitClosed()) << path;
    }
}

TEST_F(HttpStreamTest, RemovingOneStreamEndsOnlyItsListeners)
{
    startServer(RDHttpServerConfigure());
    const auto a = stream("/stream/3001");
    const auto b = stream("/stream/3002");
    server->addStream(a);
    server->addStream(b);
    std::string h;
    auto la = listen(a.path, false, h);
    auto lb = listen(b.path, false, h);
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 2; }));
    server->removeStream(a);
    EXPECT_TRUE(la->waitClosed());
    const std::string audio = pattern(2048, 3);
    server->writeStream(b, audio.data(), static_cast<int>(audio.size()));
    ASSERT_TRUE(lb->readAtLeast(audio.size()));
    EXPECT_EQ(lb->buffer(), audio);
    EXPECT_FALSE(lb->peerClosed());

    // A new request for the removed path is refused.
    HttpTestClient again;
    ASSERT_TRUE(again.connectTo(port));
    ASSERT_TRUE(again.send(get(a.path)));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(again.readResponse(status, head, body));
    EXPECT_EQ(status, 404);
}

// Listeners of a zone hold their connections for as long as they listen.
// However many there are, past the connection cap included, the routes that
// start zones are answered at once and every listener is still fed.
TEST_F(HttpStreamTest, ListenersNeverLockOutControlRoutes)
{
    RDHttpServerConfigure config;
    config.maxConnections = 4;
    startServer(config);
    const auto zone = stream("/stream/3001");
    server->addStream(zone);
    std::vector<std::unique_ptr<HttpTestClient>> listeners;
    for (int i = 0; i < 3 * config.maxConnections; ++i) {
        std::string h;
        listeners.push_back(listen(zone.path, i % 2 == 0, h));
        ASSERT_NE(h.find("200 OK"), std::string::npos) << "listener " << i;
    }
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 3 * config.maxConnections; }));

    const std::string form = "type=internal&caller=8001&conference=3001";
    const std::string action = get("/action?zone=3001&operation=start");
    const std::string conference = "POST /fs/conference HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   std::to_string(form.size()) + "\r\n\r\n" + form;
    struct Case {
        std::string request;
        std::string answer;
    };
    for (const Case &c : {Case{action, "/action?zone=3001&operation=start|"}, Case{conference, "/fs/conference|" + form}}) {
        QElapsedTimer timer;
        timer.start();
        HttpTestClient control;
        ASSERT_TRUE(control.connectTo(port));
        ASSERT_TRUE(control.send(c.request));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(control.readResponse(status, head, body, 5000)) << c.answer;
        EXPECT_EQ(status, 200) << c.answer;
        EXPECT_EQ(body, c.answer);
        EXPECT_LT(timer.elapsed(), 400) << c.answer;
    }

    const std::string audio = pattern(4096, 5);
    server->writeStream(zone, audio.data(), static_cast<int>(audio.size()));
    for (size_t i = 0; i < listeners.size(); ++i) {
        // ICY listeners get a zero metadata byte after each 1024 bytes.
        const size_t expected = i % 2 == 0 ? audio.size() + 4 : audio.size();
        ASSERT_TRUE(listeners[i]->readAtLeast(expected)) << "listener " << i;
        EXPECT_EQ(listeners[i]->buffer().size(), expected) << "listener " << i;
    }
}

TEST_F(HttpStreamTest, AListenerThatStopsReadingCannotGrowMemory)
{
    RDHttpServerConfigure config;
    config.streamBufferLimit = 64 * 1024;
    startServer(config);
    const auto a = stream("/stream/3001");
    server->addStream(a);
    std::string h;
    auto stuck = listen(a.path, false, h); // never reads again
    auto live = listen(a.path, false, h);
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 2; }));
    const std::string block = pattern(1024, 4);
    long long maxPending = 0;
    for (int i = 0; i < 10 * 1024; ++i) { // 10 MiB published
        server->writeStream(a, block.data(), static_cast<int>(block.size()));
        if (i % 64 == 0) {
            maxPending = std::max(maxPending, server->pendingStreamBytes());
            live->readAtLeast(live->buffer().size() + 1, 0);
            live->buffer().clear();
        }
    }
    EXPECT_LE(maxPending, 2 * (64 * 1024 + 1024));
    // The reading listener still gets what is published now.
    const std::string marker = pattern(1024, 99);
    live->buffer().clear();
    ASSERT_TRUE(PaTest::waitUntil([&] {
        live->readAtLeast(live->buffer().size() + 1, 10);
        if (live->buffer().size() > 256 * 1024)
            live->buffer().erase(0, live->buffer().size() - 2048);
        return server->pendingStreamBytes() <= 64 * 1024 + 1024;
    }, 10000));
    live->buffer().clear();
    server->writeStream(a, marker.data(), static_cast<int>(marker.size()));
    ASSERT_TRUE(PaTest::waitUntil([&] {
        live->readAtLeast(live->buffer().size() + 1, 10);
        return live->buffer().find(marker) != std::string::npos;
    }, 10000));
}

TEST_F(HttpStreamTest, StopEndsListenersAndRequestsPromptly)
{
    startServer(RDHttpServerConfigure());
    const auto a = stream("/stream/3001");
    server->addStream(a);
    std::string h;
    auto l = listen(a.path, false, h);
    HttpTestClient idle;
    ASSERT_TRUE(idle.connectTo(port));
    ASSERT_TRUE(idle.send(get("/first", "Connection: keep-alive\r\n")));
    int status = 0;
    std::string head, body;
    ASSERT_TRUE(idle.readResponse(status, head, body));
    HttpTestClient silent; // connected, never sends a byte
    ASSERT_TRUE(silent.connectTo(port));
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 2; }));
    server->stop();
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(l->waitClosed());
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(silent.waitClosed());
    // Streams survive a stop; a restart serves them again.
    ASSERT_EQ(server->start(), 0);
    auto again = listen(a.path, false, h);
    EXPECT_NE(h.find("200 OK"), std::string::npos);
}

// Hundreds of connections held open by a host on the LAN, idle or stuck in
// the middle of a head, must not hold up a real request: each one is answered
// at once, every time, while a live listener and a request being handled keep
// their connections.
TEST_F(HttpStreamTest, ConnectionFloodNeverHoldsUpARealRequest)
{
    const int threadsBefore = processThreadCount();
    for (const int flood : {300, 1000}) {
        SCOPED_TRACE("flood of " + std::to_string(flood));
        BlockingObserver blocking;
        blocking.gatedPath = "/slow";
        startServer(RDHttpServerConfigure(), false);
        server->setObserver(&blocking);
        const auto zone = stream("/stream/3001");
        server->addStream(zone);
        std::string h;
        auto listener = listen(zone.path, false, h);
        HttpTestClient busy;
        ASSERT_TRUE(busy.connectTo(port));
        ASSERT_TRUE(busy.send(get("/slow")));
        ASSERT_TRUE(PaTest::waitUntil([&] { return blocking.entered() == 1; }));

        std::vector<std::unique_ptr<HttpTestClient>> attackers;
        for (int i = 0; i < flood; ++i) {
            attackers.push_back(std::make_unique<HttpTestClient>());
            ASSERT_TRUE(attackers.back()->connectTo(port, false));
            if (i % 2)
                attackers.back()->send("GET /action?zone=3001 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        // Each answer comes at once: the median within 100 ms and none held
        // up. The shortest hold-up the server has is its half-second wait for
        // a busy slot (then the head time-out, seconds); a busy machine
        // running sanitized tests stalls a round by a few hundred ms at most.
        std::vector<long> took;
        for (int round = 0; round < 5; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            HttpTestClient real;
            ASSERT_TRUE(real.connectTo(port));
            ASSERT_TRUE(real.send(get("/action?zone=3001&operation=start")));
            int status = 0;
            std::string head, body;
            ASSERT_TRUE(real.readResponse(status, head, body, 5000)) << "round " << round;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            EXPECT_EQ(status, 200);
            EXPECT_EQ(body, "ok");
            EXPECT_LT(ms.count(), 450) << "round " << round;
            took.push_back(static_cast<long>(ms.count()));
        }
        std::sort(took.begin(), took.end());
        EXPECT_LT(took[took.size() / 2], 100);

        const std::string audio = pattern(2048, 3);
        server->writeStream(zone, audio.data(), static_cast<int>(audio.size()));
        ASSERT_TRUE(listener->readAtLeast(audio.size()));
        EXPECT_EQ(listener->buffer(), audio);
        blocking.release();
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(busy.readResponse(status, head, body));
        EXPECT_EQ(body, "done");
        // Evicted connections end their threads by themselves.
        EXPECT_TRUE(PaTest::waitUntil(
            [&] { return processThreadCount() <= threadsBefore + RDHttpServerConfigure::kDefaultMaxConnections + 2; }));
        server->stop();
        server.reset();
    }
}

// A listener that leaves is let go at once while the others keep playing:
// on a silent stream, where no send would find out, and on a playing one.
TEST_F(HttpStreamTest, AListenerThatLeavesIsLetGoWhileOthersKeepPlaying)
{
    startServer(RDHttpServerConfigure());
    const auto a = stream("/stream/3001");
    server->addStream(a);
    std::vector<std::unique_ptr<HttpTestClient>> listeners;
    for (int i = 0; i < 3; ++i) {
        std::string h;
        listeners.push_back(listen(a.path, i == 1, h));
        ASSERT_NE(h.find("200 OK"), std::string::npos);
    }
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 3; }));

    // Nothing is written: the stream is silent.
    QElapsedTimer timer;
    timer.start();
    listeners[0]->close();
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 2; }, 2000))
        << "a listener that left a silent stream is still held";
    EXPECT_LT(timer.elapsed(), 1000);

    // While the stream plays.
    const std::string audio = pattern(2048, 6);
    server->writeStream(a, audio.data(), static_cast<int>(audio.size()));
    ASSERT_TRUE(listeners[1]->readAtLeast(audio.size() + 2));
    ASSERT_TRUE(listeners[2]->readAtLeast(audio.size()));
    listeners[1]->close();
    listeners[2]->buffer().clear();
    std::string sent;
    ASSERT_TRUE(PaTest::waitUntil([&] {
        const std::string block = pattern(1024, static_cast<int>(sent.size() / 1024));
        server->writeStream(a, block.data(), static_cast<int>(block.size()));
        sent += block;
        return server->connectionCount() == 1;
    }, 2000));
    ASSERT_TRUE(listeners[2]->readAtLeast(sent.size()));
    EXPECT_TRUE(listeners[2]->buffer() == sent) << "the listener that stayed lost audio";
    EXPECT_FALSE(listeners[2]->peerClosed());
}

// A listener that takes no byte for the stall time is dropped, and the one
// beside it keeps playing.
TEST_F(HttpStreamTest, AListenerThatTakesNothingForTheStallTimeIsDropped)
{
    RDHttpServerConfigure config;
    config.streamBufferLimit = 16 * 1024;
    config.sendTimeoutMs = 300;
    startServer(config);
    const auto a = stream("/stream/3001");
    server->addStream(a);
    auto stuck = std::make_unique<HttpTestClient>();
    stuck->setReceiveBuffer(4096);
    ASSERT_TRUE(stuck->connectTo(port));
    ASSERT_TRUE(stuck->send(get(a.path))); // and never reads
    std::string h;
    auto live = listen(a.path, false, h);
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == 2; }));
    // Publishes until the stuck socket is full and the stall time has run.
    const std::string chunk = pattern(16 * 1024, 4);
    QElapsedTimer timer;
    timer.start();
    while (server->connectionCount() == 2) {
        ASSERT_LT(timer.elapsed(), 10000) << "the stuck listener was never dropped";
        for (int i = 0; i < 16; ++i)
            server->writeStream(a, chunk.data(), static_cast<int>(chunk.size()));
        live->readAtLeast(1u << 30, 20);
        live->buffer().clear();
    }
    EXPECT_TRUE(stuck->waitClosed(2000));
    EXPECT_EQ(server->connectionCount(), 1);
    // The live listener still gets what is published now.
    live->readAtLeast(1u << 30, 200);
    live->buffer().clear();
    const std::string marker = pattern(1024, 77);
    server->writeStream(a, marker.data(), static_cast<int>(marker.size()));
    ASSERT_TRUE(live->readAtLeast(marker.size()));
    EXPECT_TRUE(live->buffer() == marker);
}

// The newest whole block always reaches a listener, however small the
// backlog bound: one below a framed block (1,025 bytes with ICY) counts as
// one block.
TEST_F(HttpStreamTest, ABacklogBoundBelowOneBlockStillSendsTheNewestBlock)
{
    RDHttpServerConfigure config;
    config.streamBufferLimit = 1000;
    startServer(config);
    const auto a = stream("/stream/3001");
    server->addStream(a);
    std::string h;
    auto icy = listen(a.path, true, h);
    auto raw = listen(a.path, false, h);
    const std::string one = pattern(1024, 11);
    server->writeStream(a, one.data(), static_cast<int>(one.size()));
    ASSERT_TRUE(icy->readAtLeast(1025, 2000)) << "an ICY listener got nothing";
    ASSERT_TRUE(raw->readAtLeast(1024, 2000)) << "a raw listener got nothing";
    EXPECT_TRUE(icy->buffer() == one + std::string(1, '\0'));
    EXPECT_TRUE(raw->buffer() == one);
    icy->buffer().clear();
    raw->buffer().clear();
    // Three blocks at once: only the newest fits, and it stays.
    const std::string three = pattern(3 * 1024, 12);
    server->writeStream(a, three.data(), static_cast<int>(three.size()));
    ASSERT_TRUE(icy->readAtLeast(1025, 2000));
    ASSERT_TRUE(raw->readAtLeast(1024, 2000));
    EXPECT_FALSE(raw->readAtLeast(1025, 200));
    EXPECT_TRUE(icy->buffer() == three.substr(2048) + std::string(1, '\0'));
    EXPECT_TRUE(raw->buffer() == three.substr(2048));
}

// Listeners have a bound of their own: one over it is told so and closed,
// the routes that start and stop zones still answer, every admitted listener
// is fed, and a place freed is taken again.
TEST_F(HttpStreamTest, ListenersBeyondTheirBoundAreRefusedWhileControlRoutesAnswer)
{
    RDHttpServerConfigure config;
    config.maxListeners = 5;
    startServer(config);
    EXPECT_EQ(server->bounds().listeners, 5);
    const auto zone = stream("/stream/3001");
    server->addStream(zone);
    std::vector<std::unique_ptr<HttpTestClient>> listeners;
    for (int i = 0; i < config.maxListeners; ++i) {
        std::string h;
        listeners.push_back(listen(zone.path, false, h));
        ASSERT_NE(h.find("200 OK"), std::string::npos) << "listener " << i;
    }
    // Refusals are logged once per burst, not once each, and every one is
    // counted: those after the last line are told when the server stops.
    static std::mutex linesLock;
    static std::vector<std::string> refusalLines;
    const auto logged = [] {
        std::lock_guard<std::mutex> lock(linesLock);
        return refusalLines;
    };
    refusalLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        std::lock_guard<std::mutex> lock(linesLock);
        if (text.contains(QLatin1String("refusing stream listeners")))
            refusalLines.push_back(text.toStdString());
    });
    const int refusals = 3;
    for (int i = 0; i < refusals; ++i) {
        HttpTestClient over;
        ASSERT_TRUE(over.connectTo(port));
        ASSERT_TRUE(over.send(get(zone.path)));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(over.readResponse(status, head, body)) << "refusal " << i;
        EXPECT_EQ(status, 503);
        EXPECT_EQ(body, "Too Many Listeners");
        EXPECT_TRUE(over.waitClosed());
    }
    EXPECT_EQ(logged().size(), 1u);
    for (const std::string &target : {std::string("/action?zone=3001&operation=start"), std::string("/fs/conference")}) {
        HttpTestClient control;
        ASSERT_TRUE(control.connectTo(port));
        ASSERT_TRUE(control.send(get(target)));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(control.readResponse(status, head, body)) << target;
        EXPECT_EQ(status, 200) << target;
    }
    const std::string audio = pattern(2048, 8);
    server->writeStream(zone, audio.data(), static_cast<int>(audio.size()));
    for (size_t i = 0; i < listeners.size(); ++i) {
        ASSERT_TRUE(listeners[i]->readAtLeast(audio.size())) << "listener " << i;
        EXPECT_TRUE(listeners[i]->buffer() == audio) << "listener " << i;
    }
    listeners[0]->close();
    ASSERT_TRUE(PaTest::waitUntil([&] { return server->connectionCount() == config.maxListeners - 1; }));
    std::string h;
    auto again = listen(zone.path, false, h);
    EXPECT_NE(h.find("200 OK"), std::string::npos);
    server->stop();
    qInstallMessageHandler(previous);
    int told = 0;
    std::string all;
    for (const std::string &line : logged()) {
        all += line + "\n";
        std::smatch m;
        if (std::regex_search(line, m, std::regex("(\\d+) refused")))
            told += std::stoi(m[1]);
    }
    EXPECT_EQ(told, refusals) << all;
}

// With no descriptor to spare beyond the reserve, the listeners' bound is
// none at all, not no bound: every listener is refused, and the routes that
// start and stop zones still answer.
TEST_F(HttpStreamTest, WithNoDescriptorToSpareEveryListenerIsRefused)
{
    RDHttpServerConfigure config;
    config.reservedDescriptors = std::numeric_limits<int>::max();
    startServer(config);
    ASSERT_EQ(server->bounds().listeners, 0);
    const auto zone = stream("/stream/3001");
    server->addStream(zone);
    for (const std::string &target : {zone.path, std::string("/action?zone=3001&operation=start")}) {
        HttpTestClient client;
        ASSERT_TRUE(client.connectTo(port));
        ASSERT_TRUE(client.send(get(target)));
        int status = 0;
        std::string head, body;
        ASSERT_TRUE(client.readResponse(status, head, body)) << target;
        EXPECT_EQ(status, target == zone.path ? 503 : 200) << target;
    }
}

// The server's bounds never take the descriptors the rest of the program
// needs: below the configured ones they follow the descriptor limit, the
// request connections first.
TEST(HttpServerBounds, FollowTheDescriptorsTheProcessHas)
{
    struct Case {
        int maxConnections;
        int maxListeners;
        int reserved;
        long long limit;
        int requests;
        size_t reception;
        int listeners;
    };
    const Case cases[] = {
        // The defaults where descriptors are plenty.
        {0, 0, 256, 1 << 20, 64, 256, 2000},
        {10, 300, 256, 1 << 20, 10, 40, 300},
        // A desktop session's 1024: the listeners get what is left.
        {0, 0, 256, 1024, 64, 192, 512},
        {0, 0, 256, 512, 32, 64, 160},
        // Nothing beyond the reserve: one request at a time, no listener.
        {0, 0, 256, 256, 1, 1, 0},
        {0, 0, 256, 100, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", listeners " + std::to_string(c.maxListeners));
        RDHttpServerConfigure config;
        config.maxConnections = c.maxConnections;
        config.maxListeners = c.maxListeners;
        config.reservedDescriptors = c.reserved;
        const auto b = RDHttpStreamServer::boundsFor(config, c.limit);
        EXPECT_EQ(b.requests, c.requests);
        EXPECT_EQ(b.reception, c.reception);
        EXPECT_EQ(b.listeners, c.listeners);
        EXPECT_LE(static_cast<long long>(b.requests) + static_cast<long long>(b.reception) + b.listeners,
                  std::max<long long>(2, c.limit - c.reserved));
    }
}

// The server in a process of its own started with few descriptors (512, as
// a session might leave it): listeners beyond the bound its descriptors
// allow hear a refusal, the control routes still answer, every admitted
// listener is fed and the process lives on.
TEST_F(HttpStreamTest, AtALowDescriptorLimitListenersAreBoundedAndTheServerLives)
{
    const char *const kChild = "PA_HTTP_LOW_LIMIT_SERVER";
    const auto zone = stream("/stream/3001");
    if (qEnvironmentVariableIsSet(kChild)) {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = 512;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        startServer(RDHttpServerConfigure());
        server->addStream(zone);
        std::atomic<bool> stop {false};
        std::thread writer([&] {
            const std::string block = pattern(1024, 21);
            while (!stop) {
                server->writeStream(zone, block.data(), static_cast<int>(block.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        {
            // Told through a file: the process's output is the test's own.
            const std::string told = qgetenv(kChild).toStdString();
            std::ofstream(told + ".part") << port << " " << server->bounds().listeners << "\n";
            std::rename((told + ".part").c_str(), told.c_str());
        }
        // Until the test says so (and never much beyond its own bound).
        const QString ending = qEnvironmentVariable(kChild) + QStringLiteral(".stop");
        QElapsedTimer serving;
        serving.start();
        while (!QFileInfo::exists(ending) && serving.elapsed() < 120 * 1000)
            QThread::msleep(20);
        stop = true;
        writer.join();
        server->stop();
        return;
    }
    Platform::raiseDescriptorLimit(); // the listeners' own side needs some too
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString told = work.filePath(QStringLiteral("port"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChild), told);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()),
                                                            QLatin1String(test->name()))});
    ASSERT_TRUE(child.waitForStarted(10000));
    int childPort = 0;
    int bound = 0;
    QElapsedTimer starting;
    starting.start();
    while (childPort == 0 && starting.elapsed() < 20000 && child.state() == QProcess::Running) {
        QThread::msleep(20);
        std::ifstream(told.toStdString()) >> childPort >> bound;
    }
    ASSERT_GT(childPort, 0) << "the server process never listened";
    const int asked = 600; // more than its descriptors could hold
    EXPECT_GT(bound, 100);
    EXPECT_LT(bound, asked);

    std::vector<std::unique_ptr<HttpTestClient>> admitted;
    int refused = 0;
    int unanswered = 0;
    for (int i = 0; i < asked && unanswered == 0; ++i) {
        auto c = std::make_unique<HttpTestClient>();
        if (!c->connectTo(childPort) || !c->send(get(zone.path))) {
            ++unanswered;
            break;
        }
        if (!PaTest::waitUntil([&] { return c->readAtLeast(1, 10) && c->buffer().find("\r\n\r\n") != std::string::npos; },
                               3000)) {
            ++unanswered;
            break;
        }
        if (c->buffer().compare(0, 12, "HTTP/1.1 200") == 0) {
            c->buffer().erase(0, c->buffer().find("\r\n\r\n") + 4);
            admitted.push_back(std::move(c));
        } else {
            EXPECT_EQ(c->buffer().compare(0, 12, "HTTP/1.1 503"), 0) << c->buffer();
            ++refused;
        }
    }
    EXPECT_EQ(unanswered, 0) << "after " << admitted.size() << " listeners and " << refused << " refusals";
    EXPECT_EQ(static_cast<int>(admitted.size()), bound);
    EXPECT_EQ(refused, asked - bound);

    for (const std::string &target : {std::string("/action?zone=3001&operation=start"), std::string("/fs/conference")}) {
        HttpTestClient control;
        ASSERT_TRUE(control.connectTo(childPort)) << target;
        ASSERT_TRUE(control.send(get(target)));
        int status = 0;
        std::string head, body;
        EXPECT_TRUE(control.readResponse(status, head, body)) << target;
        EXPECT_EQ(status, 200) << target;
    }
    int fed = 0;
    for (auto &l : admitted)
        fed += l->readAtLeast(l->buffer().size() + 1024, 5000) ? 1 : 0;
    EXPECT_EQ(fed, static_cast<int>(admitted.size()));
    EXPECT_EQ(child.state(), QProcess::Running) << "the server process ended";

    admitted.clear();
    std::ofstream((told + QStringLiteral(".stop")).toStdString()) << "stop\n";
    const bool ended = child.waitForFinished(20000);
    if (!ended)
        child.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

} // namespace
