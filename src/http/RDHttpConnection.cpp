/*
 * Wraps one accepted socket. readRequest pulls bytes through receiveSome into a read buffer,
 * frames the head with RDHttpRequestParser, then reads exactly Content-Length bytes into an
 * RDMFData. setPhase records what the connection waits for, so another thread's evictIfWaiting
 * cuts off only connections that are waiting. Sends go through lockedSend, and sendAll repeats
 * sends until every byte leaves or no progress is made for the send timeout. m_socketMutex
 * serializes each socket call that can close the handle, and m_shutdown blocks further sends.
 */
#include "RDHttpConnection.h"

#include "RDHttpBaseRequest.h"
#include "RDHttpRequestParser.h"
#include "RDHttpResponse.h"
#include "RDMFData.h"
#include "RDStringHelper.h"

#include <atomic>
#include <chrono>

RDHttpConnection::RDHttpConnection(RDTcpSocket *socket, const RDHttpServerConfigure &config)
    : m_socket(socket), m_config(config)
{
    if (m_socket) {
        m_peerHost = m_socket->address().host;
        m_peerPort = m_socket->address().port;
        // A send that finds no room returns after this long instead of
        // blocking, so a peer that stops reading is noticed and dropped.
        m_socket->setTimeouts(0, 50000);
    }
    m_readBuffer.reserve(4096);
    setPhase(Phase::Idle);
}

RDHttpConnection::~RDHttpConnection()
{
    // The connection owns its socket.
    delete m_socket;
}

int64_t RDHttpConnection::nowMs()
{
    // The steady clock keeps deadlines unaffected by wall-clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RDHttpConnection::setPhase(Phase phase)
{
    m_phase = static_cast<int>(phase);
    m_phaseSince = nowMs();
}

void RDHttpConnection::sendResponse(RDHttpResponse *response)
{
    if (response)
        response->send(this);
}

int RDHttpConnection::sendAll(const char *data, int length)
{
    int total = 0;
    int64_t lastProgress = nowMs();
    while (m_socket && m_socket->isValid() && total < length) {
        // The timeout counts from the last progress, not from the start, so a slow but steady peer
        // is kept.
        const int64_t left = lastProgress + m_config.sendTimeoutMs - nowMs();
        if (left <= 0) {
            close(); // the peer takes nothing: do not let it hold this thread
            break;
        }
        const int n = lockedSend(data + total, length - total);
        // A send of zero or less moves nothing; the loop tries again until the timeout or until
        // the socket is invalid.
        if (n > 0) {
            total += n;
            lastProgress = nowMs();
        }
    }
    // This can be less than length when the peer was dropped.
    return total;
}

int RDHttpConnection::sendText(const std::string &text)
{
    return sendAll(text.data(), static_cast<int>(text.size()));
}

int RDHttpConnection::lockedSend(const char *data, int length)
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    // m_shutdown is checked under the lock, so no send begins after a shutdown or eviction.
    if (!m_socket || !m_socket->isValid() || m_shutdown)
        return -1;
    return m_socket->send(data, length);
}

int RDHttpConnection::sendOnce(const char *data, int length)
{
    return lockedSend(data, length);
}

void RDHttpConnection::setNonBlocking()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket && m_socket->isValid())
        m_socket->setNonBlocking();
}

int RDHttpConnection::handle() const
{
    return m_socket ? m_socket->handle() : -1;
}

bool RDHttpConnection::isValid() const
{
    return m_socket && m_socket->isValid() && !m_shutdown;
}

void RDHttpConnection::close()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket)
        m_socket->close();
}

void RDHttpConnection::shutdown()
{
    // The flag is set before the lock is taken, so loops that test isValid() without the lock stop
    // at once.
    m_shutdown = true;
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket)
        m_socket->closeHandle();
}

bool RDHttpConnection::evictIfWaiting()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    const Phase now = phase();
    // Busy and Streaming connections are never evicted.
    if (m_shutdown || (now != Phase::Idle && now != Phase::Reading))
        return false;
    m_shutdown = true;
    if (m_socket)
        m_socket->closeHandle();
    return true;
}

std::string RDHttpConnection::peerPortText() const
{
    return std::to_string(m_peerPort);
}

std::string RDHttpConnection::peerHost() const
{
    return m_peerHost;
}

RDHttpConnection::Receive RDHttpConnection::receiveSome(int64_t deadlineMs)
{
    while (isValid()) {
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0)
            return Receive::TimedOut;
        // A shutdown from another thread wakes this wait at once; the cap of
        // a second only bounds the rare wait that began on a handle number
        // closed and handed to a new socket just before.
        const int64_t waitMs = left < 1000 ? left : 1000;
        // The wait is split into seconds and microseconds: 750 ms gives 0 s and 750000 us.
        const int r = m_socket->waitReadable(static_cast<int>(waitMs / 1000), static_cast<int>(waitMs % 1000) * 1000);
        if (r < 0)
            break;
        if (r == 0)
            continue;
        char buf[4096];
        int n;
        {
            // Readable already, so this does not block while holding the lock.
            std::lock_guard<std::mutex> lock(m_socketMutex);
            // Validity is rechecked under the lock, because a shutdown may have come between the
            // wait and this call.
            n = m_socket->isValid() ? m_socket->recv(buf, sizeof buf) : -1;
        }
        if (n > 0) {
            m_readBuffer.append(buf, static_cast<size_t>(n));
            return Receive::Data;
        }
        if (!isValid())
            break;
    }
    return Receive::Closed;
}

RDHttpBaseRequest *RDHttpConnection::readRequest()
{
    m_errorStatus = 0;
    if (!isValid())
        return nullptr;

    RDHttpRequestParser::Limits limits;
    // A configured value of zero or less falls back to 16 KiB, 8 KiB and 1 MiB.
    limits.maxHeadBytes = static_cast<size_t>(m_config.maxHeadBytes > 0 ? m_config.maxHeadBytes : 16 * 1024);
    limits.maxLineBytes = static_cast<size_t>(m_config.maxLineBytes > 0 ? m_config.maxLineBytes : 8 * 1024);
    limits.maxBodyBytes = m_config.maxBodyBytes > 0 ? m_config.maxBodyBytes : 1024 * 1024;

    auto *request = new RDHttpBaseRequest;
    const int64_t idleStart = nowMs();
    // firstByte 0 means nothing of the next request has arrived yet; preloaded or pipelined bytes
    // start the head timer at once.
    int64_t firstByte = m_readBuffer.empty() ? 0 : idleStart;
    while (true) {
        const auto r = RDHttpRequestParser::parseHead(m_readBuffer.data(), m_readBuffer.size(), *request, limits);
        if (r.status == RDHttpRequestParser::Status::Ok) {
            m_readBuffer.erase(0, r.consumed);
            break;
        }
        if (r.status == RDHttpRequestParser::Status::Bad) {
            m_errorStatus = r.errorStatus;
            // After a bad head the stream cannot be reframed, so the buffered bytes are dropped.
            m_readBuffer.clear();
            delete request;
            return nullptr;
        }
        m_readBuffer.erase(0, r.consumed);
        if (!m_readBuffer.empty() && firstByte == 0)
            firstByte = nowMs();
        setPhase(m_readBuffer.empty() ? Phase::Idle : Phase::Reading);
        // An idle wait ends idleTimeoutMs after the call began; once a byte arrives, the limit is
        // headTimeoutMs from that first byte. With defaults and a first byte at 5000 ms, the
        // deadline is 15000 ms.
        const int64_t deadline = firstByte == 0 ? idleStart + m_config.idleTimeoutMs : firstByte + m_config.headTimeoutMs;
        const Receive got = receiveSome(deadline);
        if (got != Receive::Data) {
            // A 408 is answered only when part of a request arrived; a silent idle connection gets
            // no answer.
            if (got == Receive::TimedOut && !m_readBuffer.empty())
                m_errorStatus = 408;
            delete request;
            return nullptr;
        }
    }

    // The body is exactly Content-Length bytes (RFC 7230 section 3.3.3); what
    // follows belongs to the next request and stays in the read buffer.
    setPhase(Phase::Reading);
    RDData *body;
    // Without a temp path or a positive memory limit the body stays in memory; otherwise it may
    // spill to a file named after the peer port.
    if (m_config.bodyTempPath.empty() || m_config.bodyMemoryLimit < 1)
        body = new RDMFData;
    else
        body = new RDMFData(joinPath(m_config.bodyTempPath, peerPortText()), m_config.bodyMemoryLimit);
    request->setBody(body);
    int64_t remaining = request->contentLength();
    int64_t lastByte = nowMs();
    while (remaining > 0) {
        if (!m_readBuffer.empty()) {
            // The take is the smaller of remaining and buffered: with 100 remaining and 300
            // buffered, 100 go to the body and 200 stay for the next request.
            const size_t take = static_cast<size_t>(
                remaining < static_cast<int64_t>(m_readBuffer.size()) ? remaining : static_cast<int64_t>(m_readBuffer.size()));
            if (body->write(m_readBuffer.data(), static_cast<int>(take)) != static_cast<int>(take)) {
                m_errorStatus = 500; // the spill file could not be written
                delete request;
                return nullptr;
            }
            m_readBuffer.erase(0, take);
            remaining -= static_cast<int64_t>(take);
            continue;
        }
        // The body timeout counts from the last received byte, so a body that keeps arriving is
        // never cut off.
        const Receive got = receiveSome(lastByte + m_config.headTimeoutMs);
        if (got != Receive::Data) {
            if (got == Receive::TimedOut)
                m_errorStatus = 408;
            delete request;
            return nullptr;
        }
        lastByte = nowMs();
    }
    {
        // Busy is set under the lock evictIfWaiting takes, so an eviction either happened first
        // and the request is dropped, or it sees Busy and leaves it.
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_shutdown) { // evicted while the last bytes came in
            delete request;
            return nullptr;
        }
        setPhase(Phase::Busy);
    }
    return request;
}
