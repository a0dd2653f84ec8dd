/*
 * Handles SIP requests outside dialogs, in both directions. Our requests and the application's
 * answers to peers' requests go through transactions. REGISTERs received without a transaction are
 * handled in the stateless part. Sent stateless final answers are kept in a deque with a key
 * index, so a retransmitted request gets the same bytes again. Requests raised to the application
 * but not yet answered are kept in a second map and queue, so a retransmission of one is dropped
 * instead of raising a second event. Both stores are pruned on each stateless request, by age (64
 * times T1) and by count.
 */
#include "SipStackRequests.h"

#include "SipStackContext.h"
#include "SipStackFields.h"
#include "SipStackMessageBuilder.h"
#include "SipStackTransactions.h"
#include "SipStackTransport.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

#include <strings.h>

SipStackRequests::SipStackRequests(SipStackContext &context)
    : m_context(context)
{
}

void SipStackRequests::clear()
{
    m_statelessAnswers.clear();
    m_statelessIndex.clear();
    m_statelessFirst = 0;
    m_statelessPending.clear();
    m_statelessPendingOrder.clear();
}

int SipStackRequests::buildRequest(osip_message **request, const char *method, const char *to, const char *from,
                                   const char *route)
{
    if (!request)
        return OSIP_BADPARAMETER;
    *request = nullptr;
    // The method check ignores case. INVITE, ACK and CANCEL are refused here because the call code
    // builds them.
    if (!method || !*method || strcasecmp(method, "INVITE") == 0 || strcasecmp(method, "ACK") == 0 ||
        strcasecmp(method, "CANCEL") == 0)
        return OSIP_BADPARAMETER;
    return m_context.builder->newDialogFreeRequest(method, to, from, route, request);
}

int SipStackRequests::sendRequest(osip_message *request)
{
    if (!request)
        return OSIP_BADPARAMETER;
    // Only INVITE and ACK are refused when sending, and the refused message is freed so ownership
    // always passes to this call.
    if (SipStackFields::methodIs(request, "INVITE") || SipStackFields::methodIs(request, "ACK")) {
        osip_message_free(request);
        return OSIP_BADPARAMETER;
    }
    return m_context.transactions->startClient(request, SipStackTransactions::KindMessage, 0);
}

int SipStackRequests::buildAnswer(int tid, int status, osip_message **answer)
{
    if (!answer)
        return OSIP_BADPARAMETER;
    *answer = nullptr;
    // 100 is refused here, unlike in buildStatelessAnswer, so a transaction's answers from the
    // application run from 101 to 699.
    if (status < 101 || status > 699)
        return OSIP_BADPARAMETER;
    int error = OSIP_SUCCESS;
    osip_transaction_t *tr = m_context.transactions->answerable(tid, false, error);
    if (!tr)
        return error;
    *answer = m_context.builder->newResponse(tr->orig_request, status, m_context.builder->randomToken());
    return *answer ? OSIP_SUCCESS : OSIP_NOMEM;
}

int SipStackRequests::sendAnswer(int tid, int status, osip_message *answer)
{
    if (!answer) {
        const int built = buildAnswer(tid, status, &answer);
        if (built != OSIP_SUCCESS)
            return built;
    }
    int error = OSIP_SUCCESS;
    // The transaction is looked up again, because a message the caller built earlier may be given
    // to a transaction that has since ended. That message is freed.
    osip_transaction_t *tr = m_context.transactions->answerable(tid, false, error);
    if (!tr) {
        osip_message_free(answer);
        return error;
    }
    return m_context.transactions->sendAnswerOn(tr, answer);
}

int SipStackRequests::buildStatelessAnswer(const osip_message *request, int status, osip_message **answer)
{
    if (!answer || !request || status < 100 || status > 699)
        return OSIP_BADPARAMETER;
    *answer = m_context.builder->newResponse(request, status, m_context.builder->randomToken());
    if (!*answer)
        return OSIP_NOMEM;
    // The User-Agent is set here, because newResponse adds none.
    osip_message_set_user_agent(*answer, m_context.builder->userAgent().c_str());
    return OSIP_SUCCESS;
}

int SipStackRequests::sendStatelessAnswer(const osip_message *request, int status, osip_message *answer)
{
    if (!answer) {
        const int built = buildStatelessAnswer(request, status, &answer);
        if (built != OSIP_SUCCESS)
            return built;
    }
    char *host = nullptr;
    int port = 5060;
    // The destination comes from the answer's top Via. Port 5060 stays in place when the Via gives
    // no port.
    osip_response_get_destination(answer, &host, &port);
    char *buffer = nullptr;
    size_t length = 0;
    int result = OSIP_UNDEFINED_ERROR;
    if (host && osip_message_to_str(answer, &buffer, &length) == 0 && buffer) {
        StatelessAnswer a;
        a.key = statelessKey(request);
        a.sentMs = SipStackFields::nowMs();
        a.host = host;
        a.port = port;
        a.text.assign(buffer, length);
        osip_free(buffer);
        // The answer is kept even if the transport fails to send it, so a retransmitted request
        // can still get it later.
        if (m_context.transport && m_context.transport->send(a.host, a.port, a.text.data(), a.text.size()) >= 0)
            result = OSIP_SUCCESS;
        // Final answers only: a provisional one does not end the request.
        if (MSG_IS_STATUS_1XX(answer) == 0) {
            // A final answer ends the pending state of its request. Its index entry gets the next
            // sequence number: with m_statelessFirst 10 and 3 answers kept, that is 13, found at
            // deque position 13 - 10 = 3.
            m_statelessPending.erase(a.key);
            m_statelessIndex[a.key] = m_statelessFirst + m_statelessAnswers.size();
            m_statelessAnswers.push_back(std::move(a));
        }
    }
    if (host)
        osip_free(host);
    // The answer is freed on every path, whether or not it was built here.
    osip_message_free(answer);
    return result;
}

void SipStackRequests::onNewRequest(osip_event *evt)
{
    const int tid = m_context.transactions->startServer(evt, SipStackTransactions::KindMessageServer, 0);
    // startServer takes the event, so nothing is posted when it returns no id.
    if (tid <= 0)
        return;
    osip_transaction *tr = m_context.transactions->find(tid);
    m_context.post(SipStackEventType::MessageNew, 0, 0, 0, tid, tr ? tr->orig_request : nullptr, nullptr);
}

void SipStackRequests::onStatelessRequest(osip_message *request)
{
    const int64_t now = SipStackFields::nowMs();
    // Answers are kept for 64 times T1, which is 32000 ms when T1 is 500 ms, as long as a server
    // transaction would absorb retransmissions.
    const int64_t keepMs = 64LL * m_context.config.t1Ms;
    while (!m_statelessAnswers.empty() &&
           (now - m_statelessAnswers.front().sentMs > keepMs || m_statelessAnswers.size() > 16384)) {
        auto it = m_statelessIndex.find(m_statelessAnswers.front().key);
        // The index entry goes only if it still points at the front. A newer answer with the same
        // key has already taken the entry over.
        if (it != m_statelessIndex.end() && it->second == m_statelessFirst)
            m_statelessIndex.erase(it);
        m_statelessAnswers.pop_front();
        ++m_statelessFirst;
    }
    // A request never answered is raised again when it comes again after
    // as long as an answer is kept (a server transaction lasts as long).
    while (!m_statelessPendingOrder.empty() &&
           (now - m_statelessPendingOrder.front().second > keepMs || m_statelessPendingOrder.size() > 16384)) {
        auto it = m_statelessPending.find(m_statelessPendingOrder.front().first);
        // The time is compared for the same reason: the key may have been answered, which erased
        // it, and then raised again, so this older queue entry must not remove the newer pending
        // one.
        if (it != m_statelessPending.end() && it->second == m_statelessPendingOrder.front().second)
            m_statelessPending.erase(it);
        m_statelessPendingOrder.pop_front();
    }
    const std::string key = statelessKey(request);
    auto it = m_statelessIndex.find(key);
    if (it != m_statelessIndex.end()) {
        // The stored sequence number minus the front's number gives the position in the deque.
        const StatelessAnswer &a = m_statelessAnswers[it->second - m_statelessFirst];
        if (m_context.transport)
            m_context.transport->send(a.host, a.port, a.text.data(), a.text.size());
        return;
    }
    // Sent again before the application answered it (a busy machine, or
    // a sender's short first timer): that answer will do for both.
    if (m_statelessPending.count(key))
        return;
    m_statelessPending[key] = now;
    m_statelessPendingOrder.emplace_back(key, now);
    // Tid 0 tells the application that the request has no transaction and needs a stateless
    // answer.
    m_context.post(SipStackEventType::MessageNew, 0, 0, 0, 0, request, nullptr);
}

std::string SipStackRequests::statelessKey(const osip_message *request)
{
    auto *via = static_cast<osip_via_t *>(osip_list_get(&request->vias, 0));
    osip_generic_param_t *branch = nullptr;
    if (via)
        osip_via_param_get_byname(via, const_cast<char *>("branch"), &branch);
    // The key is the Call-ID, the CSeq number and the top Via branch joined by "|", for example
    // "c1@h|2|b7". A request with no branch ends the key with an empty field.
    return SipStackFields::callIdText(request) + "|" + std::to_string(SipStackFields::cseqNumber(request)) + "|" +
           (branch && branch->gvalue ? branch->gvalue : "");
}

void SipStackRequests::onAnswer(osip_transaction *tr, osip_message *response)
{
    // The event type depends only on the status class. The transaction's request goes with the
    // event, so the application can match it.
    m_context.post(SipStackFields::messageAnswerEvent(response->status_code), 0, 0, 0, tr->transactionid,
                   tr->orig_request, response);
}

void SipStackRequests::onTimeout(osip_transaction *tr)
{
    m_context.post(SipStackEventType::MessageRequestFailure, 0, 0, 0, tr->transactionid, tr->orig_request, nullptr);
}
