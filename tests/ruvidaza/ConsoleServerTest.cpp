// The switch's console listener as a unit: conversations on its own thread,
// commands on the thread of the command context (here the test's main thread).
#include "ConsoleProtocol.h"
#include "ConsoleServer.h"
#include "DescriptorsUsedUp.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray kSecret = "00112233445566778899aabbccddeeff";

// A console client of its own, blocking with a deadline, so it can run on a
// thread while the test's main thread is held up.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    }
    ~RawClient() { ::close(m_fd); }

    bool connected() const { return m_connected; }

    // One frame, or false after `ms` or at the end of the stream.
    bool receive(std::string *payload, int ms)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        unsigned char header[4];
        if (!readAll(reinterpret_cast<char *>(header), 4, deadline))
            return false;
        payload->assign(ConsoleProtocol::frameSize(header), '\0');
        return payload->empty() || readAll(&(*payload)[0], payload->size(), deadline);
    }

    void send(const std::string &payload)
    {
        const std::string frame = ConsoleProtocol::frameHeader(uint32_t(payload.size())) + payload;
        ASSERT_EQ(::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }

    // Greeting, authentication and command; the greeting's arrival time in
    // `greeted`.
    bool ask(const std::string &command, Clock::time_point *greeted = nullptr)
    {
        std::string hello;
        if (!receive(&hello, 5000) || hello.compare(0, 6, "hello ") != 0)
            return false;
        if (greeted)
            *greeted = Clock::now();
        const QByteArray nonce = QByteArray::fromStdString(hello.substr(6));
        send("auth " + QMessageAuthenticationCode::hash(nonce, kSecret, QCryptographicHash::Sha256).toHex().toStdString());
        send("cmd " + command);
        return true;
    }

private:
    bool readAll(char *buf, size_t size, Clock::time_point deadline)
    {
        size_t done = 0;
        while (done < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                return false;
            const ssize_t n = ::recv(m_fd, buf + done, size - done, 0);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
};

} // namespace

TEST(ConsoleServer, ClientsAreGreetedWhileTheCommandThreadIsBusy)
{
    // "slow" holds the command thread for 800 ms, as a switch busy with
    // calls does; a second client is greeted and checked meanwhile, and its
    // command runs once the first is done, in order.
    std::atomic<bool> slowRunning{false};
    Clock::time_point slowEnded;
    QObject commandContext;
    ConsoleServer server(&commandContext, [&](const QString &command, bool *) {
        if (command == QLatin1String("slow")) {
            slowRunning = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            slowEnded = Clock::now();
        }
        return QStringLiteral("+OK ") + command;
    }, kSecret);
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();

    std::string firstAnswer, secondAnswer;
    Clock::time_point asked, greeted, answered;
    std::thread first([&] {
        RawClient client(server.port());
        if (client.ask("slow"))
            client.receive(&firstAnswer, 5000);
    });
    std::thread second([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!slowRunning && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        asked = Clock::now();
        RawClient client(server.port());
        if (client.ask("quick", &greeted) && client.receive(&secondAnswer, 5000))
            answered = Clock::now();
    });
    // The main thread runs the commands; bounded so a fault fails quickly.
    PaTest::waitUntil([&] { return !firstAnswer.empty() && !secondAnswer.empty(); }, 10000);
    first.join();
    second.join();

    EXPECT_EQ(firstAnswer, "+OK slow");
    ASSERT_EQ(secondAnswer, "+OK quick");
    EXPECT_LT(greeted, slowEnded) << "the greeting waited for the busy command thread";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(greeted - asked).count(), 400);
    EXPECT_GE(answered, slowEnded);
}

TEST(ConsoleServer, ClientsThatLeaveOrAServerThatEndsBeforeTheAnswerHarmNothing)
{
    // A command whose client has gone is still run, and nobody is answered;
    // a server destroyed with a command on its way neither runs it nor
    // crashes (the sanitiser runs check the memory).
    int runs = 0;
    auto context = std::make_unique<QObject>();
    auto server = std::make_unique<ConsoleServer>(context.get(), [&](const QString &command, bool *) {
        ++runs;
        return QStringLiteral("+OK ") + command;
    }, kSecret);
    QString error;
    ASSERT_TRUE(server->listen(&error)) << error.toStdString();
    {
        RawClient client(server->port());
        ASSERT_TRUE(client.ask("left"));
    }
    ASSERT_TRUE(PaTest::waitUntil([&] { return runs == 1; }, 5000));
    {
        RawClient client(server->port());
        std::string answer;
        ASSERT_TRUE(client.ask("after"));
        ASSERT_TRUE(PaTest::waitUntil([&] { return runs == 2; }, 5000));
        ASSERT_TRUE(client.receive(&answer, 5000));
        EXPECT_EQ(answer, "+OK after");
    }

    // The command reaches the command thread's queue; the server ends before
    // that thread runs it.
    RawClient client(server->port());
    ASSERT_TRUE(client.ask("late"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.reset();
    // The command thread's events, the queued command among them, run here.
    PaTest::waitUntil([] { return false; }, 200);
    EXPECT_EQ(runs, 2);
    std::string answer;
    EXPECT_FALSE(client.receive(&answer, 500));
}

TEST(ConsoleServer, AcceptingGoesOnAfterNoDescriptorWasLeft)
{
    // Qt stops accepting for good when accept() fails for want of a
    // descriptor; the console listens on, and the client queued meanwhile
    // is greeted once descriptors are free.
    QObject commandContext;
    ConsoleServer server(&commandContext, [](const QString &command, bool *) { return QStringLiteral("+OK ") + command; },
                         kSecret);
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    std::unique_ptr<RawClient> client;
    {
        PaTest::DescriptorsUsedUp full(1);
        ASSERT_TRUE(full.isValid());
        client = std::make_unique<RawClient>(server.port()); // the last one; none left to accept it
        ASSERT_TRUE(client->connected());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::string hello;
    ASSERT_TRUE(client->receive(&hello, 3000)) << "the console stopped accepting";
    EXPECT_EQ(hello.compare(0, 6, "hello "), 0) << hello;
    // And a client after it as well.
    RawClient next(server.port());
    std::string again;
    ASSERT_TRUE(next.receive(&again, 3000));
    EXPECT_EQ(again.compare(0, 6, "hello "), 0) << again;
}
