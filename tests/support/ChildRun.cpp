/*
 * Reruns one test of this same binary as a child process and reports how it ended, so a test that
 * dies by a signal fails without ending the test binary. runChildTest builds the child's
 * environment, starts it with the filter, waits, and fills a ChildRun that describe turns into
 * short text.
 */
#include "ChildRun.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <csignal>
#include <cstring>

namespace PaTest {

QString ChildRun::describe() const
{
    if (!ended)
        return QStringLiteral("did not end");
    if (crashed)
        return QStringLiteral("signal %1 (%2)").arg(code).arg(QString::fromLocal8Bit(::strsignal(code)));
    return QStringLiteral("exit %1").arg(code);
}

ChildRun runChildTest(const QString &filter, const QStringList &environment, int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const QString key = QLatin1String(name);
        const QString options = env.value(key);
        env.insert(key, (options.isEmpty() ? QString() : options + QLatin1Char(':'))
                            + QStringLiteral("handle_sigbus=0:handle_segv=0"));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter});
    ChildRun run;
    run.ended = waitForEnd(child, timeoutMs);
    if (!run.ended) {
        child.kill();
        // A child that overran is killed and waited for again before its output is read; crashed
        // and code then keep their defaults.
        waitForEnd(child, 10000);
    }
    run.output = child.readAll();
    if (run.ended) {
        run.crashed = child.exitStatus() == QProcess::CrashExit;
        run.code = child.exitCode();
    }
    return run;
}

} // namespace PaTest
