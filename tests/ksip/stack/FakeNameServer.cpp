#include "FakeNameServer.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

FakeNameServer::FakeNameServer(bool answers, const std::vector<std::string> &addresses)
    : m_answers(answers)
    , m_addresses(addresses)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Port 0 in sa lets the kernel pick a free port, which getsockname then reads back.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // If socket, bind or getsockname fails, no thread starts and m_port stays 0, which the tests
    // check with port() > 0.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return;
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FakeNameServer::~FakeNameServer()
{
    // serve() sees the cleared flag within one 50 ms poll, and the socket is closed only after the
    // join, so serve() never works on a closed descriptor.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void FakeNameServer::setAnswers(bool answers)
{
    m_answers = answers;
}

void FakeNameServer::setAddresses(const std::vector<std::string> &addresses)
{
    std::lock_guard<std::mutex> guard(m_askedLock);
    m_addresses = addresses;
}

void FakeNameServer::denyNames()
{
    m_deny = true;
}

std::vector<std::string> FakeNameServer::asked() const
{
    std::lock_guard<std::mutex> guard(m_askedLock);
    return m_asked;
}

std::chrono::steady_clock::time_point FakeNameServer::firstQueryAt() const
{
    std::lock_guard<std::mutex> guard(m_askedLock);
    return m_firstQueryAt;
}

void FakeNameServer::serve()
{
    // "No such name": the header and question as asked, nothing else.
    const auto deny = [this](std::vector<uint8_t> r, const sockaddr_in &to) {
        // In DNS terms, 0x81 0x83 mark a response with the name-error code. The answer, authority
        // and additional counts are zeroed, so only the header and question go back.
        r[2] = 0x81;
        r[3] = 0x83;
        r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
        ::sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    };
    while (m_running) {
        // Once denyNames() was called, queries held while silent are taken out under the lock and
        // denied outside it, on every pass of the loop.
        if (m_deny) {
            std::vector<Held> held;
            {
                std::lock_guard<std::mutex> guard(m_askedLock);
                held.swap(m_held);
            }
            for (const Held &h : held)
                deny(h.query, h.from);
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        uint8_t q[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &len);
        const auto arrived = std::chrono::steady_clock::now();
        // Anything shorter than the 12-byte DNS header is ignored and not counted.
        if (n < 12)
            continue;
        // Header, the question as asked, then the answer pointing at it.
        std::string name;
        size_t end = 12;
        // Walks the length-prefixed labels from offset 12 and joins them with dots; a label
        // running past the datagram stops the walk. Example: 3 'p' 'b' 'x' 4 't' 'e' 's' 't' 0
        // gives "pbx.test", with end left on the 0 at offset 21.
        while (end < size_t(n) && q[end] != 0) {
            const size_t label = q[end];
            if (end + 1 + label > size_t(n))
                break;
            name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<const char *>(q) + end + 1, label);
            end += label + 1;
        }
        std::vector<std::string> addresses;
        {
            std::lock_guard<std::mutex> guard(m_askedLock);
            if (m_asked.empty())
                m_firstQueryAt = arrived;
            m_asked.push_back(name);
            // The addresses are copied under the lock, so setAddresses can run while a reply is
            // built.
            addresses = m_addresses;
        }
        ++m_queries;
        // Skips the zero byte plus the 2-byte type and 2-byte class, so in the example end becomes
        // 26, the length of header and question. A query cut short is still counted and recorded
        // but gets no reply.
        end += 5;
        if (end > size_t(n))
            continue;
        if (m_deny) {
            deny(std::vector<uint8_t>(q, q + end), from);
            continue;
        }
        if (!m_answers) {
            std::lock_guard<std::mutex> guard(m_askedLock);
            // The header and question are kept together with the sender, so that denyNames() can
            // answer them later.
            m_held.push_back(Held{from, std::vector<uint8_t>(q, q + end)});
            continue;
        }
        std::vector<uint8_t> r(q, q + end);
        r[2] = 0x81;
        r[3] = 0x80;
        r[6] = 0, r[7] = uint8_t(addresses.size());   // the answers
        r[8] = r[9] = r[10] = r[11] = 0;              // nothing else
        for (const std::string &address : addresses) {
            // 0xC0 12 points at the name at offset 12, followed by type A and class IN (both 1), a
            // time to live of 60 s, and a 4-byte length; inet_pton fills the last four bytes.
            uint8_t answer[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 0, 0};
            ::inet_pton(AF_INET, address.c_str(), answer + 12);
            r.insert(r.end(), answer, answer + sizeof answer);
        }
        ::sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}
