// Requests from the LAN at the switch's two SIP profiles, end to end: the
// user agent stack parses them, and the switch routes what it gets
// (REGISTER to the registrar, INVITE through the access list and the
// dialplan to a conference, an intercom bridge or a refusal, BYE, CANCEL,
// OPTIONS and the rest). A switch runs for the whole fuzzing session; each
// input is sent as datagrams from one loopback host, and an OPTIONS probe
// after them shows when the switch has handled them all.
//
// The call scripts and the trunk's dialplan are the ones the program writes,
// so a fuzzed caller number on a trunk call runs through the script code
// (the reporter is /bin/true instead of the program's HTTP helper). A call
// from a device to a zone must pass the registrar's digest check first,
// which a fuzzed request does not.
//
// Input: blocks, each a byte choosing the profile (even: internal, odd:
// external), a two-byte big-endian length and that many bytes of datagram.
#include "FSConfigWriter.h"
#include "StateDb.h"
#include "SwitchEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int udpSocket(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        std::abort();
    *port = ntohs(a.sin_port);
    return fd;
}

// A port that was free a moment ago.
int freePort()
{
    int port = 0;
    ::close(udpSocket(&port));
    return port;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

struct Switch
{
    QTemporaryDir folder;
    StateDb db;
    SwitchEngine *engine = nullptr;
    int internal = 0;
    int external = 0;
};

Switch *startSwitch()
{
    auto *s = new Switch;
    const QString root = s->folder.path();
    copyTree(QStringLiteral(PA_FUZZ_SWITCH_PACKAGE), root);
    s->internal = freePort();
    s->external = freePort();
    writeFile(root + QStringLiteral("/conf/custom_configs/sip_configs.xml"),
              QStringLiteral("<include>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"internal_sip_port=%1\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"external_sip_port=%2\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"global_codec_prefs=PCMU,PCMA,G722,opus\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"sip_ip=127.0.0.1\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"rtp_ip=127.0.0.1\"/>\n"
                             "  <X-PRE-PROCESS cmd=\"set\" data=\"local-network-acl=lan\"/>\n"
                             "</include>")
                  .arg(s->internal)
                  .arg(s->external)
                  .toUtf8());
    writeFile(root + QStringLiteral("/conf/autoload_configs/acl.conf.xml"),
              "<configuration name=\"acl.conf\">\n  <network-lists>\n"
              "    <list name=\"lan\" default=\"deny\">\n"
              "      <node type=\"allow\" cidr=\"127.0.0.1/32\"/>\n"
              "    </list>\n  </network-lists>\n</configuration>");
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
        std::fprintf(stderr, "fuzz_switch_sip: cannot write the trunk's dialplan\n");
        std::abort();
    }
    if (!FSConfigWriter::writeCallConferenceScript(root, 8080) ||
        !FSConfigWriter::writeTrunkConferenceScript(root, 8080)) {
        std::fprintf(stderr, "fuzz_switch_sip: cannot write the call scripts\n");
        std::abort();
    }
    for (const char *script : {"call_conference.lua", "voiptrunk_conference.lua"}) {
        const QString path = root + QStringLiteral("/scripts/") + QLatin1String(script);
        QFile f(path);
        QByteArray text;
        if (f.open(QIODevice::ReadOnly))
            text = f.readAll();
        f.close();
        const QByteArray reporter("\"fshttp '");
        if (!text.contains(reporter) || !writeFile(path, text.replace(reporter, "\"/bin/true '"))) {
            std::fprintf(stderr, "fuzz_switch_sip: %s has no reporter command to replace\n", script);
            std::abort();
        }
    }
    QString error;
    if (!s->db.open(root + QStringLiteral("/db"), &error)) {
        std::fprintf(stderr, "fuzz_switch_sip: state files: %s\n", qPrintable(error));
        std::abort();
    }
    s->engine = new SwitchEngine(root, &s->db);
    if (!s->engine->start({{QStringLiteral("default_password"), QStringLiteral("fuzzpassword")}}, &error) ||
        !s->engine->startSip(&error)) {
        std::fprintf(stderr, "fuzz_switch_sip: cannot start the switch: %s\n", qPrintable(error));
        std::abort();
    }
    return s;
}

void sendTo(int fd, int port, const void *data, size_t size)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// Sends an OPTIONS to `port` and runs the switch's event loop until its
// answer comes back: everything sent before it has been handled by then.
void settle(int fd, int myPort, int port)
{
    static unsigned probe = 0;
    const std::string id = "probe" + std::to_string(++probe) + "@fuzz";
    const std::string options = "OPTIONS sip:probe@127.0.0.1:" + std::to_string(port) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(myPort) +
                                ";branch=z9hG4bK" + std::to_string(probe) +
                                "\r\nFrom: <sip:fuzz@127.0.0.1>;tag=f" + std::to_string(probe) +
                                "\r\nTo: <sip:probe@127.0.0.1>\r\nCall-ID: " + id +
                                "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sendTo(fd, port, options.data(), options.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2) <= 0)
            continue;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            if (std::string(buffer, size_t(n)).find(id) != std::string::npos)
                return;
        }
    }
    // The switch stopped answering: a hang is a finding too.
    std::fprintf(stderr, "fuzz_switch_sip: no answer to the probe within 5 s\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_switch_sip";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static Switch *sw = startSwitch();
    static int myPort = 0;
    static const int fd = udpSocket(&myPort);
    (void)app;

    size_t pos = 0;
    bool sentInternal = false, sentExternal = false;
    while (pos + 3 <= size) {
        const bool external = data[pos] & 1;
        const size_t n = std::min<size_t>((size_t(data[pos + 1]) << 8) | data[pos + 2], size - pos - 3);
        pos += 3;
        sendTo(fd, external ? sw->external : sw->internal, data + pos, n);
        (external ? sentExternal : sentInternal) = true;
        pos += n;
    }
    if (sentInternal)
        settle(fd, myPort, sw->internal);
    if (sentExternal)
        settle(fd, myPort, sw->external);
    return 0;
}
