#include "FSConsoleThread.h"

#include "FSClient.h"
#include "FSConsoleCancelThread.h"
#include "FSGroupConferences.h"
#include "FSManager.h"
#include "FSRestartLog.h"
#include "PlatformProcess.h"
#include "PlatformProcessExit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>

FSConsoleThread::FSConsoleThread(FSManager *manager)
    : m_manager(manager)
{
}

FSConsoleThread::~FSConsoleThread() = default;

int FSConsoleThread::runSwitch(const QString &directory)
{
    // A switch still running from this folder (left by a program that was
    // killed, or started by hand) would hold the folder's lock and console,
    // and the new one could not start. Only this user's switch of this very
    // folder is ended.
    const int ended = Platform::killProcessesByExecutable(directory, QLatin1String(FSManager::kSwitchProgram));
    if (ended > 0)
        qWarning().noquote() << QStringLiteral("ended %1 switch process(es) left running from %2")
                                    .arg(QString::number(ended), directory);
    QProcess process;
    process.setProgram(QStringLiteral("%1/%2").arg(directory, QLatin1String(FSManager::kSwitchProgram)));
    process.setArguments({QStringLiteral("-nc"), QStringLiteral("-nonat")});
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The switch's scripts call the helper programs of "internal_exe" by
    // name; the list separator on this platform is ':'.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString helpers = QDir::cleanPath(directory + QStringLiteral("/internal_exe"));
    QStringList path = env.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!path.contains(helpers)) {
        path << helpers;
        env.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    }
    // The switch ends itself when this program ends, however it ends.
    env.insert(QStringLiteral("RUVIDAZA_PROGRAM_PID"), QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(env);
    process.start();
    if (!process.waitForStarted(-1))
        return -2;
    m_pid.store(process.processId());
    // The supervision thread waits for this switch before its ready check.
    m_manager->wakePass();
    // Until a stop comes the thread sleeps on the switch's end. A stop that
    // came while this switch was still starting may have found no console to
    // take its "shutdown": ask again, once a second, until the switch ends
    // (the cancel thread still ends it by force after its grace).
    const PlatformProcessExit exited(process.processId());
    double nextShutdown = 0;
    for (;;) {
        tellCountedRestarts();
        int finishWaitMs = 200;
        if (exited.isValid() && !isStopped()) {
            // Ended: the process is reaped at once. Woken by the stop: on
            // to the "shutdown" below without waiting. Restarts counted
            // before this switch ran are told when their line is due.
            finishWaitMs = waitReadable(exited.handle(), msUntilRestartLine()) > 0 ? 1000 : 0;
        }
        if (process.waitForFinished(finishWaitMs))
            break;
        if (process.state() == QProcess::NotRunning)
            break;
        if (isStopped() && monotonicSeconds() >= nextShutdown) {
            if (nextShutdown > 0)
                FSClient(QStringLiteral("%1/%2").arg(directory, QLatin1String(FSManager::kConsoleProgram)))
                    .execute(QStringLiteral("shutdown"));
            nextShutdown = monotonicSeconds() + 1.0;
        }
    }
    m_pid.store(0);
    if (process.exitStatus() == QProcess::CrashExit)
        return -1;
    return process.exitCode();
}

void FSConsoleThread::run()
{
    superviseSwitch();
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_ended = true;
    }
    m_endChanged.notify_all();
}

bool FSConsoleThread::waitEnded(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_endLock);
    return m_endChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; });
}

void FSConsoleThread::superviseSwitch()
{
    m_manager->writeStartConfiguration();
    const double logInterval = m_manager->restartLogIntervalMs() / 1000.0;
    m_quickRestarts = std::make_unique<FSRestartLog>(logInterval);
    m_failedRestarts = std::make_unique<FSRestartLog>(logInterval);

    // The stop flag is tested before every start: a switch that ended after
    // "shutdown" is never started again.
    while (!isStopped()) {
        const QString dir = m_manager->directory();
        const int code = runSwitch(dir);
        if (isStopped())
            break;
        m_manager->conferences()->switchEnded();
        // A switch that cannot run ends again at every start: the log tells
        // the first restart and then how many followed, once a minute.
        const double now = monotonicSeconds();
        if (code != 0) {
            const int waitMs = m_manager->failureWaitMs();
            m_lastFailureCode = code;
            const double since = now - m_failedRestarts->lastLine();
            const int told = m_failedRestarts->restarted(now);
            if (told == 1)
                qWarning().noquote() << QStringLiteral("switch ended with code %1; ending %2/%3 and starting it again in %4 ms")
                                            .arg(QString::number(code), dir, QLatin1String(FSManager::kSwitchProgram),
                                                 QString::number(waitMs));
            else if (told > 1)
                qWarning().noquote() << QStringLiteral("switch ended with code %1, %2 in %3 s; ending %4/%5 and starting "
                                                       "it again in %6 ms")
                                            .arg(QString::number(code), times(told), seconds(since), dir,
                                                 QLatin1String(FSManager::kSwitchProgram), QString::number(waitMs));
            Platform::killProcessesByExecutable(dir, QLatin1String(FSManager::kSwitchProgram));
            sleep(waitMs);
        } else {
            const double since = now - m_quickRestarts->lastLine();
            const int told = m_quickRestarts->restarted(now);
            if (told == 1)
                qWarning().noquote() << QStringLiteral("switch ended by itself; starting it again");
            else if (told > 1)
                qWarning().noquote() << QStringLiteral("switch ended by itself %1 in %2 s; starting it again")
                                            .arg(times(told), seconds(since));
        }
    }
    // Restarts counted since the last line are told before the supervision
    // ends, rather than lost with it.
    tellCountedRestarts(true);
}

int FSConsoleThread::msUntilRestartLine() const
{
    double due = -1;
    for (const FSRestartLog *log : {m_quickRestarts.get(), m_failedRestarts.get()}) {
        if (log && log->pending() > 0 && (due < 0 || log->pendingDue() < due))
            due = log->pendingDue();
    }
    if (due < 0)
        return -1;
    const double left = due - monotonicSeconds();
    return left <= 0 ? 0 : int(left * 1000) + 1;
}

void FSConsoleThread::tellCountedRestarts(bool evenBeforeDue)
{
    const double now = monotonicSeconds();
    const auto at = [&](const FSRestartLog &log) { return evenBeforeDue ? std::max(now, log.pendingDue()) : now; };
    if (m_quickRestarts) {
        const double since = now - m_quickRestarts->lastLine();
        if (const int told = m_quickRestarts->takePending(at(*m_quickRestarts)))
            qWarning().noquote() << QStringLiteral("switch ended by itself %1 in %2 s; started again each time")
                                        .arg(times(told), seconds(since));
    }
    if (m_failedRestarts) {
        const double since = now - m_failedRestarts->lastLine();
        if (const int told = m_failedRestarts->takePending(at(*m_failedRestarts)))
            qWarning().noquote() << QStringLiteral("switch ended with code %1, %2 in %3 s; started again each time")
                                        .arg(QString::number(m_lastFailureCode), times(told), seconds(since));
    }
}

QString FSConsoleThread::times(int n)
{
    return n == 1 ? QStringLiteral("once") : QStringLiteral("%1 times").arg(n);
}

QString FSConsoleThread::seconds(double s)
{
    return QString::number(qRound64(s));
}

void FSConsoleThread::stop()
{
    // The flag first: the switch ends with code 0 after "shutdown", and the
    // loop must see the stop before it would start a new one.
    RDThread::stop();
    FSClient client(QStringLiteral("%1/%2").arg(m_manager->directory(), QLatin1String(FSManager::kConsoleProgram)));
    client.execute(QStringLiteral("shutdown"));
    FSConsoleCancelThread *cancel = new FSConsoleCancelThread(this);
    cancel->setName("FSConsoleCancelThread");
    cancel->start();
    cancel->wait();
    delete cancel;
}
