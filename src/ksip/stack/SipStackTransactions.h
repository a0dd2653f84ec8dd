#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

struct osip_event;
struct osip_message;
struct osip_transaction;
class SipStackContext;

// The transaction layer: oSIP's four state machines with our timer values,
// the transactions by id, what reaches them from the socket (parsing,
// checks, matching, and the routing of requests that start something new),
// and what oSIP reports back, handed to the part that owns the transaction.
//
// Not thread-safe: used under the stack lock.
class SipStackTransactions
{
public:
    // What a transaction belongs to (kept in its reserved1 slot; the
    // owner's id in reserved2).
    enum Kind : intptr_t {
        KindCallInvite = 1,    // the initial INVITE of a call, either direction
        KindCallRequest = 2,   // a request we sent inside a call (BYE, CANCEL, re-INVITE...)
        KindCallServer = 3,    // a request the peer sent inside a call
        KindRegister = 4,
        KindMessage = 5,       // a request we sent outside dialogs
        KindMessageServer = 6, // a request the peer sent outside dialogs
    };
    static intptr_t kindOf(const osip_transaction *tr);
    static int ownerOf(const osip_transaction *tr);

    explicit SipStackTransactions(SipStackContext &context);

    // Sets up oSIP (context.osip). 0, or an error when it cannot start.
    int init();
    // Frees every transaction and oSIP itself.
    void release();

    // Handles one datagram from fromIp:fromPort: keep-alives are skipped,
    // malformed messages counted and (requests) answered 400 or 505, the
    // rest matched to their transaction or, for new requests, handed to the
    // part they concern.
    void receive(const char *data, size_t length, const std::string &fromIp, int fromPort);

    // Starts a client transaction for `request` (taken), owned by `ownerId`
    // of `kind`. The transaction id, or an error.
    int startClient(osip_message *request, Kind kind, int ownerId);
    // Starts a server transaction for the request of `evt` (taken).
    int startServer(osip_event *evt, Kind kind, int ownerId);
    // Sends `answer` (taken) on the server transaction `tr`.
    int sendAnswerOn(osip_transaction *tr, osip_message *answer);
    // Sends a message outside any transaction. Bytes sent or -1.
    int sendRaw(osip_message *message, const std::string &host, int port);
    // Answers `request` with `status` without a transaction.
    void sendStatelessResponse(const osip_message *request, int status);

    osip_transaction *find(int tid) const;
    size_t count() const { return m_transactions.size(); }
    // True while a request of ours inside call `cid` (a BYE) is running.
    bool callRequestRunning(int cid) const;
    // A server transaction of `tid` still waiting for its final answer (an
    // INVITE of a call, or a request outside dialogs), else null with the
    // error to return.
    osip_transaction *answerable(int tid, bool invite, int &error) const;
    // Takes `tr` out of the stack and oSIP without an answer; it is freed
    // with the garbage.
    void drop(osip_transaction *tr);

    // How long until oSIP's next timer, at most `capMs`.
    int64_t nextTimerMs(int64_t capMs) const;
    // oSIP's timers, then the events they and the handlers queued.
    void runTimers();
    // Runs the transactions' queued events until none is left (bounded).
    void runEvents();
    // Requests outside dialogs the application left unanswered past 64*T1.
    void sweepUnanswered(int64_t now);
    // Requests to a host whose name failed to resolve fail now (oSIP's
    // transport-error path) instead of at their next retransmission.
    void failRequestsTo(const std::string &host);
    void freeGarbage();

private:
    // receive() once the sender is recorded for the events.
    void receiveMessage(const char *data, size_t length, const std::string &fromIp, int fromPort);
    // oSIP calls plain functions; these forward to the owner of the
    // transaction.
    static SipStackTransactions *owner(osip_transaction *tr);
    static int sendCallback(osip_transaction *tr, osip_message *message, char *host, int port, int socket);
    static void messageCallback(int type, osip_transaction *tr, osip_message *message);
    static void killedCallback(int type, osip_transaction *tr);
    static void transportErrorCallback(int type, osip_transaction *tr, int error);

    void handleNewRequest(osip_event *evt);
    // Gives a new transaction our timer values, an id and its owner.
    int adopt(osip_transaction *tr, Kind kind, int ownerId);
    void applyTimers(osip_transaction *tr);
    void onMessage(int type, osip_transaction *tr, osip_message *message);
    void onKilled(osip_transaction *tr);
    void onAnswer(osip_transaction *tr, osip_message *response);
    void onTimeout(osip_transaction *tr);

    SipStackContext &m_context;
    std::map<int, osip_transaction *> m_transactions;
    std::deque<osip_transaction *> m_garbage;
};
