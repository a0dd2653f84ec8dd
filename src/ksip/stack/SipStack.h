#pragma once

#include "SipStackConfig.h"
#include "SipStackEvent.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct osip_message;
struct sdp_message;
class SipStackAuthentication;
class SipStackCalls;
class SipStackContext;
class SipStackEventQueue;
class SipStackLoop;
class SipStackMessageBuilder;
class SipStackRegistrations;
class SipStackRequests;
class SipStackTransactions;
class SipStackTransport;

// The program's SIP user agent stack: transactions (oSIP's state machines),
// dialogs, registrations with digest authentication, INVITE sessions in both
// directions and an event queue, over one UDP socket. This class is the
// whole API; the work is done by one part per concern (SipStackLoop,
// SipStackTransactions, SipStackRegistrations, SipStackCalls,
// SipStackRequests, SipStackAuthentication, SipStackMessageBuilder,
// SipStackEventQueue) sharing a SipStackContext.
//
// Threads: the stack runs its own transport thread that owns the socket and
// every timer; it waits in poll() until a datagram, a call from another
// thread or the next timer is due. Every public method may be called from
// any thread. lock()/unlock() take the stack's recursive lock; a caller that
// needs several calls to act as one (build, then send) holds it around them.
// Every method also takes it itself, so a single call needs no lock.
// eventWait() never takes the stack lock: it may be called while another
// thread holds it.
//
// Results: methods returning int give 0 (or a positive id) on success and a
// negative oSIP error code (OSIP_BADPARAMETER, OSIP_NOTFOUND,
// OSIP_WRONG_STATE, OSIP_UNDEFINED_ERROR, ...) on failure. Messages handed to
// a send method belong to the stack from then on, whatever the result.
//
// Several stacks may live in one process; they share nothing.
class SipStack
{
public:
    explicit SipStack(const SipStackConfig &config = SipStackConfig());
    ~SipStack();  // quit()

    SipStack(const SipStack &) = delete;
    SipStack &operator=(const SipStack &) = delete;

    // ---- context ------------------------------------------------------

    // Prepares the transaction layer. 0, or an error when oSIP cannot start.
    int init();
    // Stops the transport thread, closes the socket and forgets every
    // registration, call and queued event. Sends nothing. Safe to repeat.
    void quit();
    // Sends at once, on the calling thread, the first transmission of
    // every request and answer queued so far (the transport thread may not
    // have run since): a stack about to quit calls this first so that its
    // last BYEs leave. Retransmissions and answers are not waited for.
    void flushOutgoing();

    // True when `port` can be bound on every IPv4 address for UDP (protocol
    // 17) or TCP (protocol 6). Port 0 or an unknown protocol: false.
    static bool findFreePort(int port, int protocol);

    // Opens the signalling socket and starts the transport thread. Only UDP
    // (17), IPv4 (family 2) and secure 0 are supported; anything else returns
    // OSIP_BADPARAMETER. `address` null or "" or "0.0.0.0" = every address.
    // Port 0 takes a free port (see listenPort()). Call once, after init().
    int listenAddr(int protocol, const char *address, int port, int family, int secure);

    // The bound port; 0 before listenAddr succeeded.
    int listenPort() const;

    // This host's IPv4 address: the first private address of an interface
    // that is up, else its first other address; "127.0.0.1" when none is up.
    // Never opens a connection.
    static std::string guessLocalIp(int family = 2);

    // Accepted for compatibility with account setup; has no effect (the
    // stack takes contact and Via addresses from the messages it builds and
    // from masqueradeContact). Returns 0.
    int addAccountInfo(const char *proxy, const char *natAddress, int natPort);

    // Our User-Agent header text; default from the configuration.
    void setUserAgent(const std::string &userAgent);

    // The address put in Via and in stack-built Contacts: the masquerade
    // address when set, else the listen address when it is a specific one,
    // else guessLocalIp(). setLocalAddress overrides the guess.
    void setLocalAddress(const std::string &address);
    std::string localAddress() const;

    void lock();
    void unlock();

    // The IPv4 addresses (dotted) `host` resolves to through the stack's
    // resolver; a dotted host is its own. A name that resolved before gives
    // its last addresses at once, and an expired answer is renewed in the
    // background. Only a name never resolved waits for its lookup, which
    // runs on the transport thread, up to `waitMs`. When that fails or
    // outlasts the wait: none. Returns how many. The caller must not hold
    // lock() (the transport thread needs it to go on).
    int resolveHost(const char *host, std::vector<std::string> &addresses, int waitMs);

    // ---- events ---------------------------------------------------------

    // The oldest queued event, waiting up to seconds + milliseconds for one;
    // null on time-out or after quit(). Dropping the pointer frees the event.
    SipStackEventPtr eventWait(int seconds, int milliseconds);
    // Ends a wait in eventWait() at once (the next one, when none waits):
    // how an event thread waiting for its next pass is told to stop.
    void interruptEventWait();

    // ---- authentication -------------------------------------------------

    // Forget every credential.
    int clearAuthenticationInfo();
    // Credentials for answering 401/407: user name, authentication user id
    // (the name sent in the Authorization; `user` when null/empty), password
    // or a precomputed `ha1` hex text, and the realm they apply to (null/"" =
    // any realm). Returns 0, OSIP_BADPARAMETER without a user or without both
    // password and ha1.
    int addAuthenticationInfo(const char *user, const char *userId, const char *password, const char *ha1,
                              const char *realm);
    // Resends, with credentials, every outgoing call INVITE whose last answer
    // was a 401/407 not yet retried. Each call is resent at most
    // config.maxAuthAttempts times; beyond that, or without matching
    // credentials, the call is given up (CallReleased). REGISTERs are not
    // touched (registerSendRegister retries them). With `cid` above 0 only
    // that call is looked at: the credentials held may be those of one
    // account only. Returns 0.
    int automaticAction(int cid = 0);

    // ---- registrations --------------------------------------------------

    // Creates a registration context: From/To = `from`, Request-URI =
    // `registrar`, Contact = `contact` (null: sip:<from user>@<local
    // address>:<listen port>), Expires = `expires`. Builds the first REGISTER
    // into *reg when reg is not null (the caller may add headers, then passes
    // it to registerSendRegister). Returns the registration id (> 0) or an
    // error.
    int registerBuildInitialRegister(const char *from, const char *registrar, const char *contact, int expires,
                                     osip_message **reg);
    // Builds the next REGISTER of a registration: new CSeq, new branch,
    // Authorization from the last challenge. expires < 0 keeps the current
    // value. OSIP_NOTFOUND for an unknown rid.
    int registerBuildRegister(int rid, int expires, osip_message **reg);
    // Sends `reg` (or, when null, a freshly built REGISTER of the
    // registration). OSIP_WRONG_STATE while a REGISTER of that rid is still
    // waiting for its final answer (so a caller's periodic resend never
    // stacks transactions towards a silent registrar).
    int registerSendRegister(int rid, osip_message *reg);
    // Forgets a registration (sends nothing; a pending REGISTER's answer is
    // then ignored). OSIP_NOTFOUND for an unknown rid.
    int registerRemove(int rid);
    // Later Contacts and Vias built by this stack carry this address and
    // port (as learnt from a registrar's received/rport). null/0 clears it.
    void masqueradeContact(const char *publicAddress, int port);

    // ---- calls ----------------------------------------------------------

    // Builds an INVITE: Request-URI and To = `to`, From = `from` (a tag is
    // added), optional Route, Subject when not null/empty, our Contact, Via
    // with ;rport, Max-Forwards 70, User-Agent. The caller may add a body
    // (osip_message_set_body / osip_message_set_content_type).
    int callBuildInitialInvite(osip_message **invite, const char *to, const char *from, const char *route,
                               const char *subject);
    // Sends an INVITE built above; returns the call id (> 0) or an error.
    int callSendInitialInvite(osip_message *invite);

    // Builds a response with `status` (101..699) to the INVITE or re-INVITE
    // transaction `tid` (our To tag, Contact for 1xx/2xx). OSIP_NOTFOUND for
    // an unknown tid, OSIP_WRONG_STATE when it was already answered finally.
    int callBuildAnswer(int tid, int status, osip_message **answer);
    // Sends `answer` (or, when null, a bodyless answer built with `status`).
    // A 2xx is retransmitted from T1 doubling up to T2 until its ACK arrives;
    // with no ACK after 64*T1 the stack sends BYE and raises CallReleased.
    int callSendAnswer(int tid, int status, osip_message *answer);

    // Builds the ACK for the 2xx of dialog `did`.
    int callBuildAck(int did, osip_message **ack);
    // Sends it (or, when null, a freshly built one). The stack sends the same
    // ACK again for every retransmission of that 2xx.
    int callSendAck(int did, osip_message *ack);

    // Builds a request inside dialog `did` ("INVITE" for a re-INVITE,
    // "OPTIONS", "INFO", "UPDATE", "BYE"...), with the dialog's next CSeq and
    // route set.
    int callBuildRequest(int did, const char *method, osip_message **request);
    // Sends it; returns the transaction id. Answers arrive as CallMessage*
    // events; a 2xx to a re-INVITE is acknowledged by the stack itself.
    int callSendRequest(int did, osip_message *request);

    // Ends a call: our unanswered outgoing INVITE is cancelled (CANCEL once a
    // provisional answer came; a 2xx arriving later is acknowledged and ended
    // with BYE); an incoming INVITE not answered finally gets 603 Decline; an
    // established dialog gets BYE. did 0 ends every dialog of the call.
    // CallReleased follows. OSIP_NOTFOUND for an unknown cid.
    int callTerminate(int cid, int did);

    // The peer's SDP of transaction `tid`: the body of the incoming request
    // for a transaction we answer, else of the last response received. Null
    // when there is none. Free with sdp_message_free.
    sdp_message *getRemoteSdp(int tid);

    // ---- requests outside dialogs ---------------------------------------

    // Builds a request outside any dialog (OPTIONS, MESSAGE, ...): Request-URI
    // and To = `to`, From = `from` with a tag, optional Route.
    int messageBuildRequest(osip_message **request, const char *method, const char *to, const char *from,
                            const char *route);
    // Sends it; returns the transaction id. Answers arrive as Message* events.
    int messageSendRequest(osip_message *request);
    // Builds the response `status` to the incoming request of `tid` (from a
    // MessageNew event).
    int messageBuildAnswer(int tid, int status, osip_message **answer);
    // Sends `answer` (or, when null, a bodyless one with `status`).
    int messageSendAnswer(int tid, int status, osip_message *answer);

    // Requests raised with tid 0 (see SipStackConfig::statelessRegister):
    // builds the response `status` to `request` (with a To tag), and sends
    // an answer built so (or, when null, a bodyless one with `status`),
    // remembering it for the request's retransmissions.
    int messageBuildStatelessAnswer(const osip_message *request, int status, osip_message **answer);
    int messageSendStatelessAnswer(const osip_message *request, int status, osip_message *answer);

    // ---- inspection ------------------------------------------------------

    // Handles one datagram as if it had arrived on the socket from
    // fromIp:fromPort, then runs the transactions it touched. Works after
    // init() even without listenAddr (answers then go nowhere). For tests
    // and fuzzing.
    void receiveDatagram(const char *data, size_t length, const std::string &fromIp, int fromPort);

    // Datagrams received that were dropped unparsed or answered 400 since
    // init (for tests and the log).
    uint64_t rejectedMessages() const;

private:
    // Everything below is created with the stack and shares its context.
    std::unique_ptr<SipStackContext> m_context;
    std::unique_ptr<SipStackEventQueue> m_events;
    std::unique_ptr<SipStackMessageBuilder> m_builder;
    std::unique_ptr<SipStackAuthentication> m_authentication;
    std::unique_ptr<SipStackTransactions> m_transactions;
    std::unique_ptr<SipStackRegistrations> m_registrations;
    std::unique_ptr<SipStackCalls> m_calls;
    std::unique_ptr<SipStackRequests> m_requests;
    // Open between listenAddr() and quit(), in use by the stack's parts
    // between init() and quit() (through the context), alive as long as
    // the stack.
    std::unique_ptr<SipStackTransport> m_transport;
    std::unique_ptr<SipStackLoop> m_loop;
    // Counts the transport thread's ended lookups, for resolveHost's waits.
    std::mutex m_lookupLock;
    std::condition_variable m_lookupSignal;
    uint64_t m_lookupsEnded = 0;
};
