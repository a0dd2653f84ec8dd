/*
 * A hand-driven SIP endpoint for tests, built on one UDP socket bound to the given address with a
 * port the system picks. Incoming datagrams are parsed by oSIP, but header lookups and transaction
 * keys work on the raw text. receive() records each sender's port, and respond() replies to that
 * port, so a reply goes to whoever sent the latest datagram. waitRequest(), countRequests() and
 * respond() share m_seen, keyed by Call-ID, CSeq and top Via branch, so a resent request is handed
 * out once. invite() sets the Call-ID, users and INVITE branch that cancel(), ack() and inDialog()
 * reuse, so it must come first.
 */
#include "SipTestPeer.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

void initParser()
{
    // parser_init() runs once per process, however many peers are built, even from several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] { parser_init(); });
}

int64_t nowMs()
{
    // A steady clock keeps the wait deadlines from moving with wall-clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Header lines of a message text with one of these names (full or compact
// form), in order.
std::string linesOf(const std::string &text, std::initializer_list<const char *> names)
{
    std::string out;
    size_t pos = 0;
    // Only the header part before the blank line is searched, so body lines that look like headers
    // are never matched.
    const size_t end = text.find("\r\n\r\n");
    while (pos < end) {
        size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos) {
            eol = text.size();
        }
        const std::string line = text.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Trailing spaces are trimmed so that "Via :" matches "Via".
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            for (const char *n : names) {
                if (strcasecmp(name.c_str(), n) == 0) {
                    // The whole line is kept as written, compact name included. Every match is
                    // appended in order, so all Via lines of a request are copied.
                    out += line + "\r\n";
                    break;
                }
            }
        }
        pos = eol + 2;
    }
    return out;
}

std::string valueOf(const std::string &line)
{
    const size_t colon = line.find(':');
    std::string v = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.erase(0, 1);
    }
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) {
        v.pop_back();
    }
    return v;
}

// What tells a request from a new one: its Call-ID, CSeq and the branch of
// its top Via ("" when the text has no Call-ID).
std::string transactionOf(const std::string &text)
{
    const auto first = [&](std::initializer_list<const char *> names) {
        const std::string lines = linesOf(text, names);
        return valueOf(lines.substr(0, lines.find("\r\n")));
    };
    const std::string callId = first({"Call-ID", "i"});
    // An empty key makes callers treat every such message as new.
    if (callId.empty()) {
        return std::string();
    }
    const std::string via = first({"Via", "v"});
    const size_t at = via.find("branch=");
    const std::string branch =
        at == std::string::npos ? std::string() : via.substr(at, via.find_first_of(";, ", at) - at);
    // The CSeq value includes the method, so a CANCEL reusing the INVITE's number and branch still
    // gets its own key, e.g. "c1|1 CANCEL|branch=z9hG4bKx" vs "c1|1 INVITE|branch=z9hG4bKx".
    return callId + "|" + first({"CSeq"}) + "|" + branch;
}

} // namespace

void SipMessageDeleter::operator()(osip_message *message) const
{
    osip_message_free(message);
}

std::string SipReceived::header(const char *name) const
{
    const std::string lines = linesOf(text, {name});
    return valueOf(lines.substr(0, lines.find("\r\n")));
}

std::string SipReceived::body() const
{
    const size_t at = text.find("\r\n\r\n");
    // Returns an empty string when the text has no blank line.
    return at == std::string::npos ? std::string() : text.substr(at + 4);
}

int SipReceived::status() const
{
    return message ? message->status_code : 0;
}

SipTestPeer::SipTestPeer(const char *ip) : m_ip(ip)
{
    initParser();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    socklen_t len = sizeof sa;
    // getsockname() reads back the port the system chose for port 0. Any failure leaves m_fd at -1
    // and m_port at 0, so receive() then returns empty at once.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
        return;
    }
    m_port = ntohs(sa.sin_port);
}

SipTestPeer::~SipTestPeer()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

SipReceived SipTestPeer::receive(int timeoutMs)
{
    SipReceived r;
    pollfd p{m_fd, POLLIN, 0};
    // A time-out or poll error gives an empty result.
    if (m_fd < 0 || ::poll(&p, 1, timeoutMs) <= 0) {
        return r;
    }
    // 65536 bytes hold any UDP payload, so no datagram is cut.
    std::string buf(65536, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, &buf[0], buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n <= 0) {
        return r;
    }
    buf.resize(size_t(n));
    // The source port is stored before parsing, so even a datagram that fails to parse changes
    // where respond() sends.
    m_lastSourcePort = ntohs(from.sin_port);
    osip_message_t *message = nullptr;
    osip_message_init(&message);
    // An unparseable datagram is freed and reported as empty; its text is not kept.
    if (osip_message_parse(message, buf.data(), buf.size()) != 0) {
        osip_message_free(message);
        return r;
    }
    r.message.reset(message);
    r.text = buf;
    return r;
}

SipReceived SipTestPeer::waitRequest(const char *method, int timeoutMs)
{
    const int64_t end = nowMs() + timeoutMs;
    // The time left is recomputed from a fixed deadline, so skipped messages do not extend the
    // wait. With 1000 ms and a skipped message at 300 ms, the next receive gets about 700 ms.
    for (int64_t left = timeoutMs; left > 0; left = end - nowMs()) {
        SipReceived r = receive(int(left));
        // Responses and requests of other methods are read and discarded; later waits never see
        // them.
        if (!r || !MSG_IS_REQUEST(r.get()) || !r.get()->sip_method || std::strcmp(r.get()->sip_method, method) != 0) {
            continue;
        }
        const std::string transaction = transactionOf(r.text);
        // insert().second is true only the first time a key is seen; a message without a key is
        // always returned.
        if (transaction.empty() || m_seen.insert(transaction).second) {
            return r;
        }
    }
    return SipReceived();
}

SipReceived SipTestPeer::waitResponse(const char *method, int status, int timeoutMs)
{
    const int64_t end = nowMs() + timeoutMs;
    for (int64_t left = timeoutMs; left > 0; left = end - nowMs()) {
        SipReceived r = receive(int(left));
        if (!r || !MSG_IS_RESPONSE(r.get()) || !r.get()->cseq || !r.get()->cseq->method
            || std::strcmp(r.get()->cseq->method, method) != 0) {
            continue;
        }
        // Status 0 accepts any final response (200 or more), so provisional ones are skipped;
        // otherwise only the exact code matches.
        if (status == 0 ? r.status() >= 200 : r.status() == status) {
            return r;
        }
    }
    return SipReceived();
}

int SipTestPeer::countRequests(const char *method, int ms)
{
    int count = 0;
    const int64_t end = nowMs() + ms;
    // The whole window is used; counting never stops early.
    for (int64_t left = ms; left > 0; left = end - nowMs()) {
        SipReceived r = receive(int(left));
        if (!r || !MSG_IS_REQUEST(r.get()) || !r.get()->sip_method || std::strcmp(r.get()->sip_method, method) != 0) {
            continue;
        }
        const std::string transaction = transactionOf(r.text);
        if (transaction.empty() || m_seen.insert(transaction).second) {
            ++count;
        }
    }
    return count;
}

void SipTestPeer::respond(const SipReceived &request, int status, const std::string &extraHeaders,
                          const std::string &body)
{
    const std::string transaction = transactionOf(request.text);
    if (!transaction.empty()) {
        // Marking the request answered stops waitRequest() from returning the agent's resend of it
        // later.
        m_seen.insert(transaction);
    }
    // The reply goes to loopback at the last sender's port, not to the address in the request's
    // Via.
    send(response(request, status, extraHeaders, body), m_lastSourcePort);
}

std::string SipTestPeer::response(const SipReceived &request, int status, const std::string &extraHeaders,
                                  const std::string &body) const
{
    std::string to = linesOf(request.text, {"To", "t"});
    if (to.find("tag=") == std::string::npos) {
        // The tag goes before the copied line's CRLF, e.g. with port 40000: "To:
        // <sip:a@h>;tag=peer40000\r\n". A To that already has a tag keeps it.
        to.insert(to.size() - 2, ";tag=peer" + std::to_string(m_port));
    }
    std::string text = "SIP/2.0 " + std::to_string(status) + " Test\r\n" + linesOf(request.text, {"Via", "v"})
        + linesOf(request.text, {"From", "f"}) + to + linesOf(request.text, {"Call-ID", "i"})
        + linesOf(request.text, {"CSeq"});
    // A default Contact is added only for 2xx, and only when extraHeaders lacks the exact text
    // "Contact:".
    if (status >= 200 && status < 300 && extraHeaders.find("Contact:") == std::string::npos) {
        text += "Contact: <sip:peer@" + m_ip + ":" + std::to_string(m_port) + ">\r\n";
    }
    text += extraHeaders;
    if (!body.empty()) {
        text += "Content-Type: application/sdp\r\n";
    }
    // Content-Length is always written, 0 when there is no body.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

void SipTestPeer::send(const std::string &text, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Always loopback, whatever address the peer is bound to.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

std::string SipTestPeer::request(const char *method, int agentPort, const std::string &user,
                                 const std::string &toTag, int cseq, const std::string &sdp, std::string branch)
{
    if (branch.empty()) {
        // m_branch also feeds the Call-ID in invite(), so branches and Call-IDs never repeat
        // within one peer.
        branch = "z9hG4bKpeer" + std::to_string(m_port) + "x" + std::to_string(++m_branch);
    }
    const std::string me = m_ip + ":" + std::to_string(m_port);
    const std::string agent = "127.0.0.1:" + std::to_string(agentPort);
    std::string text = std::string(method) + " sip:" + user + "@" + agent + " SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP " + me + ";branch=" + branch + ";rport\r\n";
    if (std::strcmp(method, "INVITE") == 0) {
        // Only an INVITE's branch is remembered, for cancel() and for the ACK of an error answer.
        m_lastBranch = branch;
    }
    // The From tag depends only on this peer's port, so every request of a call carries the same
    // tag.
    text += "From: <sip:" + m_fromUser + "@" + me + ">;tag=from" + std::to_string(m_port) + "\r\n";
    text += "To: <sip:" + user + "@" + agent + ">" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n";
    text += "Call-ID: " + m_callId + "\r\n";
    const std::string cseqMethod = std::strcmp(method, "ACK") == 0 ? "ACK" : method;
    text += "CSeq: " + std::to_string(cseq) + " " + cseqMethod + "\r\n";
    text += "Contact: <sip:" + m_fromUser + "@" + me + ">\r\n";
    text += "Max-Forwards: 70\r\n";
    if (!sdp.empty()) {
        text += "Content-Type: application/sdp\r\n";
    }
    text += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return text;
}

std::string SipTestPeer::invite(int agentPort, const char *user, const char *fromUser, const std::string &sdp,
                                int cseq)
{
    m_callId = "call" + std::to_string(m_port) + "n" + std::to_string(++m_branch) + "@" + m_ip;
    m_fromUser = fromUser;
    m_toUser = user;
    // An initial INVITE carries no To tag.
    send(request("INVITE", agentPort, m_toUser, std::string(), cseq, sdp), agentPort);
    return m_callId;
}

namespace {

std::string toTagOf(const SipReceived &response)
{
    const std::string to = response.header("To");
    const size_t at = to.find("tag=");
    if (at == std::string::npos) {
        return std::string();
    }
    const std::string rest = to.substr(at + 4);
    // The tag ends at ';', '>', a space or line end: "<sip:b@h>;tag=abc;x=1" gives "abc".
    return rest.substr(0, rest.find_first_of(";> \r\n"));
}

} // namespace

void SipTestPeer::cancel(int agentPort, int cseq)
{
    // Same branch as the INVITE and no To tag, so the agent can match the CANCEL to its pending
    // INVITE.
    send(request("CANCEL", agentPort, m_toUser, std::string(), cseq, std::string(), m_lastBranch), agentPort);
}

void SipTestPeer::ack(int agentPort, const SipReceived &response, int cseq)
{
    // The ACK of an error answer belongs to the INVITE's transaction.
    const std::string branch = response.status() >= 300 ? m_lastBranch : std::string();
    // The To tag comes from the response being acknowledged.
    send(request("ACK", agentPort, m_toUser, toTagOf(response), cseq, std::string(), branch), agentPort);
}

void SipTestPeer::inDialog(int agentPort, const SipReceived &okResponse, const char *method, int cseq,
                           const std::string &sdp)
{
    // Each in-dialog request gets a fresh branch; the caller supplies the CSeq number.
    send(request(method, agentPort, m_toUser, toTagOf(okResponse), cseq, sdp), agentPort);
}
