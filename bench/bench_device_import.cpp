// Storing an imported list of 1,000 devices through the central object: the
// database rows and the switch's account files, in one transaction and one
// switch change, against adding the same devices one at a time.
//   build-rel/bin/bench/bench_device_import
#include "BenchQtMain.h"
#include "BenchSmoke.h"
#include "FSManager.h"
#include "RDDevice.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

namespace {

// The central object over a private database, with the switch manager
// writing into a private folder (the switch itself is not started).
class Installation
{
public:
    Installation()
    {
        m_oldDataDir = VDB::dataDir();
        // Without its folders the installation would land in the program's.
        if (!m_data.isValid() || !m_switch.isValid())
            return;
        VDB::setDataDir(m_data.path());
        {
            VelmarDB db(true);
            if (db.isOpen())
                db.checkUpgrade();
            if (!db.isOpen() || !db.errorText().isEmpty())
                return;
        }
        if (!QDir().mkpath(m_switch.path() + QStringLiteral("/conf/directory/default")))
            return;
        FSManager *fs = FSManager::createInstance();
        fs->setDirectory(m_switch.path());
        m_ok = Velmar::createInstance();
    }
    ~Installation()
    {
        Velmar::destroyInstance();
        FSManager::destroyInstance();
        VelmarDB::closeIdleConnections();
        VDB::setDataDir(m_oldDataDir);
    }
    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_data;
    QTemporaryDir m_switch;
    QString m_oldDataDir;
    bool m_ok = false;
};

QVector<RDDevice> importList()
{
    QVector<RDDevice> devices;
    for (int i = 0, n = BenchSmoke::size(1000, 20); i < n; ++i) {
        RDDevice d;
        d.number = QString::number(6000 + i);
        d.name = QStringLiteral("Speaker %1").arg(i);
        d.password = QStringLiteral("pw%1").arg(i);
        devices << d;
    }
    return devices;
}

// Times `store` on an installation emptied before each round, and counts
// the commits of the last round.
void runStoreRounds(benchmark::State &state, const std::function<int(Velmar *, const QVector<RDDevice> &)> &store)
{
    Installation installation;
    if (!installation.ok()) {
        state.SkipWithError("no central object (its folders or database could not be made)");
        return;
    }
    Velmar *velmar = Velmar::instance();
    const QVector<RDDevice> devices = importList();
    quint64 commits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        velmar->removeDevices(velmar->getDevices());
        const quint64 before = VelmarDB::commitCount();
        state.ResumeTiming();
        const int stored = store(velmar, devices);
        state.PauseTiming();
        commits = VelmarDB::commitCount() - before;
        if (!BenchRun::check(state, stored == devices.size(), "not every device was stored"))
            break;
        state.ResumeTiming();
    }
    state.counters["devices"] = devices.size();
    state.counters["transactions"] = double(commits);
    state.counters["reloads_pending"] = FSManager::instance()->isReloadPending() ? 1 : 0;
}

void BM_ImportDevices(benchmark::State &state)
{
    runStoreRounds(state, [](Velmar *velmar, const QVector<RDDevice> &devices) {
        return velmar->addDevices(devices).size();
    });
}
BENCHMARK(BM_ImportDevices)->Unit(benchmark::kMillisecond)->Iterations(BenchSmoke::count(5));

void BM_AddDevicesOneByOne(benchmark::State &state)
{
    runStoreRounds(state, [](Velmar *velmar, const QVector<RDDevice> &devices) {
        int stored = 0;
        for (const RDDevice &d : devices)
            stored += velmar->addDevice(d) > 0 ? 1 : 0;
        return stored;
    });
}
BENCHMARK(BM_AddDevicesOneByOne)->Unit(benchmark::kMillisecond)->Iterations(BenchSmoke::count(3));

// The database share of an import: the rows alone, in one transaction.
void BM_InsertDevicesDatabaseOnly(benchmark::State &state)
{
    QTemporaryDir data;
    if (!BenchRun::check(state, data.isValid(), "no temporary folder: " + data.errorString().toStdString()))
        return;
    const QString oldDataDir = VDB::dataDir();
    VDB::setDataDir(data.path());
    {
        VelmarDB db(true);
        if (db.isOpen())
            db.checkUpgrade();
        if (!BenchRun::check(state, db.isOpen() && db.errorText().isEmpty(),
                             "cannot open the database: " + db.errorText().toStdString())) {
            VDB::setDataDir(oldDataDir);
            return;
        }
        const QVector<RDDevice> devices = importList();
        for (auto _ : state) {
            state.PauseTiming();
            db.deleteDevices(db.selectDevices());
            state.ResumeTiming();
            if (!BenchRun::check(state, db.insertDevices(devices).size() == devices.size(),
                                 "not every device was stored"))
                break;
        }
        state.counters["devices"] = devices.size();
    }
    VDB::setDataDir(oldDataDir);
}
BENCHMARK(BM_InsertDevicesDatabaseOnly)->Unit(benchmark::kMillisecond)->Iterations(BenchSmoke::count(5));

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInQtApplication(argc, argv);
}
