#include "PlatformSendBatch.h"

#include <linux/io_uring.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned kRingEntries = 256;

int ringSetUp(unsigned entries, io_uring_params *params)
{
    return static_cast<int>(::syscall(__NR_io_uring_setup, entries, params));
}

int ringEnter(int ring, unsigned submit, unsigned complete, unsigned flags)
{
    return static_cast<int>(::syscall(__NR_io_uring_enter, ring, submit, complete, flags, nullptr, 0));
}

} // namespace

PlatformSendBatch::PlatformSendBatch()
{
    if (!setUpRing())
        closeRing();
}

PlatformSendBatch::~PlatformSendBatch()
{
    closeRing();
}

bool PlatformSendBatch::setUpRing()
{
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    m_ring = ringSetUp(kRingEntries, &params);
    if (m_ring < 0)
        return false;
    // The program starts helper processes: they must not inherit the ring.
    ::fcntl(m_ring, F_SETFD, FD_CLOEXEC);
    m_entries = params.sq_entries;
    m_sqMapSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    m_cqMapSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    m_sqesSize = params.sq_entries * sizeof(io_uring_sqe);
    m_sqMap = ::mmap(nullptr, m_sqMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_ring, IORING_OFF_SQ_RING);
    m_cqMap = ::mmap(nullptr, m_cqMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_ring, IORING_OFF_CQ_RING);
    m_sqes = ::mmap(nullptr, m_sqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_ring, IORING_OFF_SQES);
    if (m_sqMap == MAP_FAILED || m_cqMap == MAP_FAILED || m_sqes == MAP_FAILED)
        return false;
    char *sq = static_cast<char *>(m_sqMap);
    char *cq = static_cast<char *>(m_cqMap);
    m_sqTail = reinterpret_cast<unsigned *>(sq + params.sq_off.tail);
    m_sqMask = reinterpret_cast<unsigned *>(sq + params.sq_off.ring_mask);
    m_sqArray = reinterpret_cast<unsigned *>(sq + params.sq_off.array);
    m_cqHead = reinterpret_cast<unsigned *>(cq + params.cq_off.head);
    m_cqTail = reinterpret_cast<unsigned *>(cq + params.cq_off.tail);
    m_cqMask = reinterpret_cast<unsigned *>(cq + params.cq_off.ring_mask);
    m_cqes = cq + params.cq_off.cqes;
    return true;
}

void PlatformSendBatch::closeRing()
{
    if (m_sqMap && m_sqMap != MAP_FAILED)
        ::munmap(m_sqMap, m_sqMapSize);
    if (m_cqMap && m_cqMap != MAP_FAILED)
        ::munmap(m_cqMap, m_cqMapSize);
    if (m_sqes && m_sqes != MAP_FAILED)
        ::munmap(m_sqes, m_sqesSize);
    m_sqMap = m_cqMap = m_sqes = nullptr;
    if (m_ring >= 0)
        ::close(m_ring);
    m_ring = -1;
}

void PlatformSendBatch::add(int fd, const char *data, size_t length)
{
    m_sends.push_back({fd, data, length});
}

bool PlatformSendBatch::runRing(size_t first, size_t count)
{
    auto *sqes = static_cast<io_uring_sqe *>(m_sqes);
    unsigned tail = *m_sqTail;
    for (size_t i = 0; i < count; ++i) {
        const Send &s = m_sends[first + i];
        const unsigned index = tail & *m_sqMask;
        io_uring_sqe *e = &sqes[index];
        std::memset(e, 0, sizeof *e);
        e->opcode = IORING_OP_SEND;
        e->fd = s.fd;
        e->addr = reinterpret_cast<unsigned long long>(s.data);
        e->len = static_cast<unsigned>(std::min<size_t>(s.length, 0x7fffffff));
        // Never waits for room: a full socket answers -EAGAIN at once.
        e->msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
        e->user_data = first + i;
        m_sqArray[index] = index;
        ++tail;
    }
    __atomic_store_n(m_sqTail, tail, __ATOMIC_RELEASE);
    int submitted;
    do {
        submitted = ringEnter(m_ring, static_cast<unsigned>(count), static_cast<unsigned>(count), IORING_ENTER_GETEVENTS);
    } while (submitted < 0 && errno == EINTR);
    size_t done = 0;
    unsigned head = *m_cqHead;
    auto *cqes = static_cast<io_uring_cqe *>(m_cqes);
    while (done < static_cast<size_t>(std::max(submitted, 0))) {
        while (head != __atomic_load_n(m_cqTail, __ATOMIC_ACQUIRE) && done < count) {
            const io_uring_cqe &c = cqes[head & *m_cqMask];
            if (c.user_data < m_results.size())
                m_results[c.user_data] = c.res;
            ++head;
            ++done;
        }
        __atomic_store_n(m_cqHead, head, __ATOMIC_RELEASE);
        if (done < static_cast<size_t>(submitted)
            && ringEnter(m_ring, 0, static_cast<unsigned>(submitted - static_cast<int>(done)), IORING_ENTER_GETEVENTS) < 0
            && errno != EINTR)
            return false;
    }
    return submitted == static_cast<int>(count);
}

void PlatformSendBatch::run()
{
    m_results.assign(m_sends.size(), INT_MIN); // not run yet
    size_t first = 0;
    while (m_ring >= 0 && first < m_sends.size()) {
        const size_t count = std::min<size_t>(m_entries, m_sends.size() - first);
        if (!runRing(first, count))
            closeRing(); // given up: what it did not run goes one by one
        first += count;
    }
    for (size_t i = 0; i < m_sends.size(); ++i) {
        if (m_results[i] != INT_MIN)
            continue;
        const Send &s = m_sends[i];
        const ssize_t n = ::send(s.fd, s.data, s.length, MSG_DONTWAIT | MSG_NOSIGNAL);
        m_results[i] = n >= 0 ? static_cast<int>(n) : -errno;
    }
    m_sends.clear();
}
