// The console client against a scripted console: what reaches stdout, stderr
// and the exit code for each way a conversation can go.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace {

// The largest answer payload the client must still accept, 1 MiB. The over-the-limit case sends
// "+OK" plus kMaxFrame - 2 bytes, which is one byte more.
constexpr uint32_t kMaxFrame = 1u << 20;

// Outcome of one client run. exitCode stays -1 and both outputs stay empty when the client timed
// out or did not exit normally.
struct ClientRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A variant of the client the build made: the one in the switch package
// (freestanding on x86-64, over the C library elsewhere), and on x86-64 also
// the one over the C library, built with the sanitisers of the test build.
struct ClientVariant
{
    const char *name;
    QString path() const
    {
#ifdef PA_DARID_HOSTED
        // The Hosted variant exists only when the build defines PA_DARID_HOSTED. Without it, and
        // for any other name, the path falls back to da_rid in the switch folder.
        if (std::string(name) == "Hosted")
            return QStringLiteral(PA_DARID_HOSTED);
#endif
        return PaTest::switchDir() + QStringLiteral("/da_rid");
    }
};

// Printed by its name: the test names ctest lists stay the same from one
// build to the next (the bytes of the name's address would not).
void PrintTo(const ClientVariant &variant, std::ostream *out)
{
    *out << variant.name;
}

// A copy of the client in a folder of its own, so its run and secret files
// are the test's.
class ClientFolder
{
public:
    explicit ClientFolder(const QString &clientPath)
    {
        // Resolved with canonicalPath because the expected stderr lines and the run file embed
        // this path, and both are compared as plain text.
        m_folder = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/RUVIDAZA");
        QDir().mkpath(m_folder + QStringLiteral("/run"));
        // The copy gets read and execute for the owner only. A failed copy or chmod leaves the
        // folder invalid, which each test asserts on.
        m_valid = QFile::copy(clientPath, client())
                  && QFile::setPermissions(client(), QFile::ReadOwner | QFile::ExeOwner);
    }
    bool isValid() const { return m_valid; }
    QString folder() const { return m_folder; }
    QString client() const { return m_folder + QStringLiteral("/da_rid"); }
    void writeRun(const QByteArray &name, const QByteArray &content) const
    {
        PaTest::writeFile(m_folder + QStringLiteral("/run/") + QString::fromLatin1(name), content);
    }

    // A null switchPid leaves RUVIDAZA_SWITCH_PID unset, even when the test's own environment has
    // it. A non-null empty value would instead set it to an empty string.
    ClientRun run(const QStringList &args, const QByteArray &switchPid = QByteArray()) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("RUVIDAZA_SWITCH_PID"));
        if (!switchPid.isNull())
            env.insert(QStringLiteral("RUVIDAZA_SWITCH_PID"), QString::fromLatin1(switchPid));
        p.setProcessEnvironment(env);
        p.start(client(), args);
        ClientRun r;
        // A client that runs past 30 seconds or dies by a signal returns exitCode -1 with no
        // output. No case expects -1, so every such run fails its exit-code check.
        if (!PaTest::waitForEnd(p, 30000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private:
    QTemporaryDir m_dir;
    QString m_folder;
    bool m_valid = false;
};

bool sendBytes(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that already closed into a failed send, instead of a SIGPIPE
        // that would kill the test. A short send is resumed from where it stopped.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

std::string header(uint32_t size)
{
    // The size goes out as four bytes, most significant first: 1000 becomes 00 00 03 e8.
    return {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
}

bool recvBytes(int fd, std::string *out, size_t size)
{
    out->assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        // Each wait for data is bounded to 10 seconds, so a silent client fails the conversation
        // instead of hanging the thread. A size of zero returns true without reading.
        if (::poll(&p, 1, 10000) != 1)
            return false;
        const ssize_t n = ::recv(fd, &(*out)[done], size - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads the 4-byte big-endian length that header() writes, then exactly that many payload bytes,
// so an empty payload is a valid frame.
bool recvFrame(int fd, std::string *payload)
{
    std::string h;
    if (!recvBytes(fd, &h, 4))
        return false;
    const auto *u = reinterpret_cast<const unsigned char *>(h.data());
    return recvBytes(fd, payload, (size_t(u[0]) << 24) | (size_t(u[1]) << 16) | (size_t(u[2]) << 8) | u[3]);
}

// One console conversation on 127.0.0.1:port, played in a thread: greets
// with `hello`, takes the auth and command frames, then sends `reply` in
// the given pieces (with a pause between them) and closes. An auth that does
// not match `secret` is closed without an answer, as the switch does.
class ScriptedConsole
{
public:
    // Binds a fresh loopback port and starts the conversation thread only if listening succeeded.
    // Otherwise isListening is false and the destructor finds no thread to join.
    ScriptedConsole(const std::string &secret, const std::string &hello, const std::vector<std::string> &pieces)
    {
        m_port = PaTest::freeTcpPort();
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A port of 0 or less counts as not listening, and so does a failed bind or listen.
        m_listening = m_port > 0 && ::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
                      && ::listen(m_listener, 4) == 0;
        if (m_listening)
            m_thread = std::thread([=] { play(secret, hello, pieces); });
    }
    ~ScriptedConsole()
    {
        finish();
        ::close(m_listener);
    }
    // Waits for the conversation's end.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool isListening() const { return m_listening; }
    int port() const { return m_port; }
    // After the client ended: what it sent, and whether its auth was right.
    std::string command() const { return m_command; }
    bool authenticated() const { return m_authenticated; }

private:
    void play(const std::string &secret, const std::string &hello, const std::vector<std::string> &pieces)
    {
        // Waits at most 20 seconds for the client to connect. If none arrives, the thread ends
        // without a conversation.
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // With TCP_NODELAY each piece leaves as soon as it is written, so the pauses between
        // pieces reach the client as separate arrivals.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::string auth;
        // The greeting goes out as one frame. Auth and command are read only if every step before
        // them succeeded, so a client that closes after a bad greeting leaves m_command empty.
        if (sendBytes(fd, (header(uint32_t(hello.size())) + hello).data(), hello.size() + 4) && recvFrame(fd, &auth)
            && recvFrame(fd, &m_command)) {
            // The expected auth is "auth " plus the hex HMAC-SHA256, keyed by the secret, of the
            // text after the first six characters of the greeting. For "hello 0a1b" the message is
            // "0a1b".
            const QByteArray expected =
                "auth "
                + QMessageAuthenticationCode::hash(QByteArray::fromStdString(hello.substr(6)),
                                                   QByteArray::fromStdString(secret), QCryptographicHash::Sha256)
                      .toHex();
            // On a wrong auth nothing is sent and the socket simply closes, which the client must
            // report as no answer.
            m_authenticated = auth == expected.toStdString();
            for (size_t i = 0; m_authenticated && i < pieces.size(); ++i) {
                // The 20 ms pause between pieces makes the client read one frame across several
                // arrivals.
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!sendBytes(fd, pieces[i].data(), pieces[i].size()))
                    break;
            }
        }
        ::close(fd);
    }

    int m_port = 0;
    int m_listener = -1;
    bool m_listening = false;
    std::thread m_thread;
    std::string m_command;
    bool m_authenticated = false;
};

// `size` bytes of every value, NULs and line breaks included.
std::string binary(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + i / 256) & 0xff);
    return s;
}

// Splits a whole frame into the pieces it arrives in: the header cut in two,
// the payload in a few uneven parts.
std::vector<std::string> inPieces(const std::string &payload)
{
    const std::string frame = header(uint32_t(payload.size())) + payload;
    std::vector<std::string> pieces{frame.substr(0, 2)};
    size_t at = 2;
    // A cut is used only if it lies past the previous one and inside the frame. An empty answer's
    // 4-byte frame therefore splits into bytes 0-1 and 2-3. The 13-byte frame of "+OK 3001\n"
    // splits into 0-1, 2-4 and 5-12.
    for (size_t cut : {5u, 70001u, 300007u}) {
        if (cut > at && cut < frame.size()) {
            pieces.push_back(frame.substr(at, cut - at));
            at = cut;
        }
    }
    // The rest after the last cut, which for a large frame is most of it.
    pieces.push_back(frame.substr(at));
    return pieces;
}

class ConsoleClient : public ::testing::TestWithParam<ClientVariant>
{
};

} // namespace

TEST_P(ConsoleClient, ConversationOutcomes)
{
    // One mebibyte of every byte value: the largest answer the client should still print whole.
    const std::string big = binary(kMaxFrame);
    const std::string longSecret(100, 's');
    // Each case scripts the secret file, the greeting and the answer's pieces, along with the exit
    // code and the exact stdout and stderr expected. The two trailing fields have defaults, so
    // most cases list only the first seven. "closed mid-answer" announces 1000 bytes, sends 500
    // and closes.
    const struct {
        const char *name;
        std::string secretFile;
        std::string hello;
        std::vector<std::string> pieces;
        int exitCode;
        std::string out;
        const char *err;
        // The secret the console checks (null: the file's), and whether
        // anything listens on the run file's port.
        const char *consoleSecret = nullptr;
        bool listening = true;
    } cases[] = {
        {"short answer", "secret-1\n", "hello 0a1b", inPieces("+OK 3001\n"), 0, "+OK 3001\n", ""},
        {"error answer", "secret-1", "hello 0a1b", inPieces("-ERR no such conference\n"), 1,
         "-ERR no such conference\n", ""},
        {"empty answer", "secret-1\n", "hello ", inPieces(""), 0, "", ""},
        {"largest answer in pieces", "secret-1\nsecond line\n", "hello 99", inPieces(big), 0, big, ""},
        {"secret longer than a block", longSecret + "\n", "hello 77", inPieces("+OK\n"), 0, "+OK\n", ""},
        {"closed mid-answer", "secret-1\n", "hello 0a1b", {header(1000) + std::string(500, 'x')}, 2, "",
         "da_rid: no answer from the switch\n"},
        {"answer over the limit", "secret-1\n", "hello 0a1b", inPieces("+OK" + binary(kMaxFrame - 2)), 2, "",
         "da_rid: no answer from the switch\n"},
        {"no greeting", "secret-1\n", "howdy 0a1b", {}, 2, "", "da_rid: no greeting from the switch\n"},
        {"wrong secret", "secret-2\n", "hello 0a1b", inPieces("+OK 3001\n"), 2, "",
         "da_rid: no answer from the switch\n", "secret-1"},
        {"connection refused", "secret-1\n", "hello 0a1b", {}, 2, "", "da_rid: connect: Connection refused\n", nullptr,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClientFolder folder(GetParam().path());
        ASSERT_TRUE(folder.isValid());
        // Without an override, the console checks the first line of the secret file, so
        // "secret-1\nsecond line\n" yields secret-1. In the wrong-secret case the console checks
        // secret-1 against a file that holds secret-2.
        const std::string secret =
            c.consoleSecret ? std::string(c.consoleSecret) : c.secretFile.substr(0, c.secretFile.find('\n'));
        std::unique_ptr<ScriptedConsole> console;
        int port = 0;
        if (c.listening) {
            console = std::make_unique<ScriptedConsole>(secret, c.hello, c.pieces);
            ASSERT_TRUE(console->isListening());
            port = console->port();
        } else {
            // A port of the allocator's that nothing listens on.
            port = PaTest::freeTcpPort();
            ASSERT_GT(port, 0);
        }
        // The run file names the port, this test process as the switch pid, and the client's
        // folder. The same pid is passed below as RUVIDAZA_SWITCH_PID, so the client's check that
        // the console belongs to that switch passes.
        folder.writeRun("console", "port=" + QByteArray::number(port) + "\npid=" + QByteArray::number(getpid())
                                       + "\nfolder=" + folder.folder().toUtf8() + "\n");
        folder.writeRun("secret", QByteArray::fromStdString(c.secretFile));

        const ClientRun r = folder.run({QStringLiteral("-x"), QStringLiteral("conference 3001 list")},
                                 QByteArray::number(getpid()));
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Checked with EXPECT_TRUE so that a mismatch on the 1 MiB binary answer prints only its
        // size rather than its bytes.
        EXPECT_TRUE(r.out.toStdString() == c.out) << r.out.size() << " bytes on stdout";
        EXPECT_EQ(r.err.toStdString(), c.err);
        // Only a greeting that starts with "hello " lets the client go on to send auth and a
        // command, so the no-greeting case is skipped here. finish() joins the console's thread
        // before its fields are read.
        if (console && c.hello.rfind("hello ", 0) == 0) {
            console->finish();
            EXPECT_EQ(console->command(), "cmd conference 3001 list");
            // Authenticated exactly when the console checked the file's own secret.
            EXPECT_EQ(console->authenticated(), c.consoleSecret == nullptr);
        }
    }
}

// Refusals before any connection: every one is a line on stderr, nothing on
// stdout and exit code 2.
TEST_P(ConsoleClient, RefusalsBeforeConnecting)
{
    // The usage line expected for every malformed command line.
    const QString usage = QStringLiteral("usage: da_rid -x \"<command>\"\n");
    const struct {
        const char *name;
        QStringList args;
        QByteArray runFile;  // null: none
        QByteArray switchPid;
        QString err;         // prefix of stderr
    } cases[] = {
        {"no arguments", {}, QByteArray(), QByteArray(), usage},
        {"no command", {QStringLiteral("-x")}, QByteArray(), QByteArray(), usage},
        {"other option", {QStringLiteral("-y"), QStringLiteral("status")}, QByteArray(), QByteArray(), usage},
        {"two commands", {QStringLiteral("-x"), QStringLiteral("a"), QStringLiteral("b")}, QByteArray(), QByteArray(),
         usage},
        {"no run file", {QStringLiteral("-x"), QStringLiteral("status")}, QByteArray(), QByteArray(),
         QStringLiteral("da_rid: switch not running (no %1/run/console)\n")},
        {"port out of range", {QStringLiteral("-x"), QStringLiteral("status")}, "port=70000\npid=5\n", QByteArray(),
         QStringLiteral("da_rid: bad run file %1/run/console\n")},
        {"zero as switch pid", {QStringLiteral("-x"), QStringLiteral("status")}, "port=1\npid=5\n", "0",
         QStringLiteral("da_rid: RUVIDAZA_SWITCH_PID is no process id: 0\n")},
        {"negative switch pid", {QStringLiteral("-x"), QStringLiteral("status")}, "port=1\npid=5\n", "-5",
         QStringLiteral("da_rid: RUVIDAZA_SWITCH_PID is no process id: -5\n")},
        {"pid with a tail", {QStringLiteral("-x"), QStringLiteral("status")}, "port=1\npid=5\n", "5x",
         QStringLiteral("da_rid: RUVIDAZA_SWITCH_PID is no process id: 5x\n")},
        {"another switch's console", {QStringLiteral("-x"), QStringLiteral("status")}, "port=1\npid=12\n", "5",
         QStringLiteral("da_rid: console belongs to switch process 12, not 5\n")},
        {"no secret", {QStringLiteral("-x"), QStringLiteral("status")}, "port=1\npid=5\n", "5",
         QStringLiteral("da_rid: cannot read console secret %1/run/secret\n")},
    };
    // Each case gets a fresh folder, so no run file carries over. The secret file is never
    // written, so a case that passes every other check stops at the missing secret.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClientFolder folder(GetParam().path());
        ASSERT_TRUE(folder.isValid());
        if (!c.runFile.isNull())
            folder.writeRun("console", c.runFile);
        const ClientRun r = folder.run(c.args, c.switchPid);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, QByteArray());
        // Messages holding %1 get the folder's canonical path filled in, and the whole of stderr
        // is then compared.
        EXPECT_EQ(QString::fromUtf8(r.err), c.err.contains(QLatin1String("%1")) ? c.err.arg(folder.folder()) : c.err);
    }
}

// The Hosted variant is listed only when the build defines its path. The name generator turns each
// variant into the test-name suffix Packaged or Hosted.
INSTANTIATE_TEST_SUITE_P(Client, ConsoleClient,
                         ::testing::Values(ClientVariant{"Packaged"}
#ifdef PA_DARID_HOSTED
                                           ,
                                           ClientVariant{"Hosted"}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<ClientVariant> &info) { return std::string(info.param.name); });
