#include "RDHttpStreamPump.h"

#include "RDHttpConnection.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

RDHttpStreamPump::RDHttpStreamPump()
{
    setName("RDHttpStreamPump");
    m_hangups = ::epoll_create1(EPOLL_CLOEXEC);
}

RDHttpStreamPump::~RDHttpStreamPump()
{
    // Listeners left when the thread never ran.
    for (auto *l : m_listeners) {
        l->connection->close();
        delete l->connection;
        delete l;
    }
    if (m_hangups >= 0)
        ::close(m_hangups);
}

void RDHttpStreamPump::stop()
{
    RDThread::stop();
    m_wake.signal();
}

void RDHttpStreamPump::open(int bufferLimit, int stallTimeoutMs, int maxListeners)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_bounded = maxListeners >= 0;
    m_maxListeners = m_bounded ? static_cast<size_t>(maxListeners) : 0;
    m_reserved = 0;
    m_bufferLimit = bufferLimit > 0 ? static_cast<size_t>(bufferLimit) : 0;
    m_stallTimeoutMs = stallTimeoutMs > 0 ? stallTimeoutMs : 10 * 1000;
    m_signalled = false;
    m_wake.clear();
}

bool RDHttpStreamPump::reserveListener()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Listeners on their way out still hold their descriptors: they count
    // until the pump has let them go.
    if (m_bounded && m_listeners.size() + m_reserved >= m_maxListeners)
        return false;
    ++m_reserved;
    return true;
}

bool RDHttpStreamPump::addListener(RDHttpConnection *connection, const RDHttpAudioStream &stream, bool icy,
                                   const std::string &head)
{
    auto *l = new Listener;
    l->connection = connection;
    l->path = stream.path;
    l->icy = icy;
    l->block = icy ? static_cast<size_t>(stream.metaInterval) : 1024;
    l->framed = l->block + (icy ? 1 : 0);
    l->out = head;
    l->keep = head.size();
    l->outBytes = static_cast<long long>(head.size());
    l->lastProgressMs = RDHttpConnection::nowMs();
    // From here on every send is one non-blocking call: a listener that
    // takes nothing never holds the pump.
    connection->setNonBlocking();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reserved -= m_reserved > 0 ? 1 : 0;
        if (m_open) {
            // Only the peer's leaving: a listener sends nothing after its
            // request, and what it might is never read.
            epoll_event watch{};
            watch.events = EPOLLRDHUP;
            watch.data.ptr = l;
            if (m_hangups >= 0)
                ::epoll_ctl(m_hangups, EPOLL_CTL_ADD, connection->handle(), &watch);
            m_listeners.push_back(l);
            markDirty(l); // its head goes out first
            return true;
        }
    }
    connection->close();
    delete connection;
    delete l;
    return false;
}

void RDHttpStreamPump::markDirty(Listener *l)
{
    if (!l->dirty) {
        l->dirty = true;
        m_dirty.push_back(l);
    }
    if (!m_signalled) {
        m_signalled = true;
        m_wake.signal();
    }
}

void RDHttpStreamPump::dropOldest(std::string &bytes, size_t from, size_t framed, size_t limit) const
{
    if (limit == 0 || bytes.size() <= limit || from >= bytes.size())
        return;
    const size_t excess = bytes.size() - limit;
    // The newest whole block always stays, whatever the bound: a bound
    // below one block counts as one block.
    const size_t whole = (bytes.size() - from) / framed;
    const size_t drop = std::min(whole > 0 ? whole - 1 : 0, (excess + framed - 1) / framed);
    bytes.erase(from, drop * framed);
}

void RDHttpStreamPump::write(const RDHttpAudioStream &stream, const char *data, int length)
{
    if (!data || length < 1)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto *l : m_listeners) {
        if (l->closing || l->path != stream.path)
            continue;
        l->partial.append(data, static_cast<size_t>(length));
        if (l->partial.size() < l->block)
            continue;
        size_t used = 0;
        while (l->partial.size() - used >= l->block) {
            l->queued.append(l->partial, used, l->block);
            if (l->icy)
                l->queued.push_back('\0'); // an empty metadata block
            used += l->block;
        }
        l->partial.erase(0, used);
        // A listener that falls behind loses the oldest audio, in whole
        // blocks, so it keeps up with the live stream and memory stays
        // bounded.
        // What the pump is sending counts too; the newest block always stays.
        if (m_bufferLimit > 0) {
            const size_t sending = static_cast<size_t>(l->outBytes.load());
            dropOldest(l->queued, 0, l->framed,
                       std::max(l->framed, m_bufferLimit > sending ? m_bufferLimit - sending : 0));
        }
        markDirty(l);
    }
}

void RDHttpStreamPump::closeStream(const RDHttpAudioStream &stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool any = false;
    for (auto *l : m_listeners) {
        if (l->path == stream.path && !l->closing) {
            l->closing = true;
            any = true;
        }
    }
    if (any && !m_signalled) {
        m_signalled = true;
        m_wake.signal();
    }
}

int RDHttpStreamPump::listenerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto *l : m_listeners)
        n += l->closing ? 0 : 1;
    return n;
}

long long RDHttpStreamPump::pendingBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    long long n = 0;
    for (const auto *l : m_listeners)
        n += static_cast<long long>(l->partial.size() + l->queued.size()) + l->outBytes.load();
    return n;
}

void RDHttpStreamPump::takeQueued(Listener *l)
{
    if (l->out.empty()) {
        l->out.swap(l->queued);
        l->keep = 0;
    } else {
        l->out.append(l->queued);
    }
    l->queued.clear();
    dropOldest(l->out, l->keep, l->framed, m_bufferLimit);
    l->outBytes = static_cast<long long>(l->out.size());
}

void RDHttpStreamPump::advance(Listener *l, size_t sent, int64_t now)
{
    if (sent <= l->keep) {
        l->keep -= sent;
    } else {
        // Past the begun bytes `out` holds whole blocks: keep the rest of
        // the block the send stopped in.
        const size_t into = (sent - l->keep) % l->framed;
        l->keep = into ? l->framed - into : 0;
    }
    l->out.erase(0, sent);
    l->outBytes = static_cast<long long>(l->out.size());
    l->lastProgressMs = now;
}

void RDHttpStreamPump::release(std::vector<Listener *> &gone)
{
    if (gone.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only those in `gone` (all marked ended): a stream removed since
        // the pump looked has its listeners ended in the next round.
        for (auto *l : gone)
            l->closing = true;
        auto isGone = [](const Listener *l) { return l->ended; };
        m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(), isGone), m_listeners.end());
        m_dirty.erase(std::remove_if(m_dirty.begin(), m_dirty.end(), isGone), m_dirty.end());
    }
    for (auto *l : gone) {
        if (m_hangups >= 0)
            ::epoll_ctl(m_hangups, EPOLL_CTL_DEL, l->connection->handle(), nullptr);
        l->connection->close();
        delete l->connection;
        delete l;
    }
    gone.clear();
}

void RDHttpStreamPump::collectHangups(std::vector<Listener *> &gone)
{
    // One look per round: the watch is level-triggered and stays ready
    // until release() has let the listener go, so a second look in the same
    // round would only see the same ones again. More than fit here are seen
    // in the next round.
    epoll_event events[64];
    const int n = ::epoll_wait(m_hangups, events, 64, 0);
    for (int i = 0; i < n; ++i) {
        auto *l = static_cast<Listener *>(events[i].data.ptr);
        if (!l->ended) {
            l->ended = true;
            gone.push_back(l);
        }
    }
}

void RDHttpStreamPump::run()
{
    std::vector<pollfd> fds;
    std::vector<Listener *> work;
    std::vector<Listener *> gone;
    while (!isStopped()) {
        // Only listeners with a backlog are watched (for room); the rest
        // cost nothing until their next block.
        fds.clear();
        fds.push_back({m_wake.handle(), POLLIN, 0});
        fds.push_back({m_hangups, POLLIN, 0}); // ignored while negative
        int timeout = -1;
        const int64_t before = RDHttpConnection::nowMs();
        for (auto *l : m_blocked) {
            fds.push_back({l->connection->handle(), POLLOUT, 0});
            const int64_t left = std::max<int64_t>(0, l->lastProgressMs + m_stallTimeoutMs - before);
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            RDThread::msleep(10); // not expected; do not spin
            continue;
        }
        if (isStopped())
            break;
        if (fds[0].revents)
            m_wake.clear();
        const int64_t now = RDHttpConnection::nowMs();

        work.clear();
        if (fds[1].revents)
            collectHangups(gone);
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents)
                work.push_back(m_blocked[i - 2]);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = false;
            for (auto *l : m_dirty) {
                l->dirty = false;
                if (!l->closing) {
                    takeQueued(l);
                    work.push_back(l);
                }
            }
            m_dirty.clear();
            for (auto *l : m_listeners) {
                if (l->closing && !l->ended) { // its stream was removed
                    l->ended = true;
                    gone.push_back(l);
                }
            }
        }
        // One send per listener, all in one batch.
        ++m_round;
        m_batched.clear();
        for (auto *l : work) {
            if (l->ended || l->out.empty() || l->batched == m_round)
                continue;
            l->batched = m_round;
            m_batch.add(l->connection->handle(), l->out.data(), l->out.size());
            m_batched.push_back(l);
        }
        m_batch.run();
        for (size_t i = 0; i < m_batched.size(); ++i) {
            Listener *l = m_batched[i];
            const int r = m_batch.result(i);
            if (r > 0) {
                advance(l, static_cast<size_t>(r), now);
            } else if (r != -EAGAIN && r != -EWOULDBLOCK && r != -EINTR && r != 0) {
                l->ended = true; // the peer is gone
                gone.push_back(l);
                continue;
            }
            const bool waits = !l->out.empty();
            if (waits && !l->blocked) {
                l->lastProgressMs = now; // its stall is counted from here
                m_blocked.push_back(l);
            }
            l->blocked = waits;
        }
        // A listener that has taken no byte for the stall time is gone.
        for (auto *l : m_blocked) {
            if (!l->ended && l->blocked && now - l->lastProgressMs >= m_stallTimeoutMs) {
                l->ended = true;
                gone.push_back(l);
            }
        }
        m_blocked.erase(std::remove_if(m_blocked.begin(), m_blocked.end(),
                                       [](const Listener *l) { return !l->blocked || l->ended; }),
                        m_blocked.end());
        release(gone);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        gone.swap(m_listeners);
        m_dirty.clear();
    }
    m_blocked.clear();
    for (auto *l : gone) {
        l->connection->close();
        delete l->connection;
        delete l;
    }
}
