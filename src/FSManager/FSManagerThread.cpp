#include "FSManagerThread.h"

#include "FSClient.h"
#include "FSConsoleThread.h"
#include "FSChannelsManager.h"
#include "FSGateway.h"
#include "FSSipRegistrationsManager.h"
#include "FSManager.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {
// The console thread wakes the ready check as soon as its switch runs; this
// bound only keeps a lost wake-up from holding it up for long.
const int kSwitchStartWaitMs = 1000;
// A running switch that does not answer is said in the log after this long,
// and again as often while it goes on.
const qint64 kSilentSwitchLogMs = 30000;
} // namespace

FSManagerThread::FSManagerThread(FSManager *manager)
    : m_manager(manager)
{
}

FSManagerThread::~FSManagerThread() = default;

void FSManagerThread::stop()
{
    RDThread::stop();
    m_manager->wakePass();
}

void FSManagerThread::run()
{
    FSConsoleThread *console = new FSConsoleThread(m_manager);
    console->setName("FSConsoleThread");
    console->start();

    // Wait for the switch, without a time limit: the loading screen waits on
    // the ready flag for as long as it takes. Only the answer of the switch
    // the console thread started counts: one left running from an earlier
    // start may still answer on the folder's console until it is ended.
    QElapsedTimer silent;
    qint64 silentPid = 0;
    qint64 nextLineMs = kSilentSwitchLogMs;
    while (!isStopped()) {
        const qint64 pid = console->switchPid();
        if (pid != silentPid) {
            silentPid = pid;
            silent.start();
            nextLineMs = kSilentSwitchLogMs;
        }
        if (pid <= 0) {
            // The console thread is still writing the configuration or
            // ending a leftover switch: ask as soon as its own one runs.
            m_manager->waitForPass(kSwitchStartWaitMs, [&] { return isStopped() || console->switchPid() > 0; });
            continue;
        }
        if (m_manager->client()->execute(QStringLiteral("conference list"), pid).startsWith(QLatin1String("+OK"))) {
            m_manager->setReady(true);
            break;
        }
        if (silent.elapsed() >= nextLineMs) {
            qWarning().noquote() << QStringLiteral("the switch (process %1) has run for %2 s without answering on its "
                                                   "console; the zones cannot page until it does. Waiting on; its "
                                                   "log is %3/log/switch.log")
                                        .arg(pid)
                                        .arg(silent.elapsed() / 1000)
                                        .arg(m_manager->directory());
            nextLineMs += kSilentSwitchLogMs;
        }
        sleep(1000);
    }
    m_manager->notifySwitchRestarted();

    const QString dir = m_manager->directory();
    FSChannelsManager channels;
    FSSipRegistrationsManager registrations;
    channels.open(QStringLiteral("%1/db/core.db").arg(dir), QStringLiteral("FSCore"));
    registrations.open(QStringLiteral("%1/db/sofia_reg_internal.db").arg(dir), QStringLiteral("FSSIPREG"));

    while (!isStopped()) {
        m_manager->supervisionPass(&channels, &registrations);
        m_manager->waitForPass(500, [this] { return isStopped(); });
    }

    channels.close();
    registrations.close();
    console->stop();
    console->wait();
    delete console;
}
