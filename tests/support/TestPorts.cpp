#include "TestPorts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace PaTest {

namespace {

// Runs this long or longer are long runs.
constexpr int kLongRun = 16;
// A smaller pool is one piece (the allocator's own tests use a few ports).
constexpr int kSplitPool = 1024;
// How long take() waits for a run to come free before it gives up, and
// how often it looks again meanwhile.
constexpr int kDefaultWaitSeconds = 150;
constexpr int kRetryMs = 100;
// How long take() waits when no run fits beside this process's own ports.
constexpr int kBesideOwnMs = 2000;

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
    // Single ports and short runs come from the lowest quarter, long runs
    // from the rest: singles taken at random all over would leave no long
    // run free, and a test takes a few singles but hundreds of ports in
    // runs. A pool of fewer than kSplitPool ports is one.
    bool split = true;
    int waitSeconds = kDefaultWaitSeconds;
    std::set<int> held;
    // The runs taken under each open Scope, innermost last.
    std::vector<std::vector<std::pair<int, int>>> scopes;
    std::mt19937 random;
};

Allocator &allocator()
{
    static Allocator a;
    return a;
}

// Nothing can be handed out: says why on standard error and ends the
// process, so a test or benchmark fails where it asked instead of going on
// without its ports (a port of 0 makes most code under test pick one of its
// own, the collision the allocator is there to prevent).
[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "TestPorts: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

// The shared lock file, opened for this process. It is created only when
// missing, and then exclusively: an open with O_CREAT of a file another user
// made in /tmp is refused (fs.protected_regular), where opening it as it is
// succeeds. Ends the process when the file cannot be had.
void openLockFile(Allocator &a)
{
    if (a.fd >= 0 && a.owner == ::getpid())
        return;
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
        if (std::sscanf(pool, "%d-%d", &first, &last) != 2 || first <= 0 || first > last || last > 65535)
            fail(std::string("PA_TEST_PORT_POOL \"") + pool + "\" is not a range first-last of ports");
        a.first = first;
        a.last = last;
        a.split = last - first + 1 >= kSplitPool;
    }
    if (const char *wait = std::getenv("PA_TEST_PORT_WAIT")) {
        char *end = nullptr;
        const long seconds = std::strtol(wait, &end, 10);
        if (end == wait || *end != '\0' || seconds < 0 || seconds > 3600)
            fail(std::string("PA_TEST_PORT_WAIT \"") + wait + "\" is not a number of seconds");
        a.waitSeconds = int(seconds);
    }
    for (int attempt = 0; attempt < 2 && a.fd < 0; ++attempt) {
        a.fd = ::open(a.path.c_str(), O_RDWR | O_CLOEXEC);
        if (a.fd >= 0 || errno != ENOENT)
            break;
        a.fd = ::open(a.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (a.fd >= 0) {
            // Every user's test runs share the file; the umask must not shut
            // them out.
            (void)::fchmod(a.fd, 0666);
            break;
        }
        // Another process made it between the two opens: open that one.
        if (errno != EEXIST)
            break;
    }
    if (a.fd < 0)
        fail("cannot open the port lock file " + a.path + ": " + std::strerror(errno));
    // A folder opens read-only at best, so only a regular file gets here;
    // one lock on it tells a file that cannot hold locks at once.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(a.fd, F_OFD_GETLK, &probe) != 0)
        fail("cannot lock the port lock file " + a.path + ": " + std::strerror(errno));
    a.owner = ::getpid();
    a.random.seed(std::random_device{}() ^ unsigned(a.owner));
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

// The runs a take may choose from: its part of the pool (a.lock held).
struct Bases
{
    int lowest = 0;
    int count = 0;
};

// Whether some run of `count` from `bases` holds none of this process's own
// ports: one that others may give back (a.lock held).
static bool fitsBesideOwn(const Allocator &a, const Bases &bases, int count, int align)
{
    for (int i = 0; i < bases.count; ++i) {
        const int base = bases.lowest + i * align;
        const auto own = a.held.lower_bound(base);
        if (own == a.held.end() || *own >= base + count)
            return true;
    }
    return false;
}

// One pass over the pool: the first of a run now held for this process, 0
// when none is free, -1 when none fits the pool at all, -2 when every run
// that would fit holds a port this process holds itself (a.lock held).
static int takeFree(Allocator &a, int count, int align)
{
    int first = a.first;
    int last = a.last;
    if (a.split) {
        const int border = a.first + (a.last - a.first + 1) / 4;
        if (count < kLongRun)
            last = border - 1;
        else
            first = border;
    }
    const int lowest = (first + align - 1) / align * align;
    if (count < 1 || lowest + count - 1 > last)
        return -1;
    const int bases = (last - count + 1 - lowest) / align + 1;
    // Long runs are packed from the bottom of their part, so the room they
    // leave stays in one piece for the longest ones; singles and short runs
    // start anywhere, so processes asking at once seldom try the same port.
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
    return fitsBesideOwn(a, Bases{lowest, bases}, count, align) ? 0 : -2;
}

int TestPorts::take(int count, int align)
{
    Allocator &a = allocator();
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point besideOwnSince;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(a.lock);
            openLockFile(a);
            align = std::max(align, 1);
            const int base = takeFree(a, count, align);
            if (base == -1)
                fail("no run of " + std::to_string(count) + " ports from a multiple of " + std::to_string(align)
                     + " fits the pool " + std::to_string(a.first) + "-" + std::to_string(a.last));
            // Waiting would be waiting for itself, with every port it holds
            // kept from the other processes meanwhile: only another thread
            // of its own giving ports back can help, and soon if at all.
            const auto now = std::chrono::steady_clock::now();
            if (base != -2)
                besideOwnSince = std::chrono::steady_clock::time_point();
            else if (besideOwnSince == std::chrono::steady_clock::time_point())
                besideOwnSince = now;
            else if (now - besideOwnSince >= std::chrono::milliseconds(kBesideOwnMs))
                fail("no run of " + std::to_string(count) + " ports from a multiple of " + std::to_string(align)
                     + " fits the pool " + std::to_string(a.first) + "-" + std::to_string(a.last) + " beside the "
                     + std::to_string(a.held.size()) + " ports this process holds; ports it no longer needs"
                     + " must be given back (release() or a Scope)");
            if (base > 0) {
                if (!a.scopes.empty())
                    a.scopes.back().emplace_back(base, count);
                // A wait shows in the test's time: say where it went.
                if (deadline != std::chrono::steady_clock::time_point()) {
                    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started);
                    std::fprintf(stderr, "TestPorts: waited %.1f s for a run of %d free ports\n",
                                 double(waited.count()) / 1000.0, count);
                }
                return base;
            }
            if (deadline == std::chrono::steady_clock::time_point()) {
                deadline = started + std::chrono::seconds(a.waitSeconds);
                // Said at once: a test that its own time limit ends meanwhile
                // shows where it stood.
                std::fprintf(stderr, "TestPorts: waiting for a run of %d free ports; this process holds %zu\n", count,
                             a.held.size());
            }
            if (now >= deadline)
                fail("no run of " + std::to_string(count) + " free ports from a multiple of " + std::to_string(align)
                     + " in the pool " + std::to_string(a.first) + "-" + std::to_string(a.last) + " after waiting "
                     + std::to_string(a.waitSeconds) + " s (lock file " + a.path + ")");
        }
        // Runs held by other processes come free when their tests end; the
        // lock is not held meanwhile, so this process may give ports back.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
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

bool TestPorts::holds(int port)
{
    Allocator &a = allocator();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.fd >= 0 && a.owner == ::getpid() && a.held.count(port) > 0;
}

std::string TestPorts::lockFile()
{
    Allocator &a = allocator();
    std::lock_guard<std::mutex> guard(a.lock);
    openLockFile(a);
    return a.path;
}

TestPorts::Scope::Scope()
{
    Allocator &a = allocator();
    std::lock_guard<std::mutex> guard(a.lock);
    a.scopes.emplace_back();
}

TestPorts::Scope::~Scope()
{
    Allocator &a = allocator();
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.scopes.empty())
        return;
    const std::vector<std::pair<int, int>> runs = std::move(a.scopes.back());
    a.scopes.pop_back();
    // Only what this process still holds: ports given back by release()
    // are gone already, and a child made by fork() holds none of its
    // parent's.
    if (a.fd < 0 || a.owner != ::getpid())
        return;
    for (const auto &run : runs) {
        for (int p = run.first; p < run.first + run.second; ++p) {
            if (a.held.erase(p) > 0)
                setLock(a.fd, p, 1, F_UNLCK);
        }
    }
}

} // namespace PaTest
