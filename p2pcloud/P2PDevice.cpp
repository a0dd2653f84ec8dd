/*
 * Implements the device-side IOTC and AV calls on one process-wide P2PDevice. The device owns a
 * single shared P2PEndpoint and a table of AV servers, both guarded by m_mutex. Calls go in order:
 * initialize fixes the rendezvous address, login opens the UDP endpoint on first use, registers
 * with the service and starts accepting, and listen hands out new sessions; avInitialize must size
 * the server table before startServer gives out AV indexes. Blocking waits run on the endpoint
 * with m_mutex released, and shared stop and abort flags let stopServer, exitStart and
 * avDeinitialize end those waits early by waking the session.
 */
#include "P2PDevice.h"

#include "P2PEndpoint.h"
#include "P2PErrors.h"
#include "P2PPacket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Used only when neither setRendezvous nor P2P_RENDEZVOUS gave an address, and then together with
// 127.0.0.1.
constexpr unsigned short kDefaultRendezvousPort = 32100;
// Total time login waits for the service's answer; the endpoint resends the request within it
// every 200 ms.
constexpr int kLoginWaitMs = 2000;
// Interval at which the endpoint resends the login packet after a successful login.
constexpr double kLoginRefreshSeconds = 5.0;

bool parseAddress(const std::string &text, sockaddr_in &out)
{
    const size_t colon = text.rfind(':');
    // A colon at index 0 means there is no host part, as in ":80".
    if (colon == std::string::npos || colon == 0)
        return false;
    char *end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (!end || *end || port <= 0 || port > 65535)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // inet_pton with AF_INET accepts only a dotted IPv4 address, so a host name fails here.
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1)
        return false;
    out = a;
    return true;
}

} // namespace

P2PDevice &P2PDevice::instance()
{
    // A function-local static is built once, even when several threads call this at the same time.
    static P2PDevice device;
    return device;
}

P2PDevice::P2PDevice() = default;

std::shared_ptr<P2PEndpoint> P2PDevice::endpoint() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endpoint;
}

// Validates without the lock. A null address, port 0 or a non-IPv4 text is refused. Because
// openEndpoint copies m_rendezvous at every login, a call made after initialize applies to the
// next login.
int P2PDevice::setRendezvous(const char *ipv4, unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (!ipv4 || port == 0 || ::inet_pton(AF_INET, ipv4, &a.sin_addr) != 1)
        return IOTC_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rendezvous = a;
    m_rendezvousSet = true;
    return IOTC_OK;
}

int P2PDevice::initialize(unsigned short udpPort)
{
    // Calling this again while initialized changes nothing: the first UDP port stays.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_initialized)
        return IOTC_OK;
    if (!m_rendezvousSet) {
        const char *env = std::getenv("P2P_RENDEZVOUS");
        if (!env || !parseAddress(env, m_rendezvous)) {
            // A missing or malformed variable falls back to the default, and this also clears a
            // value left from an earlier initialize.
            m_rendezvous = sockaddr_in{};
            m_rendezvous.sin_family = AF_INET;
            m_rendezvous.sin_port = htons(kDefaultRendezvousPort);
            m_rendezvous.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
    }
    // No socket opens here; the first login opens it, so setMaxSessions can still take effect
    // before that.
    m_initialized = true;
    m_udpPort = udpPort;
    m_loggedIn = false;
    return IOTC_OK;
}

// The socket opens with the first login, so the session table it gets has
// the size set after initialising.
std::shared_ptr<P2PEndpoint> P2PDevice::openEndpoint(sockaddr_in &rendezvous)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized)
        return nullptr;
    // The address is copied even when an endpoint already exists, so each login goes to the
    // address that is current at that moment.
    rendezvous = m_rendezvous;
    if (m_endpoint)
        return m_endpoint;
    // A rendezvous service on loopback means a test or a single machine:
    // the device then stays off every other interface.
    const bool loopback = (ntohl(m_rendezvous.sin_addr.s_addr) >> 24) == 127;
    auto e = std::make_shared<P2PEndpoint>();
    if (!e->open(loopback ? INADDR_LOOPBACK : INADDR_ANY, m_udpPort, int(m_maxSessions)))
        return nullptr;
    // The endpoint is stored only after open succeeds, so a failed open leaves none and the next
    // login tries again.
    m_endpoint = e;
    return e;
}

// Takes the endpoint out under the lock and closes it after the lock is released, so callers of
// endpoint() are not held while the I/O thread is joined. The AV server table and the rendezvous
// setting are left as they are.
int P2PDevice::deinitialize()
{
    std::shared_ptr<P2PEndpoint> e;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        e.swap(m_endpoint);
        m_loggedIn = false;
        m_initialized = false;
    }
    if (e)
        e->close();
    return IOTC_OK;
}

int P2PDevice::setMaxSessions(unsigned int count)
{
    // Accepts only 1 to 128 sessions.
    if (count < 1 || count > 128)
        return IOTC_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes effect with the next socket (opened by the login); a running
    // one keeps its table.
    m_maxSessions = count;
    return IOTC_OK;
}

int P2PDevice::login(const char *uid, const unsigned char *info)
{
    if (!uid || !info)
        return IOTC_ERR_INVALID_ARG;
    // The info block begins with its own size as a little-endian 32-bit value. For example, the
    // bytes 10 00 00 00 read as 16, and this must equal LoginInfoSize.
    const uint32_t size = uint32_t(info[0]) | uint32_t(info[1]) << 8 | uint32_t(info[2]) << 16 | uint32_t(info[3]) << 24;
    if (size != P2PPacket::LoginInfoSize || std::strlen(uid) > P2PPacket::MaxUidLength)
        return IOTC_ERR_INVALID_ARG;
    bool initialized;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is only read here; openEndpoint checks it again under the lock, because
        // deinitialize may run in between.
        initialized = m_initialized;
    }
    if (!initialized)
        return IOTC_ERR_NOT_INITIALIZED;
    sockaddr_in rendezvous{};
    const std::shared_ptr<P2PEndpoint> e = openEndpoint(rendezvous);
    if (!e)
        return IOTC_ERR_SOCKET;
    P2PPacket request;
    request.type = P2PPacket::Login;
    request.uid = uid;
    request.info.assign(info, info + P2PPacket::LoginInfoSize);
    P2PPacket reply;
    // Waits without m_mutex held; the endpoint resends until the reply comes or kLoginWaitMs
    // passes.
    if (!e->request(rendezvous, request, P2PPacket::LoginReply, reply, kLoginWaitMs))
        return IOTC_ERR_RENDEZVOUS_UNREACHABLE;
    if (reply.result != 0)
        return reply.result < 0 ? reply.result : IOTC_ERR_LOGIN_REFUSED;
    // From here on, Connect requests naming this uid are taken into sessions.
    e->setAccepting(uid);
    // The service forgets a device it has not heard from for a while.
    e->setRefresh(rendezvous, request, kLoginRefreshSeconds);
    std::lock_guard<std::mutex> lock(m_mutex);
    // If deinitialize ran during the exchange, m_endpoint no longer matches and the device does
    // not count as logged in.
    if (m_endpoint == e)
        m_loggedIn = true;
    return IOTC_OK;
}

int P2PDevice::listen(unsigned int timeoutMs)
{
    std::shared_ptr<P2PEndpoint> e;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_initialized)
            return IOTC_ERR_NOT_INITIALIZED;
        if (!m_endpoint || !m_loggedIn)
            return IOTC_ERR_NOT_LOGGED_IN;
        e = m_endpoint;
    }
    // The wait is capped at 60 s and runs without m_mutex held. It returns the slot of the new
    // session, or an error from accept.
    return e->accept(int(std::min(timeoutMs, 60000u)));
}

// Returns the lowest channel from 0 to 31 that no used AV server on this session holds. For
// example, servers on channels 0 and 2 give 1. Starts that are still pending are not counted.
int P2PDevice::freeChannel(int session)
{
    const auto e = endpoint();
    if (!e || !e->isValidSlot(session))
        return IOTC_ERR_INVALID_SESSION;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int channel = 0; channel < 32; ++channel) {
        const bool taken = std::any_of(m_servers.begin(), m_servers.end(), [&](const AvServer &s) {
            return s.used && s.session == session && s.channel == channel;
        });
        if (!taken)
            return channel;
    }
    return AV_ERR_TABLE_FULL;
}

int P2PDevice::closeSession(int session)
{
    const auto e = endpoint();
    if (!e || !e->isValidSlot(session))
        return IOTC_ERR_INVALID_SESSION;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> unused;
        // The sessions list is not used here, because closing the session below wakes every wait
        // on it anyway.
        stopServersLocked([&](const AvServer &s) { return s.session == session; }, unused);
    }
    // Closing the session wakes everything that waits on it.
    e->closeSession(session, true);
    return IOTC_OK;
}

// The stop flag is shared with every receiver that copied it through server(), so those receivers
// still see it after this entry is reset and reused. Each entry that matches ends up with used set
// to false.
template <class Which> void P2PDevice::stopServersLocked(Which which, std::vector<int> &sessions)
{
    for (AvServer &s : m_servers) {
        if (!s.used || !which(s))
            continue;
        s.stopped->store(true);
        sessions.push_back(s.session);
        s = AvServer();
    }
}

// Called without m_mutex held; each wake takes the endpoint's own lock. A session listed twice is
// simply woken twice.
void P2PDevice::wakeSessions(const std::vector<int> &sessions)
{
    if (sessions.empty())
        return;
    if (const auto e = endpoint()) {
        for (int session : sessions)
            e->wake(session);
    }
}

int P2PDevice::avInitialize(int channels)
{
    std::vector<int> sessions;
    int n;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Servers from an earlier table are stopped and their waits woken before the table is
        // replaced.
        stopServersLocked([](const AvServer &) { return true; }, sessions);
        // Clamps the count to 1 through 1024: 0 gives 1 and 5000 gives 1024. The clamped count is
        // returned.
        n = std::max(1, std::min(channels, 1024));
        m_servers.assign(size_t(n), AvServer());
        m_nextServer = 0;
    }
    wakeSessions(sessions);
    return n;
}

// Aborts every pending start and stops every server. Once the table is empty, startServer answers
// AV_ERR_NOT_INITIALIZED until avInitialize runs again.
int P2PDevice::avDeinitialize()
{
    std::vector<int> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (PendingStart &p : m_starts) {
            p.abort->store(true);
            sessions.push_back(p.session);
        }
        stopServersLocked([](const AvServer &) { return true; }, sessions);
        m_servers.clear();
    }
    // A start or a receive still waiting ends now, not at its time-out.
    wakeSessions(sessions);
    return 0;
}

// Maps session-level results to AV codes; any other session error becomes AV_ERR_INVALID_INDEX.
int P2PDevice::avError(int sessionResult)
{
    switch (sessionResult) {
    case IOTC_ERR_REMOTE_CLOSED:
        return AV_ERR_REMOTE_CLOSED;
    case IOTC_ERR_REMOTE_TIMEOUT:
        return AV_ERR_REMOTE_TIMEOUT;
    default:
        return AV_ERR_INVALID_INDEX;
    }
}

int P2PDevice::startServer(const AVServStartInConfig *in, AVServStartOutConfig *out)
{
    // Both structs must state their own size, so a caller built against a different layout is
    // refused.
    if (!in || !out || in->size != sizeof(AVServStartInConfig) || out->size != sizeof(AVServStartOutConfig))
        return AV_ERR_INVALID_ARG;
    const auto e = endpoint();
    if (!e)
        return IOTC_ERR_NOT_INITIALIZED;
    const int session = in->session;
    const int channel = in->channel;
    if (!e->isValidSlot(session))
        return IOTC_ERR_INVALID_SESSION;
    auto abort = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_servers.empty())
            return AV_ERR_NOT_INITIALIZED;
        // Registers the start before waiting, so that exitStart and avDeinitialize can find it and
        // set its abort flag.
        m_starts.push_back({session, channel, abort});
    }
    // A time-out of 0 means 10 s, and larger values are capped: 900 gives 600 s.
    const int seconds = in->timeoutSeconds ? int(std::min(in->timeoutSeconds, 600u)) : 10;
    P2PSession::Message request;
    // With StartYieldMs, the wait may end early with 0 when a newer connection is queued for
    // accept.
    const int r = e->receiveMessage(session, P2PPacket::AvStart, uint8_t(channel), request, seconds * 1000,
                                    abort.get(), StartYieldMs);
    int result;
    if (r == 1) {
        // The start request is "account\0password".
        const auto zero = std::find(request.bytes.begin(), request.bytes.end(), uint8_t(0));
        const std::string account(request.bytes.begin(), zero);
        // When there is no zero byte, the whole request is the account and the password is empty.
        const std::string password(zero == request.bytes.end() ? zero : zero + 1, request.bytes.end());
        result = 0;
        // The password callback runs without m_mutex held, and any nonzero return refuses the
        // start.
        if (in->passwordCheck && in->passwordCheck(account.c_str(), password.c_str()) != 0)
            result = AV_ERR_AUTH_REFUSED;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The abort flag is checked again under the lock, because exitStart or avDeinitialize may
        // have set it while the callback ran.
        if (result == 0 && !abort->load()) {
            result = AV_ERR_TABLE_FULL;
            for (size_t k = 0; k < m_servers.size(); ++k) {
                // The search starts at m_nextServer. For example, with 4 entries, m_nextServer 3,
                // entry 3 used and entry 0 free, index 0 is taken and m_nextServer becomes 1.
                const size_t i = (m_nextServer + k) % m_servers.size();
                if (!m_servers[i].used) {
                    m_servers[i] = AvServer{true, session, channel, std::make_shared<std::atomic<bool>>(false)};
                    // m_nextServer may become equal to the size; the modulo above wraps it.
                    m_nextServer = i + 1;
                    result = int(i);
                    break;
                }
            }
        } else if (result == 0) {
            result = AV_ERR_START_ABORTED;
        }
    } else if (r == 0) {
        // A 0 result covers a time-out, an abort and a yield, and only the abort flag tells them
        // apart.
        result = abort->load() ? AV_ERR_START_ABORTED : AV_ERR_START_TIMEOUT;
    } else {
        result = avError(r);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Entries are matched by flag identity, because two starts may wait on the same session
        // and channel.
        m_starts.erase(std::remove_if(m_starts.begin(), m_starts.end(),
                                      [&](const PendingStart &p) { return p.abort == abort; }),
                       m_starts.end());
    }
    // The peer gets an answer whenever its request arrived, refusals included. The answer is a
    // big-endian int32: 0 for success, otherwise the error code, so -5 goes out as FF FF FF FB.
    if (r == 1) {
        const int32_t answer = result >= 0 ? 0 : result;
        uint8_t bytes[4] = {uint8_t(uint32_t(answer) >> 24), uint8_t(uint32_t(answer) >> 16),
                            uint8_t(uint32_t(answer) >> 8), uint8_t(answer)};
        e->sendMessage(session, P2PPacket::AvStartReply, uint8_t(channel), 0, bytes, sizeof bytes);
    }
    // `out` is filled only when an AV index was handed out.
    if (result >= 0) {
        out->resend = 1;
        out->twoWayAudio = 1;
        out->clientChannel = uint32_t(channel);
    }
    return result;
}

// Sets the abort flag of every matching pending start, then wakes the session so that
// receiveMessage checks the flag again. The wake happens even when nothing matched.
void P2PDevice::exitStart(int session, int channel)
{
    std::shared_ptr<P2PEndpoint> e;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (PendingStart &p : m_starts) {
            if (p.session == session && p.channel == channel)
                p.abort->store(true);
        }
        e = m_endpoint;
    }
    if (e)
        e->wake(session);
}

int P2PDevice::waitingStarts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_starts.size());
}

void P2PDevice::stopServer(int avIndex)
{
    std::vector<int> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An index out of range is ignored, and an unused index is skipped by stopServersLocked.
        if (avIndex < 0 || size_t(avIndex) >= m_servers.size())
            return;
        const AvServer *target = &m_servers[size_t(avIndex)];
        // The entry is matched by address, so exactly that one index is stopped.
        stopServersLocked([&](const AvServer &s) { return &s == target; }, sessions);
    }
    wakeSessions(sessions);
}

// Copies the entry under the lock so the caller can wait without it. The copied stop flag stays
// alive after the entry is reset.
bool P2PDevice::server(int avIndex, int &session, int &channel, std::shared_ptr<std::atomic<bool>> *stopped) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (avIndex < 0 || size_t(avIndex) >= m_servers.size() || !m_servers[size_t(avIndex)].used)
        return false;
    const AvServer &s = m_servers[size_t(avIndex)];
    session = s.session;
    channel = s.channel;
    if (stopped)
        *stopped = s.stopped;
    return true;
}

int P2PDevice::receiveIOCtrl(int avIndex, unsigned int *ioType, char *buffer, int size, unsigned int timeoutMs)
{
    if (!ioType || !buffer || size <= 0)
        return AV_ERR_INVALID_ARG;
    int session, channel;
    std::shared_ptr<std::atomic<bool>> stopped;
    const auto e = endpoint();
    if (!e || !server(avIndex, session, channel, &stopped))
        return AV_ERR_INVALID_INDEX;
    P2PSession::Message m;
    const int r = e->receiveMessage(session, P2PPacket::IoCtrl, uint8_t(channel), m,
                                    int(std::min(timeoutMs, 60000u)), stopped.get());
    // When 0 comes back, the stop flag tells a stopped server, reported as an invalid index, from
    // a plain time-out.
    if (r == 0)
        return stopped->load() ? AV_ERR_INVALID_INDEX : AV_ERR_TIMEOUT;
    if (r < 0)
        return avError(r);
    // A message larger than the buffer is not copied, and the call reports the size the caller
    // gave as too small.
    if (m.bytes.size() > size_t(size))
        return AV_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, m.bytes.data(), m.bytes.size());
    *ioType = m.ioType;
    return int(m.bytes.size());
}

int P2PDevice::sendIOCtrl(int avIndex, unsigned int ioType, const char *data, int length)
{
    // A length of 0 with null data is allowed and sends an empty message.
    if (length < 0 || (length > 0 && !data))
        return AV_ERR_INVALID_ARG;
    int session, channel;
    const auto e = endpoint();
    if (!e || !server(avIndex, session, channel))
        return AV_ERR_INVALID_INDEX;
    const int r = e->sendMessage(session, P2PPacket::IoCtrl, uint8_t(channel), ioType, data, size_t(length));
    // Results at -20000 or below are returned unchanged; other negative results go through
    // avError.
    return r == 0 ? 0 : (r <= -20000 ? r : avError(r));
}

int P2PDevice::receiveAudio(int avIndex, char *buffer, int size, char *info, int infoSize, unsigned int *frameNo)
{
    if (!buffer || size <= 0 || !frameNo || (infoSize > 0 && !info))
        return AV_ERR_INVALID_ARG;
    int session, channel;
    std::shared_ptr<std::atomic<bool>> stopped;
    const auto e = endpoint();
    if (!e || !server(avIndex, session, channel, &stopped))
        return AV_ERR_INVALID_INDEX;
    P2PSession::Frame f;
    // Always waits AudioWaitMs; there is no time-out parameter.
    const int r = e->receiveAudio(session, uint8_t(channel), f, AudioWaitMs, stopped.get());
    if (r == 0)
        return stopped->load() ? AV_ERR_INVALID_INDEX : AV_ERR_TIMEOUT;
    if (r < 0)
        return avError(r);
    if (f.bytes.size() > size_t(size))
        return AV_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, f.bytes.data(), f.bytes.size());
    if (infoSize > 0)
        std::memcpy(info, f.info, std::min(size_t(infoSize), sizeof f.info));
    *frameNo = f.frameNo;
    return int(f.bytes.size());
}

int P2PDevice::sendAudio(int avIndex, const char *data, int length, const void *info, int infoSize)
{
    // The frame info must be exactly FrameInfoSize bytes, and the payload must be no larger than
    // MaxAudio.
    if (!data || length <= 0 || size_t(length) > P2PPacket::MaxAudio || !info ||
        infoSize != int(P2PPacket::FrameInfoSize))
        return AV_ERR_INVALID_ARG;
    int session, channel;
    const auto e = endpoint();
    if (!e || !server(avIndex, session, channel))
        return AV_ERR_INVALID_INDEX;
    const int r = e->sendAudio(session, uint8_t(channel), data, size_t(length), static_cast<const uint8_t *>(info));
    // The endpoint returns the byte count, and this call turns that into 0.
    return r >= 0 ? 0 : (r <= -20000 ? r : avError(r));
}
