/*
 * Tests the stack's setup and lifetime: per-protocol free-port checks, what init and listenAddr
 * accept and refuse, and calls with unknown ids or bad arguments. They also read listenPort from
 * another thread while the stack quits, and check the Via, Contact and User-Agent of a REGISTER
 * before and after masqueradeContact. Each test builds its own SipStack or StackPeer, so no state
 * carries over between them. The REGISTER test reads the stack's datagrams on a RawSipSocket
 * acting as registrar.
 */
#include "RawSipSocket.h"
#include "SipStack.h"
#include "StackPeer.h"

#include <gtest/gtest.h>
#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A socket of the given type bound to an ephemeral port on every address.
int bound(int type, int &port)
{
    // Binding port 0 on INADDR_ANY lets the kernel choose an ephemeral port, which getsockname
    // reads back into port. The returned descriptor holds that port until the caller closes it.
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

TEST(SipStackContextTest, FindFreePortPerProtocol)
{
    int udpPort = 0;
    const int udp = bound(SOCK_DGRAM, udpPort);
    // 17 and 6 are the IP protocol numbers for UDP and TCP; each port must be reported busy while
    // a socket of the matching type holds it.
    EXPECT_FALSE(SipStack::findFreePort(udpPort, 17));
    int tcpPort = 0;
    const int tcp = bound(SOCK_STREAM, tcpPort);
    EXPECT_FALSE(SipStack::findFreePort(tcpPort, 6));
    ::close(udp);
    ::close(tcp);
    // Once closed, the UDP port counts as free again. An unknown protocol number (99), port 0 and
    // a port above 65535 are all reported not free.
    EXPECT_TRUE(SipStack::findFreePort(udpPort, 17));
    EXPECT_FALSE(SipStack::findFreePort(udpPort, 99));
    EXPECT_FALSE(SipStack::findFreePort(0, 17));
    EXPECT_FALSE(SipStack::findFreePort(70000, 17));
}

TEST(SipStackContextTest, LifecycleAndRefusedSetups)
{
    SipStack stack;
    // Nothing works before init.
    EXPECT_NE(stack.listenAddr(17, "127.0.0.1", 0, 2, 0), 0);
    EXPECT_LT(stack.registerBuildInitialRegister("sip:1@127.0.0.1", "sip:127.0.0.1", nullptr, 60, nullptr), 0);
    ASSERT_EQ(stack.init(), 0);
    EXPECT_EQ(stack.listenAddr(6, "127.0.0.1", 0, 2, 0), OSIP_BADPARAMETER);   // TCP
    EXPECT_EQ(stack.listenAddr(17, "127.0.0.1", 0, 10, 0), OSIP_BADPARAMETER); // IPv6
    EXPECT_EQ(stack.listenAddr(17, "127.0.0.1", 0, 2, 1), OSIP_BADPARAMETER);  // TLS
    // listenPort stays 0 until a listenAddr call succeeds; the refused calls above leave it at 0.
    EXPECT_EQ(stack.listenPort(), 0);
    ASSERT_EQ(stack.listenAddr(17, "127.0.0.1", 0, 2, 0), 0);
    EXPECT_GT(stack.listenPort(), 0);
    EXPECT_NE(stack.listenAddr(17, "127.0.0.1", 0, 2, 0), 0);  // only once
    EXPECT_EQ(stack.addAccountInfo("127.0.0.1", "127.0.0.1", 0), 0);

    const auto start = std::chrono::steady_clock::now();
    // With no events pending, eventWait(0, 50) returns nullptr; the 2 s bound checks that it
    // returns rather than blocking.
    EXPECT_EQ(stack.eventWait(0, 50), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Bad arguments are refused, not crashed on.
    osip_message_t *m = nullptr;
    EXPECT_NE(stack.callBuildInitialInvite(&m, "", "sip:a@127.0.0.1", nullptr, nullptr), 0);
    EXPECT_NE(stack.callBuildInitialInvite(&m, "not a uri at all <", "sip:a@127.0.0.1", nullptr, nullptr), 0);
    EXPECT_EQ(m, nullptr);
    // 12345 names no call, transaction or registration, so each of these calls must report
    // OSIP_NOTFOUND.
    EXPECT_EQ(stack.callSendAnswer(12345, 200, nullptr), OSIP_NOTFOUND);
    EXPECT_EQ(stack.callSendAck(12345, nullptr), OSIP_NOTFOUND);
    EXPECT_EQ(stack.callTerminate(12345, 0), OSIP_NOTFOUND);
    EXPECT_EQ(stack.messageSendAnswer(12345, 200, nullptr), OSIP_NOTFOUND);
    EXPECT_EQ(stack.registerRemove(12345), OSIP_NOTFOUND);
    EXPECT_EQ(stack.getRemoteSdp(12345), nullptr);
    EXPECT_EQ(stack.addAuthenticationInfo(nullptr, nullptr, "x", nullptr, nullptr), OSIP_BADPARAMETER);
    EXPECT_EQ(stack.addAuthenticationInfo("u", nullptr, nullptr, nullptr, nullptr), OSIP_BADPARAMETER);

    // A second quit must be harmless, and eventWait after quit still returns nullptr.
    stack.quit();
    stack.quit();
    EXPECT_EQ(stack.eventWait(0, 10), nullptr);
    EXPECT_FALSE(SipStack::guessLocalIp().empty());
}

// The switch asks for the listening port without the stack's lock, so it may
// ask while the stack quits: the answer is the port or 0, never a read of a
// transport already freed (the sanitiser's build catches that).
TEST(SipStackContextTest, ListenPortWhileTheStackQuits)
{
    // Fifty rounds give the race between listenPort and quit many chances to show.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        SipStack stack;
        ASSERT_EQ(stack.init(), 0);
        ASSERT_EQ(stack.listenAddr(17, "127.0.0.1", 0, 2, 0), 0);
        const int port = stack.listenPort();
        ASSERT_GT(port, 0);
        std::atomic<bool> quitting{false};
        std::atomic<bool> reading{false};
        std::atomic<int> wrong{-1};
        // The reader stores any port that is neither the bound one nor 0 in wrong, which otherwise
        // stays -1. It keeps reading until it has made 100 reads after seeing quitting set.
        std::thread reader([&] {
            // A few reads after the quit as well.
            int after = 0;
            while (after < 100) {
                const int seen = stack.listenPort();
                if (seen != port && seen != 0)
                    wrong = seen;
                reading = true;
                if (quitting)
                    ++after;
            }
        });
        // quit starts only after the reader has made at least one read, so the reads overlap the
        // quit instead of all ending before it.
        while (!reading) {
            std::this_thread::yield();
        }
        stack.quit();
        quitting = true;
        reader.join();
        EXPECT_EQ(wrong, -1);
        EXPECT_EQ(stack.listenPort(), 0);
    }
}

// Requests carry ;rport and our User-Agent; after masqueradeContact the
// Via and the default Contact name the public address.
TEST(SipStackContextTest, ViaContactAndMasquerade)
{
    StackPeer ua;
    RawSipSocket raw;
    // The stack sends its REGISTER to raw's port, and receiveStarting waits up to 2000 ms for a
    // datagram beginning with "REGISTER ".
    const std::string registrar = "sip:127.0.0.1:" + std::to_string(raw.port());
    const int rid = ua.stack.registerBuildInitialRegister(ua.uri("100").c_str(), registrar.c_str(), nullptr, 360,
                                                          nullptr);
    ASSERT_GT(rid, 0);
    ASSERT_EQ(ua.stack.registerSendRegister(rid, nullptr), 0);
    const std::string first = raw.receiveStarting("REGISTER ", 2000);
    ASSERT_FALSE(first.empty());
    const std::string local = "127.0.0.1:" + std::to_string(ua.port());
    // local is the stack's own address and port. The Via must carry rport and a branch starting
    // with the z9hG4bK cookie, and the Contact must name user 100 at local.
    EXPECT_NE(first.find("Via: SIP/2.0/UDP " + local + ";rport;branch=z9hG4bK"), std::string::npos) << first;
    EXPECT_NE(first.find("Contact: <sip:100@" + local + ">"), std::string::npos) << first;
    EXPECT_NE(first.find("User-Agent: " + SipStackConfig().userAgent), std::string::npos) << first;
    EXPECT_NE(first.find("Expires: 360"), std::string::npos) << first;

    ua.stack.masqueradeContact("127.0.0.2", 5999);
    ASSERT_EQ(ua.stack.registerRemove(rid), 0);
    const int again = ua.stack.registerBuildInitialRegister(ua.uri("100").c_str(), registrar.c_str(), nullptr, 360,
                                                            nullptr);
    ASSERT_EQ(ua.stack.registerSendRegister(again, nullptr), 0);
    const std::string second = raw.receiveStarting("REGISTER ", 2000);
    EXPECT_NE(second.find("Contact: <sip:100@127.0.0.2:5999>"), std::string::npos) << second;
    EXPECT_NE(second.find("Via: SIP/2.0/UDP 127.0.0.2:5999;rport"), std::string::npos) << second;
}

} // namespace
