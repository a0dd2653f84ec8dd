// The built program started while its velmar.db cannot be read waits, and
// its switch with it, for as long as that lasts. The zone's devices had
// registered with the switch of the run before; without a switch, the
// registrations of some of them lapse and their refreshes go unanswered.
// Once the wait ends, start-up goes on as any start does: the registrations
// that still stand are the switch's again at once, the lapsed ones come back
// when their devices register again, and a zone started then pages every
// device with the zone's tone.
#include "HallZone.h"
#include "HttpTestClient.h"
#include "ProgramFolder.h"
#include "RDConfigure.h"
#include "RDGroup.h"
#include "SippDevices.h"
#include "SippSpeakers.h"
#include "TestSupport.h"
#include "Tone.h"
#include "VelmarDB.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUdpSocket>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

using PaTest::SippDevices;

// A device of the zone and how long its registration lasts.
struct Device
{
    QString number;
    int expires = 0;
    int sipPort = 0;
    QProcess *registering = nullptr;
    QProcess *answering = nullptr;
    std::unique_ptr<QUdpSocket> audio;
};

QString passwordOf(const QString &number)
{
    return QStringLiteral("s3cret") + number;
}

// velmar.db held the way another program holds it: in the rollback journal
// mode, a writer's exclusive transaction shuts every reader out.
class DatabaseLock
{
public:
    explicit DatabaseLock(const QString &path) : m_name(QStringLiteral("waited-start-lock"))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            return;
        m_query = std::make_unique<QSqlQuery>(db);
        m_held = m_query->exec(QStringLiteral("PRAGMA journal_mode=DELETE")) && m_query->next()
            && m_query->value(0).toString() == QLatin1String("delete");
        m_query->finish();
        m_held = m_held && m_query->exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~DatabaseLock()
    {
        release();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool held() const { return m_held; }
    bool release()
    {
        if (!m_query)
            return false;
        const bool done = !m_held || m_query->exec(QStringLiteral("ROLLBACK"));
        m_held = false;
        m_query.reset();
        QSqlDatabase::database(m_name, false).close();
        return done;
    }

private:
    QString m_name;
    std::unique_ptr<QSqlQuery> m_query;
    bool m_held = false;
};

class WaitedStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!SippDevices::available())
            PA_MISSING_TOOL() << "sipp is not installed";
        ASSERT_TRUE(m_program.isValid()) << m_program.error().toStdString();
        ASSERT_TRUE(m_sipp.isValid());
    }

    // The HTTP API on, a device for each of m_devices and zone 3001 over
    // them playing a 1 kHz tone until it is stopped.
    void storeZone()
    {
        const QString tone = m_program.folder() + QStringLiteral("/tone.wav");
        ASSERT_TRUE(PaTest::writeWav(tone, Tone::sine(1000.0, 8000, 1, 8000 * 60, 3000.0), 8000));
        int zone = 0;
        m_program.store([&](VelmarDB &db, RDConfigure &conf) {
            conf.setHttpApiEnable(true);
            QStringList ids;
            for (const Device &d : m_devices)
                ids << QString::number(db.insertDevice(QStringLiteral("Speaker ") + d.number, d.number,
                                                       passwordOf(d.number)));
            RDGroup group = PaTest::hallZone(ids, tone);
            VelmarDB::fillSipNumbers(group);
            zone = db.insertGroup(group);
        });
        ASSERT_GT(zone, 0);
    }

    // Starts the program and waits for its switch, or for its log to show `line`.
    void launchUntil(const QString &line)
    {
        ASSERT_TRUE(m_program.launch());
        ASSERT_TRUE(PaTest::waitUntil(
            [&] {
                return m_program.process().state() == QProcess::NotRunning || m_program.logText().contains(line);
            },
            120000))
            << "the program's log never said \"" << line.toStdString() << "\"\n" << diagnosis();
        ASSERT_EQ(m_program.process().state(), QProcess::Running) << diagnosis();
    }

    std::string action(const QString &operation)
    {
        std::string body;
        EXPECT_TRUE(httpGet(m_program.ports().http, "/action?zone=3001&operation=" + operation.toStdString(), body))
            << operation.toStdString();
        return body;
    }

    std::string diagnosis() const
    {
        QFile journal(m_program.switchPackage().path(QStringLiteral("log/console.log")));
        QString console = journal.open(QIODevice::ReadOnly) ? QString::fromUtf8(journal.readAll()) : QString();
        QStringList lines = console.split(QLatin1Char('\n'));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString &l) {
                                       return l.contains(QLatin1String("play_status"))
                                           || l.contains(QLatin1String("conference list"));
                                   }),
                    lines.end());
        return "program log:\n" + m_program.logText().right(12000).toStdString() + "\nswitch log:\n"
            + m_program.switchLogText().right(12000).toStdString() + "\nconsole journal:\n"
            + lines.join(QLatin1Char('\n')).right(6000).toStdString() + "\n";
    }

    PaTest::ProgramFolder m_program;
    SippDevices m_sipp;
    // Two devices register for five minutes, which outlast the wait; three
    // for a few seconds, which lapse while the start waits.
    static constexpr int kLapsingExpires = 3;
    std::vector<Device> m_devices = [] {
        std::vector<Device> devices(5);
        for (int i = 0; i < 5; ++i) {
            devices[size_t(i)].number = QString::number(6201 + i);
            devices[size_t(i)].expires = i < 2 ? 300 : kLapsingExpires;
        }
        return devices;
    }();
};

} // namespace

TEST_F(WaitedStart, DevicesWhoseRegistrationsLapsedArePagedOnceTheyRegisterAgain)
{
    storeZone();
    if (HasFatalFailure())
        return;
    const int switchPort = m_program.ports().sipInternal;

    // The run before: every device registers with its switch; the program
    // then stops, and its switch with it.
    launchUntil(QStringLiteral("switch ready"));
    if (HasFatalFailure())
        return;
    // The lapsing ones last: theirs lapse about as the program stops.
    for (Device &d : m_devices) {
        d.sipPort = m_sipp.signIn(switchPort, d.number, passwordOf(d.number), d.expires);
        ASSERT_GT(d.sipPort, 0) << m_sipp.error().toStdString();
    }
    const qint64 lapsedAfter = QDateTime::currentSecsSinceEpoch() + kLapsingExpires + 1;
    ASSERT_TRUE(m_program.stop()) << diagnosis();

    // The next start finds velmar.db held by another program and waits.
    std::unique_ptr<DatabaseLock> lock = std::make_unique<DatabaseLock>(m_program.database(QStringLiteral("velmar.db")));
    ASSERT_TRUE(lock->held());
    launchUntil(QStringLiteral("checkFile) cannot read"));
    if (HasFatalFailure())
        return;
    // Meanwhile the lapsing devices try to register again, in vain: there
    // is no switch to answer.
    QElapsedTimer trying;
    trying.start();
    for (Device &d : m_devices) {
        if (d.expires != kLapsingExpires)
            continue;
        d.registering = m_sipp.registerAgain(switchPort, d.sipPort, d.number, passwordOf(d.number), 60, 120);
        ASSERT_NE(d.registering, nullptr) << m_sipp.error().toStdString();
    }
    // Held until their registrations have lapsed and each has been left
    // without an answer a few times.
    ASSERT_TRUE(PaTest::waitUntil(
        [&] {
            return QDateTime::currentSecsSinceEpoch() > lapsedAfter
                && trying.elapsed() > 2 * SippDevices::kRetryIntervalMs + 500;
        },
        60000));
    for (const Device &d : m_devices) {
        if (d.registering)
            EXPECT_EQ(d.registering->state(), QProcess::Running) << d.number.toStdString() << " was answered";
    }
    EXPECT_FALSE(m_program.logText().contains(QLatin1String("switch ready"))) << diagnosis();
    EXPECT_TRUE(m_program.switchPids().isEmpty());
    ASSERT_TRUE(lock->release());
    lock.reset();

    ASSERT_TRUE(PaTest::waitUntil([&] { return m_program.logText().contains(QLatin1String("switch ready")); }, 120000))
        << diagnosis();
    EXPECT_TRUE(m_program.logText().contains(QLatin1String("the databases can be read again after"))) << diagnosis();
    // The switch kept what still stood and dropped what had lapsed.
    EXPECT_TRUE(m_program.switchLogText().contains(QLatin1String("restored 2 unexpired registration(s)")))
        << diagnosis();

    // The lapsing devices are answered at their next try.
    for (Device &d : m_devices) {
        if (!d.registering)
            continue;
        ASSERT_TRUE(PaTest::waitForEnd(*d.registering, 30000)) << d.number.toStdString() << "\n" << diagnosis();
        EXPECT_EQ(d.registering->exitCode(), 0)
            << d.number.toStdString() << " did not register again:\n" << d.registering->readAll().toStdString();
    }
    ASSERT_TRUE(PaTest::waitUntil([&] { return m_program.httpUp(); }, 60000)) << diagnosis();

    // A zone start pages all of them, the ones that registered again and
    // the ones whose registrations stood, and each hears the zone's tone.
    for (Device &d : m_devices) {
        d.audio = std::make_unique<QUdpSocket>();
        ASSERT_TRUE(d.audio->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        d.answering = m_sipp.answer(d.sipPort, d.audio->localPort());
        ASSERT_NE(d.answering, nullptr) << m_sipp.error().toStdString();
    }
    EXPECT_EQ(action(QStringLiteral("start")), "{\"result\":\"ok\"}");
    QElapsedTimer clock;
    clock.start();
    QStringList uncalled, silent;
    for (Device &d : m_devices) {
        const int left = std::max(0, int(20000 - clock.elapsed()));
        if (!d.audio->hasPendingDatagrams() && !d.audio->waitForReadyRead(left)) {
            uncalled << d.number;
            continue;
        }
        const std::vector<double> heard = PaTest::SippSpeakers::receivedAudio(*d.audio, 300, 1000, 5000);
        if (heard.size() < 8000 || Tone::blocksOfTone(heard, 1000.0, 8000) < 8)
            silent << d.number;
    }
    EXPECT_EQ(action(QStringLiteral("stop")), "{\"result\":\"ok\"}");
    EXPECT_EQ(uncalled, QStringList()) << "devices the zone did not page\n" << diagnosis();
    EXPECT_EQ(silent, QStringList()) << "devices that did not hear the zone's tone";
    for (Device &d : m_devices) {
        if (uncalled.contains(d.number))
            continue;
        EXPECT_TRUE(PaTest::waitForEnd(*d.answering, 20000)) << d.number.toStdString() << " got no BYE";
        EXPECT_EQ(PaTest::sippCompletedCalls(d.answering->readAll()), 1) << d.number.toStdString();
    }
    EXPECT_TRUE(m_program.stop()) << diagnosis();
}

