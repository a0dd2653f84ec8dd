#pragma once

#include <cstdint>
#include <string>

struct osip_message;
class SipStackCall;
class SipStackTransport;

// Builds the messages the stack sends: requests outside and inside dialogs,
// responses, ACK and CANCEL, with our Via (;rport, a fresh branch),
// Contact, Max-Forwards and User-Agent. Holds the addresses those headers
// name and the stack's random tokens (tags, branches, Call-IDs, cnonces).
//
// Not thread-safe: used under the stack lock.
class SipStackMessageBuilder
{
public:
    SipStackMessageBuilder();

    // The transport whose bound address and port our headers name (null:
    // none yet).
    void setTransport(const SipStackTransport *transport) { m_transport = transport; }
    void setUserAgent(const std::string &userAgent) { m_userAgent = userAgent; }
    const std::string &userAgent() const { return m_userAgent; }
    void setLocalAddress(const std::string &address) { m_localAddress = address; }
    // The address named when listening on every address (looked up once).
    void setGuessedAddress(const std::string &address) { m_guessedAddress = address; }
    // Address and port learnt from a registrar's received/rport (empty
    // clears).
    void setMasquerade(const std::string &address, int port);

    // A random 16-digit hex text.
    std::string randomToken();
    // The address and port our Via and Contact name: the masquerade when
    // set, else the local address, the transport's bound address or the
    // guessed one.
    std::string viaAddress() const;
    int viaPort() const;
    // <sip:user@address:port> (no user part when `user` is empty).
    std::string defaultContact(const std::string &user) const;
    // Adds our Via with a new branch.
    void addVia(osip_message *message);

    osip_message *newRequest(const char *method, const std::string &requestUri, const std::string &to,
                             const std::string &from, const std::string &callId, unsigned cseq);
    // A response to `request` (its Via, From, To, Call-ID, CSeq) with
    // `toTag` added to a To without one (not for 100).
    osip_message *newResponse(const osip_message *request, int status, const std::string &toTag);
    // A request outside any dialog: Request-URI and To = `to`, From =
    // `from` with a new tag, a new Call-ID, CSeq 1, optional Route.
    int newDialogFreeRequest(const char *method, const char *to, const char *from, const char *route,
                             osip_message **out);
    // A request inside the call's dialog, with its next CSeq (not for ACK
    // and CANCEL) and route set; null without a dialog.
    osip_message *newInDialogRequest(SipStackCall &call, const char *method);
    // The ACK for the 2xx with CSeq number `cseq`.
    osip_message *newAck(SipStackCall &call, unsigned cseq);
    // The CANCEL of our INVITE (its Request-URI, To, From, Call-ID, top Via
    // and Route).
    osip_message *newCancel(const osip_message *invite);

private:
    const SipStackTransport *m_transport = nullptr;
    uint64_t m_randomState = 0;
    std::string m_userAgent;
    std::string m_localAddress;
    std::string m_guessedAddress;
    std::string m_masqueradeAddress;
    int m_masqueradePort = 0;
};
