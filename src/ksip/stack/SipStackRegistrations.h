#pragma once

#include "SipStackRegistration.h"

#include <map>
#include <memory>

struct osip_message;
struct osip_transaction;
class SipStackContext;

// Registration contexts by id: their REGISTERs (digest answers to the last
// challenge, one pending at a time) and the events of their answers.
//
// Not thread-safe: used under the stack lock.
class SipStackRegistrations
{
public:
    explicit SipStackRegistrations(SipStackContext &context);

    // See SipStack::registerBuildInitialRegister and the methods after it.
    int buildInitial(const char *from, const char *registrar, const char *contact, int expires, osip_message **reg);
    int build(int rid, int expires, osip_message **reg);
    int send(int rid, osip_message *reg);
    int remove(int rid);
    void clear();

    // A REGISTER of ours got an answer (final ones raise an event), or
    // none in time.
    void onAnswer(osip_transaction *tr, osip_message *response);
    void onTimeout(osip_transaction *tr);

private:
    osip_message *buildRegister(SipStackRegistration &reg);

    SipStackContext &m_context;
    std::map<int, std::unique_ptr<SipStackRegistration>> m_registrations;
};
