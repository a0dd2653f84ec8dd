#pragma once

#include "SipStackEventType.h"

#include <cstdint>
#include <string>

struct osip_message;
struct osip_from;
struct osip_uri;

// Small readings of oSIP messages that every part of the stack shares, and
// the stack's millisecond clock. Only static functions.
class SipStackFields
{
public:
    // The steady clock in milliseconds.
    static int64_t nowMs();
    // `value`, or "" for null.
    static std::string text(const char *value);
    // The Call-ID as text ("" without one).
    static std::string callIdText(const osip_message *message);
    // The tag parameter of a From or To header ("" without one).
    static std::string tagOf(osip_from *header);
    // The CSeq number (0 without one).
    static unsigned cseqNumber(const osip_message *message);
    // Method of a request, and the method of the CSeq, compared without case.
    static bool methodIs(const osip_message *message, const char *method);
    static bool cseqMethodIs(const osip_message *message, const char *method);
    // Where a request without a transaction (an ACK for a 2xx) goes: the
    // first Route when there is one, else its Request-URI (port 5060 when
    // none is given).
    static void requestDestination(const osip_message *request, std::string &host, int &port);
    // A copy of `message` (null for null or when copying fails).
    static osip_message *copyOf(const osip_message *message);
    // The user part of a SIP address text ("" when none).
    static std::string uriUser(const char *uriText);
    // The event an answer to a call's INVITE (inDialog false) or to a
    // request inside a call raises, by status.
    static SipStackEventType callAnswerEvent(int status, bool inDialog);
    // The event an answer to a request outside dialogs raises, by status.
    static SipStackEventType messageAnswerEvent(int status);
    // Whether a message has what every SIP message needs before a
    // transaction may see it.
    static bool wellFormed(const osip_message *m);

private:
    static void uriDestination(const osip_uri *uri, std::string &host, int &port);
};
