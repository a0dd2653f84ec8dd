#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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

// The ports the processes `pids` listen on that this process does not hold
// from the allocator (TestPorts), as "udp 0.0.0.0:10020 (Velmar, pid 42)".
// Ports the kernel picked for a bind to port 0 (the switch's console, the
// LAN discovery's reply socket, a P2P endpoint) lie in its own range, which
// the allocator's pool lies below: they cannot be a test's and are left out.
QStringList portsNotHeld(const QList<qint64> &pids);

} // namespace PaTest
