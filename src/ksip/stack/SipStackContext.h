#pragma once

#include "SipStackConfig.h"
#include "SipStackEventType.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct osip;
struct osip_message;
class SipStackAuthentication;
class SipStackCalls;
class SipStackEventQueue;
class SipStackMessageBuilder;
class SipStackRegistrations;
class SipStackRequests;
class SipStackTransactions;
class SipStackTransport;

// What the parts of one stack share: its settings and lock, oSIP, the
// socket, the id counter and the parts themselves, which reach one another
// through it. SipStack owns everything named here.
//
// Everything but `running` and `rejected` is used under `lock`, which every
// entry into the stack (an API call, the transport thread's pass) holds.
class SipStackContext
{
public:
    explicit SipStackContext(const SipStackConfig &config);

    // Registration, call, dialog and transaction ids: one counter, never 0.
    int newId() { return m_nextId++; }
    // Queues an event for the application, naming the sender of the
    // datagram being handled (if any).
    void post(SipStackEventType type, int rid, int cid, int did, int tid, const osip_message *request,
              const osip_message *response, const osip_message *ack = nullptr);

    const SipStackConfig config;
    mutable std::recursive_mutex lock;
    struct osip *osip = nullptr;                // between init() and quit()
    SipStackTransport *transport = nullptr;     // likewise (the object outlives it)
    std::atomic<bool> running{false};           // the transport thread runs
    std::atomic<uint64_t> rejected{0};          // datagrams dropped or answered 400
    // Source of the datagram being handled, for the events it raises (set
    // by SipStackTransactions::receive while it handles one).
    std::string datagramIp;
    int datagramPort = 0;

    SipStackEventQueue *events = nullptr;
    SipStackMessageBuilder *builder = nullptr;
    SipStackAuthentication *authentication = nullptr;
    SipStackTransactions *transactions = nullptr;
    SipStackRegistrations *registrations = nullptr;
    SipStackCalls *calls = nullptr;
    SipStackRequests *requests = nullptr;

private:
    int m_nextId = 1;
};
