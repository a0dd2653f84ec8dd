#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <string>
#include <vector>

struct ares_channeldata;
struct ares_addrinfo;
struct pollfd;

// Host names to IPv4 addresses without blocking: lookups run on c-ares and
// are driven by the owner's poll loop (pollFds / timeoutMs / process).
// Answers are cached for their time to live; a failure is remembered for a
// while, so a dead name is not asked again for every datagram. A name whose
// answer expired keeps resolving to its last addresses at once while the
// renewal runs in the background, and after a failed renewal until the next
// one: only a name never resolved waits for its lookup. Names come
// from the network too (a Via's maddr), so both the cache and the lookups
// running at once are bounded.
//
// Not thread-safe: the owner serialises every call.
class SipStackResolver
{
public:
    enum class State { Resolved, Pending, Failed };

    struct Result
    {
        std::string name;
        bool resolved = false;
        in_addr address{};  // when resolved: the first of its addresses
        bool stale = false; // resolved to its last addresses: the renewal failed
        std::string error;  // why it failed (or its renewal did)
    };

    // IPv4 addresses kept for one name at most.
    static constexpr size_t kMaxAddresses = 16;

    // Milliseconds on a monotonic clock.
    using Clock = std::function<int64_t()>;

    // `servers`: "ip[:port],..." to ask instead of the system's (tests);
    // empty for /etc/resolv.conf. `timeoutMs` per try, `tries` per server.
    // `clock` ages the answers (empty: the steady clock).
    SipStackResolver(const std::string &servers, int timeoutMs, int tries, Clock clock = {});

    // Names kept at most; when full, the one that expires first makes way.
    static constexpr size_t kMaxNames = 1024;
    // Lookups running at most; a new name beyond that fails at once.
    static constexpr int kMaxPending = 64;
    ~SipStackResolver();
    SipStackResolver(const SipStackResolver &) = delete;
    SipStackResolver &operator=(const SipStackResolver &) = delete;

    // False when c-ares could not be set up (every lookup then fails).
    bool isReady() const { return m_channel != nullptr; }

    // Resolved (address filled), Pending (a lookup runs; its end shows in
    // takeFinished()) or Failed (the name recently failed to resolve, or
    // kMaxPending lookups are running). A name that resolved before is
    // Resolved to its last addresses while its expired answer is renewed.
    State lookup(const std::string &name, in_addr &address);
    // The same with every IPv4 address of the name (Resolved).
    State lookupAll(const std::string &name, std::vector<in_addr> &addresses);

    // Lookups running now (a renewal among them).
    int pending() const { return m_pending; }

    // Appends the descriptors of running lookups to `fds`.
    void pollFds(std::vector<pollfd> &fds) const;
    // How long the poll may wait for them: at most `capMs` (-1 = no cap).
    int timeoutMs(int capMs) const;
    // Handles the descriptors `fds` reported ready (and lookups timed out).
    void process(const std::vector<pollfd> &fds);
    // Lookups that ended since the last call.
    std::vector<Result> takeFinished();

private:
    struct Entry
    {
        State state = State::Pending;
        std::vector<in_addr> addresses;  // the last answer that held any
        int64_t expiresMs = 0;
    };
    struct Query;

    static void onAnswer(void *arg, int status, int timeouts, ares_addrinfo *result);
    void finish(const std::string &name, int status, ares_addrinfo *result);
    void makeRoom(int64_t now);
    int64_t nowMs() const;

    Clock m_clock;
    ares_channeldata *m_channel = nullptr;
    std::map<std::string, Entry> m_cache;
    int m_pending = 0;
    std::vector<Result> m_finished;
};
