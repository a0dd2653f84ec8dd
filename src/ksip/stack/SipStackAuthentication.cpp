/*
 * Keeps the credentials the application supplies, reads the digest challenge out of a 401 or 407
 * answer, and signs a request with an Authorization or Proxy-Authorization header that answers it.
 * The caller owns each SipStackChallenge: readChallenge fills it and sign reads it and advances
 * its nonce count, so sign fails until a challenge has been read. Credentials live in a deque in
 * insertion order, and sign uses the first one whose realm fits.
 */
#include "SipStackAuthentication.h"

#include "SipStackFields.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <cstdio>

void SipStackAuthentication::clear()
{
    m_credentials.clear();
}

int SipStackAuthentication::add(const char *user, const char *userId, const char *password, const char *ha1,
                                const char *realm)
{
    // A user is required, plus either a password or a precomputed H(A1). For example, user "a"
    // with a null password and an empty ha1 is rejected.
    if (!user || !*user || ((!password || !*password) && (!ha1 || !*ha1)))
        return OSIP_BADPARAMETER;
    SipStackCredential c;
    c.user = user;
    c.userId = SipStackFields::text(userId);
    c.password = SipStackFields::text(password);
    c.ha1 = SipStackFields::text(ha1);
    c.realm = SipStackFields::text(realm);
    m_credentials.push_back(c);
    return OSIP_SUCCESS;
}

bool SipStackAuthentication::readChallenge(const osip_message_t *response, SipStackChallenge &challenge)
{
    // A 407 is a proxy challenge and every other status is read as a WWW-Authenticate challenge.
    // Only the first header of that kind (index 0) is used.
    const bool proxy = response->status_code == 407;
    osip_www_authenticate_t *header = nullptr;
    if (proxy)
        osip_message_get_proxy_authenticate(response, 0, &header);
    else
        osip_message_get_www_authenticate(response, 0, &header);
    if (!header)
        return false;
    char *value = nullptr;
    // The parsed header is turned back into text and parsed again by SipDigest. The string is
    // released with osip_free whether or not the parse succeeds.
    if (osip_www_authenticate_to_str(header, &value) != 0 || !value)
        return false;
    SipDigest::Params params;
    const bool ok = SipDigest::parse(value, params);
    osip_free(value);
    if (!ok || params.nonce.empty())
        return false;
    // This is computed before the challenge is overwritten. A repeat of the same nonce keeps
    // counting, so nc values keep rising, while a new nonce restarts the count at 0.
    const bool sameNonce = challenge.valid && challenge.params.nonce == params.nonce;
    challenge.valid = true;
    challenge.proxy = proxy;
    challenge.params = params;
    if (!sameNonce)
        challenge.nonceCount = 0;
    return true;
}

bool SipStackAuthentication::sign(osip_message *request, SipStackChallenge &challenge, const std::string &uri,
                                  const std::string &cnonce)
{
    if (!challenge.valid)
        return false;
    const SipStackCredential *match = nullptr;
    // The first match in insertion order wins. A credential with an empty realm fits any
    // challenge, so it shadows realm-specific entries that were added after it.
    for (const SipStackCredential &c : m_credentials) {
        if (c.realm.empty() || c.realm == challenge.params.realm) {
            match = &c;
            break;
        }
    }
    if (!match)
        return false;
    const std::string user = match->userId.empty() ? match->user : match->userId;
    std::string value;
    // The count is raised before any header is built, so the first signature carries nc 1. It
    // stays raised even if signing then fails.
    ++challenge.nonceCount;
    if (!match->ha1.empty()) {
        // A precomputed H(A1) stands in for user, realm and password.
        SipDigest::Params p = challenge.params;
        const bool qop = !p.qop.empty();
        char nc[9];
        // Eight lowercase hex digits plus the terminator fill the 9 bytes; for example, a
        // nonceCount of 1 gives "00000001".
        std::snprintf(nc, sizeof nc, "%08x", challenge.nonceCount);
        // The "auth" qop is used only when the challenge offered some qop; otherwise an empty qop
        // is passed.
        const std::string digest = SipDigest::response(match->ha1, p.nonce, nc, cnonce, qop ? "auth" : "",
                                                       SipStackFields::text(request->sip_method), uri);
        value = "Digest username=\"" + user + "\", realm=\"" + p.realm + "\", nonce=\"" + p.nonce + "\", uri=\"" +
                uri + "\", response=\"" + digest + "\", algorithm=MD5";
        if (!p.opaque.empty())
            value += ", opaque=\"" + p.opaque + "\"";
        if (qop)
            value += std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\"";
    } else {
        value = SipDigest::authorization(challenge.params, user, match->password,
                                         SipStackFields::text(request->sip_method), uri, cnonce, challenge.nonceCount);
    }
    if (value.empty())
        return false;
    // The header kind follows the challenge that was read: Proxy-Authorization for a 407,
    // Authorization otherwise.
    if (challenge.proxy)
        osip_message_set_proxy_authorization(request, value.c_str());
    else
        osip_message_set_authorization(request, value.c_str());
    return true;
}
