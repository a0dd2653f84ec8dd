/*
 * Starts a private Xvfb in the constructor and blocks until it writes its display number, it ends,
 * or 20 s pass. On any failure error() is set and the display stays empty, which makes isValid()
 * false. The destructor ends the server with SIGTERM first, then SIGKILL.
 */
#include "PrivateXServer.h"

#include <QElapsedTimer>
#include <QStandardPaths>

namespace PaTest {

PrivateXServer::PrivateXServer()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return;
    }
    // -displayfd 1: the server takes the first free display number and
    // writes it on its standard output once it accepts connections.
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(10000)) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        return;
    }
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Each wait is for what remains of the 20 s, never less than 1 ms, so the loop ends on time
    // even when output comes in pieces.
    while (!out.contains('\n') && m_server.state() == QProcess::Running && waited.elapsed() < 20000) {
        m_server.waitForReadyRead(int(qMax<qint64>(1, 20000 - waited.elapsed())));
        out += m_server.readAllStandardOutput();
    }
    const QByteArray number = out.left(out.indexOf('\n')).trimmed();
    bool ok = false;
    number.toInt(&ok);
    // Output "12\n" yields the display ":12"; output with no newline, or a first line that is not
    // a number, is a failure.
    if (!out.contains('\n') || !ok) {
        m_error = QStringLiteral("Xvfb gave no display number in 20 s: ")
                  + QString::fromLocal8Bit(out + m_server.readAllStandardError()).right(2000);
        return;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
}

PrivateXServer::~PrivateXServer()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // A server that ignores SIGTERM for 10 s is killed, so the destructor never waits without
    // bound.
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(10000);
    }
}

bool PrivateXServer::isValid() const
{
    return !m_display.isEmpty();
}

QString PrivateXServer::error() const
{
    return m_error;
}

QString PrivateXServer::display() const
{
    return m_display;
}

QProcessEnvironment PrivateXServer::environment(QProcessEnvironment env) const
{
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // The server was started with no auth file, so an inherited XAUTHORITY belongs to some other
    // display; it is dropped.
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

} // namespace PaTest
