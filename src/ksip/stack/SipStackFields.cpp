#include "SipStackFields.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int64_t SipStackFields::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string SipStackFields::text(const char *value)
{
    return value ? std::string(value) : std::string();
}

std::string SipStackFields::callIdText(const osip_message_t *message)
{
    if (!message || !message->call_id)
        return std::string();
    char *value = nullptr;
    if (osip_call_id_to_str(message->call_id, &value) != 0 || !value)
        return std::string();
    std::string out(value);
    osip_free(value);
    return out;
}

std::string SipStackFields::tagOf(osip_from_t *header)
{
    osip_generic_param_t *tag = nullptr;
    if (!header || osip_generic_param_get_byname(&header->gen_params, const_cast<char *>("tag"), &tag) != 0 || !tag ||
        !tag->gvalue)
        return std::string();
    return tag->gvalue;
}

unsigned SipStackFields::cseqNumber(const osip_message_t *message)
{
    if (!message || !message->cseq || !message->cseq->number)
        return 0;
    return static_cast<unsigned>(std::strtoul(message->cseq->number, nullptr, 10));
}

bool SipStackFields::methodIs(const osip_message_t *message, const char *method)
{
    return message && message->sip_method && strcasecmp(message->sip_method, method) == 0;
}

bool SipStackFields::cseqMethodIs(const osip_message_t *message, const char *method)
{
    return message && message->cseq && message->cseq->method && strcasecmp(message->cseq->method, method) == 0;
}

void SipStackFields::uriDestination(const osip_uri_t *uri, std::string &host, int &port)
{
    host = uri && uri->host ? uri->host : "";
    port = 5060;
    if (uri && uri->port && *uri->port)
        port = std::atoi(uri->port);
}

void SipStackFields::requestDestination(const osip_message_t *request, std::string &host, int &port)
{
    osip_route_t *route = nullptr;
    osip_message_get_route(request, 0, &route);
    if (route && route->url)
        uriDestination(route->url, host, port);
    else
        uriDestination(request->req_uri, host, port);
}

osip_message_t *SipStackFields::copyOf(const osip_message_t *message)
{
    osip_message_t *copy = nullptr;
    if (message && osip_message_clone(message, &copy) != 0)
        copy = nullptr;
    return copy;
}

std::string SipStackFields::uriUser(const char *uriText)
{
    if (!uriText)
        return std::string();
    osip_from_t *from = nullptr;
    if (osip_from_init(&from) != 0)
        return std::string();
    std::string user;
    if (osip_from_parse(from, uriText) == 0 && from->url && from->url->username)
        user = from->url->username;
    osip_from_free(from);
    return user;
}

SipStackEventType SipStackFields::callAnswerEvent(int status, bool inDialog)
{
    if (status < 200)
        return inDialog ? SipStackEventType::CallMessageProceeding
                        : (status == 180 || status == 181 ? SipStackEventType::CallRinging
                                                          : SipStackEventType::CallProceeding);
    if (status < 300)
        return inDialog ? SipStackEventType::CallMessageAnswered : SipStackEventType::CallAnswered;
    if (status < 400)
        return inDialog ? SipStackEventType::CallMessageRedirected : SipStackEventType::CallRedirected;
    if (status < 500)
        return inDialog ? SipStackEventType::CallMessageRequestFailure : SipStackEventType::CallRequestFailure;
    if (status < 600)
        return inDialog ? SipStackEventType::CallMessageServerFailure : SipStackEventType::CallServerFailure;
    return inDialog ? SipStackEventType::CallMessageGlobalFailure : SipStackEventType::CallGlobalFailure;
}

SipStackEventType SipStackFields::messageAnswerEvent(int status)
{
    if (status < 200)
        return SipStackEventType::MessageProceeding;
    if (status < 300)
        return SipStackEventType::MessageAnswered;
    if (status < 400)
        return SipStackEventType::MessageRedirected;
    if (status < 500)
        return SipStackEventType::MessageRequestFailure;
    if (status < 600)
        return SipStackEventType::MessageServerFailure;
    return SipStackEventType::MessageGlobalFailure;
}

bool SipStackFields::wellFormed(const osip_message_t *m)
{
    if (!m->call_id || !m->call_id->number || !m->cseq || !m->cseq->number || !m->cseq->method || !m->from ||
        !m->to || osip_list_size(&m->vias) < 1)
        return false;
    for (const char *c = m->cseq->number; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    if (std::strlen(m->cseq->number) > 10 || std::strtoul(m->cseq->number, nullptr, 10) > 0x7fffffffUL)
        return false;
    auto *via = static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
    if (!via || !via->host || !via->protocol)
        return false;
    if (MSG_IS_REQUEST(m)) {
        if (!m->req_uri || !m->sip_method || strcasecmp(m->sip_method, m->cseq->method) != 0)
            return false;
    } else if (m->status_code < 100 || m->status_code > 699) {
        return false;
    }
    return true;
}
