#pragma once

#include "SipStackChallenge.h"
#include "SipStackCredential.h"

#include <deque>
#include <string>

struct osip_message;

// Digest authentication of the stack's requests: the credentials the
// application gave, the challenges of 401/407 answers, and the
// Authorization (or Proxy-Authorization) that answers one.
//
// Not thread-safe: used under the stack lock.
class SipStackAuthentication
{
public:
    // Forgets every credential.
    void clear();
    // See SipStack::addAuthenticationInfo. 0 or OSIP_BADPARAMETER.
    int add(const char *user, const char *userId, const char *password, const char *ha1, const char *realm);

    // Reads the 401/407 challenge of `response` into `challenge` (its
    // nonce count starts again for a new nonce). False when the response
    // carries no usable challenge.
    static bool readChallenge(const osip_message *response, SipStackChallenge &challenge);
    // Adds to `request` the credentials answering `challenge` for `uri`,
    // with client nonce `cnonce`. False without a challenge or without
    // credentials for its realm.
    bool sign(osip_message *request, SipStackChallenge &challenge, const std::string &uri, const std::string &cnonce);

private:
    std::deque<SipStackCredential> m_credentials;
};
