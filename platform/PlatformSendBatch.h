#pragma once

#include <cstddef>
#include <vector>

// Non-blocking sends on many stream sockets at once. Where the kernel offers
// a submission ring (io_uring) the whole batch costs one system call;
// elsewhere, or when the ring cannot be set up, each send is its own call.
// Every send is non-blocking and never raises SIGPIPE.
class PlatformSendBatch
{
public:
    PlatformSendBatch();
    ~PlatformSendBatch();
    PlatformSendBatch(const PlatformSendBatch &) = delete;
    PlatformSendBatch &operator=(const PlatformSendBatch &) = delete;

    // Queues `length` bytes at `data` for `fd`; the bytes must stay until
    // run() returns. One send per socket in a batch keeps their order.
    void add(int fd, const char *data, size_t length);
    size_t size() const { return m_sends.size(); }
    // Sends everything queued and empties the queue. result(i) is then the
    // count the i-th send took, or minus the error number (-EAGAIN: no room).
    void run();
    int result(size_t i) const { return m_results[i]; }
    // Whether batches go through the ring.
    bool isBatched() const { return m_ring >= 0; }

private:
    struct Send {
        int fd;
        const char *data;
        size_t length;
    };
    bool setUpRing();
    void closeRing();
    // Submits sends [first, first + count) through the ring; false when the
    // ring failed (the caller then sends them one by one).
    bool runRing(size_t first, size_t count);

    std::vector<Send> m_sends;
    std::vector<int> m_results;
    int m_ring = -1;
    unsigned m_entries = 0;
    void *m_sqMap = nullptr;
    size_t m_sqMapSize = 0;
    void *m_cqMap = nullptr;
    size_t m_cqMapSize = 0;
    void *m_sqes = nullptr;
    size_t m_sqesSize = 0;
    unsigned *m_sqTail = nullptr;
    unsigned *m_sqMask = nullptr;
    unsigned *m_sqArray = nullptr;
    unsigned *m_cqHead = nullptr;
    unsigned *m_cqTail = nullptr;
    unsigned *m_cqMask = nullptr;
    void *m_cqes = nullptr;
};
