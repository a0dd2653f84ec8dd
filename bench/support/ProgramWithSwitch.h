#pragma once

#include "TestPorts.h"

#include <QString>
#include <QTemporaryDir>

class FSManager;

namespace PaBench {

// The program's own road for "/action": the central object over a private
// database, the switch manager running a private copy of the switch package,
// and the HTTP server the central object starts once the switch is ready.
// Every request looks zone 3001 up, hands the start or stop to the switch
// manager and writes an event-log record.
class ProgramWithSwitch
{
public:
    // With `appUser` and `appPassword`, the phone-app server runs too, and
    // asks apps for that account.
    explicit ProgramWithSwitch(const char *appUser = nullptr, const char *appPassword = nullptr);
    ~ProgramWithSwitch();
    ProgramWithSwitch(const ProgramWithSwitch &) = delete;
    ProgramWithSwitch &operator=(const ProgramWithSwitch &) = delete;

    // Why the program is not up, or null when it is.
    const char *error() const { return m_error; }
    int httpPort() const { return m_httpPort; }
    int appPort() const { return m_appPort; }

    // Records in the event log so far.
    static long long logRows();

private:
    // Every port the program and its switch were handed goes back once they
    // have stopped: first here, so it closes last. A benchmark run makes one
    // program after another, and each would otherwise keep its runs of ports
    // from every other run on the machine until the process ends.
    PaTest::TestPorts::Scope m_ports;
    QTemporaryDir m_work;
    QString m_oldDataDir;
    FSManager *m_fs = nullptr;
    int m_httpPort = 0;
    int m_appPort = 0;
    const char *m_error = nullptr;
};

} // namespace PaBench
