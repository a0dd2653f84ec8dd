#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace PaTest {

// An X server of one test's own (Xvfb, 1280x1024, no TCP), for a test that
// clicks on a window: the suites run in parallel on one shared display, where
// another test's window may lie over the spot clicked or take the click.
// The server picks a free display number itself; it ends with the object.
class PrivateXServer
{
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    // False when Xvfb could not start; error() says why.
    bool isValid() const;
    QString error() const;
    // The value of DISPLAY that leads to it (":N").
    QString display() const;
    // `env` with DISPLAY set to this server.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};

} // namespace PaTest
