// The switch over real SIP, with sipp as devices, callers and an upstream
// registrar: registrations, dialled legs, inbound calls, gateways and the
// access list.
#include "HttpCaptureListener.h"
#include "SippDevices.h"
#include "SwitchStandIn.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

using PaTest::SwitchStandIn;

namespace {

using PaTest::writeFile;

// Resolves a sipp scenario file in the source tree's tests/ruvidaza/sip folder. Nothing checks
// that the file exists; a missing scenario shows up only as a failing sipp run.
QString scenario(const QString &name)
{
    return PaTest::sourceDir() + QStringLiteral("/tests/ruvidaza/sip/") + name;
}

// Rows of one state file as "a|b|c" texts.
QStringList rows(const QString &file, const QString &sql)
{
    // A fresh connection name for each call, so this reader never shares or replaces a connection
    // that another call opened.
    const QString name = QUuid::createUuid().toString();
    QStringList out;
    {
        // The inner block makes sure the QSqlDatabase handle and its query are destroyed before
        // removeDatabase runs; Qt warns about, and keeps, a connection that is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // A file that cannot be opened, or a query that fails, gives an empty list, the same
        // result as a table with no rows.
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QStringList cols;
                    for (int i = 0; i < q.record().count(); ++i)
                        cols << q.value(i).toString();
                    out << cols.join(QLatin1Char('|'));
                }
            }
        }
    }
    // The connection is removed only after the block has closed, so the state file is not held
    // open between polls.
    QSqlDatabase::removeDatabase(name);
    return out;
}

// A switch on free SIP ports with a few directory users, and the sipp runs
// of one test. Every process it starts it stops.
class SwitchSip : public ::testing::Test
{
protected:
    // SetUp writes the configuration but does not start the switch. Each test can then add its own
    // files, such as gateways, scripts or dialplan entries, and call start itself.
    void SetUp() override
    {
        // When sipp is not on the search path, the missing-tool report is made here, since every
        // test in this fixture drives sipp.
        if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty())
            PA_MISSING_TOOL() << "sipp is not installed";
        ASSERT_TRUE(m_sw.isValid());
        // Two free UDP ports are picked: internal for devices and external for trunks. A value of
        // 0 or less means the helper found none, and the checks below stop the test.
        m_internal = PaTest::freeUdpPort();
        m_external = PaTest::freeUdpPort();
        ASSERT_GT(m_internal, 0);
        ASSERT_GT(m_external, 0);
        // Codec order here is PCMU then PCMA; the dialled-device test depends on the device's
        // answer, not this order, picking the codec.
        ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/custom_configs/sip_configs.xml")),
                              QStringLiteral("<include>\n"
                                             "  <X-PRE-PROCESS cmd=\"set\" data=\"internal_sip_port=%1\"/>\n"
                                             "  <X-PRE-PROCESS cmd=\"set\" data=\"external_sip_port=%2\"/>\n"
                                             "  <X-PRE-PROCESS cmd=\"set\" data=\"global_codec_prefs=PCMU,PCMA\"/>\n"
                                             "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"sip_ip=127.0.0.1\"/>\n"
                                             "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"rtp_ip=127.0.0.1\"/>\n"
                                             "  <X-PRE-PROCESS cmd=\"set\" data=\"local-network-acl=lan\"/>\n"
                                             "</include>")
                                  .arg(m_internal)
                                  .arg(m_external)
                                  .toUtf8()));
        // The LAN is this one address: 127.0.0.2 stands for a foreign host.
        ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/autoload_configs/acl.conf.xml")),
                              "<configuration name=\"acl.conf\">\n  <network-lists>\n"
                              "    <list name=\"lan\" default=\"deny\">\n"
                              "      <node type=\"allow\" cidr=\"10.0.0.0/8\"/>\n"
                              "      <node type=\"allow\" cidr=\"127.0.0.1/32\"/>\n"
                              "    </list>\n  </network-lists>\n</configuration>"));
        // The directory users 6001 and 6002 get the passwords pw6001 and pw6002. The default
        // registerDevice overload and the callers' injection files use these same passwords.
        for (const QString &id : {QStringLiteral("6001"), QStringLiteral("6002")})
            ASSERT_TRUE(addUser(id, QStringLiteral("pw") + id));
    }

    // Diagnostics are printed before any sipp is killed, so the output read here is what the run
    // produced on its own.
    void TearDown() override
    {
        // What the switch and the sipp runs saw is most of any failure's story.
        if (HasFailure()) {
            std::cerr << "The switch's log ends:\n" << m_sw.logTail().toStdString() << std::endl;
            // Every sipp started through sipp() is listed, whether or not its test waited for it.
            for (auto &p : m_sipps) {
                // sipp says what stopped it first and sums up last.
                QByteArray output = p->readAll();
                // Output over 2400 bytes is cut to its first 800 and last 1500 bytes. For example,
                // 10000 bytes of output prints bytes 0–799, a marker, then the final 1500.
                if (output.size() > 2400)
                    output = output.left(800) + "\n[...]\n" + output.right(1500);
                std::cerr << "sipp " << p->arguments().join(QLatin1Char(' ')).toStdString() << ": "
                          << (p->state() == QProcess::NotRunning ? "ended, exit code " + std::to_string(p->exitCode())
                                                                  : std::string("running"))
                          << ", error " << p->errorString().toStdString() << ", output:\n"
                          << output.toStdString() << std::endl;
            }
        }
        // Any sipp still running is killed, with up to 5 s to reap it, so its ports are free for
        // the next test.
        for (auto &p : m_sipps) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Writes one directory user whose accountcode is its id. The channel rows the tests expect
    // begin with this accountcode, as in "6001|ACTIVE|…".
    bool addUser(const QString &id, const QString &password)
    {
        return writeFile(m_sw.path(QStringLiteral("conf/directory/default/%1.xml").arg(id)),
                         QStringLiteral("<include>\n  <user id=\"%1\">\n    <params>\n"
                                        "      <param name=\"password\" value=\"%2\"/>\n    </params>\n"
                                        "    <variables>\n      <variable name=\"accountcode\" value=\"%1\"/>\n"
                                        "      <variable name=\"user_context\" value=\"default\"/>\n"
                                        "      <variable name=\"effective_caller_id_name\" value=\"Desk %1\"/>\n"
                                        "    </variables>\n  </user>\n</include>")
                             .arg(id, password)
                             .toUtf8());
    }

    // An injection file of "user;[authentication …];expires" lines.
    QString credentials(const QList<QPair<QString, QString>> &users, int expires = 120)
    {
        // The first line, SEQUENTIAL, makes sipp take the lines in order. Each following line is
        // one user, for example "6001;[authentication username=6001 password=pw6001];120".
        QByteArray text = "SEQUENTIAL\n";
        for (const auto &u : users)
            text += QStringLiteral("%1;[authentication username=%1 password=%2];%3\n")
                        .arg(u.first, u.second)
                        .arg(expires)
                        .toUtf8();
        // The counter gives each run its own file, users-1.csv, users-2.csv and so on, inside the
        // fixture's work folder. The result is an empty string when the write fails.
        const QString path = m_work.path() + QStringLiteral("/users-%1.csv").arg(++m_runs);
        return writeFile(path, text) ? path : QString();
    }

    // Starts sipp with the common options and `args`; the caller waits.
    // sipp gives up after `timeoutSeconds` from its start.
    QProcess *sipp(const QStringList &args, const QString &ip = QStringLiteral("127.0.0.1"), int timeoutSeconds = 15)
    {
        // The fixture owns every process. The raw pointer it returns stays valid until the fixture
        // is destroyed, and TearDown relies on the list to stop them all.
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(m_work.path());
        // With stdout and stderr merged, readAll returns sipp's whole screen. The completed-call
        // counts and the failure dumps both read it.
        p->setProcessChannelMode(QProcess::MergedChannels);
        // Each run gets its own media ports: sipp's default one is shared.
        p->start(QStringLiteral("sipp"), QStringList{QStringLiteral("-i"), ip, QStringLiteral("-mi"), ip,
                                                     QStringLiteral("-mp"), QString::number(PaTest::freeSippMediaPort()),
                                                     QStringLiteral("-nostdin"), QStringLiteral("-timeout"),
                                                     QStringLiteral("%1s").arg(timeoutSeconds),
                                                     QStringLiteral("-timeout_error")} +
                                             args);
        // start() is not waited on here. Callers check waitForStarted, and use listening() when
        // the switch must reach sipp's port.
        m_sipps.push_back(std::move(p));
        return m_sipps.back().get();
    }

    // Runs sipp to its end; its exit code (0 = scenario passed), -1 on time-out.
    int runSipp(const QStringList &args, const QString &ip = QStringLiteral("127.0.0.1"))
    {
        // The 20 s wait is longer than sipp's own default 15 s time-out. With -timeout_error, a
        // scenario that stalls ends sipp with an error code before this wait runs out.
        QProcess *p = sipp(args, ip);
        // A sipp still running after 20 s is killed and counted as a time-out (-1), so it cannot
        // hold its port after the test.
        if (!p->waitForFinished(20000)) {
            p->kill();
            p->waitForFinished(5000);
            return -1;
        }
        // A failed scenario's screen goes to stderr right away, because the caller only sees the
        // number.
        if (p->exitCode() != 0)
            std::cerr << p->readAll().toStdString() << std::endl;
        // A crash (not a normal exit) also gives -1, so 0 always means sipp exited normally with
        // its scenario passed.
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    // The switch listens on loopback; this builds the "host:port" target that sipp takes as its
    // first argument.
    QString target(int port) const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // Starting a process is no measure of the switch: on a loaded machine
    // it can take seconds. These bound only the wait for one that hangs.
    static constexpr int kProcessStartMs = 30000;
    // How long a caller's call lasts before its BYE. The rows a test reads
    // while the call lasts are there only that long, and on a loaded machine
    // the test itself can be off the processor for seconds (a call of 1.5 s
    // went unseen that way); the caller's run may take that much longer.
    static constexpr int kCallMs = 6000;
    // The caller's own time-out is its normal 15 s plus the call's length: 15 + 6000/1000 = 21 s.
    static constexpr int kCallerSeconds = 15 + kCallMs / 1000;

    // Waits until a sipp started on `port` holds it (sipp binds after it starts).
    static bool listening(int port)
    {
        // Binding a port only some time after the process starts, sipp could otherwise miss a call
        // the switch sends at once. This waits up to kProcessStartMs for the port to be held.
        return PaTest::waitUntilUdpPortHeld(port, kProcessStartMs);
    }

    // Registers `user` from localPort; `accepted` says which answer the
    // scenario expects (200, or 403 after the challenge).
    int registerDevice(const QString &user, int localPort, int expires, const QString &password, bool accepted)
    {
        // -m 1 makes one registration attempt. The injection file carries user, password and
        // expires, and -p fixes the device's source port, which becomes the binding's
        // network_port.
        return runSipp({target(m_internal), QStringLiteral("-sf"),
                        scenario(accepted ? QStringLiteral("register.xml") : QStringLiteral("register_refused.xml")),
                        QStringLiteral("-inf"), credentials({{user, password}}, expires), QStringLiteral("-p"),
                        QString::number(localPort), QStringLiteral("-m"), QStringLiteral("1")});
    }
    int registerDevice(const QString &user, int localPort, int expires = 120)
    {
        // Uses the password addUser gives, "pw" plus the id, so the registration is expected to be
        // accepted.
        return registerDevice(user, localPort, expires, QStringLiteral("pw") + user, true);
    }

    QString switchLog() const
    {
        // Reads the whole switch log each call. An unreadable or missing log gives an empty
        // string, which fails any contains() check.
        QFile log(m_sw.path(QStringLiteral("log/switch.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    QStringList registrations() const
    {
        return rows(m_sw.path(QStringLiteral("db/sofia_reg_internal.db")),
                    QStringLiteral("select sip_user,status,network_ip,network_port from sip_registrations"));
    }
    QStringList channels() const
    {
        // Column order: accountcode, callstate, application_data, initial_cid_num, initial_dest. A
        // conference leg dialled to 6001 reads
        // "6001|ACTIVE|3001@cdquality++flags{mute|endconf}|3001|6001".
        return rows(m_sw.path(QStringLiteral("db/core.db")),
                    QStringLiteral("select accountcode,callstate,application_data,initial_cid_num,initial_dest from "
                                   "channels"));
    }
    QString gatewayState(const QString &name) const
    {
        // Each call asks the running switch over its console and parses the gateway XML status as
        // plain text.
        const QString xml = m_sw.console(QStringLiteral("sofia xmlstatus gateway"));
        const int at = xml.indexOf(QStringLiteral("<name>%1</name>").arg(name));
        // An unknown gateway gives an empty string, which is how the killgw check sees a removed
        // gateway.
        if (at < 0)
            return QString();
        // The first <state> after the gateway's name is taken as that gateway's state.
        const int s = xml.indexOf(QLatin1String("<state>"), at);
        const int e = xml.indexOf(QLatin1String("</state>"), s);
        // "<state>" is 7 characters. For example, if s is 100 and "<state>REGED</state>" follows,
        // e is 112 and mid(107, 5) gives "REGED".
        return s < 0 || e < 0 ? QString() : xml.mid(s + 7, e - s - 7);
    }

    // Built with false and started by each test, after SetUp has written its configuration.
    SwitchStandIn m_sw{false};
    // The working folder of every sipp run and the home of the injection files. It is removed when
    // the fixture ends.
    QTemporaryDir m_work;
    int m_internal = 0;
    int m_external = 0;
    // Counts injection files so that each one gets a new name.
    int m_runs = 0;
    // unique_ptr keeps each QProcess alive until the fixture ends, so TearDown can still read and
    // kill processes a test left behind.
    std::vector<std::unique_ptr<QProcess>> m_sipps;
};

// The refused attempts and the first accepted one share the same device port, so the accepted row
// shows that the refused ones left nothing behind.
TEST_F(SwitchSip, RegistrarBindsRefusesAndRemoves)
{
    ASSERT_TRUE(m_sw.start());
    const int device = PaTest::freeUdpPort();

    // Wrong password: challenged, then refused, and nothing is bound.
    EXPECT_EQ(registerDevice(QStringLiteral("6002"), device, 120, QStringLiteral("guess"), false), 0);
    // A user the directory does not know fares the same.
    EXPECT_EQ(registerDevice(QStringLiteral("7777"), device, 120, QStringLiteral("pw7777"), false), 0);
    // The rows are printed on failure, to show what was bound by mistake.
    EXPECT_TRUE(registrations().isEmpty()) << registrations().join(QLatin1Char(' ')).toStdString();

    // Right password: one row with the packet's source as network address.
    ASSERT_EQ(registerDevice(QStringLiteral("6001"), device), 0);
    // network_port is the port sipp sent from (-p), not anything taken from the Contact, so the
    // row must name `device`.
    EXPECT_EQ(registrations(), QStringList{QStringLiteral("6001|Registered(UDP)|127.0.0.1|%1").arg(device)});

    // A refresh from a new port replaces the binding instead of adding one.
    const int moved = PaTest::freeUdpPort();
    ASSERT_EQ(registerDevice(QStringLiteral("6001"), moved), 0);
    // Still exactly one row, now with the new port: a refresh from another port replaces the
    // binding.
    EXPECT_EQ(registrations(), QStringList{QStringLiteral("6001|Registered(UDP)|127.0.0.1|%1").arg(moved)});

    // Expires: 0 removes it at once.
    ASSERT_EQ(registerDevice(QStringLiteral("6001"), moved, 0), 0);
    // Expires 0 is sent with the same port as the current binding.
    EXPECT_TRUE(registrations().isEmpty());

    // A short registration lapses by itself. The switch counts whole
    // seconds, so a one-second binding may be gone before the sipp run has
    // even ended: its log, not a race with the table, shows it was bound
    // and then expired.
    ASSERT_EQ(registerDevice(QStringLiteral("6002"), device, 1), 0);
    // Only the end state is polled here. The log line below shows that the binding existed and
    // expired, rather than never having been made.
    EXPECT_TRUE(PaTest::waitUntil([&] { return registrations().isEmpty(); }, 10000));
    // The last 4000 characters of the log are printed on failure, for context.
    EXPECT_TRUE(PaTest::waitUntil([&] { return switchLog().contains(QLatin1String("registration expired: \"6002\"")); },
                                  10000))
        << switchLog().right(4000).toStdString();

    // Keep-alives are answered.
    EXPECT_EQ(runSipp({target(m_internal), QStringLiteral("-sf"), scenario(QStringLiteral("options.xml")),
                       QStringLiteral("-m"), QStringLiteral("1")}),
              0);
}

TEST_F(SwitchSip, AccessListRefusesForeignHosts)
{
    ASSERT_TRUE(m_sw.start());
    EXPECT_EQ(runSipp({target(m_internal), QStringLiteral("-sf"), scenario(QStringLiteral("refused.xml")),
                       QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-p"),
                       QString::number(PaTest::freeUdpPort())},
                      QStringLiteral("127.0.0.2")),
              0);
    // Neither a binding nor a call may be left behind by the refused host.
    EXPECT_TRUE(registrations().isEmpty());
    EXPECT_TRUE(channels().isEmpty());
}

// The device registers first, so that user/6001 resolves to its port when the conference dials it.
TEST_F(SwitchSip, DialledDeviceRingsAnswersAndIsHungUp)
{
    ASSERT_TRUE(m_sw.start());
    const int device = PaTest::freeUdpPort();
    ASSERT_EQ(registerDevice(QStringLiteral("6001"), device), 0);

    // The device's audio port belongs to the test: the switch's RTP must
    // reach it once the call is answered.
    QUdpSocket rtp;
    // Port 0 lets the system choose. The chosen port is passed to the scenario as the rtpport key,
    // so the device's SDP points the switch's audio at this socket.
    ASSERT_TRUE(rtp.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QProcess *uas = sipp({QStringLiteral("-sf"), scenario(QStringLiteral("device_answers.xml")), QStringLiteral("-p"),
                          QString::number(device), QStringLiteral("-key"), QStringLiteral("rtpport"),
                          QString::number(rtp.localPort()), QStringLiteral("-m"), QStringLiteral("1")});
    // The scenario must be running and bound before the dial, or the switch's INVITE would reach a
    // closed port.
    ASSERT_TRUE(uas->waitForStarted(kProcessStartMs));
    ASSERT_TRUE(listening(device));
    EXPECT_TRUE(m_sw.console(QStringLiteral("conference 3001@cdquality++flags{mute|endconf} bgdial user/6001 3001 3001"))
                    .startsWith(QLatin1String("+OK")));
    // The row order is accountcode, callstate, application_data, initial_cid_num, initial_dest:
    // the leg is dialled with caller id 3001 to 6001.
    EXPECT_TRUE(PaTest::waitUntil(
        [&] { return channels() == QStringList{"6001|ACTIVE|3001@cdquality++flags{mute|endconf}|3001|6001"}; }, 10000))
        << channels().join(QLatin1Char(' ')).toStdString();
    // RTP in the device's first common codec (PCMU is first in our offer,
    // the device's answer puts PCMA first: the answer decides).
    int packets = 0;
    int payloadType = -1;
    // Reads until at least 10 RTP packets have come. The loop gives up when 3 s pass with no
    // datagram.
    while (packets < 10 && rtp.waitForReadyRead(3000)) {
        while (rtp.hasPendingDatagrams()) {
            QByteArray d(int(rtp.pendingDatagramSize()), 0);
            rtp.readDatagram(d.data(), d.size());
            // A packet is counted only if it has more than the 12-byte fixed RTP header, that is,
            // some payload.
            if (d.size() > 12) {
                // The low 7 bits of the second RTP header byte are the payload type; the top bit
                // is the marker.
                payloadType = quint8(d[1]) & 0x7f;
                ++packets;
            }
        }
    }
    EXPECT_GE(packets, 10);
    // Payload type 8 is the static RTP type for PCMA. This shows the switch used the device's
    // answer, not its own PCMU-first offer.
    EXPECT_EQ(payloadType, 8);
    // The single member is the dialled device.
    EXPECT_TRUE(m_sw.console(QStringLiteral("conference list")).contains(QLatin1String("3001 members=1")));

    EXPECT_TRUE(m_sw.console(QStringLiteral("conference 3001 hup all")).startsWith(QLatin1String("+OK")));
    // Checked without waiting: the leg's row must already be gone when the console has answered
    // the hang-up.
    EXPECT_TRUE(channels().isEmpty());
    // The callee's scenario completes only with our BYE answered.
    ASSERT_TRUE(PaTest::waitForEnd(*uas, 25000));
    const QByteArray screen = uas->readAll();
    EXPECT_EQ(PaTest::sippCompletedCalls(screen), 1) << screen.toStdString();
}

TEST_F(SwitchSip, ShutdownHangsUpEveryCallBeforeItEnds)
{
    ASSERT_TRUE(m_sw.start());
    // Two devices in a conference: each scenario completes only with the
    // switch's BYE answered.
    std::vector<QProcess *> devices;
    // Each device gets its own bound audio socket, kept alive for the whole test so that its port
    // stays valid.
    std::vector<std::unique_ptr<QUdpSocket>> audio;
    QStringList dial;
    for (const QString &user : {QStringLiteral("6001"), QStringLiteral("6002")}) {
        const int port = PaTest::freeUdpPort();
        ASSERT_EQ(registerDevice(user, port), 0);
        audio.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(audio.back()->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        // Each device's scenario is started and bound before the next user is registered. Both are
        // listening before any dial.
        devices.push_back(sipp({QStringLiteral("-sf"), scenario(QStringLiteral("device_answers.xml")),
                                QStringLiteral("-p"), QString::number(port), QStringLiteral("-key"),
                                QStringLiteral("rtpport"), QString::number(audio.back()->localPort()),
                                QStringLiteral("-m"), QStringLiteral("1")}));
        ASSERT_TRUE(listening(port));
        // The dial string used by the conference bgdial command for this registered user.
        dial << QStringLiteral("user/") + user;
    }
    // Both legs join conference 3001 through separate bgdial commands.
    for (const QString &to : dial)
        EXPECT_TRUE(m_sw.console(QStringLiteral("conference 3001@cdquality++flags{mute|endconf} bgdial %1 3001 3001")
                                     .arg(to))
                        .startsWith(QLatin1String("+OK")));
    // Both legs are up, one row each, before shutdown.
    ASSERT_TRUE(PaTest::waitUntil([&] { return channels().size() == 2; }, 10000))
        << channels().join(QLatin1Char(' ')).toStdString();
    // Audio on each socket shows both calls were answered and carrying media when shutdown begins.
    for (auto &socket : audio)
        ASSERT_TRUE(socket->waitForReadyRead(5000));

    // shutdown() returns the switch's exit code. The calls' BYEs must go out before the process
    // ends, which the checks below confirm.
    EXPECT_EQ(m_sw.shutdown(), 0);
    for (QProcess *device : devices) {
        // Each scenario completes only with the switch's BYE answered, so one completed call each
        // means both calls were hung up.
        ASSERT_TRUE(PaTest::waitForEnd(*device, 25000));
        const QByteArray screen = device->readAll();
        EXPECT_EQ(PaTest::sippCompletedCalls(screen), 1) << screen.toStdString();
    }
}

// One registration serves both cases. Both scenarios reuse the same device port, which is why each
// case's sipp is killed at the end of its loop.
TEST_F(SwitchSip, DeviceEndingTheCallRemovesItsRow)
{
    ASSERT_TRUE(m_sw.start());
    const int device = PaTest::freeUdpPort();
    ASSERT_EQ(registerDevice(QStringLiteral("6001"), device), 0);

    // The case's scenario file, and whether the device answers.
    struct Case
    {
        const char *scenario;
        bool answered;  // the row turns ACTIVE before it goes
    };
    // device_hangs_up answers and then ends the call; device_busy refuses it, so its row never
    // turns ACTIVE.
    for (const Case &c : {Case{"device_hangs_up.xml", true}, Case{"device_busy.xml", false}}) {
        // Failures inside the loop name the scenario they came from.
        SCOPED_TRACE(c.scenario);
        QProcess *uas = sipp({QStringLiteral("-sf"), scenario(QString::fromLatin1(c.scenario)), QStringLiteral("-p"),
                              QString::number(device), QStringLiteral("-m"), QStringLiteral("1")});
        // As in the other tests, started and bound before the dial so that the INVITE finds the
        // device.
        ASSERT_TRUE(uas->waitForStarted(kProcessStartMs));
        ASSERT_TRUE(listening(device));
        ASSERT_TRUE(m_sw.console(QStringLiteral("conference 3002@cdquality++flags{mute|endconf} bgdial user/6001 3002 3002"))
                        .startsWith(QLatin1String("+OK")));
        // sawActive stays true once seen, so a row that was ACTIVE on one poll and gone on the
        // next still counts.
        bool sawActive = false;
        EXPECT_TRUE(PaTest::waitUntil(
            [&] {
                const QStringList now = channels();
                // Only the single row of 6001 counts, with ACTIVE as its callstate.
                sawActive = sawActive || (now.size() == 1 && now[0].startsWith(QLatin1String("6001|ACTIVE")));
                // When the device refuses the call, the first poll already returns true; only the
                // removal of the row is checked below.
                return sawActive || !c.answered;
            },
            10000));
        // Whether the device hung up or refused, the leg's row must disappear.
        EXPECT_TRUE(PaTest::waitUntil([&] { return channels().isEmpty(); }, 10000))
            << channels().join(QLatin1Char(' ')).toStdString();
        // The conference ended with its last member.
        EXPECT_TRUE(m_sw.console(QStringLiteral("conference list")).startsWith(QLatin1String("+OK 0 ")));
        // The device's own process is stopped with the fixture: its exit
        // says nothing here (a late retransmission can keep it waiting).
        uas->kill();
        // The kill frees the device port for the next case.
        uas->waitForFinished(5000);
    }
}

// The dialplan's Lua script is replaced with one that reports the call to this test's HTTP
// listener through fshttp, with the type "internal".
TEST_F(SwitchSip, CallToAZoneNumberRunsTheDialplanAndReportsIt)
{
    // The listener records each form posted to it; forms() returns them in arrival order.
    HttpCaptureListener http;
    ASSERT_GT(http.port(), 0);
    // The script must be written before the switch starts and runs it.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("scripts/call_conference.lua")),
                          QStringLiteral("local caller=session:getVariable(\"caller_num\");\n"
                                         "local number=session:getVariable(\"destination_number\");\n"
                                         "local conference=session:getVariable(\"called_num\");\n"
                                         "local os = require\"os\"\n"
                                         "os.execute(\"fshttp \"..caller..\" \"..number..\" \"..conference..\" "
                                         "internal %1\")\n")
                              .arg(http.port())
                              .toUtf8()));
    // Started only after the script is in place.
    ASSERT_TRUE(m_sw.start());

    // The caller authenticates as 6002 with its directory password.
    const QString csv = credentials({{QStringLiteral("6002"), QStringLiteral("pw6002")}});
    // -s 3005 is the number dialled and -d keeps the call up for kCallMs before its BYE. The
    // time-out is kCallerSeconds to cover the call.
    QProcess *caller = sipp({target(m_internal), QStringLiteral("-sf"), scenario(QStringLiteral("call_conference.xml")),
                             QStringLiteral("-inf"), csv, QStringLiteral("-s"), QStringLiteral("3005"),
                             QStringLiteral("-d"), QString::number(kCallMs), QStringLiteral("-m"), QStringLiteral("1"),
                             QStringLiteral("-p"), QString::number(PaTest::freeUdpPort())},
                            QStringLiteral("127.0.0.1"), kCallerSeconds);
    // Only the start is bounded here; the call itself is checked through the channel rows.
    ASSERT_TRUE(caller->waitForStarted(kProcessStartMs));

    // While the call lasts it is a member of the zone's conference, once
    // the script's call reporter (a process of its own) has run.
    EXPECT_TRUE(PaTest::waitUntil(
        [&] { return channels() == QStringList{"6002|ACTIVE|3005@cdquality++flags{endconf}|6002|3005"}; },
        kProcessStartMs + 10000))
        << channels().join(QLatin1Char(' ')).toStdString();
    // Exactly one form is expected: the script runs once per call, with caller, dialled number and
    // conference id.
    ASSERT_EQ(http.forms().size(), 1);
    const QMap<QString, QString> form = http.forms().first();
    EXPECT_EQ(form.value(QStringLiteral("type")), QStringLiteral("internal"));
    EXPECT_EQ(form.value(QStringLiteral("caller")), QStringLiteral("6002"));
    EXPECT_EQ(form.value(QStringLiteral("number")), QStringLiteral("3005"));
    EXPECT_EQ(form.value(QStringLiteral("conference")), QStringLiteral("3005"));

    // The caller's BYE ends the leg.
    ASSERT_TRUE(PaTest::waitForEnd(*caller, kCallerSeconds * 1000));
    // The caller's exit code is 0 only if its scenario, BYE included, passed.
    EXPECT_EQ(caller->exitCode(), 0) << caller->readAll().toStdString();
    // The row goes only after the caller's BYE has been handled.
    EXPECT_TRUE(PaTest::waitUntil([&] { return channels().isEmpty(); }, 10000));
}

// 6001 answers as a registered device and 6002 places the call. The dialplan bridges the two
// rather than using a conference.
TEST_F(SwitchSip, DeviceCallsDeviceThroughABridge)
{
    ASSERT_TRUE(m_sw.start());
    const int device = PaTest::freeUdpPort();
    ASSERT_EQ(registerDevice(QStringLiteral("6001"), device), 0);
    QUdpSocket rtp;
    ASSERT_TRUE(rtp.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // The callee's SDP points at the test's socket, so audio bridged from the caller can be seen
    // arriving.
    QProcess *callee = sipp({QStringLiteral("-sf"), scenario(QStringLiteral("device_answers.xml")), QStringLiteral("-p"),
                             QString::number(device), QStringLiteral("-key"), QStringLiteral("rtpport"),
                             QString::number(rtp.localPort()), QStringLiteral("-m"), QStringLiteral("1")});
    // The callee must be running and bound before the caller dials, or the bridge finds no device.
    ASSERT_TRUE(callee->waitForStarted(kProcessStartMs));
    ASSERT_TRUE(listening(device));
    // 6002 dials 6001: the caller is answered only when the callee is.
    QProcess *caller = sipp({target(m_internal), QStringLiteral("-sf"), scenario(QStringLiteral("call_conference.xml")),
                             QStringLiteral("-inf"), credentials({{QStringLiteral("6002"), QStringLiteral("pw6002")}}),
                             QStringLiteral("-s"), QStringLiteral("6001"), QStringLiteral("-d"), QString::number(kCallMs),
                             QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-p"),
                             QString::number(PaTest::freeUdpPort())},
                            QStringLiteral("127.0.0.1"), kCallerSeconds);
    ASSERT_TRUE(caller->waitForStarted(kProcessStartMs));
    // The two rows may come in any order, so they are sorted. "6001|…" sorts before "6002|…", as
    // in the expected list.
    EXPECT_TRUE(PaTest::waitUntil(
        [&] {
            QStringList now = channels();
            now.sort();
            // The callee leg has no application_data. The caller leg runs the bridge to user/6001,
            // and both carry 6002 as caller and 6001 as destination.
            return now == QStringList{"6001|ACTIVE||6002|6001", "6002|ACTIVE|user/6001|6002|6001"};
        },
        10000))
        << channels().join(QLatin1Char(' ')).toStdString();
    // Audio reaching the callee's socket shows that media flows through the bridge.
    EXPECT_TRUE(rtp.waitForReadyRead(3000));
    // The caller hangs up: the callee gets BYE and both rows go.
    ASSERT_TRUE(PaTest::waitForEnd(*caller, kCallerSeconds * 1000));
    EXPECT_EQ(caller->exitCode(), 0) << caller->readAll().toStdString();
    // The callee completes only after it has answered the BYE that the caller's hang-up caused.
    ASSERT_TRUE(PaTest::waitForEnd(*callee, 25000));
    const QByteArray screen = callee->readAll();
    EXPECT_EQ(PaTest::sippCompletedCalls(screen), 1) << screen.toStdString();
    // Both rows must go once each side has ended.
    EXPECT_TRUE(PaTest::waitUntil([&] { return channels().isEmpty(); }, 10000));
}

// The call comes in on the external port, where the public dialplan applies. The script reports
// with the type "external".
TEST_F(SwitchSip, TrunkCallFollowsThePublicDialplan)
{
    HttpCaptureListener http;
    ASSERT_GT(http.port(), 0);
    // Written before start so the switch loads it; the http port is put into the script's fshttp
    // command.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("scripts/voiptrunk_conference.lua")),
                          QStringLiteral("local caller=session:getVariable(\"caller_num\");\n"
                                         "local number=session:getVariable(\"destination_number\");\n"
                                         "local conference=session:getVariable(\"called_num\");\n"
                                         "local os = require\"os\"\n"
                                         "os.execute(\"fshttp \"..caller..\" \"..number..\" \"..conference..\" "
                                         "external %1\")\n")
                              .arg(http.port())
                              .toUtf8()));
    // The trunk's server is this host; 127.0.0.2 stands for anyone else.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/dialplan/public/voip3007.xml")),
                          "<include>\n  <extension name=\"3007voiptrunk127.0.0.1:5060\">\n"
                          "    <condition field=\"network_addr\" expression=\"^(127\\.0\\.0\\.1)$\">\n"
                          "      <action application=\"log\" data=\"ipaddr=$1\"/>\n    </condition>\n"
                          "    <condition field=\"destination_number\" expression=\"^(0301234)$\">\n"
                          "      <action application=\"answer\"/>\n"
                          "      <action application=\"set\" data=\"called_num=3007\"/>\n"
                          "      <action application=\"set\" data=\"caller_num=${caller_id_number}\"/>\n"
                          "      <action application=\"lua\" data=\"voiptrunk_conference.lua\"/>\n"
                          "      <action application=\"conference\" data=\"3007@cdquality++flags{endconf}\"/>\n"
                          "    </condition>\n  </extension>\n</include>\n"));
    // Started after both the script and the public dialplan entry are written.
    ASSERT_TRUE(m_sw.start());

    // -key caller sets the scenario's caller number, which becomes initial_cid_num. 0301234 must
    // match the extension's destination condition.
    QProcess *caller = sipp({target(m_external), QStringLiteral("-sf"), scenario(QStringLiteral("trunk_call.xml")),
                             QStringLiteral("-s"), QStringLiteral("0301234"), QStringLiteral("-key"),
                             QStringLiteral("caller"), QStringLiteral("+4930555"), QStringLiteral("-d"),
                             QString::number(kCallMs), QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-p"),
                             QString::number(PaTest::freeUdpPort())},
                            QStringLiteral("127.0.0.1"), kCallerSeconds);
    ASSERT_TRUE(caller->waitForStarted(kProcessStartMs));
    // An extra cid_name column: the accountcode is empty because the caller is not a directory
    // user.
    const QStringList expected{"|ACTIVE|3007@cdquality++flags{endconf}|+4930555|0301234|Outbound Call"};
    EXPECT_TRUE(PaTest::waitUntil(
        [&] {
            // rows() is queried directly here, since channels() does not select cid_name.
            return rows(m_sw.path(QStringLiteral("db/core.db")),
                        QStringLiteral("select accountcode,callstate,application_data,initial_cid_num,initial_dest,"
                                       "cid_name from channels")) == expected;
        },
        kProcessStartMs + 10000))
        << channels().join(QLatin1Char(' ')).toStdString();
    // One form, posted by the script with the caller's number, the dialled number and conference
    // 3007.
    ASSERT_EQ(http.forms().size(), 1);
    EXPECT_EQ(http.forms().first().value(QStringLiteral("type")), QStringLiteral("external"));
    EXPECT_EQ(http.forms().first().value(QStringLiteral("number")), QStringLiteral("0301234"));
    EXPECT_EQ(http.forms().first().value(QStringLiteral("caller")), QStringLiteral("+4930555"));
    EXPECT_EQ(http.forms().first().value(QStringLiteral("conference")), QStringLiteral("3007"));
    ASSERT_TRUE(PaTest::waitForEnd(*caller, kCallerSeconds * 1000));
    EXPECT_EQ(caller->exitCode(), 0) << caller->readAll().toStdString();
    // The row goes when the caller's BYE ends the call.
    EXPECT_TRUE(PaTest::waitUntil([&] { return channels().isEmpty(); }, 10000));

    // The same number from another host matches no route.
    EXPECT_EQ(runSipp({target(m_external), QStringLiteral("-sf"), scenario(QStringLiteral("unrouted.xml")),
                       QStringLiteral("-s"), QStringLiteral("0301234"), QStringLiteral("-m"), QStringLiteral("1"),
                       QStringLiteral("-p"), QString::number(PaTest::freeUdpPort())},
                      QStringLiteral("127.0.0.2")),
              0);
    // Still one form: the unrouted call never reached the script.
    EXPECT_EQ(http.forms().size(), 1);
}

// Two upstream registrars: exgwrtp3001 uses the password the registrar accepts, exgwrtp3002 a
// wrong one. A third gateway registers with the switch's own internal profile.
TEST_F(SwitchSip, GatewaysRegisterUpstreamAndReportTheirState)
{
    // These ports belong to the sipp registrars, which each gateway's realm points at.
    const int good = PaTest::freeUdpPort();
    const int bad = PaTest::freeUdpPort();
    // Each gateway file goes into the external profile, with username 0301234 and a 600-second
    // expiry.
    auto gateway = [&](const QString &name, int port, const QString &password) {
        return writeFile(m_sw.path(QStringLiteral("conf/sip_profiles/external/%1.xml").arg(name)),
                         QStringLiteral("<include>\n  <gateway name=\"%1\">\n"
                                        "    <param name=\"realm\" value=\"127.0.0.1:%2\"/>\n"
                                        "    <param name=\"username\" value=\"0301234\"/>\n"
                                        "    <param name=\"password\" value=\"%3\"/>\n"
                                        "    <param name=\"register\" value=\"true\"/>\n"
                                        "    <param name=\"expire-seconds\" value=\"600\"/>\n"
                                        "  </gateway>\n</include>")
                             .arg(name)
                             .arg(port)
                             .arg(password)
                             .toUtf8());
    };
    // The passwords trunkpw and wrong give the REGED and FAIL_WAIT outcomes checked below.
    ASSERT_TRUE(gateway(QStringLiteral("exgwrtp3001"), good, QStringLiteral("trunkpw")));
    ASSERT_TRUE(gateway(QStringLiteral("exgwrtp3002"), bad, QStringLiteral("wrong")));
    // The zone's RTP gateway registers with this switch's own internal profile.
    ASSERT_TRUE(addUser(QStringLiteral("rtp3001"), QStringLiteral("rtp3001")));
    // The realm is the switch's own internal port, and the credentials match the directory user
    // rtp3001 added just above.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/sip_profiles/internal/ingwrtp3001.xml")),
                          QStringLiteral("<include>\n  <gateway name=\"ingwrtp3001\">\n"
                                         "    <param name=\"realm\" value=\"127.0.0.1:%1\"/>\n"
                                         "    <param name=\"username\" value=\"rtp3001\"/>\n"
                                         "    <param name=\"password\" value=\"rtp3001\"/>\n"
                                         "    <param name=\"register\" value=\"true\"/>\n"
                                         "  </gateway>\n</include>")
                              .arg(m_internal)
                              .toUtf8()));

    // -m 1: each registrar handles one registration and then ends.
    const QStringList registrarArgs{QStringLiteral("-sf"), scenario(QStringLiteral("upstream_registrar.xml")),
                                    QStringLiteral("-m"), QStringLiteral("1")};
    // The registrars wait for a switch that starts after them.
    const int registrarSeconds = 15 + SwitchStandIn::kStartMs / 1000;
    QProcess *up = sipp(registrarArgs + QStringList{QStringLiteral("-p"), QString::number(good)},
                        QStringLiteral("127.0.0.1"), registrarSeconds);
    QProcess *down = sipp(registrarArgs + QStringList{QStringLiteral("-p"), QString::number(bad)},
                          QStringLiteral("127.0.0.1"), registrarSeconds);
    // Both registrars must be running before the switch starts; otherwise its first REGISTERs
    // could go unanswered.
    ASSERT_TRUE(up->waitForStarted(kProcessStartMs) && down->waitForStarted(kProcessStartMs));
    // Bound before the switch starts, so the first registration attempts reach them.
    ASSERT_TRUE(listening(good) && listening(bad));
    // The switch starts last, with the gateways already in its profiles.
    ASSERT_TRUE(m_sw.start());

    // Gateway states are polled through the console, each with its own 10 s limit.
    EXPECT_TRUE(PaTest::waitUntil([&] { return gatewayState(QStringLiteral("exgwrtp3001")) == "REGED"; }, 10000))
        << gatewayState(QStringLiteral("exgwrtp3001")).toStdString();
    EXPECT_TRUE(PaTest::waitUntil([&] { return gatewayState(QStringLiteral("exgwrtp3002")) == "FAIL_WAIT"; }, 10000))
        << gatewayState(QStringLiteral("exgwrtp3002")).toStdString();
    EXPECT_TRUE(PaTest::waitUntil([&] { return gatewayState(QStringLiteral("ingwrtp3001")) == "REGED"; }, 10000));
    // The internal gateway's REGISTER shows up as a binding of rtp3001 on the switch's own
    // registrar.
    EXPECT_TRUE(PaTest::waitUntil(
        [&] { return registrations().join(QLatin1Char(' ')).startsWith(QLatin1String("rtp3001|Registered")); },
        10000))
        << registrations().join(QLatin1Char(' ')).toStdString();
    // The good registrar ends after its single registration; exit code 0 means its scenario
    // passed.
    EXPECT_TRUE(PaTest::waitForEnd(*up, 10000));
    EXPECT_EQ(up->exitCode(), 0) << up->readAll().toStdString();

    // killgw drops the profile's gateways; the rescan brings them back.
    m_sw.console(QStringLiteral("sofia profile external killgw _all_"));
    EXPECT_EQ(gatewayState(QStringLiteral("exgwrtp3001")), QString());
    EXPECT_EQ(gatewayState(QStringLiteral("ingwrtp3001")), QStringLiteral("REGED"));
    // The rescan rereads the profile's XML and brings exgwrtp3001 back in some state.
    EXPECT_TRUE(m_sw.console(QStringLiteral("sofia profile external rescan")).startsWith(QLatin1String("Reload XML [Success]")));
    EXPECT_FALSE(gatewayState(QStringLiteral("exgwrtp3001")).isEmpty());
}

// Malformed, unauthenticated and oversized datagrams are sent to the internal port. Any answer
// must be a status from the allowed list, nothing may bind, and the switch must go on serving.
TEST_F(SwitchSip, HostileDatagramsGetAnAnswerOrADrop)
{
    ASSERT_TRUE(m_sw.start());
    QUdpSocket lan;
    ASSERT_TRUE(lan.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const QHostAddress sw(QStringLiteral("127.0.0.1"));
    // A minimal request head with a Via pointing back at this socket. Each n gives its own branch,
    // tag and Call-ID, so no two requests look like retransmissions of one another.
    auto head = [&](const QByteArray &method, int n) {
        return method + " sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(lan.localPort()) +
               ";branch=z9hG4bKh" + QByteArray::number(n) + "\r\nFrom: <sip:6001@127.0.0.1>;tag=f" +
               QByteArray::number(n) + "\r\nTo: <sip:6001@127.0.0.1>\r\nCall-ID: hostile" + QByteArray::number(n) +
               "\r\nCSeq: 1 " + method + "\r\n";
    };
    // The junk list: bytes that are not SIP, a request line with no headers, a body shorter than
    // its Content-Length (5 of 99), a forged digest, a cut-off SDP, a SUBSCRIBE, and a 20000-byte
    // header.
    const QList<QByteArray> junk{
        QByteArray("\x00\xff garbage", 11),
        "REGISTER sip:127.0.0.1 SIP/2.0\r\n\r\n",  // nothing to answer to
        head("REGISTER", 1) + "Contact: <sip:6001@127.0.0.1:1>\r\nContent-Length: 99\r\n\r\nshort",
        head("REGISTER", 2) + "Authorization: Digest username=\"6001\", realm=\"127.0.0.1\", nonce=\"0.0\", "
                              "uri=\"sip:127.0.0.1\", response=\"00\"\r\nContent-Length: 0\r\n\r\n",
        head("INVITE", 3) + "Content-Type: application/sdp\r\nContent-Length: 9\r\n\r\nv=0\r\nm=x",
        head("SUBSCRIBE", 4) + "Content-Length: 0\r\n\r\n",
        head("REGISTER", 5) + "X-Pad: " + QByteArray(20000, 'x') + "\r\nContent-Length: 0\r\n\r\n",
    };
    // Counts every reply datagram, including any to the junk list.
    int answered = 0;
    QList<QByteArray> statuses;
    // Drains the socket until waitMs pass with nothing new, so a short wait only empties what has
    // already come.
    auto collect = [&](int waitMs) {
        while (lan.waitForReadyRead(waitMs)) {
            while (lan.hasPendingDatagrams()) {
                QByteArray d(int(lan.pendingDatagramSize()), 0);
                lan.readDatagram(d.data(), d.size());
                ++answered;
                // "SIP/2.0 " is 8 bytes, so bytes 8–10 of a response are its status code. For
                // example, "SIP/2.0 401 Unauthorized" gives "401".
                const QByteArray status = d.mid(8, 3);
                // Each distinct status is kept once.
                if (!statuses.contains(status))
                    statuses << status;
            }
        }
    };
    // The junk is sent without waiting; replies are collected along with the flood's.
    for (const QByteArray &d : junk)
        lan.writeDatagram(d, sw, m_internal);
    // A flood of fresh REGISTERs, paced only by what the socket buffers hold:
    // each is challenged or turned away, none binds.
    for (int n = 100; n < 3100; ++n) {
        // 3000 REGISTERs, n from 100 to 3099, each with a Contact but no credentials.
        lan.writeDatagram(head("REGISTER", n) + "Contact: <sip:6001@127.0.0.1:1>\r\nContent-Length: 0\r\n\r\n", sw,
                          m_internal);
        // At n = 100, 200, … 3000 (30 times) the replies are read for up to 20 ms, so the receive
        // buffer does not overflow and drop answers.
        if (n % 100 == 0)
            collect(20);
    }
    // A final 2 s drain catches late replies.
    collect(2000);
    // More than 300 answers, a tenth of the flood, shows the switch kept answering under load.
    EXPECT_GT(answered, 300);
    // Only statuses seen at least once are checked; 100 covers provisional answers such as to the
    // INVITE.
    for (const QByteArray &status : statuses)
        EXPECT_TRUE(status == "400" || status == "401" || status == "405" || status == "403" || status == "488" ||
                    status == "503" || status == "100")
            << status.toStdString();
    // None of the flood or junk may leave a binding.
    EXPECT_TRUE(registrations().isEmpty());
    // Still serving.
    EXPECT_EQ(runSipp({target(m_internal), QStringLiteral("-sf"), scenario(QStringLiteral("options.xml")),
                       QStringLiteral("-m"), QStringLiteral("1")}),
              0);
    // The console still answers after the flood.
    EXPECT_TRUE(m_sw.console(QStringLiteral("conference list")).startsWith(QLatin1String("+OK")));
}

} // namespace
