#pragma once

#include "RDThread.h"
#include "RDHttpAudioStream.h"
#include "PlatformSendBatch.h"
#include "PlatformWakeEvent.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class RDHttpConnection;

// Sends the live streams to all their listeners from one thread.
//
// RDHttpStreamServer::writeStream copies the published bytes into each
// listener of the path; once a listener has a whole block (the stream's
// metadata interval for an ICY listener, followed by a zero metadata length
// byte; 1024 bytes for a raw one) the block is queued and the pump is woken,
// once for all listeners that have one. The pump then sends each listener
// its queue with one non-blocking send, all of them in one batch (one system
// call where the kernel allows). A listener whose socket is full keeps
// its backlog, bounded by the server's streamBufferLimit: beyond it the
// oldest whole blocks are dropped, so it stays on the live stream; only
// listeners with a backlog are watched for room. An idle stream costs nothing:
// the pump sleeps until it is woken. Every listener is watched, at no cost
// while it stays, for its peer leaving, so one that leaves a silent stream
// is let go at once rather than at the stream's next block.
class RDHttpStreamPump : public RDThread
{
public:
    RDHttpStreamPump();
    ~RDHttpStreamPump() override;
    void stop() override;

    // Opens the pump for listeners (before start()), with the backlog bound
    // (below 1: none), the time a listener may take no bytes at all before
    // it is dropped, and how many listeners it holds at once (0: none at
    // all; below 0: no bound).
    void open(int bufferLimit, int stallTimeoutMs, int maxListeners = -1);

    // Holds a place for one listener, to be taken by addListener(); false
    // when the listeners (with the places held) are at their bound.
    bool reserveListener();
    // Takes `connection` (owned from now on, also on failure) as a listener
    // of `stream`, in a place reserveListener() held; `head` goes out first.
    // False when the pump is not open: the connection has then been closed
    // and deleted.
    bool addListener(RDHttpConnection *connection, const RDHttpAudioStream &stream, bool icy, const std::string &head);
    void write(const RDHttpAudioStream &stream, const char *data, int length);
    // Ends every listener of the stream's path.
    void closeStream(const RDHttpAudioStream &stream);

    int listenerCount() const;
    // Audio bytes not yet sent, in all listeners.
    long long pendingBytes() const;

protected:
    void run() override;

private:
    struct Listener {
        RDHttpConnection *connection = nullptr;
        std::string path;
        size_t block = 1024;  // audio bytes in a block
        size_t framed = 1024; // bytes of a block on the wire
        bool icy = false;
        // Guarded by m_mutex.
        std::string partial; // audio of the block being gathered
        std::string queued;  // whole framed blocks for the pump
        bool dirty = false;   // on m_dirty
        bool closing = false;
        // The pump thread's own.
        std::string out;     // bytes being sent
        size_t keep = 0;     // front bytes of `out` begun already (or the head)
        bool blocked = false; // waits for room in its socket
        bool ended = false;   // to be closed and deleted
        unsigned batched = 0; // the round whose batch holds its send
        int64_t lastProgressMs = 0;
        std::atomic<long long> outBytes {0};
    };

    void markDirty(Listener *l);
    // Moves the listener's queue behind what it is sending and applies the
    // backlog bound. Under m_mutex.
    void takeQueued(Listener *l);
    // Takes `sent` bytes off what the listener has to send.
    void advance(Listener *l, size_t sent, int64_t now);
    // Drops the oldest whole blocks (those from `from` on) until `bytes`
    // holds at most `limit` (0: no bound) or only the newest whole block is
    // left.
    void dropOldest(std::string &bytes, size_t from, size_t framed, size_t limit) const;
    void release(std::vector<Listener *> &gone);
    // Ends the listeners whose peers have left (the pump thread's own).
    void collectHangups(std::vector<Listener *> &gone);

    mutable std::mutex m_mutex; // guards the fields below, and the listeners' shared ones
    std::vector<Listener *> m_listeners;
    std::vector<Listener *> m_dirty; // listeners with queued blocks
    bool m_open = false;
    bool m_signalled = false; // m_wake set and not yet seen
    size_t m_bufferLimit = 0;
    bool m_bounded = false;    // whether m_maxListeners bounds the listeners
    size_t m_maxListeners = 0;
    size_t m_reserved = 0;     // places held for listeners on their way in
    int m_stallTimeoutMs = 10 * 1000;

    PlatformWakeEvent m_wake;
    int m_hangups = -1; // an epoll set of every listener's socket, for its peer leaving
    // The pump thread's own.
    std::vector<Listener *> m_blocked;
    PlatformSendBatch m_batch;
    std::vector<Listener *> m_batched;
    unsigned m_round = 0;
};
