// Application database and event log: the list queries every thread runs,
// device and zone inserts, event-log pages, and what a zone-control request
// costs in the databases (its zone lookup and its event-log record).
#include "BenchRun.h"
#include "BenchSmoke.h"
#include "PALogDB.h"
#include "Velmar.h"
#include "VelmarDB.h"
#include "VelmarDBGuard.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {

// A fresh data folder; `failure` says why there is none, and then the
// program's own folder is left alone.
struct Folder {
    QTemporaryDir dir;
    std::string failure;
    Folder()
    {
        if (dir.isValid())
            VDB::setDataDir(dir.path() + QStringLiteral("/database"));
        else
            failure = "no temporary folder: " + dir.errorString().toStdString();
    }
    ~Folder()
    {
        if (dir.isValid())
            VDB::setDataDir(QString());
    }
};

// Why `db` is not open and checked in the data folder; empty when it is.
std::string openFailure(VDB &db)
{
    if (db.isOpen())
        db.checkUpgrade();
    if (db.isOpen() && db.errorText().isEmpty())
        return {};
    return "cannot open " + db.filePath().toStdString() + ": " + db.errorText().toStdString();
}

RDGroup zone(int i)
{
    RDGroup group;
    group.conference = QString::number(3000 + i);
    group.name = QStringLiteral("Zone %1").arg(i);
    group.source = QStringLiteral("media");
    group.mediumLoopType = QStringLiteral("list");
    group.medium = QStringLiteral("/media/a.mp3\n/media/b.mp3\n/media/c.mp3");
    group.devices = QStringLiteral("1;2;3;4;5;6;7;8;9;10");
    group.scheduleOperations = QStringLiteral("08:00;start\n12:00;stop");
    group.prayFiles = QStringLiteral("\n\n\n\n\n");
    VelmarDB::fillSipNumbers(group);
    return group;
}

// True when all `count` were stored.
bool fillDevices(VelmarDB &db, int count)
{
    int stored = 0;
    db.database().transaction();
    for (int i = 0; i < count; ++i)
        stored += db.insertDevice(QStringLiteral("Device %1").arg(i), QString::number(100 + i), QStringLiteral("secret")) > 0;
    return db.database().commit() && stored == count;
}

bool fillZones(VelmarDB &db, int count)
{
    int stored = 0;
    db.database().transaction();
    for (int i = 0; i < count; ++i)
        stored += db.insertGroup(zone(i)) > 0;
    return db.database().commit() && stored == count;
}

// One insert per statement, as the device dialogs store them.
void BM_InsertDevices1000(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        if (!BenchRun::ready(state, folder.failure))
            break;
        VelmarDB db(true);
        if (!BenchRun::ready(state, openFailure(db)))
            break;
        const int n = BenchSmoke::size(1000, 50);
        int stored = 0;
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            stored += db.insertDevice(QStringLiteral("Device %1").arg(i), QString::number(100 + i), QStringLiteral("secret")) > 0;
        if (!BenchRun::check(state, stored == n, "not every device was stored"))
            break;
    }
}
BENCHMARK(BM_InsertDevices1000)->Unit(benchmark::kMillisecond)->Iterations(BenchSmoke::count(3));

void BM_InsertZones200(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        if (!BenchRun::ready(state, folder.failure))
            break;
        VelmarDB db(true);
        if (!BenchRun::ready(state, openFailure(db)))
            break;
        const int n = BenchSmoke::size(200, 10);
        int stored = 0;
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            stored += db.insertGroup(zone(i)) > 0;
        if (!BenchRun::check(state, stored == n, "not every zone was stored"))
            break;
    }
}
BENCHMARK(BM_InsertZones200)->Unit(benchmark::kMillisecond)->Iterations(BenchSmoke::count(3));

void BM_SelectDevices1000(benchmark::State &state)
{
    Folder folder;
    if (!BenchRun::ready(state, folder.failure))
        return;
    VelmarDB db(true);
    if (!BenchRun::ready(state, openFailure(db)) || !BenchRun::check(state, fillDevices(db, 1000), "devices not stored"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.selectDevicesWithStatus({}));
}
BENCHMARK(BM_SelectDevices1000)->Unit(benchmark::kMicrosecond);

// The full group list with all 44 columns, as every watcher pass reads it.
void BM_SelectZones200(benchmark::State &state)
{
    Folder folder;
    if (!BenchRun::ready(state, folder.failure))
        return;
    VelmarDB db(true);
    if (!BenchRun::ready(state, openFailure(db)) || !BenchRun::check(state, fillZones(db, 200), "zones not stored"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(db.selectGroups());
}
BENCHMARK(BM_SelectZones200)->Unit(benchmark::kMicrosecond);

// A foreign thread's guarded call: open, read the zones, close.
void BM_OpenSelectZonesClose200(benchmark::State &state)
{
    Folder folder;
    if (!BenchRun::ready(state, folder.failure))
        return;
    {
        VelmarDB db(true);
        if (!BenchRun::ready(state, openFailure(db)) || !BenchRun::check(state, fillZones(db, 200), "zones not stored"))
            return;
    }
    for (auto _ : state) {
        VelmarDB db(true);
        benchmark::DoNotOptimize(db.selectGroups());
    }
}
BENCHMARK(BM_OpenSelectZonesClose200)->Unit(benchmark::kMicrosecond);

struct EventLog {
    Folder folder;
    std::unique_ptr<PALogDB> log;
    std::string failure = folder.failure;
    EventLog()
    {
        if (!failure.empty())
            return;
        log = std::make_unique<PALogDB>(true);
        failure = openFailure(*log);
        if (!failure.empty())
            return;
        const int n = BenchSmoke::size(100000, 1000);
        int stored = 0;
        log->database().transaction();
        for (int i = 1; i <= n; ++i) {
            PALogRecord record;
            record.groupConference = QString::number(3000 + i % 20);
            record.groupName = QStringLiteral("Zone");
            record.action = i % 2 ? QStringLiteral("start") : QStringLiteral("stop");
            record.source = QStringLiteral("media");
            record.type = QStringLiteral("user");
            record.dateTime = QStringLiteral("2024-03-02 12:00:00");
            stored += log->insertLog(record) > 0;
        }
        if (!log->database().commit() || stored != n)
            failure = "event log records not stored";
    }
};

EventLog &eventLog()
{
    static EventLog log;
    return log;
}

// Page p of 50 from 100 000 records; arg 0: unfiltered, 1: one zone.
void BM_EventLogPage(benchmark::State &state)
{
    if (!BenchRun::ready(state, eventLog().failure))
        return;
    PALogDB &log = *eventLog().log;
    const int page = int(state.range(0));
    const QString conference = state.range(1) ? QStringLiteral("3005") : QString();
    for (auto _ : state)
        benchmark::DoNotOptimize(log.selectLogs(page * 50, 50, conference, QString(), QString()));
}
BENCHMARK(BM_EventLogPage)->Args({0, 0})->Args({1000, 0})->Args({0, 1})->Args({99, 1})->Unit(benchmark::kMicrosecond);

void BM_EventLogCount(benchmark::State &state)
{
    if (!BenchRun::ready(state, eventLog().failure))
        return;
    PALogDB &log = *eventLog().log;
    const QString conference = state.range(0) ? QStringLiteral("3005") : QString();
    for (auto _ : state)
        benchmark::DoNotOptimize(log.countLogs(conference, QString(), QString()));
}
BENCHMARK(BM_EventLogCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One folder with the two databases checked, a zone and a device, shared by
// every thread of the request figures below.
struct RequestDatabases {
    Folder folder;
    RDGroup group;
    std::string failure = folder.failure;
    RequestDatabases()
    {
        if (!failure.empty())
            return;
        VelmarDB db(true);
        failure = openFailure(db);
        if (!failure.empty())
            return;
        group = zone(1);
        group.id = db.insertGroup(group);
        if (db.insertDevice(QStringLiteral("speaker"), QStringLiteral("6101"), QStringLiteral("6101")) <= 0 || group.id <= 0) {
            failure = "the device or the zone was not stored";
            return;
        }
        PALogDB log(true);
        failure = openFailure(log);
    }
};

RequestDatabases &requestDatabases()
{
    static RequestDatabases databases;
    return databases;
}

// The event-log record of one zone start, as every writer (HTTP, sessions,
// schedules, prayers) writes it; threads write at once.
void BM_GroupLogRecord(benchmark::State &state)
{
    if (!BenchRun::ready(state, requestDatabases().failure))
        return;
    const RDGroup group = requestDatabases().group;
    for (auto _ : state)
        Velmar::writeGroupLog(group, QStringLiteral("start"), group.source, QStringLiteral("http"));
}
BENCHMARK(BM_GroupLogRecord)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A zone looked up by its number from a thread that holds no connection of
// its own (an HTTP or session thread).
void BM_ZoneLookupAwayFromTheSharedInstance(benchmark::State &state)
{
    if (!BenchRun::ready(state, requestDatabases().failure))
        return;
    const QString conference = requestDatabases().group.conference;
    for (auto _ : state) {
        VelmarDBGuard db(nullptr);
        benchmark::DoNotOptimize(db->selectGroupByConference(conference));
    }
}
BENCHMARK(BM_ZoneLookupAwayFromTheSharedInstance)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchRun::run(argc, argv, [] { eventLog().log.reset(); });
}
