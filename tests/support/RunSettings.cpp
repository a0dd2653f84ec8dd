/*
 * Builds the settings for a run of the whole program. write() points the global data directory at
 * `dataDir`, upgrades the schema, creates the default group and applies set(), then restores the
 * directory. It then reserves the ports the program reads from its environment. set() takes free
 * ports from TestPorts and writes loopback addresses. environment() turns the non-zero ports into
 * variables.
 */
#include "RunSettings.h"

#include "RDConfigure.h"
#include "TestPorts.h"
#include "VDB.h"
#include "VelmarDB.h"

namespace PaTest {

RunSettings::Ports RunSettings::write(const QString &dataDir, WebSocket webSocket)
{
    Ports ports;
    const QString saved = VDB::dataDir();
    VDB::setDataDir(dataDir);
    {
        VelmarDB db(true);
        db.checkUpgrade();
        db.createDefaultGroup();
        RDConfigure conf;
        ports = set(conf, webSocket);
    }
    VDB::setDataDir(saved);
    takeEnvironmentPorts(ports);
    return ports;
}

void RunSettings::takeEnvironmentPorts(Ports &ports)
{
    ports.sipAgent = TestPorts::take();
    // A contiguous run of kSipAgentRtpPorts ports, whose first port is kept.
    ports.sipAgentRtpFirst = TestPorts::take(kSipAgentRtpPorts, 2);
    ports.discovery = TestPorts::take();
    ports.discoveryReply = TestPorts::take();
}

QList<QPair<QString, QString>> RunSettings::environment(const Ports &ports)
{
    QList<QPair<QString, QString>> variables;
    if (ports.sipAgent > 0)
        variables.append({QStringLiteral("VELMAR_SIP_AGENT_PORT"), QString::number(ports.sipAgent)});
    if (ports.sipAgentRtpFirst > 0)
        variables.append({QStringLiteral("VELMAR_SIP_AGENT_RTP"),
                          QStringLiteral("%1-%2").arg(ports.sipAgentRtpFirst)
                              .arg(ports.sipAgentRtpFirst + kSipAgentRtpPorts - 1)});
    if (ports.discovery > 0)
        variables.append({QStringLiteral("VELMAR_DISCOVERY_LISTEN"), QStringLiteral("127.0.0.1:%1").arg(ports.discovery)});
    if (ports.discoveryReply > 0)
        variables.append(
            {QStringLiteral("VELMAR_DISCOVERY_REPLY"), QStringLiteral("127.0.0.1:%1").arg(ports.discoveryReply)});
    return variables;
}

RunSettings::Ports RunSettings::set(RDConfigure &conf, WebSocket webSocket)
{
    Ports ports;
    conf.initDefaults();
    conf.setSipInternalIp(QStringLiteral("127.0.0.1"));
    // The /8 mask puts every 127.x address on the internal network.
    conf.setSipInternalNetmask(QStringLiteral("255.0.0.0"));
    conf.setSipExternalIp(QStringLiteral("127.0.0.1"));
    ports.sipInternal = TestPorts::take();
    conf.setSipInternalPort(ports.sipInternal);
    ports.sipExternal = TestPorts::take();
    conf.setSipExternalPort(ports.sipExternal);
    ports.http = TestPorts::take();
    conf.setHttpServerPort(ports.http);
    // Default keeps the settings' own WebSocket port; FreePort and Enabled get a private port, and
    // only Enabled turns the server on.
    if (webSocket != WebSocket::Default) {
        ports.webSocket = TestPorts::take();
        conf.setWsPort(ports.webSocket);
    }
    // The default range holds the ports the tests are handed.
    ports.rtpFirst = TestPorts::take(100, 2);
    conf.setRtpStartPort(ports.rtpFirst);
    // The end is inclusive: a first port of 30000 gives 30000 to 30099, the 100 ports taken.
    conf.setRtpEndPort(ports.rtpFirst + 99);
    if (webSocket == WebSocket::Enabled)
        conf.setWsEnable(1);
    return ports;
}

} // namespace PaTest
