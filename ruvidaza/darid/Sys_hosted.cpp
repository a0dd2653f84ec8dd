/*
 * Implements each Sys call through the C library and turns a -1 return into -errno with result(),
 * so callers see the same convention as the direct-syscall layer. poll and sendv copy the client's
 * own structures into the library's pollfd and iovec arrays on the stack, bounded by kMaxVectors.
 * connect rebuilds a sockaddr_in from SockAddrIn, and getsockopt passes its length through a
 * socklen_t.
 */
#include "Sys.h"

#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

// The system calls through the C library, for every architecture the
// freestanding layer does not cover. The client asks for close-on-exec and
// non-blocking sockets with the file flags, as Linux allows.
static_assert(SOCK_CLOEXEC == O_CLOEXEC && SOCK_NONBLOCK == O_NONBLOCK, "socket flags differ from file flags");

namespace {

// Any negative return becomes -errno; zero and positive results pass through unchanged.
long result(long r)
{
    return r < 0 ? -long(errno) : r;
}

// Enough for the client's largest call (the auth and command frames in one
// send); more is refused rather than cut.
constexpr size_t kMaxVectors = 8;

} // namespace

long Sys::read(int fd, void *buf, size_t size)
{
    return result(::read(fd, buf, size));
}

long Sys::write(int fd, const void *buf, size_t size)
{
    return result(::write(fd, buf, size));
}

long Sys::open(const char *path, int flags)
{
    return result(::open(path, flags));
}

long Sys::close(int fd)
{
    return result(::close(fd));
}

long Sys::readlink(const char *path, char *buf, size_t size)
{
    return result(::readlink(path, buf, size));
}

long Sys::poll(PollFd *fds, unsigned long count, int timeoutMs)
{
    // More than kMaxVectors descriptors are refused with -EINVAL before poll is called.
    if (count > kMaxVectors)
        return -EINVAL;
    pollfd p[kMaxVectors];
    for (unsigned long i = 0; i < count; ++i)
        p[i] = pollfd{fds[i].fd, fds[i].events, 0};
    const long r = result(::poll(p, nfds_t(count), timeoutMs));
    // revents is copied back even when poll fails; it was started at 0, so a failed call reports
    // no events.
    for (unsigned long i = 0; i < count; ++i)
        fds[i].revents = p[i].revents;
    return r;
}

long Sys::socket(int domain, int type, int protocol)
{
    return result(::socket(domain, type, protocol));
}

long Sys::connect(int fd, const SockAddrIn *addr)
{
    // Zero-initialised so that sin_zero is clear; the port and address are already in network byte
    // order and are copied as they are.
    sockaddr_in a{};
    a.sin_family = sa_family_t(addr->family);
    a.sin_port = addr->portBigEndian;
    a.sin_addr.s_addr = addr->addrBigEndian;
    return result(::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)));
}

long Sys::getsockopt(int fd, int level, int name, void *value, uint32_t *size)
{
    // The in-out length goes through a socklen_t, and the size the library writes back is returned
    // to the caller.
    socklen_t n = *size;
    const long r = result(::getsockopt(fd, level, name, value, &n));
    *size = uint32_t(n);
    return r;
}

long Sys::setsockopt(int fd, int level, int name, const void *value, uint32_t size)
{
    return result(::setsockopt(fd, level, name, value, socklen_t(size)));
}

long Sys::sendv(int fd, const IoVec *iov, size_t count, int flags)
{
    if (count > kMaxVectors)
        return -EINVAL;
    iovec v[kMaxVectors];
    for (size_t i = 0; i < count; ++i)
        v[i] = iovec{const_cast<void *>(iov[i].base), iov[i].size};
    msghdr msg{};
    msg.msg_iov = v;
    msg.msg_iovlen = count;
    return result(::sendmsg(fd, &msg, flags));
}

long Sys::recv(int fd, void *buf, size_t size, int flags)
{
    return result(::recv(fd, buf, size, flags));
}

void *Sys::mapAnonymous(size_t size)
{
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED becomes null, the same contract as the freestanding layer.
    return p == MAP_FAILED ? nullptr : p;
}

long Sys::unmap(void *addr, size_t size)
{
    return result(::munmap(addr, size));
}

int64_t Sys::monotonicMs()
{
    timespec t{0, 0};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void Sys::exit(int code)
{
    ::_exit(code);
}

const char *Sys::errorText(long error)
{
    // strerror's text for the error number, after its sign is dropped.
    return ::strerror(int(error < 0 ? -error : error));
}
