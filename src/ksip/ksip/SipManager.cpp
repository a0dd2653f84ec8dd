/*
 * Owns the SIP stack, the thread that reads its events and the list of account channels, and
 * routes every stack event to the right channel. init() finds a port that is free for both UDP and
 * TCP, listens on it, fixes the local IP and only then starts the event thread, which hands each
 * event to parseEvent(). parseEvent() routes registration answers by registration id, picks and
 * checks a channel for a new INVITE, answers or leaves to the stack requests outside a dialog, and
 * passes call events to the channel holding that call id. Channel work runs under the manager
 * lock, with the stack lock taken innermost around stack calls. release() stops the thread before
 * clearing the channels and quitting the stack, so no event reaches a channel that is going away.
 */
#include "SipManager.h"

#include "RDLog.h"
#include "RDNetworkAdapter.h"
#include "RDThread.h"
#include "SipCall.h"
#include "SipChannel.h"
#include "SipCodecLog.h"
#include "SipEventParserThread.h"
#include "SipMessageFields.h"
#include "SipStack.h"
#include "SipStackEvent.h"
#include "SipString.h"

#include <osipparser2/osip_message.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Logs at detail level 5 with the caller's file, function and line.
#define SIPMANAGER_LOG(...) RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, __VA_ARGS__)

namespace {

// IP protocol numbers (17 UDP, 6 TCP) and the IPv4 family value, as the stack's port search and
// listen calls take them.
constexpr int kProtocolUdp = 17;
constexpr int kProtocolTcp = 6;
constexpr int kFamilyIpv4 = 2;

// These two event kinds carry a registration id rather than a call id, so they are looked up among
// the channels' registrations.
bool isRegistrationEvent(SipStackEventType type)
{
    return type == SipStackEventType::RegistrationSuccess || type == SipStackEventType::RegistrationFailure;
}

// The address an incoming request came from: what the stack saw on the
// socket; the top Via's "received" or host only when the stack gave none.
const char *requestSource(const SipStackEvent *event)
{
    if (!event->remoteAddress.empty()) {
        return event->remoteAddress.c_str();
    }
    const char *received = SipMessageFields::topViaParam(event->request, "received");
    if (!SipString::isEmpty(received)) {
        return received;
    }
    return SipMessageFields::topViaHost(event->request);
}

} // namespace

// At least two RTP ports, so the range always holds one RTP/RTCP pair; the cursor starts at the
// base.
SipManager::SipManager(int rtpBase, const SipStackConfig &stackConfig, int rtpPorts)
    : m_stackConfig(stackConfig), m_rtpCursor(rtpBase), m_rtpBase(rtpBase), m_rtpPorts(std::max(2, rtpPorts))
{
    // The calls' codecs write to the program's log.
    SipCodecLog::setHandler(&RDLogDetailV);
}

SipManager::~SipManager()
{
    // Stops the event thread and the stack first, so nothing still uses the bind address when it
    // is freed.
    release();
    SipString::clear(&m_bindAddress);
}

// Returns 0 at once when a stack already exists. Otherwise `udp` picks the transport, and the port
// must be free for both UDP and TCP: with port 0 and 5060 taken on TCP, the search goes on to
// 5061. Returns -1 when no port up to 65535 is free, or the listen call's error.
int SipManager::init(int port, int udp)
{
    if (m_stack) {
        return 0;
    }
    SipStackConfig config = m_stackConfig;
    if (!config.log) {
        // With no log hook configured, the stack's lines go to this file's detail log.
        config.log = [](const std::string &line) { SIPMANAGER_LOG("%s", line.c_str()); };
    }
    auto stack = std::make_unique<SipStack>(config);
    int ret = stack->init();

    int candidate = port > 0 ? port : 5060;
    while (ret == 0) {
        while (!(SipStack::findFreePort(candidate, kProtocolUdp) && SipStack::findFreePort(candidate, kProtocolTcp))) {
            ++candidate;
            if (candidate > 65535) {
                ret = -1;
                break;
            }
        }
        if (ret != 0) {
            break;
        }
        // Tells the hook each port just before it is listened on.
        if (m_portCheckedHook) {
            m_portCheckedHook(candidate);
        }
        ret = stack->listenAddr(udp ? kProtocolUdp : kProtocolTcp, m_bindAddress, candidate, kFamilyIpv4, 0);
        if (udp) {
            SIPMANAGER_LOG("eXosip_listen_addr udp port = %d, ret = %d", candidate, ret);
        } else {
            SIPMANAGER_LOG("eXosip_listen_addr tcp port = %d, ret = %d", candidate, ret);
        }
        // Another program took the port after it was found free: the search
        // goes on from the next one. Any other failure ends it.
        if (ret != 0 && udp && candidate < 65535 && !SipStack::findFreePort(candidate, kProtocolUdp)) {
            ++candidate;
            ret = 0;
            continue;
        }
        break;
    }
    if (ret == 0) {
        // The local IP is chosen only once: the default adapter's address, or loopback when that
        // adapter has none.
        if (m_localIp[0] == '\0') {
            const RDNetworkAdapter adapter = defaultNetworkAdapter();
            setLocalIp(adapter.ip.isEmpty() ? "127.0.0.1" : adapter.ip.toUtf8().constData());
        }
        // Via and Contact carry the address the accounts register with.
        stack->setLocalAddress(m_localIp);
        if (stack->addAccountInfo(m_localIp, m_localIp, m_listenPort) == 0) {
            SIPMANAGER_LOG("set local loop account info %s:%d %s", m_localIp, m_listenPort, m_localIp);
        }
    }
    // On failure the stack is quit and freed, and m_stack stays null, so a later init() starts
    // over.
    if (ret != 0) {
        stack->quit();
        return ret;
    }
    // The port the stack reports it listens on is preferred over the searched candidate.
    m_listenPort = stack->listenPort() > 0 ? stack->listenPort() : candidate;
    // The stack is stored before the thread is made, so the thread gets the live stack pointer.
    m_stack = std::move(stack);
    m_thread = new SipEventParserThread(this, m_stack.get());
    m_thread->start();
    return 0;
}

void SipManager::release()
{
    // interruptEventWait wakes the thread from a blocking event wait so that wait() can join it.
    // Calling release() twice does nothing more, since thread and stack are already null.
    if (m_thread) {
        m_thread->stop();
        if (m_stack)
            m_stack->interruptEventWait();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    lock();
    // The list is cleared under the manager lock, so no event is handled against it while it
    // changes.
    m_channels.clear();
    unlock();
    if (m_stack) {
        m_stack->quit();
        m_stack.reset();
    }
    m_listenPort = 0;
}

// The arguments are unused here; every channel shares this manager's stack.
SipChannel *SipManager::createChannel(const char *, int, const char *)
{
    return new SipChannel(this, m_stack.get());
}

SipChannel *SipManager::localLoopChannel()
{
    // The local-loop account is the one with no host and port 0.
    return m_channels.find([](SipChannel *c) { return SipString::isEmpty(c->host()) && c->port() == 0; });
}

SipChannel *SipManager::addChannel(const char *host, int port, const char *user, const char *authId,
                                   const char *authId2, const char *password)
{
    // Returns null before init(). The account's first REGISTER goes out before the channel is
    // appended, with the default expiry.
    if (!m_stack) {
        return nullptr;
    }
    SipChannel *channel = createChannel(host, port, user);
    if (!channel) {
        return nullptr;
    }
    channel->registerAccount(host, port, user, authId, authId2, password, nullptr, kDefaultExpires);
    m_channels.append(channel);
    return channel;
}

void SipManager::removeChannel(SipChannel *channel)
{
    m_channels.remove(channel);
}

SipChannel *SipManager::findChannel(const char *host, int port, const char *user) const
{
    // All three values must match; a null host or user never matches.
    if (!host || !user) {
        return nullptr;
    }
    return m_channels.find([&](SipChannel *c) {
        return SipString::equal(c->host(), host) && c->port() == port && SipString::equal(c->user(), user);
    });
}

SipChannel *SipManager::findChannelByUser(const char *user) const
{
    if (!user) {
        return nullptr;
    }
    return m_channels.find([&](SipChannel *c) { return SipString::equal(c->user(), user); });
}

SipChannel *SipManager::findChannelByCall(int callId) const
{
    // Call ids are positive, so zero or less finds nothing.
    if (callId <= 0) {
        return nullptr;
    }
    return m_channels.find([&](SipChannel *c) { return c->findCall(callId) != nullptr; });
}

SipChannel *SipManager::findInviteChannel(const osip_message *request) const
{
    osip_uri_t *contact = SipMessageFields::contactUri(request);
    if (!contact || SipString::isEmpty(contact->host)) {
        contact = SipMessageFields::recordRouteUri(request);
    }
    const char *contactHost = contact && !SipString::isEmpty(contact->host) ? contact->host : nullptr;
    const int contactPort = contact ? SipMessageFields::port(contact->port) : 5060;
    const char *viaHost = SipMessageFields::topViaHost(request);
    const int viaPort = SipMessageFields::port(SipMessageFields::topViaPort(request));
    // The Via names another host only when it differs from the Contact's.
    if (SipString::isEmpty(viaHost) || SipString::equal(viaHost, contactHost)) {
        viaHost = nullptr;
    }
    osip_uri_t *to = SipMessageFields::toUri(request);
    const char *toUser = to && !SipString::isEmpty(to->username) ? to->username : nullptr;
    const char *toHost = to ? to->host : nullptr;
    const int toPort = to ? SipMessageFields::port(to->port) : 5060;

    // The account at this host and port whose second authentication id,
    // else user, else first authentication id is the To user.
    auto byAccount = [&](const char *host, int port) -> SipChannel * {
        // The second authentication id is tried across all channels before the user, and the user
        // before the first id.
        for (const char *(SipChannel::*id)() const : {&SipChannel::authId2, &SipChannel::user, &SipChannel::authId}) {
            if (SipChannel *c = m_channels.find([&](SipChannel *c) {
                    return SipString::equal(c->host(), host) && c->port() == port
                        && SipString::equal((c->*id)(), toUser);
                })) {
                return c;
            }
        }
        return nullptr;
    };
    auto idleAt = [&](const char *host, int port) {
        return m_channels.find([&](SipChannel *c) {
            return SipString::equal(c->host(), host) && c->port() == port && c->isIdle();
        });
    };

    // Tries from most to least specific: an account at the Contact host, then at the Via host,
    // then any account whose user is the To user, then an idle channel at the Contact or Via host.
    if (contactHost && toUser) {
        if (SipChannel *c = byAccount(contactHost, contactPort)) {
            return c;
        }
    }
    if (viaHost && toUser) {
        if (SipChannel *c = byAccount(viaHost, viaPort)) {
            return c;
        }
    }
    if (toUser) {
        if (SipChannel *c = findChannelByUser(toUser)) {
            return c;
        }
    }
    if (contactHost) {
        if (SipChannel *c = idleAt(contactHost, contactPort)) {
            return c;
        }
    }
    if (viaHost) {
        if (SipChannel *c = idleAt(viaHost, viaPort)) {
            return c;
        }
    }
    // A To addressed to this host's IP and listen port goes to the local-loop account.
    if (toHost && SipString::equal(toHost, m_localIp) && toPort == m_listenPort) {
        if (SipChannel *c = const_cast<SipManager *>(this)->localLoopChannel()) {
            return c;
        }
    }
    // Last resort: any idle channel, so null only when none is idle.
    return m_channels.find([](SipChannel *c) { return c->isIdle(); });
}

void SipManager::setLocalIp(const char *ip)
{
    // Null clears the address. A longer string is cut to kLocalIpSize - 1 characters and is always
    // terminated.
    if (!ip) {
        m_localIp[0] = '\0';
        return;
    }
    std::strncpy(m_localIp, ip, kLocalIpSize - 1);
    m_localIp[kLocalIpSize - 1] = '\0';
}

void SipManager::setBindAddress(const char *ip)
{
    SipString::assign(&m_bindAddress, ip);
}

// Returns the even port of a free RTP/RTCP pair, or -1. Example: base 10000 and 6 ports try 10000,
// 10002 and 10004, then wrap to 10000.
int SipManager::nextRtpPort()
{
    std::lock_guard<std::mutex> guard(m_portLock);
    auto advance = [this](int port) {
        port += 2;
        return port >= m_rtpBase + m_rtpPorts ? m_rtpBase : port;
    };
    // Each candidate is an RTP/RTCP pair; one full turn of the range at most.
    for (int tries = 0; tries < m_rtpPorts / 2; ++tries) {
        const int port = m_rtpCursor;
        // The cursor moves on even when the port is free, so the next call starts after the pair
        // just handed out.
        m_rtpCursor = advance(m_rtpCursor);
        if (SipStack::findFreePort(port, kProtocolUdp) && SipStack::findFreePort(port + 1, kProtocolUdp)) {
            return port;
        }
    }
    return -1;
}

void SipManager::lock()
{
    m_lock.lock();
}

void SipManager::unlock()
{
    m_lock.unlock();
}

int64_t SipManager::currentMilliseconds() const
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    // A clock set through setClock() replaces the steady clock.
    if (m_clock) {
        return m_clock();
    }
    // The steady clock: a wall-clock step neither delays nor hurries the
    // refresh and the housekeeping.
    return int64_t(monotonicSeconds() * 1000.0);
}

void SipManager::setClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    // An empty function brings back the steady clock.
    m_clock = std::move(clock);
}

// Under the manager lock each channel first does its registration pass, then drops the calls
// marked invalid.
void SipManager::housekeeping()
{
    lock();
    for (SipChannel *channel : m_channels) {
        channel->refreshRegistration();
        channel->terminateInvalidCalls();
    }
    unlock();
}

void SipManager::answerRequest(SipStackEvent *event, int status)
{
    m_stack->lock();
    osip_message_t *answer = nullptr;
    // When no answer can be built, the request is left unanswered.
    if (m_stack->messageBuildAnswer(event->tid, status, &answer) == 0) {
        m_stack->messageSendAnswer(event->tid, status, answer);
    }
    m_stack->unlock();
}

bool SipManager::isRegistrarAddress(const char *source, const char *host)
{
    // A registrar given by name ("localhost", a DNS name) sends from one of
    // the addresses the name resolves to, never from the name's text. The
    // registrar's REGISTERs already made the stack look the name up, so
    // the answer is usually at hand.
    std::vector<std::string> addresses;
    // Waits at most kRegistrarLookupMs; when the name resolves to nothing, the source is refused.
    m_stack->resolveHost(host, addresses, kRegistrarLookupMs);
    for (const std::string &address : addresses) {
        if (SipMessageFields::sameAddress(source, address.c_str()))
            return true;
    }
    return false;
}

// Runs under the manager lock. With no channel for the INVITE the call is ended in the stack; a
// source the channel does not accept is refused 403.
void SipManager::onCallInvite(SipStackEvent *event)
{
    SipChannel *channel = findInviteChannel(event->request);
    if (!channel) {
        SIPMANAGER_LOG("can't find channel with invite, terminate it");
        m_stack->lock();
        m_stack->callTerminate(event->cid, event->did);
        m_stack->unlock();
        return;
    }
    // Calls are taken only from the account's registrar, and calls for the
    // local-loop account only from this host.
    const char *source = requestSource(event);
    const bool allowed = SipString::isEmpty(channel->host()) ? SipMessageFields::isLoopback(source)
                                                            : isRegistrarAddress(source, channel->host());
    if (!allowed) {
        SIPMANAGER_LOG("invite from %s refused for %s@%s:%d", source ? source : "(unknown)", channel->user(),
                       channel->host() ? channel->host() : "", channel->port());
        m_stack->lock();
        m_stack->callSendAnswer(event->tid, 403, nullptr);
        m_stack->unlock();
        return;
    }
    osip_uri_t *from = SipMessageFields::fromUri(event->request);
    // The display name is read only when the From URI could be parsed.
    const char *displayName = from ? SipMessageFields::fromDisplayName(event->request) : nullptr;
    channel->onCallInvite(from ? from->username : nullptr, displayName, event);
}

void SipManager::parseEvent(SipStackEvent *event)
{
    // Events after release(), or a null event, are dropped.
    if (!event || !m_stack) {
        return;
    }
    const SipStackEventType type = event->type;

    if (isRegistrationEvent(type)) {
        lock();
        // A registration id of zero or less is never looked up.
        SipChannel *channel = event->rid > 0
            ? m_channels.find([&](SipChannel *c) { return c->registrationId() == event->rid; })
            : nullptr;
        if (channel) {
            if (type == SipStackEventType::RegistrationSuccess) {
                channel->onRegisterSuccess(event);
                // A 2xx that leaves the channel unregistered answers its expiry-0 REGISTER, so the
                // channel leaves the list; so does one whose unregistration failed.
                if (channel->state() == SipChannel::StateUnregistered) {
                    removeChannel(channel);
                }
            } else {
                channel->onRegisterFailure(event);
                if (channel->state() == SipChannel::StateUnregisterFailed) {
                    removeChannel(channel);
                }
            }
        }
        unlock();
        return;
    }

    switch (type) {
    case SipStackEventType::CallInvite:
        lock();
        onCallInvite(event);
        unlock();
        return;
    case SipStackEventType::MessageNew:
        // Requests outside a dialog (OPTIONS among them) are answered 200.
        answerRequest(event, 200);
        return;
    // Answers to requests this side sent outside a dialog are left to the stack's automatic
    // action.
    case SipStackEventType::MessageProceeding:
    case SipStackEventType::MessageAnswered:
    case SipStackEventType::MessageRedirected:
    case SipStackEventType::MessageRequestFailure:
    case SipStackEventType::MessageServerFailure:
    case SipStackEventType::MessageGlobalFailure:
        m_stack->lock();
        m_stack->automaticAction();
        m_stack->unlock();
        return;
    default:
        break;
    }

    lock();
    // The channel and the call are both found by the event's call id; events for unknown calls are
    // dropped, except a re-INVITE.
    SipChannel *channel = findChannelByCall(event->cid);
    SipCall *call = channel ? channel->findCall(event->cid) : nullptr;
    if (call) {
        switch (type) {
        case SipStackEventType::CallReinvite:
            channel->onCallReinvite(call, event);
            break;
        case SipStackEventType::CallNoAnswer:
            channel->onCallNoAnswer(call, event);
            break;
        case SipStackEventType::CallProceeding:
            channel->onCallProceeding(call, event);
            break;
        case SipStackEventType::CallRinging:
            channel->onCallRinging(call, event);
            break;
        case SipStackEventType::CallAnswered:
            channel->onCallAnswered(call, event);
            break;
        case SipStackEventType::CallRedirected:
            channel->onCallRedirected(call, event);
            break;
        case SipStackEventType::CallRequestFailure:
        case SipStackEventType::CallServerFailure:
        case SipStackEventType::CallGlobalFailure:
            channel->onCallRequestFailure(call, event);
            break;
        case SipStackEventType::CallAck:
            channel->onCallAck(call, event);
            break;
        case SipStackEventType::CallCancelled:
            channel->onCallCancelled(call, event);
            break;
        case SipStackEventType::CallClosed:
            channel->onCallClosed(call, event);
            break;
        case SipStackEventType::CallReleased:
            channel->onCallReleased(call, event);
            break;
        default:
            // In-dialog requests and their answers: the stack has answered
            // them already.
            break;
        }
    } else if (type == SipStackEventType::CallReinvite) {
        // A re-INVITE for a call this side no longer knows.
        m_stack->lock();
        // 481: the dialog or transaction does not exist here.
        m_stack->callSendAnswer(event->tid, 481, nullptr);
        m_stack->unlock();
    }
    unlock();
}
