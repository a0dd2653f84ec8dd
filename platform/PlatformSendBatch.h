#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct io_uring;

// Non-blocking sends on many stream sockets at once. Where the kernel offers
// a submission ring (io_uring) the whole batch costs one system call;
// elsewhere, or when the ring cannot be set up, each send is its own call.
// Every send is non-blocking and never raises SIGPIPE, and every send is made
// at most once: if the ring fails in the middle of a batch, what it took is
// never sent again.
class PlatformSendBatch
{
public:
    // `useRing` false sends one by one from the start, as on a kernel that
    // refuses the ring.
    explicit PlatformSendBatch(bool useRing = true);
    ~PlatformSendBatch();
    PlatformSendBatch(const PlatformSendBatch &) = delete;
    PlatformSendBatch &operator=(const PlatformSendBatch &) = delete;

    // Queues `length` bytes at `data` for `fd`; the bytes must stay until
    // run() returns. One send per socket in a batch keeps their order.
    void add(int fd, const char *data, size_t length);
    size_t size() const { return m_sends.size(); }
    // Sends everything queued and empties the queue. result(i) is then the
    // count the i-th send took, or minus the error number (-EAGAIN: no room;
    // -ETIMEDOUT: the ring took it but never told how it went).
    void run();
    int result(size_t i) const { return m_results[i]; }
    // Whether batches go through the ring. A ring that fails is closed, and
    // later batches are sent one by one.
    bool isBatched() const { return m_ring != nullptr; }

    // For tests: the next batch's ring takes only its first `taken` sends and
    // then fails before any of their completions is read.
    void failRingAfterForTest(size_t taken) { m_failAfter = taken; }
    // For tests: the next batch's ring sends wait for room in their sockets,
    // so the kernel parks a send to a full socket as it may park any send.
    void waitForRoomForTest() { m_waitForRoom = true; }

private:
    struct Send {
        int fd;
        const char *data;
        size_t length;
    };
    struct RingDeleter {
        void operator()(io_uring *ring) const;
    };
    void setUpRing();
    // Runs sends [first, first + count) through the ring. Every send the
    // ring took gets its result (waiting a bounded time for it); false when
    // the ring failed, with the sends it never took left without one.
    bool runRing(size_t first, size_t count);

    std::vector<Send> m_sends;
    std::vector<int> m_results;
    std::unique_ptr<io_uring, RingDeleter> m_ring;
    unsigned m_entries = 0;
    size_t m_failAfter = static_cast<size_t>(-1);
    bool m_waitForRoom = false;
};
