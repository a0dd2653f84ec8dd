#include "TestPorts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PaTest {

namespace {

// Runs this long or longer are long runs.
constexpr int kLongRun = 16;

struct Allocator
{
    std::mutex lock;
    // The process that opened `fd`: a child made by fork() shares its
    // parent's open file description, and with it the parent's locks, so it
    // opens its own.
    pid_t owner = 0;
    int fd = -1;
    std::string path;
    int first = 20000;
    int last = 32000;
    // Single ports and short runs come from the lower half, long runs from
    // the upper: singles taken at random all over would leave no long run
    // free. A pool given in the environment is one (the allocator's tests).
    bool halves = true;
    std::set<int> held;
    std::mt19937 random;
};

Allocator &allocator()
{
    static Allocator a;
    return a;
}

bool openLockFile(Allocator &a)
{
    if (a.fd >= 0 && a.owner == ::getpid())
        return true;
    if (a.fd >= 0) {
        // Closing the inherited descriptor leaves the parent's locks alone:
        // they go with the description, which the parent still holds.
        ::close(a.fd);
        a.fd = -1;
        a.held.clear();
    }
    const char *path = std::getenv("PA_TEST_PORT_LOCK");
    a.path = path && *path ? path : "/tmp/pa-test-ports.lock";
    if (const char *pool = std::getenv("PA_TEST_PORT_POOL")) {
        int first = 0, last = 0;
        if (std::sscanf(pool, "%d-%d", &first, &last) == 2 && first > 0 && first <= last && last <= 65535) {
            a.first = first;
            a.last = last;
            a.halves = false;
        }
    }
    a.fd = ::open(a.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (a.fd < 0)
        return false;
    // Every user's test runs share the file; the umask must not shut them out.
    (void)::fchmod(a.fd, 0666);
    a.owner = ::getpid();
    a.random.seed(std::random_device{}() ^ unsigned(a.owner));
    return true;
}

bool setLock(int fd, int first, int count, short type)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = first;
    range.l_len = count;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

bool bindable(int port, int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(uint16_t(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

} // namespace

int TestPorts::take(int count, int align)
{
    Allocator &a = allocator();
    std::lock_guard<std::mutex> guard(a.lock);
    if (count < 1 || !openLockFile(a))
        return 0;
    align = std::max(align, 1);
    int first = a.first;
    int last = a.last;
    if (a.halves) {
        const int middle = a.first + (a.last - a.first + 1) / 2;
        if (count < kLongRun)
            last = middle - 1;
        else
            first = middle;
    }
    const int lowest = (first + align - 1) / align * align;
    if (lowest + count - 1 > last)
        return 0;
    const int bases = (last - count + 1 - lowest) / align + 1;
    // Long runs are packed from the bottom of their half, so the room they
    // leave stays in one piece for the longest ones (an RTP range of two
    // thousand ports); singles and short runs start anywhere, so processes
    // asking at once seldom try the same port.
    const int start = count < kLongRun ? int(a.random() % unsigned(bases)) : 0;
    for (int i = 0; i < bases; ++i) {
        const int base = lowest + (start + i) % bases * align;
        bool mine = false;
        for (int p = base; p < base + count && !mine; ++p)
            mine = a.held.count(p) > 0;
        // A lock this process already holds would be granted again.
        if (mine || !setLock(a.fd, base, count, F_WRLCK))
            continue;
        bool free = true;
        for (int p = base; p < base + count && free; ++p)
            free = bindable(p, SOCK_STREAM) && bindable(p, SOCK_DGRAM);
        if (!free) {
            setLock(a.fd, base, count, F_UNLCK);
            continue;
        }
        for (int p = base; p < base + count; ++p)
            a.held.insert(p);
        return base;
    }
    return 0;
}

void TestPorts::release(int first, int count)
{
    Allocator &a = allocator();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.fd < 0 || a.owner != ::getpid() || first <= 0 || count < 1)
        return;
    setLock(a.fd, first, count, F_UNLCK);
    for (int p = first; p < first + count; ++p)
        a.held.erase(p);
}

} // namespace PaTest
