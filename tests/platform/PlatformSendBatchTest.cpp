// Batched non-blocking sends: what each send took, in order, and a full or
// broken socket told apart without waiting.
#include "PlatformSendBatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Pair {
    int near = -1;
    int far = -1;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            near = fds[0];
            far = fds[1];
        }
    }
    ~Pair()
    {
        if (near >= 0)
            ::close(near);
        if (far >= 0)
            ::close(far);
    }
    std::string drain() const
    {
        std::string got;
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(far, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }
};

TEST(PlatformSendBatch, EachSendTellsWhatItTookWithoutWaiting)
{
    PlatformSendBatch batch;
    Pair open1, open2, full, broken;
    ASSERT_GE(open1.near, 0);
    int small = 4096;
    ::setsockopt(full.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string stuffing(1 << 20, 'x');
    while (::send(full.near, stuffing.data(), stuffing.size(), MSG_DONTWAIT) > 0) {
    }
    ::close(broken.far);
    broken.far = -1;

    // Several rounds, so a ring reused after its first batch is covered too.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string a = "first socket, round " + std::to_string(round);
        const std::string b(3000 + round, static_cast<char>('a' + round));
        batch.add(open1.near, a.data(), a.size());
        batch.add(full.near, b.data(), b.size());
        batch.add(broken.near, b.data(), b.size());
        batch.add(open2.near, b.data(), b.size());
        EXPECT_EQ(batch.size(), 4u);
        batch.run();
        EXPECT_EQ(batch.size(), 0u);
        EXPECT_EQ(batch.result(0), static_cast<int>(a.size()));
        EXPECT_EQ(batch.result(1), -EAGAIN) << "a full socket answers at once";
        EXPECT_LT(batch.result(2), 0);
        EXPECT_NE(batch.result(2), -EAGAIN) << "a socket whose peer left is broken, not full";
        EXPECT_EQ(batch.result(3), static_cast<int>(b.size()));
        EXPECT_EQ(open1.drain(), a);
        EXPECT_EQ(open2.drain(), b);
    }
}

} // namespace
