#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

struct osip_event;
struct osip_message;
struct osip_transaction;
class SipStackContext;

// Requests outside dialogs, both ways (OPTIONS, MESSAGE, REGISTER at a
// registrar...): ours and their answers, the peer's and the application's
// answers to them, and the stateless handling of REGISTER with its
// remembered answers.
//
// Not thread-safe: used under the stack lock.
class SipStackRequests
{
public:
    explicit SipStackRequests(SipStackContext &context);

    // See SipStack::messageBuildRequest and the methods after it.
    int buildRequest(osip_message **request, const char *method, const char *to, const char *from,
                     const char *route);
    int sendRequest(osip_message *request);
    int buildAnswer(int tid, int status, osip_message **answer);
    int sendAnswer(int tid, int status, osip_message *answer);
    int buildStatelessAnswer(const osip_message *request, int status, osip_message **answer);
    int sendStatelessAnswer(const osip_message *request, int status, osip_message *answer);
    void clear();

    // A new request outside dialogs from the peer (taken): MessageNew.
    void onNewRequest(osip_event *evt);
    // The same for a REGISTER handled without a transaction; a
    // retransmission of one already answered gets that answer again, one
    // of a request the application has not answered yet is dropped (the
    // answer is on its way, and a second event would get a second answer
    // of its own, with another To tag and nonce).
    void onStatelessRequest(osip_message *request);
    // A request of ours got an answer, or none in time.
    void onAnswer(osip_transaction *tr, osip_message *response);
    void onTimeout(osip_transaction *tr);

private:
    static std::string statelessKey(const osip_message *request);

    SipStackContext &m_context;
    // Answers sent without a transaction, by request key, oldest first.
    struct StatelessAnswer
    {
        std::string key;
        int64_t sentMs = 0;
        std::string host;
        int port = 0;
        std::string text;
    };
    std::deque<StatelessAnswer> m_statelessAnswers;
    std::map<std::string, size_t> m_statelessIndex;  // key -> sequence number
    size_t m_statelessFirst = 0;                     // sequence number of the front
    // Requests raised and not answered yet, by key, with the time raised;
    // the queue holds them oldest first, so those never answered go too.
    std::map<std::string, int64_t> m_statelessPending;
    std::deque<std::pair<std::string, int64_t>> m_statelessPendingOrder;
};
