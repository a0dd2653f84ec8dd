/*
 * Caches IPv4 lookups by name on top of a non-blocking c-ares channel. lookupAll answers from the
 * cache or starts a query. The owner's loop adds pollFds to its poll set, waits at most timeoutMs,
 * then calls process. Completed queries are written into the cache by finish and collected with
 * takeFinished. Each entry is Pending, Resolved or Failed with an expiry time. A renewal keeps
 * serving the old addresses until it ends, and a failed renewal keeps them too, as a stale result.
 * If the library or channel cannot be set up, m_channel stays null and every lookup that is not
 * cached fails.
 */
#include "SipStackResolver.h"

#include <ares.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <utility>

namespace {

// How long an answer without a usable time to live, and a failure, are
// remembered.
constexpr int64_t kMinTtlMs = 5000;
// 5000 ms is the floor and 3600 s the ceiling for a TTL taken from an answer. Failures are retried
// after 10 s.
constexpr int64_t kMaxTtlMs = 3600 * 1000;
constexpr int64_t kFailureMs = 10000;

} // namespace

struct SipStackResolver::Query
{
    SipStackResolver *owner;
    std::string name;
};

SipStackResolver::SipStackResolver(const std::string &servers, int timeoutMs, int tries, Clock clock)
    : m_clock(std::move(clock))
{
    static std::once_flag once;
    static int libraryStatus = ARES_SUCCESS;
    // The c-ares library is set up once per process, and every later resolver reuses the first
    // result.
    std::call_once(once, [] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
    if (libraryStatus != ARES_SUCCESS)
        return;
    ares_options options{};
    // A timeout or try count below 1 is raised to 1.
    options.timeout = std::max(1, timeoutMs);
    options.tries = std::max(1, tries);
    // The system's search domains and ndots apply, as they do for every
    // other program here: a registrar named "pbx" on a site network is found.
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, mask) != ARES_SUCCESS)
        return;
    // Without a server list the system's resolver configuration applies. A server list that fails
    // to parse leaves the resolver with no channel.
    if (!servers.empty() && ares_set_servers_ports_csv(channel, servers.c_str()) != ARES_SUCCESS) {
        ares_destroy(channel);
        return;
    }
    m_channel = channel;
}

SipStackResolver::~SipStackResolver()
{
    if (m_channel) {
        // Runs the callbacks of what is still pending with ARES_EDESTRUCTION.
        ares_destroy(m_channel);
        m_channel = nullptr;
    }
}

int64_t SipStackResolver::nowMs() const
{
    // An injected clock, when given, replaces the steady clock for every expiry check.
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SipStackResolver::State SipStackResolver::lookup(const std::string &name, in_addr &address)
{
    std::vector<in_addr> addresses;
    const State state = lookupAll(name, addresses);
    // On any other state the address is left untouched.
    if (state == State::Resolved)
        address = addresses.front();
    return state;
}

SipStackResolver::State SipStackResolver::lookupAll(const std::string &name, std::vector<in_addr> &addresses)
{
    const int64_t now = nowMs();
    addresses.clear();
    auto it = m_cache.find(name);
    if (it != m_cache.end()) {
        Entry &entry = it->second;
        addresses = entry.addresses;
        // A renewal under way: the last answer still holds.
        if (entry.state == State::Pending)
            return addresses.empty() ? State::Pending : State::Resolved;
        // A cached Resolved or Failed entry is answered from the cache until it expires.
        if (now < entry.expiresMs)
            return entry.state;
    }
    // With no channel, or with kMaxPending queries under way, no query starts. Old addresses are
    // still served. A name never resolved reports Failed without an entry being made.
    if (!m_channel || m_pending >= kMaxPending)
        return addresses.empty() ? State::Failed : it->second.state;
    // Room is made only for a new name, since a renewal reuses its own entry.
    if (it == m_cache.end() && m_cache.size() >= kMaxNames)
        makeRoom(now);
    Entry &entry = m_cache[name];
    entry.state = State::Pending;
    ++m_pending;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    // An answer from the hosts file calls back at once, inside this call.
    ares_getaddrinfo(m_channel, name.c_str(), nullptr, &hints, &SipStackResolver::onAnswer,
                     new Query{this, name});
    // The entry is read again because a hosts-file answer has already run finish. A renewal still
    // pending with old addresses reports Resolved.
    const Entry &after = m_cache[name];
    addresses = after.addresses;
    if (after.state == State::Pending && !addresses.empty())
        return State::Resolved;
    return after.state;
}

void SipStackResolver::makeRoom(int64_t now)
{
    auto first = m_cache.end();
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // Pending entries are never removed, because finish must still find them.
        if (it->second.state == State::Pending) {
            ++it;
        } else if (now >= it->second.expiresMs) {
            it = m_cache.erase(it);
        } else {
            if (first == m_cache.end() || it->second.expiresMs < first->second.expiresMs)
                first = it;
            ++it;
        }
    }
    // If expired entries did not free a slot, the entry that expires soonest goes. When every
    // entry is pending, the cache grows past kMaxNames.
    if (m_cache.size() >= kMaxNames && first != m_cache.end())
        m_cache.erase(first);
}

void SipStackResolver::onAnswer(void *arg, int status, int, ares_addrinfo *result)
{
    Query *query = static_cast<Query *>(arg);
    // During destruction the owner is not touched. Only the result and the query are freed.
    if (status != ARES_EDESTRUCTION)
        query->owner->finish(query->name, status, result);
    if (result)
        ares_freeaddrinfo(result);
    delete query;
}

void SipStackResolver::finish(const std::string &name, int status, ares_addrinfo *result)
{
    Entry &entry = m_cache[name];
    // Every answer, successful or not, ends one pending query.
    --m_pending;
    const int64_t now = nowMs();
    Result done;
    done.name = name;
    std::vector<in_addr> addresses;
    int64_t ttlMs = kMaxTtlMs;
    if (status == ARES_SUCCESS && result) {
        for (const ares_addrinfo_node *node = result->nodes; node; node = node->ai_next) {
            // Only IPv4 nodes count, duplicates are skipped, and at most kMaxAddresses are kept.
            if (node->ai_family != AF_INET || !node->ai_addr || addresses.size() >= kMaxAddresses)
                continue;
            const in_addr address = reinterpret_cast<const sockaddr_in *>(node->ai_addr)->sin_addr;
            const bool known = std::any_of(addresses.begin(), addresses.end(),
                                           [&](const in_addr &a) { return a.s_addr == address.s_addr; });
            if (!known)
                addresses.push_back(address);
            // The shortest TTL among the nodes wins, then it is clamped: 2 s becomes 5 s, 0
            // becomes 5 s, 7200 s becomes 1 h.
            ttlMs = std::min(ttlMs, static_cast<int64_t>(node->ai_ttl) * 1000);
        }
    }
    if (!addresses.empty()) {
        entry.state = State::Resolved;
        entry.addresses = addresses;
        entry.expiresMs = now + std::min(kMaxTtlMs, std::max(kMinTtlMs, ttlMs));
        done.resolved = true;
        done.address = addresses.front();
    } else if (!entry.addresses.empty()) {
        // A renewal that failed: the name keeps its last addresses and is
        // asked for again a failure's while later.
        entry.state = State::Resolved;
        entry.expiresMs = now + kFailureMs;
        done.resolved = true;
        done.stale = true;
        done.address = entry.addresses.front();
        // A success that held no IPv4 node is reported as "no IPv4 address", so an error text is
        // always set.
        done.error = status == ARES_SUCCESS ? "no IPv4 address" : ares_strerror(status);
    } else {
        entry.state = State::Failed;
        entry.expiresMs = now + kFailureMs;
        done.error = status == ARES_SUCCESS ? "no IPv4 address" : ares_strerror(status);
    }
    // A result is queued for every finished query, so the owner hears of both failures and stale
    // reuses.
    m_finished.push_back(done);
}

void SipStackResolver::pollFds(std::vector<pollfd> &fds) const
{
    if (!m_channel)
        return;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(m_channel, sockets, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i))
            events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i))
            events |= POLLOUT;
        // Descriptors are appended to the caller's vector. Only sockets c-ares wants watched are
        // added, with revents cleared.
        if (events)
            fds.push_back(pollfd{sockets[i], events, 0});
    }
}

int SipStackResolver::timeoutMs(int capMs) const
{
    if (!m_channel)
        return capMs;
    timeval cap{};
    timeval *capPtr = nullptr;
    // A negative cap means no limit. c-ares then gives its own next timeout, or none.
    if (capMs >= 0) {
        cap.tv_sec = capMs / 1000;
        cap.tv_usec = (capMs % 1000) * 1000;
        capPtr = &cap;
    }
    timeval out{};
    const timeval *next = ares_timeout(m_channel, capPtr, &out);
    if (!next)
        return capMs;
    // Microseconds are rounded up, so 1.0005 s gives 1001 ms, and the wait never ends before the
    // c-ares timer.
    return static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
}

void SipStackResolver::process(const std::vector<pollfd> &fds)
{
    if (!m_channel)
        return;
    for (const pollfd &fd : fds) {
        if (fd.revents == 0)
            continue;
        // Errors and hang-ups are passed on as readable, so c-ares reads the socket and sees the
        // failure.
        const bool readable = fd.revents & (POLLIN | POLLERR | POLLHUP);
        const bool writable = fd.revents & POLLOUT;
        ares_process_fd(m_channel, readable ? fd.fd : ARES_SOCKET_BAD, writable ? fd.fd : ARES_SOCKET_BAD);
    }
    // Time-outs and retries of lookups nothing was heard for.
    ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

std::vector<SipStackResolver::Result> SipStackResolver::takeFinished()
{
    std::vector<Result> out;
    // Swapping hands over every queued result and leaves the queue empty for the next round.
    out.swap(m_finished);
    return out;
}
