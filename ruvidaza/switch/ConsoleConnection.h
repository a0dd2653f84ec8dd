/*
 * Declares the object for one console conversation, which ConsoleServer creates under its listener
 * and whose shutdownAnswered signal it forwards.
 */
#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;
class ConsoleServer;

// One client conversation: greeting, authentication, command, answer.
class ConsoleConnection : public QObject
{
    Q_OBJECT
public:
    ConsoleConnection(QTcpSocket *socket, ConsoleServer *server, const QByteArray &secret,
                      QObject *parent = nullptr);

signals:
    void shutdownAnswered();

private:
    // Auth until a valid auth frame arrives, Command for the single command frame, and Done once
    // that frame is taken or the connection is dropped.
    enum class Stage { Auth, Command, Done };

    void onReadyRead();
    void sendFrame(const QByteArray &payload);
    void drop();
    void handleFrame(const QByteArray &frame);
    void answer(const QString &command, const QString &text, bool shutdown);

    QTcpSocket *m_socket;
    ConsoleServer *m_server;
    QByteArray m_secret;
    QByteArray m_nonce;
    QByteArray m_buffer;
    Stage m_stage = Stage::Auth;
};
