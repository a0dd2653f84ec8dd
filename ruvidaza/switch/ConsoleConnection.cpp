/*
 * Carries one console conversation over length-prefixed frames: it greets with "hello <nonce>",
 * expects "auth " plus the hex HMAC-SHA256 of that nonce under the shared secret, then takes one
 * "cmd <text>" frame. The command is handed to ConsoleServer::runCommand, and its answer goes back
 * as one frame before the socket is closed. A connection that fails authentication, sends an
 * oversized frame or is not done within 5 s is aborted and deleted.
 */
#include "ConsoleConnection.h"

#include "ConsoleProtocol.h"
#include "ConsoleServer.h"
#include "SwitchLog.h"

#include <QDebug>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

namespace {

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    // Every byte is compared, wherever the first difference lies, so the time taken does not
    // depend on how much of the tag matched.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

ConsoleConnection::ConsoleConnection(QTcpSocket *socket, ConsoleServer *server, const QByteArray &secret,
                                     QObject *parent)
    : QObject(parent), m_socket(socket), m_server(server), m_secret(secret)
{
    socket->setParent(this);
    // 16 bytes from the system generator, sent as a 32-character hex nonce.
    QByteArray raw(16, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data() + raw.size()));
    m_nonce = raw.toHex();
    connect(socket, &QTcpSocket::readyRead, this, &ConsoleConnection::onReadyRead);
    // The socket is a child of this object, so deleting the connection deletes the socket too.
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    QTimer::singleShot(5000, this, [this] {
        if (m_stage != Stage::Done)
            drop();
    });
    sendFrame("hello " + m_nonce);
}

void ConsoleConnection::sendFrame(const QByteArray &payload)
{
    m_socket->write(QByteArray::fromStdString(ConsoleProtocol::frameHeader(uint32_t(payload.size()))) + payload);
}

void ConsoleConnection::drop()
{
    m_stage = Stage::Done;
    m_socket->abort();
    deleteLater();
}

void ConsoleConnection::onReadyRead()
{
    // What has come, not readAll(): that sizes a fresh 16 KiB buffer for
    // every read of these few bytes.
    m_buffer += m_socket->read(m_socket->bytesAvailable());
    // One read may carry several frames, so frames are handled until the buffer runs short or the
    // conversation ends.
    while (m_stage != Stage::Done && m_buffer.size() >= 4) {
        const uint32_t size = ConsoleProtocol::frameSize(reinterpret_cast<const unsigned char *>(m_buffer.constData()));
        if (size > ConsoleProtocol::kMaxFrame) {
            qWarning() << "console: oversized frame from" << m_socket->peerAddress().toString();
            drop();
            return;
        }
        // A header that says 10 bytes needs 14 bytes buffered; until then the loop waits for more
        // data.
        if (uint32_t(m_buffer.size()) < 4 + size)
            return;
        const QByteArray frame = m_buffer.mid(4, int(size));
        m_buffer.remove(0, int(4 + size));
        handleFrame(frame);
    }
}

void ConsoleConnection::handleFrame(const QByteArray &frame)
{
    if (m_stage == Stage::Auth) {
        const QByteArray expected = QMessageAuthenticationCode::hash(m_nonce, m_secret, QCryptographicHash::Sha256).toHex();
        if (!frame.startsWith("auth ") || !constantTimeEqual(frame.mid(5), expected)) {
            qWarning() << "console: authentication failed from" << m_socket->peerAddress().toString();
            drop();
            return;
        }
        m_stage = Stage::Command;
        return;
    }
    if (m_stage != Stage::Command)
        return;
    // Done is set before the command runs, so any later frame is ignored and only one command runs
    // per connection.
    m_stage = Stage::Done;
    if (!frame.startsWith("cmd ")) {
        drop();
        return;
    }
    const QString command = QString::fromUtf8(frame.mid(4));
    // runCommand calls back only while this connection still exists, so capturing this holds.
    m_server->runCommand(command, this, [this, command](const QString &text, bool shutdown) {
        answer(command, text, shutdown);
    });
}

void ConsoleConnection::answer(const QString &command, const QString &text, bool shutdown)
{
    SwitchLog::journal(command, text);
    sendFrame(text.toUtf8());
    // Flushes the answer before closing so it is written out first.
    m_socket->flush();
    m_socket->disconnectFromHost();
    if (shutdown)
        emit shutdownAnswered();
}
