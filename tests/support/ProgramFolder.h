#pragma once

#include "RunSettings.h"
#include "SwitchStandIn.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <functional>

class RDConfigure;
class VelmarDB;

namespace PaTest {

// The built program laid into a private folder beside a private copy of the
// switch package, with its own language file, its settings on ports of the
// test's own (loopback SIP addresses), and its own database, log and
// instance locks; run as a process of its own, the way an operator starts
// it. Whatever of it still runs when this goes is killed.
class ProgramFolder
{
public:
    // `folderName`: the program's folder's name begins with it.
    explicit ProgramFolder(RunSettings::WebSocket webSocket = RunSettings::WebSocket::Default,
                           const QString &folderName = QString());
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    // False when the folder could not be laid out; error() then says why.
    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString folder() const { return m_folder; }
    // A database file of the program's: "velmar.db", "palog.db".
    QString database(const QString &name) const { return m_folder + QStringLiteral("/database/") + name; }
    const RunSettings::Ports &ports() const { return m_ports; }
    SwitchStandIn &switchPackage() { return m_switch; }
    const SwitchStandIn &switchPackage() const { return m_switch; }

    // Runs `write` on the program's databases through its own classes (the
    // settings and the application database), before the program starts.
    void store(const std::function<void(VelmarDB &, RDConfigure &)> &write);

    // Starts the program; false when it did not start.
    bool launch();
    // Starts the program as `process` (a second start, say) on the Qt
    // platform `platform`: "xcb" runs it on the X server of the test's
    // DISPLAY, where its boxes show and wait for an answer as on a PA PC.
    bool launch(QProcess &process, const QString &platform = QStringLiteral("offscreen"));
    QProcess &process() { return m_program; }
    // SIGTERM, and the orderly end it asks for within `timeoutMs`: true when
    // it ended by itself with exit code 0.
    bool stop(int timeoutMs = 90000);

    // The log of the program's latest run, empty when there is none.
    QString logText() const;
    // The switch's own log.
    QString switchLogText() const;
    // The switch processes running from the folder's package.
    QVector<qint64> switchPids() const;
    // True once the program's HTTP server takes connections.
    bool httpUp() const;

private:
    SwitchStandIn m_switch;
    QTemporaryDir m_runtime;
    QString m_folder;
    QString m_error;
    RunSettings::Ports m_ports;
    QProcess m_program;
};

} // namespace PaTest
