#include "FSConsoleCancelThread.h"

#include "FSConsoleThread.h"
#include "FSManager.h"
#include "PlatformProcess.h"

#include <QDebug>

FSConsoleCancelThread::FSConsoleCancelThread(FSConsoleThread *console)
    : m_console(console)
{
}

FSConsoleCancelThread::~FSConsoleCancelThread() = default;

void FSConsoleCancelThread::run()
{
    FSManager *manager = m_console->manager();
    // Sleeps on the console thread's end (a steady-clock wait: setting the
    // PC's clock neither delays nor hurries the forced end), and ends the
    // switch by force each time the grace runs out first.
    while (!m_console->waitEnded(manager->shutdownGraceMs())) {
        const QString dir = manager->directory();
        const int n = Platform::killProcessesByExecutable(dir, QLatin1String(FSManager::kSwitchProgram));
        qWarning().noquote() << QStringLiteral("switch did not end after shutdown, ended %1 process(es) of %2/%3")
                                    .arg(QString::number(n), dir, QLatin1String(FSManager::kSwitchProgram));
    }
}
