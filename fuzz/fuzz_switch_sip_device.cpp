// Requests of a device signed in on the switch's internal profile, end to
// end: with good credentials on every request, an INVITE passes the
// registrar's digest check and goes on to the routing and the dialplan (a
// zone's conference and its call script, an intercom bridge to another
// device, or a refusal), and a REGISTER to the binding. fuzz_switch_sip's
// requests from an unknown caller stop at that check.
//
// The device is 6001 (password "pw6001"): once, the target answers the
// switch's challenge and registers it; then each request of the input gets
// credentials answering that challenge for its own method and request URI,
// set in after its request line (Authorization for a REGISTER,
// Proxy-Authorization for the rest). The nonce is fetched anew before it
// grows stale. A request whose first line is not "METHOD URI SIP/2.0" goes
// out as it is. An OPTIONS probe after the requests shows when the switch
// has handled them all.
//
// Input: requests, each a two-byte big-endian length and that many bytes.
#include "FuzzSwitch.h"
#include "SipDigest.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string kUser = "6001";
const std::string kPassword = "pw6001";

// The device's sign-in: the switch's challenge, answered once with a
// REGISTER that binds the device, and kept for the requests after it.
class SignedInDevice
{
public:
    explicit SignedInDevice(FuzzSwitch *sw) : m_switch(sw) { signIn(); }

    // `request` with credentials after its request line, or as it is when
    // that line is not one.
    std::string withCredentials(const std::string &request)
    {
        const size_t lineEnd = request.find("\r\n");
        const size_t methodEnd = request.find(' ');
        const size_t uriEnd = methodEnd == std::string::npos ? methodEnd : request.find(' ', methodEnd + 1);
        if (lineEnd == std::string::npos || uriEnd == std::string::npos || uriEnd > lineEnd ||
            request.compare(uriEnd, lineEnd - uriEnd, " SIP/2.0") != 0)
            return request;
        // A nonce lives 300 s at the switch.
        if (std::chrono::steady_clock::now() - m_signedIn > std::chrono::seconds(200))
            signIn();
        const std::string method = request.substr(0, methodEnd);
        const std::string uri = request.substr(methodEnd + 1, uriEnd - methodEnd - 1);
        const std::string header = method == "REGISTER" ? "Authorization: " : "Proxy-Authorization: ";
        return request.substr(0, lineEnd + 2) + header + credentials(method, uri) + "\r\n" +
               request.substr(lineEnd + 2);
    }

private:
    std::string credentials(const std::string &method, const std::string &uri)
    {
        return SipDigest::authorization(m_challenge, kUser, kPassword, method, uri, "fuzzcnonce", ++m_count);
    }

    std::string registerRequest(const std::string &callId, int cseq, const std::string &authorization) const
    {
        const std::string port = std::to_string(m_switch->clientPort());
        const std::string uri = "sip:127.0.0.1:" + std::to_string(m_switch->internalPort());
        return "REGISTER " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK" + callId +
               std::to_string(cseq) + "\r\nFrom: <sip:" + kUser + "@127.0.0.1>;tag=" + callId +
               "\r\nTo: <sip:" + kUser + "@127.0.0.1>\r\nCall-ID: " + callId + "\r\nCSeq: " +
               std::to_string(cseq) + " REGISTER\r\nContact: <sip:" + kUser + "@127.0.0.1:" + port +
               ">\r\nExpires: 3600\r\nMax-Forwards: 70\r\n" + authorization + "Content-Length: 0\r\n\r\n";
    }

    void signIn()
    {
        const std::string callId = "signin" + std::to_string(++m_signIns);
        const std::string challenged =
            m_switch->exchange(m_switch->internalPort(), registerRequest(callId, 1, {}), callId);
        const std::string field = "WWW-Authenticate: ";
        const size_t at = challenged.find(field);
        const size_t end = at == std::string::npos ? at : challenged.find("\r\n", at);
        m_challenge = SipDigest::Params();
        if (challenged.compare(0, 11, "SIP/2.0 401") != 0 || end == std::string::npos ||
            !SipDigest::parse(challenged.substr(at + field.size(), end - at - field.size()), m_challenge))
            fail("no challenge to the REGISTER", challenged);
        const std::string uri = "sip:127.0.0.1:" + std::to_string(m_switch->internalPort());
        const std::string answer = m_switch->exchange(
            m_switch->internalPort(),
            registerRequest(callId, 2, "Authorization: " + credentials("REGISTER", uri) + "\r\n"), callId);
        if (answer.compare(0, 11, "SIP/2.0 200") != 0)
            fail("the device was not signed in", answer);
        m_signedIn = std::chrono::steady_clock::now();
    }

    [[noreturn]] static void fail(const char *what, const std::string &answer)
    {
        std::fprintf(stderr, "fuzz_switch_sip_device: %s; the switch answered:\n%s\n", what,
                     answer.empty() ? "(nothing within 5 s)" : answer.c_str());
        std::abort();
    }

    FuzzSwitch *m_switch;
    SipDigest::Params m_challenge;
    unsigned m_count = 0;
    unsigned m_signIns = 0;
    std::chrono::steady_clock::time_point m_signedIn;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_switch_sip_device";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static FuzzSwitch *sw = new FuzzSwitch("fuzz_switch_sip_device");
    static SignedInDevice *device = new SignedInDevice(sw);
    (void)app;

    size_t pos = 0;
    bool sent = false;
    while (pos + 2 <= size) {
        const size_t n = std::min<size_t>((size_t(data[pos]) << 8) | data[pos + 1], size - pos - 2);
        pos += 2;
        const std::string request =
            device->withCredentials(std::string(reinterpret_cast<const char *>(data + pos), n));
        sw->send(sw->internalPort(), request.data(), request.size());
        sent = true;
        pos += n;
    }
    if (sent)
        sw->settle(sw->internalPort());
    return 0;
}
