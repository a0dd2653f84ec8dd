#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

// Readable gtest output for Qt strings.
void PrintTo(const QString &s, std::ostream *os);
void PrintTo(const QByteArray &s, std::ostream *os);

// For a test that cannot run because a tool it needs (sipp, zbarimg,
// PulseAudio, ffmpeg, an X server with GL) is missing here, in place of
// GTEST_SKIP(), streamed the same way with the reason:
//     if (!SippProcess::available())
//         PA_MISSING_TOOL() << "sipp is not installed";
// It skips the test, except under CI=true, where it fails it: a CI machine
// that lost a package must not go green on tests that never ran.
#define PA_MISSING_TOOL()                                                                                              \
    return ::testing::internal::AssertHelper(::PaTest::onCi() ? ::testing::TestPartResult::kFatalFailure              \
                                                              : ::testing::TestPartResult::kSkip,                     \
                                             __FILE__, __LINE__,                                                       \
                                             ::PaTest::onCi() ? "a tool this test needs is missing (CI=true): " : "") \
        = ::testing::Message()

// For a disk a test makes for itself (PaTest::LoopBtrfs): skips the test where
// this machine lacks what the disk needs (failed under CI=true, as above), and
// fails it where making the disk failed for another reason.
#define PA_ASSERT_DISK_MADE(disk)                                                                                      \
    do {                                                                                                               \
        if (!(disk).missingTool().isEmpty())                                                                           \
            PA_MISSING_TOOL() << (disk).missingTool().toStdString();                                                   \
        ASSERT_TRUE((disk).isValid()) << (disk).error().toStdString();                                                 \
    } while (false)

namespace PaTest {

// True in CI's runs (CI=true in the environment).
bool onCi();

// The exit code of a test binary's run in which every test that ran was
// skipped: ctest's SKIP_RETURN_CODE for each of its entries, so such a run
// shows as skipped in ctest's summary, where a plain 0 would count it as
// passed. A test that runs its own binary again reads a skip of that run by it.
constexpr int kEveryTestSkipped = 77;

// Runs the Qt event loop until `done` returns true or `timeoutMs` passes.
// Returns the last value of `done`. Tests wait on conditions, never on fixed sleeps.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// Waits up to `ms` for a started `process` to end; true once it has. Unlike
// QProcess::waitForFinished alone, also true when it already ended and the
// event loop (waitUntil, for one) took its end first, which leaves it not
// running and makes waitForFinished answer false.
bool waitForEnd(QProcess &process, int ms);

// Folder of the built executables (bin/), and of the built switch package.
QString binDir();
QString switchDir();
// Root of the source tree, for fixtures kept under tests/.
QString sourceDir();

// A TCP or UDP port free on every address right now, for code under test that
// must be told its port before it listens: one from TestPorts, so no other
// test process is handed it while this one runs.
int freeTcpPort();
int freeUdpPort();
// Waits up to `ms` until some process holds UDP `port` on any address (a
// program started on that port, such as sipp, binds a moment after it
// starts). It reads the kernel's socket tables and never binds the port
// itself, so it cannot take the port from the program it waits for.
bool waitUntilUdpPortHeld(int port, int ms = 10000);
// An even UDP port whose odd neighbour is free too (an RTP/RTCP pair).
int freeRtpPort();
// A base for sipp's -mp: the four ports sipp binds from it are free.
int freeSippMediaPort();
// The base of a run of `ports` UDP ports (even), for code that hands RTP
// ports out in turn from a base: a test's few calls stay inside the run, so
// the code is told the run's length as well (the SIP agent's rtpPorts).
constexpr int kRtpRangePorts = 200;
int freeRtpRange(int ports = kRtpRangePorts);
// Calls a sipp run completed, from its final statistics screen (a stray
// retransmission arriving after the call can make sipp wait for a second
// call and end with a time-out, which says nothing of the first); -1 when
// the screen holds no count.
int sippCompletedCalls(const QByteArray &screen);

// Writes `content` to `path`, creating its folder; false on any failure.
bool writeFile(const QString &path, const QByteArray &content);
// A local date and time written "yyyy-MM-dd HH:mm:ss".
QDateTime localTime(const char *text);

// Writes a silent 8 kHz mono 16-bit WAV file of `ms` milliseconds.
bool writeWav(const QString &path, int ms);
// Writes the samples as a mono 16-bit WAV file at `rate` Hz.
bool writeWav(const QString &path, const std::vector<int16_t> &pcm, int rate);

// Number of file descriptors this process holds open.
int openFdCount();

// Kernel id of the calling thread.
int currentThreadId();
// Ids of this process's threads whose name starts with `prefix` (the kernel
// keeps the first 15 bytes of a thread's name), leaving out `notAmong`: a
// thread that was joined may still be listed for a moment, so take the ids
// before the code under test starts its threads and pass them here.
QList<int> threadIdsNamed(const QString &prefix, const QList<int> &notAmong = {});
// Every thread of this process, kernel id to name (the kernel keeps the
// first 15 bytes of a name).
QMap<int, QString> processThreads();
// How long a thread whose run has ended may take to leave the process.
constexpr int kThreadLeaveMs = 5000;
// This process's threads once `settled` holds for them, or as they are
// after `ms` if it never does. A thread whose run has ended is still listed
// until the system has taken it down: a QThread reports finished, and a
// joined std::thread returns, while its system thread still runs its last
// steps, which on a loaded machine may take a while longer. A check of the
// threads an ending left behind waits here instead of reading them once.
QMap<int, QString> threadsOnceSettled(const std::function<bool(const QMap<int, QString> &)> &settled,
                                      int ms = kThreadLeaveMs);
// The threads of this process that are not among `before` (taken with
// processThreads() before the code under test started any) and are still
// there after up to `ms`, each as "<id> <name>", in id order; empty as soon
// as they have all left.
QStringList threadsLeft(const QMap<int, QString> &before, int ms = kThreadLeaveMs);
// Whether thread `tid` is asleep in the kernel (waiting on something).
bool threadAsleep(int tid);
// Times thread `tid` has been switched out so far, voluntarily or not: each
// is one wake-up of an idle thread. -1 when the thread is gone.
long long threadSwitches(int tid);
// Seconds thread `tid` has spent ready to run but waiting for a processor
// since it started: how late a loaded machine has run it. -1 when the
// thread is gone or the kernel does not tell.
double threadRunDelay(int tid);
// Switches of the threads `tids` over the next `ms` milliseconds (the
// caller's thread sleeps meanwhile). -1 when one of them is gone.
long long switchesOver(const QList<int> &tids, int ms);

} // namespace PaTest
