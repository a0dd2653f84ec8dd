/*
 * Runs one accepted connection on its own thread. run() reads requests in turn and logs each head
 * with credentials hidden. A request passes through the server's authenticate() to the observer,
 * or, for a path under /stream, serveStream builds the answer head and hands the connection to the
 * server's pump. After a handover m_connection is null, so neither run() nor the destructor
 * touches it again. stop() shuts the socket under m_mutex to wake a blocked read, and the server
 * hears slotFreed() when the connection ends.
 */
#include "RDHttpStreamServerClientThread.h"

#include "RDHttpBaseRequest.h"
#include "RDHttpBinaryResponse.h"
#include "RDHttpConnection.h"
#include "RDHttpStreamResponse.h"
#include "RDHttpStreamServer.h"
#include "RDHttpTextResponse.h"

#include "RDLog.h"

#include <memory>

namespace {

// The head as logged: credentials never reach the log file.
std::string loggableHead(const RDHttpBaseRequest &request)
{
    // Header names compare case-insensitively: a name is Authorization when neither sorts before
    // the other, so authorization or AUTHORIZATION is hidden too.
    const RDHttpHeaderNameLess less;
    std::string text = request.method() + " " + request.path() + " " + request.version() + "\r\n";
    for (const auto &h : request.headers()) {
        const bool credential = !less(h.first, "Authorization") && !less("Authorization", h.first);
        text += h.first + ": " + (credential ? std::string("(hidden)") : h.second) + "\r\n";
    }
    return text + "\r\n";
}

} // namespace

RDHttpStreamServerClientThread::RDHttpStreamServerClientThread(RDHttpStreamServer *server, RDHttpConnection *connection)
    : m_server(server), m_connection(connection)
{
}

RDHttpStreamServerClientThread::~RDHttpStreamServerClientThread()
{
    // Null after a handover, so the connection the pump now holds is not deleted here.
    delete m_connection;
}

void RDHttpStreamServerClientThread::stop()
{
    // The stop flag is set before the socket is shut down, so a read woken by the shutdown finds
    // isStopped() true.
    RDThread::stop();
    // Wakes a read or a write blocked on the socket.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection)
        m_connection->shutdown();
}

void RDHttpStreamServerClientThread::answerError(int status)
{
    RDHttpTextResponse response;
    response.setStatus(status);
    response.setHeader("Connection", "close");
    response.setText("");
    m_connection->sendResponse(response);
}

void RDHttpStreamServerClientThread::run()
{
    // Stopped before it ran: the connection is closed without being read.
    if (isStopped()) {
        m_connection->close();
        return;
    }
    while (true) {
        if (!m_connection->isValid())
            break;
        std::unique_ptr<RDHttpBaseRequest> request(m_connection->readRequest());
        if (!request) {
            // A non-zero error status is answered with that status. A plain close by the peer, or
            // a read ended by stop(), gets no answer.
            if (m_connection->errorStatus() != 0 && !isStopped())
                answerError(m_connection->errorStatus());
            break;
        }
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "recv %s\n", loggableHead(*request).c_str());

        // Any path beginning with /stream, such as /stream/main or /streams, takes the stream
        // route.
        if (request->path().compare(0, 7, "/stream") == 0) {
            m_connection->setPhase(RDHttpConnection::Phase::Streaming);
            serveStream(request.get());
            // Null means the pump took the connection, so it must not be closed here.
            if (!m_connection) {
                m_server->slotFreed();
                return;
            }
            break;
        }

        if (m_server->authenticate(m_connection, request.get())) {
            if (m_server->m_observer) {
                m_server->m_observer->handleRequest(m_server, m_connection, request.get());
            } else {
                RDHttpTextResponse response;
                response.setStatus(404);
                response.setText("");
                m_connection->sendResponse(response);
            }
        }
        // Only the exact value keep-alive keeps the connection; a request without the header
        // closes it.
        if (request->header("Connection") != "keep-alive") {
            m_connection->close();
            m_server->slotFreed();
        }
        request.reset();
        if (isStopped())
            break;
        // Idle marks a connection that has no request in progress while it waits for the next one.
        m_connection->setPhase(RDHttpConnection::Phase::Idle);
    }
    m_connection->close();
    m_server->slotFreed();
}

void RDHttpStreamServerClientThread::serveStream(RDHttpBaseRequest *request)
{
    RDHttpAudioStream stream;
    if (!m_server->findStream(request->path(), stream)) {
        RDHttpTextResponse response;
        response.setStatus(404);
        response.setText("Stream Not Exists");
        m_connection->sendResponse(response);
        return;
    }
    // ICY framing needs a metadata interval; a stream without one is sent raw.
    const bool icy = request->header("Icy-MetaData") == "1" && stream.metaInterval >= 1;
    std::string head;
    if (icy) {
        RDHttpStreamResponse response;
        response.setBitrate(stream.bitrate);
        response.setSampleRate(stream.sampleRate);
        response.setName(stream.name);
        response.setMetaInterval(stream.metaInterval);
        response.setContentType(stream.contentType);
        response.setPublic(1);
        head = response.head();
    } else {
        RDHttpBinaryResponse response;
        response.setContentType(stream.contentType);
        response.setHeader("Accept-Ranges", "none");
        response.setHeader("Access-Control-Allow-Headers", "Content-Type,X-Requested-With");
        response.setHeader("Connection", "close");
        head = response.head();
    }
    // From here the pump sends the head and then every whole block written
    // to the stream; nothing more is read from the connection.
    if (!m_server->handOver(this, stream, icy, head)) {
        // The listeners are at their bound: a clear refusal, and the
        // connection closes.
        RDHttpTextResponse response;
        response.setStatus(503);
        response.setHeader("Connection", "close");
        response.setText("Too Many Listeners");
        m_connection->sendResponse(response);
    }
}
