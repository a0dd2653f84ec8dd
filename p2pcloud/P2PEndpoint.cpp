/*
 * One UDP socket with its own I/O thread carries both rendezvous exchanges and peer sessions.
 * Calling threads work under m_mutex and block on condition variables. The thread started by open
 * polls the socket and an eventfd, and passes each datagram to handleDatagram. That function fills
 * awaited replies, creates sessions on Connect, or routes the packet by connection id to the
 * session in its slot; afterwards runTimers does resends, pings, peer time-outs and the login
 * refresh. Sessions live in a fixed slot table sized at open. The slot index is the session number
 * callers use, and m_byConnection maps each connection id to its slot.
 */
#include "P2PEndpoint.h"

#include "P2PErrors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The fault settings, random source and on-switch are process-wide and shared by every endpoint.
// The default seed of 1 makes runs repeatable.
std::mutex g_faultMutex;
P2PEndpoint::Faults g_faults;
std::mt19937 g_faultRandom(1);
// Lets sendLocked skip g_faultMutex entirely while no loss or reorder is set.
std::atomic<bool> g_faultsOn{false};
// Seconds of silence after which a session closes as timed out; shared by every endpoint.
std::atomic<double> g_peerTimeout{10.0};

double now()
{
    // Monotonic time in seconds as a double; every timer field in this file uses this scale.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point deadlineAfter(int ms)
{
    // A negative wait is clamped to 0, so the deadline is now.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
}

uint64_t replyKey(uint8_t type, uint32_t nonce)
{
    // The type goes in bits 32 and up, the nonce in the low 32 bits. For example, type 3 with
    // nonce 5 gives 0x300000005.
    return (uint64_t(type) << 32) | nonce;
}

} // namespace

void P2PEndpoint::setFaultsForTesting(const Faults &faults)
{
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faults = faults;
    // Reseeding makes the same seed repeat the same pattern of drops and holds.
    g_faultRandom.seed(faults.seed);
    g_faultsOn = faults.loss > 0 || faults.reorder > 0;
}

void P2PEndpoint::setPeerTimeout(double seconds)
{
    // A value of zero or below restores the 10 s default.
    g_peerTimeout = seconds > 0 ? seconds : 10.0;
}

double P2PEndpoint::peerTimeout()
{
    return g_peerTimeout.load();
}

// Seeded from random_device so that connection ids and request nonces differ between endpoints.
P2PEndpoint::P2PEndpoint() : m_random(std::random_device{}()) {}

P2PEndpoint::~P2PEndpoint()
{
    // The thread must be joined before the members it uses are destroyed.
    close();
}

bool P2PEndpoint::open(uint32_t address, uint16_t port, int maxSessions)
{
    // Any earlier socket and thread are torn down first. Port 0 lets the kernel choose a port,
    // which getsockname reads back.
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return false;
    }
    // Writing to the eventfd interrupts the thread's poll.
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = fd;
        m_wakeFd = wake;
        m_port = ntohs(a.sin_port);
        // The table has at least one slot; the session limit is fixed until the next open.
        m_slots.assign(size_t(std::max(1, maxSessions)), nullptr);
        m_byConnection.clear();
        m_acceptQueue.clear();
        m_refused = false;
        m_accepting = false;
        m_refreshInterval = 0;
        m_held.clear();
    }
    // m_running must be set before the thread starts, or run() would exit at once.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

uint16_t P2PEndpoint::localPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

void P2PEndpoint::close()
{
    // Does nothing when there is no thread, either because open never succeeded or because close
    // already ran.
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        P2PPacket bye;
        bye.type = P2PPacket::Close;
        // Open peers get a Close while the socket still works. Every session is then closed so
        // that its waiters return.
        for (auto &s : m_slots) {
            if (s && s->state == P2PSession::State::Open) {
                bye.connection = s->connection;
                sendLocked(bye, s->peer);
            }
            if (s)
                s->close(IOTC_ERR_INVALID_SESSION);
        }
        m_slots.clear();
        m_byConnection.clear();
        m_acceptQueue.clear();
        m_accepting = false;
    }
    // The thread sees m_running false after poll returns, and the descriptors are closed only
    // after it has joined.
    m_running = false;
    wakeThread();
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    ::close(m_fd);
    ::close(m_wakeFd);
    m_fd = -1;
    m_wakeFd = -1;
    m_port = 0;
    // Wakes request and accept, which see m_fd below 0 and return.
    m_cond.notify_all();
}

void P2PEndpoint::wakeThread()
{
    const uint64_t one = 1;
    // Each write adds 1 to the eventfd counter and the thread reads it back to 0. A failed write
    // is ignored, since a counter that is already nonzero still wakes poll.
    if (m_wakeFd >= 0)
        (void)!::write(m_wakeFd, &one, sizeof one);
}

void P2PEndpoint::sendLocked(const P2PPacket &p, const sockaddr_in &to)
{
    if (m_fd < 0)
        return;
    const std::vector<uint8_t> bytes = p.encode();
    if (bytes.empty())
        return;
    // A single roll decides the packet's fate. With loss 0.1 and reorder 0.2, a roll of 0.05 drops
    // it, 0.25 holds it, and 0.5 sends it. Only one packet is held at a time; while one is held, a
    // reorder roll just sends.
    if (g_faultsOn) {
        double roll;
        double loss, reorder;
        {
            std::lock_guard<std::mutex> lock(g_faultMutex);
            roll = std::uniform_real_distribution<double>(0, 1)(g_faultRandom);
            loss = g_faults.loss;
            reorder = g_faults.reorder;
        }
        if (roll < loss)
            return;
        if (roll < loss + reorder && m_held.empty()) {
            m_held = bytes;
            m_heldTo = to;
            m_heldAt = now();
            return;
        }
    }
    ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    // The held packet goes out right after the current one, so the two arrive swapped. Otherwise
    // runTimers releases it after 5 ms.
    if (!m_held.empty()) {
        ::sendto(m_fd, m_held.data(), m_held.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&m_heldTo),
                 sizeof m_heldTo);
        m_held.clear();
    }
}

// Sends what the session marks as due at `t`. lastSent moves only when something was actually
// sent, so the ping timer counts real traffic.
void P2PEndpoint::transmitLocked(P2PSession &s, double t)
{
    std::vector<P2PPacket> due;
    s.collectDue(t, due);
    for (const P2PPacket &p : due)
        sendLocked(p, s.peer);
    if (!due.empty())
        s.lastSent = t;
}

bool P2PEndpoint::request(const sockaddr_in &to, P2PPacket req, uint8_t replyType, P2PPacket &reply, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return false;
    // Setting the low bit keeps the nonce from ever being 0. The reply must carry the same nonce
    // and the expected type.
    req.connection = m_random() | 1u;
    const uint64_t key = replyKey(replyType, req.connection);
    m_replies.erase(key);
    // The target address is recorded so that handleDatagram accepts the reply only from that
    // address.
    m_replySources[key] = to;
    const auto deadline = deadlineAfter(timeoutMs);
    // Resends on every round. A 2000 ms limit allows up to 10 sends, 200 ms apart.
    while (std::chrono::steady_clock::now() < deadline) {
        // The entry marks the request as awaited; the I/O thread fills it.
        m_replies[key] = P2PPacket();
        sendLocked(req, to);
        const auto step = std::min(deadline, deadlineAfter(200));
        m_cond.wait_until(lock, step, [&] {
            const auto it = m_replies.find(key);
            return m_fd < 0 || (it != m_replies.end() && it->second.type == replyType);
        });
        const auto it = m_replies.find(key);
        if (it != m_replies.end() && it->second.type == replyType) {
            reply = it->second;
            m_replies.erase(it);
            m_replySources.erase(key);
            return true;
        }
        // The endpoint was closed, so waiting longer is pointless.
        if (m_fd < 0)
            break;
    }
    m_replies.erase(key);
    m_replySources.erase(key);
    return false;
}

void P2PEndpoint::setRefresh(const sockaddr_in &to, const P2PPacket &packet, double interval)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refreshTo = to;
    m_refreshPacket = packet;
    m_refreshInterval = interval;
    // The first resend comes one interval from now. The wake makes the thread recompute its poll
    // time-out.
    m_refreshNext = now() + interval;
    wakeThread();
}

void P2PEndpoint::setAccepting(const std::string &uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uid = uid;
    m_accepting = true;
}

int P2PEndpoint::accept(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A queued session is returned before anything else. A refusal is reported once, and its flag
    // is then cleared.
    m_cond.wait_until(lock, deadlineAfter(timeoutMs),
                      [&] { return m_fd < 0 || !m_acceptQueue.empty() || m_refused; });
    if (!m_acceptQueue.empty()) {
        const int slot = m_acceptQueue.front();
        m_acceptQueue.pop_front();
        return slot;
    }
    if (m_refused) {
        m_refused = false;
        return IOTC_ERR_SESSION_REFUSED;
    }
    // A closed endpoint returns IOTC_ERR_NOT_INITIALIZED and a plain time-out returns
    // IOTC_ERR_TIMEOUT.
    return m_fd < 0 ? IOTC_ERR_NOT_INITIALIZED : IOTC_ERR_TIMEOUT;
}

// Returns the lowest empty slot, or -1 when all are taken. A closed session keeps its slot until
// closeSession frees it.
int P2PEndpoint::freeSlotLocked() const
{
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i])
            return int(i);
    }
    return -1;
}

std::shared_ptr<P2PSession> P2PEndpoint::sessionLocked(int slot) const
{
    if (slot < 0 || size_t(slot) >= m_slots.size())
        return nullptr;
    return m_slots[size_t(slot)];
}

// The client side of a session. It picks a random nonzero id not yet in use and sends Connect;
// runTimers resends it every 200 ms while the session is Connecting.
int P2PEndpoint::connect(const sockaddr_in &device, const std::string &uid, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return IOTC_ERR_NOT_INITIALIZED;
    const int slot = freeSlotLocked();
    if (slot < 0)
        return IOTC_ERR_DEVICE_BUSY;
    uint32_t id;
    do {
        id = m_random();
    } while (id == 0 || m_byConnection.count(id));
    const double t = now();
    auto s = std::make_shared<P2PSession>(id, device, P2PSession::State::Connecting, t);
    s->uid = uid;
    m_slots[size_t(slot)] = s;
    m_byConnection[id] = slot;
    P2PPacket c;
    c.type = P2PPacket::Connect;
    c.connection = id;
    c.uid = uid;
    sendLocked(c, device);
    s->connectSentAt = t;
    wakeThread();
    // The wait releases the mutex; the I/O thread changes the state and notifies the session's
    // condition.
    s->cond.wait_until(lock, deadlineAfter(timeoutMs), [&] { return s->state != P2PSession::State::Connecting; });
    if (s->state == P2PSession::State::Open)
        return slot;
    const int result = s->state == P2PSession::State::Closed ? s->closeReason : IOTC_ERR_TIMEOUT;
    // The slot is freed only if it still holds this session, since closeSession may already have
    // cleared it.
    if (m_slots[size_t(slot)] == s) {
        m_slots[size_t(slot)] = nullptr;
        m_byConnection.erase(id);
    }
    // A close reason of 0 or above is reported as a time-out.
    return result < 0 ? result : IOTC_ERR_TIMEOUT;
}

bool P2PEndpoint::isValidSlot(int slot) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return sessionLocked(slot) != nullptr;
}

int P2PEndpoint::sessionState(int slot) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto s = sessionLocked(slot);
    if (!s)
        return IOTC_ERR_INVALID_SESSION;
    // Returns 0 while the session is connecting or open, and its close reason once closed.
    return s->state == P2PSession::State::Closed ? s->closeReason : 0;
}

int P2PEndpoint::sendMessage(int slot, uint8_t kind, uint8_t channel, uint32_t ioType, const void *data, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto s = sessionLocked(slot);
    if (!s)
        return IOTC_ERR_INVALID_SESSION;
    if (s->state != P2PSession::State::Open)
        return s->closeReason ? s->closeReason : IOTC_ERR_INVALID_SESSION;
    if (size > P2PPacket::MaxMessage)
        return AV_ERR_INVALID_ARG;
    if (!s->queueMessage(kind, channel, ioType, static_cast<const uint8_t *>(data), size))
        return AV_ERR_QUEUE_FULL;
    // The message goes out at once where the session allows it. The wake makes the thread
    // recompute when the next retransmit is due.
    transmitLocked(*s, now());
    wakeThread();
    return 0;
}

// Returns 1 with a message, 0 on time-out, abort or yield, and a negative code once the session is
// closed. With a yield time, a queued connection shortens the wait. For example, with yield 2000
// and time-out 10000 and nobody queued, the call waits the full 10 s. If a connection is queued at
// 3 s, the notify from handleConnect brings the call here, and it returns 0 at once.
int P2PEndpoint::receiveMessage(int slot, uint8_t kind, uint8_t channel, P2PSession::Message &out, int timeoutMs,
                                const std::atomic<bool> *abort, int yieldAfterMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto s = sessionLocked(slot);
    if (!s)
        return IOTC_ERR_INVALID_SESSION;
    const auto deadline = deadlineAfter(timeoutMs);
    const auto yieldAt = yieldAfterMs >= 0 ? std::min(deadline, deadlineAfter(yieldAfterMs)) : deadline;
    for (;;) {
        if (s->takeMessage(kind, channel, out))
            return 1;
        if (s->state == P2PSession::State::Closed)
            return s->closeReason ? s->closeReason : IOTC_ERR_INVALID_SESSION;
        if (abort && abort->load())
            return 0;
        // A newer connection is woken into this wait when it is queued.
        const bool others = yieldAfterMs >= 0 && !m_acceptQueue.empty();
        if (others && std::chrono::steady_clock::now() >= yieldAt)
            return 0;
        // A wake-up before the deadline loops back and rechecks every condition. A wait that ended
        // at yieldAt comes back to the yield check, which returns 0.
        if (s->cond.wait_until(lock, others ? yieldAt : deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            if (s->takeMessage(kind, channel, out))
                return 1;
            return s->state == P2PSession::State::Closed ? (s->closeReason ? s->closeReason : IOTC_ERR_INVALID_SESSION)
                                                          : 0;
        }
    }
}

// Audio is sent once, with no queue or resend. Frame numbers count from 1 on each session, and the
// byte count is returned.
int P2PEndpoint::sendAudio(int slot, uint8_t channel, const void *data, size_t size, const uint8_t *info)
{
    if (!data || size == 0 || size > P2PPacket::MaxAudio || !info)
        return AV_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto s = sessionLocked(slot);
    if (!s)
        return IOTC_ERR_INVALID_SESSION;
    if (s->state != P2PSession::State::Open)
        return s->closeReason ? s->closeReason : IOTC_ERR_INVALID_SESSION;
    P2PPacket p;
    p.type = P2PPacket::Audio;
    p.connection = s->connection;
    p.channel = channel;
    p.frameNo = ++s->sentFrames;
    std::copy(info, info + P2PPacket::FrameInfoSize, p.frameInfo);
    p.payload.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    sendLocked(p, s->peer);
    s->lastSent = now();
    return int(size);
}

int P2PEndpoint::receiveAudio(int slot, uint8_t channel, P2PSession::Frame &out, int timeoutMs,
                              const std::atomic<bool> *abort)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto s = sessionLocked(slot);
    if (!s)
        return IOTC_ERR_INVALID_SESSION;
    const auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        if (s->takeFrame(channel, out))
            return 1;
        if (s->state == P2PSession::State::Closed)
            return s->closeReason ? s->closeReason : IOTC_ERR_INVALID_SESSION;
        if (abort && abort->load())
            return 0;
        // A wait that was woken but ran only after its deadline is reported
        // as timed out: what woke it still counts.
        if (s->frameCond.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (s->takeFrame(channel, out))
                return 1;
            return s->state == P2PSession::State::Closed ? (s->closeReason ? s->closeReason : IOTC_ERR_INVALID_SESSION)
                                                          : 0;
        }
    }
}

// Frees the slot and the connection id and drops the slot from the accept queue. A Close is sent
// only if the session was open. Holders of the session pointer keep the object and see it Closed.
void P2PEndpoint::closeSession(int slot, bool tellPeer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto s = sessionLocked(slot);
    if (!s)
        return;
    if (tellPeer && s->state == P2PSession::State::Open) {
        P2PPacket bye;
        bye.type = P2PPacket::Close;
        bye.connection = s->connection;
        sendLocked(bye, s->peer);
    }
    s->close(IOTC_ERR_INVALID_SESSION);
    m_byConnection.erase(s->connection);
    m_slots[size_t(slot)] = nullptr;
    m_acceptQueue.erase(std::remove(m_acceptQueue.begin(), m_acceptQueue.end(), slot), m_acceptQueue.end());
}

void P2PEndpoint::wake(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto s = sessionLocked(slot)) {
        s->cond.notify_all();
        // Both conditions are notified, so message waits and audio waits recheck their abort and
        // stop flags.
        s->frameCond.notify_all();
    }
}

// Closes the session and forgets its connection id without telling the peer. The slot stays
// occupied until closeSession, and further datagrams from the peer find no session.
void P2PEndpoint::silence(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto s = sessionLocked(slot)) {
        m_byConnection.erase(s->connection);
        s->close(IOTC_ERR_INVALID_SESSION);
    }
}

int P2PEndpoint::sessionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const auto &s) { return s != nullptr; }));
}

void P2PEndpoint::handleConnect(const P2PPacket &p, const sockaddr_in &from, double t)
{
    P2PPacket reply;
    reply.type = P2PPacket::ConnectReply;
    reply.connection = p.connection;
    // A device that is not accepting, a different uid or a connection id of 0 all get
    // IOTC_ERR_DEVICE_NOT_FOUND.
    if (!m_accepting || p.uid != m_uid || p.connection == 0) {
        reply.result = IOTC_ERR_DEVICE_NOT_FOUND;
        sendLocked(reply, from);
        return;
    }
    const auto known = m_byConnection.find(p.connection);
    if (known != m_byConnection.end()) {
        // A repeated Connect whose answer was lost; another peer reusing
        // the id is turned away.
        const auto &s = m_slots[size_t(known->second)];
        reply.result = s->isFrom(from) ? 0 : IOTC_ERR_DEVICE_BUSY;
        sendLocked(reply, from);
        return;
    }
    const int slot = freeSlotLocked();
    // With a full table the peer hears DEVICE_BUSY, and m_refused lets one waiting accept return
    // IOTC_ERR_SESSION_REFUSED.
    if (slot < 0) {
        reply.result = IOTC_ERR_DEVICE_BUSY;
        sendLocked(reply, from);
        m_refused = true;
        m_cond.notify_all();
        return;
    }
    // A device-side session is Open at once, with the sender as its peer.
    auto s = std::make_shared<P2PSession>(p.connection, from, P2PSession::State::Open, t);
    m_slots[size_t(slot)] = s;
    m_byConnection[p.connection] = slot;
    m_acceptQueue.push_back(slot);
    reply.result = 0;
    sendLocked(reply, from);
    s->lastSent = t;
    m_cond.notify_all();
    // A start that waits for an app that never starts its side gives way
    // to this one (receiveMessage with a yield time).
    for (const auto &other : m_slots) {
        if (other && other != s)
            other->cond.notify_all();
    }
}

void P2PEndpoint::handleDatagram(const uint8_t *data, size_t size, const sockaddr_in &from, double t)
{
    P2PPacket p;
    // Parsing happens before the lock is taken; a datagram that does not parse is dropped.
    if (!P2PPacket::parse(data, size, p))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (p.type) {
    case P2PPacket::LoginReply:
    case P2PPacket::LookupReply: {
        // Only the service that was asked answers; a guessed or overheard
        // nonce from elsewhere does not make a reply.
        const uint64_t key = replyKey(p.type, p.connection);
        const auto it = m_replies.find(key);
        const auto source = m_replySources.find(key);
        // Both address and port must match. A reply is stored only while request still has its
        // entry, so a late reply after the request has given up is dropped.
        if (it != m_replies.end() && source != m_replySources.end() &&
            source->second.sin_addr.s_addr == from.sin_addr.s_addr && source->second.sin_port == from.sin_port) {
            it->second = p;
            m_cond.notify_all();
        }
        return;
    }
    case P2PPacket::Connect:
        handleConnect(p, from, t);
        return;
    default:
        break;
    }
    const auto it = m_byConnection.find(p.connection);
    if (it == m_byConnection.end())
        return;
    const std::shared_ptr<P2PSession> s = m_slots[size_t(it->second)];
    // Only the peer the session was made with speaks on it.
    if (!s || !s->isFrom(from) || s->state == P2PSession::State::Closed)
        return;
    // Any accepted packet keeps the session alive, including types that are handled no further,
    // such as Ping.
    s->lastHeard = t;
    switch (p.type) {
    case P2PPacket::ConnectReply:
        if (s->state == P2PSession::State::Connecting) {
            if (p.result == 0) {
                s->state = P2PSession::State::Open;
                s->lastSent = t;
            } else {
                // A positive refusal code becomes IOTC_ERR_DEVICE_BUSY.
                s->close(p.result < 0 ? p.result : IOTC_ERR_DEVICE_BUSY);
            }
            s->cond.notify_all();
        }
        break;
    case P2PPacket::Data:
        if (s->state == P2PSession::State::Open && s->onData(p)) {
            sendLocked(s->makeAck(), s->peer);
            s->lastSent = t;
        }
        break;
    case P2PPacket::Ack:
        if (s->state == P2PSession::State::Open) {
            // An ack may make room for more data, so due packets go out right away.
            s->onAck(p.ack, p.ackBits);
            transmitLocked(*s, t);
        }
        break;
    case P2PPacket::Audio:
        if (s->state == P2PSession::State::Open)
            s->onAudio(p);
        break;
    case P2PPacket::Close:
        s->close(IOTC_ERR_REMOTE_CLOSED);
        break;
    default:
        break;
    }
}

// Returns the milliseconds until the earliest timer. The timers are: 1 s at most, the login
// refresh, the 5 ms release of a held packet, the 200 ms Connect resend, retransmits, pings and
// the peer time-out. The result is rounded up and never negative; for example, at t = 10.0 with
// the earliest timer at 10.0123, it gives 13.
int P2PEndpoint::nextTimeoutMs(double t) const
{
    double next = t + 1.0;
    if (m_refreshInterval > 0)
        next = std::min(next, m_refreshNext);
    if (!m_held.empty())
        next = std::min(next, m_heldAt + 0.005);
    for (const auto &s : m_slots) {
        if (!s || s->state == P2PSession::State::Closed)
            continue;
        if (s->state == P2PSession::State::Connecting) {
            next = std::min(next, s->connectSentAt + 0.2);
            continue;
        }
        next = std::min(next, s->nextRetransmit(next));
        next = std::min(next, s->lastSent + PingInterval);
        next = std::min(next, s->lastHeard + g_peerTimeout.load());
    }
    return std::max(0, int(std::ceil((next - t) * 1000.0)));
}

// Takes the lock and runs the timers at a time the caller chooses rather than at now().
void P2PEndpoint::runTimersAt(double t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    runTimers(t);
}

// The caller holds m_mutex.
void P2PEndpoint::runTimers(double t)
{
    if (m_refreshInterval > 0 && t >= m_refreshNext) {
        sendLocked(m_refreshPacket, m_refreshTo);
        // The next refresh counts from `t`, so a late run sends one refresh, not a burst.
        m_refreshNext = t + m_refreshInterval;
    }
    // The held packet goes out directly, without another fault roll.
    if (!m_held.empty() && t >= m_heldAt + 0.005) {
        ::sendto(m_fd, m_held.data(), m_held.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&m_heldTo),
                 sizeof m_heldTo);
        m_held.clear();
    }
    const double silence = g_peerTimeout.load();
    for (const auto &s : m_slots) {
        if (!s || s->state == P2PSession::State::Closed)
            continue;
        if (s->state == P2PSession::State::Connecting) {
            if (t - s->connectSentAt >= 0.2) {
                P2PPacket c;
                c.type = P2PPacket::Connect;
                c.connection = s->connection;
                c.uid = s->uid;
                sendLocked(c, s->peer);
                s->connectSentAt = t;
            }
            continue;
        }
        // A peer silent for g_peerTimeout seconds closes the session as REMOTE_TIMEOUT; its slot
        // stays taken until closeSession.
        if (t - s->lastHeard >= silence) {
            s->close(IOTC_ERR_REMOTE_TIMEOUT);
            continue;
        }
        transmitLocked(*s, t);
        // A Ping is sent only when nothing else has gone out for PingInterval.
        if (t - s->lastSent >= PingInterval) {
            P2PPacket ping;
            ping.type = P2PPacket::Ping;
            ping.connection = s->connection;
            sendLocked(ping, s->peer);
            s->lastSent = t;
        }
    }
}

void P2PEndpoint::run()
{
    pthread_setname_np(pthread_self(), "P2P I/O");
    // The buffer is one byte larger than the largest datagram, so a longer datagram arrives over
    // the limit and is refused.
    std::vector<uint8_t> buffer(P2PPacket::MaxDatagram + 1);
    while (m_running) {
        int timeout;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The time-out is computed under the lock. Later changes reach the thread through
            // wakeThread.
            timeout = nextTimeoutMs(now());
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            (void)!::read(m_wakeFd, &n, sizeof n);
        }
        if (!m_running)
            break;
        // At most 256 datagrams are read per round, so the timers still run during a flood. On the
        // non-blocking socket, recvfrom fails once the socket is empty.
        for (int i = 0; i < 256; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from),
                                         &len);
            if (n < 0)
                break;
            // An oversized datagram is cut to the buffer and then refused.
            handleDatagram(buffer.data(), size_t(n), from, now());
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        runTimers(now());
    }
}
