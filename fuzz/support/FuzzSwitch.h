#pragma once

#include "StateDb.h"

#include <QTemporaryDir>

#include <cstddef>
#include <string>

class SwitchEngine;

// The switch on loopback for a whole fuzzing session: a copy of its package
// with the program's call scripts (their reporter is /bin/true instead of
// the program's HTTP helper), the trunk's dialplan on the external profile,
// directory users 6001 and 6002 (passwords "pw6001", "pw6002") and an access
// list that lets in 127.0.0.1 only. Requests come from one loopback socket of
// its own. Aborts when any of it cannot be set up: a fuzz target without its
// switch would measure nothing.
class FuzzSwitch
{
public:
    // Starts the switch; `name` heads the messages of a failed start.
    explicit FuzzSwitch(const char *name);

    int internalPort() const { return m_internal; }
    int externalPort() const { return m_external; }
    // The port of the socket the requests come from.
    int clientPort() const { return m_clientPort; }

    // Sends one datagram to `port`.
    void send(int port, const void *data, size_t size) const;
    // Sends `request` to `port` and runs the switch until an answer to it
    // (a line holding `callId`) with a status other than 1xx comes back;
    // that answer, or empty after 5 s.
    std::string exchange(int port, const std::string &request, const std::string &callId);
    // Sends an OPTIONS to `port` and runs the switch's event loop until its
    // answer comes back: everything sent before it has been handled by then.
    // Aborts when no answer comes within 5 s, since a hang is a finding too.
    void settle(int port);

private:
    const char *m_name;
    QTemporaryDir m_folder;
    StateDb m_db;
    SwitchEngine *m_engine = nullptr;
    int m_internal = 0;
    int m_external = 0;
    int m_client = -1;
    int m_clientPort = 0;
    unsigned m_probes = 0;
};
