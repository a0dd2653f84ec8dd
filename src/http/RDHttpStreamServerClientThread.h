#pragma once

#include "RDThread.h"
#include "RDHttpAudioStream.h"

#include <mutex>
#include <string>

class RDHttpStreamServer;
class RDHttpConnection;
class RDHttpBaseRequest;

// Serves one connection: its requests one after another, or, for a stream
// request, builds the answer head and hands the connection, head and all, to
// the server's stream pump, which sends it; the thread then ends.
class RDHttpStreamServerClientThread : public RDThread
{
public:
    RDHttpStreamServerClientThread(RDHttpStreamServer *server, RDHttpConnection *connection);
    ~RDHttpStreamServerClientThread() override;
    void stop() override;

    // Null once the connection went to the stream pump. Read under the
    // server's client-list lock, under which it is handed over.
    RDHttpConnection *connection() const { return m_connection; }

protected:
    void run() override;

private:
    friend class RDHttpStreamServer;

    void serveStream(RDHttpBaseRequest *request);
    void answerError(int status);

    RDHttpStreamServer *m_server;
    std::mutex m_mutex; // guards m_connection against stop() while it is handed over
    RDHttpConnection *m_connection;
};
