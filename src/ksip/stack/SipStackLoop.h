#pragma once

#include <cstdint>
#include <thread>

class SipStackContext;

// The stack's transport thread and timers: waits in the socket's poll()
// until a datagram, a wake-up or the next timer of a transaction or call,
// reads datagrams in bounded batches and runs what fell due.
class SipStackLoop
{
public:
    explicit SipStackLoop(SipStackContext &context);
    ~SipStackLoop();  // stop()

    // Starts the thread (context.running set). Once.
    void start();
    // Ends and joins the thread. Safe to repeat.
    void stop();
    // Runs every timer that fell due and what it queued (stack lock held).
    void runDue();

private:
    void run();
    int nextWaitMs();

    SipStackContext &m_context;
    std::thread m_thread;
    int64_t m_nextSweepMs = 0;
};
