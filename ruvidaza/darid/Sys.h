#pragma once

// The few system calls the console client makes, behind one of two thin
// layers chosen by the build:
//   Sys_freestanding.cpp  x86-64 Linux system calls issued directly, for the
//                         client that links no C library (see Start.h);
//   Sys_hosted.cpp        the same calls through the C library, for every
//                         other architecture (and for the sanitiser build).
// Every call returns what the kernel returns: a result, or -errno.

#include <stddef.h>
#include <stdint.h>

#if __STDC_HOSTED__
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#elif !defined(__x86_64__) || !defined(__linux__)
#error "the freestanding da_rid issues x86-64 Linux system calls directly; build the hosted one elsewhere"
#endif

class Sys
{
public:
    // Error numbers the client tells apart, and the flags and options it
    // passes: the C library's where there is one, else x86-64 Linux's.
#if __STDC_HOSTED__
    static constexpr long kEintr = EINTR;
    static constexpr long kEagain = EAGAIN;
    static constexpr long kEinprogress = EINPROGRESS;

    static constexpr int kReadOnly = O_RDONLY;
    static constexpr int kCloseOnExec = O_CLOEXEC;
    static constexpr int kNonBlock = O_NONBLOCK;

    static constexpr int kAfInet = AF_INET;
    static constexpr int kSockStream = SOCK_STREAM;
    static constexpr int kSolSocket = SOL_SOCKET;
    static constexpr int kSoError = SO_ERROR;
    static constexpr int kIpprotoTcp = IPPROTO_TCP;
    static constexpr int kTcpNoDelay = TCP_NODELAY;
    static constexpr int kMsgNoSignal = MSG_NOSIGNAL;

    static constexpr short kPollIn = POLLIN;
    static constexpr short kPollOut = POLLOUT;
#else
    static constexpr long kEintr = 4;
    static constexpr long kEagain = 11;
    static constexpr long kEinprogress = 115;

    static constexpr int kReadOnly = 0;
    static constexpr int kCloseOnExec = 02000000;
    static constexpr int kNonBlock = 04000;

    static constexpr int kAfInet = 2;
    static constexpr int kSockStream = 1;
    static constexpr int kSolSocket = 1;
    static constexpr int kSoError = 4;
    static constexpr int kIpprotoTcp = 6;
    static constexpr int kTcpNoDelay = 1;
    static constexpr int kMsgNoSignal = 0x4000;

    static constexpr short kPollIn = 0x1;
    static constexpr short kPollOut = 0x4;
#endif

    struct PollFd
    {
        int fd;
        short events;
        short revents;
    };
    struct SockAddrIn
    {
        uint16_t family;
        uint16_t portBigEndian;
        uint32_t addrBigEndian;
        unsigned char zero[8];
    };
    struct IoVec
    {
        const void *base;
        size_t size;
    };

    static long read(int fd, void *buf, size_t size);
    static long write(int fd, const void *buf, size_t size);
    static long open(const char *path, int flags);
    static long close(int fd);
    static long readlink(const char *path, char *buf, size_t size);
    static long poll(PollFd *fds, unsigned long count, int timeoutMs);

    static long socket(int domain, int type, int protocol);
    static long connect(int fd, const SockAddrIn *addr);
    static long getsockopt(int fd, int level, int name, void *value, uint32_t *size);
    static long setsockopt(int fd, int level, int name, const void *value, uint32_t size);
    // sendmsg over `count` buffers, no destination, no control data.
    static long sendv(int fd, const IoVec *iov, size_t count, int flags);
    static long recv(int fd, void *buf, size_t size, int flags);

    // Private anonymous read-write mapping; null when it failed.
    static void *mapAnonymous(size_t size);
    static long unmap(void *addr, size_t size);

    // Milliseconds of the monotonic clock.
    static int64_t monotonicMs();

    [[noreturn]] static void exit(int code);

    // Short text for an error number (as from a failed call, negated or not).
    static const char *errorText(long error);
};
