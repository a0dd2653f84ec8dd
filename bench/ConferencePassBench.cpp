// One supervision pass over a large installation: 1000 registered devices and
// 50 running zones of 20 devices each, all joined. Compared with the bare
// read of the two switch tables the pass starts with.
#include "BenchQtMain.h"
#include "FSChannelsManager.h"
#include "FSConferencePass.h"
#include "FSSipRegistrationsManager.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each zone gets its 20 devices plus two more legs below (4000+z and 5000+z), so both tables hold
// 50 × 22 = 1100 rows, the figure `legs` must reach.
constexpr int kZones = 50;
constexpr int kDevicesPerZone = 20;

// Answers every command with "+OK" and reports every account as registered and talking. It only
// counts the commands sent and the conference stops, for the counters the pass benchmarks report
// after their loops.
class CountingHost : public FSConferenceHost
{
public:
    QString execute(const QString &) override
    {
        ++commands;
        return QStringLiteral("+OK\n");
    }
    void postStopConference(const QString &, const QString &) override { ++stops; }
    void notifyPlayChanged(int, const QString &, int, const QString &) override {}
    void setSipVolume(const QString &, int) override {}
    bool isAccountRegistered(const QString &) override { return true; }
    bool isAccountTalking(const QString &) override { return true; }
    long commands = 0;
    long stops = 0;
};

// Built once through fixture() and shared by the three benchmarks. It writes SQLite files shaped
// like the switch's channels and sip_registrations tables into a temporary folder, fills them, and
// opens the program's own readers on them.
struct Fixture {
    QTemporaryDir dir;
    QSqlDatabase core;
    QSqlDatabase reg;
    // The zones the pass walks. After filling, they are sorted with FSConference::sortByPriority.
    QVector<FSConference> records;
    // Why the tables are not there to read; empty when they are.
    std::string failure;
    // Rows stored in both tables: each addLeg adds 1 only when both its inserts succeeded.
    int legs = 0;

    Fixture()
    {
        if (!dir.isValid()) {
            failure = "no temporary folder: " + dir.errorString().toStdString();
            return;
        }
        // The writing connections are named apart from the readers' (benchFSCore, benchFSSIPREG),
        // so both sets can be open on the same files at once.
        core = QSqlDatabase::addDatabase("QSQLITE", "benchCore");
        core.setDatabaseName(dir.filePath("core.db"));
        reg = QSqlDatabase::addDatabase("QSQLITE", "benchReg");
        reg.setDatabaseName(dir.filePath("sofia_reg_internal.db"));
        if (!core.open() || !reg.open()
            || !QSqlQuery(core).exec("create table channels(uuid, callstate, accountcode, dest, callee_num, "
                                     "application_data, cid_name, ip_addr, initial_cid_num, initial_dest, direction, "
                                     "profile, created_epoch)")
            || !QSqlQuery(reg).exec("create table sip_registrations(sip_user, sip_host, contact, status, network_ip, "
                                    "network_port, expires, call_id, user_agent)")) {
            failure = "cannot make the switch's tables in " + dir.path().toStdString();
            return;
        }
        // One transaction per file, so the 1100 inserts cost one commit each instead of one per
        // row. The commits are checked below.
        core.transaction();
        reg.transaction();
        QSqlQuery ch(core);
        // The seven values must be bound in this column order: uuid, accountcode, dest,
        // application_data, cid_name, initial_cid_num, initial_dest.
        ch.prepare("insert into channels(uuid, callstate, accountcode, dest, application_data, cid_name, "
                   "initial_cid_num, initial_dest) values(?, 'ACTIVE', ?, ?, ?, ?, ?, ?)");
        QSqlQuery rg(reg);
        rg.prepare("insert into sip_registrations values(?, '127.0.0.1', ?, 'Registered(UDP)', '127.0.0.1', "
                   "'5060', 3600, ?, 'bench')");
        // Writes one channel row and one registration row for `number`. For example, number 6000
        // in conference 3000, muted, gets application_data "3000@cdquality++flags{mute|endconf}".
        // The && means the registration insert runs only when the channel insert succeeded.
        auto addLeg = [&](const QString &number, const QString &conference, bool speaks) {
            ch.addBindValue("uuid-" + number);
            ch.addBindValue(number);
            ch.addBindValue(number);
            ch.addBindValue(conference + (speaks ? "@cdquality++flags{hear|speak|endconf}"
                                                 : "@cdquality++flags{mute|endconf}"));
            ch.addBindValue(conference);
            ch.addBindValue(conference);
            ch.addBindValue(number);
            rg.addBindValue(number);
            rg.addBindValue("<sip:" + number + "@127.0.0.1:5062>");
            rg.addBindValue("call-" + number);
            legs += ch.exec() && rg.exec();
        };
        // Zone z gets conference 3000+z and priority z % 5. Its devices are 6000+z*20 onwards (z =
        // 1 gives 6020–6039). The leg 4000+z is the only one that speaks and the only member
        // constructed with true; 5000+z is muted.
        for (int z = 0; z < kZones; ++z) {
            FSConference r;
            r.groupId = z + 1;
            r.conference = QString::number(3000 + z);
            r.priority = z % 5;
            for (int d = 0; d < kDevicesPerZone; ++d) {
                const QString number = QString::number(6000 + z * kDevicesPerZone + d);
                r.members.append(FSConferenceMember(number, false));
                addLeg(number, r.conference, false);
            }
            r.members.append(FSConferenceMember(QString::number(4000 + z), true));
            r.members.append(FSConferenceMember(QString::number(5000 + z), false));
            addLeg(QString::number(4000 + z), r.conference, true);
            addLeg(QString::number(5000 + z), r.conference, false);
            records.append(r);
        }
        // Fails unless both commits succeed and all 50 × 22 = 1100 legs were stored.
        if (!core.commit() || !reg.commit() || legs != kZones * (kDevicesPerZone + 2))
            failure = "the switch's tables were not filled";
        FSConference::sortByPriority(records);
        // The readers are opened only on filled tables, so `failure` keeps the first reason.
        if (failure.empty()
            && (!channelReader.open(dir.filePath("core.db"), "benchFSCore")
                || !registrationReader.open(dir.filePath("sofia_reg_internal.db"), "benchFSSIPREG")))
            failure = "the switch's readers cannot open its tables";
    }
    // The QSqlDatabase handles are reset before removeDatabase, because Qt warns when a connection
    // is removed while a handle still refers to it.
    ~Fixture()
    {
        channelReader.close();
        registrationReader.close();
        core.close();
        reg.close();
        core = QSqlDatabase();
        reg = QSqlDatabase();
        QSqlDatabase::removeDatabase("benchCore");
        QSqlDatabase::removeDatabase("benchReg");
    }

    // The two reads a pass starts with, through the program's own readers;
    // true when both read every row.
    bool read(QVector<FSChannel> *channels, QVector<FSSipRegistration> *regs)
    {
        bool okChannels = false;
        bool okRegistrations = false;
        *channels = channelReader.getChannels(&okChannels);
        *regs = registrationReader.getRegistrations(&okRegistrations);
        // A read counts only when both readers report success and each returns exactly `legs`
        // rows; a short read fails the benchmark.
        return okChannels && okRegistrations && channels->size() == legs && regs->size() == legs;
    }

    FSChannelsManager channelReader;
    FSSipRegistrationsManager registrationReader;
};

// A function-local static: built on the first call and shared by every benchmark afterwards.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The baseline: only the two reads the pass starts with, to set against BM_SupervisionPass.
void BM_ReadSwitchTables(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!BenchRun::ready(state, f.failure))
        return;
    for (auto _ : state) {
        QVector<FSChannel> channels;
        QVector<FSSipRegistration> regs;
        if (!BenchRun::check(state, f.read(&channels, &regs), "the switch's tables were not read"))
            break;
        // Keeps the row counts alive so the reads cannot be optimised away.
        benchmark::DoNotOptimize(channels.size() + regs.size());
    }
}
BENCHMARK(BM_ReadSwitchTables)->Unit(benchmark::kMicrosecond);

void BM_SupervisionPass(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!BenchRun::ready(state, f.failure))
        return;
    // One host and one pass serve every iteration, so what the pass keeps between runs carries
    // from iteration to iteration.
    CountingHost host;
    FSConferencePass pass(&host);
    // Each run gets a time 0.5 later than the one before.
    double now = 1.0e9;
    long passes = 0;
    for (auto _ : state) {
        QVector<FSChannel> channels;
        QVector<FSSipRegistration> regs;
        const bool ok = f.read(&channels, &regs);
        if (!BenchRun::check(state, ok, "the switch's tables were not read"))
            break;
        // The freshly read rows are moved in, since the next iteration reads new ones.
        FSSwitchState snapshot(std::move(channels), std::move(regs), ok);
        // The result is kept, so the device-status work stays inside the measured time.
        benchmark::DoNotOptimize(snapshot.deviceStatus());
        pass.run(f.records, snapshot, now);
        now += 0.5;
        ++passes;
    }
    // Everything is joined and nothing plays: a pass has nothing to say.
    state.counters["commands_per_pass"] = passes ? double(host.commands) / passes : 0;
    // A total over every pass, not a per-pass figure.
    state.counters["stops"] = double(host.stops);
}
BENCHMARK(BM_SupervisionPass)->Unit(benchmark::kMicrosecond);

// The pass's own work on rows already read: indexing, device status and
// the conference steps.
void BM_PassWithoutRead(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!BenchRun::ready(state, f.failure))
        return;
    CountingHost host;
    FSConferencePass pass(&host);
    // The tables are read once, before timing. Every iteration builds its snapshot from the same
    // rows.
    QVector<FSChannel> channels;
    QVector<FSSipRegistration> regs;
    const bool ok = f.read(&channels, &regs);
    if (!BenchRun::check(state, ok, "the switch's tables were not read"))
        return;
    double now = 1.0e9;
    for (auto _ : state) {
        FSSwitchState snapshot(channels, regs, ok);
        benchmark::DoNotOptimize(snapshot.deviceStatus());
        pass.run(f.records, snapshot, now);
        now += 0.5;
    }
    // A total over every iteration, unlike commands_per_pass.
    state.counters["commands"] = double(host.commands);
}
BENCHMARK(BM_PassWithoutRead)->Unit(benchmark::kMicrosecond);

} // namespace

// Needs the Qt application object for Qt SQL.
int main(int argc, char **argv)
{
    return runBenchmarksInQtApplication(argc, argv);
}
