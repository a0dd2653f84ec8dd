#pragma once

#include "RDThread.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class FSManager;
class FSRestartLog;

// Writes the whole switch configuration, then keeps the switch process
// running: started again at once after it ended with exit code 0, otherwise
// after a forced end of this folder's switch and a wait. Every start first
// ends a switch still running from this folder, and the switch it starts is
// told this program's process id, so it ends by itself when the program is
// gone. Its stop asks the switch to shut down and ends it by force when it
// does not. Restarts are logged once per burst with a count, not one by one.
class FSConsoleThread : public RDThread
{
public:
    explicit FSConsoleThread(FSManager *manager);
    ~FSConsoleThread() override;

    // Called on the manager thread; returns once this thread has ended.
    void stop() override;

    // Process id of the switch it runs, 0 while none runs.
    qint64 switchPid() const { return m_pid.load(); }
    // Sleeps until run() has returned or `timeoutMs` has passed; true when
    // it has returned.
    bool waitEnded(int timeoutMs);
    FSManager *manager() const { return m_manager; }

protected:
    void run() override;

private:
    // The whole run: the configuration, then the switch again and again.
    void superviseSwitch();
    // Runs the switch until it ends; its exit code, -2 when it cannot be
    // started, -1 when it crashed.
    int runSwitch(const QString &directory);
    // Restarts are logged one line per burst (see FSRestartLog): the
    // milliseconds until the line of counted restarts is due (-1: none
    // counted), and that line when it is due (or at once: `evenBeforeDue`).
    int msUntilRestartLine() const;
    void tellCountedRestarts(bool evenBeforeDue = false);
    static QString seconds(double s);
    static QString times(int n);

    FSManager *m_manager;
    std::atomic<qint64> m_pid{0};
    std::mutex m_endLock;
    std::condition_variable m_endChanged;
    bool m_ended = false;
    // Restarts after code 0 and after a failure, used on this thread only.
    std::unique_ptr<FSRestartLog> m_quickRestarts;
    std::unique_ptr<FSRestartLog> m_failedRestarts;
    int m_lastFailureCode = 0;
};
