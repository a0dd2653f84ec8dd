#include "ConsoleServer.h"

#include "ConsoleConnection.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

ConsoleServer::ConsoleServer(QObject *commandContext, Handler handler, const QByteArray &secret, QObject *parent)
    : QObject(parent), m_commandContext(commandContext), m_handler(std::move(handler)), m_secret(secret),
      m_server(new QTcpServer)
{
    m_thread.setObjectName(QStringLiteral("console"));
    // The listener and its conversations go with the thread's end.
    connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    connect(m_server, &QTcpServer::newConnection, m_server, [this] { onNewConnection(); });
    // Qt stops accepting for good when accept() fails for want of
    // descriptors: the console waits a moment and listens on, so the program
    // can still reach its switch once descriptors are free again.
    connect(m_server, &QTcpServer::acceptError, m_server, [this](QAbstractSocket::SocketError) {
        QTimer::singleShot(kAcceptRetryMs, m_server, [this] { m_server->resumeAccepting(); });
    });
}

ConsoleServer::~ConsoleServer()
{
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait();
    } else {
        delete m_server;
    }
}

bool ConsoleServer::listen(QString *error)
{
    if (m_thread.isRunning()) {
        *error = QStringLiteral("console already listening");
        return false;
    }
    m_server->moveToThread(&m_thread);
    m_thread.start();
    QString failure;
    QMetaObject::invokeMethod(
        m_server,
        [this, &failure] {
            if (m_server->listen(QHostAddress::LocalHost, 0))
                m_port = m_server->serverPort();
            else
                failure = QStringLiteral("console listen failed: ") + m_server->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    return true;
}

void ConsoleServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *conn = new ConsoleConnection(socket, this, m_secret, m_server);
        connect(conn, &ConsoleConnection::shutdownAnswered, this, &ConsoleServer::shutdownAnswered);
    }
}

void ConsoleServer::runCommand(const QString &command, QObject *client,
                               std::function<void(const QString &, bool)> done)
{
    // The server is destroyed on the command thread, so that thread can tell
    // whether it still exists; the client is checked on the console thread,
    // where it lives and dies.
    const QPointer<ConsoleServer> server(this);
    const QPointer<QObject> waiting(client);
    QMetaObject::invokeMethod(
        m_commandContext,
        [server, waiting, command, done] {
            if (!server)
                return;
            bool shutdown = false;
            const QString answer = server->m_handler(command, &shutdown);
            QMetaObject::invokeMethod(
                server->m_server,
                [waiting, done, answer, shutdown] {
                    if (waiting)
                        done(answer, shutdown);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
