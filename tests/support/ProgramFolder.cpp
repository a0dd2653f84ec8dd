/*
 * Lays out a runnable copy of the program. The constructor takes a switch package copy and an
 * owner-only runtime folder, and copies the built binary and its English language file beside the
 * package. It then writes the databases and loopback settings through RunSettings::write() and
 * keeps the ports handed out. store() may add data before launch(). launch() starts the binary
 * with the runtime folder and the extra port variables in its environment. stop() asks for an
 * orderly end. The destructor kills the program and every switch process still running from the
 * package.
 */
#include "ProgramFolder.h"

#include "PALogDB.h"
#include "PlatformProcess.h"
#include "RDConfigure.h"
#include "TestSupport.h"
#include "VDB.h"
#include "VelmarDB.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include <csignal>

namespace PaTest {

ProgramFolder::ProgramFolder(RunSettings::WebSocket webSocket, const QString &folderName)
    : m_switch(false, folderName)
{
    // Any failure here leaves m_error set, which is what isValid() reports; the later steps are
    // skipped.
    if (!m_switch.isValid() || !m_runtime.isValid()) {
        m_error = QStringLiteral("no switch package copy or runtime folder");
        return;
    }
    // The runtime folder is made owner-only (0700), as the XDG base directory rules ask of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program's folder is the parent of the switch package folder, so the binary sits beside
    // the package.
    m_folder = QFileInfo(m_switch.folder()).path();
    if (!QFile::copy(binDir() + QStringLiteral("/Velmar"), m_folder + QStringLiteral("/Velmar"))
        || !QDir().mkpath(m_folder + QStringLiteral("/language"))
        || !QFile::copy(binDir() + QStringLiteral("/language/English.txt"),
                        m_folder + QStringLiteral("/language/English.txt"))) {
        m_error = QStringLiteral("the program or its language file could not be copied into ") + m_folder;
        return;
    }
    // The databases are written into the folder's "database" directory, the same place store() and
    // database() use.
    m_ports = RunSettings::write(m_folder + QStringLiteral("/database"), webSocket);
}

ProgramFolder::~ProgramFolder()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.kill();
        m_program.waitForFinished(10000);
    }
    // Switch processes are found by their executable under the package folder, so ones that
    // outlived the program are killed as well.
    for (qint64 pid : switchPids())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void ProgramFolder::store(const std::function<void(VelmarDB &, RDConfigure &)> &write)
{
    // The data directory is process-global: it is pointed at the folder only for this call and
    // then put back.
    const QString saved = VDB::dataDir();
    VDB::setDataDir(m_folder + QStringLiteral("/database"));
    {
        VelmarDB db(true);
        RDConfigure conf;
        write(db, conf);
    }
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    VDB::setDataDir(saved);
}

bool ProgramFolder::launch()
{
    return launch(m_program);
}

bool ProgramFolder::launch(QProcess &process, const QString &platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Qt's X connection copies the server's strings with strndup over
    // buffers that hold exactly the bytes asked for, no terminator:
    // lawful, but what AddressSanitizer's strict string checks refuse.
    if (platform == QLatin1String("xcb") && env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS"))
                       .replace(QLatin1String("strict_string_checks=1"), QLatin1String("strict_string_checks=0")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // The SIP agent and discovery ports cannot be stored in the settings, so they go to the
    // program through these variables.
    for (const auto &v : RunSettings::environment(m_ports))
        env.insert(v.first, v.second);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_folder);
    process.start(m_folder + QStringLiteral("/Velmar"), QStringList());
    // Started with no arguments from the folder; waitForStarted() uses Qt's default wait of 30 s.
    return process.waitForStarted();
}

bool ProgramFolder::stop(int timeoutMs)
{
    // Returns false when nothing runs, so stopping twice is not reported as an orderly end.
    if (m_program.state() == QProcess::NotRunning)
        return false;
    ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
    return waitForEnd(m_program, timeoutMs) && m_program.exitStatus() == QProcess::NormalExit
        && m_program.exitCode() == 0;
}

QString ProgramFolder::logText() const
{
    // The files are sorted by name and the last is taken, so "latest" holds as long as log names
    // sort in run order.
    const QStringList files =
        QDir(m_folder + QStringLiteral("/log")).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return QString();
    QFile f(m_folder + QStringLiteral("/log/") + files.last());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString ProgramFolder::switchLogText() const
{
    QFile log(m_switch.path(QStringLiteral("log/switch.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QVector<qint64> ProgramFolder::switchPids() const
{
    return Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole"));
}

bool ProgramFolder::httpUp() const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_ports.http));
    // Only a completed connect within 200 ms counts, so a refused or slow port reads as down.
    return socket.waitForConnected(200);
}

} // namespace PaTest
