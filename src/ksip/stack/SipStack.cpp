/*
 * Implements SipStack's API as thin wrappers: most methods take the context's recursive lock and
 * forward to the part that owns the concern (transactions, registrations, calls, requests,
 * authentication, message builder). The constructor wires every part into the shared context so
 * the parts can reach one another; init() then attaches the transport and a lookup listener,
 * listenAddr() opens the socket and starts the loop, and quit() stops the loop and clears every
 * part. Name lookups are waited for on a separate mutex and condition variable that count ended
 * lookups, so resolveHost never sleeps holding the stack lock. receiveDatagram feeds a datagram
 * straight into the transaction layer.
 */
#include "SipStack.h"

#include "SipStackAuthentication.h"
#include "SipStackCalls.h"
#include "SipStackContext.h"
#include "SipStackEventQueue.h"
#include "SipStackFields.h"
#include "SipStackLoop.h"
#include "SipStackMessageBuilder.h"
#include "SipStackRegistrations.h"
#include "SipStackRequests.h"
#include "SipStackTransactions.h"
#include "SipStackTransport.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Guard = std::lock_guard<std::recursive_mutex>;

// ---- context -----------------------------------------------------------

SipStack::SipStack(const SipStackConfig &config)
    : m_context(std::make_unique<SipStackContext>(config))
    , m_events(std::make_unique<SipStackEventQueue>())
    , m_builder(std::make_unique<SipStackMessageBuilder>())
    , m_authentication(std::make_unique<SipStackAuthentication>())
    , m_transactions(std::make_unique<SipStackTransactions>(*m_context))
    , m_registrations(std::make_unique<SipStackRegistrations>(*m_context))
    , m_calls(std::make_unique<SipStackCalls>(*m_context))
    , m_requests(std::make_unique<SipStackRequests>(*m_context))
    , m_transport(std::make_unique<SipStackTransport>())
    , m_loop(std::make_unique<SipStackLoop>(*m_context))
{
    // Members are built in declaration order, so every part exists here; the context's pointers to
    // its peers are filled only now, after each part already holds a reference to the context.
    m_builder->setUserAgent(config.userAgent);
    m_context->events = m_events.get();
    m_context->builder = m_builder.get();
    m_context->authentication = m_authentication.get();
    m_context->transactions = m_transactions.get();
    m_context->registrations = m_registrations.get();
    m_context->calls = m_calls.get();
    m_context->requests = m_requests.get();
}

SipStack::~SipStack()
{
    // quit() returns early when there is no transaction layer, so a destructor after an explicit
    // quit() does no second teardown.
    quit();
}

int SipStack::init()
{
    Guard guard(m_context->lock);
    // On failure the transport is never attached, so context->transport stays null and
    // flushOutgoing and resolveHost do nothing.
    const int result = m_transactions->init();
    if (result != OSIP_SUCCESS)
        return result;
    const SipStackConfig &config = m_context->config;
    m_transport->setResolver(config.dnsServers, config.dnsTimeoutMs, config.dnsTries, config.log);
    // Runs whenever a lookup ends: the counter is raised under m_lookupLock and waiters are woken
    // after it is released, so a resolveHost that took the old count sees the change.
    m_transport->setLookupListener([this] {
        {
            std::lock_guard<std::mutex> guard(m_lookupLock);
            ++m_lookupsEnded;
        }
        m_lookupSignal.notify_all();
    });
    m_context->transport = m_transport.get();
    m_builder->setTransport(m_transport.get());
    // Resets the count behind rejectedMessages(), which therefore counts only datagrams since this
    // init.
    m_context->rejected = 0;
    return OSIP_SUCCESS;
}

void SipStack::flushOutgoing()
{
    Guard guard(m_context->lock);
    // Before init, or once quit() has cleared the transport, there is nothing to send.
    if (!m_context->osip || !m_context->transport)
        return;
    m_transactions->runEvents();
}

void SipStack::quit()
{
    // The loop is stopped before the stack lock is taken; the counter bump below then wakes any
    // resolveHost waiter, which finds no transport and returns what it has.
    m_loop->stop();
    {
        // Name lookups waited for will not end now.
        std::lock_guard<std::mutex> guard(m_lookupLock);
        ++m_lookupsEnded;
    }
    m_lookupSignal.notify_all();
    Guard guard(m_context->lock);
    if (!m_context->osip)
        return;
    m_transactions->release();
    m_calls->clear();
    m_registrations->clear();
    m_authentication->clear();
    m_requests->clear();
    // The builder and the context drop the transport pointer before it is closed, so no part
    // builds or sends through it afterwards.
    m_builder->setTransport(nullptr);
    m_context->transport = nullptr;
    // Closed, not destroyed: listenPort() reads it without the lock.
    m_transport->close();
    m_events->clear();
}

bool SipStack::findFreePort(int port, int protocol)
{
    // 17 and 6 are the IP protocol numbers of UDP and TCP; port 0 is rejected here although
    // listenAddr accepts it.
    if (port <= 0 || port > 65535 || (protocol != 17 && protocol != 6))
        return false;
    // The probe socket is bound and closed at once, so the answer is a snapshot: another process
    // may take the port before the caller binds it. SOCK_CLOEXEC keeps the probe out of child
    // processes.
    const int fd = ::socket(AF_INET, (protocol == 17 ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return free;
}

std::string SipStack::guessLocalIp(int family)
{
    if (family != AF_INET)
        return std::string();
    // First private address of an interface that is up, else its first
    // other address; the program passes its own adapter choice through
    // setLocalAddress, this is only the stack's fallback.
    struct ifaddrs *list = nullptr;
    // When interfaces cannot be listed the loopback text is returned rather than an empty address.
    if (getifaddrs(&list) != 0)
        return "127.0.0.1";
    std::string privateIp;
    std::string otherIp;
    for (const struct ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)
            || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr.s_addr);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr, text, sizeof(text));
        const bool isPrivate = (host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8;
        // Only the first address of each kind in interface order is kept; later ones are ignored.
        if (isPrivate && privateIp.empty())
            privateIp = text;
        else if (!isPrivate && otherIp.empty())
            otherIp = text;
    }
    freeifaddrs(list);
    if (!privateIp.empty())
        return privateIp;
    return otherIp.empty() ? std::string("127.0.0.1") : otherIp;
}

int SipStack::listenAddr(int protocol, const char *address, int port, int family, int secure)
{
    Guard guard(m_context->lock);
    // Port 0 passes this check and lets the transport pick a free port, read back through
    // listenPort().
    if (protocol != 17 || family != AF_INET || secure != 0 || port < 0 || port > 65535)
        return OSIP_BADPARAMETER;
    // Needs init() done and no running loop, so a second listenAddr returns OSIP_WRONG_STATE.
    if (!m_context->osip || m_context->running)
        return OSIP_WRONG_STATE;
    if (m_transport->open(SipStackFields::text(address), port) != 0)
        return OSIP_UNDEFINED_ERROR;
    // Listening on every address: the address to name in Via and Contact
    // is looked up once here, not per message.
    if (m_transport->address().empty())
        m_builder->setGuessedAddress(guessLocalIp(AF_INET));
    m_loop->start();
    return OSIP_SUCCESS;
}

int SipStack::listenPort() const
{
    // The transport lives as long as the stack (quit() only closes it) and
    // keeps its port atomic, so this never waits for the transport thread
    // and is safe while the stack quits.
    return m_transport->port();
}

// Arguments are ignored; the stack takes addresses from the builder and masqueradeContact instead.
int SipStack::addAccountInfo(const char *, const char *, int)
{
    return OSIP_SUCCESS;
}

void SipStack::setUserAgent(const std::string &userAgent)
{
    Guard guard(m_context->lock);
    m_builder->setUserAgent(userAgent);
}

void SipStack::setLocalAddress(const std::string &address)
{
    Guard guard(m_context->lock);
    m_builder->setLocalAddress(address);
}

std::string SipStack::localAddress() const
{
    Guard guard(m_context->lock);
    return m_builder->viaAddress();
}

void SipStack::lock()
{
    m_context->lock.lock();
}

void SipStack::unlock()
{
    m_context->lock.unlock();
}

uint64_t SipStack::rejectedMessages() const
{
    // Read without the stack lock.
    return m_context->rejected;
}

int SipStack::resolveHost(const char *host, std::vector<std::string> &addresses, int waitMs)
{
    addresses.clear();
    if (!host || !*host)
        return 0;
    // A negative wait counts as zero, so a name still pending returns none at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
    std::vector<in_addr> found;
    for (;;) {
        // The count is taken before resolving: a lookup that ends between resolve() and the wait
        // changes it, the wait predicate is then already true and no wake-up is lost.
        uint64_t ended;
        {
            std::lock_guard<std::mutex> guard(m_lookupLock);
            ended = m_lookupsEnded;
        }
        SipStackResolver::State state;
        {
            std::lock_guard<std::recursive_mutex> guard(m_context->lock);
            // After quit() there is no transport and the lookup gives none.
            if (!m_context->transport)
                break;
            state = m_transport->resolve(host, found);
        }
        // Without the transport thread nothing would end the lookup.
        if (state != SipStackResolver::State::Pending || !m_context->running)
            break;
        std::unique_lock<std::mutex> wait(m_lookupLock);
        // wait_until returns false only at the deadline with the count unchanged; any ended
        // lookup, for this host or another, leads to another resolve attempt.
        if (!m_lookupSignal.wait_until(wait, deadline, [&] { return m_lookupsEnded != ended; }))
            break;
    }
    // An address inet_ntop cannot format is skipped, so the count returned is of addresses
    // actually converted.
    for (const in_addr &address : found) {
        char dotted[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, dotted, sizeof dotted))
            addresses.emplace_back(dotted);
    }
    return static_cast<int>(addresses.size());
}

// ---- events ------------------------------------------------------------

SipStackEventPtr SipStack::eventWait(int seconds, int milliseconds)
{
    // Summed in 64 bits so large second counts cannot overflow int; for example 3 s and 250 ms
    // wait 3250 ms.
    return m_events->wait(static_cast<int64_t>(seconds) * 1000 + milliseconds);
}

void SipStack::interruptEventWait()
{
    m_events->interrupt();
}

// ---- authentication ----------------------------------------------------

int SipStack::clearAuthenticationInfo()
{
    // Every wrapper below takes the recursive lock itself, so a caller that already holds lock()
    // around a build and a send re-enters without blocking.
    Guard guard(m_context->lock);
    m_authentication->clear();
    return OSIP_SUCCESS;
}

int SipStack::addAuthenticationInfo(const char *user, const char *userId, const char *password, const char *ha1,
                                    const char *realm)
{
    Guard guard(m_context->lock);
    return m_authentication->add(user, userId, password, ha1, realm);
}

int SipStack::automaticAction(int cid)
{
    Guard guard(m_context->lock);
    return m_calls->automaticAction(cid);
}

// ---- registrations -----------------------------------------------------

int SipStack::registerBuildInitialRegister(const char *from, const char *registrar, const char *contact, int expires,
                                           osip_message **reg)
{
    Guard guard(m_context->lock);
    return m_registrations->buildInitial(from, registrar, contact, expires, reg);
}

int SipStack::registerBuildRegister(int rid, int expires, osip_message **reg)
{
    Guard guard(m_context->lock);
    return m_registrations->build(rid, expires, reg);
}

int SipStack::registerSendRegister(int rid, osip_message *reg)
{
    Guard guard(m_context->lock);
    return m_registrations->send(rid, reg);
}

int SipStack::registerRemove(int rid)
{
    Guard guard(m_context->lock);
    return m_registrations->remove(rid);
}

void SipStack::masqueradeContact(const char *publicAddress, int port)
{
    Guard guard(m_context->lock);
    m_builder->setMasquerade(SipStackFields::text(publicAddress), port);
}

// ---- calls -------------------------------------------------------------

int SipStack::callBuildInitialInvite(osip_message **invite, const char *to, const char *from, const char *route,
                                     const char *subject)
{
    Guard guard(m_context->lock);
    return m_calls->buildInitialInvite(invite, to, from, route, subject);
}

int SipStack::callSendInitialInvite(osip_message *invite)
{
    Guard guard(m_context->lock);
    return m_calls->sendInitialInvite(invite);
}

int SipStack::callBuildAnswer(int tid, int status, osip_message **answer)
{
    Guard guard(m_context->lock);
    return m_calls->buildAnswer(tid, status, answer);
}

int SipStack::callSendAnswer(int tid, int status, osip_message *answer)
{
    Guard guard(m_context->lock);
    return m_calls->sendAnswer(tid, status, answer);
}

int SipStack::callBuildAck(int did, osip_message **ack)
{
    Guard guard(m_context->lock);
    return m_calls->buildAck(did, ack);
}

int SipStack::callSendAck(int did, osip_message *ack)
{
    Guard guard(m_context->lock);
    return m_calls->sendAck(did, ack);
}

int SipStack::callBuildRequest(int did, const char *method, osip_message **request)
{
    Guard guard(m_context->lock);
    return m_calls->buildRequest(did, method, request);
}

int SipStack::callSendRequest(int did, osip_message *request)
{
    Guard guard(m_context->lock);
    return m_calls->sendRequest(did, request);
}

// The dialog argument is ignored: the terminate call receives only the call id.
int SipStack::callTerminate(int cid, int)
{
    Guard guard(m_context->lock);
    return m_calls->terminate(cid);
}

sdp_message *SipStack::getRemoteSdp(int tid)
{
    Guard guard(m_context->lock);
    return m_calls->remoteSdp(tid);
}

// ---- requests outside dialogs -----------------------------------------

int SipStack::messageBuildRequest(osip_message **request, const char *method, const char *to, const char *from,
                                  const char *route)
{
    Guard guard(m_context->lock);
    return m_requests->buildRequest(request, method, to, from, route);
}

int SipStack::messageSendRequest(osip_message *request)
{
    Guard guard(m_context->lock);
    return m_requests->sendRequest(request);
}

int SipStack::messageBuildAnswer(int tid, int status, osip_message **answer)
{
    Guard guard(m_context->lock);
    return m_requests->buildAnswer(tid, status, answer);
}

int SipStack::messageSendAnswer(int tid, int status, osip_message *answer)
{
    Guard guard(m_context->lock);
    return m_requests->sendAnswer(tid, status, answer);
}

int SipStack::messageBuildStatelessAnswer(const osip_message *request, int status, osip_message **answer)
{
    Guard guard(m_context->lock);
    return m_requests->buildStatelessAnswer(request, status, answer);
}

int SipStack::messageSendStatelessAnswer(const osip_message *request, int status, osip_message *answer)
{
    Guard guard(m_context->lock);
    return m_requests->sendStatelessAnswer(request, status, answer);
}

// ---- inspection --------------------------------------------------------

void SipStack::receiveDatagram(const char *data, size_t length, const std::string &fromIp, int fromPort)
{
    Guard guard(m_context->lock);
    // Without a transaction layer (before init or after quit) the datagram is dropped and not
    // counted.
    if (!m_context->osip || !data)
        return;
    // Oversized datagrams are counted as rejected and never parsed.
    if (length > static_cast<size_t>(m_context->config.maxDatagramBytes)) {
        ++m_context->rejected;
        return;
    }
    m_transactions->receive(data, length, fromIp, fromPort);
    // Transactions and timers due now run on the calling thread, so a test sees the datagram's
    // effects without the transport thread.
    m_loop->runDue();
}
