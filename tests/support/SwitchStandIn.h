#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace PaTest {

// A private copy of the built switch package in a temporary folder, and the
// switch process running from it. Tests use it to talk to a real switch over
// its console client; every process it starts it also stops.
class SwitchStandIn
{
public:
    // `testHooks`: start the switch with its test-control commands enabled.
    // `folderName`: the temporary folder's name begins with it.
    explicit SwitchStandIn(bool testHooks = true, const QString &folderName = QString());
    ~SwitchStandIn();
    SwitchStandIn(const SwitchStandIn &) = delete;
    SwitchStandIn &operator=(const SwitchStandIn &) = delete;

    // False when the package could not be copied.
    bool isValid() const { return m_valid; }
    QString folder() const;
    QString path(const QString &relative) const { return folder() + QLatin1Char('/') + relative; }

    // How long start() waits at most. A sanitized switch on a loaded
    // machine took up to 19 s to be ready (12 SIP suites at once, load 85),
    // nearly all of it before its main() ran; the wait ends at the switch's
    // own readiness or exit, so this bounds only a switch that hangs.
    static constexpr int kStartMs = 60000;
    // Starts the switch and waits until it is ready: its run file is there
    // (written once its SIP ports are bound and its console listens) and
    // "conference list" answers "+OK". False when it ended instead, or was
    // not ready within `timeoutMs`; it then says why on standard error, with
    // the end of the switch's log.
    bool start(int timeoutMs = kStartMs);
    // Starts without waiting (for start-failure tests).
    void launch();
    bool isRunning() const;
    // Process id of the switch started last, 0 when none runs.
    qint64 pid() const { return isRunning() ? m_process->processId() : 0; }
    // Waits for the process to end; its exit code, or -1 when it did not end
    // normally in time.
    int waitForExit(int timeoutMs = 30000);
    // Sends "shutdown" and waits for the exit code.
    int shutdown(int timeoutMs = 30000);
    void terminate();  // SIGTERM
    void kill();       // SIGKILL

    // Runs da_rid -x <command> from the copy; its stdout.
    QString console(const QString &command, int *exitCode = nullptr) const;
    // The last `bytes` of the switch's log.
    QString logTail(int bytes = 4000) const;

    // The RTP ports of a copy: sixteen calls at once. The tests place a few;
    // a switch that runs out refuses the next call, which a test sees.
    static constexpr int kRtpPorts = 32;

private:
    bool rewrite(const QString &relative, const QStringList &patterns, const std::function<int()> &next);

    QTemporaryDir m_dir;
    bool m_valid = false;
    bool m_testHooks;
    std::unique_ptr<QProcess> m_process;
};

} // namespace PaTest
