/*
 * The test binary doubles as a fake switch and a fake console client. A static object's
 * constructor runs before main(), looks at the executable's own file name, and for either of two
 * names acts that part and ends with _exit, so it never reaches the test runner. Each part reads
 * its mode from a small file in its own folder and appends lines to a shared journal there.
 * FakeSwitchFolder sets up a temporary folder holding the binary under both names, writes the mode
 * files, and reads the journal back as commands, start counts and restart gaps. The console's
 * "shutdown" finds the switch through the pid file the switch writes.
 */
#include "FakeSwitch.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string selfFolder(std::string *name)
{
    char buf[4096];
    // readlink does not add a terminator, so the byte count n bounds the string. On failure the
    // result is empty and name is left unset. For example, "/tmp/x/da_rid" gives folder "/tmp/x"
    // and name "da_rid".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    *name = exe.substr(slash + 1);
    return exe.substr(0, slash);
}

std::string readSmall(const std::string &path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    char buf[256];
    // A single read of at most 256 bytes is enough for mode and pid files. A missing file yields
    // an empty string, which matches no mode and so selects the default behaviour.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0)
        out.assign(buf, static_cast<size_t>(n));
    // Trailing newlines and spaces are stripped, so a mode file holding "hang\n" compares equal to
    // "hang".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

void journal(const std::string &folder, const std::string &line)
{
    // O_APPEND on each open lets the switch and console processes each add whole lines at the end
    // of the same file.
    const int fd = ::open((folder + "/fake-journal.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return;
    const std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
}

// Alive and not yet a zombie.
bool processRuns(long pid)
{
    const std::string stat = readSmall("/proc/" + std::to_string(pid) + "/stat");
    // The name in /proc/<pid>/stat is in parentheses and may contain spaces, so the state letter
    // is taken two characters past the last ')'. A vanished process gives an empty string and
    // false.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Milliseconds since boot: now, and when this process was forked (its
// supervisor's start of it, before the executable loads).
long long bootMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // CLOCK_BOOTTIME counts from boot, as the start time in /proc does, so "exited" and "forked"
    // values can be subtracted from each other.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long long forkedBootMs()
{
    const std::string stat = readSmall("/proc/self/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Field 22 (starttime), counted from field 3 just after the name.
    size_t at = close + 2;
    // Each step moves just past the next space; starting at field 3, 19 steps land on field 22.
    // When find fails, npos + 1 wraps to 0, which the check below catches.
    for (int field = 3; field < 22 && at != std::string::npos; ++field)
        at = stat.find(' ', at) + 1;
    if (at == std::string::npos || at == 0)
        return -1;
    // starttime is counted in clock ticks. For example, 12345 ticks at 100 ticks per second gives
    // 123450 ms, which is why gaps come in 10 ms steps.
    return std::atoll(stat.c_str() + at) * 1000 / ::sysconf(_SC_CLK_TCK);
}

volatile sig_atomic_t g_term = 0;
void onTerm(int) { g_term = 1; }

[[noreturn]] void fakeSwitch(const std::string &folder)
{
    const std::string mode = readSmall(folder + "/fake-switch");
    journal(folder, "start " + std::to_string(::getpid()));
    journal(folder, "forked " + std::to_string(forkedBootMs()));
    const std::string pid = std::to_string(::getpid());
    // The pid file is truncated, so a restarted switch replaces the earlier pid and "shutdown"
    // signals the current one.
    const int fd = ::open((folder + "/fake-switch.pid").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, pid.data(), pid.size());
        ::close(fd);
    }
    if (mode == "exit0") {
        journal(folder, "exited " + std::to_string(bootMs()));
        ::_exit(0);
    }
    if (mode == "exit3")
        ::_exit(3);
    if (mode == "hang")
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, onTerm);
    // pause() returns after each handled signal. In "hang" mode SIGTERM is ignored, so this loop
    // ends only if the process is killed some other way.
    while (!g_term)
        ::pause();
    journal(folder, "exit term");
    ::_exit(0);
}

[[noreturn]] void fakeConsole(const std::string &folder, int argc, char **argv)
{
    const std::string cmd = argc >= 3 ? argv[2] : "";
    journal(folder, "cmd " + cmd);
    const std::string mode = readSmall(folder + "/fake-console");
    std::string answer;
    // A reload is "reloadxml" or any command ending in "rescan"; only reloads are slowed in "slow"
    // mode.
    const bool reload = cmd == "reloadxml" || (cmd.size() >= 6 && cmd.compare(cmd.size() - 6, 6, "rescan") == 0);
    if (mode == "slow" && reload)
        ::usleep(1000000);
    if (mode == "silent") {
        answer.clear();
    } else if (cmd == "shutdown" && mode == "miss-first-shutdown"
               && ::open((folder + "/fake-shutdown-seen").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0) {
        answer.clear(); // like a switch whose console is not listening yet
    } else if (cmd == "shutdown") {
        const long pid = std::atol(readSmall(folder + "/fake-switch.pid").c_str());
        // After SIGTERM the console waits up to 200 × 10 ms = 2 s for the switch to end or become
        // a zombie, then 300 ms more before answering.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0) {
            // Like the real switch, answer only once it has ended, and give
            // its supervisor time to react before the answer arrives.
            for (int i = 0; i < 200 && processRuns(pid); ++i)
                ::usleep(10000);
            ::usleep(300000);
        }
        answer = "+OK\n";
    } else if (cmd.size() >= 6 && cmd.compare(cmd.size() - 6, 6, "rescan") == 0) {
        answer = mode == "fail-rescan" ? "-ERR Reload XML [Failed]\n" : "Reload XML [Success]\n+OK scan complete\n";
    } else if (cmd == "conference list") {
        answer = "+OK 0 conference(s)\n";
    } else {
        answer = "+OK\n";
    }
    (void)!::write(1, answer.data(), answer.size());
    ::_exit(0);
}

// Runs before main(): a copy of this binary named like the switch or its
// console client acts that part and never reaches the test runner.
struct FakeProcessHook
{
    FakeProcessHook()
    {
        std::string name;
        const std::string folder = selfFolder(&name);
        if (name == "RUVidazaConsole")
            fakeSwitch(folder);
        if (name == "da_rid") {
            // argc/argv are not handed to static constructors; read them back.
            static char args[8192];
            const int fd = ::open("/proc/self/cmdline", O_RDONLY);
            ssize_t n = fd >= 0 ? ::read(fd, args, sizeof args - 1) : 0;
            if (fd >= 0)
                ::close(fd);
            // /proc/self/cmdline separates arguments with NUL bytes. At most 8 are kept, and
            // argv[2] becomes the command text.
            char *argv[8] = {};
            int argc = 0;
            for (ssize_t i = 0; i < n && argc < 8;) {
                argv[argc++] = args + i;
                i += static_cast<ssize_t>(std::strlen(args + i)) + 1;
            }
            fakeConsole(folder, argc, argv);
        }
    }
} s_fakeProcessHook;

bool placeCopy(const QString &self, const QString &target)
{
    // A hard link is instant; a copy when the folder is on another file system.
    if (::link(QFile::encodeName(self).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    // The copy made on another file system needs the owner execute bit, or it could not run as the
    // switch or console.
    return QFile::copy(self, target)
        && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

FakeSwitchFolder::FakeSwitchFolder()
    : m_dir(PaTest::binDir() + QStringLiteral("/fake-switch-XXXXXX"))
{
    if (!m_dir.isValid())
        return;
    const QString self = QCoreApplication::applicationFilePath();
    // Both names must be placed; if either fails, the folder is not valid.
    m_valid = placeCopy(self, folder() + QStringLiteral("/RUVidazaConsole"))
        && placeCopy(self, folder() + QStringLiteral("/da_rid"));
}

static void writeText(const QString &path, const QString &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

void FakeSwitchFolder::setSwitchMode(const QString &mode)
{
    writeText(folder() + QStringLiteral("/fake-switch"), mode);
}

void FakeSwitchFolder::setConsoleMode(const QString &mode)
{
    writeText(folder() + QStringLiteral("/fake-console"), mode);
}

QStringList FakeSwitchFolder::journal() const
{
    QFile f(folder() + QStringLiteral("/fake-journal.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // Removing empty strings drops the one left after the final newline.
    lines.removeAll(QString());
    return lines;
}

QStringList FakeSwitchFolder::commands() const
{
    QStringList out;
    for (const QString &l : journal())
        if (l.startsWith(QLatin1String("cmd ")))
            out << l.mid(4);
    return out;
}

QVector<long long> FakeSwitchFolder::restartGapsMs() const
{
    QVector<long long> gaps;
    // Each "forked" line pairs with the most recent "exited" line, so a fork before any exit adds
    // no gap.
    long long exited = -1;
    for (const QString &l : journal()) {
        if (l.startsWith(QLatin1String("exited ")))
            exited = l.mid(7).toLongLong();
        else if (l.startsWith(QLatin1String("forked ")) && exited >= 0)
            gaps << l.mid(7).toLongLong() - exited;
    }
    return gaps;
}

int FakeSwitchFolder::starts() const
{
    int n = 0;
    for (const QString &l : journal())
        if (l.startsWith(QLatin1String("start ")))
            ++n;
    return n;
}
