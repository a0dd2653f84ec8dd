// Batched non-blocking sends: what each send took, in order, and a full or
// broken socket told apart without waiting, through the ring and without it;
// a ring that fails in the middle of a batch sends nothing twice; and a send
// the kernel parks holds the batch for a bounded time only.
#include "PlatformSendBatch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <algorithm>
#include <atomic>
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
    // Through the ring where the kernel offers one, and one by one as on a
    // kernel that refuses it.
    for (const bool useRing : {true, false}) {
        SCOPED_TRACE(useRing ? "ring" : "one by one");
        PlatformSendBatch batch(useRing);
        if (!useRing) {
            EXPECT_FALSE(batch.isBatched());
        }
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
}

// The ring takes the first sends of a batch and fails before telling how
// they went: those are on the wire already and must not go out again; the
// ones it never took go one by one, and so do later batches.
TEST(PlatformSendBatch, ARingThatFailsMidBatchSendsEachOnlyOnce)
{
    constexpr size_t kSockets = 4;
    for (const size_t taken : {size_t(0), size_t(2), kSockets}) {
        SCOPED_TRACE("the ring took " + std::to_string(taken));
        PlatformSendBatch batch;
        if (!batch.isBatched())
            PA_MISSING_TOOL() << "the kernel refuses io_uring here";
        std::vector<Pair> pairs(kSockets);
        std::vector<std::string> payloads;
        for (size_t i = 0; i < kSockets; ++i)
            payloads.push_back("frame for socket " + std::to_string(i));

        batch.failRingAfterForTest(taken);
        for (size_t i = 0; i < kSockets; ++i)
            batch.add(pairs[i].near, payloads[i].data(), payloads[i].size());
        batch.run();
        EXPECT_FALSE(batch.isBatched()) << "a ring that failed is closed";
        for (size_t i = 0; i < kSockets; ++i) {
            SCOPED_TRACE("socket " + std::to_string(i));
            EXPECT_EQ(batch.result(i), static_cast<int>(payloads[i].size()));
            EXPECT_EQ(pairs[i].drain(), payloads[i]);
        }

        // The next batch goes one by one.
        for (size_t i = 0; i < kSockets; ++i)
            batch.add(pairs[i].near, payloads[i].data(), payloads[i].size());
        batch.run();
        for (size_t i = 0; i < kSockets; ++i) {
            SCOPED_TRACE("next batch, socket " + std::to_string(i));
            EXPECT_EQ(batch.result(i), static_cast<int>(payloads[i].size()));
            EXPECT_EQ(pairs[i].drain(), payloads[i]);
        }
    }
}

// A send the kernel takes but parks (here one that waits for room in a full
// socket) never holds the batch beyond the ring's bounded wait: the send is
// told as timed out, the sends beside it go through, and the ring is closed.
TEST(PlatformSendBatch, AParkedSendHoldsTheBatchForABoundedTimeOnly)
{
    PlatformSendBatch batch;
    if (!batch.isBatched())
        PA_MISSING_TOOL() << "the kernel refuses io_uring here";
    Pair open, full;
    ASSERT_GE(open.near, 0);
    int small = 4096;
    ::setsockopt(full.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string stuffing(1 << 20, 'x');
    while (::send(full.near, stuffing.data(), stuffing.size(), MSG_DONTWAIT) > 0) {
    }
    const std::string a = "to the open socket";
    std::string b(3000, 'b');
    batch.waitForRoomForTest();
    batch.add(open.near, a.data(), a.size());
    batch.add(full.near, b.data(), b.size());
    const auto started = std::chrono::steady_clock::now();
    // The sending thread lives on after the batch, as the pump's does: the
    // kernel finishes a parked send on the thread that submitted it.
    std::promise<void> ran;
    std::atomic<bool> over{false};
    std::thread sender([&] {
        batch.run();
        ran.set_value();
        while (!over)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::future<void> done = ran.get_future();
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        // Frees the parked send so the batch can end and be joined.
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            full.drain();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // Told as timed out, the send is over: once the socket has room again,
    // its bytes (here overwritten, as a freed or reused buffer would be)
    // never reach the peer.
    std::fill(b.begin(), b.end(), 'z');
    std::string after;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        after += full.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    over = true;
    sender.join();
    ASSERT_TRUE(returned) << "the batch waited for the parked send without a bound";
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(batch.result(0), static_cast<int>(a.size()));
    EXPECT_EQ(batch.result(1), -ETIMEDOUT);
    EXPECT_EQ(open.drain(), a);
    EXPECT_FALSE(batch.isBatched()) << "a ring that left a send untold is closed";
    EXPECT_EQ(after.find_first_not_of('x'), std::string::npos) << "a send told as timed out still went out";
}

} // namespace
