/*
 * Wraps one IPv4 datagram socket bound on loopback, opened in the constructor and closed in the
 * destructor, through which a test sends raw bytes to a loopback port and polls for replies with a
 * time limit. A failed open leaves the descriptor at -1, and every send and receive then fails at
 * once. Receiving comes in two forms: a plain read, and one through recvmsg that takes the
 * kernel's nanosecond arrival stamp from the ancillary data, which needs the stamping option the
 * constructor turns on.
 */
#include "UdpPeer.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace PaTest {

UdpPeer::UdpPeer(int port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof sa;
    // If socket, bind or getsockname fails, whatever was opened is closed and the peer stays
    // closed with port 0; getsockname is what turns a requested port 0 into the port the system
    // picked.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(sa.sin_port);
    // Every datagram is stamped as it arrives: one that came before the
    // stamps were asked for would carry the moment it is read instead.
    const int on = 1;
    // If the option is refused, the stamped receive returns empty every time while the plain one
    // still works.
    m_stamping = ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

UdpPeer::~UdpPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpPeer::sendTo(int port, const std::vector<uint8_t> &data)
{
    return sendTo(port, data.data(), static_cast<int>(data.size()));
}

bool UdpPeer::sendTo(int port, const uint8_t *data, int length)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return m_fd >= 0
        && ::sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == length;
}

std::vector<uint8_t> UdpPeer::receive(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    // A time-out or a poll error gives an empty vector, the same result an empty datagram would
    // give.
    if (m_fd < 0 || ::poll(&p, 1, timeoutMs) <= 0)
        return {};
    // 65536 bytes holds any UDP payload, so recv never cuts a datagram short.
    std::vector<uint8_t> buf(65536);
    const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
    // A failed recv (-1) becomes an empty result instead of a negative size.
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
}

std::vector<uint8_t> UdpPeer::receive(int timeoutMs, double &arrivedAt)
{
    arrivedAt = 0.0;
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || !m_stamping || ::poll(&p, 1, timeoutMs) <= 0)
        return {};
    std::vector<uint8_t> buf(65536);
    iovec io{buf.data(), buf.size()};
    // Room for exactly one control message carrying a timespec, aligned as cmsghdr requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_fd, &m, 0);
    buf.resize(n > 0 ? size_t(n) : 0);
    // Control messages are walked only when data arrived; if no SCM_TIMESTAMPNS comes back,
    // arrivedAt stays 0.0. A stamp of tv_sec 12 and tv_nsec 500000000 gives 12.5.
    for (cmsghdr *c = n > 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            arrivedAt = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        }
    }
    return buf;
}

} // namespace PaTest
