#include "PlatformSendBatch.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/socket.h>

namespace {

constexpr unsigned kRingEntries = 256;
constexpr int kNotRun = INT_MIN;
// How long a send the ring took may take to tell how it went. A non-blocking
// send completes at once; this only bounds a ring that misbehaves.
constexpr std::chrono::milliseconds kCompletionWait(1000);

} // namespace

void PlatformSendBatch::RingDeleter::operator()(io_uring *ring) const
{
    io_uring_queue_exit(ring);
    delete ring;
}

PlatformSendBatch::PlatformSendBatch(bool useRing)
{
    if (useRing)
        setUpRing();
}

PlatformSendBatch::~PlatformSendBatch() = default;

void PlatformSendBatch::setUpRing()
{
    auto *ring = new io_uring();
    if (io_uring_queue_init(kRingEntries, ring, 0) < 0) {
        delete ring; // refused (an old kernel, or a sandbox that forbids it)
        return;
    }
    std::unique_ptr<io_uring, RingDeleter> owned(ring);
    // The program starts helper processes: they must not inherit the ring.
    const int flags = ::fcntl(ring->ring_fd, F_GETFD);
    ::fcntl(ring->ring_fd, F_SETFD, (flags < 0 ? 0 : flags) | FD_CLOEXEC);
    // The bounded wait for completions needs a kernel that takes the timeout
    // with the wait itself (5.11 and later); on an older one liburing would
    // queue a timeout request of its own and submit whatever else is queued.
    if (!(ring->features & IORING_FEAT_EXT_ARG))
        return;
    m_entries = ring->sq.ring_entries;
    m_ring = std::move(owned);
}

void PlatformSendBatch::add(int fd, const char *data, size_t length)
{
    m_sends.push_back({fd, data, length});
}

bool PlatformSendBatch::runRing(size_t first, size_t count)
{
    io_uring *ring = m_ring.get();
    const bool failing = m_failAfter != static_cast<size_t>(-1);
    const size_t limit = failing ? std::min(count, m_failAfter) : count;
    m_failAfter = static_cast<size_t>(-1);
    const int flags = MSG_NOSIGNAL | (m_waitForRoom ? 0 : MSG_DONTWAIT);
    m_waitForRoom = false;

    size_t queued = 0;
    for (; queued < limit; ++queued) {
        io_uring_sqe *sqe = io_uring_get_sqe(ring);
        if (!sqe)
            break;
        const Send &s = m_sends[first + queued];
        // Never waits for room: a full socket answers -EAGAIN at once.
        io_uring_prep_send(sqe, s.fd, s.data, std::min<size_t>(s.length, INT_MAX), flags);
        io_uring_sqe_set_data64(sqe, first + queued);
    }
    // Only submitted here: the completions are waited for below, for a
    // bounded time. A wait inside the submission would have no bound, and a
    // send the kernel parks would hold the caller for as long as it stays
    // parked.
    int taken;
    do {
        taken = io_uring_submit(ring);
    } while (taken == -EINTR); // nothing was taken: the kernel counts what it took
    if (taken < 0)
        return false; // took none of them
    // The kernel takes sends in the order they were queued; one it took may
    // be on the wire already, so it is waited for and never sent again.
    bool failed = failing || queued < count || static_cast<size_t>(taken) < queued;
    const size_t end = first + static_cast<size_t>(taken);
    size_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + kCompletionWait;
    while (reaped < static_cast<size_t>(taken)) {
        unsigned head;
        unsigned seen = 0;
        io_uring_cqe *cqe;
        io_uring_for_each_cqe(ring, head, cqe)
        {
            const __u64 i = io_uring_cqe_get_data64(cqe);
            if (i >= first && i < end && m_results[i] == kNotRun) {
                m_results[i] = cqe->res;
                ++reaped;
            }
            ++seen;
        }
        io_uring_cq_advance(ring, seen);
        if (reaped == static_cast<size_t>(taken))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failed = true;
            break;
        }
        __kernel_timespec wait{};
        wait.tv_sec = left.count() / 1000000000;
        wait.tv_nsec = left.count() % 1000000000;
        const int waited = io_uring_wait_cqe_timeout(ring, &cqe, &wait);
        if (waited < 0 && waited != -ETIME && waited != -EINTR) {
            failed = true;
            break;
        }
    }
    for (size_t i = first; i < end; ++i) {
        if (m_results[i] == kNotRun)
            m_results[i] = -ETIMEDOUT; // taken, but how far it got is unknown
    }
    return !failed;
}

void PlatformSendBatch::run()
{
    m_results.assign(m_sends.size(), kNotRun);
    size_t first = 0;
    while (m_ring && first < m_sends.size()) {
        const size_t count = std::min<size_t>(m_entries, m_sends.size() - first);
        // A ring that failed may still hold sends it never took: closing it
        // drops them, and what they carry goes one by one below, as do later
        // batches.
        if (!runRing(first, count))
            m_ring.reset();
        first += count;
    }
    for (size_t i = 0; i < m_sends.size(); ++i) {
        if (m_results[i] != kNotRun)
            continue;
        const Send &s = m_sends[i];
        const ssize_t n = ::send(s.fd, s.data, s.length, MSG_DONTWAIT | MSG_NOSIGNAL);
        m_results[i] = n >= 0 ? static_cast<int>(n) : -errno;
    }
    m_sends.clear();
}
