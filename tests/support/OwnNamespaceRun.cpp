/*
 * Runs the current gtest test again in a child process under unshare, with a marker variable set,
 * so that the child's inside() is true and it runs the test body itself. run() first tries the
 * setup script alone in a namespace of its own to learn whether the kernel allows it. It then
 * starts this same binary, filtered to the current test, behind that setup. It turns the child's
 * exit code into this test's outcome. setSetup(), setEnvironment() and setTimeout() only store
 * values and must come before run().
 */
#include "OwnNamespaceRun.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <iostream>

namespace PaTest {

namespace {

// Set in the run inside the namespace.
const char *const kInside = "PA_IN_OWN_NAMESPACE";

// Runs `unshare <flags> sh -c <script> sh <arguments>` in `env`: its exit
// code; -1 when it did not end within `timeoutMs`, -2 when a signal ended it.
int unshareRun(const QStringList &flags, const QString &script, const QStringList &arguments,
               const QProcessEnvironment &env, int timeoutMs, QByteArray *output)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The "sh" after the script becomes its $0, so `arguments` arrive as $1, $2, ...; flags
    // {"-rm"} and arguments {"/mnt"} give `unshare -rm sh -c <script> sh /mnt`.
    p.start(QStringLiteral("unshare"),
            flags + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments);
    if (!p.waitForStarted(10000)) {
        *output = p.errorString().toUtf8();
        return -1;
    }
    // After a timeout the process is killed and given a bounded wait, so the merged output read
    // next still holds what it wrote before it died.
    const bool ended = waitForEnd(p, timeoutMs);
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    *output = p.readAll();
    if (!ended)
        return -1;
    // A crash is reported as -2 whatever its exit code, and a normal exit code is never negative,
    // so -1 and -2 cannot be mistaken for one.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

} // namespace

bool OwnNamespaceRun::inside()
{
    return qEnvironmentVariableIsSet(kInside);
}

OwnNamespaceRun::OwnNamespaceRun(const QStringList &unshareFlags)
    : m_flags(unshareFlags)
{
}

void OwnNamespaceRun::setSetup(const QString &script, const QStringList &arguments, const QString &what)
{
    m_setup = script;
    m_setupArguments = arguments;
    m_what = what;
}

void OwnNamespaceRun::setEnvironment(const QString &name, const QString &value)
{
    m_environment.append({name, value});
}

void OwnNamespaceRun::run()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        PA_MISSING_TOOL() << "unshare is not installed";
    const QProcessEnvironment machine = QProcessEnvironment::systemEnvironment();
    // With no setup, "true" keeps the composed script valid: "true && shift 0 && exec \"$@\"".
    const QString setup = m_setup.isEmpty() ? QStringLiteral("true") : m_setup;
    QByteArray output;
    // The probe runs in the machine's own environment, without the marker, and only exit code 0
    // counts as the kernel allowing the setup.
    if (unshareRun(m_flags, setup, m_setupArguments, machine, 30000, &output) != 0)
        PA_MISSING_TOOL() << "this kernel gives no " << m_what.toStdString() << ": " << output.toStdString();

    const ::testing::TestInfo *me = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite "Mounts" and test "Tmpfs" give --gtest_filter=Mounts.Tmpfs, so the child runs this one
    // test alone.
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(me->test_suite_name()), QLatin1String(me->name()));
    QProcessEnvironment env = machine;
    env.insert(QLatin1String(kInside), QStringLiteral("1"));
    for (const auto &variable : m_environment)
        env.insert(variable.first, variable.second);
    // The test's binary follows the setup's own arguments.
    const QString script = QStringLiteral("%1 && shift %2 && exec \"$@\"").arg(setup).arg(m_setupArguments.size());
    const int code = unshareRun(m_flags, script,
                                m_setupArguments + QStringList{QCoreApplication::applicationFilePath(), filter}, env,
                                m_timeoutMs, &output);
    // The output is printed before the assertions, since their messages point to it.
    std::cout << output.toStdString();
    ASSERT_NE(code, -1) << "the run inside the namespace did not end in " << m_timeoutMs / 1000
                        << " s (its output is above)";
    ASSERT_NE(code, -2) << "the run inside the namespace was ended by a signal (its output is above)";
    if (code == kEveryTestSkipped)
        GTEST_SKIP() << "the run inside the namespace was skipped";
    EXPECT_EQ(code, 0) << "the run inside the namespace failed (its output is above)";
}

} // namespace PaTest
