/*
 * Makes this account's calls PASipCall objects. newCall is the factory that the base's createCall
 * uses, and the createCall override then copies the channel's current source values onto each new
 * call. call() places an outgoing call from the PC through the base factory, without those values.
 * findCall searches the channel's call list by remote number.
 */
#include "PASipChannel.h"

#include "KelClient.h"
#include "PASipCall.h"
#include "SipChannelObserver.h"
#include "SipManager.h"
#include "SipString.h"

PASipChannel::PASipChannel(SipManager *manager, SipStack *stack)
    : SipChannel(manager, stack)
{
}

PASipChannel::~PASipChannel() = default;

SipCall *PASipChannel::newCall()
{
    return new PASipCall(this);
}

SipCall *PASipChannel::createCall()
{
    auto *call = static_cast<PASipCall *>(SipChannel::createCall());
    call->setSourceUrl(m_sourceUrl);
    call->setSoundSource(m_soundSource);
    call->setTalkSession(m_talkSession);
    call->setPublishPath(m_publishPath);
    call->setPlayReceived(false);
    return call;
}

PASipCall *PASipChannel::findCall(const char *number)
{
    if (SipString::isEmpty(number))
        return nullptr;
    // Returns the first case-insensitive match; a match that is not a PASipCall gives null.
    for (SipCall *call : calls()) {
        if (SipString::caseEqual(call->remoteNumber(), number))
            return dynamic_cast<PASipCall *>(call);
    }
    return nullptr;
}

bool PASipChannel::call(const char *number, const RDCoreDevice &captureDevice, bool playReceived)
{
    // The base's factory: a call placed from the PC takes the manager's
    // call settings but none of the zone's source values.
    auto *call = static_cast<PASipCall *>(SipChannel::createCall());
    call->setVolume(volume());
    call->setRemoteNumber(number);
    call->setRegistrarHost(host());
    call->setBindAddress(manager()->bindAddress());
    const int audioPort = nextRtpPort();
    // A video port is asked for only when an audio port was found; both must be positive, or the
    // call is deleted and false is returned.
    const int videoPort = audioPort > 0 ? nextRtpPort() : -1;
    call->setLocalPorts(audioPort, videoPort);
    if (observer())
        observer()->onCallCreated(this, call);
    call->setSoundSource(captureDevice);
    call->setPlayReceived(playReceived);
    if (audioPort <= 0 || videoPort <= 0) {
        delete call;
        return false;
    }
    appendCallLocked(call);
    if (invite(call, SipPayload::supportedPayloads(nullptr), nullptr) <= 0)
        call->setInvalid(true);
    return true;
}
