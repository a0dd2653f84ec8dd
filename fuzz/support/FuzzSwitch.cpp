/*
 * Sets up a private switch for one fuzzing session and talks to it over loopback UDP. The
 * constructor copies the switch package into a temporary folder, takes its SIP, RTP and client
 * ports from the shared test allocator, and writes the profile ports, RTP range, access list, two
 * directory users, the trunk's dialplan and the call scripts. It then opens the state files and
 * starts the engine and its SIP layer, aborting on any failure. send fires a datagram from the
 * single client socket without waiting; exchange sends and then waits up to 5 s for a final answer
 * with a given Call-ID; settle uses it with a fresh OPTIONS probe.
 */
#include "FuzzSwitch.h"

#include "FSConfigWriter.h"
#include "SwitchEngine.h"
#include "TestPorts.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The switch's RTP ports: a run of the session's own, so its calls never
// take a port handed to a test or another fuzzing session.
constexpr int kRtpPorts = 100;

// A loopback UDP socket on `port`.
int udpSocket(int port)
{
    // Non-blocking, so the recv loop in exchange drains every queued datagram and stops when recv
    // returns negative; failing to create or bind aborts, since without this socket no answer
    // could be read.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        std::abort();
    return fd;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first, and a write counts only when every byte went out.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void copyTree(const QString &from, const QString &to)
{
    // Walks files, hidden ones included, in every subfolder; each target keeps the path below
    // `from`, so "/pkg/conf/a.xml" copied from "/pkg" lands at to + "/conf/a.xml".
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

} // namespace

FuzzSwitch::FuzzSwitch(const char *name) : m_name(name)
{
    const QString root = m_folder.path();
    // The path is read before the check, but nothing uses it unless the folder is valid.
    if (!m_folder.isValid()) {
        std::fprintf(stderr, "%s: no temporary folder for the switch\n", m_name);
        std::abort();
    }
    // The package is copied before the configuration is written, so the files written below
    // truncate and replace the package's own copies.
    copyTree(QStringLiteral(PA_FUZZ_SWITCH_PACKAGE), root);
    // Every port is held from the tests' allocator for the whole session:
    // nobody who asks there is handed one, the moments before the switch
    // binds them included.
    m_internal = PaTest::TestPorts::take();
    m_external = PaTest::TestPorts::take();
    // The run starts at `rtp` and its last port, rtp + 99, becomes the switch's rtp-end-port
    // below.
    const int rtp = PaTest::TestPorts::take(kRtpPorts, 2);
    // The internal and external profiles get the session's two ports, and local-network-acl names
    // the "lan" list written into acl.conf.xml.
    writeFile(root + QStringLiteral("/conf/custom_configs/sip_configs.xml"),
              QStringLiteral("<include>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"internal_sip_port=%1\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"external_sip_port=%2\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"global_codec_prefs=PCMU,PCMA,G722,opus\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"sip_ip=127.0.0.1\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"rtp_ip=127.0.0.1\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"local-network-acl=lan\"/>\n"
                             "</include>")
                  .arg(m_internal)
                  .arg(m_external)
                  .toUtf8());
    writeFile(root + QStringLiteral("/conf/autoload_configs/switch.conf.xml"),
              QStringLiteral("<configuration name=\"switch.conf\" description=\"Core Configuration\">\n"
                             "  <settings>\n"
                             "    <param name=\"max-sessions\" value=\"1000\"/>\n"
                             "    <param name=\"rtp-start-port\" value=\"%1\"/>\n"
                             "    <param name=\"rtp-end-port\" value=\"%2\"/>\n"
                             "  </settings>\n</configuration>\n")
                  .arg(rtp)
                  .arg(rtp + kRtpPorts - 1)
                  .toUtf8());
    writeFile(root + QStringLiteral("/conf/autoload_configs/acl.conf.xml"),
              "<configuration name=\"acl.conf\">\n  <network-lists>\n"
              "    <list name=\"lan\" default=\"deny\">\n"
              "      <node type=\"allow\" cidr=\"127.0.0.1/32\"/>\n"
              "    </list>\n  </network-lists>\n</configuration>");
    // Users 6001 and 6002 get the passwords "pw6001" and "pw6002", the credentials
    // fuzz_switch_sip_device signs in with.
    for (const char *id : {"6001", "6002"}) {
        writeFile(root + QStringLiteral("/conf/directory/default/%1.xml").arg(QLatin1String(id)),
                  QStringLiteral("<include>\n  <user id=\"%1\">\n    <params>\n"
                                 "      <param name=\"password\" value=\"pw%1\"/>\n    </params>\n"
                                 "    <variables>\n      <variable name=\"user_context\" value=\"default\"/>\n"
                                 "    </variables>\n  </user>\n</include>")
                      .arg(QLatin1String(id))
                      .toUtf8());
    }
    // A SIP trunk's number on the external profile, routed as the program
    // writes it: a call from the trunk's host runs the trunk's call script.
    if (!FSConfigWriter::writeTrunkDialplan(root, QStringLiteral("0301234"), QStringLiteral("3007"),
                                            QStringLiteral("127.0.0.1"), 5060)) {
        std::fprintf(stderr, "%s: cannot write the trunk's dialplan\n", m_name);
        std::abort();
    }
    if (!FSConfigWriter::writeCallConferenceScript(root, 8080) ||
        !FSConfigWriter::writeTrunkConferenceScript(root, 8080)) {
        std::fprintf(stderr, "%s: cannot write the call scripts\n", m_name);
        std::abort();
    }
    // Each script must contain the reporter command `"fshttp '`; it is swapped for `"/bin/true '`
    // so the script still runs but reports to no one, and a script without that text aborts the
    // session.
    for (const char *script : {"call_conference.lua", "voiptrunk_conference.lua"}) {
        const QString path = root + QStringLiteral("/scripts/") + QLatin1String(script);
        QFile f(path);
        QByteArray text;
        if (f.open(QIODevice::ReadOnly))
            text = f.readAll();
        f.close();
        const QByteArray reporter("\"fshttp '");
        if (!text.contains(reporter) || !writeFile(path, text.replace(reporter, "\"/bin/true '"))) {
            std::fprintf(stderr, "%s: %s has no reporter command to replace\n", m_name, script);
            std::abort();
        }
    }
    QString error;
    // The state files must be open before the engine is built, since it is given a pointer to
    // them.
    if (!m_db.open(root + QStringLiteral("/db"), &error)) {
        std::fprintf(stderr, "%s: state files: %s\n", m_name, qPrintable(error));
        std::abort();
    }
    m_engine = new SwitchEngine(root, &m_db);
    if (!m_engine->start({{QStringLiteral("default_password"), QStringLiteral("fuzzpassword")}}, &error) ||
        !m_engine->startSip(&error)) {
        std::fprintf(stderr, "%s: cannot start the switch: %s\n", m_name, qPrintable(error));
        std::abort();
    }
    // The client port is taken and bound only after the switch is running, and it stays bound for
    // the whole session.
    m_clientPort = PaTest::TestPorts::take();
    m_client = udpSocket(m_clientPort);
}

// No result is checked: a datagram that fails to send simply never gets an answer.
void FuzzSwitch::send(int port, const void *data, size_t size) const
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    ::sendto(m_client, data, size, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

std::string FuzzSwitch::exchange(int port, const std::string &request, const std::string &callId)
{
    send(port, request.data(), request.size());
    // The 5 s deadline bounds the whole wait, including rounds that receive only unrelated
    // answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        // Queued Qt events on this thread run on every round, not only when a datagram arrives.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd p{m_client, POLLIN, 0};
        // Polls for 2 ms, so the event loop runs again at least that often.
        if (::poll(&p, 1, 2) <= 0)
            continue;
        for (;;) {
            const ssize_t n = ::recv(m_client, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            const std::string answer(buffer, size_t(n));
            // Only a final response carrying this Call-ID is returned: "SIP/2.0 100 Trying" is
            // skipped because its code starts with 1, "SIP/2.0 401 ..." is returned, and answers
            // to fuzzed requests are dropped.
            if (answer.compare(0, 8, "SIP/2.0 ") == 0 && answer.compare(8, 1, "1") != 0 &&
                answer.find("Call-ID: " + callId + "\r\n") != std::string::npos)
                return answer;
        }
    }
    // Empty means no matching answer within 5 s.
    return {};
}

void FuzzSwitch::settle(int port)
{
    // Each probe gets a new number, so its branch, tag and Call-ID differ from every earlier
    // probe's and a late answer to an old probe cannot match.
    const std::string probe = std::to_string(++m_probes);
    const std::string id = "probe" + probe + "@fuzz";
    const std::string options = "OPTIONS sip:probe@127.0.0.1:" + std::to_string(port) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_clientPort) +
                                ";branch=z9hG4bK" + probe + "\r\nFrom: <sip:fuzz@127.0.0.1>;tag=f" + probe +
                                "\r\nTo: <sip:probe@127.0.0.1>\r\nCall-ID: " + id +
                                "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    // A switch that does not answer the probe in time aborts the session.
    if (exchange(port, options, id).empty()) {
        std::fprintf(stderr, "%s: no answer to the probe within 5 s\n", m_name);
        std::abort();
    }
}
