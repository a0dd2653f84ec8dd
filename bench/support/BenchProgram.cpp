/*
 * Sets up and drives a private copy of the built program for benchmarks that run it as a separate
 * process. The bin folder is found from the running executable. prepareProgramFolder copies the
 * executable, its languages and the switch package into a folder, empties the copied runtime
 * folders and writes a database with the run's ports. The expected order is prepare, then
 * startProgram (fork and exec), then waitForLog (poll the log for a marker), then stopProgram
 * (time the shutdown).
 */
#include "BenchProgram.h"

#include "RunSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace PaBench {

// Recursive copy that includes hidden entries. It stops at the first failure and leaves a partial
// copy behind. QFile::copy does not overwrite, so a file already present in `to` makes the copy
// fail.
bool copyTree(const QString &from, const QString &to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyTree(entry.absoluteFilePath(), target))
                return false;
        } else if (!QFile::copy(entry.absoluteFilePath(), target)) {
            return false;
        }
    }
    return true;
}

// Relies on Linux's /proc/self/exe. The result keeps "/.." unresolved, e.g. /x/bin/bench/.. for
// /x/bin/bench/<exe>.
QString binDir()
{
    // bin/bench/<this> -> bin
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).dir().absolutePath()
        + QStringLiteral("/..");
}

bool prepareProgramFolder(const QString &folder, PaTest::RunSettings::Ports *ports, bool wsEnable)
{
    const QString bin = binDir();
    // Because QFile::copy never overwrites, `folder` must not already hold a Velmar file.
    if (!QFile::copy(bin + QStringLiteral("/Velmar"), folder + QStringLiteral("/Velmar"))
        || !copyTree(bin + QStringLiteral("/language"), folder + QStringLiteral("/language"))
        || !copyTree(bin + QStringLiteral("/RUVIDAZA"), folder + QStringLiteral("/RUVIDAZA")))
        return false;
    // Drops any db, log or run state that came with the built package. Only db and log are created
    // again.
    for (const char *runtime : {"/RUVIDAZA/db", "/RUVIDAZA/log", "/RUVIDAZA/run"})
        QDir(folder + QLatin1String(runtime)).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/RUVIDAZA/db"));
    QDir().mkpath(folder + QStringLiteral("/RUVIDAZA/log"));
    *ports = PaTest::RunSettings::write(folder + QStringLiteral("/database"),
                                        wsEnable ? PaTest::RunSettings::WebSocket::Enabled
                                                 : PaTest::RunSettings::WebSocket::FreePort);
    return true;
}

pid_t startProgram(const QString &folder, const QString &runtimeDir, const PaTest::RunSettings::Ports &ports)
{
    const QByteArray program = (folder + QStringLiteral("/Velmar")).toLocal8Bit();
    const QByteArray dir = folder.toLocal8Bit();
    const QByteArray runtime = runtimeDir.toLocal8Bit();
    // Made before the fork: the child only sets them.
    QList<QPair<QByteArray, QByteArray>> variables;
    for (const auto &v : PaTest::RunSettings::environment(ports))
        variables.append({v.first.toLocal8Bit(), v.second.toLocal8Bit()});
    // A failed fork returns -1 straight to the caller. Only the child (pid 0) takes the branch
    // below.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        // The SIP agent and LAN discovery on loopback ports of the run's own.
        for (const auto &v : variables)
            ::setenv(v.first.constData(), v.second.constData(), 1);
        // _exit, not exit, so the child never runs the parent's atexit handlers or static
        // destructors. 127 is the conventional code for a command that could not be run.
        if (::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::execl(program.constData(), program.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Only the first *.log that entryList returns is searched, and the whole file is reread on every
// call.
bool logContains(const QString &folder, const char *text)
{
    const QStringList files = QDir(folder + QStringLiteral("/log")).entryList({QStringLiteral("*.log")});
    if (files.isEmpty())
        return false;
    QFile f(folder + QStringLiteral("/log/") + files.first());
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

bool waitForLog(const QString &folder, const char *text, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The log is checked before the deadline, so text already present is found even when `seconds`
    // is 0.
    while (!logContains(folder, text)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// The time runs from SIGTERM until waitpid returns, so it includes the program's whole shutdown.
// waitpid has no timeout, and the exit status is ignored.
double stopProgram(pid_t pid)
{
    const auto stopping = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count();
}

} // namespace PaBench
