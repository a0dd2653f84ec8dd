/*
 * Runs a back end inside this process against a copy of the switch package, on 127.0.0.1. setUp
 * points the data folder at m_data, upgrades the databases, applies the settings, takes ports, and
 * creates the SIP agent, the switch manager and the central object, without starting the switch.
 * startSwitch starts the switch and waits for it and the services to be ready. tearDown destroys
 * them in reverse, restores the data folder and releases the ports it took. Failures store a
 * reason through fail and return false.
 */
#include "LoopbackBackEnd.h"

#include "FSManager.h"
#include "PALogDB.h"
#include "PASipManager.h"
#include "RDConfigure.h"
#include "TestPorts.h"
#include "TestSupport.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"

#include <QFile>

namespace PaTest {

// Returns false so callers can write return fail(...).
bool LoopbackBackEnd::fail(const QString &what)
{
    m_error = what;
    return false;
}

bool LoopbackBackEnd::setUp(const Options &options, const std::function<bool()> &configure)
{
    m_options = options;
    m_error.clear();
    if (!m_data.isValid())
        return fail(QStringLiteral("no data folder"));
    if (!m_switch.isValid())
        return fail(QStringLiteral("no copy of the switch package"));
    // Saved before being changed, so tearDown can restore it. m_dataDirSet keeps the restore from
    // running when setUp failed before this point.
    m_oldDataDir = VDB::dataDir();
    m_dataDirSet = true;
    VDB::setDataDir(m_data.path());
    {
        // The block ends the database objects before configure runs.
        VelmarDB db(true);
        db.checkUpgrade();
        if (m_options.defaultGroup)
            db.createDefaultGroup();
        PALogDB log(true);
        log.checkUpgrade();
        // Never the default port: every back end running at once would share it.
        RDConfigure().setHttpServerPort(freeTcpPort());
    }
    if (configure && !configure())
        return fail(QStringLiteral("the settings were not made"));
    // 0 means not given; the back end's own HTTP port is used then.
    const int reportPort = m_options.switchReportPort ? m_options.switchReportPort : RDConfigure().httpServerPort();
    int rtpFirst = m_options.rtpFirstPort;
    if (!rtpFirst) {
        // The range's last port is the switch's too.
        m_rtpTaken = rtpFirst = TestPorts::take(m_options.rtpPorts + 1, 2);
    }
    // Never the agent's default ports, which every back end running at once
    // would share; its calls take their RTP ports inside the range it holds.
    m_agentSipPort = freeUdpPort();
    m_agentRtpBase = freeRtpRange();
    PASipManager::createInstance(QStringLiteral("127.0.0.1"), m_agentSipPort, m_agentRtpBase, QString(),
                                 kRtpRangePorts);
    m_fs = FSManager::createInstance();
    m_fs->setDirectory(m_switch.folder());
    m_fs->setHttpPort(reportPort);
    m_internalPort = freeUdpPort();
    m_fs->setNetwork(QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), m_internalPort, false,
                     QStringLiteral("127.0.0.1"), freeUdpPort(), QStringLiteral("PCMU,PCMA"));
    m_fs->setRtpPortRange(rtpFirst, rtpFirst + m_options.rtpPorts);
    m_fs->setSwitchTimingForTesting(5000, 200);
    if (!Velmar::createInstance())
        return fail(QStringLiteral("the central object did not start"));
    m_velmar = Velmar::instance();
    return true;
}

bool LoopbackBackEnd::startSwitch()
{
    m_error.clear();
    // The switch inherits this from the environment.
    if (m_options.switchTestHooks)
        qputenv("RUVIDAZA_TEST_HOOKS", "1");
    if (!m_fs->start())
        return fail(QStringLiteral("the switch did not start"));
    if (!waitUntil([&] { return m_fs->isReady(); }, 60000))
        return fail(QStringLiteral("the switch did not get ready"));
    // Ready means the services started at least once and no restart is still pending.
    if (!waitUntil([&] { return m_velmar->servicesStartCount() >= 1 && !m_velmar->isRestartPending(); },
                   m_options.servicesStartMs))
        return fail(QStringLiteral("the central object did not start its services"));
    if (!m_velmar->api())
        return fail(QStringLiteral("the central object has no app API"));
    return true;
}

void LoopbackBackEnd::tearDown()
{
    // The central object goes first, then the switch is stopped, then the agent and the switch
    // manager are destroyed.
    Velmar::destroyInstance();
    m_velmar = nullptr;
    if (m_fs)
        m_fs->stop();
    PASipManager::destroyInstance();
    FSManager::destroyInstance();
    m_fs = nullptr;
    if (m_options.switchTestHooks)
        qunsetenv("RUVIDAZA_TEST_HOOKS");
    // The kept-open connections belong to this data folder.
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    if (m_dataDirSet)
        VDB::setDataDir(m_oldDataDir);
    m_dataDirSet = false;
    // Each release uses the count that was taken: rtpPorts + 1 here, and kRtpRangePorts for the
    // agent's range.
    if (m_rtpTaken)
        TestPorts::release(m_rtpTaken, m_options.rtpPorts + 1);
    m_rtpTaken = 0;
    if (m_agentSipPort)
        TestPorts::release(m_agentSipPort);
    if (m_agentRtpBase)
        TestPorts::release(m_agentRtpBase, kRtpRangePorts);
    m_agentSipPort = m_agentRtpBase = 0;
}

QString LoopbackBackEnd::consoleJournal() const
{
    // The switch's console log in its package copy; empty when it cannot be read.
    QFile f(m_switch.path(QStringLiteral("log/console.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace PaTest
