/*
 * Runs the program's single user agent as a process-wide instance and exposes account operations
 * to the zone code by host, port and user. createInstance and destroyInstance are serialised by
 * one lock. Use objects let other threads borrow the instance, while destroyInstance clears the
 * pointer, waits for the borrowers it counted and only then releases and deletes it. The account
 * methods take the manager lock, find the live account and reach each call's PASipDevice under the
 * channel lock, keeping the manager-then-channel order. As channel observer, the manager answers
 * incoming INVITEs and gives each started call a device built from that call's own values.
 */
#include "PASipManager.h"

#include "KelClient.h"
#include "PASipCall.h"
#include "PASipChannel.h"
#include "PASipDevice.h"
#include "RDHttpStreamServer.h"
#include "RDLog.h"
#include "SipPayload.h"
#include "SipString.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>

#define PASIP_LOG(...) RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, __VA_ARGS__)

namespace {
std::atomic<PASipManager *> s_instance{nullptr};
// Number of live PASipManager::Use objects. A user counts itself before it
// loads the pointer and the destroyer clears the pointer before it reads the
// count (both sequentially consistent), so the destroyer either sees the user
// or the user sees no manager.
std::atomic<int> s_users{0};
// Set while destroyInstance waits for the users it saw; the last of them
// then wakes it (under the lock, so the wake cannot come between the
// destroyer's test and its wait).
std::atomic<bool> s_destroying{false};
std::mutex s_usersLock;
std::condition_variable s_usersGone;
// Serialises createInstance and destroyInstance.
std::mutex s_lifeLock;

// Guarded by its own lock, separate from s_lifeLock, so it can be set whether or not an instance
// exists; readers get a copy of the pointer taken under the lock.
std::mutex s_httpLock;
std::shared_ptr<RDHttpStreamServer> s_httpServer;

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}
}

PASipManager::Use::Use()
{
    s_users.fetch_add(1);
    // m_sip is null when no instance exists or when destroyInstance has already cleared the
    // pointer.
    m_sip = s_instance.load();
}

PASipManager::Use::~Use()
{
    if (s_users.fetch_sub(1) == 1 && s_destroying.load()) {
        std::lock_guard<std::mutex> lock(s_usersLock);
        s_usersGone.notify_all();
    }
}

PASipManager::PASipManager(int rtpBase, int rtpPorts)
    : SipManager(rtpBase, SipStackConfig(), rtpPorts)
{
}

PASipManager::~PASipManager()
{
    release();
}

namespace {

// A port number from `text`, or 0 when it is none.
int portFrom(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt must succeed and give 1..65535: "5060" gives 5060, while "0", "70000" or "50x" give 0.
    return ok && port > 0 && port <= 65535 ? port : 0;
}

} // namespace

PASipManager::Ports PASipManager::portsFromEnvironment()
{
    Ports ports;
    if (qEnvironmentVariableIsSet("VELMAR_SIP_AGENT_PORT")) {
        const QString value = qEnvironmentVariable("VELMAR_SIP_AGENT_PORT");
        if (const int port = portFrom(value))
            ports.sip = port;
        else
            PASIP_LOG("VELMAR_SIP_AGENT_PORT \"%s\" is not a port: sip agent keeps port %d\n", utf8(value).constData(),
                      ports.sip);
    }
    if (qEnvironmentVariableIsSet("VELMAR_SIP_AGENT_RTP")) {
        const QString value = qEnvironmentVariable("VELMAR_SIP_AGENT_RTP");
        const int dash = value.indexOf(QLatin1Char('-'));
        // The dash must follow at least one character: "40000-40999" gives first 40000 and last
        // 40999, while "-40999" or text without a dash gives 0 and ends at the log line.
        const int first = dash > 0 ? portFrom(value.left(dash)) : 0;
        const int last = dash > 0 ? portFrom(value.mid(dash + 1)) : 0;
        // A call takes an even port and the odd one above it.
        if (first > 0 && first % 2 == 0 && last > first) {
            ports.rtpBase = first;
            // The range is inclusive, so "40000-40999" gives 1000 ports; an odd first port, as in
            // "40001-41000", is refused.
            ports.rtpPorts = last - first + 1;
        } else {
            PASIP_LOG("VELMAR_SIP_AGENT_RTP \"%s\" is not a range first-last from an even port: sip agent keeps "
                      "rtp ports %d-%d\n",
                      utf8(value).constData(), ports.rtpBase, ports.rtpBase + ports.rtpPorts - 1);
        }
    }
    return ports;
}

bool PASipManager::createInstance(const QString &localIp, int sipPort, int rtpBase, const QString &bindAddress,
                                  int rtpPorts)
{
    std::lock_guard<std::mutex> life(s_lifeLock);
    // A second call keeps the existing instance and only reports whether its stack is running; it
    // neither retries init nor applies the new arguments.
    if (PASipManager *m = s_instance.load())
        return m->stack() != nullptr;
    PASipManager *m = new PASipManager(rtpBase, rtpPorts);
    // The QString is cut to 31 characters, one less than the local-IP buffer.
    m->setLocalIp(utf8(localIp.left(kLocalIpSize - 1)).constData());
    if (!bindAddress.isEmpty())
        m->setBindAddress(utf8(bindAddress).constData());
    const int rc = m->init(sipPort, 1);
    if (rc != 0)
        PASIP_LOG("sip agent could not listen from port %d: %d\n", sipPort, rc);
    // The instance is published even when init failed, so later createInstance calls return false
    // without a new attempt, and destroyInstance still deletes it.
    s_instance.store(m);
    return rc == 0;
}

PASipManager *PASipManager::instance()
{
    return s_instance.load();
}

void PASipManager::destroyInstance()
{
    std::lock_guard<std::mutex> life(s_lifeLock);
    // With the pointer cleared first, no Use made from now on gets the manager; only users counted
    // before this point may still hold it.
    PASipManager *m = s_instance.exchange(nullptr);
    if (!m)
        return;
    {
        std::unique_lock<std::mutex> lock(s_usersLock);
        s_destroying.store(true);
        s_usersGone.wait(lock, [] { return s_users.load() == 0; });
        s_destroying.store(false);
    }
    // Release stops the event thread and deletes the channels only after every borrower has gone.
    m->release();
    delete m;
}

void PASipManager::setHttpStreamServer(const std::shared_ptr<RDHttpStreamServer> &server)
{
    std::lock_guard<std::mutex> lock(s_httpLock);
    s_httpServer = server;
}

std::shared_ptr<RDHttpStreamServer> PASipManager::httpStreamServer()
{
    std::lock_guard<std::mutex> lock(s_httpLock);
    return s_httpServer;
}

SipChannel *PASipManager::createChannel(const char *, int, const char *)
{
    return new PASipChannel(this, stack());
}

PASipChannel *PASipManager::findChannel(const QString &host, int port, const QString &user) const
{
    // An account still signing out may share host, port and user with the
    // one signed in after it: the live one is meant.
    const QByteArray h = utf8(host);
    const QByteArray u = utf8(user);
    for (SipChannel *channel : channels()) {
        // States below StateUnregistering count as live, and among live accounts the first match
        // in list order is returned. No lock is taken here; the account methods below take the
        // manager lock before calling it.
        if (channel->state() < SipChannel::StateUnregistering && channel->port() == port
            && SipString::equal(channel->host(), h.constData()) && SipString::equal(channel->user(), u.constData()))
            return dynamic_cast<PASipChannel *>(channel);
    }
    return nullptr;
}

bool PASipManager::registerAccount(const QString &host, int port, const QString &user, const QString &password)
{
    const QByteArray u = utf8(user);
    // The user name also serves as both auth ids. addChannel registers with a 360 s expiry and
    // returns null without a running stack. No lock is taken here, while addChannel expects the
    // caller to hold the manager lock.
    SipChannel *channel = addChannel(utf8(host).constData(), port, u.constData(), u.constData(), u.constData(),
                                     utf8(password).constData());
    if (channel)
        channel->setObserver(this);
    return channel != nullptr;
}

PASipChannel *PASipManager::registerSourceAccount(const QString &host, int port, const QString &user,
                                                  const QString &password, const QString &sourceUrl,
                                                  const RDCoreDevice &soundDevice,
                                                  const std::shared_ptr<KelClient> &session,
                                                  const QString &publishPath, int volume)
{
    const QByteArray h = utf8(host);
    const QByteArray u = utf8(user);
    const QByteArray p = utf8(password);
    SipChannel *channel = findChannel(host, port, user);
    if (channel) {
        // A live account with the same host, port and user is reused: its state goes back to
        // StateNew and it registers again with kDefaultExpires.
        channel->setState(SipChannel::StateNew);
        channel->registerAccount(h.constData(), port, u.constData(), u.constData(), u.constData(), p.constData(),
                                 nullptr, kDefaultExpires);
    } else {
        // An account still signing out is a different registration: the
        // zone starting again gets a fresh one.
        channel = addChannel(h.constData(), port, u.constData(), u.constData(), u.constData(), p.constData());
        if (!channel)
            return nullptr;
    }
    PASipChannel *pa = dynamic_cast<PASipChannel *>(channel);
    if (!pa)
        return nullptr;
    // The source values are set on both paths. Only calls created afterwards take them, because
    // createCall copies them; running calls keep their devices' values.
    pa->setSourceUrl(sourceUrl);
    pa->setSoundSource(soundDevice);
    pa->setTalkSession(session);
    pa->setPublishPath(publishPath);
    // The volume is clamped to 0..200: 250 gives 200 and -5 gives 0.
    pa->setVolume(qBound(0, volume, 200));
    pa->setObserver(this);
    return pa;
}

namespace {
// Runs `fn` on every call of `channel` that has a device (channel lock held).
template <typename Fn>
void forEachDevice(SipChannel *channel, Fn fn)
{
    // The channel lock is taken inside the manager lock that the callers hold, in the stated lock
    // order; calls that are not PASipCall are skipped.
    channel->lock();
    for (SipCall *call : channel->calls()) {
        if (PASipCall *pa = dynamic_cast<PASipCall *>(call))
            pa->withDevice(fn);
    }
    channel->unlock();
}
}

bool PASipManager::unregisterAccount(const QString &host, int port, const QString &user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Only a live account is signed out; the result is true whether or not one was found.
    if (PASipChannel *channel = findChannel(host, port, user))
        channel->unregister();
    return true;
}

void PASipManager::setVolume(const QString &user, int volume)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const QByteArray u = utf8(user);
    for (SipChannel *channel : channels()) {
        // Matches by user alone, across hosts and ports, and changes only the first live account
        // in list order.
        if (channel->state() < SipChannel::StateUnregistering && SipString::equal(channel->user(), u.constData())) {
            channel->setVolume(qBound(0, volume, 200));
            return;
        }
    }
}

bool PASipManager::isRegistered(const QString &host, int port, const QString &user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    PASipChannel *channel = findChannel(host, port, user);
    return channel && channel->state() == SipChannel::StateRegistered;
}

bool PASipManager::isTalking(const QString &host, int port, const QString &user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    PASipChannel *channel = findChannel(host, port, user);
    if (!channel)
        return false;
    bool talking = false;
    // Once one device reports a talk reader, the || skips the remaining hasTalkReader calls.
    forEachDevice(channel, [&](PASipDevice *device) { talking = talking || device->hasTalkReader(); });
    return talking;
}

void PASipManager::startTalk(const QString &host, int port, const QString &user,
                             const std::shared_ptr<KelClient> &session)
{
    std::lock_guard<std::mutex> lock(m_lock);
    PASipChannel *channel = findChannel(host, port, user);
    if (!channel)
        return;
    // The session is stored on the channel first, so calls created later start with it, and then
    // it is handed to each running call's device.
    channel->setTalkSession(session);
    forEachDevice(channel, [&](PASipDevice *device) { device->startTalk(session); });
}

void PASipManager::stopTalk(const QString &host, int port, const QString &user, const std::shared_ptr<KelClient> &)
{
    std::lock_guard<std::mutex> lock(m_lock);
    PASipChannel *channel = findChannel(host, port, user);
    if (!channel)
        return;
    // The devices stop before the channel drops the session. The session argument is not used, so
    // any stop for this account ends its talk.
    forEachDevice(channel, [](PASipDevice *device) { device->stopTalk(); });
    channel->setTalkSession(nullptr);
}

void PASipManager::startListen(const QString &host, int port, const QString &user,
                               const std::shared_ptr<KelClient> &session)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (PASipChannel *channel = findChannel(host, port, user))
        forEachDevice(channel, [&](PASipDevice *device) { device->startListen(session); });
}

void PASipManager::stopListen(const QString &host, int port, const QString &user, const std::shared_ptr<KelClient> &)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Listening changes only the running devices; nothing is stored on the channel, so a call
    // started later does not listen.
    if (PASipChannel *channel = findChannel(host, port, user))
        forEachDevice(channel, [](PASipDevice *device) { device->stopListen(); });
}

bool PASipManager::account(const QString &host, int port, const QString &user, Account *out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    PASipChannel *channel = findChannel(host, port, user);
    if (!channel)
        return false;
    // A null out makes this a plain test for whether a live account exists.
    if (out) {
        out->host = QString::fromUtf8(channel->host());
        out->port = channel->port();
        out->user = QString::fromUtf8(channel->user());
        out->password = QString::fromUtf8(channel->password());
        out->sourceUrl = channel->sourceUrl();
        out->soundSource = channel->soundSource();
        out->publishPath = channel->publishPath();
        out->volume = channel->volume();
        out->state = channel->state();
        out->registered = channel->state() == SipChannel::StateRegistered;
        out->talkSession = channel->talkSession();
        // The call list is counted under the channel lock, inside the manager lock.
        channel->lock();
        out->calls = channel->calls().count();
        channel->unlock();
    }
    return true;
}

int PASipManager::accountCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    int n = 0;
    for (SipChannel *channel : channels()) {
        // Accounts that are signing out, or in any later state, are left out of the count.
        if (channel->state() < SipChannel::StateUnregistering)
            ++n;
    }
    return n;
}

// Runs on the event thread with the manager lock held. Only the audio offer is used; the answer
// carries no video list.
void PASipManager::onCallInvite(SipChannel *channel, SipCall *call, SipPayloadList *audio, SipPayloadList *)
{
    // One call per caller: a new INVITE from the same number replaces the
    // old call (the new one is not in the list yet).
    channel->terminateCall(call->remoteNumber());
    call->ring();
    call->answer(SipPayload::supportedPayloads(audio), nullptr);
}

void PASipManager::onCallStarted(SipChannel *, SipCall *call)
{
    PASipCall *pa = dynamic_cast<PASipCall *>(call);
    if (!pa)
        return;
    PASipDevice *device = new PASipDevice;
    device->setPlayReceived(pa->playReceived());
    device->setSourceUrl(pa->sourceUrl());
    // The device takes the call's own values, copied when the call was created, not the channel's
    // current ones, so a source changed on the channel reaches only later calls.
    device->setSoundSource(pa->soundSource().id(), pa->soundSource().type());
    device->setTalkSession(pa->talkSession());
    device->setPublishPath(pa->publishPath());
    pa->setDevice(device);
    delete pa->detachDevice(); // a device of an earlier start, if any
    pa->attachDevice(device);
    PASIP_LOG("call from %s started", call->remoteNumber() ? call->remoteNumber() : "");
}

void PASipManager::onCallStopped(SipChannel *, SipCall *call)
{
    PASipCall *pa = dynamic_cast<PASipCall *>(call);
    if (!pa)
        return;
    // The call drops its device reference before the device is detached and deleted.
    pa->setDevice(nullptr);
    delete pa->detachDevice();
}
