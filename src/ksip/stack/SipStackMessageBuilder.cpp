/*
 * Builds every outgoing SIP message from libosip2 parts: requests outside dialogs, requests inside
 * a call's dialog, responses, ACKs and CANCELs. Each request gets the same closing headers: a Via
 * with rport and a fresh branch from addVia, Max-Forwards 70 and the configured User-Agent.
 * viaAddress and viaPort decide which address and port the Via and default Contact name, using the
 * first source that is set. A per-builder xorshift state supplies every random token: branches,
 * tags, Call-ID prefixes and the cnonces other classes request. Each builder returns a message the
 * caller owns, or null when a part fails to parse or clone.
 */
#include "SipStackMessageBuilder.h"

#include "SipStack.h"
#include "SipStackCall.h"
#include "SipStackFields.h"
#include "SipStackTransport.h"

#include <osip2/osip_dialog.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <cstdio>
#include <random>
#include <sys/socket.h>

SipStackMessageBuilder::SipStackMessageBuilder()
{
    // Two 32-bit draws and the object's address seed the state, so two builders made at once still
    // start apart.
    std::random_device seed;
    m_randomState = (static_cast<uint64_t>(seed()) << 32) ^ seed() ^ reinterpret_cast<uintptr_t>(this);
}

void SipStackMessageBuilder::setMasquerade(const std::string &address, int port)
{
    m_masqueradeAddress = address;
    // An empty address clears the masquerade, and its port drops to 0 with it, so viaPort falls
    // back to the transport.
    m_masqueradePort = address.empty() ? 0 : port;
}

std::string SipStackMessageBuilder::randomToken()
{
    // xorshift64*: per-stack state, no shared generator.
    m_randomState ^= m_randomState >> 12;
    // The shifts use the state in place, so each call moves the sequence on and no two tokens in a
    // row repeat while the state is nonzero.
    m_randomState ^= m_randomState << 25;
    m_randomState ^= m_randomState >> 27;
    const uint64_t value = m_randomState * 2685821657736338717ULL;
    char out[17];
    // The output is zero-padded to exactly 16 hex digits, plus the terminator, which fills the
    // 17-byte buffer.
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(value));
    return out;
}

std::string SipStackMessageBuilder::viaAddress() const
{
    if (!m_masqueradeAddress.empty())
        return m_masqueradeAddress;
    if (!m_localAddress.empty())
        return m_localAddress;
    if (m_transport && !m_transport->address().empty())
        return m_transport->address();
    if (!m_guessedAddress.empty())
        return m_guessedAddress;
    // Only when none of the four sources is set is the local IPv4 address guessed, and this is
    // done again on every call.
    return SipStack::guessLocalIp(AF_INET);
}

int SipStackMessageBuilder::viaPort() const
{
    // The masquerade's port is used only with its address. A masquerade learnt without an rport
    // keeps the transport's port.
    if (!m_masqueradeAddress.empty() && m_masqueradePort > 0)
        return m_masqueradePort;
    // Without a transport the port is 0, so the Via and Contact would name ":0".
    return m_transport ? m_transport->port() : 0;
}

std::string SipStackMessageBuilder::defaultContact(const std::string &user) const
{
    std::string out = "<sip:";
    if (!user.empty())
        out += user + "@";
    // With user "100", the masquerade unset, local address A and transport port 5060, this gives
    // "<sip:100@A:5060>".
    out += viaAddress() + ":" + std::to_string(viaPort()) + ">";
    return out;
}

void SipStackMessageBuilder::addVia(osip_message *message)
{
    // Each call draws a new token, so a retransmitted request must reuse its message rather than
    // call addVia again.
    const std::string via = "SIP/2.0/UDP " + viaAddress() + ":" + std::to_string(viaPort()) +
                            ";rport;branch=z9hG4bK" + randomToken();
    osip_message_set_via(message, via.c_str());
}

osip_message *SipStackMessageBuilder::newRequest(const char *method, const std::string &requestUri,
                                                 const std::string &to, const std::string &from,
                                                 const std::string &callId, unsigned cseq)
{
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return nullptr;
    // The method and version are duplicated with osip_strdup because the message frees them along
    // with itself.
    osip_message_set_method(m, osip_strdup(method));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_uri_t *uri = nullptr;
    osip_uri_init(&uri);
    // An unparsable Request-URI ends the build. The URI is freed here because the message has not
    // taken it yet.
    if (osip_uri_parse(uri, requestUri.c_str()) != 0) {
        osip_uri_free(uri);
        osip_message_free(m);
        return nullptr;
    }
    osip_message_set_uri(m, uri);
    // The To and From values are checked both by return code and by the parsed header, so text
    // that leaves either header unset also fails.
    if (osip_message_set_to(m, to.c_str()) != 0 || osip_message_set_from(m, from.c_str()) != 0 || !m->to ||
        !m->from) {
        osip_message_free(m);
        return nullptr;
    }
    osip_message_set_call_id(m, callId.c_str());
    // The CSeq pairs the number with the request's own method, for example cseq 2 with REGISTER
    // gives "2 REGISTER".
    const std::string cseqText = std::to_string(cseq) + " " + method;
    osip_message_set_cseq(m, cseqText.c_str());
    addVia(m);
    osip_message_set_max_forwards(m, "70");
    osip_message_set_user_agent(m, m_userAgent.c_str());
    return m;
}

osip_message *SipStackMessageBuilder::newResponse(const osip_message *request, int status, const std::string &toTag)
{
    if (!request)
        return nullptr;
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return nullptr;
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, status);
    const char *reason = osip_message_get_reason(status);
    // A status with no standard phrase still gets a reason phrase, so the status line is always
    // complete.
    osip_message_set_reason_phrase(m, osip_strdup(reason ? reason : "Unknown"));
    // Every Via of the request is copied in order, so the response travels back along the same
    // path.
    osip_list_clone(&request->vias, &m->vias, reinterpret_cast<int (*)(void *, void **)>(&osip_via_clone));
    if (request->from)
        osip_from_clone(request->from, &m->from);
    if (request->to)
        osip_to_clone(request->to, &m->to);
    // A tag is added only to a final or 101–199 response whose copied To has none. This keeps the
    // tag the peer already holds for an in-dialog request, and leaves 100 Trying untagged.
    if (m->to && status > 100 && SipStackFields::tagOf(m->to).empty() && !toTag.empty())
        osip_to_set_tag(m->to, osip_strdup(toTag.c_str()));
    if (request->call_id)
        osip_call_id_clone(request->call_id, &m->call_id);
    if (request->cseq)
        osip_cseq_clone(request->cseq, &m->cseq);
    return m;
}

osip_message *SipStackMessageBuilder::newInDialogRequest(SipStackCall &call, const char *method)
{
    osip_dialog_t *d = call.dialog;
    if (!d || !d->remote_uri || !d->local_uri || !d->call_id)
        return nullptr;
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return nullptr;
    osip_message_set_method(m, osip_strdup(method));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_uri_t *target = nullptr;
    // The remote target in the Contact is preferred. The remote URI is used only when no Contact
    // is known.
    if (d->remote_contact_uri && d->remote_contact_uri->url)
        osip_uri_clone(d->remote_contact_uri->url, &target);
    else if (d->remote_uri->url)
        osip_uri_clone(d->remote_uri->url, &target);
    if (!target) {
        osip_message_free(m);
        return nullptr;
    }
    osip_message_set_uri(m, target);
    // The dialog's local and remote URIs carry their tags already.
    osip_to_clone(d->remote_uri, &m->to);
    osip_from_clone(d->local_uri, &m->from);
    osip_message_set_call_id(m, d->call_id);
    // ACK and CANCEL reuse the dialog's current number. Every other method advances it, with zero
    // or negative counted as 0, so 4 becomes 5 and -1 becomes 1.
    if (!SipStackFields::methodIs(m, "ACK") && !SipStackFields::methodIs(m, "CANCEL"))
        d->local_cseq = (d->local_cseq > 0 ? d->local_cseq : 0) + 1;
    const std::string cseq = std::to_string(d->local_cseq) + " " + method;
    osip_message_set_cseq(m, cseq.c_str());
    // Each route-set entry becomes a Route header in the same order. An entry that fails to clone
    // is skipped.
    for (int i = 0; i < osip_list_size(&d->route_set); ++i) {
        auto *rr = static_cast<osip_record_route_t *>(osip_list_get(&d->route_set, i));
        osip_route_t *route = nullptr;
        if (rr && osip_from_clone(rr, &route) == 0)
            osip_list_add(&m->routes, route, -1);
    }
    addVia(m);
    osip_message_set_max_forwards(m, "70");
    osip_message_set_user_agent(m, m_userAgent.c_str());
    // Only INVITE and UPDATE carry a Contact. Its user part is the From user of the call's INVITE,
    // and only for a call we placed. Incoming calls get a Contact with no user.
    if (SipStackFields::methodIs(m, "INVITE") || SipStackFields::methodIs(m, "UPDATE"))
        osip_message_set_contact(m, defaultContact(call.invite && call.invite->from && call.invite->from->url &&
                                                            call.invite->from->url->username && call.outgoing
                                                        ? call.invite->from->url->username
                                                        : "")
                                        .c_str());
    return m;
}

osip_message *SipStackMessageBuilder::newAck(SipStackCall &call, unsigned cseq)
{
    if (!call.dialog)
        return nullptr;
    // The dialog's CSeq counter is saved and put back, so building an ACK never changes the number
    // the next request uses.
    const int saved = call.dialog->local_cseq;
    osip_message_t *ack = newInDialogRequest(call, "ACK");
    call.dialog->local_cseq = saved;
    if (!ack)
        return nullptr;
    // The CSeq set by newInDialogRequest is replaced by the one of the 2xx being acknowledged. For
    // example, cseq 3 gives "3 ACK".
    osip_cseq_free(ack->cseq);
    ack->cseq = nullptr;
    const std::string text = std::to_string(cseq) + " ACK";
    osip_message_set_cseq(ack, text.c_str());
    return ack;
}

osip_message *SipStackMessageBuilder::newCancel(const osip_message *invite)
{
    if (!invite)
        return nullptr;
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return nullptr;
    osip_message_set_method(m, osip_strdup("CANCEL"));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_uri_t *uri = nullptr;
    osip_uri_clone(invite->req_uri, &uri);
    osip_message_set_uri(m, uri);
    osip_to_clone(invite->to, &m->to);
    osip_from_clone(invite->from, &m->from);
    osip_call_id_clone(invite->call_id, &m->call_id);
    // The CANCEL keeps the INVITE's CSeq number and changes only the method.
    const std::string cseq = std::to_string(SipStackFields::cseqNumber(invite)) + " CANCEL";
    osip_message_set_cseq(m, cseq.c_str());
    // Only the INVITE's top Via is copied, and no new one is added, so the CANCEL carries the same
    // branch as the INVITE it ends.
    auto *via = static_cast<osip_via_t *>(osip_list_get(&invite->vias, 0));
    osip_via_t *copy = nullptr;
    if (via && osip_via_clone(via, &copy) == 0)
        osip_list_add(&m->vias, copy, -1);
    osip_list_clone(&invite->routes, &m->routes, reinterpret_cast<int (*)(void *, void **)>(&osip_from_clone));
    osip_message_set_max_forwards(m, "70");
    osip_message_set_user_agent(m, m_userAgent.c_str());
    return m;
}

int SipStackMessageBuilder::newDialogFreeRequest(const char *method, const char *to, const char *from,
                                                 const char *route, osip_message **out)
{
    *out = nullptr;
    // *out is already null, so every error return leaves the caller nothing to free.
    if (!to || !*to || !from || !*from)
        return OSIP_BADPARAMETER;
    // The Request-URI is the To address without display name or parameters.
    osip_to_t *toHeader = nullptr;
    osip_to_init(&toHeader);
    std::string requestUri;
    // A To value of "Bob" <sip:bob@host>;x=1 yields the Request-URI sip:bob@host.
    if (osip_to_parse(toHeader, to) == 0 && toHeader->url) {
        char *uri = nullptr;
        if (osip_uri_to_str(toHeader->url, &uri) == 0 && uri) {
            requestUri = uri;
            osip_free(uri);
        }
    }
    osip_to_free(toHeader);
    if (requestUri.empty())
        return OSIP_SYNTAXERROR;
    // Each call gets a fresh Call-ID, made of a random token, "@" and the Via address, and always
    // starts at CSeq 1.
    osip_message_t *m = newRequest(method, requestUri, to, from, randomToken() + "@" + viaAddress(), 1);
    if (!m)
        return OSIP_SYNTAXERROR;
    osip_from_set_tag(m->from, osip_strdup(randomToken().c_str()));
    // A Route that fails to parse discards the whole request instead of sending it without the
    // route.
    if (route && *route && osip_message_set_route(m, route) != 0) {
        osip_message_free(m);
        return OSIP_SYNTAXERROR;
    }
    *out = m;
    return OSIP_SUCCESS;
}
