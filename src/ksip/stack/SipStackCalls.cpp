/*
 * Runs INVITE sessions, each held as a SipStackCall keyed by call id (cid) and also found by
 * dialog id (did), by dialog tags or by transaction. Outgoing calls go through build/send of
 * INVITE, ACK, in-dialog requests, CANCEL and BYE. Incoming INVITE, CANCEL, ACK and in-dialog
 * requests arrive through the on* handlers. Transactions started via m_context.transactions carry
 * a kind and the owning cid, which is how onAnswer and onTimeout find the call again, and the
 * application learns of each step from events posted through m_context.post. release marks a call
 * ended, and the record is erased then or, if a call request is still running, later in
 * onRequestEnded. nextTimerMs and runTimers drive 2xx retransmission and ring limits, and
 * sweepUnanswered expires incoming INVITEs left unanswered.
 */
#include "SipStackCalls.h"

#include "SipSdp.h"
#include "SipStackAuthentication.h"
#include "SipStackCall.h"
#include "SipStackContext.h"
#include "SipStackFields.h"
#include "SipStackMessageBuilder.h"
#include "SipStackTransactions.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <climits>
#include <strings.h>
#include <vector>

SipStackCalls::SipStackCalls(SipStackContext &context)
    : m_context(context)
{
}

SipStackCalls::~SipStackCalls() = default;

void SipStackCalls::clear()
{
    m_calls.clear();
}

// Builds a dialog-free INVITE without sending it and hands it to the caller through *invite, which
// stays null on any failure. The Contact user is taken from the From URI's username, or is empty
// when there is none.
int SipStackCalls::buildInitialInvite(osip_message **invite, const char *to, const char *from, const char *route,
                                      const char *subject)
{
    if (!invite)
        return OSIP_BADPARAMETER;
    *invite = nullptr;
    osip_message_t *m = nullptr;
    const int built = m_context.builder->newDialogFreeRequest("INVITE", to, from, route, &m);
    if (built != OSIP_SUCCESS)
        return built;
    if (subject && *subject)
        osip_message_set_subject(m, subject);
    const char *user = m->from->url && m->from->url->username ? m->from->url->username : "";
    osip_message_set_contact(m, m_context.builder->defaultContact(user).c_str());
    *invite = m;
    return OSIP_SUCCESS;
}

// Takes ownership of the INVITE: it is freed when rejected, and otherwise passed to startClient.
// Returns the new cid, or startClient's negative result after the record has been removed again.
int SipStackCalls::sendInitialInvite(osip_message *invite)
{
    if (!invite || !SipStackFields::methodIs(invite, "INVITE") || !invite->from) {
        if (invite)
            osip_message_free(invite);
        return OSIP_BADPARAMETER;
    }
    auto call = std::make_unique<SipStackCall>();
    call->cid = m_context.newId();
    call->outgoing = true;
    call->callId = SipStackFields::callIdText(invite);
    call->localTag = SipStackFields::tagOf(invite->from);
    // The call keeps its own copy of the INVITE. automaticAction copies it for authenticated
    // retries and takes the next CSeq from it.
    call->setInvite(SipStackFields::copyOf(invite));
    const int cid = call->cid;
    SipStackCall &ref = *call;
    // The record is stored before the transaction starts and erased if the start fails. ref stays
    // valid after the move because it refers to the heap object, not to the unique_ptr.
    m_calls[cid] = std::move(call);
    const int tid = m_context.transactions->startClient(invite, SipStackTransactions::KindCallInvite, cid);
    if (tid < 0) {
        m_calls.erase(cid);
        return tid;
    }
    ref.inviteTid = tid;
    ref.keepRequest(tid, ref.invite);
    return cid;
}

// Only statuses 101 to 699 are accepted, so a 100 cannot be built here. The To tag is the call's
// localTag, and 1xx and 2xx answers get a Contact built from the Request-URI user.
int SipStackCalls::buildAnswer(int tid, int status, osip_message **answer)
{
    if (!answer)
        return OSIP_BADPARAMETER;
    *answer = nullptr;
    if (status < 101 || status > 699)
        return OSIP_BADPARAMETER;
    int error = OSIP_SUCCESS;
    osip_transaction_t *tr = m_context.transactions->answerable(tid, true, error);
    if (!tr)
        return error;
    SipStackCall *call = byCid(SipStackTransactions::ownerOf(tr));
    osip_message_t *m = m_context.builder->newResponse(tr->orig_request, status, call->localTag);
    if (!m)
        return OSIP_NOMEM;
    if (status < 300) {
        const osip_message_t *req = tr->orig_request;
        const std::string user = req->req_uri && req->req_uri->username ? req->req_uri->username : "";
        osip_message_set_contact(m, m_context.builder->defaultContact(user).c_str());
    }
    *answer = m;
    return OSIP_SUCCESS;
}

// When answer is null, one is built from status. The message is freed if the transaction cannot be
// answered and is otherwise handed to sendAnswerOn.
int SipStackCalls::sendAnswer(int tid, int status, osip_message *answer)
{
    if (!answer) {
        const int built = buildAnswer(tid, status, &answer);
        if (built != OSIP_SUCCESS)
            return built;
    }
    int error = OSIP_SUCCESS;
    osip_transaction_t *tr = m_context.transactions->answerable(tid, true, error);
    if (!tr) {
        osip_message_free(answer);
        return error;
    }
    SipStackCall *call = byCid(SipStackTransactions::ownerOf(tr));
    const int code = answer->status_code;
    const bool initial = tid == call->inviteTid;
    // The UAS dialog is created from the first 101–299 answer to the initial INVITE; later answers
    // reuse it.
    if (initial && code > 100 && code < 300 && !call->dialog) {
        osip_dialog_t *dialog = nullptr;
        if (osip_dialog_init_as_uas(&dialog, tr->orig_request, answer) == 0) {
            call->dialog = dialog;
            dialog->local_cseq = 0;
        }
    }
    // A 2xx is kept and resent by runTimers until onAck clears it. For example, with t1Ms 500 the
    // first repeat is due after 500 ms and the attempt is abandoned 32000 ms after sending.
    if (code >= 200 && code < 300) {
        if (call->dialog)
            osip_dialog_set_state(call->dialog, DIALOG_CONFIRMED);
        // The transaction ends with the 2xx; the dialog repeats it until
        // the ACK comes (or gives up after 64*T1).
        osip_message_set_user_agent(answer, m_context.builder->userAgent().c_str());
        char *host = nullptr;
        int port = 5060;
        osip_response_get_destination(answer, &host, &port);
        call->setPending2xx(SipStackFields::copyOf(answer));
        call->pending2xxCseq = SipStackFields::cseqNumber(answer);
        call->pending2xxHost = SipStackFields::text(host);
        call->pending2xxPort = port;
        call->pending2xxTid = tid;
        call->interval2xxMs = m_context.config.t1Ms;
        call->next2xxMs = SipStackFields::nowMs() + m_context.config.t1Ms;
        call->giveUp2xxMs = SipStackFields::nowMs() + 64LL * m_context.config.t1Ms;
        osip_free(host);
    }
    // Only a final answer to the initial INVITE sets finalSent. This keeps terminate, onCancel,
    // finishInvite and sweepUnanswered from answering it a second time.
    if (initial && code >= 200) {
        call->finalSent = true;
        call->keepResponse(tid, answer);
    }
    m_context.transactions->sendAnswerOn(tr, answer);
    // An error final answer to the initial INVITE ends the call after it is sent.
    if (initial && code >= 300)
        release(*call);
    return OSIP_SUCCESS;
}

// Only an outgoing call with a dialog whose kept answer to the current INVITE is a 2xx can be
// acknowledged. The ACK takes that answer's CSeq number.
int SipStackCalls::buildAck(int did, osip_message **ack)
{
    if (!ack)
        return OSIP_BADPARAMETER;
    *ack = nullptr;
    SipStackCall *call = byDid(did);
    if (!call || !call->dialog || !call->outgoing)
        return OSIP_NOTFOUND;
    const osip_message_t *response = call->keptResponse(call->inviteTid);
    if (!response || !MSG_IS_STATUS_2XX(response))
        return OSIP_WRONG_STATE;
    *ack = m_context.builder->newAck(*call, SipStackFields::cseqNumber(response));
    return *ack ? OSIP_SUCCESS : OSIP_NOMEM;
}

// The ACK is sent outside any transaction. It is stored on the call so onStrayResponse can resend
// it when the 2xx is repeated.
int SipStackCalls::sendAck(int did, osip_message *ack)
{
    if (!ack) {
        const int built = buildAck(did, &ack);
        if (built != OSIP_SUCCESS)
            return built;
    }
    SipStackCall *call = byDid(did);
    if (!call) {
        osip_message_free(ack);
        return OSIP_NOTFOUND;
    }
    std::string host;
    int port = 0;
    SipStackFields::requestDestination(ack, host, port);
    const int sent = m_context.transactions->sendRaw(ack, host, port);
    call->setAck(ack);
    return sent < 0 ? OSIP_UNDEFINED_ERROR : OSIP_SUCCESS;
}

// ACK and CANCEL are refused here; they are made only by buildAck/acknowledge and sendCancel.
int SipStackCalls::buildRequest(int did, const char *method, osip_message **request)
{
    if (!request || !method || !*method)
        return OSIP_BADPARAMETER;
    *request = nullptr;
    if (strcasecmp(method, "ACK") == 0 || strcasecmp(method, "CANCEL") == 0)
        return OSIP_BADPARAMETER;
    SipStackCall *call = byDid(did);
    if (!call || !call->dialog || call->released)
        return OSIP_NOTFOUND;
    *request = m_context.builder->newInDialogRequest(*call, method);
    return *request ? OSIP_SUCCESS : OSIP_NOMEM;
}

// Takes ownership of the request and returns the client transaction id or a negative error. A null
// request gives OSIP_BADPARAMETER, and an unknown did gives OSIP_NOTFOUND after freeing it.
int SipStackCalls::sendRequest(int did, osip_message *request)
{
    SipStackCall *call = byDid(did);
    if (!request || !call) {
        if (request)
            osip_message_free(request);
        return request ? OSIP_NOTFOUND : OSIP_BADPARAMETER;
    }
    const bool bye = SipStackFields::methodIs(request, "BYE");
    const bool invite = SipStackFields::methodIs(request, "INVITE");
    const int tid = m_context.transactions->startClient(request, SipStackTransactions::KindCallRequest, call->cid);
    // A re-INVITE's request is kept under its tid so remoteSdp and onAck can find it. A BYE stops
    // any 2xx still being repeated.
    if (tid > 0 && invite)
        call->keepRequest(
            tid, m_context.transactions->find(tid) ? m_context.transactions->find(tid)->orig_request : nullptr);
    if (tid > 0 && bye) {
        call->byeSent = true;
        call->setPending2xx(nullptr);
    }
    return tid;
}

// The action depends on the call's state. For an unanswered outgoing call, a CANCEL is sent once a
// provisional has arrived; before that, cancelWanted makes onAnswer send it at the first 1xx. An
// unanswered incoming call gets a 603, and an established call gets a BYE.
int SipStackCalls::terminate(int cid)
{
    SipStackCall *call = byCid(cid);
    if (!call || call->released)
        return OSIP_NOTFOUND;
    // A second terminate after a BYE or a CANCEL request reports success without acting again.
    if (call->byeSent || call->cancelWanted)
        return OSIP_SUCCESS;
    if (call->outgoing && !call->answered) {
        call->cancelWanted = true;
        osip_transaction_t *tr = m_context.transactions->find(call->inviteTid);
        const osip_message_t *last = call->keptResponse(call->inviteTid);
        // Without a live INVITE transaction, or after a final error such as a 401 awaiting
        // credentials, there is nothing to cancel.
        if (!tr || (last && last->status_code >= 300)) {
            // Challenged and waiting for credentials, or already over.
            release(*call);
            return OSIP_SUCCESS;
        }
        if (call->provisional)
            sendCancel(*call, tr);
        return OSIP_SUCCESS;
    }
    if (!call->outgoing && !call->finalSent) {
        finishInvite(*call, 603);
        release(*call);
        return OSIP_SUCCESS;
    }
    call->setPending2xx(nullptr);
    osip_message_t *bye = m_context.builder->newInDialogRequest(*call, "BYE");
    if (!bye) {
        release(*call);
        return OSIP_SUCCESS;
    }
    if (m_context.transactions->startClient(bye, SipStackTransactions::KindCallRequest, call->cid) > 0)
        call->byeSent = true;
    else
        release(*call);
    return OSIP_SUCCESS;
}

// Looks for the call owning tid first. Otherwise it falls back to the transaction itself: server
// transactions (IST, NIST) read the request, and client transactions read the last response.
sdp_message *SipStackCalls::remoteSdp(int tid)
{
    for (auto &entry : m_calls) {
        SipStackCall &call = *entry.second;
        if (!call.hasTransaction(tid))
            continue;
        // Our INVITE: the peer's SDP is in its answer; theirs: in the
        // request. A re-INVITE from the peer carries it in the request too.
        const osip_message_t *source = nullptr;
        if (call.outgoing && tid == call.inviteTid)
            source = call.keptResponse(tid);
        else if (tid == call.inviteTid)
            source = call.keptRequest(tid);
        else
            source = call.keptResponse(tid) ? call.keptResponse(tid) : call.keptRequest(tid);
        return SipSdp::fromMessage(source);
    }
    osip_transaction_t *tr = m_context.transactions->find(tid);
    if (!tr)
        return nullptr;
    if (tr->ctx_type == IST || tr->ctx_type == NIST)
        return SipSdp::fromMessage(tr->orig_request);
    return SipSdp::fromMessage(tr->last_response);
}

// Resends challenged outgoing INVITEs with credentials. A cid of 0 or less covers every call.
// Calls to give up are collected and released after the loop, because release can erase entries
// from m_calls.
int SipStackCalls::automaticAction(int cid)
{
    std::vector<int> giveUp;
    for (auto &entry : m_calls) {
        SipStackCall &call = *entry.second;
        if ((cid > 0 && call.cid != cid) || !call.outgoing || call.released || !call.challenge.valid || call.answered)
            continue;
        const osip_message_t *last = call.keptResponse(call.inviteTid);
        if (!last || (last->status_code != 401 && last->status_code != 407))
            continue;
        // For example, with maxAuthAttempts 3, a fourth challenge after three signed retries
        // releases the call.
        if (call.authAttempts >= static_cast<unsigned>(m_context.config.maxAuthAttempts)) {
            giveUp.push_back(call.cid);
            continue;
        }
        osip_message_t *invite = SipStackFields::copyOf(call.invite);
        if (!invite) {
            giveUp.push_back(call.cid);
            continue;
        }
        // Same call, next CSeq, new branch, credentials for the challenge.
        osip_list_special_free(&invite->vias, reinterpret_cast<void (*)(void *)>(&osip_via_free));
        m_context.builder->addVia(invite);
        osip_list_special_free(&invite->authorizations,
                               reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
        osip_list_special_free(&invite->proxy_authorizations,
                               reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
        osip_cseq_free(invite->cseq);
        invite->cseq = nullptr;
        // The CSeq is one above the stored INVITE's, so 1 INVITE becomes 2 INVITE. Because the
        // signed copy is stored below, the next retry becomes 3.
        const std::string cseq = std::to_string(SipStackFields::cseqNumber(call.invite) + 1) + " INVITE";
        osip_message_set_cseq(invite, cseq.c_str());
        char *uri = nullptr;
        osip_uri_to_str(invite->req_uri, &uri);
        const bool signed_ =
            uri && m_context.authentication->sign(invite, call.challenge, uri, m_context.builder->randomToken());
        osip_free(uri);
        if (!signed_) {
            osip_message_free(invite);
            giveUp.push_back(call.cid);
            continue;
        }
        ++call.authAttempts;
        // A copy is stored before startClient takes the message, so call.invite stays usable for
        // the next retry.
        call.setInvite(SipStackFields::copyOf(invite));
        const int tid = m_context.transactions->startClient(invite, SipStackTransactions::KindCallInvite, call.cid);
        if (tid > 0) {
            call.inviteTid = tid;
            call.keepRequest(tid, call.invite);
        } else {
            giveUp.push_back(call.cid);
        }
    }
    for (int cid : giveUp)
        if (SipStackCall *call = byCid(cid))
            release(*call);
    return OSIP_SUCCESS;
}

SipStackCall *SipStackCalls::byCid(int cid)
{
    auto it = m_calls.find(cid);
    return it == m_calls.end() ? nullptr : it->second.get();
}

// A did of 0 or less never matches any call.
SipStackCall *SipStackCalls::byDid(int did)
{
    for (auto &entry : m_calls)
        if (entry.second->did == did && did > 0)
            return entry.second.get();
    return nullptr;
}

// In an incoming request the To tag is our localTag. The From tag is checked only once the dialog
// knows a remote tag.
SipStackCall *SipStackCalls::byDialog(const osip_message *request)
{
    const std::string callId = SipStackFields::callIdText(request);
    const std::string toTag = SipStackFields::tagOf(request->to);
    const std::string fromTag = SipStackFields::tagOf(request->from);
    for (auto &entry : m_calls) {
        SipStackCall &call = *entry.second;
        if (call.callId != callId || call.localTag != toTag)
            continue;
        if (call.dialog && call.dialog->remote_tag && fromTag != call.dialog->remote_tag)
            continue;
        return &call;
    }
    return nullptr;
}

// An incoming call gets both a cid and a did at once, plus a random local tag. If the server
// transaction cannot start, the record is removed and no event is posted.
void SipStackCalls::onInvite(osip_event *evt)
{
    osip_message *m = evt->sip;
    auto call = std::make_unique<SipStackCall>();
    call->cid = m_context.newId();
    call->did = m_context.newId();
    call->outgoing = false;
    call->receivedMs = SipStackFields::nowMs();
    call->callId = SipStackFields::callIdText(m);
    call->localTag = m_context.builder->randomToken();
    call->setInvite(SipStackFields::copyOf(m));
    SipStackCall &ref = *call;
    m_calls[ref.cid] = std::move(call);
    const int tid = m_context.transactions->startServer(evt, SipStackTransactions::KindCallInvite, ref.cid);
    if (tid <= 0) {
        m_calls.erase(ref.cid);
        return;
    }
    ref.inviteTid = tid;
    ref.keepRequest(tid, ref.invite);
    // 100 Trying at once stops the caller's retransmissions while the
    // application decides.
    osip_transaction *tr = m_context.transactions->find(tid);
    osip_message *trying = m_context.builder->newResponse(ref.invite, 100, std::string());
    if (tr && trying)
        m_context.transactions->sendAnswerOn(tr, trying);
    m_context.post(SipStackEventType::CallInvite, 0, ref.cid, ref.did, tid, ref.invite, nullptr);
}

// A CANCEL is answered in its own server transaction: 481 when no incoming INVITE matches,
// otherwise 200. The matched INVITE then gets 487, unless a final answer has already been sent.
void SipStackCalls::onCancel(osip_event *evt)
{
    osip_message_t *cancel = evt->sip;
    // The CANCEL names its INVITE by Call-ID, CSeq number and top Via branch.
    SipStackCall *target = nullptr;
    const std::string callId = SipStackFields::callIdText(cancel);
    auto *cancelVia = static_cast<osip_via_t *>(osip_list_get(&cancel->vias, 0));
    osip_generic_param_t *cancelBranch = nullptr;
    osip_via_param_get_byname(cancelVia, const_cast<char *>("branch"), &cancelBranch);
    for (auto &entry : m_calls) {
        SipStackCall &call = *entry.second;
        if (call.outgoing || call.callId != callId || !call.invite ||
            SipStackFields::cseqNumber(call.invite) != SipStackFields::cseqNumber(cancel))
            continue;
        auto *via = static_cast<osip_via_t *>(osip_list_get(&call.invite->vias, 0));
        osip_generic_param_t *branch = nullptr;
        osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch);
        const std::string a = cancelBranch && cancelBranch->gvalue ? cancelBranch->gvalue : "";
        const std::string b = branch && branch->gvalue ? branch->gvalue : "";
        if (a == b) {
            target = &call;
            break;
        }
    }
    // A transaction is started even for an unmatched CANCEL, so the 481 goes out through a
    // transaction.
    const int tid = m_context.transactions->startServer(evt, SipStackTransactions::KindMessageServer, 0);
    osip_transaction_t *cancelTr = m_context.transactions->find(tid);
    if (!cancelTr)
        return;
    if (!target) {
        if (osip_message_t *answer =
                m_context.builder->newResponse(cancelTr->orig_request, 481, m_context.builder->randomToken()))
            m_context.transactions->sendAnswerOn(cancelTr, answer);
        return;
    }
    if (osip_message_t *ok = m_context.builder->newResponse(cancelTr->orig_request, 200, target->localTag))
        m_context.transactions->sendAnswerOn(cancelTr, ok);
    if (target->finalSent)
        return;
    finishInvite(*target, 487);
    m_context.post(SipStackEventType::CallCancelled, 0, target->cid, target->did, target->inviteTid,
                   cancelTr->orig_request, nullptr);
    release(*target);
}

// Updates the dialog's remote CSeq and then dispatches on the method. A re-INVITE is passed to the
// application to answer, a BYE is answered and closes the call, and any other method is answered
// here with 200 or 501 and reported.
void SipStackCalls::onInDialogRequest(osip_event *evt, SipStackCall &call)
{
    osip_message_t *m = evt->sip;
    const bool invite = SipStackFields::methodIs(m, "INVITE");
    const int tid = m_context.transactions->startServer(evt, SipStackTransactions::KindCallServer, call.cid);
    osip_transaction_t *tr = m_context.transactions->find(tid);
    if (!tr)
        return;
    const osip_message_t *request = tr->orig_request;
    if (call.dialog)
        osip_dialog_update_osip_cseq_as_uas(call.dialog, const_cast<osip_message_t *>(request));
    if (invite) {
        call.keepRequest(tid, request);
        m_context.post(SipStackEventType::CallReinvite, 0, call.cid, call.did, tid, request, nullptr);
        return;
    }
    if (SipStackFields::methodIs(request, "BYE")) {
        if (osip_message_t *ok = m_context.builder->newResponse(request, 200, call.localTag))
            m_context.transactions->sendAnswerOn(tr, ok);
        // A BYE in the early dialog: the peer's INVITE still needs its
        // final answer, or its transaction would wait for ever.
        if (!call.outgoing && !call.finalSent)
            finishInvite(call, 487);
        call.setPending2xx(nullptr);
        if (call.dialog)
            osip_dialog_set_state(call.dialog, DIALOG_CLOSE);
        m_context.post(SipStackEventType::CallClosed, 0, call.cid, call.did, tid, request, nullptr);
        release(call);
        return;
    }
    // OPTIONS, INFO and UPDATE without an offer need nothing from the
    // application; anything else is not something this agent does.
    bool plain = SipStackFields::methodIs(request, "OPTIONS") || SipStackFields::methodIs(request, "INFO");
    // An UPDATE with a body counts as not plain, so it gets 501; an empty UPDATE gets 200.
    if (SipStackFields::methodIs(request, "UPDATE"))
        plain = osip_list_size(&request->bodies) == 0;
    if (osip_message_t *answer = m_context.builder->newResponse(request, plain ? 200 : 501, call.localTag))
        m_context.transactions->sendAnswerOn(tr, answer);
    m_context.post(SipStackEventType::CallMessageNew, 0, call.cid, call.did, tid, request, nullptr);
}

// Returns true only when the ACK was consumed here, which means it matched a 2xx being repeated
// with the same CSeq. False leaves the ACK to the caller.
bool SipStackCalls::onAck(const osip_message *ack)
{
    // Only an ACK for the 2xx we repeat belongs here; one for an error
    // answer goes to its INVITE transaction.
    SipStackCall *call = byDialog(ack);
    if (!call || !call->pending2xx || SipStackFields::cseqNumber(ack) != call->pending2xxCseq)
        return false;
    const int tid = call->pending2xxTid;
    call->setPending2xx(nullptr);
    if (call->dialog)
        osip_dialog_set_state(call->dialog, DIALOG_CONFIRMED);
    m_context.post(SipStackEventType::CallAck, 0, call->cid, call->did, tid, call->keptRequest(tid), nullptr, ack);
    return true;
}

// Matches by Call-ID and by the CSeq of the ACK stored for the call. A 2xx with no stored ACK is
// ignored.
void SipStackCalls::onStrayResponse(const osip_message *response)
{
    // A retransmitted 2xx for an INVITE whose transaction is over: its ACK
    // was lost, send it again.
    if (!MSG_IS_STATUS_2XX(response) || !SipStackFields::cseqMethodIs(response, "INVITE"))
        return;
    const std::string callId = SipStackFields::callIdText(response);
    for (auto &entry : m_calls) {
        SipStackCall &call = *entry.second;
        if (call.outgoing && call.callId == callId && call.ack &&
            SipStackFields::cseqNumber(call.ack) == SipStackFields::cseqNumber(response)) {
            std::string host;
            int port = 0;
            SipStackFields::requestDestination(call.ack, host, port);
            m_context.transactions->sendRaw(call.ack, host, port);
            return;
        }
    }
}

// For KindCallRequest, a BYE's final answer releases the call, and answers to a CANCEL are
// ignored. For the INVITE, each answer is kept; a tagged 1xx or 2xx creates the dialog and a did,
// a 1xx reports ringing or sends a pending CANCEL, a 2xx reports the answer or acknowledges and
// ends it, and an error ends the call unless it is a usable challenge.
void SipStackCalls::onAnswer(osip_transaction *tr, osip_message *response)
{
    const int tid = tr->transactionid;
    const int status = response->status_code;
    const intptr_t kind = SipStackTransactions::kindOf(tr);
    SipStackCall *call = byCid(SipStackTransactions::ownerOf(tr));
    if (!call)
        return;
    if (kind == SipStackTransactions::KindCallRequest) {
        const bool isBye = SipStackFields::methodIs(tr->orig_request, "BYE");
        const bool isCancel = SipStackFields::methodIs(tr->orig_request, "CANCEL");
        if (isBye) {
            if (status >= 200)
                release(*call);
            return;
        }
        if (isCancel)
            return;
        if (SipStackFields::methodIs(tr->orig_request, "INVITE") && MSG_IS_STATUS_2XX(response)) {
            // A re-INVITE of ours: acknowledge it here, the session goes on.
            call->keepResponse(tid, response);
            acknowledge(*call, response);
        }
        m_context.post(SipStackFields::callAnswerEvent(status, true), 0, call->cid, call->did, tid, tr->orig_request,
                       response);
        return;
    }
    if (kind != SipStackTransactions::KindCallInvite || call->released)
        return;

    call->keepResponse(tid, response);
    // A dialog needs the peer's tag, so untagged answers create none.
    const bool hasTag = !SipStackFields::tagOf(response->to).empty();
    if (hasTag && status > 100 && status < 300) {
        if (!call->dialog) {
            osip_dialog_t *dialog = nullptr;
            if (osip_dialog_init_as_uac(&dialog, response) == 0) {
                call->dialog = dialog;
                call->did = m_context.newId();
            }
        } else if (status >= 200) {
            osip_dialog_update_route_set_as_uac(call->dialog, response);
            osip_dialog_update_tag_as_uac(call->dialog, response);
        }
        if (call->dialog && status >= 200)
            osip_dialog_set_state(call->dialog, DIALOG_CONFIRMED);
    }
    if (status < 200) {
        // Ringing time is taken from the first provisional only, so the ring limit does not
        // restart with each 180 or 183.
        if (!call->provisional)
            call->ringingSinceMs = SipStackFields::nowMs();
        call->provisional = true;
        if (call->cancelWanted && !call->cancelSent) {
            sendCancel(*call, tr);
            return;
        }
        m_context.post(SipStackFields::callAnswerEvent(status, false), 0, call->cid, call->did, tid, tr->orig_request,
                       response);
        return;
    }
    if (status < 300) {
        call->answered = true;
        if (call->cancelWanted) {
            // Answered although we gave up: confirm and end it at once.
            acknowledge(*call, response);
            if (osip_message_t *bye = m_context.builder->newInDialogRequest(*call, "BYE")) {
                if (m_context.transactions->startClient(bye, SipStackTransactions::KindCallRequest, call->cid) > 0)
                    call->byeSent = true;
            }
            release(*call);
            return;
        }
        m_context.post(SipStackEventType::CallAnswered, 0, call->cid, call->did, tid, tr->orig_request, response);
        return;
    }
    // Final error. A challenge waits for automaticAction(); anything else
    // ends the call.
    m_context.post(SipStackFields::callAnswerEvent(status, false), 0, call->cid, call->did, tid, tr->orig_request,
                   response);
    // The error event is posted first. The call stays, waiting for automaticAction, only for a
    // readable 401/407 on a call not being cancelled.
    if ((status == 401 || status == 407) && !call->cancelWanted &&
        SipStackAuthentication::readChallenge(response, call->challenge))
        return;
    release(*call);
}

void SipStackCalls::onTimeout(osip_transaction *tr)
{
    const int tid = tr->transactionid;
    const intptr_t kind = SipStackTransactions::kindOf(tr);
    SipStackCall *call = byCid(SipStackTransactions::ownerOf(tr));
    if (!call)
        return;
    if (kind == SipStackTransactions::KindCallInvite) {
        // Timeouts from INVITE transactions that an authenticated retry has replaced, or from
        // calls already answered, are ignored.
        if (call->inviteTid != tid || call->released || call->answered)
            return;
        m_context.post(SipStackEventType::CallNoAnswer, 0, call->cid, call->did, tid, tr->orig_request, nullptr);
        release(*call);
        return;
    }
    if (kind == SipStackTransactions::KindCallRequest) {
        // A BYE nobody answers: the peer is gone.
        if (SipStackFields::methodIs(tr->orig_request, "BYE")) {
            release(*call);
        } else if (!SipStackFields::methodIs(tr->orig_request, "CANCEL")) {
            m_context.post(SipStackEventType::CallMessageRequestFailure, 0, call->cid, call->did, tid, tr->orig_request,
                           nullptr);
        }
    }
}

// The ACK is sent raw, without a transaction. It is kept only when building succeeded.
void SipStackCalls::acknowledge(SipStackCall &call, const osip_message *response)
{
    if (osip_message *ack = m_context.builder->newAck(call, SipStackFields::cseqNumber(response))) {
        std::string host;
        int port = 0;
        SipStackFields::requestDestination(ack, host, port);
        m_context.transactions->sendRaw(ack, host, port);
        call.setAck(ack);
    }
}

void SipStackCalls::onRequestEnded(int cid)
{
    // A released call waiting only for its BYE to finish can go now.
    SipStackCall *call = byCid(cid);
    if (call && call->released && !m_context.transactions->callRequestRunning(cid))
        m_calls.erase(cid);
}

// Returns the milliseconds until the earliest 2xx resend, 2xx give-up or ring deadline, capped by
// capMs. The result can be negative when a deadline has already passed.
int64_t SipStackCalls::nextTimerMs(int64_t now, int64_t capMs) const
{
    int64_t wait = capMs;
    for (auto &entry : m_calls) {
        const SipStackCall &call = *entry.second;
        if (call.pending2xx) {
            const int64_t due = std::min(call.next2xxMs, call.giveUp2xxMs) - now;
            if (due < wait)
                wait = due;
        }
        const int64_t ringDue = ringDueMs(call);
        if (ringDue != INT64_MAX && ringDue - now < wait)
            wait = ringDue - now;
    }
    return wait;
}

void SipStackCalls::runTimers(int64_t now)
{
    runRingTimers(now);
    std::vector<int> lost;
    for (auto &entry : m_calls) {
        SipStackCall &call = *entry.second;
        if (!call.pending2xx)
            continue;
        if (now >= call.giveUp2xxMs) {
            lost.push_back(call.cid);
            continue;
        }
        if (now >= call.next2xxMs) {
            m_context.transactions->sendRaw(call.pending2xx, call.pending2xxHost, call.pending2xxPort);
            // The interval doubles up to T2. For example, with t1Ms 500 and t2Ms 4000 the repeats
            // come after 500, 1000, 2000, 4000, 4000 ms.
            call.interval2xxMs = std::min(call.interval2xxMs * 2, m_context.config.t2Ms);
            call.next2xxMs = now + call.interval2xxMs;
        }
    }
    // No ACK for our 2xx within 64*T1: the session is confirmed and then
    // ended at once with BYE.
    for (int cid : lost) {
        SipStackCall *call = byCid(cid);
        if (!call)
            continue;
        call->setPending2xx(nullptr);
        if (call->dialog && !call->byeSent) {
            osip_message_t *bye = m_context.builder->newInDialogRequest(*call, "BYE");
            if (bye && m_context.transactions->startClient(bye, SipStackTransactions::KindCallRequest, call->cid) > 0)
                call->byeSent = true;
        }
        release(*call);
    }
}

// INT64_MAX means no deadline. Once a CANCEL has been sent, the deadline is cancelGiveUpMs; before
// that, it is the ring limit counted from the first provisional.
int64_t SipStackCalls::ringDueMs(const SipStackCall &call) const
{
    if (!call.outgoing || call.answered || call.released)
        return INT64_MAX;
    if (call.cancelSent)
        return call.cancelGiveUpMs;
    if (call.provisional && !call.cancelWanted)
        return call.ringingSinceMs + m_context.config.inviteRingLimitMs;
    return INT64_MAX;
}

void SipStackCalls::runRingTimers(int64_t now)
{
    // cids are collected first because release may erase calls while m_calls is being iterated.
    std::vector<int> ringing, abandoned;
    for (auto &entry : m_calls) {
        const SipStackCall &call = *entry.second;
        if (now < ringDueMs(call))
            continue;
        if (call.cancelSent)
            abandoned.push_back(call.cid);
        else
            ringing.push_back(call.cid);
    }
    for (int cid : ringing) {
        SipStackCall *call = byCid(cid);
        osip_transaction_t *tr = m_context.transactions->find(call->inviteTid);
        m_context.post(SipStackEventType::CallNoAnswer, 0, call->cid, call->did, call->inviteTid,
                       tr ? tr->orig_request : call->invite, nullptr);
        call->cancelWanted = true;
        sendCancel(*call, tr);
        // If no CANCEL could be sent (no INVITE transaction, or no message could be built), the
        // call is released at once.
        if (!call->cancelSent)
            release(*call);
    }
    for (int cid : abandoned) {
        SipStackCall *call = byCid(cid);
        // A peer that never finished the cancelled INVITE has its transaction dropped before the
        // call is released.
        if (osip_transaction_t *tr = m_context.transactions->find(call->inviteTid))
            m_context.transactions->drop(tr);
        release(*call);
    }
}

// Incoming INVITEs unanswered for inviteAnswerLimitMs since arrival get a 408 and are released.
void SipStackCalls::sweepUnanswered(int64_t now)
{
    // Requests the application never answered must not hold their
    // transactions (and calls) for ever.
    std::vector<int> expired;
    for (auto &entry : m_calls) {
        SipStackCall &call = *entry.second;
        if (!call.outgoing && !call.finalSent && !call.released &&
            now - call.receivedMs >= m_context.config.inviteAnswerLimitMs)
            expired.push_back(call.cid);
    }
    for (int cid : expired) {
        SipStackCall *call = byCid(cid);
        finishInvite(*call, 408);
        release(*call);
    }
}

// finishInvite sets finalSent even when no transaction is left or no answer could be built, so no
// later path tries again.
void SipStackCalls::finishInvite(SipStackCall &call, int status)
{
    osip_transaction *tr = m_context.transactions->find(call.inviteTid);
    if (tr && call.invite) {
        if (osip_message *answer = m_context.builder->newResponse(call.invite, status, call.localTag))
            m_context.transactions->sendAnswerOn(tr, answer);
    }
    call.finalSent = true;
}

// Does nothing when a CANCEL was already sent or there is no INVITE transaction. The give-up
// deadline is set from the moment of sending.
void SipStackCalls::sendCancel(SipStackCall &call, osip_transaction *tr)
{
    if (call.cancelSent || !tr)
        return;
    if (osip_message_t *cancel = m_context.builder->newCancel(tr->orig_request)) {
        m_context.transactions->startClient(cancel, SipStackTransactions::KindCallRequest, call.cid);
        call.cancelSent = true;
        // The INVITE's 487 is due once the CANCEL is through; a peer that
        // never sends it does not hold the call (RFC 3261 9.1).
        call.cancelGiveUpMs = SipStackFields::nowMs() + 64LL * m_context.config.t1Ms;
    }
}

// Repeated calls do nothing. The CallReleased event goes out once, with tid 0 and no messages.
void SipStackCalls::release(SipStackCall &call)
{
    if (call.released)
        return;
    call.released = true;
    m_context.post(SipStackEventType::CallReleased, 0, call.cid, call.did, 0, nullptr, nullptr);
    // The record stays while a BYE of ours is still in flight (its answer
    // needs the dialog); it goes with that transaction's end.
    if (!m_context.transactions->callRequestRunning(call.cid))
        m_calls.erase(call.cid);
}
