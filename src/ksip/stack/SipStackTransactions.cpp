/*
 * Connects oSIP's four transaction state machines to the rest of the stack. Each datagram enters
 * through receive: keep-alives are skipped, and the message is parsed and checked for
 * Content-Length, form and version, with bad requests answered statelessly. What passes is handed
 * to its transaction or, when none matches, routed by method and To tag to the calls or the
 * requests part. Transactions made by startClient and startServer pass through adopt, which stores
 * an id, a kind and an owner id in oSIP's reserved slots and keys them in m_transactions. The
 * static callbacks reach this object through oSIP's application context and dispatch answers,
 * timeouts and kills by kind. Ended or dropped transactions wait in m_garbage until freeGarbage
 * frees them.
 */
#include "SipStackTransactions.h"

#include "SipStackCall.h"
#include "SipStackCalls.h"
#include "SipStackContext.h"
#include "SipStackFields.h"
#include "SipStackMessageBuilder.h"
#include "SipStackRegistrations.h"
#include "SipStackRequests.h"
#include "SipStackTransport.h"

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osip2/osip_time.h>
#include <osipparser2/osip_parser.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

namespace {

// oSIP's parser tables are set up by osip_init; two stacks starting at
// once must not set them up concurrently.
std::mutex &osipInitLock()
{
    // A function-local static is built once, even when several threads call this at the same time,
    // and init and release of every instance share it.
    static std::mutex lock;
    return lock;
}

} // namespace

intptr_t SipStackTransactions::kindOf(const osip_transaction *tr)
{
    // adopt stored the Kind as a pointer-sized integer; a transaction that never went through
    // adopt reads back as 0, which matches no Kind.
    return reinterpret_cast<intptr_t>(tr->reserved1);
}

int SipStackTransactions::ownerOf(const osip_transaction *tr)
{
    // adopt stored an int here, so narrowing back to int loses nothing.
    return static_cast<int>(reinterpret_cast<intptr_t>(tr->reserved2));
}

SipStackTransactions *SipStackTransactions::owner(osip_transaction *tr)
{
    // init stores this object as the application context of the osip_t that tr->config points to.
    return static_cast<SipStackTransactions *>(osip_get_application_context(static_cast<osip_t *>(tr->config)));
}

int SipStackTransactions::sendCallback(osip_transaction *tr, osip_message *message, char *host, int port, int)
{
    SipStackTransactions *self = owner(tr);
    // Without a host there is nowhere to send. Any negative result from sendRaw becomes -1 and a
    // success becomes 0.
    if (!self || !host)
        return -1;
    return self->sendRaw(message, host, port) < 0 ? -1 : 0;
}

void SipStackTransactions::messageCallback(int type, osip_transaction *tr, osip_message *message)
{
    if (SipStackTransactions *self = owner(tr))
        self->onMessage(type, tr, message);
}

void SipStackTransactions::killedCallback(int, osip_transaction *tr)
{
    if (SipStackTransactions *self = owner(tr))
        self->onKilled(tr);
}

void SipStackTransactions::transportErrorCallback(int, osip_transaction *tr, int)
{
    // A transport error is handled exactly like a timeout, which is the path failRequestsTo relies
    // on.
    if (SipStackTransactions *self = owner(tr))
        self->onTimeout(tr);
}

SipStackTransactions::SipStackTransactions(SipStackContext &context)
    : m_context(context)
{
}

int SipStackTransactions::init()
{
    // A second init on the same context is refused instead of leaking the first oSIP instance.
    if (m_context.osip)
        return OSIP_WRONG_STATE;
    {
        std::lock_guard<std::mutex> once(osipInitLock());
        if (osip_init(&m_context.osip) != 0) {
            // Left null on failure so later calls see no stack and init can be tried again.
            m_context.osip = nullptr;
            return OSIP_UNDEFINED_ERROR;
        }
    }
    // The callbacks receive only the transaction, so this pointer is how owner() finds the
    // instance.
    osip_set_application_context(m_context.osip, this);
    osip_set_cb_send_message(m_context.osip, &SipStackTransactions::sendCallback);
    // Every message, kill and transport-error type goes to the same forwarder; onMessage then
    // picks the types it handles.
    for (int type = 0; type < OSIP_MESSAGE_CALLBACK_COUNT; ++type)
        osip_set_message_callback(m_context.osip, type, &SipStackTransactions::messageCallback);
    for (int type = 0; type < OSIP_KILL_CALLBACK_COUNT; ++type)
        osip_set_kill_transaction_callback(m_context.osip, type, &SipStackTransactions::killedCallback);
    for (int type = 0; type < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++type)
        osip_set_transport_error_callback(m_context.osip, type, &SipStackTransactions::transportErrorCallback);
    return OSIP_SUCCESS;
}

void SipStackTransactions::release()
{
    if (!m_context.osip)
        return;
    // Live transactions are queued and freed before osip_release runs, and the map is emptied so
    // no id still points at freed memory.
    for (auto &entry : m_transactions)
        m_garbage.push_back(entry.second);
    m_transactions.clear();
    freeGarbage();
    {
        // Taken here as well, so one stack's release never overlaps another stack's osip_init.
        std::lock_guard<std::mutex> once(osipInitLock());
        osip_release(m_context.osip);
    }
    m_context.osip = nullptr;
}

void SipStackTransactions::receive(const char *data, size_t length, const std::string &fromIp, int fromPort)
{
    // The events the message raises name its sender.
    m_context.datagramIp = fromIp;
    m_context.datagramPort = fromPort;
    receiveMessage(data, length, fromIp, fromPort);
    // Cleared afterwards so events raised later, by timers, do not carry the sender of an earlier
    // datagram.
    m_context.datagramIp.clear();
    m_context.datagramPort = 0;
}

void SipStackTransactions::receiveMessage(const char *data, size_t length, const std::string &fromIp, int fromPort)
{
    // Keep-alives (CRLF) carry nothing.
    size_t i = 0;
    // For example, "\r\n\r\n" with length 4 leaves i at 4 and returns. An empty datagram also
    // returns at once, and neither case counts as rejected.
    while (i < length && (data[i] == '\r' || data[i] == '\n'))
        ++i;
    if (i == length)
        return;
    osip_event_t *evt = osip_parse(data, length);
    // A datagram that does not parse is counted but gets no answer, since there is nothing to
    // address one to.
    if (!evt || !evt->sip) {
        if (evt)
            osip_event_free(evt);
        ++m_context.rejected;
        return;
    }
    osip_message_t *m = evt->sip;
    // A body must be exactly as long as Content-Length says (UDP carries no
    // stream to wait for the rest).
    bool lengthOk = true;
    size_t bodyBytes = 0;
    // Sums the lengths of every body part, so the comparison further down uses the parsed total.
    for (int b = 0; b < osip_list_size(&m->bodies); ++b) {
        auto *body = static_cast<osip_body_t *>(osip_list_get(&m->bodies, b));
        if (body)
            bodyBytes += body->length;
    }
    if (m->content_length && m->content_length->value) {
        char *end = nullptr;
        // Rejects trailing characters, a leading '-' (which strtoul would accept and wrap) and a
        // value larger than the whole datagram. A 250-byte datagram declaring 300 fails, and so
        // does a single 120-byte body declaring 100.
        const unsigned long declared = std::strtoul(m->content_length->value, &end, 10);
        if (*end != '\0' || m->content_length->value[0] == '-' || declared > length)
            lengthOk = false;
        else if (osip_list_size(&m->bodies) <= 1 && declared != bodyBytes)
            lengthOk = false;
    }
    // A malformed message counts as rejected; only a non-ACK request with Via, Call-ID, From, To
    // and CSeq has enough to build a 400 from.
    if (!SipStackFields::wellFormed(m) || !lengthOk) {
        ++m_context.rejected;
        if (MSG_IS_REQUEST(m) && !SipStackFields::methodIs(m, "ACK") && osip_list_size(&m->vias) >= 1 && m->call_id &&
            m->from && m->to && m->cseq) {
            // The top Via gets the source address so the 400 goes back to where the datagram
            // actually came from.
            osip_message_fix_last_via_header(m, fromIp.c_str(), fromPort);
            sendStatelessResponse(m, 400);
        }
        osip_event_free(evt);
        return;
    }
    // Done before matching, so every answer sent on a transaction also goes to the real source.
    if (MSG_IS_REQUEST(m))
        osip_message_fix_last_via_header(m, fromIp.c_str(), fromPort);
    // An ACK is never answered, here or for a malformed message, since ACK takes no response.
    if (!m->sip_version || strcasecmp(m->sip_version, "SIP/2.0") != 0) {
        ++m_context.rejected;
        if (MSG_IS_REQUEST(m) && !SipStackFields::methodIs(m, "ACK"))
            sendStatelessResponse(m, 505);
        osip_event_free(evt);
        return;
    }

    // The calls part sees the ACK first; if it does not claim it, the INVITE transaction gets it,
    // and the event is freed when neither takes it.
    if (MSG_IS_REQUEST(m) && SipStackFields::methodIs(m, "ACK")) {
        // An ACK for a 2xx belongs to the dialog; one for an error answer
        // to its INVITE transaction.
        if (m_context.calls->onAck(m)) {
            osip_event_free(evt);
            return;
        }
        if (osip_find_transaction_and_add_event(m_context.osip, evt) != 0)
            osip_event_free(evt);
        return;
    }
    // When a transaction matches, it owns the event, so it must not be freed here.
    if (osip_find_transaction_and_add_event(m_context.osip, evt) == 0)
        return;
    if (MSG_IS_RESPONSE(m)) {
        // A response that matches no transaction is handed to the calls part and then freed here.
        m_context.calls->onStrayResponse(m);
        osip_event_free(evt);
        return;
    }
    // Only requests that match no running transaction reach this point.
    handleNewRequest(evt);
}

void SipStackTransactions::handleNewRequest(osip_event *evt)
{
    osip_message_t *m = evt->sip;
    if (SipStackFields::methodIs(m, "CANCEL")) {
        // CANCEL goes to the calls part together with the event.
        m_context.calls->onCancel(evt);
        return;
    }
    const bool hasToTag = !SipStackFields::tagOf(m->to).empty();
    // With statelessRegister set, a REGISTER outside a dialog gets no transaction at all; its
    // event is freed here.
    if (!hasToTag && m_context.config.statelessRegister && SipStackFields::methodIs(m, "REGISTER")) {
        m_context.requests->onStatelessRequest(m);
        osip_event_free(evt);
        return;
    }
    // The limit applies only to requests without a To tag, and a maxTransactions of 0 or less
    // turns it off. For example, with a limit of 1000 and 1000 tracked transactions, the next new
    // request gets a 503.
    if (!hasToTag && m_context.config.maxTransactions > 0 &&
        m_transactions.size() >= static_cast<size_t>(m_context.config.maxTransactions)) {
        sendStatelessResponse(m, 503);
        osip_event_free(evt);
        return;
    }
    if (hasToTag) {
        SipStackCall *call = m_context.calls->byDialog(m);
        // A To tag names a dialog; when no call matches it, the answer is 481.
        if (!call) {
            sendStatelessResponse(m, 481);
            osip_event_free(evt);
            return;
        }
        m_context.calls->onInDialogRequest(evt, *call);
        return;
    }
    if (SipStackFields::methodIs(m, "INVITE")) {
        m_context.calls->onInvite(evt);
        return;
    }
    if (SipStackFields::methodIs(m, "BYE")) {
        // A BYE without a To tag cannot belong to any dialog, so it gets 481 with no transaction.
        sendStatelessResponse(m, 481);
        osip_event_free(evt);
        return;
    }
    // Every other out-of-dialog request goes to the requests part along with its event.
    m_context.requests->onNewRequest(evt);
}

int SipStackTransactions::startClient(osip_message *request, Kind kind, int ownerId)
{
    if (!m_context.osip || !m_context.running) {
        // The request is freed on each failure path, so the caller never frees it after passing it
        // in.
        osip_message_free(request);
        return OSIP_WRONG_STATE;
    }
    // INVITE gets an INVITE client machine; every other method gets a non-INVITE one.
    const osip_fsm_type_t type = SipStackFields::methodIs(request, "INVITE") ? ICT : NICT;
    osip_transaction_t *tr = nullptr;
    if (osip_transaction_init(&tr, type, m_context.osip, request) != 0) {
        osip_message_free(request);
        return OSIP_UNDEFINED_ERROR;
    }
    // adopt runs before the event is queued, so the timers and the stack's id are in place when
    // oSIP executes the send.
    const int tid = adopt(tr, kind, ownerId);
    osip_event_t *evt = osip_new_outgoing_sipmessage(request);
    evt->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, evt);
    m_context.transport->wake();
    return tid;
}

int SipStackTransactions::startServer(osip_event *evt, Kind kind, int ownerId)
{
    // oSIP picks the server machine from the request's method; on failure the event is freed here,
    // as the event is taken.
    osip_transaction_t *tr = osip_create_transaction(m_context.osip, evt);
    if (!tr) {
        osip_event_free(evt);
        return OSIP_UNDEFINED_ERROR;
    }
    const int tid = adopt(tr, kind, ownerId);
    // The creation time in milliseconds is kept in reserved3, where sweepUnanswered reads it to
    // age the transaction.
    tr->reserved3 = reinterpret_cast<void *>(static_cast<intptr_t>(SipStackFields::nowMs()));
    evt->transactionid = tid;
    osip_transaction_add_event(tr, evt);
    // The transaction takes the request when it runs the event; run it now
    // so orig_request is set for the caller.
    osip_ist_execute(m_context.osip);
    osip_nist_execute(m_context.osip);
    return tid;
}

int SipStackTransactions::adopt(osip_transaction *tr, Kind kind, int ownerId)
{
    applyTimers(tr);
    // oSIP's own id is replaced by one from the context; it is both the key in m_transactions and
    // the value returned.
    const int tid = m_context.newId();
    tr->transactionid = tid;
    tr->reserved1 = reinterpret_cast<void *>(static_cast<intptr_t>(kind));
    tr->reserved2 = reinterpret_cast<void *>(static_cast<intptr_t>(ownerId));
    m_transactions[tid] = tr;
    return tid;
}

// Replaces oSIP's default lengths with the configured ones. With t1Ms 500, timer A is 500 ms, and
// B, D, F, H and J are each 32000 ms.
void SipStackTransactions::applyTimers(osip_transaction *tr)
{
    struct timeval now;
    osip_gettimeofday(&now, nullptr);
    // Sets a start slot to now plus ms, so the slot holds the moment the timer comes due.
    auto at = [&now](struct timeval &slot, int ms) {
        slot = now;
        add_gettimeofday(&slot, ms);
    };
    const int t1 = m_context.config.t1Ms;
    if (tr->ict_context) {
        tr->ict_context->timer_a_length = t1;
        at(tr->ict_context->timer_a_start, t1);
        tr->ict_context->timer_b_length = 64 * t1;
        at(tr->ict_context->timer_b_start, 64 * t1);
        // With t1Ms at 0, the other lengths become 0, but timer D stays at 1 ms.
        tr->ict_context->timer_d_length = std::max(64 * t1, 1);
    }
    if (tr->nict_context) {
        tr->nict_context->timer_e_length = t1;
        at(tr->nict_context->timer_e_start, t1);
        tr->nict_context->timer_f_length = 64 * t1;
        at(tr->nict_context->timer_f_start, 64 * t1);
        // Timer K only absorbs repeated final answers; an answer that
        // matches no transaction is dropped the same way, so a finished
        // non-INVITE client transaction ends at once. (oSIP keeps its
        // transactions in lists it scans per message: thousands lingering
        // for T4 under REGISTER load cost more than the messages.)
        tr->nict_context->timer_k_length = 0;
    }
    if (tr->ist_context) {
        tr->ist_context->timer_g_length = t1;
        tr->ist_context->timer_h_length = 64 * t1;
        tr->ist_context->timer_i_length = m_context.config.t4Ms;
    }
    if (tr->nist_context)
        tr->nist_context->timer_j_length = 64 * t1;
}

int SipStackTransactions::sendAnswerOn(osip_transaction *tr, osip_message *answer)
{
    // Every answer sent on a transaction gets the stack's User-Agent.
    osip_message_set_user_agent(answer, m_context.builder->userAgent().c_str());
    osip_event_t *evt = osip_new_outgoing_sipmessage(answer);
    evt->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, evt);
    m_context.transport->wake();
    return OSIP_SUCCESS;
}

int SipStackTransactions::sendRaw(osip_message *message, const std::string &host, int port)
{
    if (!m_context.transport)
        return -1;
    char *buffer = nullptr;
    size_t length = 0;
    // The message is serialised into an oSIP buffer, which is freed after the send whatever the
    // transport returns.
    if (osip_message_to_str(message, &buffer, &length) != 0 || !buffer)
        return -1;
    const int sent = m_context.transport->send(host, port, buffer, length);
    osip_free(buffer);
    return sent;
}

void SipStackTransactions::sendStatelessResponse(const osip_message *request, int status)
{
    osip_message_t *response = m_context.builder->newResponse(request, status, m_context.builder->randomToken());
    if (!response)
        return;
    osip_message_set_user_agent(response, m_context.builder->userAgent().c_str());
    char *host = nullptr;
    // 5060 stays as the port unless osip_response_get_destination sets one from the top Via.
    int port = 5060;
    osip_response_get_destination(response, &host, &port);
    // Without a destination host nothing is sent; the response is freed in either case.
    if (host) {
        sendRaw(response, host, port);
        osip_free(host);
    }
    osip_message_free(response);
}

osip_transaction *SipStackTransactions::find(int tid) const
{
    auto it = m_transactions.find(tid);
    return it == m_transactions.end() ? nullptr : it->second;
}

osip_transaction *SipStackTransactions::answerable(int tid, bool invite, int &error) const
{
    osip_transaction_t *tr = find(tid);
    const intptr_t kind = tr ? kindOf(tr) : 0;
    // An INVITE must sit on a server INVITE machine whose call still exists. Anything else must be
    // a non-INVITE server transaction of KindMessageServer. A missing orig_request counts as not
    // found too.
    const bool right = tr && tr->orig_request &&
                       (invite ? tr->ctx_type == IST && m_context.calls->byCid(ownerOf(tr)) != nullptr
                               : tr->ctx_type == NIST && kind == KindMessageServer);
    if (!right) {
        error = OSIP_NOTFOUND;
        return nullptr;
    }
    // Once a final answer has gone out, further answers are refused with OSIP_WRONG_STATE. Every
    // path sets error.
    const bool answered = invite ? (tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED ||
                                    tr->state == IST_TERMINATED)
                                 : (tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED);
    if (answered) {
        error = OSIP_WRONG_STATE;
        return nullptr;
    }
    error = OSIP_SUCCESS;
    return tr;
}

void SipStackTransactions::drop(osip_transaction *tr)
{
    // The transaction leaves both the map and oSIP's lists at once but is freed only by
    // freeGarbage.
    m_transactions.erase(tr->transactionid);
    osip_remove_transaction(m_context.osip, tr);
    m_garbage.push_back(tr);
}

int64_t SipStackTransactions::nextTimerMs(int64_t capMs) const
{
    int64_t wait = capMs;
    if (m_context.osip) {
        struct timeval tv;
        // Preset to 1 s before oSIP is asked for its nearest timer.
        tv.tv_sec = 1;
        tv.tv_usec = 0;
        osip_timers_gettimeout(m_context.osip, &tv);
        // Microseconds round up, so the poll never wakes before the timer is due: 1 s and 1500 us
        // give 1000 + 2 = 1002 ms.
        const int64_t osipMs = static_cast<int64_t>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
        if (osipMs < wait)
            wait = osipMs;
    }
    return wait;
}

void SipStackTransactions::runTimers()
{
    if (!m_context.osip)
        return;
    // Timers first, because firing timers queue events that runEvents then executes.
    osip_timers_ict_execute(m_context.osip);
    osip_timers_ist_execute(m_context.osip);
    osip_timers_nict_execute(m_context.osip);
    osip_timers_nist_execute(m_context.osip);
    runEvents();
}

void SipStackTransactions::runEvents()
{
    // Handlers may queue further events on transactions (an answer to a
    // received request, a CANCEL after a provisional): run until quiet.
    for (int pass = 0; pass < 4; ++pass) {
        const int work = osip_ict_execute(m_context.osip) + osip_ist_execute(m_context.osip) +
            osip_nict_execute(m_context.osip) + osip_nist_execute(m_context.osip);
        if (work == 0)
            break;
    }
}

void SipStackTransactions::sweepUnanswered(int64_t now)
{
    // An out-of-dialog request left unanswered past 64*T1: its sender has
    // given up, so the transaction goes without an answer.
    std::vector<osip_transaction_t *> stale;
    for (auto &entry : m_transactions) {
        osip_transaction_t *tr = entry.second;
        // Only out-of-dialog server transactions still in pre-trying or trying, meaning no answer
        // has been sent, qualify.
        if (tr->ctx_type != NIST || kindOf(tr) != KindMessageServer ||
            (tr->state != NIST_PRE_TRYING && tr->state != NIST_TRYING))
            continue;
        const int64_t born = static_cast<int64_t>(reinterpret_cast<intptr_t>(tr->reserved3));
        // With t1Ms 500, a transaction born at 10000 ms is dropped once now reaches 42000, since
        // 32000 >= 32000.
        if (now - born >= 64LL * m_context.config.t1Ms)
            stale.push_back(tr);
    }
    // Collected first and dropped afterwards, because drop erases from m_transactions, which the
    // loop above walks.
    for (osip_transaction_t *tr : stale)
        drop(tr);
}

void SipStackTransactions::failRequestsTo(const std::string &host)
{
    if (!m_context.osip)
        return;
    // The transaction's retransmission timer is made due: its resend then
    // meets the failed name and oSIP ends the transaction through the
    // transport-error callback, which raises the request's failure event.
    struct timeval now;
    osip_gettimeofday(&now, nullptr);
    for (auto &entry : m_transactions) {
        osip_transaction_t *tr = entry.second;
        if (tr->ctx_type == ICT && tr->state == ICT_CALLING && tr->ict_context &&
            tr->ict_context->destination && strcasecmp(tr->ict_context->destination, host.c_str()) == 0) {
            // Setting the start to now makes timer A due at once, since applyTimers stores due
            // times in these slots. Only transactions still retransmitting are touched, and the
            // host is compared case-insensitively.
            tr->ict_context->timer_a_start = now;
        } else if (tr->ctx_type == NICT && (tr->state == NICT_TRYING || tr->state == NICT_PROCEEDING) &&
                   tr->nict_context && tr->nict_context->destination &&
                   strcasecmp(tr->nict_context->destination, host.c_str()) == 0) {
            tr->nict_context->timer_e_start = now;
        }
    }
}

void SipStackTransactions::freeGarbage()
{
    while (!m_garbage.empty()) {
        // Freed in the order they were queued; each pointer is taken off the queue before it is
        // freed.
        osip_transaction_t *tr = m_garbage.front();
        m_garbage.pop_front();
        osip_transaction_free(tr);
    }
}

void SipStackTransactions::onMessage(int type, osip_transaction *tr, osip_message *message)
{
    switch (type) {
    case OSIP_ICT_STATUS_1XX_RECEIVED:
    case OSIP_ICT_STATUS_2XX_RECEIVED:
    case OSIP_ICT_STATUS_3XX_RECEIVED:
    case OSIP_ICT_STATUS_4XX_RECEIVED:
    case OSIP_ICT_STATUS_5XX_RECEIVED:
    case OSIP_ICT_STATUS_6XX_RECEIVED:
    case OSIP_NICT_STATUS_1XX_RECEIVED:
    case OSIP_NICT_STATUS_2XX_RECEIVED:
    case OSIP_NICT_STATUS_3XX_RECEIVED:
    case OSIP_NICT_STATUS_4XX_RECEIVED:
    case OSIP_NICT_STATUS_5XX_RECEIVED:
    case OSIP_NICT_STATUS_6XX_RECEIVED:
        onAnswer(tr, message);
        break;
    case OSIP_ICT_STATUS_2XX_RECEIVED_AGAIN:
        // A repeated 2xx to an INVITE goes to the calls part the same way as a response that
        // matches no transaction.
        m_context.calls->onStrayResponse(message);
        break;
    case OSIP_ICT_STATUS_TIMEOUT:
    case OSIP_NICT_STATUS_TIMEOUT:
        onTimeout(tr);
        break;
    // Every other callback type is ignored.
    default:
        break;
    }
}

void SipStackTransactions::onAnswer(osip_transaction *tr, osip_message *response)
{
    // The default branch covers every call kind and the server kinds, and also kind 0.
    switch (kindOf(tr)) {
    case KindRegister:
        m_context.registrations->onAnswer(tr, response);
        break;
    case KindMessage:
        m_context.requests->onAnswer(tr, response);
        break;
    default:
        m_context.calls->onAnswer(tr, response);
        break;
    }
}

void SipStackTransactions::onTimeout(osip_transaction *tr)
{
    switch (kindOf(tr)) {
    case KindRegister:
        m_context.registrations->onTimeout(tr);
        break;
    case KindMessage:
        m_context.requests->onTimeout(tr);
        break;
    default:
        m_context.calls->onTimeout(tr);
        break;
    }
}

void SipStackTransactions::onKilled(osip_transaction *tr)
{
    const int tid = tr->transactionid;
    auto it = m_transactions.find(tid);
    // A transaction that drop already erased and queued is not in the map, so a later kill cannot
    // queue it a second time.
    if (it == m_transactions.end() || it->second != tr)
        return;
    m_transactions.erase(it);
    m_garbage.push_back(tr);
    // Only requests sent inside a call report their end, to the call whose id is kept in
    // reserved2.
    if (kindOf(tr) == KindCallRequest)
        m_context.calls->onRequestEnded(ownerOf(tr));
}

bool SipStackTransactions::callRequestRunning(int cid) const
{
    // A linear scan over every tracked transaction, with no index by owner.
    for (const auto &entry : m_transactions)
        if (kindOf(entry.second) == KindCallRequest && ownerOf(entry.second) == cid)
            return true;
    return false;
}
