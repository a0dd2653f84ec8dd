/*
 * Brings the program up inside the benchmark process rather than as a child. It copies the switch
 * package into a temporary folder and points the database folder there. It then creates the
 * databases and HTTP, app and auth settings, followed by the SIP agent, the switch manager and the
 * central object with one zone, and waits for the switch and the HTTP server. Failures are
 * reported through m_error rather than exceptions. The destructor tears the singletons down and
 * restores the previous database folder.
 */
#include "ProgramWithSwitch.h"

#include "BenchProgram.h"
#include "FSManager.h"
#include "PALogDB.h"
#include "PASipManager.h"
#include "RDConfigure.h"
#include "TestPorts.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <chrono>

namespace PaBench {

namespace {

// Runs the Qt event loop between checks, so queued events that change the condition are delivered.
// The condition is tested before the deadline.
template <typename Done>
bool waitFor(Done done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return true;
}

int freePort()
{
    return PaTest::TestPorts::take();
}

// The RTP ports the program's SIP agent cycles over.
constexpr int kAgentRtpPorts = 200;

} // namespace

ProgramWithSwitch::ProgramWithSwitch(const char *appUser, const char *appPassword)
{
    const QString bin = binDir();
    const QString switchDir = m_work.path() + QStringLiteral("/RUVIDAZA");
    // On this early return m_fs stays null, so the destructor does nothing and the database folder
    // is left unchanged.
    if (!copyTree(bin + QStringLiteral("/RUVIDAZA"), switchDir)) {
        m_error = "no switch package beside the benchmarks";
        return;
    }
    for (const char *runtime : {"/db", "/log", "/run"}) {
        QDir(switchDir + QLatin1String(runtime)).removeRecursively();
        QDir().mkpath(switchDir + QLatin1String(runtime));
    }
    // Restored in the destructor.
    m_oldDataDir = VDB::dataDir();
    VDB::setDataDir(m_work.path() + QStringLiteral("/database"));
    m_httpPort = freePort();
    {
        // The enclosing scope ends these objects before any singleton is created.
        VelmarDB db(true);
        db.checkUpgrade();
        PALogDB log(true);
        log.checkUpgrade();
        RDConfigure conf;
        conf.setHttpServerPort(m_httpPort);
        conf.setHttpApiEnable(true);
        // The app server and login are configured only when both the user and the password are
        // given.
        if (appUser && appPassword) {
            m_appPort = freePort();
            conf.setWsEnable(1);
            conf.setWsPort(m_appPort);
            conf.setAuthEnable(1);
            conf.setAuthUsername(QString::fromUtf8(appUser));
            conf.setAuthPassword(QString::fromUtf8(appPassword));
        }
    }
    // The agent's ports too: its defaults would be every run's at once.
    const int agentRtp = PaTest::TestPorts::take(kAgentRtpPorts, 2);
    // If the agent fails, the switch is still started. The agent's error then takes precedence in
    // m_error over a switch failure.
    const bool agentUp =
        PASipManager::createInstance(QStringLiteral("127.0.0.1"), freePort(), agentRtp, QString(), kAgentRtpPorts);
    m_fs = FSManager::createInstance();
    m_fs->setDirectory(switchDir);
    m_fs->setHttpPort(m_httpPort);
    m_fs->setNetwork(QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), freePort(), false,
                     QStringLiteral("127.0.0.1"), freePort(), QStringLiteral("PCMU,PCMA"));
    // 101 ports, so the range runs inclusively from rtp to rtp+100.
    const int rtp = PaTest::TestPorts::take(101, 2);
    m_fs->setRtpPortRange(rtp, rtp + 100);
    Velmar::createInstance();
    Velmar *velmar = Velmar::instance();
    RDGroup zone;
    zone.name = QStringLiteral("Bench zone");
    zone.conference = QStringLiteral("3001");
    zone.source = QStringLiteral("media");
    velmar->addGroup(zone);
    // Short-circuits, so a failed start skips both waits. The budget is up to 60 s for the switch,
    // then 20 s for the HTTP server to run with no restart pending.
    const bool up = m_fs->start() && waitFor([&] { return m_fs->isReady(); }, 60000)
        && waitFor([&] { return velmar->isHttpServerRunning() && !velmar->isRestartPending(); }, 20000);
    if (!agentUp)
        m_error = "the SIP agent did not start";
    else if (!up)
        m_error = "switch or HTTP server did not start";
}

ProgramWithSwitch::~ProgramWithSwitch()
{
    // A null m_fs means the constructor returned before creating anything.
    if (!m_fs)
        return;
    Velmar::destroyInstance();
    m_fs->stop();
    PASipManager::destroyInstance();
    FSManager::destroyInstance();
    VDB::setDataDir(m_oldDataDir);
}

// Opens its own connection each call, on whatever database folder is current.
long long ProgramWithSwitch::logRows()
{
    PALogDB log(true);
    return log.countLogs(QString(), QString(), QString());
}

} // namespace PaBench
