#include "SipStackEventQueue.h"

#include "SipStackFields.h"

#include <osipparser2/osip_message.h>

#include <chrono>

SipStackEventPtr SipStackEventQueue::wait(int64_t milliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_signal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [this] { return !m_queue.empty() || m_interrupted; })
        || m_queue.empty()) {
        m_interrupted = false;
        return nullptr;
    }
    SipStackEventPtr event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

void SipStackEventQueue::interrupt()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_interrupted = true;
    }
    m_signal.notify_all();
}

void SipStackEventQueue::post(SipStackEventType type, int rid, int cid, int did, int tid, const osip_message *request,
                              const osip_message *response, const osip_message *ack,
                              const std::string &remoteAddress, int remotePort)
{
    auto event = std::make_unique<SipStackEvent>();
    event->type = type;
    event->rid = rid;
    event->cid = cid;
    event->did = did;
    event->tid = tid;
    event->request = SipStackFields::copyOf(request);
    event->response = SipStackFields::copyOf(response);
    event->ack = SipStackFields::copyOf(ack);
    event->textinfo = sipStackEventTypeName(type);
    event->remoteAddress = remoteAddress;
    event->remotePort = remotePort;
    if (response) {
        event->textinfo += " ";
        event->textinfo += std::to_string(response->status_code);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(event));
    }
    m_signal.notify_one();
}

void SipStackEventQueue::clear()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.clear();
    }
    m_signal.notify_all();
}
