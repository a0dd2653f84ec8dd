/*
 * Runs sipp as SIP devices against the switch on loopback, each run started through launch() and
 * owned in m_runs until this object goes, when any still running are killed. Ports come from the
 * shared test allocator and are also recorded in m_taken, so no two runs of one object get the
 * same SIP port or overlapping media ports. signIn registers from a fresh port and returns it;
 * answer or registerAgain then reuse that port, which stays reserved in between. Failures leave a
 * reason in m_error, which each public step clears first.
 */
#include "SippDevices.h"

#include "TestSupport.h"

#include <QStandardPaths>

namespace PaTest {

namespace {

// How long a run with the default time-out is waited for: sipp ends it by
// then.
constexpr int kRunMs = (SippDevices::kRunSeconds + 5) * 1000;

} // namespace

SippDevices::SippDevices(const QString &folder)
{
    // An empty folder means a temporary folder of its own; if that cannot be made, m_folder stays
    // empty and isValid() reports false.
    if (folder.isEmpty()) {
        m_ownFolder = std::make_unique<QTemporaryDir>();
        if (m_ownFolder->isValid())
            m_folder = m_ownFolder->path();
    } else {
        m_folder = folder;
    }
}

SippDevices::~SippDevices()
{
    // Each run still going is killed and waited for up to 5 s before its QProcess is destroyed
    // with m_runs.
    for (auto &p : m_runs) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

bool SippDevices::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty();
}

QString SippDevices::scenario(const QString &name)
{
    return sourceDir() + QStringLiteral("/tests/ruvidaza/sip/") + name;
}

QString SippDevices::credentials(const QString &number, const QString &password, int expires)
{
    // m_files grows on each call, so files never overwrite one another: the first is users-1.csv
    // and holds, for example, "SEQUENTIAL\n1001;[authentication username=1001 password=pw];300".
    // An empty path means the write failed.
    const QString path = m_folder + QStringLiteral("/users-%1.csv").arg(++m_files);
    const QByteArray text = QStringLiteral("SEQUENTIAL\n%1;[authentication username=%1 password=%2];%3\n")
                                .arg(number, password)
                                .arg(expires)
                                .toUtf8();
    return writeFile(path, text) ? path : QString();
}

int SippDevices::sipPort()
{
    // The allocator may hand back a port this object already gave out; std::set::insert reports
    // that through .second, and the loop asks again, 100 times at most. A non-positive answer from
    // the allocator ends the search with 0.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = freeUdpPort();
        if (port <= 0)
            break;
        if (m_taken.insert(port).second)
            return port;
    }
    return 0;
}

int SippDevices::mediaPort()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // sipp binds four ports from the base, so every one must be untaken here: a base of 40000
        // needs 40000 through 40003 free, and all four are then reserved.
        const int base = freeSippMediaPort();
        if (base <= 0)
            break;
        bool free = true;
        for (int i = 0; i < 4 && free; ++i)
            free = m_taken.count(base + i) == 0;
        if (!free)
            continue;
        for (int i = 0; i < 4; ++i)
            m_taken.insert(base + i);
        return base;
    }
    return 0;
}

QProcess *SippDevices::start(const QStringList &args, int timeoutSeconds)
{
    return launch(args, mediaPort(), timeoutSeconds);
}

QProcess *SippDevices::launch(const QStringList &args, int mediaPort, int timeoutSeconds)
{
    // The process is owned by m_runs, so the returned raw pointer stays valid for this object's
    // life. Merged channels let readAll() return sipp's output and errors together.
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(m_folder);
    p->setProcessChannelMode(QProcess::MergedChannels);
    // sipp's default media port would be shared by every run at once.
    p->start(QStringLiteral("sipp"),
             QStringList{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-mi"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("-mp"), QString::number(mediaPort),
                         QStringLiteral("-nostdin"), QStringLiteral("-timeout"),
                         QStringLiteral("%1s").arg(timeoutSeconds), QStringLiteral("-timeout_error")} +
                 args);
    m_runs.push_back(std::move(p));
    return m_runs.back().get();
}

int SippDevices::signIn(int switchPort, const QString &number, const QString &password, int expires)
{
    // The port is reserved once and reused by every attempt; a new injection file is written on
    // each call.
    m_error.clear();
    const int port = sipPort();
    const QString users = credentials(number, password, expires);
    if (port <= 0 || users.isEmpty()) {
        m_error = QStringLiteral("no free port or no injection file");
        return 0;
    }
    QByteArray screen;
    // One attempt plus two retries; the output of every attempt is kept, so the error shows them
    // all.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess *reg = start({QStringLiteral("127.0.0.1:%1").arg(switchPort), QStringLiteral("-sf"),
                               scenario(QStringLiteral("register.xml")), QStringLiteral("-inf"), users,
                               QStringLiteral("-p"), QString::number(port), QStringLiteral("-m"),
                               QStringLiteral("1")});
        const bool finished = reg->waitForFinished(kRunMs);
        // A run still going after kRunMs is killed; it counts as failed even if it would have
        // ended well.
        if (!finished) {
            reg->kill();
            reg->waitForFinished(5000);
        }
        screen += reg->readAll();
        // Only a normal exit with code 0 counts as signed in; a crash or sipp's time-out error
        // leads to another attempt.
        if (finished && reg->exitStatus() == QProcess::NormalExit && reg->exitCode() == 0)
            return port;
    }
    m_error = number + QStringLiteral(" did not sign in: ") + QString::fromLocal8Bit(screen);
    return 0;
}

QProcess *SippDevices::registerAgain(int switchPort, int sipPort, const QString &number, const QString &password,
                                     int expires, int timeoutSeconds)
{
    m_error.clear();
    // The caller's port is marked taken, so sipPort() never hands it to another run of this
    // object.
    m_taken.insert(sipPort);
    const QString users = credentials(number, password, expires);
    if (users.isEmpty()) {
        m_error = QStringLiteral("no injection file");
        return nullptr;
    }
    // The scenario's own time-outs send the REGISTER again, as a device's
    // retry does; sipp's retransmissions would only stand in their way.
    QProcess *device = start({QStringLiteral("127.0.0.1:%1").arg(switchPort), QStringLiteral("-sf"),
                              scenario(QStringLiteral("register_again.xml")), QStringLiteral("-inf"), users,
                              QStringLiteral("-p"), QString::number(sipPort), QStringLiteral("-m"), QStringLiteral("1"),
                              QStringLiteral("-nr")},
                             timeoutSeconds);
    // A switch that answers at once may see it registered before it is seen
    // holding its port.
    const bool started = waitUntil(
        [&] { return device->state() == QProcess::NotRunning || waitUntilUdpPortHeld(sipPort, 0); }, 10000);
    // Fails when neither the port was seen held nor the run ended within 10 s, or when the run
    // already ended with a nonzero code. A run that already ended with 0 registered at once and is
    // returned as it is.
    if (!started || (device->state() == QProcess::NotRunning && device->exitCode() != 0)) {
        m_error = QStringLiteral("sipp did not take SIP port %1 or did not register: ").arg(sipPort) +
                  QString::fromLocal8Bit(device->readAll());
        return nullptr;
    }
    return device;
}

QProcess *SippDevices::answer(int sipPort, int rtpPort)
{
    m_error.clear();
    // The signed-in port is reserved again, in case it came from outside signIn.
    m_taken.insert(sipPort);
    const int media = mediaPort();
    QStringList args{QStringLiteral("-sf"), scenario(QStringLiteral("device_answers.xml")), QStringLiteral("-p"),
                     QString::number(sipPort), QStringLiteral("-m"), QStringLiteral("1")};
    // Without a caller's socket, sipp echoes RTP on its own media base, and the scenario's rtpport
    // keyword names that base; otherwise it names the caller's port, and the media base is only
    // reserved.
    if (rtpPort <= 0)
        args << QStringLiteral("-rtp_echo");
    args << QStringLiteral("-key") << QStringLiteral("rtpport") << QString::number(rtpPort > 0 ? rtpPort : media);
    QProcess *device = launch(args, media, kAnswerSeconds);
    // Called only once it holds its port (sipp binds a moment after it starts).
    if (!waitUntilUdpPortHeld(sipPort)) {
        m_error = QStringLiteral("sipp did not take SIP port %1: ").arg(sipPort) +
                  QString::fromLocal8Bit(device->readAll());
        return nullptr;
    }
    return device;
}

QProcess *SippDevices::registerAndAnswer(int switchPort, const QString &number, const QString &password,
                                         int rtpPort)
{
    // The error is prefixed with the number only when answering fails, because signIn's own error
    // already names the device.
    const int sipPort = signIn(switchPort, number, password);
    if (sipPort <= 0)
        return nullptr;
    QProcess *device = answer(sipPort, rtpPort);
    if (!device)
        m_error = number + QStringLiteral(": ") + m_error;
    return device;
}

} // namespace PaTest
