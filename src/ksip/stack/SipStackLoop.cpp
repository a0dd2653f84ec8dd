#include "SipStackLoop.h"

#include "SipStackCalls.h"
#include "SipStackContext.h"
#include "SipStackFields.h"
#include "SipStackTransactions.h"
#include "SipStackTransport.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

SipStackLoop::SipStackLoop(SipStackContext &context)
    : m_context(context)
{
}

SipStackLoop::~SipStackLoop()
{
    stop();
}

void SipStackLoop::start()
{
    m_context.running = true;
    m_thread = std::thread([this] { run(); });
}

void SipStackLoop::stop()
{
    if (m_context.running.exchange(false))
        m_context.transport->wake();
    if (m_thread.joinable())
        m_thread.join();
}

void SipStackLoop::run()
{
    std::vector<char> buffer(static_cast<size_t>(m_context.config.maxDatagramBytes) + 1);
    while (m_context.running) {
        int waitMs;
        {
            std::lock_guard<std::recursive_mutex> guard(m_context.lock);
            waitMs = nextWaitMs();
        }
        const bool readable = m_context.transport->wait(waitMs);
        if (!m_context.running)
            break;
        {
            std::lock_guard<std::recursive_mutex> guard(m_context.lock);
            for (const std::string &host : m_context.transport->takeFailedHosts())
                m_context.transactions->failRequestsTo(host);
        }
        if (readable) {
            // A bounded batch per pass keeps timers serviced under a flood.
            // The lock is taken per message, so the application's calls get
            // in between messages instead of waiting for the whole batch.
            for (int i = 0; i < 64; ++i) {
                std::lock_guard<std::recursive_mutex> guard(m_context.lock);
                std::string fromIp;
                int fromPort = 0;
                const long got = m_context.transport->receive(buffer.data(), buffer.size() - 1, fromIp, fromPort);
                if (got <= 0)
                    break;
                if (got > m_context.config.maxDatagramBytes) {
                    ++m_context.rejected;
                    continue;
                }
                m_context.transactions->receive(buffer.data(), static_cast<size_t>(got), fromIp, fromPort);
            }
        }
        std::lock_guard<std::recursive_mutex> guard(m_context.lock);
        runDue();
    }
}

int SipStackLoop::nextWaitMs()
{
    int64_t wait = m_context.transactions->nextTimerMs(1000);
    const int64_t now = SipStackFields::nowMs();
    // The sweep of unanswered requests runs only while there is anything
    // it could find.
    if ((!m_context.calls->empty() || m_context.transactions->count() != 0) && m_nextSweepMs - now < wait)
        wait = m_nextSweepMs - now;
    wait = m_context.calls->nextTimerMs(now, wait);
    return wait < 0 ? 0 : static_cast<int>(wait);
}

void SipStackLoop::runDue()
{
    if (!m_context.osip)
        return;
    m_context.transactions->runTimers();
    const int64_t now = SipStackFields::nowMs();
    m_context.calls->runTimers(now);
    if (now >= m_nextSweepMs) {
        m_nextSweepMs = now + std::min(1000, std::max(10, m_context.config.t1Ms));
        m_context.calls->sweepUnanswered(now);
        m_context.transactions->sweepUnanswered(now);
    }
    m_context.transactions->freeGarbage();
}
