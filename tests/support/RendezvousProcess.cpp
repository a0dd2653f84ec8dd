/*
 * Runs the p2p_rendezvous binary on loopback with port 0 and reads the line "listening <port>"
 * that it prints first, to learn which port it got. stop() ends it (SIGTERM, then SIGKILL after 5
 * s) and resets the port to 0. The destructor calls stop().
 */
#include "RendezvousProcess.h"

#include "TestSupport.h"

#include <QStringList>

namespace PaTest {

RendezvousProcess::RendezvousProcess() = default;

RendezvousProcess::~RendezvousProcess()
{
    stop();
}

bool RendezvousProcess::start(int timeoutMs)
{
    // A second start() first ends the earlier process, so only one runs at a time.
    stop();
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(binDir() + QStringLiteral("/p2p_rendezvous"), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    QByteArray out;
    const bool ok = waitUntil([&] {
        m_process.waitForReadyRead(50);
        out += m_process.readAllStandardOutput();
        return out.contains('\n') || m_process.state() != QProcess::Running;
    }, timeoutMs);
    // The loop also ends when the process exits, so a crash before the line is printed fails fast
    // instead of waiting out the timeout.
    if (!ok || !out.startsWith("listening ")) {
        stop();
        return false;
    }
    // mid(10) drops the 10 characters of "listening "; "listening 41234\n" gives 41234, and text
    // that is not a number gives 0, so start() returns false.
    m_port = out.mid(10).trimmed().toInt();
    return m_port > 0;
}

void RendezvousProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!PaTest::waitForEnd(m_process, 5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_port = 0;
}

} // namespace PaTest
