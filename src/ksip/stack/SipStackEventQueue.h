#pragma once

#include "SipStackEvent.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

struct osip_message;

// The stack's queue of events for the application: raised on the stack's
// own thread (and by API calls), taken by the application's event thread.
// Thread-safe; never takes the stack lock.
class SipStackEventQueue
{
public:
    // The oldest event, waiting up to `milliseconds` for one; null on
    // time-out or after interrupt().
    SipStackEventPtr wait(int64_t milliseconds);
    // Ends the current wait at once (the next one, when none waits).
    void interrupt();
    // Queues an event with copies of the messages given; `remoteAddress`
    // and `remotePort` name the sender of the request that raised it.
    void post(SipStackEventType type, int rid, int cid, int did, int tid, const osip_message *request,
              const osip_message *response, const osip_message *ack, const std::string &remoteAddress,
              int remotePort);
    // Drops every queued event and wakes the waiters.
    void clear();

private:
    std::mutex m_lock;
    std::condition_variable m_signal;
    bool m_interrupted = false;
    std::deque<SipStackEventPtr> m_queue;
};
