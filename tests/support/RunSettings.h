#pragma once

#include <QList>
#include <QPair>
#include <QString>

class RDConfigure;

namespace PaTest {

// The settings a run of the whole program starts from, for the tests and
// the benchmarks that start the built program.
class RunSettings
{
public:
    // What the run's phone-app WebSocket server gets.
    enum class WebSocket {
        Default,  // the default settings' port, the server off
        FreePort, // a free port of its own, the server off
        Enabled,  // a free port of its own, the server on
    };

    // The ports a run was given (0: left at the default).
    struct Ports
    {
        int sipInternal = 0;
        int sipExternal = 0;
        int http = 0;
        int webSocket = 0;
        int rtpFirst = 0; // of a run of 100
        // The program's own SIP agent and its LAN discovery, which take
        // their ports from the environment (see environment()).
        int sipAgent = 0;
        int sipAgentRtpFirst = 0; // of a run of kSipAgentRtpPorts
        int discovery = 0;
        int discoveryReply = 0;
    };
    static constexpr int kSipAgentRtpPorts = 100;

    // Writes into the databases of `dataDir` the upgraded schema, the
    // default zone and the settings of set(), and takes the ports the
    // program's environment names; returns them all.
    static Ports write(const QString &dataDir, WebSocket webSocket = WebSocket::Default);

    // Takes into `ports` those the program's environment names (its SIP
    // agent's SIP and RTP ports, its LAN discovery's), for a run whose
    // databases are written otherwise than by write().
    static void takeEnvironmentPorts(Ports &ports);

    // The variables that put a run of the program on `ports` beyond its
    // settings: its SIP agent's SIP and RTP ports and its LAN discovery
    // (on loopback), as (name, value).
    static QList<QPair<QString, QString>> environment(const Ports &ports);

    // Sets `conf` to the default settings with loopback SIP addresses, free
    // SIP and HTTP ports and a run of 100 free RTP ports; returns the ports.
    static Ports set(RDConfigure &conf, WebSocket webSocket = WebSocket::Default);
};

} // namespace PaTest
