/*
 * Restart dialog for the switch: the worker it creates runs m_restart once, and the dialog accepts
 * itself when that returns; networkRestart builds the restart that carries new network settings.
 */
#include "FSRestartDialog.h"

#include "FSManager.h"
#include "FSRestartThread.h"
#include "PASipManager.h"
#include "RDLog.h"

FSRestartDialog::FSRestartDialog(QWidget *parent, std::function<void()> restart)
    : RDLoadingDialog(parent)
    , m_restart(std::move(restart))
{
    setObjectName(QStringLiteral("FSRestartDialog"));
    // Default restart; with no manager it does nothing, and the dialog still ends once it returns.
    if (!m_restart) {
        m_restart = [] {
            if (FSManager *manager = FSManager::instance())
                manager->restart();
        };
    }
    FSRestartDialog::languageChanged();
}

FSRestartDialog::~FSRestartDialog()
{
    // Ends the work while m_restart still exists, since the worker calls it.
    endWork();
}

std::function<void()> FSRestartDialog::networkRestart(const Network &n)
{
    // The settings are captured by value, so the restart may outlive the Network passed in.
    return [n] {
        FSManager *manager = FSManager::instance();
        if (!manager)
            return;
        manager->stop();
        PASipManager::destroyInstance();
        // Only the SIP layer's address is new; its ports are read from the environment.
        const PASipManager::Ports agentPorts = PASipManager::portsFromEnvironment();
        PASipManager::createInstance(n.internalIp, agentPorts.sip, agentPorts.rtpBase, QString(),
                                     agentPorts.rtpPorts);
        manager->setNetwork(n.internalIp, n.internalNetmask, n.internalPort, n.natEnabled, n.externalIp,
                            n.externalPort, n.sipCodecs);
        manager->setRtpPortRange(n.rtpStartPort, n.rtpEndPort);
        manager->start();
    };
}

void FSRestartDialog::languageChanged()
{
    RDLoadingDialog::languageChanged();
    setMessage(RDLocalize::text(QStringLiteral("Restarting Application")));
}

RDThread *FSRestartDialog::createWorker()
{
    // The restart is not cut short: the switch and the SIP layer must not
    // be left half made.
    auto *worker = new FSRestartThread(this);
    worker->setName("FSRestartThread");
    return worker;
}

void FSRestartDialog::relayoutContents(int width, int height)
{
    RDLoadingDialog::relayoutContents(width, height);
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 1, "FSRestartDialog w = %d, h = %d\n", width, height);
}
