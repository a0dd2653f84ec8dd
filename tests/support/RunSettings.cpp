#include "RunSettings.h"

#include "RDConfigure.h"
#include "TestPorts.h"
#include "VDB.h"
#include "VelmarDB.h"

namespace PaTest {

void RunSettings::write(const QString &dataDir, WebSocket webSocket)
{
    const QString saved = VDB::dataDir();
    VDB::setDataDir(dataDir);
    {
        VelmarDB db(true);
        db.checkUpgrade();
        db.createDefaultGroup();
        RDConfigure conf;
        set(conf, webSocket);
    }
    VDB::setDataDir(saved);
}

RunSettings::Ports RunSettings::set(RDConfigure &conf, WebSocket webSocket)
{
    Ports ports;
    conf.initDefaults();
    conf.setSipInternalIp(QStringLiteral("127.0.0.1"));
    conf.setSipInternalNetmask(QStringLiteral("255.0.0.0"));
    conf.setSipExternalIp(QStringLiteral("127.0.0.1"));
    ports.sipInternal = TestPorts::take();
    conf.setSipInternalPort(ports.sipInternal);
    ports.sipExternal = TestPorts::take();
    conf.setSipExternalPort(ports.sipExternal);
    ports.http = TestPorts::take();
    conf.setHttpServerPort(ports.http);
    if (webSocket != WebSocket::Default) {
        ports.webSocket = TestPorts::take();
        conf.setWsPort(ports.webSocket);
    }
    // The default range holds the ports the tests are handed.
    ports.rtpFirst = TestPorts::take(100, 2);
    conf.setRtpStartPort(ports.rtpFirst);
    conf.setRtpEndPort(ports.rtpFirst + 99);
    if (webSocket == WebSocket::Enabled)
        conf.setWsEnable(1);
    return ports;
}

} // namespace PaTest
