#pragma once

#include <QList>
#include <QString>

namespace PaTest {

// A port a process listens on: a bound UDP socket or a listening TCP one.
struct ListeningPort
{
    qint64 pid = 0;
    QString protocol; // "udp" or "tcp"
    QString address;  // as the kernel holds it, "127.0.0.1" or an IPv6 one
    int port = 0;
};

// What the processes `pids` listen on, read from their descriptors and the
// kernel's socket tables (the ports themselves are never touched).
QList<ListeningPort> listeningPorts(const QList<qint64> &pids);

} // namespace PaTest
