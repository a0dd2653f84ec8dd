#pragma once

#include <cstdint>
#include <map>
#include <memory>

struct osip_event;
struct osip_message;
struct osip_transaction;
struct sdp_message;
class SipStackCall;
class SipStackContext;

// Calls and their dialogs, both ways: the INVITE sessions by call id, the
// 2xx we repeat until its ACK and the ACK we repeat for each repeated 2xx,
// CANCEL, BYE, requests inside a dialog, the ring and answer limits, and
// the resending of challenged INVITEs with credentials.
//
// Not thread-safe: used under the stack lock.
class SipStackCalls
{
public:
    explicit SipStackCalls(SipStackContext &context);
    ~SipStackCalls();

    // See SipStack::callBuildInitialInvite and the methods after it.
    int buildInitialInvite(osip_message **invite, const char *to, const char *from, const char *route,
                           const char *subject);
    int sendInitialInvite(osip_message *invite);
    int buildAnswer(int tid, int status, osip_message **answer);
    int sendAnswer(int tid, int status, osip_message *answer);
    int buildAck(int did, osip_message **ack);
    int sendAck(int did, osip_message *ack);
    int buildRequest(int did, const char *method, osip_message **request);
    int sendRequest(int did, osip_message *request);
    int terminate(int cid);
    sdp_message *remoteSdp(int tid);
    // See SipStack::automaticAction.
    int automaticAction(int cid);
    void clear();
    bool empty() const { return m_calls.empty(); }

    SipStackCall *byCid(int cid);

    // The call whose dialog `request` belongs to (Call-ID and tags), or null.
    SipStackCall *byDialog(const osip_message *request);

    // From the transaction layer: a new INVITE from the peer, its CANCEL, a
    // request inside the dialog of `call` (each event taken); an ACK, which
    // is handled here (true) when it acknowledges the 2xx we repeat; a
    // repeated 2xx to an INVITE whose transaction is over (our ACK again).
    void onInvite(osip_event *evt);
    void onCancel(osip_event *evt);
    void onInDialogRequest(osip_event *evt, SipStackCall &call);
    bool onAck(const osip_message *ack);
    void onStrayResponse(const osip_message *response);
    // A transaction of a call got an answer, or none in time; a request
    // of ours inside a call ended.
    void onAnswer(osip_transaction *tr, osip_message *response);
    void onTimeout(osip_transaction *tr);
    void onRequestEnded(int cid);

    // When the call timers next act (2xx repeats and limits, ring limits),
    // at most `capMs` from `now`; and running them.
    int64_t nextTimerMs(int64_t now, int64_t capMs) const;
    void runTimers(int64_t now);
    // INVITEs the application left unanswered past the configured limit.
    void sweepUnanswered(int64_t now);

private:
    SipStackCall *byDid(int did);
    void release(SipStackCall &call);
    // Gives the peer's INVITE of `call` its final answer `status`.
    void finishInvite(SipStackCall &call, int status);
    // Cancels our ringing INVITE `tr` of `call` (once).
    void sendCancel(SipStackCall &call, osip_transaction *tr);
    // Sends the ACK for the 2xx `response` of our INVITE and keeps it.
    void acknowledge(SipStackCall &call, const osip_message *response);
    // When the ring timers next act on `call` (the ring limit of an
    // outgoing call ringing unanswered, or the give-up time of its
    // cancelled INVITE); INT64_MAX when they have nothing to do with it.
    int64_t ringDueMs(const SipStackCall &call) const;
    // Outgoing calls ringing past their limit, and cancelled INVITEs the
    // peer never finishes.
    void runRingTimers(int64_t now);

    SipStackContext &m_context;
    std::map<int, std::unique_ptr<SipStackCall>> m_calls;
};
