// The built program left idle after its start: CPU time and wake-ups of all
// its threads over a window of PA_IDLE_SECONDS (default 10 s), with the
// phone-app WebSocket server on. A wake-up is one context switch of one of
// its threads (voluntary or not). The busiest threads are listed on stderr. The switch stand-in's own figures are given apart.
#include "BenchQtMain.h"
#include "support/BenchProgram.h"
#include "support/ProcessCpu.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

namespace {

// Counters for one thread read from /proc at a single moment; cpuSeconds and switches are totals
// since the thread began, so only the difference between two samples gives a figure for the
// window.
struct TaskSample
{
    QString name;
    double cpuSeconds = 0;
    // Sum of the voluntary and nonvoluntary switch counts from the status file, each counted as
    // one wake-up.
    long long switches = 0;
};

using ProcessSample = std::map<int, TaskSample>;

// Gives an empty array when the file cannot be opened, as happens for a thread that exits between
// the listing and the read; callers take an empty result as "skip".
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Maps each thread id under /proc/<pid>/task to its counters; a thread whose schedstat reads empty
// is left out, so the map can hold fewer threads than the listing showed.
ProcessSample sampleProcess(pid_t pid)
{
    ProcessSample sample;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = taskDir + QLatin1Char('/') + tid;
        TaskSample t;
        t.name = QString::fromLocal8Bit(readAll(base + QStringLiteral("/comm"))).trimmed();
        // Nanoseconds on a CPU, the first field of schedstat.
        const QByteArray sched = readAll(base + QStringLiteral("/schedstat"));
        if (sched.isEmpty())
            continue;
        // The field is divided by 1e9, so 2500000000 becomes 2.5 seconds.
        t.cpuSeconds = sched.split(' ').value(0).toDouble() / 1e9;
        // Both switch lines are added; a status file that has vanished yields no matching lines
        // and leaves switches at zero.
        for (const QByteArray &line : readAll(base + QStringLiteral("/status")).split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                t.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        sample.emplace(tid.toInt(), t);
    }
    return sample;
}

// The program's child processes (its switch).
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    // Walks every numeric entry of /proc and keeps each process whose parent field equals
    // `parent`; the order is that of the directory listing.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (comm) state ppid ...": comm may hold spaces, so read after ')'.
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Two bytes past ')' skip the bracket and the space, so index 0 is the state and index 1
        // the parent: "42 (a b) S 17 ..." gives "S", "17", and 17 is compared with `parent`.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            children.push_back(pid);
    }
    return children;
}

// Totals over all threads, plus one entry per thread, filled by difference().
struct Usage
{
    double cpuSeconds = 0;
    long long switches = 0;
    struct Thread
    {
        long long switches;
        double cpuSeconds;
        QString name;
    };
    std::vector<Thread> perThread;
};

// What each thread alive at the end used since `before` (threads born in the
// window count from zero).
Usage difference(const ProcessSample &before, const ProcessSample &after)
{
    Usage u;
    for (const auto &entry : after) {
        const auto old = before.find(entry.first);
        // A thread missing from `before` counts from zero; a thread only in `before` is not in
        // `after`, so its use adds nothing.
        const double cpu = entry.second.cpuSeconds - (old == before.end() ? 0 : old->second.cpuSeconds);
        const long long sw = entry.second.switches - (old == before.end() ? 0 : old->second.switches);
        u.cpuSeconds += cpu;
        u.switches += sw;
        u.perThread.push_back({sw, cpu, entry.second.name});
    }
    // Descending CPU order, so the stderr listing opens with the busiest thread.
    std::sort(u.perThread.begin(), u.perThread.end(),
              [](const Usage::Thread &a, const Usage::Thread &b) { return a.cpuSeconds > b.cpuSeconds; });
    return u;
}

// qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so that case and any
// negative value fall back to 10 seconds.
int idleSeconds()
{
    const int s = qEnvironmentVariableIntValue("PA_IDLE_SECONDS");
    return s > 0 ? s : 10;
}

void BM_IdleProgram(benchmark::State &state)
{
    // Iterations(1) runs the body once; each pass lays out a fresh program folder and runtime
    // folder.
    for (auto _ : state) {
        QTemporaryDir dir;
        QTemporaryDir runtime;
        PaTest::RunSettings::Ports ports;
        if (!dir.isValid() || !runtime.isValid() || !PaBench::prepareProgramFolder(dir.path(), &ports, true)) {
            state.SkipWithError("cannot lay out the program");
            return;
        }
        const pid_t pid = PaBench::startProgram(dir.path(), runtime.path(), ports);
        // A negative pid means nothing started and nothing needs stopping; a program that started
        // but never logs "switch ready" is stopped before the skip.
        if (pid < 0 || !PaBench::waitForLog(dir.path(), "switch ready", 120)) {
            if (pid > 0)
                PaBench::stopProgram(pid);
            state.SkipWithError("the program did not get ready");
            return;
        }
        // Let the start-up work settle before the window opens.
        QThread::msleep(2000);
        // Read after the settle; with no child, switchPid stays -1, both switch samples are empty
        // and the switch figures come out as zero.
        const std::vector<pid_t> switches = childrenOf(pid);
        const pid_t switchPid = switches.empty() ? -1 : switches.front();

        const int seconds = idleSeconds();
        // t0 is taken before the first sample and the window is measured again after the last, so
        // the ratios divide by the real span, sampling included, and not by `seconds`.
        const auto t0 = std::chrono::steady_clock::now();
        const double cpuBefore = PaBench::processCpuSeconds(pid);
        const ProcessSample before = sampleProcess(pid);
        const ProcessSample switchBefore = switchPid > 0 ? sampleProcess(switchPid) : ProcessSample();
        QThread::msleep(seconds * 1000UL);
        const ProcessSample after = sampleProcess(pid);
        const double cpuAfter = PaBench::processCpuSeconds(pid);
        const ProcessSample switchAfter = switchPid > 0 ? sampleProcess(switchPid) : ProcessSample();
        const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The program is stopped only after every sample, so no sample sees it shutting down.
        PaBench::stopProgram(pid);

        const Usage program = difference(before, after);
        const Usage sw = difference(switchBefore, switchAfter);
        // With UseManualTime the measured window is the reported iteration time.
        state.SetIterationTime(window);
        // Percent of one core summed over threads: 0.5 s of CPU in a 10 s window gives 5, and
        // several busy threads can push it past 100.
        state.counters["cpu_pct_of_core"] = 100.0 * program.cpuSeconds / window;
        // The same figure from PaBench::processCpuSeconds, beside the per-thread schedstat sum.
        state.counters["cpu_pct_of_core_by_ticks"] = 100.0 * (cpuAfter - cpuBefore) / window;
        state.counters["wakeups_per_s"] = program.switches / window;
        // Counts only the threads alive and readable at the end of the window.
        state.counters["threads"] = double(after.size());
        state.counters["switch_cpu_pct"] = 100.0 * sw.cpuSeconds / window;
        state.counters["switch_wakeups_per_s"] = sw.switches / window;
        std::fprintf(stderr, "busiest threads (%d threads, %.1f s): %% of a core, wake-ups per second\n",
                     int(after.size()), window);
        // At most eight rows, taken from the front of the CPU-sorted list.
        for (size_t i = 0; i < program.perThread.size() && i < 8; ++i) {
            const Usage::Thread &t = program.perThread[i];
            std::fprintf(stderr, "  %7.3f %8.1f  %s\n", 100.0 * t.cpuSeconds / window, t.switches / window,
                         qPrintable(t.name));
        }
    }
}

} // namespace

BENCHMARK(BM_IdleProgram)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runBenchmarksInQtApplication(argc, argv);
}
