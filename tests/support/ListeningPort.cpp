/*
 * Lists the bound UDP and listening TCP ports of given processes from /proc without touching the
 * sockets. For each pid, it collects the socket inodes its descriptors point at, then scans the
 * tcp, tcp6, udp and udp6 tables seen by that process and keeps the rows whose inode is one of
 * them. portsNotHeld drops ports in the kernel's ephemeral range and ports that TestPorts holds,
 * and formats the rest with the process name.
 */
#include "ListeningPort.h"

#include "TestPorts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <unistd.h>

namespace PaTest {

namespace {

// "0100007F:5208" of a /proc/net table: address and port.
QPair<QString, int> socketAddress(const QByteArray &field)
{
    // Worked example with "0100007F:5208": the port is hex 5208, which is 21000. The bytes 01 00
    // 00 7F are reversed within their 32-bit word to 7F 00 00 01, giving 127.0.0.1.
    const int colon = field.lastIndexOf(':');
    const int port = field.mid(colon + 1).toInt(nullptr, 16);
    // The kernel prints the address as 32-bit words in host order.
    QByteArray bytes = QByteArray::fromHex(field.left(colon));
    for (int i = 0; i + 4 <= bytes.size(); i += 4)
        std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
    QString address;
    // 4 bytes come from the IPv4 tables and 16 from the IPv6 ones, which are printed as eight
    // 16-bit hex groups.
    if (bytes.size() == 4) {
        address = QStringLiteral("%1.%2.%3.%4")
                      .arg(uchar(bytes[0]))
                      .arg(uchar(bytes[1]))
                      .arg(uchar(bytes[2]))
                      .arg(uchar(bytes[3]));
    } else {
        QStringList groups;
        for (int i = 0; i + 2 <= bytes.size(); i += 2)
            groups << QString::number((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]), 16);
        address = groups.join(QLatin1Char(':'));
    }
    return {address, port};
}

} // namespace

QList<ListeningPort> listeningPorts(const QList<qint64> &pids)
{
    QList<ListeningPort> found;
    for (qint64 pid : pids) {
        // The socket inodes the process holds.
        QSet<QByteArray> inodes;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        // Socket descriptors are links to names like socket:[12345] that do not exist as files;
        // QDir lists such dangling links only with System.
        for (const QString &fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[128] = {};
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            // One byte is kept for the terminator. If readlink fails with -1, for example on a
            // descriptor closed meanwhile, the name stays empty.
            const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
            const QByteArray name(target, n > 0 ? int(n) : 0);
            // "socket:[12345]" gives "12345", the same text as a table's inode column.
            if (name.startsWith("socket:[") && name.endsWith(']'))
                inodes.insert(name.mid(8, name.size() - 9));
        }
        for (const char *table : {"udp", "udp6", "tcp", "tcp6"}) {
            QFile f(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const bool udp = table[0] == 'u';
            const QList<QByteArray> lines = f.readAll().split('\n');
            // "sl local rem st queues timer retransmits uid timeout inode ..."
            for (int i = 1; i < lines.size(); ++i) {
                const QList<QByteArray> fields = lines[i].simplified().split(' ');
                // After simplified() the columns are sl, local, rem, st, queues, timer,
                // retransmits, uid, timeout and inode, which puts the inode at index 9. The tables
                // list every socket of the namespace, so the inode test keeps only this process's
                // sockets.
                if (fields.size() < 10 || !inodes.contains(fields[9]))
                    continue;
                const QPair<QString, int> local = socketAddress(fields[1]);
                // TCP: listening sockets only (state 0A); a connection's own
                // port is the kernel's pick or its listener's.
                if (local.second == 0 || (!udp && fields[3] != "0A"))
                    continue;
                ListeningPort p;
                p.pid = pid;
                p.protocol = QLatin1String(udp ? "udp" : "tcp");
                p.address = local.first;
                p.port = local.second;
                found << p;
            }
        }
    }
    return found;
}

QStringList portsNotHeld(const QList<qint64> &pids)
{
    // If the range cannot be read, both stay 0; listed ports are never 0, so no port is then
    // dropped on range grounds.
    int kernelFirst = 0, kernelLast = 0;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        if (bounds.size() == 2) {
            kernelFirst = bounds[0].toInt();
            kernelLast = bounds[1].toInt();
        }
    }
    QStringList outside;
    for (const ListeningPort &p : listeningPorts(pids)) {
        if ((p.port >= kernelFirst && p.port <= kernelLast) || TestPorts::holds(p.port))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(p.pid));
        // The process name, or empty if the process ended meanwhile.
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QString();
        outside << QStringLiteral("%1 %2:%3 (%4, pid %5)").arg(p.protocol, p.address).arg(p.port).arg(name).arg(p.pid);
    }
    return outside;
}

} // namespace PaTest
