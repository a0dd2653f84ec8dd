/*
 * Wraps one nonblocking IPv4 UDP socket, an eventfd and a lazily made resolver so that sending to
 * a host name never blocks. send() and resolve() may run on any thread: under m_resolveLock they
 * start lookups, and send() also queues datagrams per name, then write the eventfd so the thread
 * blocked in wait() returns and rebuilds its poll set with the resolver's sockets. wait() polls
 * the socket, the eventfd and those sockets, then finishLookups() sends or drops the queued
 * datagrams and records failures. Log lines and the lookup listener always run after the lock is
 * released.
 */
#include "SipStackTransport.h"

#include "SipStackConfig.h"
#include "SipStackResolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Datagrams held per name while it is looked up; the oldest go first (the
// transactions repeat what matters).
constexpr size_t kMaxWaiting = 32;

} // namespace

SipStackTransport::SipStackTransport()
{
    // Nonblocking, so the drain loop in wait() ends on EAGAIN instead of blocking; if eventfd
    // fails m_wakeFd stays negative, which the destructor checks.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SipStackTransport::~SipStackTransport()
{
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

int SipStackTransport::open(const std::string &address, int port)
{
    // Any earlier socket is closed first, so a failed open leaves the transport closed.
    close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (address.empty() || address == "0.0.0.0") {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        return -EINVAL;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    // With port 0 the kernel picks a free port; reading it back makes port() report the real one.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_fd = fd;
    m_port = ntohs(sa.sin_port);
    m_address = (address == "0.0.0.0") ? std::string() : address;
    return 0;
}

void SipStackTransport::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // m_address is left as it was.
    m_fd = -1;
    m_port = 0;
}

void SipStackTransport::setResolver(const std::string &servers, int timeoutMs, int tries,
                                    std::function<void(const std::string &)> log)
{
    std::lock_guard<std::mutex> guard(m_resolveLock);
    m_resolver = std::make_unique<SipStackResolver>(servers, timeoutMs, tries);
    m_log = std::move(log);
}

int SipStackTransport::sendTo(const void *address, int port, const char *data, size_t length)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // `address` must point at a four-byte in_addr already in network order.
    std::memcpy(&sa.sin_addr, address, sizeof sa.sin_addr);
    const ssize_t sent = ::sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

void SipStackTransport::setLookupListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> guard(m_resolveLock);
    m_lookupListener = std::move(listener);
}

void SipStackTransport::ensureResolver()
{
    if (!m_resolver) {
        // A transport used without a stack (tests) looks names up as a
        // stack would by default.
        const SipStackConfig defaults;
        m_resolver = std::make_unique<SipStackResolver>(defaults.dnsServers, defaults.dnsTimeoutMs, defaults.dnsTries);
    }
}

SipStackResolver::State SipStackTransport::resolve(const std::string &host, std::vector<in_addr> &addresses)
{
    addresses.clear();
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) {
        addresses.push_back(address);
        return SipStackResolver::State::Resolved;
    }
    if (host.empty())
        return SipStackResolver::State::Failed;
    SipStackResolver::State state;
    bool started;
    {
        std::lock_guard<std::mutex> guard(m_resolveLock);
        ensureResolver();
        // Comparing the pending count before and after tells whether this call started a lookup (2
        // before, 3 after means started); only then does the waiting thread need a new poll set.
        const int before = m_resolver->pending();
        state = m_resolver->lookupAll(host, addresses);
        started = m_resolver->pending() > before;
    }
    // The transport thread polls a new lookup's socket (a renewal's too)
    // from its next wait on.
    if (started)
        wake();
    return state;
}

int SipStackTransport::send(const std::string &host, int port, const char *data, size_t length)
{
    if (m_fd < 0 || port <= 0 || port > 65535 || host.empty())
        return -1;
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return sendTo(&address, port, data, length);
    {
        std::lock_guard<std::mutex> guard(m_resolveLock);
        ensureResolver();
        const int before = m_resolver->pending();
        const SipStackResolver::State state = m_resolver->lookup(host, address);
        const bool started = m_resolver->pending() > before;
        switch (state) {
        // A Resolved answer can still have started a renewal of an expired entry, whose socket
        // must be polled too.
        case SipStackResolver::State::Resolved:
            if (started)
                wake();
            return sendTo(&address, port, data, length);
        case SipStackResolver::State::Failed:
            return -1;
        case SipStackResolver::State::Pending:
            break;
        }
        // operator[] creates the queue on first use; finishLookups() erases it.
        std::deque<Waiting> &queue = m_waiting[host];
        // The 33rd queued datagram for one name evicts the oldest.
        if (queue.size() >= kMaxWaiting)
            queue.pop_front();
        queue.push_back(Waiting{port, std::string(data, length)});
    }
    // The transport thread polls the lookup's socket from its next wait on.
    wake();
    // A queued datagram is reported as fully sent.
    return static_cast<int>(length);
}

bool SipStackTransport::wait(int timeoutMs)
{
    std::vector<pollfd> fds;
    if (m_fd >= 0)
        fds.push_back(pollfd{m_fd, POLLIN, 0});
    // The eventfd sits at index 0 or 1 depending on whether the socket is open; resolverFirst
    // marks where the resolver's descriptors begin.
    const size_t wakeIndex = fds.size();
    fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
    const size_t resolverFirst = fds.size();
    {
        std::lock_guard<std::mutex> guard(m_resolveLock);
        if (m_resolver) {
            m_resolver->pollFds(fds);
            // The resolver may shorten the timeout to its nearest deadline.
            timeoutMs = m_resolver->timeoutMs(timeoutMs);
        }
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    // A failed poll (EINTR included) skips the lookups until the next wait().
    if (ready < 0)
        return false;
    if (fds[wakeIndex].revents & POLLIN) {
        uint64_t value = 0;
        // Each read returns and clears the whole counter, so many wake() calls are drained at
        // once.
        while (::read(m_wakeFd, &value, sizeof value) > 0) {
        }
    }
    // Runs after a timeout too, with no descriptor ready.
    finishLookups(std::vector<pollfd>(fds.begin() + static_cast<long>(resolverFirst), fds.end()));
    // fds[0] is the UDP socket only while m_fd is open, hence the check first.
    return m_fd >= 0 && (fds[0].revents & POLLIN);
}

void SipStackTransport::finishLookups(const std::vector<pollfd> &ready)
{
    std::vector<std::string> lines;
    // The listener and log lines are copied out under the lock and used after it is released.
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(m_resolveLock);
        if (!m_resolver)
            return;
        m_resolver->process(ready);
        const std::vector<SipStackResolver::Result> finished = m_resolver->takeFinished();
        if (!finished.empty())
            listener = m_lookupListener;
        for (const SipStackResolver::Result &result : finished) {
            auto it = m_waiting.find(result.name);
            std::deque<Waiting> waiting;
            if (it != m_waiting.end()) {
                // Swapping the queue out before erasing it gives an empty deque for names nobody
                // queued to, so the failure line counts 0.
                waiting.swap(it->second);
                m_waiting.erase(it);
            }
            if (result.resolved) {
                for (const Waiting &w : waiting)
                    sendTo(&result.address, w.port, w.data.data(), w.data.size());
                // A failed renewal keeps the old addresses and is not added to the failed names.
                if (result.stale)
                    lines.push_back("SIP: cannot renew host \"" + result.name + "\": " + result.error +
                                    "; its last addresses stay in use");
                continue;
            }
            // Failed names accumulate until takeFailedHosts() swaps them out.
            m_failedHosts.push_back(result.name);
            lines.push_back("SIP: cannot resolve host \"" + result.name + "\": " + result.error + "; " +
                            std::to_string(waiting.size()) + " message(s) to it dropped");
        }
    }
    for (const std::string &line : lines) {
        if (m_log)
            m_log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (listener)
        listener();
}

std::vector<std::string> SipStackTransport::takeFailedHosts()
{
    std::lock_guard<std::mutex> guard(m_resolveLock);
    std::vector<std::string> out;
    out.swap(m_failedHosts);
    return out;
}

long SipStackTransport::receive(char *buffer, size_t capacity, std::string &fromIp, int &fromPort)
{
    if (m_fd < 0)
        return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_TRUNC makes recvfrom return the datagram's full length even when the buffer is smaller:
    // a 2000-byte datagram with capacity 1500 returns 1501.
    const ssize_t got = ::recvfrom(m_fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr *>(&sa), &len);
    // Any error, EAGAIN included, reads as no datagram.
    if (got < 0)
        return 0;
    char ip[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    fromIp = ip;
    fromPort = ntohs(sa.sin_port);
    if (static_cast<size_t>(got) > capacity)
        return static_cast<long>(capacity) + 1;
    return static_cast<long>(got);
}

void SipStackTransport::wake()
{
    const uint64_t one = 1;
    // Each write adds 1 to the counter; several wakes before a wait() produce one readable event.
    ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    (void)ignored;
}
