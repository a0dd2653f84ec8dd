/*
 * Issues each system call directly with the x86-64 syscall instruction; calls are numbered in an
 * enum and take up to six arguments in registers. Most wrappers return the kernel's raw result,
 * which is a negative errno on error. mapAnonymous instead turns an error into null, and
 * monotonicMs ignores a clock failure. Pointers are passed as integers, and the structures the
 * kernel reads (MsgHdr, TimeSpec) are laid out here to match its own.
 */
#include "Sys.h"

// x86-64 Linux only: on any other architecture this file is empty and the
// hosted layer (Sys_hosted.cpp) is built instead.
#if defined(__x86_64__) && defined(__linux__) && !__STDC_HOSTED__

namespace {

enum : long {
    kRead = 0,
    kWrite = 1,
    kOpen = 2,
    kClose = 3,
    kPoll = 7,
    kMmap = 9,
    kMunmap = 11,
    kSocket = 41,
    kConnect = 42,
    kRecvfrom = 45,
    kSendmsg = 46,
    kSetsockopt = 54,
    kGetsockopt = 55,
    kReadlink = 89,
    kClockGettime = 228,
    kExitGroup = 231,
};

// Arguments go in rdi, rsi, rdx, r10, r8 and r9, as the kernel expects. syscall overwrites rcx and
// r11, and the memory clobber stops the compiler from keeping memory the kernel reads or writes
// cached in registers across the call.
inline long call(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    long ret;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return ret;
}

inline long arg(const void *p)
{
    return long(reinterpret_cast<uintptr_t>(p));
}

// Same layout as the kernel's x86-64 msghdr, including the padding the compiler inserts after
// nameSize.
struct MsgHdr
{
    void *name;
    uint32_t nameSize;
    const Sys::IoVec *iov;
    size_t iovCount;
    void *control;
    size_t controlSize;
    int flags;
};

struct TimeSpec
{
    long seconds;
    long nanoseconds;
};

} // namespace

long Sys::read(int fd, void *buf, size_t size)
{
    return call(kRead, fd, arg(buf), long(size));
}

long Sys::write(int fd, const void *buf, size_t size)
{
    return call(kWrite, fd, arg(buf), long(size));
}

long Sys::open(const char *path, int flags)
{
    return call(kOpen, arg(path), flags, 0);
}

long Sys::close(int fd)
{
    return call(kClose, fd);
}

long Sys::readlink(const char *path, char *buf, size_t size)
{
    return call(kReadlink, arg(path), arg(buf), long(size));
}

long Sys::poll(PollFd *fds, unsigned long count, int timeoutMs)
{
    return call(kPoll, arg(fds), long(count), timeoutMs);
}

long Sys::socket(int domain, int type, int protocol)
{
    return call(kSocket, domain, type, protocol);
}

long Sys::connect(int fd, const SockAddrIn *addr)
{
    return call(kConnect, fd, arg(addr), long(sizeof(*addr)));
}

long Sys::getsockopt(int fd, int level, int name, void *value, uint32_t *size)
{
    return call(kGetsockopt, fd, level, name, arg(value), arg(size));
}

long Sys::setsockopt(int fd, int level, int name, const void *value, uint32_t size)
{
    return call(kSetsockopt, fd, level, name, arg(value), long(size));
}

long Sys::sendv(int fd, const IoVec *iov, size_t count, int flags)
{
    // No destination address, no control data and no message flags: only the buffers are sent.
    MsgHdr msg{nullptr, 0, iov, count, nullptr, 0, 0};
    return call(kSendmsg, fd, arg(&msg), flags);
}

long Sys::recv(int fd, void *buf, size_t size, int flags)
{
    // recv is recvfrom with a null source address and a null length.
    return call(kRecvfrom, fd, arg(buf), long(size), flags, 0, 0);
}

void *Sys::mapAnonymous(size_t size)
{
    constexpr long kProtReadWrite = 0x1 | 0x2;
    constexpr long kMapPrivateAnonymous = 0x02 | 0x20;
    const long r = call(kMmap, 0, long(size), kProtReadWrite, kMapPrivateAnonymous, -1, 0);
    // mmap returns either an address or -errno, and only values from -4095 to -1 are errors, so a
    // high address that reads as negative as a long is still returned.
    return r < 0 && r > -4096 ? nullptr : reinterpret_cast<void *>(r);
}

long Sys::unmap(void *addr, size_t size)
{
    return call(kMunmap, arg(addr), long(size));
}

int64_t Sys::monotonicMs()
{
    constexpr long kClockMonotonic = 1;
    TimeSpec t{0, 0};
    call(kClockGettime, kClockMonotonic, arg(&t));
    // 12 s and 345678901 ns give 12345 ms.
    return int64_t(t.seconds) * 1000 + t.nanoseconds / 1000000;
}

void Sys::exit(int code)
{
    // exit_group ends every thread of the process; the loop only keeps the function from returning
    // should the call ever come back.
    for (;;)
        call(kExitGroup, code);
}

const char *Sys::errorText(long error)
{
    // Either sign of the error number is accepted; numbers missing from this list get the generic
    // text.
    switch (error < 0 ? -error : error) {
    case 1: return "Operation not permitted";
    case 2: return "No such file or directory";
    case 4: return "Interrupted system call";
    case 9: return "Bad file descriptor";
    case 11: return "Resource temporarily unavailable";
    case 12: return "Cannot allocate memory";
    case 13: return "Permission denied";
    case 23: return "Too many open files in system";
    case 24: return "Too many open files";
    case 97: return "Address family not supported by protocol";
    case 99: return "Cannot assign requested address";
    case 101: return "Network is unreachable";
    case 103: return "Software caused connection abort";
    case 104: return "Connection reset by peer";
    case 105: return "No buffer space available";
    case 110: return "Connection timed out";
    case 111: return "Connection refused";
    case 113: return "No route to host";
    default: return "Unknown error";
    }
}

#endif
