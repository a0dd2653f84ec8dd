// Waiting for a program to take its UDP port: seen on whatever address it
// binds, and the wait itself never holds the port, so a program binding it
// meanwhile always gets it.
#include "TestPorts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A UDP socket bound to `address`:`port`, closed on destruction; -1 when the
// bind failed (errno tells why).
struct Bound
{
    Bound(const char *address, int port, bool shared = false)
    {
        const bool v6 = std::string(address).find(':') != std::string::npos;
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (shared) {
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        int rc = -1;
        if (v6) {
            sockaddr_in6 sa{};
            sa.sin6_family = AF_INET6;
            sa.sin6_port = htons(uint16_t(port));
            ::inet_pton(AF_INET6, address, &sa.sin6_addr);
            rc = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        } else {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(uint16_t(port));
            ::inet_pton(AF_INET, address, &sa.sin_addr);
            rc = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        }
        error = rc == 0 ? 0 : errno;
        if (rc != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Bound()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    int error = 0;
};

TEST(UdpPortHeld, SeenOnWhateverAddressItIsBound)
{
    const struct {
        const char *address;
        bool shared;
    } cases[] = {{"127.0.0.1", false}, {"0.0.0.0", false}, {"127.0.0.1", true}, {"127.0.0.2", false}, {"::1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.shared ? " shared" : ""));
        const int port = PaTest::freeUdpPort();
        EXPECT_FALSE(PaTest::waitUntilUdpPortHeld(port, 100));
        Bound held(c.address, port, c.shared);
        ASSERT_GE(held.fd, 0) << "errno " << held.error;
        EXPECT_TRUE(PaTest::waitUntilUdpPortHeld(port, 10000));
    }
}

TEST(UdpPortHeld, AProgramBindingThePortWhileItIsAwaitedGetsIt)
{
    // The program binds, gives up the port and binds again as fast as it
    // can while the wait looks at a port it is not holding: a wait that
    // probed by binding would take the port from it now and then.
    const int port = PaTest::freeUdpPort();
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::atomic<int> binds{0};
    std::thread program([&] {
        while (!stop) {
            Bound b("127.0.0.1", port);
            if (b.fd < 0 && b.error == EADDRINUSE)
                ++refused;
            ++binds;
        }
    });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000)
        PaTest::waitUntilUdpPortHeld(port, 50);
    stop = true;
    program.join();
    EXPECT_GT(binds.load(), 0);
    // A wait that probed by binding takes the port from the program some
    // fifty times in this second. On a loaded machine the program's bind is
    // also refused once in a while with no other socket on the port to be
    // seen in the kernel's table (one in ~100,000 binds, in about one run
    // in ten): a handful is let through, a probing wait is not.
    EXPECT_LE(refused.load(), 5) << "of " << binds.load() << " binds";
}

} // namespace
