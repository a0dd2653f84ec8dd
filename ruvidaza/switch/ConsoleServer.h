#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

class QTcpServer;

// The console listener: loopback only, one authenticated command per
// connection (conversation in ConsoleProtocol.h). A peer that fails the
// challenge or stays silent for 5 s is dropped without an answer.
//
// The conversations run on a thread of their own: a client is greeted,
// checked and answered there, so a busy switch never keeps a client waiting
// for its greeting. Only the commands run on the thread of the command
// context (the switch's main thread), one after another.
class ConsoleServer : public QObject
{
    Q_OBJECT
public:
    // Runs one command and gives its answer; sets *shutdown when the command
    // asked the switch to end.
    using Handler = std::function<QString(const QString &command, bool *shutdown)>;

    // `handler` is called on the thread of `commandContext`, never after
    // that object is gone.
    ConsoleServer(QObject *commandContext, Handler handler, const QByteArray &secret, QObject *parent = nullptr);
    // Ends the conversations and the console thread; commands already handed
    // to the dispatcher's thread are not answered.
    ~ConsoleServer() override;

    bool listen(QString *error);
    quint16 port() const { return m_port; }

    // Console thread: runs `command` on the command context's thread, then
    // hands the answer (and whether it asked the switch to end) to `done` on
    // the console thread, unless `client` or the server is gone by then.
    void runCommand(const QString &command, QObject *client,
                    std::function<void(const QString &answer, bool shutdown)> done);

signals:
    // The answer to "shutdown" has been handed to its client.
    void shutdownAnswered();

private:
    static constexpr int kAcceptRetryMs = 100; // after accept() found no descriptor
    void onNewConnection();

    QObject *m_commandContext;
    Handler m_handler;
    QByteArray m_secret;
    QThread m_thread;
    QTcpServer *m_server; // lives on m_thread once listening
    quint16 m_port = 0;
};
