#include "SipStackContext.h"

#include "SipStackEventQueue.h"

SipStackContext::SipStackContext(const SipStackConfig &config)
    : config(config)
{
}

void SipStackContext::post(SipStackEventType type, int rid, int cid, int did, int tid, const osip_message *request,
                           const osip_message *response, const osip_message *ack)
{
    events->post(type, rid, cid, did, tid, request, response, ack, datagramIp, datagramPort);
}
