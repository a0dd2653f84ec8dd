/*
 * Keeps one registration record per id, each holding a fixed Call-ID, a From tag, the last CSeq
 * and the last digest challenge. buildRegister turns a record into a signed REGISTER. buildInitial
 * and build hand that REGISTER to the caller, and send starts a client transaction with it. Only
 * one REGISTER per record may be in flight, tracked by pendingTid. onAnswer and onTimeout clear
 * pendingTid, store any new challenge and post a success or failure event to the stack context.
 */
#include "SipStackRegistrations.h"

#include "SipStackAuthentication.h"
#include "SipStackContext.h"
#include "SipStackFields.h"
#include "SipStackMessageBuilder.h"
#include "SipStackTransactions.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

SipStackRegistrations::SipStackRegistrations(SipStackContext &context)
    : m_context(context)
{
}

void SipStackRegistrations::clear()
{
    m_registrations.clear();
}

int SipStackRegistrations::buildInitial(const char *from, const char *registrar, const char *contact, int expires,
                                        osip_message **reg)
{
    if (reg)
        *reg = nullptr;
    // A zero expires is allowed, since it is how a binding is removed. Only negative values are
    // refused.
    if (!from || !*from || !registrar || !*registrar || expires < 0)
        return OSIP_BADPARAMETER;
    if (!m_context.osip)
        return OSIP_WRONG_STATE;
    auto record = std::make_unique<SipStackRegistration>();
    record->rid = m_context.newId();
    record->from = from;
    record->registrar = registrar;
    record->contact = SipStackFields::text(contact);
    record->expires = expires;
    // The Call-ID and From tag are drawn once here. Every later REGISTER of this registration
    // reuses them, and only the CSeq grows.
    record->callId = m_context.builder->randomToken() + "@" + m_context.builder->viaAddress();
    record->fromTag = m_context.builder->randomToken();
    if (reg) {
        *reg = buildRegister(*record);
        if (!*reg)
            return OSIP_SYNTAXERROR;
    } else {
        // Check the addresses parse before handing out an id.
        osip_message_t *probe = buildRegister(*record);
        if (!probe)
            return OSIP_SYNTAXERROR;
        osip_message_free(probe);
        // The probe used CSeq 1 and was thrown away. Resetting to 0 lets the first REGISTER
        // actually sent carry CSeq 1.
        record->cseq = 0;
    }
    const int rid = record->rid;
    m_registrations[rid] = std::move(record);
    return rid;
}

int SipStackRegistrations::build(int rid, int expires, osip_message **reg)
{
    if (!reg)
        return OSIP_BADPARAMETER;
    *reg = nullptr;
    auto it = m_registrations.find(rid);
    if (it == m_registrations.end())
        return OSIP_NOTFOUND;
    // A negative expires keeps the record's current value, so a refresh can leave it unchanged.
    if (expires >= 0)
        it->second->expires = expires;
    *reg = buildRegister(*it->second);
    return *reg ? OSIP_SUCCESS : OSIP_SYNTAXERROR;
}

int SipStackRegistrations::send(int rid, osip_message *reg)
{
    auto it = m_registrations.find(rid);
    if (it == m_registrations.end()) {
        // Every refusal frees the given message, so the caller never keeps ownership of it after
        // calling send.
        if (reg)
            osip_message_free(reg);
        return OSIP_NOTFOUND;
    }
    SipStackRegistration &record = *it->second;
    // A pending id blocks a new REGISTER only while its transaction still exists. A transaction
    // that ended without an answer is not counted.
    if (record.pendingTid != 0 && m_context.transactions->find(record.pendingTid)) {
        if (reg)
            osip_message_free(reg);
        return OSIP_WRONG_STATE;
    }
    // With no message given, a new one is built from the record, with the next CSeq and signed
    // against the stored challenge.
    if (!reg)
        reg = buildRegister(record);
    if (!reg)
        return OSIP_SYNTAXERROR;
    const int tid = m_context.transactions->startClient(reg, SipStackTransactions::KindRegister, rid);
    if (tid < 0)
        return tid;
    record.pendingTid = tid;
    return OSIP_SUCCESS;
}

int SipStackRegistrations::remove(int rid)
{
    // Removing a record does not stop its pending transaction. A later answer or timeout finds no
    // record and is ignored.
    return m_registrations.erase(rid) ? OSIP_SUCCESS : OSIP_NOTFOUND;
}

void SipStackRegistrations::onAnswer(osip_transaction *tr, osip_message *response)
{
    const int tid = tr->transactionid;
    const int status = response->status_code;
    auto it = m_registrations.find(SipStackTransactions::ownerOf(tr));
    if (it == m_registrations.end())
        return;
    SipStackRegistration &reg = *it->second;
    // Provisional answers change nothing and raise no event. The REGISTER stays pending until a
    // final answer arrives.
    if (status < 200)
        return;
    if (reg.pendingTid == tid)
        reg.pendingTid = 0;
    // The challenge is stored in the record, so the next buildRegister for this id signs its
    // REGISTER with a digest answer.
    if (status == 401 || status == 407)
        SipStackAuthentication::readChallenge(response, reg.challenge);
    // Any 2xx is a success. Every other final status, including 401 and 407, is a failure event
    // the application must act on, for example by sending again.
    m_context.post(status < 300 ? SipStackEventType::RegistrationSuccess : SipStackEventType::RegistrationFailure,
                   reg.rid, 0, 0, tid, tr->orig_request, response);
}

void SipStackRegistrations::onTimeout(osip_transaction *tr)
{
    const int tid = tr->transactionid;
    auto it = m_registrations.find(SipStackTransactions::ownerOf(tr));
    if (it == m_registrations.end())
        return;
    if (it->second->pendingTid == tid)
        it->second->pendingTid = 0;
    m_context.post(SipStackEventType::RegistrationFailure, it->first, 0, 0, tid, tr->orig_request, nullptr);
}

osip_message *SipStackRegistrations::buildRegister(SipStackRegistration &reg)
{
    osip_message_t *m =
        m_context.builder->newRequest("REGISTER", reg.registrar, reg.from, reg.from, reg.callId, ++reg.cseq);
    if (!m)
        return nullptr;
    osip_from_set_tag(m->from, osip_strdup(reg.fromTag.c_str()));
    // Without a configured contact, the Contact names the From URI's user at our Via address. A
    // configured contact is only wrapped in angle brackets.
    const std::string contact = reg.contact.empty()
        ? m_context.builder->defaultContact(SipStackFields::uriUser(reg.from.c_str()))
        : "<" + reg.contact + ">";
    osip_message_set_contact(m, contact.c_str());
    osip_message_set_expires(m, std::to_string(reg.expires).c_str());
    // A fresh token is passed for each signing, so every REGISTER signed against the same
    // challenge gets a new cnonce.
    m_context.authentication->sign(m, reg.challenge, reg.registrar, m_context.builder->randomToken());
    return m;
}
