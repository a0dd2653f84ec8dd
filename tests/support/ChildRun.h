#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace PaTest {

// One test of the running test binary, run again as a process of its own:
// for work that may end its process (a signal), which must show as the
// test's failure and not end the test binary.
struct ChildRun
{
    bool ended = false;    // within the time given
    bool crashed = false;  // ended by a signal
    int code = -1;         // the exit code, or the signal's number
    QByteArray output;     // stdout and stderr together

    // "exit 0", "exit 3", "signal 7 (SIGBUS)" or "did not end".
    QString describe() const;
};

// Runs the test `filter` of this binary (disabled ones too) with `environment`
// added to the current one, for at most `timeoutMs`. The sanitisers leave
// SIGBUS and SIGSEGV to the system, so a fault shows as the signal itself.
ChildRun runChildTest(const QString &filter, const QStringList &environment, int timeoutMs = 120000);

} // namespace PaTest
