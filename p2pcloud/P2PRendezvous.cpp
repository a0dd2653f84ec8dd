/*
 * Runs the rendezvous service on one UDP socket and its own thread. start() binds the socket, then
 * creates an eventfd used only to wake the thread and launches run(). run() sleeps in poll() and
 * passes each received datagram to handle(). handle() answers Login and Lookup packets from the
 * shared device table, which m_mutex guards because deviceCount() and stop() read it from other
 * threads. stop() wakes and joins the thread before closing both descriptors, so the thread never
 * uses a closed socket.
 */
#include "P2PRendezvous.h"

#include "P2PErrors.h"
#include "P2PPacket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

P2PRendezvous::P2PRendezvous() = default;

P2PRendezvous::~P2PRendezvous()
{
    stop();
}

bool P2PRendezvous::start(const std::string &ipv4, unsigned short port, const std::string &deviceKey)
{
    // A second start() first tears down the previous socket, thread and table, so a restart never
    // leaks the old thread.
    stop();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipv4.c_str(), &a.sin_addr) != 1)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // getsockname reads back the bound address, so that with port 0 the port the system chose ends
    // up in m_port.
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return false;
    }
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_port = ntohs(a.sin_port);
    m_key = deviceKey;
    // Set before the thread starts; otherwise run() could see false and return at once.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void P2PRendezvous::stop()
{
    if (!m_thread.joinable())
        return;
    // Clearing the flag before writing the eventfd matters: poll() returns because of the write,
    // and run() then sees the flag false and leaves.
    m_running = false;
    const uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_fd);
    ::close(m_wakeFd);
    m_fd = m_wakeFd = -1;
    m_port = 0;
    // The thread has been joined by now, but deviceCount() may still be called from another
    // thread, so the table is cleared under the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.clear();
}

int P2PRendezvous::deviceCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_devices.size());
}

void P2PRendezvous::handle(const uint8_t *data, size_t size, const sockaddr_in &from, double t)
{
    P2PPacket p;
    if (!P2PPacket::parse(data, size, p))
        return;
    P2PPacket reply;
    reply.connection = p.connection;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stale devices are removed only when a datagram arrives, so deviceCount() can include them
    // until then. For example, a device seen at t=100 is erased by a datagram at t=120, since 20
    // >= Expiry.
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (t - it->second.seen >= Expiry)
            it = m_devices.erase(it);
        else
            ++it;
    }
    if (p.type == P2PPacket::Login) {
        reply.type = P2PPacket::LoginReply;
        // Bytes 8 to 15 of the login information must equal the key. The min() keeps memcmp within
        // a shorter key, which the size test rejects anyway.
        const bool keyOk = std::memcmp(p.info.data() + 8, m_key.data(), std::min<size_t>(8, m_key.size())) == 0 &&
                           m_key.size() == 8;
        const auto held = m_devices.find(p.uid);
        // A uid already in the table needs no new room, so refreshes still succeed when the table
        // holds MaxDevices entries.
        const bool room = held != m_devices.end() || m_devices.size() < MaxDevices;
        // The key is the same for every device: while a uid's login is
        // fresh, only its own host (on any port: a restarted device) may
        // log in under it again.
        const bool taken = held != m_devices.end() && held->second.address.sin_addr.s_addr != from.sin_addr.s_addr;
        if (p.uid.empty() || !keyOk || !room || taken) {
            reply.result = IOTC_ERR_LOGIN_REFUSED;
        } else {
            // A refresh replaces both the address and the time, so a device restarted on a new
            // port is found at that port.
            m_devices[p.uid] = Device{from, t};
            reply.result = 0;
        }
    } else if (p.type == P2PPacket::Lookup) {
        reply.type = P2PPacket::LookupReply;
        const auto it = m_devices.find(p.uid);
        if (it == m_devices.end()) {
            reply.result = IOTC_ERR_DEVICE_NOT_FOUND;
        } else {
            reply.result = 0;
            // The reply carries the address and port in host order.
            reply.address = ntohl(it->second.address.sin_addr.s_addr);
            reply.port = ntohs(it->second.address.sin_port);
        }
    } else {
        // Other packet types get no reply at all.
        return;
    }
    const std::vector<uint8_t> bytes = reply.encode();
    ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&from), sizeof from);
}

void P2PRendezvous::run()
{
    // One byte more than MaxDatagram, so a longer datagram comes back with more than MaxDatagram
    // bytes instead of fitting exactly.
    std::vector<uint8_t> buffer(P2PPacket::MaxDatagram + 1);
    while (m_running) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, simply goes round again.
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (!m_running)
            break;
        // The socket is non-blocking, so this loop drains every queued datagram and ends when
        // recvfrom fails because nothing is left.
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0)
                break;
            handle(buffer.data(), size_t(n), from, steadySeconds());
        }
    }
}
