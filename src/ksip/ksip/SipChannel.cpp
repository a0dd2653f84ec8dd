/*
 * Runs one SIP account on a shared stack. registerAccount starts a REGISTER, refreshRegistration
 * resends or restarts it according to the state, and the register events move the state on and
 * tell the observer. Calls live in m_calls under m_lock; stack events for them become observer
 * callbacks, answers and ACKs. A call ends through endCall, which terminates it at the stack,
 * stops its media and reports its removal. Every stack call runs under the stack's lock, and this
 * account's credentials are loaded before each REGISTER or automatic retry.
 */
#include "SipChannel.h"

#include "RDLog.h"
#include "SipCall.h"
#include "SipChannelObserver.h"
#include "SipManager.h"
#include "SipMessageFields.h"
#include "SipSdp.h"
#include "SipSessionDescription.h"
#include "SipStack.h"
#include "SipStackEvent.h"
#include "SipString.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#define SIPCHANNEL_LOG(...) RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, __VA_ARGS__)

namespace {

const char kSdpType[] = "application/sdp";

// 401 comes from a registrar or user agent and 407 from a proxy; both ask for credentials.
bool isChallenge(const SipStackEvent *event)
{
    const int status = SipMessageFields::status(event->response);
    return status == 401 || status == 407;
}

const char *orEmpty(const char *s)
{
    return s ? s : "";
}

// Formats into a fixed buffer; false when the text would not fit.
template <size_t N>
bool format(char (&buffer)[N], const char *fmt, const char *a, const char *b, int port)
{
    // snprintf returns the length the full text needs: with a 128-byte buffer, a 130-character
    // text gives 130, so the result is false.
    const int n = std::snprintf(buffer, N, fmt, orEmpty(a), orEmpty(b), port);
    return n >= 0 && size_t(n) < N;
}

} // namespace

SipChannel::SipChannel(SipManager *manager, SipStack *stack) : m_manager(manager), m_stack(stack) {}

SipChannel::~SipChannel()
{
    // Calls are ended while the observer is still set, so it hears each stop and removal. Only
    // then is the observer dropped and the registration context removed.
    lock();
    endAllCalls();
    unlock();
    m_observer = nullptr;
    removeRegistration();
    SipString::clear(&m_host);
    SipString::clear(&m_user);
    SipString::clear(&m_authId);
    SipString::clear(&m_authId2);
    SipString::clear(&m_password);
}

SipCall *SipChannel::newCall()
{
    return new SipCall(this);
}

SipCall *SipChannel::createCall()
{
    // Each call gets the manager's RTP receive timeout; without a manager none is set here.
    SipCall *call = newCall();
    if (m_manager) {
        call->setReceiveTimeout(m_manager->rtpTimeoutMs());
    }
    return call;
}

void SipChannel::lock()
{
    m_lock.lock();
}

void SipChannel::unlock()
{
    m_lock.unlock();
}

int SipChannel::nextRtpPort()
{
    return m_manager ? m_manager->nextRtpPort() : -1;
}

// ---- registration -------------------------------------------------------

int SipChannel::registerAccount(const char *host, int port, const char *user, const char *authId,
                                const char *authId2, const char *password, const char *contact, int expires)
{
    // The texts are stored first so that refreshes and registerAgain can rebuild the registration
    // from them.
    SipString::assign(&m_host, host);
    SipString::assign(&m_user, user);
    SipString::assign(&m_authId, authId);
    SipString::assign(&m_authId2, authId2);
    SipString::assign(&m_password, password);
    m_port = port;
    // Without a host or a stack nothing is sent, yet 0 is returned.
    if (SipString::isEmpty(m_host) || !m_stack) {
        return 0;
    }

    char registrar[256];
    char from[300];
    char ownContact[300];
    std::snprintf(registrar, sizeof(registrar), "sip:%s:%d", m_host, m_port);
    format(from, "sip:%s@%s:%d", m_user, m_host, m_port);
    if (!contact) {
        format(ownContact, "sip:%s@%s:%d", m_user, m_manager->localIp(), m_manager->listenPort());
        contact = ownContact;
    }

    // A new registration starts with no retries, no granted expiry and no REGISTER outstanding.
    m_retries = 0;
    m_expires = expires;
    m_grantedExpires = 0;
    m_state = StateRegistering;
    m_awaitingAnswer = false;

    m_stack->lock();
    // A context left from an earlier attempt is of no further use.
    if (m_rid > 0) {
        m_stack->registerRemove(m_rid);
        m_rid = 0;
    }
    osip_message_t *reg = nullptr;
    const int rid = m_stack->registerBuildInitialRegister(from, registrar, contact, expires, &reg);
    if (rid > 0) {
        m_rid = rid;
        useOwnCredentials();
        sendRegister(reg);
    } else {
        // Retried from scratch by the next refresh pass.
        m_state = StateFailed;
    }
    m_stack->unlock();
    return 0;
}

void SipChannel::sendRegister(osip_message_t *reg)
{
    // Refused by the stack while a REGISTER of the registration is pending,
    // whose end is still to come as an event.
    const int ret = m_stack->registerSendRegister(m_rid, reg);
    // OSIP_WRONG_STATE counts as outstanding because the earlier REGISTER's answer will still
    // clear the flag.
    m_awaitingAnswer = ret == OSIP_SUCCESS || ret == OSIP_WRONG_STATE;
}

void SipChannel::useOwnCredentials()
{
    m_stack->clearAuthenticationInfo();
    m_stack->addAuthenticationInfo(m_user, m_user, m_password, nullptr, nullptr);
}

void SipChannel::unregister()
{
    lock();
    endAllCalls();
    unlock();
    // Expires 0 asks the registrar to drop the binding. The state is set after the call because
    // registerAccount sets StateRegistering, while onRegisterSuccess looks for StateUnregistering.
    registerAccount(m_host, m_port, m_user, nullptr, nullptr, m_password, nullptr, 0);
    m_state = StateUnregistering;
}

void SipChannel::removeRegistration()
{
    // The context id is cleared even without a stack, so a later registration does not try to
    // remove it.
    if (m_rid > 0 && m_stack) {
        m_stack->lock();
        m_stack->registerRemove(m_rid);
        m_stack->unlock();
    }
    m_rid = 0;
}

void SipChannel::registerAgain(const char *contact)
{
    // registerAccount copies the texts it is given; keep the stored ones
    // alive while it does.
    char *host = SipString::duplicate(m_host);
    char *user = SipString::duplicate(m_user);
    char *authId = SipString::duplicate(m_authId);
    char *authId2 = SipString::duplicate(m_authId2);
    char *password = SipString::duplicate(m_password);
    registerAccount(host, m_port, user, authId, authId2, password, contact, m_expires);
    SipString::clear(&host);
    SipString::clear(&user);
    SipString::clear(&authId);
    SipString::clear(&authId2);
    SipString::clear(&password);
}

int SipChannel::effectiveExpires() const
{
    // The smaller of the requested and granted expiry wins: requested 3600 and granted 600 give
    // 600. With no grant the request stands, and a request of 0 or less takes the grant.
    if (m_grantedExpires > 0 && (m_expires <= 0 || m_grantedExpires < m_expires)) {
        return m_grantedExpires;
    }
    return m_expires;
}

int64_t SipChannel::refreshIntervalMs() const
{
    // A fifth of the registration, but not more often than every 10 s
    // unless the registration is so short that 10 s would let it lapse:
    // then at half of it.
    const int64_t expires = std::max(0, effectiveExpires());
    // With 600 s this gives max(120000, 10000) = 120000 ms. With 30 s it gives max(6000, 10000) =
    // 10000, and with 10 s max(2000, 5000) = 5000, half the registration.
    return std::max(expires * 200, std::min<int64_t>(10000, expires * 500));
}

void SipChannel::refreshRegistration()
{
    const int64_t now = m_manager->currentMilliseconds();
    switch (m_state) {
    case StateRegistered:
        // A clock that went back would keep the difference negative and hold off the refresh, so
        // the wait restarts from now instead.
        if (now < m_lastSuccess) {
            m_lastSuccess = now;
        }
        if (now - m_lastSuccess <= refreshIntervalMs()) {
            break;
        }
        m_state = StateRefreshDue;
        // The refresh goes out now, not a pass later.
        [[fallthrough]];
    case StateRegistering:
    case StateRefreshDue:
        // A REGISTER that is out is left to its answer or its timeout: its
        // answer may already be in and waiting for the event thread, and a
        // second one would reach the registrar as a new request.
        if (m_rid > 0 && m_stack && !m_awaitingAnswer) {
            m_stack->lock();
            // The stack holds one set of credentials for all accounts: a
            // challenged refresh must be signed as this account.
            useOwnCredentials();
            sendRegister(nullptr);
            m_stack->unlock();
        }
        break;
    case StateFailed:
        // A failed registration is rebuilt from the stored texts with a fresh context.
        removeRegistration();
        registerAgain(nullptr);
        break;
    default:
        break;
    }
}

void SipChannel::onRegisterSuccess(SipStackEvent *event)
{
    m_awaitingAnswer = false;
    // A success while unregistering answers the Expires 0 REGISTER: the context is dropped and the
    // account rests at Unregistered.
    if (m_state == StateUnregistering) {
        if (m_observer) {
            m_observer->onUnregistered(this, m_host, m_port, m_user);
        }
        removeRegistration();
        m_state = StateUnregistered;
        return;
    }
    m_lastSuccess = m_manager->currentMilliseconds();
    m_retries = 0;
    const int granted = SipMessageFields::grantedExpires(event->response, m_manager->localIp());
    // Only a positive grant replaces the stored one.
    if (granted > 0) {
        m_grantedExpires = granted;
    }

    const char *received = SipMessageFields::topViaParam(event->response, "received");
    const char *rport = SipMessageFields::topViaParam(event->response, "rport");
    osip_uri_t *contact = SipMessageFields::contactUri(event->request);
    // received and rport on the top Via give the address the registrar saw. When they differ from
    // the Contact that was sent, the account registers again with that address as its contact. The
    // next success then finds them equal and goes on to report the registration.
    if (contact && !SipString::isEmpty(received) && !SipString::isEmpty(rport)
        && (!SipString::equal(contact->host, received) || !SipString::equal(contact->port, rport))
        && SipMessageFields::port(rport, 0) > 0) {
        char masqueraded[256];
        // A contact too long for the buffer is not used, and the registration stands as it is.
        if (std::snprintf(masqueraded, sizeof(masqueraded), "sip:%s@%s:%s", orEmpty(m_user), received, rport)
            < int(sizeof(masqueraded))) {
            // The texts live in the event, which outlives this handler.
            removeRegistration();
            SIPCHANNEL_LOG("%s@%s:%d set masquerade %s %s", orEmpty(m_user), orEmpty(m_host), m_port, received,
                           rport);
            m_stack->lock();
            m_stack->masqueradeContact(received, SipMessageFields::port(rport, 0));
            m_stack->unlock();
            // registerAgain puts the state back to Registering, so onRegistered waits for the
            // success of the new REGISTER.
            registerAgain(masqueraded);
            return;
        }
    }
    if (m_observer) {
        m_observer->onRegistered(this, m_host, m_port, m_user);
    }
    m_state = StateRegistered;
}

void SipChannel::onRegisterFailure(SipStackEvent *event)
{
    m_awaitingAnswer = false;
    // A challenge is answered up to kMaxAuthRetries times; m_retries goes back to 0 on each
    // success and each new registration.
    if (isChallenge(event) && m_retries < kMaxAuthRetries) {
        ++m_retries;
        m_stack->lock();
        useOwnCredentials();
        sendRegister(nullptr);
        m_stack->unlock();
        return;
    }
    removeRegistration();
    if (m_state == StateUnregistering) {
        if (m_observer) {
            m_observer->onUnregisterFailed(this, m_host, m_port, m_user);
        }
        m_state = StateUnregisterFailed;
        return;
    }
    // The password stays out of the log.
    SIPCHANNEL_LOG("%s@%s:%d register failure", orEmpty(m_user), orEmpty(m_host), m_port);
    if (m_observer) {
        m_observer->onRegisterFailed(this, m_host, m_port, m_user);
    }
    // StateFailed makes the next refreshRegistration start over.
    m_state = StateFailed;
}

// ---- calls ----------------------------------------------------------------

int SipChannel::writeSdp(SipCall *call, char *buffer, int size) const
{
    return SipSessionDescription::write(buffer, size, m_manager->localIp(), call->localAudioPort(),
                                        call->localVideoPort(), call->localAudioPayloads(),
                                        call->localVideoPayloads());
}

int SipChannel::sendAnswer(int tid, int status, const char *sdp)
{
    if (!m_stack) {
        return -1;
    }
    m_stack->lock();
    int ret;
    // An answer carrying SDP is built first so the body and its content type can be attached;
    // without SDP the stack sends the bare status.
    if (sdp) {
        osip_message_t *answer = nullptr;
        ret = m_stack->callBuildAnswer(tid, status, &answer);
        if (ret == 0) {
            osip_message_set_body(answer, sdp, std::strlen(sdp));
            osip_message_set_content_type(answer, kSdpType);
            ret = m_stack->callSendAnswer(tid, status, answer);
        }
    } else {
        ret = m_stack->callSendAnswer(tid, status, nullptr);
    }
    m_stack->unlock();
    return ret;
}

bool SipChannel::takeRemoteSdp(SipCall *call, int tid)
{
    m_stack->lock();
    // The SDP returned here is freed by this function once its payloads and addresses are copied
    // into the call.
    sdp_message_t *sdp = m_stack->getRemoteSdp(tid);
    m_stack->unlock();
    if (!sdp) {
        return false;
    }
    sdp_media_t *audio = SipSdp::audioMedia(sdp);
    sdp_media_t *video = SipSdp::videoMedia(sdp);
    sdp_connection_t *audioConnection = SipSdp::audioConnection(sdp);
    sdp_connection_t *videoConnection = SipSdp::videoConnection(sdp);
    call->setRemotePayloads(SipSessionDescription::parsePayloads(audio), SipSessionDescription::parsePayloads(video));
    call->setRemoteAddress(audioConnection ? audioConnection->c_addr : nullptr, SipSdp::mediaPort(audio),
                           videoConnection ? videoConnection->c_addr : nullptr, SipSdp::mediaPort(video));
    sdp_message_free(sdp);
    return true;
}

// The payload lists pass to the call; they are deleted here only while the call has not yet taken
// them.
int SipChannel::invite(SipCall *call, SipPayloadList *audio, SipPayloadList *video)
{
    if (!call || !m_stack) {
        delete audio;
        delete video;
        return -1;
    }
    char to[128];
    char from[128];
    if (!format(to, "sip:%s@%s:%d", call->remoteNumber(), m_host, m_port)
        || !format(from, "<sip:%s@%s:%d>", m_user, m_host, m_port)) {
        delete audio;
        delete video;
        return -1;
    }
    call->setLocalPayloads(audio, video);
    call->setBindAddress(m_manager->bindAddress());
    char sdp[SipSessionDescription::kBufferSize];
    // The lists already belong to the call at this point, so nothing is deleted.
    if (writeSdp(call, sdp, sizeof(sdp)) < 0) {
        return -1;
    }
    m_stack->lock();
    osip_message_t *request = nullptr;
    // A negative build result skips sending. A send result above 0 is kept as the call id, and the
    // raw result goes back to the caller.
    int cid = m_stack->callBuildInitialInvite(&request, to, from, nullptr, "ksip");
    if (cid >= 0) {
        osip_message_set_body(request, sdp, std::strlen(sdp));
        osip_message_set_content_type(request, kSdpType);
        cid = m_stack->callSendInitialInvite(request);
    }
    m_stack->unlock();
    if (cid > 0) {
        call->setCallId(cid);
    }
    return cid;
}

int SipChannel::answerCall(SipCall *call, SipPayloadList *audio, SipPayloadList *video)
{
    if (!call) {
        delete audio;
        delete video;
        return -1;
    }
    call->setLocalPayloads(audio, video);
    // With both lists null or empty, or when the SDP cannot be written, the answer is 488.
    const bool nothing = (!audio || audio->isEmpty()) && (!video || video->isEmpty());
    char sdp[SipSessionDescription::kBufferSize];
    if (nothing || writeSdp(call, sdp, sizeof(sdp)) < 0) {
        // An answer without media is no answer to an offer.
        return sendAnswer(call->transactionId(), 488, nullptr) == 0 ? 0 : -1;
    }
    return sendAnswer(call->transactionId(), 200, sdp) == 0 ? 0 : -1;
}

void SipChannel::ringCall(SipCall *call)
{
    if (call) {
        sendAnswer(call->transactionId(), 180, nullptr);
    }
}

void SipChannel::stopCallMedia(SipCall *call)
{
    // Only a started call is stopped and reported, so stopping twice reports once.
    if (call->isStarted()) {
        call->stop();
        if (m_observer) {
            m_observer->onCallStopped(this, call);
        }
    }
}

void SipChannel::endCall(SipCall *call)
{
    if (!call) {
        return;
    }
    // Marked invalid first, so terminateInvalidCalls also takes it out if it stays in the list.
    call->setInvalid(true);
    if (m_stack) {
        m_stack->lock();
        m_stack->callTerminate(call->callId(), call->dialogId());
        m_stack->unlock();
    }
    stopCallMedia(call);
    // onCallRemoved goes out only when markRemoved returns true.
    if (call->markRemoved() && m_observer) {
        m_observer->onCallRemoved(this, call);
    }
}

// Unlike endCall, nothing is sent to the stack. The caller holds m_lock.
void SipChannel::removeCall(SipCall *call)
{
    if (!call) {
        return;
    }
    stopCallMedia(call);
    if (call->markRemoved() && m_observer) {
        m_observer->onCallRemoved(this, call);
    }
    m_calls.remove(call);
}

void SipChannel::addCall(SipCall *call)
{
    lock();
    m_calls.append(call);
    unlock();
}

void SipChannel::endAllCalls()
{
    // The caller holds m_lock. The list is cleared once after the loop, not call by call while it
    // is being walked.
    for (SipCall *call : m_calls) {
        endCall(call);
    }
    m_calls.clear();
}

void SipChannel::terminateCall(const char *number)
{
    lock();
    // Matches are collected first because removing from m_calls while looping over it would
    // disturb the loop.
    std::vector<SipCall *> ended;
    for (SipCall *call : m_calls) {
        if (SipString::equal(call->remoteNumber(), number)) {
            ended.push_back(call);
        }
    }
    for (SipCall *call : ended) {
        endCall(call);
        m_calls.remove(call);
    }
    unlock();
}

void SipChannel::terminateAllCalls()
{
    lock();
    endAllCalls();
    unlock();
}

void SipChannel::terminateInvalidCalls()
{
    lock();
    std::vector<SipCall *> invalid;
    for (SipCall *call : m_calls) {
        if (call->isInvalid()) {
            invalid.push_back(call);
        }
    }
    for (SipCall *call : invalid) {
        SIPCHANNEL_LOG("call %s %s invalid, terminate", orEmpty(call->remoteNumber()), orEmpty(m_host));
        endCall(call);
        m_calls.remove(call);
    }
    unlock();
}

void SipChannel::setVolume(int volume)
{
    // Stored for calls that arrive later; onCallInvite applies it to each new call.
    m_volume = volume;
    lock();
    for (SipCall *call : m_calls) {
        call->setVolume(volume);
    }
    unlock();
}

SipCall *SipChannel::findCall(int callId)
{
    lock();
    // A call id of 0 or less matches no call.
    SipCall *call = callId > 0 ? m_calls.find([callId](SipCall *c) { return c->callId() == callId; }) : nullptr;
    unlock();
    return call;
}

bool SipChannel::isIdle()
{
    lock();
    const bool idle = m_calls.isEmpty();
    unlock();
    return idle;
}

// ---- call events ----------------------------------------------------------

void SipChannel::onCallInvite(const char *fromUser, const char *displayName, SipStackEvent *event)
{
    // The call is built and checked before it joins the list. An invite without SDP or without a
    // carried audio codec gets 488, and one without two free RTP ports gets 503. In each of these
    // cases the call is deleted before the observer hears of it.
    SIPCHANNEL_LOG("onCallInvite %s %s", orEmpty(fromUser), orEmpty(displayName));
    SipCall *call = createCall();
    call->setVolume(m_volume);
    call->setCallId(event->cid);
    call->setTransactionId(event->tid);
    call->setDialogId(event->did);
    call->setRemoteNumber(fromUser);
    call->setRemoteDisplayName(displayName);
    call->setRegistrarHost(m_host);
    call->setBindAddress(m_manager->bindAddress());

    if (!takeRemoteSdp(call, event->tid)) {
        // An offer is required: this agent never makes the offer in a 2xx.
        SIPCHANNEL_LOG("invite without sdp, refuse it");
        sendAnswer(event->tid, 488, nullptr);
        delete call;
        return;
    }
    // Only an offer this agent can carry is taken up.
    SipPayloadList *remoteAudio = call->remoteAudioPayloads();
    // supportedPayloads gives a new list, used only for this test and then deleted.
    SipPayloadList *carried = remoteAudio && !remoteAudio->isEmpty() ? SipPayload::supportedPayloads(remoteAudio)
                                                                     : nullptr;
    const bool acceptable = carried && !carried->isEmpty() && call->remoteAudioPort() > 0;
    delete carried;
    if (!acceptable) {
        SIPCHANNEL_LOG("invite without a codec this agent carries, refuse it");
        sendAnswer(event->tid, 488, nullptr);
        delete call;
        return;
    }
    const int audioPort = nextRtpPort();
    // A video port is asked for only once an audio port was got, and both must be positive.
    const int videoPort = audioPort > 0 ? nextRtpPort() : -1;
    if (audioPort <= 0 || videoPort <= 0) {
        SIPCHANNEL_LOG("no free rtp port, refuse invite");
        sendAnswer(event->tid, 503, nullptr);
        delete call;
        return;
    }
    call->setLocalPorts(audioPort, videoPort);

    // The observer hears of the call before it is added to m_calls.
    if (m_observer) {
        m_observer->onCallCreated(this, call);
        m_observer->onCallInvite(this, call, call->remoteAudioPayloads(), call->remoteVideoPayloads());
    }
    addCall(call);
}

void SipChannel::onCallReinvite(SipCall *call, SipStackEvent *event)
{
    if (m_observer) {
        m_observer->onCallReinvite(this, call);
    }
    // The session stays as it is: the answer repeats this side's SDP.
    char sdp[SipSessionDescription::kBufferSize];
    const bool haveMedia = (call->localAudioPayloads() && !call->localAudioPayloads()->isEmpty())
        || (call->localVideoPayloads() && !call->localVideoPayloads()->isEmpty());
    // writeSdp must write something: a result of 0 also leads to 488.
    if (haveMedia && writeSdp(call, sdp, sizeof(sdp)) > 0) {
        sendAnswer(event->tid, 200, sdp);
    } else {
        sendAnswer(event->tid, 488, nullptr);
    }
}

bool SipChannel::retryWithCredentials(SipCall *call, SipStackEvent *event)
{
    if (!isChallenge(event) || call->authRetries() >= kMaxAuthRetries) {
        return false;
    }
    // Each call counts its own retries, up to kMaxAuthRetries.
    call->setAuthRetries(call->authRetries() + 1);
    m_stack->lock();
    useOwnCredentials();
    // Only this call: another account's challenged call must not be signed
    // with this account's credentials.
    m_stack->automaticAction(call->callId());
    m_stack->unlock();
    return true;
}

// There are three outcomes. A challenge within its retries is answered again, and anything but a
// challenge goes to the observer through tell. A challenge past its retries is reported as a
// request failure, and the call is ended and removed.
void SipChannel::onCallProgress(SipCall *call, SipStackEvent *event,
                                void (SipChannelObserver::*tell)(SipChannel *, SipCall *))
{
    // A challenge is answered a bounded number of times; after that it
    // stands as the call's failure.
    if (retryWithCredentials(call, event)) {
        return;
    }
    if (!isChallenge(event)) {
        if (m_observer) {
            (m_observer->*tell)(this, call);
        }
        return;
    }
    if (m_observer) {
        m_observer->onCallRequestFailure(this, call);
    }
    // The stack keeps a challenged call for a further attempt: this one is
    // over, and goes now.
    lock();
    endCall(call);
    m_calls.remove(call);
    unlock();
}

void SipChannel::onCallNoAnswer(SipCall *call, SipStackEvent *event)
{
    SIPCHANNEL_LOG("onCallNoAnswer");
    onCallProgress(call, event, &SipChannelObserver::onCallNoAnswer);
}

void SipChannel::onCallProceeding(SipCall *call, SipStackEvent *event)
{
    SIPCHANNEL_LOG("onCallProceeding");
    onCallProgress(call, event, &SipChannelObserver::onCallProceeding);
}

void SipChannel::onCallRinging(SipCall *call, SipStackEvent *event)
{
    SIPCHANNEL_LOG("onCallRinging");
    onCallProgress(call, event, &SipChannelObserver::onCallRinging);
}

void SipChannel::onCallRequestFailure(SipCall *call, SipStackEvent *event)
{
    onCallProgress(call, event, &SipChannelObserver::onCallRequestFailure);
}

void SipChannel::onCallAnswered(SipCall *call, SipStackEvent *event)
{
    SIPCHANNEL_LOG("onCallAnswered");
    // A did of 0 or less keeps the dialog id the call already has.
    if (event->did > 0) {
        call->setDialogId(event->did);
    }
    const bool haveSdp = takeRemoteSdp(call, event->tid);
    // Every 2xx is acknowledged, even one this side then ends with BYE.
    m_stack->lock();
    osip_message_t *ack = nullptr;
    if (m_stack->callBuildAck(call->dialogId(), &ack) == 0) {
        m_stack->callSendAck(call->dialogId(), ack);
    }
    m_stack->unlock();
    // Without usable SDP, the call is ended after its ACK.
    startMediaOrEnd(call, haveSdp);
}

void SipChannel::onCallAck(SipCall *call, SipStackEvent *)
{
    // An ACK for a call already started changes nothing; otherwise it starts the media.
    if (call->isStarted()) {
        return;
    }
    startMediaOrEnd(call, true);
}

void SipChannel::startMediaOrEnd(SipCall *call, bool usable)
{
    // On failure the call is ended but stays in m_calls, marked invalid, for terminateInvalidCalls
    // to remove.
    if (!usable || call->start() != 0) {
        lock();
        endCall(call);
        unlock();
        return;
    }
    if (m_observer) {
        m_observer->onCallAnswered(this, call);
        m_observer->onCallStarted(this, call);
    }
}

void SipChannel::onCallRedirected(SipCall *call, SipStackEvent *)
{
    if (m_observer) {
        m_observer->onCallRedirected(this, call);
    }
}

void SipChannel::endedByPeer(SipCall *call, void (SipChannelObserver::*tell)(SipChannel *, SipCall *))
{
    // The observer is told before the call leaves the list and before its media is stopped.
    if (m_observer) {
        (m_observer->*tell)(this, call);
    }
    lock();
    removeCall(call);
    unlock();
}

void SipChannel::onCallClosed(SipCall *call, SipStackEvent *)
{
    endedByPeer(call, &SipChannelObserver::onCallClosed);
}

void SipChannel::onCallReleased(SipCall *call, SipStackEvent *)
{
    endedByPeer(call, &SipChannelObserver::onCallReleased);
}

void SipChannel::onCallCancelled(SipCall *call, SipStackEvent *)
{
    endedByPeer(call, &SipChannelObserver::onCallCancelled);
}
