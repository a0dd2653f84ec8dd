// The program and the switch on a disk that fills up and then has room
// again: zones started and stopped over "/action" call their SIPp devices
// in both phases without a restart, the switch's channel rows follow the
// calls that are really up, and the program's log file goes on.
//
// The disk is a small tmpfs of its own, which only a user and mount
// namespace gives an ordinary test: the test runs itself again under
// "unshare -rm" with the tmpfs as its temporary folder.
#include "QLog.h"
#include "SippDevices.h"
#include "SwitchZoneFixture.h"
#include "TestSupport.h"
#include "Tone.h"
#include "Velmar.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Set in the run inside the namespace: the tmpfs's mount point.
const char *const kDiskRoot = "PA_FULL_DISK_ROOT";
// Set in the run inside the namespace: a folder on the machine's own disk
// for the test's SIPp devices, whose runs must start while the tmpfs is full.
const char *const kToolsFolder = "PA_FULL_DISK_TOOLS";

bool insideTheNamespace()
{
    return qEnvironmentVariableIsSet(kDiskRoot);
}

// Runs `script` in a new user and mount namespace with `mountPoint` as $1
// and `more` after it; its exit code, -1 when it did not end in time.
int inNamespace(const QString &script, const QString &mountPoint, const QStringList &more, QByteArray *output,
                int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unshare"),
            QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                        mountPoint} + more);
    if (!p.waitForStarted(5000))
        return -1;
    if (!PaTest::waitForEnd(p, timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        *output = p.readAll();
        return -1;
    }
    *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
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

// One zone start and stop: how many of the zone's devices got their call.
struct Cycle
{
    int dialled = 0;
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

    // This test again, inside the namespace, on the tmpfs.
    void runInsideTheNamespace()
    {
        QTemporaryDir mountPoint;
        ASSERT_TRUE(mountPoint.isValid());
        QByteArray output;
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            PA_MISSING_TOOL() << "unshare is not installed";
        // A kernel or container that refuses user namespaces leaves the test
        // no full disk to make: skipped with the reason, and a failure on CI,
        // which must run it, as for a missing tool.
        if (inNamespace(QString::fromLatin1(kMountTmpfs), mountPoint.path(), {}, &output, 10000) != 0)
            PA_MISSING_TOOL() << "this kernel gives no tmpfs in a user and mount namespace: " << output.toStdString();
        const ::testing::TestInfo *me = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString filter =
            QStringLiteral("%1.%2").arg(QLatin1String(me->test_suite_name()), QLatin1String(me->name()));
        QTemporaryDir tools;
        ASSERT_TRUE(tools.isValid());
        const QString script =
            QString::fromLatin1(kMountTmpfs) +
            QStringLiteral(" && exec env TMPDIR=\"$1\" %1=\"$1\" %2=\"$4\" \"$2\" --gtest_filter=\"$3\"")
                .arg(QLatin1String(kDiskRoot), QLatin1String(kToolsFolder));
        const int code = inNamespace(script, mountPoint.path(),
                                     {QCoreApplication::applicationFilePath(), filter, tools.path()}, &output, 250000);
        std::cout << output.toStdString();
        if (code == PaTest::kEveryTestSkipped)
            GTEST_SKIP() << "the run inside the namespace was skipped";
        EXPECT_EQ(code, 0) << "the run inside the namespace failed";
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

    Cycle startAndStop()
    {
        Cycle c;
        awaitCalls();
        if (HasFatalFailure())
            return c;
        EXPECT_EQ(action("zone=3001&operation=start"), "{\"result\":\"ok\"}");
        // A device is called at once, or after the switch's redial delay.
        QElapsedTimer clock;
        clock.start();
        for (Device &d : m_devices) {
            const int left = std::max(0, int(20000 - clock.elapsed()));
            if (d.audio->hasPendingDatagrams() || d.audio->waitForReadyRead(left))
                ++c.dialled;
        }
        EXPECT_EQ(action("zone=3001&operation=stop"), "{\"result\":\"ok\"}");
        // The called devices get their BYE; then the switch's rows should
        // show what it still holds.
        for (Device &d : m_devices) {
            if (d.audio->hasPendingDatagrams() && d.answering) {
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
        out += " [" + std::to_string(c.dialled) + "/" + std::to_string(devices) + " called, " +
               std::to_string(c.channelRows) + " rows, " + std::to_string(c.legsUp) + " up]";
    }
    return out;
}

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
