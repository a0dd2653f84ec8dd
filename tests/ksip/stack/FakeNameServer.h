#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A UDP socket on 127.0.0.1 posing as a name server. Silent, it only counts
// queries; answering, it gives every A query one record for each of
// `addresses` (dotted IPv4), with a time to live of 60 s.
class FakeNameServer
{
public:
    explicit FakeNameServer(bool answers, const std::vector<std::string> &addresses = {"127.0.0.1"});
    ~FakeNameServer();
    FakeNameServer(const FakeNameServer &) = delete;
    FakeNameServer &operator=(const FakeNameServer &) = delete;

    int port() const { return m_port; }
    // From the next query on: answer or stay silent, with these addresses.
    void setAnswers(bool answers);
    void setAddresses(const std::vector<std::string> &addresses);
    // From now on every query is answered that the name does not exist,
    // and so is each one it stayed silent about until now.
    void denyNames();
    int queries() const { return m_queries.load(); }
    // The names asked for, in order.
    std::vector<std::string> asked() const;
    // When the first query came in (the clock's epoch before any did): a
    // lookup's own time-outs count from there.
    std::chrono::steady_clock::time_point firstQueryAt() const;

private:
    void serve();

    std::atomic<bool> m_answers;
    std::atomic<bool> m_deny{false};
    // The queries it stayed silent about (guarded by m_askedLock): where
    // from, and their header and question.
    struct Held
    {
        sockaddr_in from;
        std::vector<uint8_t> query;
    };
    std::vector<Held> m_held;
    std::vector<std::string> m_addresses;  // guarded by m_askedLock

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_queries{0};
    mutable std::mutex m_askedLock;
    std::vector<std::string> m_asked;
    std::chrono::steady_clock::time_point m_firstQueryAt; // guarded by m_askedLock
    std::thread m_thread;
};
