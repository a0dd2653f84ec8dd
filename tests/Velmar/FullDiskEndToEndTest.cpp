// The program and the switch on a disk that fills up and then has room
// again: zones started and stopped over "/action" call their SIPp devices
// in both phases without a restart, the switch's channel rows follow the
// calls that are really up, and the program's log file goes on.
//
// The built program, stopped while its disk is full and started again on
// that disk with not a byte free, starts with its switch and pages its zone,
// and writes its logs again once the disk has room.
//
// The disk is a small tmpfs of its own, which only a user and mount
// namespace gives an ordinary test: the test runs itself again under
// "unshare -rm" with the tmpfs as its temporary folder.
#include "AppWebSocketClient.h"
#include "HttpTestClient.h"
#include "ListeningPort.h"
#include "OwnNamespaceRun.h"
#include "PALogDB.h"
#include "PlatformProcess.h"
#include "QLog.h"
#include "RDConfigure.h"
#include "RunSettings.h"
#include "SippDevices.h"
#include "SippSpeakers.h"
#include "SparseFiles.h"
#include "SwitchZoneFixture.h"
#include "TestPorts.h"
#include "TestSupport.h"
#include "Tone.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Set in the run inside the namespace: the tmpfs's mount point.
const char *const kDiskRoot = "PA_FULL_DISK_ROOT";
// Set in the run inside the namespace: a folder on the machine's own disk
// for the test's SIPp devices, whose runs must start while the tmpfs is full.
const char *const kToolsFolder = "PA_FULL_DISK_TOOLS";

// Set in the run inside the namespace: the device and inode of the lock file
// the test's ports are held on, as the run outside found it.
const char *const kPortLock = "PA_FULL_DISK_PORT_LOCK";

// "device:inode" of the file at `path`, empty when there is none.
QString fileId(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

// Inside the namespace the ports are held on the machine's own lock file,
// which every other test process takes its ports from, and not on one of a
// folder only this run sees (the tmpfs as its temporary folder).
void expectMachinesPortLock()
{
    const std::string lock = PaTest::TestPorts::lockFile();
    EXPECT_EQ(fileId(lock), qEnvironmentVariable(kPortLock))
        << "the ports are held on " << lock << ", not on the lock file of the run outside the namespace";
}

bool insideTheNamespace()
{
    return PaTest::OwnNamespaceRun::inside();
}

const char *const kMountTmpfs = "mount -t tmpfs -o size=64m pa-full-disk \"$1\"";

// Fills the file system that holds `path` to the last byte with that one file.
qint64 fillDisk(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return -1;
    qint64 total = 0;
    for (int chunk : {1 << 20, 4096, 1}) {
        const QByteArray block(chunk, 'f');
        while (f.write(block) == chunk)
            total += chunk;
    }
    return total;
}

using Platform::bytesOnDisk;

// One zone start and stop: how many of the zone's devices got their call.
struct Cycle
{
    int dialled = 0;
    int heard = -1;        // of those, the devices that heard the zone's tone (when listened for)
    int channelRows = -1;  // the switch's channel rows once the calls ended
    int legsUp = -1;       // the calls up then, as the switch itself counts them
};

class FullDiskEndToEnd : public SwitchZoneFixture
{
protected:
    void SetUp() override
    {
        if (!insideTheNamespace())
            return;
        expectMachinesPortLock();
        SwitchZoneFixture::SetUp();
    }

    void TearDown() override
    {
        if (!insideTheNamespace())
            return;
        for (Device &d : m_devices) {
            if (d.answering)
                d.answering->kill();
        }
        m_sipp.reset();
        QLog::close();
        SwitchZoneFixture::TearDown();
    }

    // This test again, inside the namespace, on the tmpfs, for at most `timeoutMs`.
    void runInsideTheNamespace(int timeoutMs = 250000)
    {
        QTemporaryDir mountPoint;
        ASSERT_TRUE(mountPoint.isValid());
        QTemporaryDir tools;
        ASSERT_TRUE(tools.isValid());
        const QString portLock = fileId(PaTest::TestPorts::lockFile());
        ASSERT_FALSE(portLock.isEmpty());
        PaTest::OwnNamespaceRun run;
        run.setSetup(QString::fromLatin1(kMountTmpfs), {mountPoint.path()},
                     QStringLiteral("tmpfs in a user and mount namespace"));
        run.setEnvironment(QStringLiteral("TMPDIR"), mountPoint.path());
        run.setEnvironment(QLatin1String(kDiskRoot), mountPoint.path());
        run.setEnvironment(QLatin1String(kToolsFolder), tools.path());
        run.setEnvironment(QLatin1String(kPortLock), portLock);
        run.setTimeout(timeoutMs);
        run.run();
    }

    // Five devices in zone 3001, which plays a long file until stopped.
    void addZone(const QString &medium)
    {
        QStringList ids;
        addDevices(m_numbers, ids);
        if (HasFatalFailure())
            return;
        RDGroup group = hallZone(ids, medium);
        ASSERT_GT(m_velmar->addGroup(group), 0);
    }

    void signIn()
    {
        for (const QString &number : m_numbers) {
            Device d;
            d.sipPort = m_sipp->signIn(m_internalPort, number, passwordOf(number));
            ASSERT_GT(d.sipPort, 0) << m_sipp->error().toStdString();
            m_devices.push_back(std::move(d));
        }
    }

    // Every device without a run waiting for a call gets one: a device the
    // last start did not call is still waiting, until sipp gives up.
    void awaitCalls()
    {
        for (Device &d : m_devices) {
            if (d.answering && d.answering->state() != QProcess::NotRunning)
                continue;
            d.audio = std::make_unique<QUdpSocket>();
            ASSERT_TRUE(d.audio->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
            d.answering = m_sipp->answer(d.sipPort, d.audio->localPort());
            ASSERT_NE(d.answering, nullptr) << m_sipp->error().toStdString();
        }
    }

    // `listen`: also count the called devices that hear the zone's 1 kHz tone.
    // `operate` starts (true) and stops (false) the zone; "/action" when none.
    Cycle startAndStop(bool listen = false, const std::function<void(bool)> &operate = {})
    {
        Cycle c;
        awaitCalls();
        if (HasFatalFailure())
            return c;
        if (operate)
            operate(true);
        else
            EXPECT_EQ(action("zone=3001&operation=start"), "{\"result\":\"ok\"}");
        // A device is called at once, or after the switch's redial delay.
        QElapsedTimer clock;
        clock.start();
        std::vector<bool> called(m_devices.size(), false);
        for (size_t i = 0; i < m_devices.size(); ++i) {
            Device &d = m_devices[i];
            const int left = std::max(0, int(20000 - clock.elapsed()));
            called[i] = d.audio->hasPendingDatagrams() || d.audio->waitForReadyRead(left);
            if (called[i])
                ++c.dialled;
        }
        if (listen) {
            c.heard = 0;
            for (size_t i = 0; i < m_devices.size(); ++i) {
                if (!called[i])
                    continue;
                const std::vector<double> heard =
                    PaTest::SippSpeakers::receivedAudio(*m_devices[i].audio, 300, 1000, 5000);
                if (heard.size() >= 8000 && Tone::blocksOfTone(heard, 1000.0, 8000) >= 8)
                    ++c.heard;
            }
        }
        if (operate)
            operate(false);
        else
            EXPECT_EQ(action("zone=3001&operation=stop"), "{\"result\":\"ok\"}");
        // The called devices get their BYE; then the switch's rows should
        // show what it still holds.
        for (size_t i = 0; i < m_devices.size(); ++i) {
            Device &d = m_devices[i];
            if (called[i] && d.answering) {
                d.answering->waitForFinished(15000);
                d.answering = nullptr;
            }
        }
        PaTest::waitUntil([&] { return channelRows() == legsUp(); }, 3000);
        c.channelRows = channelRows();
        c.legsUp = legsUp();
        return c;
    }

    // The switch's channel rows, read the way the program reads them.
    int channelRows() const { return channels().size(); }

    QStringList channels() const
    {
        const QString name = QUuid::createUuid().toString();
        QStringList rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_switch.path(QStringLiteral("db/core.db")));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("select accountcode, callstate, application_data, uuid from channels"))) {
                    while (q.next())
                        rows << QStringLiteral("%1 %2 %3 %4").arg(q.value(0).toString(), q.value(1).toString(),
                                                                  q.value(2).toString(), q.value(3).toString());
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
        return rows;
    }

    // The members of the switch's conferences, as its console tells them.
    int legsUp() const
    {
        const QString list = m_switch.console(QStringLiteral("conference list"));
        if (!list.startsWith(QLatin1String("+OK")))
            return -1;
        int members = 0;
        static const QRegularExpression count(QStringLiteral("members=(\\d+)"));
        auto it = count.globalMatch(list);
        while (it.hasNext())
            members += it.next().captured(1).toInt();
        return members;
    }

    // The time of the log file's last line.
    static QDateTime lastLineTime(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        static const QRegularExpression stamp(
            QStringLiteral("^\\[(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\]"));
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const auto m = stamp.match(QString::fromUtf8(*it));
            if (m.hasMatch())
                return QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
        return {};
    }

    struct Device
    {
        int sipPort = 0;
        std::unique_ptr<QUdpSocket> audio;
        QProcess *answering = nullptr;
    };

    const QStringList m_numbers{QStringLiteral("6201"), QStringLiteral("6202"), QStringLiteral("6203"),
                                QStringLiteral("6204"), QStringLiteral("6205")};
    std::unique_ptr<PaTest::SippDevices> m_sipp;
    std::vector<Device> m_devices;
};

std::string describe(const char *phase, const std::vector<Cycle> &cycles, int devices)
{
    std::string out = phase;
    for (const Cycle &c : cycles) {
        out += " [" + std::to_string(c.dialled) + "/" + std::to_string(devices) + " called, ";
        if (c.heard >= 0)
            out += std::to_string(c.heard) + " heard the tone, ";
        out += std::to_string(c.channelRows) + " rows, " + std::to_string(c.legsUp) + " up]";
    }
    return out;
}

// The built program in a folder of the tmpfs, beside the switch package of
// the fixture's copy: its zone and devices stored before it starts, its
// own settings, its own log and database folders. It runs on its own: no
// back end runs in the test's process.
class FullDiskProgramRun : public FullDiskEndToEnd
{
protected:
    void SetUp() override
    {
        if (!insideTheNamespace())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty())
            PA_MISSING_TOOL() << "sipp is not installed";
        expectMachinesPortLock();
    }

    void TearDown() override
    {
        if (!insideTheNamespace())
            return;
        for (Device &d : m_devices) {
            if (d.answering)
                d.answering->kill();
        }
        m_sipp.reset();
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(10000);
        }
        for (qint64 pid : Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole")))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_programFile});
    }

    // The devices, the program's folder laid out on the test's disk and its
    // zone 3001 playing a 1 kHz tone.
    void prepareZone()
    {
        m_sipp = std::make_unique<PaTest::SippDevices>(qEnvironmentVariable(kToolsFolder));
        ASSERT_TRUE(m_sipp->isValid());
        layOut();
        if (HasFatalFailure())
            return;
        const QString tone = qEnvironmentVariable(kDiskRoot) + QStringLiteral("/tone.wav");
        ASSERT_TRUE(PaTest::writeWav(tone, Tone::sine(1000.0, 8000, 1, 8000 * 60, 3000.0), 8000));
        storeZone(tone);
    }

    // The whole of the switch's log, empty when there is none.
    QString switchLogText()
    {
        QFile log(m_switch.path(QStringLiteral("log/switch.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // The program's executable stays where the build put it, bound into the
    // folder (a sanitised build alone is larger than the tmpfs): it finds its
    // database, log, language and switch folders beside the bound file.
    void layOut()
    {
        ASSERT_TRUE(m_switch.isValid());
        ASSERT_TRUE(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_folder = QFileInfo(m_switch.folder()).path();
        m_programFile = m_folder + QStringLiteral("/Velmar");
        {
            QFile stub(m_programFile);
            ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("--bind"), PaTest::binDir() + QStringLiteral("/Velmar"),
                                     m_programFile}),
                  0);
        m_mounted = true;
        ASSERT_TRUE(QDir().mkpath(m_folder + QStringLiteral("/language")));
        ASSERT_TRUE(QFile::copy(PaTest::binDir() + QStringLiteral("/language/English.txt"),
                                m_folder + QStringLiteral("/language/English.txt")));
    }

    // Settings on free ports with the HTTP API on, five devices and zone
    // 3001 over them playing `medium`, stored through the program's own
    // database classes.
    void storeZone(const QString &medium)
    {
        const QString saved = VDB::dataDir();
        VDB::setDataDir(m_folder + QStringLiteral("/database"));
        int zoneId = 0;
        QStringList ids;
        {
            VelmarDB db(true);
            db.checkUpgrade();
            db.createDefaultGroup();
            RDConfigure conf;
            PaTest::RunSettings::Ports ports = PaTest::RunSettings::set(conf, PaTest::RunSettings::WebSocket::Enabled);
            // Its own SIP agent and LAN discovery too, which it is given in
            // its environment.
            PaTest::RunSettings::takeEnvironmentPorts(ports);
            m_ports = ports;
            conf.setHttpApiEnable(true);
            conf.setAuthEnable(1);
            conf.setAuthUsername(QLatin1String(kAppUser));
            conf.setAuthPassword(QLatin1String(kAppPassword));
            m_port = ports.http;
            m_wsPort = ports.webSocket;
            m_internalPort = ports.sipInternal;
            for (const QString &number : m_numbers) {
                const int id = db.insertDevice(QStringLiteral("Speaker ") + number, number, passwordOf(number));
                if (id > 0)
                    ids << QString::number(id);
            }
            RDGroup group = hallZone(ids, medium);
            VelmarDB::fillSipNumbers(group);
            zoneId = db.insertGroup(group);
        }
        m_zoneId = zoneId;
        PALogDB::closeSharedLog();
        VelmarDB::closeIdleConnections();
        VDB::setDataDir(saved);
        ASSERT_EQ(ids.size(), m_numbers.size());
        ASSERT_GT(zoneId, 0);
    }

    // Starts the program and waits until its switch is ready; fails with the
    // program's log when it ends first.
    void startProgram()
    {
        const int before = logFiles().size();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        for (const auto &v : PaTest::RunSettings::environment(m_ports))
            env.insert(v.first, v.second);
        m_program.setProcessEnvironment(env);
        m_program.setWorkingDirectory(m_folder);
        m_program.start(m_programFile, QStringList());
        ASSERT_TRUE(m_program.waitForStarted());
        // Ready: its log says so, or (a log the disk did not take) its HTTP
        // server, which starts once the switch is ready, takes connections.
        const bool ready = PaTest::waitUntil(
            [&] {
                return m_program.state() == QProcess::NotRunning
                    || (logFiles().size() > before && runLog().contains(QLatin1String("switch ready")))
                    || httpUp();
            },
            120000);
        ASSERT_TRUE(ready && m_program.state() == QProcess::Running)
            << "the program did not start: exit code " << m_program.exitCode() << "\n"
            << runLog().toStdString() << "\n" << m_program.readAllStandardError().right(4000).toStdString()
            << "\nswitch log:\n" << m_switch.logTail().toStdString();
        // The program and its switch listen only on ports the test holds,
        // so runs side by side never meet. The HTTP server starts last.
        ASSERT_TRUE(PaTest::waitUntil([&] { return httpUp(); }, 30000)) << "the program's HTTP server never listened";
        const QList<qint64> pids =
            QList<qint64>{m_program.processId()}
            + Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole")).toList();
        EXPECT_EQ(PaTest::portsNotHeld(pids), QStringList());
    }

    bool httpUp() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        return socket.waitForConnected(200);
    }

    // SIGTERM, and the orderly end it asks for.
    void stopProgram()
    {
        ::kill(static_cast<pid_t>(m_program.processId()), SIGTERM);
        ASSERT_TRUE(PaTest::waitForEnd(m_program, 90000));
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program.exitCode(), 0) << "the program's last output:\n"
                                            << m_program.readAllStandardError().right(6000).toStdString();
    }

    QStringList logFiles() const
    {
        return QDir(m_folder + QStringLiteral("/log")).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    }

    QString logPath() const
    {
        const QStringList files = logFiles();
        return files.isEmpty() ? QString() : m_folder + QStringLiteral("/log/") + files.last();
    }

    // The log of the program's latest run.
    QString runLog() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Rows of `sql` (one column) in the database file `name`, read through a
    // connection of the test's own.
    QStringList query(const QString &name, const QString &sql) const
    {
        const QString connection = QUuid::createUuid().toString();
        QStringList rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(m_folder + QStringLiteral("/database/") + name);
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql)) {
                    while (q.next())
                        rows << q.value(0).toString();
                } else {
                    rows << QStringLiteral("error: ") + q.lastError().text();
                }
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return rows;
    }

    // A phone app of the program's, logged in.
    std::unique_ptr<AppWebSocketClient> phoneApp()
    {
        auto app = std::make_unique<AppWebSocketClient>(m_wsPort);
        EXPECT_TRUE(app->waitConnected());
        EXPECT_EQ(app->login(QLatin1String(kAppUser), QLatin1String(kAppPassword)), 0);
        return app;
    }

    // Zone starts and stops from that app.
    std::function<void(bool)> fromApp(AppWebSocketClient &app) const
    {
        const int zone = m_zoneId;
        return [&app, zone](bool start) { EXPECT_EQ(app.ask(start ? "StartGroup" : "StopGroup", zone), 0); };
    }

    static constexpr const char *kAppUser = "operator";
    static constexpr const char *kAppPassword = "app-s3cret";
    int m_wsPort = 0;
    int m_zoneId = 0;
    PaTest::RunSettings::Ports m_ports;
    QTemporaryDir m_runtime;
    QString m_folder;
    QString m_programFile;
    bool m_mounted = false;
    QProcess m_program;
};

} // namespace

TEST_F(FullDiskEndToEnd, ZonesPageWhileTheDiskIsFullAndAfterItHasRoomAgain)
{
    if (!insideTheNamespace()) {
        runInsideTheNamespace();
        return;
    }
    const QString root = qEnvironmentVariable(kDiskRoot);
    QLog::open(root + QStringLiteral("/log"));
    const QString logFile = QLog::currentFilePath();
    ASSERT_FALSE(logFile.isEmpty());
    // A device's next answering run starts while the disk is full: its files
    // live on the machine's own disk, not on the tmpfs.
    m_sipp = std::make_unique<PaTest::SippDevices>(qEnvironmentVariable(kToolsFolder));
    ASSERT_TRUE(m_sipp->isValid());
    const QString tone = root + QStringLiteral("/tone.wav");
    ASSERT_TRUE(PaTest::writeWav(tone, Tone::sine(1000.0, 8000, 1, 8000 * 60, 3000.0), 8000));
    addZone(tone);
    if (HasFatalFailure())
        return;
    startSwitch();
    if (HasFatalFailure())
        return;
    signIn();
    if (HasFatalFailure())
        return;
    const int devices = int(m_devices.size());

    // With room on the disk.
    const Cycle first = startAndStop();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(first.dialled, devices);

    const QString filler = root + QStringLiteral("/filler");
    ASSERT_GT(fillDisk(filler), 0);
    std::vector<Cycle> full;
    for (int i = 0; i < 3 && !HasFatalFailure(); ++i)
        full.push_back(startAndStop());

    ASSERT_TRUE(QFile::remove(filler));
    const QDateTime roomAgain = QDateTime::currentDateTime();
    std::vector<Cycle> roomy;
    for (int i = 0; i < 3 && !HasFatalFailure(); ++i)
        roomy.push_back(startAndStop());

    std::cout << describe("disk full:", full, devices) << "\n"
              << describe("room again:", roomy, devices) << "\n";
    for (const Cycle &c : full) {
        EXPECT_EQ(c.dialled, devices) << "a start on the full disk left devices uncalled";
        EXPECT_EQ(c.channelRows, c.legsUp) << "the channel rows are out of step with the calls";
    }
    for (const Cycle &c : roomy) {
        EXPECT_EQ(c.dialled, devices) << "a start after room came back left devices uncalled";
        EXPECT_EQ(c.channelRows, c.legsUp) << "the channel rows are out of step with the calls";
    }
    // The program's log goes on once the disk has room: the zones' starts
    // and stops are in it.
    const QDateTime last = lastLineTime(logFile);
    std::cout << "program log's last line: " << last.toString(Qt::ISODateWithMs).toStdString()
              << ", room again at " << roomAgain.toString(Qt::ISODateWithMs).toStdString() << "\n";
    EXPECT_TRUE(last.isValid() && last >= roomAgain.addMSecs(-1)) << logFile.toStdString();
    // What the switch's log says about its state files (once per burst of
    // failed writes), and on a failure what it and its console went through.
    QFile switchLog(m_switch.path(QStringLiteral("log/switch.log")));
    ASSERT_TRUE(switchLog.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(switchLog.readAll());
    std::cout << "switch log lines on the state: " << text.count(QStringLiteral("state could not be stored")) << "\n";
    if (HasFailure()) {
        static const QRegularExpression chatter(QStringLiteral("play_status|conference list"));
        QStringList journal = consoleJournal().split(QLatin1Char('\n'));
        journal.erase(std::remove_if(journal.begin(), journal.end(),
                                     [](const QString &line) { return line.contains(chatter); }),
                      journal.end());
        std::cout << "channel rows:\n" << channels().join(QLatin1Char('\n')).toStdString() << "\nconsole journal:\n"
                  << journal.join(QLatin1Char('\n')).right(60000).toStdString() << "\nswitch log:\n"
                  << text.right(20000).toStdString() << "\n";
    }
}

// The program stopped while the disk is full gives back what its files held
// (the databases' side files, the switch's); whatever fills the disk takes
// that too, and the program starts with not a byte free. It starts, with its
// switch, tells the operator once that the disk is full, and its zone pages
// every device with the zone's tone; once the disk has room its logs are
// written again without a restart, and nothing stored is lost.
TEST_F(FullDiskProgramRun, StartsOnADiskWithNoByteFreeAndPagesItsZone)
{
    if (!insideTheNamespace()) {
        // Two starts of a sanitised program: room for a loaded machine.
        runInsideTheNamespace(280000);
        return;
    }
    const QString root = qEnvironmentVariable(kDiskRoot);
    prepareZone();
    if (HasFatalFailure())
        return;

    startProgram();
    if (HasFatalFailure())
        return;
    signIn();
    if (HasFatalFailure())
        return;
    const int devices = int(m_devices.size());
    const Cycle first = startAndStop(true);
    ASSERT_EQ(first.dialled, devices) << runLog().toStdString();
    ASSERT_TRUE(PaTest::waitUntil(
        [&] { return query(QStringLiteral("palog.db"), QStringLiteral("select count(*) from palog")).value(0).toInt() >= 2; },
        5000));

    // The disk fills while the program runs; the program is stopped, what
    // the stop gave back is taken too, and the program starts with not a
    // byte free. Twice: the second start has only what the first one's run
    // kept at its end.
    QStringList fillers;
    std::vector<Cycle> full;
    QStringList fullLogs;
    for (int round = 1; round <= 2; ++round) {
        fillers << root + QStringLiteral("/filler-%1-while-running").arg(round);
        ASSERT_GE(fillDisk(fillers.last()), 0);
        stopProgram();
        if (HasFatalFailure())
            return;
        fillers << root + QStringLiteral("/filler-%1-after-the-stop").arg(round);
        const qint64 given = fillDisk(fillers.last());
        ASSERT_GE(given, 0);
        QStorageInfo disk(root);
        disk.refresh();
        std::cout << "stop " << round << " gave back " << given << " bytes; free at the start: " << disk.bytesAvailable()
                  << "\n";
        ASSERT_EQ(disk.bytesAvailable(), 0);

        startProgram();
        if (HasFatalFailure())
            return;
        fullLogs << runLog();
        full.push_back(startAndStop(true));
        // From a phone app too.
        std::unique_ptr<AppWebSocketClient> app = phoneApp();
        if (HasFailure())
            return;
        full.push_back(startAndStop(true, fromApp(*app)));
    }

    for (const QString &filler : fillers)
        ASSERT_TRUE(QFile::remove(filler));
    const QDateTime roomAgain = QDateTime::currentDateTime();
    // The program takes its room for the next start again by itself.
    EXPECT_TRUE(PaTest::waitUntil([&] { return runLog().contains(QLatin1String("the disk has room again")); }, 20000))
        << runLog().toStdString();
    const Cycle roomy = startAndStop(true);

    std::cout << describe("started on the full disk (over HTTP, from the app, twice):", full, devices) << "\n"
              << describe("room again:", {roomy}, devices) << "\n";
    for (const Cycle &c : full) {
        EXPECT_EQ(c.dialled, devices) << "a start on the full disk left devices uncalled";
        EXPECT_EQ(c.heard, devices) << "devices called on the full disk did not hear the zone's tone";
        EXPECT_EQ(c.channelRows, c.legsUp) << "the channel rows are out of step with the calls";
    }
    EXPECT_EQ(roomy.dialled, devices) << "a start after room came back left devices uncalled";
    EXPECT_EQ(roomy.heard, devices) << "devices called after room came back did not hear the zone's tone";
    EXPECT_EQ(roomy.channelRows, roomy.legsUp) << "the channel rows are out of step with the calls";

    // The operator was told once, on screen (here the alert's line, nobody
    // being there to answer it) and in the log.
    const QString folder = QDir::toNativeSeparators(QFileInfo(m_folder).canonicalFilePath());
    const QString notice =
        QStringLiteral("The disk that holds %1 is full.\n"
                       "The zones page as usual, but the event log and the log file are not written until the disk "
                       "has room again.\n"
                       "Make room on the disk: they are written again without a restart.")
            .arg(folder);
    const QString text = runLog();
    std::cout << "what the program found at its starts:\n";
    for (const QString &line : fullLogs.join(QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("disk")) && !line.contains(QLatin1String("RDModal")))
            std::cout << "  " << line.toStdString() << "\n";
    }
    const QString switchText = switchLogText();
    std::cout << "what the switch found at its start and after:\n";
    for (const QString &line : switchText.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("disk")))
            std::cout << "  " << line.toStdString() << "\n";
    }
    for (const QString &log : fullLogs) {
        EXPECT_EQ(log.count(QStringLiteral("alert without a display, answered 1: ") + notice), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("full (0 bytes free)"))) << log.toStdString();
    }
    EXPECT_EQ(text.count(QStringLiteral("alert without a display")), 1) << "told more than once";

    // The log file and the event log are written again: the last zone's
    // start is in both.
    const QDateTime last = lastLineTime(logPath());
    EXPECT_TRUE(last.isValid() && last >= roomAgain.addMSecs(-1)) << logPath().toStdString();
    const QString since = roomAgain.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(PaTest::waitUntil(
        [&] {
            return query(QStringLiteral("palog.db"),
                         QStringLiteral("select count(*) from palog where action='start' and dateTime>='%1'").arg(since))
                       .value(0)
                       .toInt()
                >= 1;
        },
        5000))
        << "no event record since room came back";

    // Nothing stored was lost or damaged: after an orderly stop both files
    // are whole and hold the devices, the zone and the first run's events.
    stopProgram();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(query(QStringLiteral("velmar.db"), QStringLiteral("PRAGMA quick_check")), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(query(QStringLiteral("palog.db"), QStringLiteral("PRAGMA quick_check")), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(query(QStringLiteral("velmar.db"), QStringLiteral("select count(*) from RDDevice")),
              QStringList{QString::number(devices)});
    EXPECT_EQ(query(QStringLiteral("velmar.db"), QStringLiteral("select name from RDGroup where conference='3001'")),
              QStringList{QStringLiteral("Hall")});
    EXPECT_GE(query(QStringLiteral("palog.db"), QStringLiteral("select count(*) from palog")).value(0).toInt(), 2);
    if (HasFailure())
        std::cout << "switch log:\n" << switchText.right(20000).toStdString() << "\n";
}

// The switch's room for a start was given up by an earlier start on a full
// disk and never taken again (the disk stayed full): the program starts on
// a disk with not a byte free, and the switch has only what the program's
// own room leaves it. The switch's console must still be found (its run
// file written over the last run's), and the program must come up and page.
// Then the switch dies (kill -9) while the disk stays full, and is started
// again by the program, which pages through the new one.
TEST_F(FullDiskProgramRun, StartsAndPagesWhenTheSwitchHasNoRoomOfItsOwnLeft)
{
    if (!insideTheNamespace()) {
        runInsideTheNamespace(280000);
        return;
    }
    const QString root = qEnvironmentVariable(kDiskRoot);
    prepareZone();
    if (HasFatalFailure())
        return;
    startProgram();
    if (HasFatalFailure())
        return;
    stopProgram();
    if (HasFatalFailure())
        return;

    const QString switchRoom = m_switch.path(QStringLiteral("db/room.reserve"));
    ASSERT_TRUE(QFile::exists(switchRoom));
    ASSERT_TRUE(QFile::remove(switchRoom));
    ASSERT_GE(fillDisk(root + QStringLiteral("/filler-before-the-start")), 0);
    QStorageInfo disk(root);
    disk.refresh();
    ASSERT_EQ(disk.bytesAvailable(), 0);

    startProgram();
    if (HasFatalFailure())
        return;
    signIn();
    if (HasFatalFailure())
        return;
    const int devices = int(m_devices.size());
    const Cycle started = startAndStop(true);

    // The switch dies; what its end gave back is taken too before the
    // program starts it again.
    const QVector<qint64> before = Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole"));
    ASSERT_EQ(before.size(), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(before.first()), SIGKILL), 0);
    ASSERT_GE(fillDisk(root + QStringLiteral("/filler-after-the-kill")), 0);
    const bool again = PaTest::waitUntil(
        [&] {
            const QVector<qint64> now =
                Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole"));
            return now.size() == 1 && now.first() != before.first()
                && m_switch.console(QStringLiteral("conference list")).startsWith(QLatin1String("+OK"));
        },
        60000);
    ASSERT_TRUE(again) << "the switch was not started again on the full disk\nswitch log:\n"
                       << m_switch.logTail().toStdString();
    const Cycle restarted = startAndStop(true);

    std::cout << describe("started with no room for the switch:", {started}, devices) << "\n"
              << describe("after the switch was killed and started again:", {restarted}, devices) << "\n";
    for (const Cycle &c : {started, restarted}) {
        EXPECT_EQ(c.dialled, devices) << "a start on the full disk left devices uncalled";
        EXPECT_EQ(c.heard, devices) << "devices called on the full disk did not hear the zone's tone";
    }
    const QString switchText = switchLogText();
    std::cout << "what the switch said of its run file:\n";
    for (const QString &line : switchText.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("run")) && line.contains(QLatin1String("console")) && !line.contains(QLatin1String("switch ready")))
            std::cout << "  " << line.toStdString() << "\n";
    }
    if (HasFailure())
        std::cout << "switch log:\n" << switchText.right(20000).toStdString() << "\nprogram log:\n"
                  << runLog().right(20000).toStdString() << "\n";
}

// Both rooms kept for a start hold nothing on the disk before the program
// first starts: 4 MiB long but all holes, as a sparse copy or restore of
// the program's folder leaves them, or zeros a compressing file system
// keeps as nothing. A start with room makes both whole on the disk. The
// disk then fills, the program is stopped, what the stop gave back is
// taken too, and the program starts with not a byte free: what the rooms
// give up is real, so it starts with its switch and pages its zone.
TEST_F(FullDiskProgramRun, RoomsThatHeldNothingAreMadeWholeAndAStartOnAFullDiskPages)
{
    if (!insideTheNamespace()) {
        runInsideTheNamespace(280000);
        return;
    }
    const QString root = qEnvironmentVariable(kDiskRoot);
    prepareZone();
    if (HasFatalFailure())
        return;
    const qint64 kRoom = 4 * 1024 * 1024;
    const QStringList rooms{m_folder + QStringLiteral("/database/room.reserve"),
                            m_switch.path(QStringLiteral("db/room.reserve"))};
    for (const QString &room : rooms) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(room).path()));
        PaTest::laySparse(room, {}, kRoom);
        ASSERT_EQ(bytesOnDisk(room), 0) << room.toStdString();
    }
    const auto sizes = [&] {
        std::string out;
        for (const QString &room : rooms)
            out += " " + QFileInfo(room).fileName().toStdString() + " of "
                + QFileInfo(QFileInfo(room).path()).fileName().toStdString() + ": "
                + std::to_string(QFileInfo(room).size()) + " long, " + std::to_string(bytesOnDisk(room))
                + " on disk;";
        return out;
    };
    std::cout << "before the start with room:" << sizes() << "\n";

    startProgram();
    if (HasFatalFailure())
        return;
    // The program takes its room at its start, the switch once it is ready.
    const bool whole = PaTest::waitUntil(
        [&] {
            return std::all_of(rooms.begin(), rooms.end(), [&](const QString &room) {
                return QFileInfo(room).size() == kRoom && bytesOnDisk(room) >= kRoom;
            });
        },
        20000);
    std::cout << "after the start with room:" << sizes() << "\n";
    EXPECT_TRUE(whole) << "the rooms kept for a start were not made whole on the disk";
    signIn();
    if (HasFatalFailure())
        return;
    const int devices = int(m_devices.size());

    ASSERT_GE(fillDisk(root + QStringLiteral("/filler-while-running")), 0);
    stopProgram();
    if (HasFatalFailure())
        return;
    const qint64 given = fillDisk(root + QStringLiteral("/filler-after-the-stop"));
    ASSERT_GE(given, 0);
    QStorageInfo disk(root);
    disk.refresh();
    std::cout << "the stop gave back " << given << " bytes; free at the start: " << disk.bytesAvailable() << "\n";
    ASSERT_EQ(disk.bytesAvailable(), 0);

    startProgram();
    if (HasFatalFailure())
        return;
    const Cycle paged = startAndStop(true);
    std::cout << describe("started on the full disk:", {paged}, devices) << "\n";
    EXPECT_EQ(paged.dialled, devices) << "a start on the full disk left devices uncalled";
    EXPECT_EQ(paged.heard, devices) << "devices called on the full disk did not hear the zone's tone";
    // What the rooms gave up was real, and is told as it was.
    const QString log = runLog();
    EXPECT_TRUE(log.contains(QStringLiteral("; %1 bytes kept for a start were given up").arg(kRoom)))
        << log.toStdString();
    EXPECT_TRUE(switchLogText().contains(QStringLiteral("the %1 bytes kept for a start were given up").arg(kRoom)));
    std::cout << "what the program found at its start:\n";
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("kept for a start")))
            std::cout << "  " << line.toStdString() << "\n";
    }
    std::cout << "what the switch found at its start:\n";
    for (const QString &line : switchLogText().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("kept for a start")))
            std::cout << "  " << line.toStdString() << "\n";
    }
    if (HasFailure())
        std::cout << "program log:\n" << log.right(20000).toStdString() << "\nswitch log:\n"
                  << m_switch.logTail().toStdString() << "\n";
}

// A power cut while the disk is full: the program and its switch are killed
// (SIGKILL), so the databases' side files stay and no room is taken back;
// whatever fills the disk takes the last bytes, and the program starts
// again with not a byte free, its temporary folder on that same disk. It
// starts, with its switch, and its zone pages every device with the tone.
// Twice: the second start follows a run that itself began on the full disk
// and gave up the room it kept, so it finds none kept at all.
TEST_F(FullDiskProgramRun, StartsAndPagesAfterAKillWhileTheDiskWasFull)
{
    if (!insideTheNamespace()) {
        runInsideTheNamespace(280000);
        return;
    }
    const QString root = qEnvironmentVariable(kDiskRoot);
    ASSERT_EQ(QDir::tempPath(), QDir(root).path()) << "the temporary folder is not on the full disk";
    prepareZone();
    if (HasFatalFailure())
        return;
    startProgram();
    if (HasFatalFailure())
        return;
    signIn();
    if (HasFatalFailure())
        return;
    const int devices = int(m_devices.size());
    ASSERT_EQ(startAndStop(true).dialled, devices) << runLog().toStdString();

    static const QRegularExpression found(QStringLiteral("disk|VDB|database|reserve|room"));
    std::vector<Cycle> cycles;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_GE(fillDisk(root + QStringLiteral("/filler-%1-while-running").arg(round)), 0);
        const QVector<qint64> switches =
            Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole"));
        ASSERT_EQ(::kill(static_cast<pid_t>(m_program.processId()), SIGKILL), 0);
        for (qint64 pid : switches)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(PaTest::waitForEnd(m_program, 10000));
        ASSERT_TRUE(PaTest::waitUntil(
            [&] {
                return Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole"))
                    .isEmpty();
            },
            10000));
        const qint64 given = fillDisk(root + QStringLiteral("/filler-%1-after-the-kill").arg(round));
        ASSERT_GE(given, 0);
        QStorageInfo disk(root);
        disk.refresh();
        const QStringList sideFiles =
            QDir(m_folder + QStringLiteral("/database"))
                .entryList({QStringLiteral("*-wal"), QStringLiteral("*-shm"), QStringLiteral("*-journal"),
                            QStringLiteral("*.reserve")},
                           QDir::Files, QDir::Name);
        std::cout << "kill " << round << " gave back " << given << " bytes; free at the start: "
                  << disk.bytesAvailable() << "; left in the database folder: "
                  << sideFiles.join(QLatin1Char(' ')).toStdString() << "\n";
        ASSERT_EQ(disk.bytesAvailable(), 0);

        startProgram();
        if (HasFatalFailure())
            return;
        const QString startLog = runLog();
        std::cout << "what the program found at start " << round << ":\n";
        for (const QString &line : startLog.split(QLatin1Char('\n'))) {
            if (line.contains(found) && !line.contains(QLatin1String("RDModal")))
                std::cout << "  " << line.toStdString() << "\n";
        }
        cycles.push_back(startAndStop(true));
        if (HasFatalFailure())
            return;
    }
    std::cout << describe("started after a kill on the full disk (twice):", cycles, devices) << "\n";
    for (const Cycle &c : cycles) {
        EXPECT_EQ(c.dialled, devices) << "a start after the kill left devices uncalled";
        EXPECT_EQ(c.heard, devices) << "devices called after the kill did not hear the zone's tone";
    }
    if (HasFailure())
        std::cout << "program log:\n" << runLog().right(20000).toStdString() << "\nswitch log:\n"
                  << m_switch.logTail().toStdString() << "\n";
}

namespace {

// A btrfs of 512 MiB on a loop image ("$1"), mixed data and metadata as a
// small disk is made, mounted on "$2" with the options "$3" (each with its
// leading comma).
const char *const kMakeBtrfs =
    "PATH=\"$PATH:/usr/sbin:/sbin\" && truncate -s 512M \"$1\" && mkfs.btrfs -q -f -M \"$1\" >/dev/null"
    " && mount -o \"loop$3\" \"$1\" \"$2\"";

// Fills the disk that holds `path` to its last block with that one file,
// in bytes no file system can compress. A copy-on-write disk gives back the
// room of deleted or rewritten blocks only once it commits, so the file is
// written on after each commit until a commit gives nothing more; it is
// kept open and written on where it ended, as the same file is filled again
// later. The bytes written, -1 when the file could not be opened.
qint64 fillToTheLastBlock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    std::vector<quint32> random(256 * 1024);
    QRandomGenerator::global()->fillRange(random.data(), qsizetype(random.size()));
    const char *bytes = reinterpret_cast<const char *>(random.data());
    qint64 total = 0;
    for (;;) {
        qint64 round = 0;
        for (const ssize_t chunk : {ssize_t(1) << 20, ssize_t(64) << 10, ssize_t(4096)}) {
            ssize_t wrote = 0;
            while ((wrote = ::write(fd, bytes, size_t(chunk))) > 0) {
                round += wrote;
                if (wrote < chunk)
                    break;
            }
        }
        total += round;
        ::syncfs(fd);
        if (round == 0)
            break;
    }
    ::close(fd);
    return total;
}

// True when the disk that holds `folder` still takes a 4 KiB file.
bool takes4KiB(const QString &folder)
{
    const QString path = folder + QStringLiteral("/one-more-block");
    QFile f(path);
    bool took = false;
    if (f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        QByteArray block(4096, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        took = f.write(block) == block.size() && ::fsync(f.handle()) == 0;
        f.close();
    }
    QFile::remove(path);
    return took;
}

// Threads that start and stop a zone over "/action" again and again, each
// on connections of its own, until stopped.
class ZoneSwitching
{
public:
    ZoneSwitching(int port, const std::string &zone, int threads)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, port, zone, i] {
                bool start = i % 2 == 0;
                while (!m_stop.load()) {
                    std::string body;
                    const bool ok = httpGet(port, "/action?zone=" + zone + "&operation=" + (start ? "start" : "stop"),
                                            body, 5000);
                    (ok && body == "{\"result\":\"ok\"}" ? m_answered : m_unanswered).fetch_add(1);
                    start = !start;
                }
            });
        }
    }
    ~ZoneSwitching() { stop(); }

    void stop()
    {
        m_stop.store(true);
        for (std::thread &t : m_threads) {
            if (t.joinable())
                t.join();
        }
    }
    int answered() const { return m_answered.load(); }
    int unanswered() const { return m_unanswered.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_unanswered{0};
    std::vector<std::thread> m_threads;
};

// The program's folder, and so its databases, its logs and its switch's
// state files, on a btrfs of its own, plain or compressing every file
// (the mount options of the test's parameter). Making the loop image and
// mounting it takes root; the mount lives in a mount namespace of the
// run's own.
class FullBtrfsProgramRun : public FullDiskProgramRun, public ::testing::WithParamInterface<const char *>
{
protected:
    void runOnBtrfs()
    {
        if (::geteuid() != 0)
            PA_MISSING_TOOL() << "a btrfs on a loop image needs root";
        if (QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs")).isEmpty()
            && QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                   .isEmpty())
            PA_MISSING_TOOL() << "mkfs.btrfs is not installed (btrfs-progs)";
        QTemporaryDir image;
        QTemporaryDir mountPoint;
        QTemporaryDir tools;
        ASSERT_TRUE(image.isValid() && mountPoint.isValid() && tools.isValid());
        const QString portLock = fileId(PaTest::TestPorts::lockFile());
        ASSERT_FALSE(portLock.isEmpty());
        PaTest::OwnNamespaceRun run({QStringLiteral("-m")});
        run.setSetup(QString::fromLatin1(kMakeBtrfs),
                     {image.path() + QStringLiteral("/disk.img"), mountPoint.path(), QString::fromLatin1(GetParam())},
                     QStringLiteral("btrfs on a loop device in a mount namespace"));
        run.setEnvironment(QStringLiteral("TMPDIR"), mountPoint.path());
        run.setEnvironment(QLatin1String(kDiskRoot), mountPoint.path());
        run.setEnvironment(QLatin1String(kToolsFolder), tools.path());
        run.setEnvironment(QLatin1String(kPortLock), portLock);
        run.setTimeout(280000);
        run.run();
    }

    // Zone "Lobby" on 3002 over a device that never signs in, playing the
    // same tone: the zone the threads start and stop.
    void storeLobby()
    {
        const QString saved = VDB::dataDir();
        VDB::setDataDir(m_folder + QStringLiteral("/database"));
        int zoneId = 0;
        {
            VelmarDB db(true);
            const int device = db.insertDevice(QStringLiteral("Speaker 6209"), QStringLiteral("6209"),
                                               passwordOf(QStringLiteral("6209")));
            RDGroup lobby = hallZone({QString::number(device)}, qEnvironmentVariable(kDiskRoot) + QStringLiteral("/tone.wav"));
            lobby.name = QStringLiteral("Lobby");
            lobby.conference = QStringLiteral("3002");
            VelmarDB::fillSipNumbers(lobby);
            zoneId = db.insertGroup(lobby);
        }
        PALogDB::closeSharedLog();
        VelmarDB::closeIdleConnections();
        VDB::setDataDir(saved);
        ASSERT_GT(zoneId, 0);
    }

    QVector<qint64> switchPids() const
    {
        return Platform::findProcessesByExecutable(m_switch.folder(), QStringLiteral("RUVidazaConsole"));
    }

    // "PRAGMA integrity_check" of the database file `path`, on a connection
    // of the test's own; its rows, or the error that stopped it.
    static QString integrity(const QString &path)
    {
        const QString connection = QUuid::createUuid().toString();
        QStringList rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path);
            if (!db.open()) {
                rows << QStringLiteral("cannot open: ") + db.lastError().text();
            } else {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("PRAGMA integrity_check"))) {
                    while (q.next())
                        rows << q.value(0).toString();
                } else {
                    rows << QStringLiteral("error: ") + q.lastError().text();
                }
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return rows.join(QLatin1Char('\n'));
    }
};

std::string mountName(const ::testing::TestParamInfo<const char *> &info)
{
    return std::string(info.param).empty() ? "Plain" : "CompressForceZstd";
}

} // namespace

// The program and its switch run on a btrfs that four threads' zone starts
// and stops fill to its last block. Neither dies: the switch keeps its
// process, the program answers over HTTP, a device that registers again is
// answered, a zone started while the disk is full pages every phone with its
// tone, a stop while full ends with 0, a start on the full disk comes up and
// pages the devices signed in before, and every database is whole.
TEST_P(FullBtrfsProgramRun, NeitherTheProgramNorItsSwitchDiesWhenTheDiskFills)
{
    if (!insideTheNamespace()) {
        runOnBtrfs();
        return;
    }
    const QString root = qEnvironmentVariable(kDiskRoot);
    ASSERT_EQ(QStorageInfo(root).fileSystemType(), QByteArray("btrfs"));
    prepareZone();
    if (HasFatalFailure())
        return;
    storeLobby();
    if (HasFatalFailure())
        return;
    startProgram();
    if (HasFatalFailure())
        return;
    signIn();
    if (HasFatalFailure())
        return;
    const int devices = int(m_devices.size());
    const Cycle roomy = startAndStop(true);
    ASSERT_EQ(roomy.heard, devices) << "the zone did not page before the disk filled\n" << runLog().toStdString();
    const QVector<qint64> switchBefore = switchPids();
    ASSERT_EQ(switchBefore.size(), 1);

    // The disk fills while four threads start and stop the lobby, and they
    // go on for a while on the full disk.
    const QString filler = root + QStringLiteral("/filler");
    QElapsedTimer sinceFull;
    std::unique_ptr<ZoneSwitching> switching = std::make_unique<ZoneSwitching>(m_port, "3002", 4);
    const qint64 filled = fillToTheLastBlock(filler);
    sinceFull.start();
    ASSERT_GT(filled, 0);
    EXPECT_FALSE(takes4KiB(root)) << "the disk still takes a block";
    const int answeredAtFull = switching->answered();
    const bool switched = PaTest::waitUntil(
        [&] { return switching->answered() >= answeredAtFull + 40 || m_program.state() != QProcess::Running; }, 30000);
    switching->stop();
    EXPECT_TRUE(switched) << "the zone's starts and stops were not answered on the full disk: "
                          << switching->answered() - answeredAtFull << " answered since, " << switching->unanswered()
                          << " unanswered";
    ASSERT_EQ(m_program.state(), QProcess::Running)
        << "the program died on the full disk: exit status " << m_program.exitStatus() << ", code "
        << m_program.exitCode() << "\n" << runLog().right(8000).toStdString();
    EXPECT_EQ(action("zone=3002&operation=stop"), "{\"result\":\"ok\"}");

    // What was given back since is taken too. A device registers again on
    // the full disk, and is answered.
    fillToTheLastBlock(filler);
    QProcess *again = m_sipp->registerAgain(m_internalPort, m_devices.front().sipPort, m_numbers.front(),
                                            passwordOf(m_numbers.front()));
    ASSERT_NE(again, nullptr) << m_sipp->error().toStdString();
    const bool registered = PaTest::waitForEnd(*again, 20000) && again->exitCode() == 0;
    EXPECT_TRUE(registered) << "a device's REGISTER on the full disk was not answered with 200:\n"
                            << again->readAllStandardError().right(2000).toStdString();

    // A zone started on the full disk pages every phone with its tone.
    fillToTheLastBlock(filler);
    const Cycle whileFull = startAndStop(true);
    EXPECT_EQ(whileFull.dialled, devices) << "a zone started on the full disk left devices uncalled";
    EXPECT_EQ(whileFull.heard, devices) << "devices called on the full disk did not hear the zone's tone";
    const QVector<qint64> switchAfter = switchPids();
    EXPECT_EQ(switchAfter, switchBefore) << "the switch died or was started again on the full disk";

    // A stop on the full disk ends with 0; what it gave back is taken, and
    // a start on the full disk comes up and pages the devices signed in
    // before.
    fillToTheLastBlock(filler);
    stopProgram();
    const int stopCode = m_program.exitStatus() == QProcess::NormalExit ? m_program.exitCode() : -1;
    if (HasFatalFailure())
        return;
    fillToTheLastBlock(filler);
    EXPECT_FALSE(takes4KiB(root)) << "the disk still takes a block after the stop";
    startProgram();
    if (HasFatalFailure())
        return;
    const Cycle afterStart = startAndStop(true);
    EXPECT_EQ(afterStart.dialled, devices) << "a start on the full disk left devices uncalled";
    EXPECT_EQ(afterStart.heard, devices) << "devices called after a start on the full disk did not hear the tone";
    stopProgram();
    if (HasFatalFailure())
        return;
    const qint64 fullMs = sinceFull.elapsed();

    // Every database is whole, read as the full disk left it.
    const QStringList databases{m_folder + QStringLiteral("/database/velmar.db"),
                                m_folder + QStringLiteral("/database/palog.db"),
                                m_switch.path(QStringLiteral("db/core.db")),
                                m_switch.path(QStringLiteral("db/sofia_reg_internal.db"))};
    for (const QString &db : databases)
        EXPECT_EQ(integrity(db), QStringLiteral("ok")) << db.toStdString();

    std::cout << "btrfs" << GetParam() << ": " << filled << " bytes filled; switch pid before the fill "
              << switchBefore.value(0) << ", after " << switchAfter.value(0) << "; "
              << switching->answered() << " zone starts and stops answered (" << switching->unanswered()
              << " not); device registered again on the full disk: " << (registered ? "yes" : "no")
              << "; exit code of the stop while full " << stopCode << "\n"
              << describe("while full:", {whileFull}, devices) << "\n"
              << describe("after a start on the full disk:", {afterStart}, devices) << "\n"
              << "from the fill to the last check: " << fullMs << " ms\n";
    if (HasFailure())
        std::cout << "program log:\n" << runLog().right(20000).toStdString() << "\nswitch log:\n"
                  << switchLogText().right(20000).toStdString() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Btrfs, FullBtrfsProgramRun, ::testing::Values("", ",compress-force=zstd"), mountName);
