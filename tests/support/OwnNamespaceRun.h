#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace PaTest {

// The current test run again in a namespace of its own ("unshare"), where it
// may mount what it needs (a tmpfs, a read-only bind, a loop image) without
// touching the machine's own mounts, which all go with the namespace when
// the run ends. The outcome of that run is taken as the test's own:
//
//     if (!PaTest::OwnNamespaceRun::inside()) {
//         PaTest::OwnNamespaceRun().run();
//         return;
//     }
//     ... the test itself, inside ...
//
// A kernel or container that gives no such namespace counts as a missing
// tool: the test is skipped with the reason, and fails under CI=true.
class OwnNamespaceRun
{
public:
    // True in the run inside the namespace.
    static bool inside();

    // `unshareFlags`: "-rm" (the default) a user and mount namespace, which
    // an ordinary user may have; "-m" a mount namespace alone, for a test
    // that runs as root and mounts what only root may (a loop image).
    explicit OwnNamespaceRun(const QStringList &unshareFlags = {QStringLiteral("-rm")});

    // Shell commands run inside before the test ("$1", "$2", ... are
    // `arguments`), a mount for one. The same commands are tried first in a
    // namespace of their own: when they fail there, the kernel refuses the
    // test what it needs, told as "this kernel gives no `what`: <output>".
    void setSetup(const QString &script, const QStringList &arguments, const QString &what);
    // A variable of the run's environment inside.
    void setEnvironment(const QString &name, const QString &value);
    // The longest the run inside may take, 120 s unless set.
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // Runs the current test again inside; its output is printed. Skips the
    // test when every test of that run skipped, fails it when that run
    // failed or did not end in time.
    void run();

private:
    QStringList m_flags;
    QString m_setup;
    QStringList m_setupArguments;
    QString m_what = QStringLiteral("user and mount namespace");
    QList<QPair<QString, QString>> m_environment;
    int m_timeoutMs = 120000;
};

} // namespace PaTest
