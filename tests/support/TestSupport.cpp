/*
 * Helpers shared by the test suites: folders read from the environment with build-relative
 * fallbacks, ports handed out through TestPorts, a polling wait that keeps the Qt event loop
 * turning, writers for test files and WAV audio, and readers of /proc for this process's threads,
 * descriptors and scheduling counters. The thread probes take a kernel thread id, as from
 * currentThreadId or processThreads, and return false or -1 when that thread's /proc entry cannot
 * be read, as when the thread has ended. threadsOnceSettled and threadsLeft poll the thread list
 * through waitUntil.
 */
#include "TestSupport.h"

#include "TestPorts.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

// Lets googletest print a failed QString or QByteArray comparison as quoted text instead of as
// bytes.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
void PrintTo(const QByteArray &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace PaTest {

// Only the value true, in any letter case, counts; CI=1 or CI=yes does not.
bool onCi()
{
    return qgetenv("CI").toLower() == "true";
}

// True as soon as done() holds; at the timeout it asks once more, so a condition met during the
// last pause still counts.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Looks often at first, then less: many conditions open a database or
    // read /proc, and a test waiting seconds on one should not load the
    // machine its neighbours run on.
    unsigned long pauseMs = 1;
    while (!done()) {
        if (timer.elapsed() >= timeoutMs)
            return done();
        // Queued calls and timers the condition depends on get to run between looks; each call
        // spends at most 10 ms on them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(pauseMs);
        // The pause goes 1, 2, 4, 8, 16 ms, then stays at 20 ms.
        pauseMs = std::min<unsigned long>(pauseMs * 2, 20);
    }
    return true;
}

// An unset variable and an empty one both give the fallback.
static QString envPath(const char *name, const QString &fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromLocal8Bit(v);
}

// binDir falls back to the parent of the test binary's folder, and switchDir to a folder inside
// binDir, so setting PA_BIN_DIR alone also moves the switch folder.
QString binDir() { return envPath("PA_BIN_DIR", QCoreApplication::applicationDirPath() + "/.."); }
QString switchDir() { return envPath("PA_SWITCH_DIR", binDir() + "/RUVIDAZA"); }
QString sourceDir() { return envPath("PA_SOURCE_DIR", QDir::currentPath()); }

// Both draw on the same pool, whose ports are checked free for TCP and UDP alike.
int freeTcpPort() { return TestPorts::take(); }
int freeUdpPort() { return TestPorts::take(); }

// A process that is no longer running counts as ended unless it failed to start, so a launch
// failure is not taken for a finished run.
bool waitForEnd(QProcess &process, int ms)
{
    if (process.state() == QProcess::NotRunning)
        return process.error() != QProcess::FailedToStart;
    return process.waitForFinished(ms);
}

// True when some socket in this network namespace is bound to UDP `port`,
// read from the kernel's socket tables. Looking must not bind: a probe
// socket bound for a moment takes the port from the program that binds it
// in that moment, and a loaded machine can stretch the moment to seconds.
static bool udpPortBound(int port)
{
    // IPv4 and IPv6 sockets have separate tables; one that cannot be opened is skipped.
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        // "sl local_address ...": the local address is "HEXADDR:HEXPORT".
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 2)
                continue;
            const int colon = fields[1].lastIndexOf(':');
            bool ok = false;
            // The port is hexadecimal: a local address of 0100007F:1F90 gives port 8080.
            if (colon > 0 && fields[1].mid(colon + 1).toInt(&ok, 16) == port && ok)
                return true;
        }
    }
    return false;
}

bool waitUntilUdpPortHeld(int port, int ms)
{
    return waitUntil([port] { return udpPortBound(port); }, ms);
}

int freeRtpPort()
{
    // Two ports from an even first one: RTP on the even port, RTCP on the next.
    return TestPorts::take(2, 2);
}

int freeRtpRange(int ports)
{
    return TestPorts::take(ports, 2);
}

int freeSippMediaPort()
{
    // sipp binds audio RTP/RTCP on -mp and -mp+1, video on -mp+2 and -mp+3.
    return TestPorts::take(4, 2);
}

// The last line beginning with Successful call decides; its third cell between bars is the count,
// so Successful call | 0 | 5 gives 5. -1 when no such line has three cells.
int sippCompletedCalls(const QByteArray &screen)
{
    int calls = -1;
    for (const QByteArray &line : screen.split('\n')) {
        if (line.trimmed().startsWith("Successful call")) {
            const QList<QByteArray> cells = line.split('|');
            if (cells.size() >= 3)
                calls = cells[2].trimmed().toInt();
        }
    }
    return calls;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // The parent folders are made first; false when the file cannot be opened or fewer bytes are
    // written than content holds.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

bool writeWav(const QString &path, int ms)
{
    // Mono silence at 8000 Hz: 250 ms gives 2000 zero samples.
    return writeWav(path, std::vector<int16_t>(size_t(8000) * size_t(ms) / 1000, 0), 8000);
}

bool writeWav(const QString &path, const std::vector<int16_t> &pcm, int rate)
{
    const quint32 dataBytes = quint32(pcm.size() * 2);
    QByteArray wav;
    QDataStream s(&wav, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s.writeRawData("RIFF", 4);
    // Counts every byte after this field: the 36 header bytes that follow plus the data, so 2000
    // samples give 4000 data bytes and 4036 here.
    s << quint32(36 + dataBytes);
    s.writeRawData("WAVEfmt ", 8);
    // A 16-byte fmt chunk: PCM format 1, one channel, the rate, a byte rate of rate times 2 and a
    // block of 2 bytes for one 16-bit sample.
    s << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    s.writeRawData("data", 4);
    s << dataBytes;
    for (int16_t sample : pcm)
        s << qint16(sample);
    return writeFile(path, wav);
}

int openFdCount()
{
    // QDir::System also lists links that point at no file, as sockets and pipes do, so these are
    // counted too.
    return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

int currentThreadId()
{
    // The kernel's thread id, the same number that names the thread's folder under
    // /proc/self/task.
    return int(::gettid());
}

QList<int> threadIdsNamed(const QString &prefix, const QList<int> &notAmong)
{
    QList<int> ids;
    // The kernel keeps at most 15 bytes of a thread's name, so a longer prefix would match
    // nothing.
    const QString cut = prefix.left(15);
    const QMap<int, QString> threads = processThreads();
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        if (!notAmong.contains(it.key()) && it.value().startsWith(cut))
            ids << it.key();
    }
    return ids;
}

// Maps each thread id to its name, with the newline of comm trimmed.
QMap<int, QString> processThreads()
{
    QMap<int, QString> threads;
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        // A thread that left between the listing and the read is gone.
        if (comm.open(QIODevice::ReadOnly))
            threads.insert(tid.toInt(), QString::fromLocal8Bit(comm.readAll()).trimmed());
    }
    return threads;
}

QMap<int, QString> threadsOnceSettled(const std::function<bool(const QMap<int, QString> &)> &settled, int ms)
{
    QMap<int, QString> threads;
    // threads is read again on each look, so the map returned is the last one read, whether or not
    // settled held before the timeout.
    waitUntil([&] { return settled(threads = processThreads()); }, ms);
    return threads;
}

// Waits until every thread absent from before has ended, then lists those still there as id and
// name, as in 1234 worker; empty when all ended in time.
QStringList threadsLeft(const QMap<int, QString> &before, int ms)
{
    const auto isNew = [&before](int tid) { return !before.contains(tid); };
    const QMap<int, QString> threads = threadsOnceSettled(
        [&](const QMap<int, QString> &now) { return std::none_of(now.keyBegin(), now.keyEnd(), isNew); }, ms);
    QStringList left;
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        if (isNew(it.key()))
            left << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    }
    return left;
}

bool threadAsleep(int tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The state follows the name, which is in parentheses and may hold any byte.
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    // Only S, an interruptible sleep, counts; a thread running or in an uninterruptible wait gives
    // false.
    return close >= 0 && text.mid(close + 1).trimmed().startsWith('S');
}

long long threadSwitches(int tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    long long total = 0;
    int found = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            ++found;
        }
    }
    // Voluntary and involuntary switches summed; -1 unless both lines were found.
    return found == 2 ? total : -1;
}

double threadRunDelay(int tid)
{
    // Time on the processor, time waiting for it (both in nanoseconds) and
    // the number of times it ran.
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1.0;
    const QList<QByteArray> fields = schedstat.readAll().simplified().split(' ');
    bool ok = false;
    const long long waited = fields.size() >= 2 ? fields[1].toLongLong(&ok) : 0;
    // The second field, the wait in nanoseconds, in seconds: 1000 2500000000 7 gives 2.5; -1 when
    // it is missing or not a number.
    return ok ? double(waited) / 1e9 : -1.0;
}

long long switchesOver(const QList<int> &tids, int ms)
{
    const auto total = [&tids] {
        long long sum = 0;
        for (int tid : tids) {
            const long long n = threadSwitches(tid);
            if (n < 0)
                return -1LL;
            sum += n;
        }
        return sum;
    };
    const long long before = total();
    QThread::msleep(static_cast<unsigned long>(ms));
    const long long after = total();
    // -1 when any thread could not be read before or after the pause, as when one ended meanwhile.
    return before < 0 || after < 0 ? -1 : after - before;
}

QDateTime localTime(const char *text)
{
    // Read as local time; text that does not match the format gives an invalid QDateTime.
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace PaTest
