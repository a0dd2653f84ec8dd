/*
 * Keeps the settings, devices and zones of one SQLite file in three tables, and reads and writes
 * them through one connection per VelmarDB, each call guarded by that instance's m_mutex.
 * Process-wide state ties the connections together: an open count and an import flag under one
 * gate mutex, a list of registered instances, a pool that lends connections and retires them by
 * epoch, and counters of data changes and commits that callers can poll. An import first waits for
 * the open count to reach zero, then replaces the file, then marks every registered connection to
 * reopen on its next reopenCheck and calls the reload handlers. Device and zone status comes from
 * callbacks set by the caller and is merged into each row read.
 */
#include "VelmarDB.h"

#include "VDBHelper.h"
#include "VDBLog.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QWaitCondition>
#include <QWriteLocker>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include <sqlite3.h>

namespace {

// The create statements serve both a fresh file and, with the drop statements below, the helper's
// upgrade, export and import, which always get the tables in the order conf, RDDevice, RDGroup.
const QString confCreateSql = QStringLiteral(
    "create table if not exists conf(id integer primary key autoincrement, K text, V text);");
const QString deviceCreateSql = QStringLiteral(
    "create table if not exists RDDevice(id integer primary key autoincrement, name text, number text unique, password text);");
const QString groupCreateSql = QStringLiteral(
    "create table if not exists RDGroup(id integer primary key autoincrement, sortIndex integer, volume integer, "
    "source text, name text, conference text unique, inputSipNumber text, inputSipPassword text, "
    "outputSipNumber text, outputSipPassword text, devices text, streamUrl text, audioType integer, audioId text, "
    "audioName text, priority interger, mediumLoopTimes integer, mediumLoopDuration integer, mediumLoopType text, "
    "medium text, sipTrunkEnable integer, sipTrunkServer text, sipTrunkPort text, sipTrunkNumber text, "
    "sipTrunkPassword text, sipTrunkName text, sipTrunkExpire text, scheduleEnable integer, scheduleRepeatType text, "
    "scheduleRepeatValue text, scheduleTime text, scheduleOperations text, rtpEnable integer, rtpUrl text, "
    "httpOutputEnable integer, prayLocation text, prayMethod integer, praySchool integer, "
    "prayLatitudeAdjustmentMethod integer, prayFiles text, backgroundType text, backgroundImage text, "
    "backgroundMainStream text, backgroundSubStream text);");
const QString confDropSql = QStringLiteral("drop table conf");
const QString deviceDropSql = QStringLiteral("drop table RDDevice");
const QString groupDropSql = QStringLiteral("drop table RDGroup");

// Every group column name but the first from RDGroupInfo's list; the insert and update statements
// below are built from it, so they follow the list without being edited by hand.
QStringList groupValueColumns()
{
    return RDGroupInfo::columnNames().mid(1);
}

const QString &groupInsertSql()
{
    // Built once on first use: for columns sortIndex,volume the result is insert into
    // RDGroup(sortIndex,volume) values(:sortIndex,:volume), each placeholder named after its
    // column so bindGroupAndExec can bind by field name.
    static const QString sql = [] {
        const QStringList columns = groupValueColumns();
        return QStringLiteral("insert into RDGroup(%1) values(:%2)")
            .arg(columns.join(QLatin1Char(',')), columns.join(QStringLiteral(",:")));
    }();
    return sql;
}

const QString &groupUpdateSql()
{
    // Built once: for columns sortIndex,volume it reads update RDGroup set
    // sortIndex=:sortIndex,volume=:volume where id=:id, and the id is bound separately when withId
    // is true.
    static const QString sql = [] {
        QStringList assignments;
        for (const QString &column : groupValueColumns())
            assignments << QStringLiteral("%1=:%1").arg(column);
        return QStringLiteral("update RDGroup set %1 where id=:id").arg(assignments.join(QLatin1Char(',')));
    }();
    return sql;
}

// Process-wide connection bookkeeping. The import flag and the open count
// change together under one mutex, so that no connection can open between
// an import's check for zero and its replacing the file.
QMutex &gateMutex()
{
    static QMutex mutex;
    return mutex;
}
// True for the whole of importDB; while it holds, open() refuses, and the constructor and reopen
// paths leave the connection closed.
bool s_importing = false;
// Open connections, under gateMutex(); `allClosed` is woken when the last
// one closes, for an import waiting to replace the file.
int s_openCount = 0;
QWaitCondition &allClosed()
{
    static QWaitCondition condition;
    return condition;
}
// Called once for each open that counted itself, whether that open then failed or the connection
// is now closing; the import waiting in importDB is woken only when the count lands on zero.
void connectionClosed()
{
    QMutexLocker gate(&gateMutex());
    if (--s_openCount == 0)
        allClosed().wakeAll();
}
// s_dataVersion moves on with every open, data write and import, so readers can tell their cached
// rows are stale; s_commits is only a tally of commits seen by the SQLite hook, hence the relaxed
// order.
std::atomic<quint64> s_dataVersion{0};
std::atomic<quint64> s_commits{0};

// Runs inside SQLite's commit on the committing connection's thread; it touches only an atomic, so
// it takes no lock.
int countCommit(void *)
{
    s_commits.fetch_add(1, std::memory_order_relaxed);
    return 0; // let the commit go ahead
}

// Every commit on the connection, explicit or a lone statement, is counted.
void watchCommits(const QSqlDatabase &db)
{
    // A database without an SQLite handle goes uncounted without error; the hook replaces any
    // commit hook set before on that handle.
    if (sqlite3 *connection = VDBHelper::sqliteHandle(db))
        sqlite3_commit_hook(connection, countCommit, nullptr);
}

QMutex &openDatabasesMutex()
{
    static QMutex mutex;
    return mutex;
}
// Every VelmarDB that importDB must close and later mark for reopening; pooled connections are
// added by borrowConnection and taken out by discardConnection.
QVector<VelmarDB *> &openDatabases()
{
    static QVector<VelmarDB *> list;
    return list;
}

// The kept connections: those waiting to be lent, and for each one lent the
// epoch it was lent in. A new data folder or a close of the idle ones starts
// a new epoch; a connection of an older epoch is closed when it comes back.
struct ConnectionPool
{
    // Guards idle, lent, epoch and dataDirGeneration together; no connection is opened or closed
    // while it is held.
    QMutex mutex;
    QVector<VelmarDB *> idle;
    QHash<VelmarDB *, quint64> lent;
    quint64 epoch = 0;
    // -1 matches no generation, so the first borrow starts a new epoch and adopts the current data
    // folder.
    int dataDirGeneration = -1;
};

ConnectionPool &pool()
{
    // Never destroyed: connections must not close after Qt's SQL registry
    // has gone at exit; shut-down closes them in order.
    static ConnectionPool *instance = new ConnectionPool;
    return *instance;
}

// Unregistered first, so a concurrent import no longer reaches this instance while it is being
// closed and deleted.
void discardConnection(VelmarDB *db)
{
    VelmarDB::unregisterDB(db);
    db->close();
    delete db;
}

QReadWriteLock &hookLock()
{
    // Recursive, so a thread that already holds it may take it again; importDB holds it for
    // reading while it calls the reload handlers.
    static QReadWriteLock lock(QReadWriteLock::Recursive);
    return lock;
}
// The status sources are read on every zone look-up, by many request threads
// at once: readers share this lock without queueing on a mutex, as they
// would on the recursive one above. A source never calls back in here.
std::shared_mutex &statusSourceLock()
{
    static std::shared_mutex lock;
    return lock;
}
VelmarDB::DeviceStatusSource s_deviceStatusSource;
VelmarDB::GroupStatusSource s_groupStatusSource;
VelmarDB::Notification s_dataReloaded;
VelmarDB::Notification s_configurationReload;

} // namespace

// During an import nothing is opened; the instance stays closed until reopenCheck or a later open
// finds the import over.
VelmarDB::VelmarDB(bool openNow)
{
    if (openNow && !isImporting())
        open(QString());
}

VelmarDB::~VelmarDB()
{
    close();
}

bool VelmarDB::isOpen()
{
    // An import may close this connection from its own thread.
    QMutexLocker lock(&m_mutex);
    return VDB::isOpen();
}

// Counts itself open under the gate before opening, so importDB, which reads the count under the
// same gate, never sees zero while this open is under way; a failed open gives the count back.
bool VelmarDB::open(const QString &connectionName)
{
    QMutexLocker lock(&m_mutex);
    if (isOpen())
        return true;
    {
        QMutexLocker gate(&gateMutex());
        if (s_importing) {
            setErrorText(QStringLiteral("the database is being imported"));
            return false;
        }
        ++s_openCount;
    }
    if (VDB::open(connectionName)) {
        // Each successful open moves the data version on, so rows cached before a reopen are read
        // again.
        markDataChanged();
        watchCommits(m_db);
        return true;
    }
    connectionClosed();
    return false;
}

void VelmarDB::close()
{
    QMutexLocker lock(&m_mutex);
    if (!isOpen())
        return;
    // The count drops only once the connection is really closed, so an import never replaces the
    // file under it.
    VDB::close();
    connectionClosed();
}

QString VelmarDB::version()
{
    return QStringLiteral("1.0.0");
}

QString VelmarDB::filePath()
{
    return dbFilePath();
}

// Each table is upgraded even when an earlier one failed, because the call stands before && and is
// never skipped; the result is true only if all three succeeded.
bool VelmarDB::upgradeTables(QSqlDatabase oldDb, QSqlDatabase newDb)
{
    bool complete = VDBHelper::upgradeTable(oldDb, newDb, confDropSql, confCreateSql, QStringLiteral("conf"));
    complete = VDBHelper::upgradeTable(oldDb, newDb, deviceDropSql, deviceCreateSql, QStringLiteral("RDDevice")) && complete;
    complete = VDBHelper::upgradeTable(oldDb, newDb, groupDropSql, groupCreateSql, QStringLiteral("RDGroup")) && complete;
    return complete;
}

QString VelmarDB::name()
{
    return QStringLiteral("velmar");
}

// Only a connection error marks the instance, and reopenCheck then closes and reopens it; other
// errors are logged and left to the caller's return value.
void VelmarDB::checkSqlQueryError(const QSqlQuery &query, const QString &statementText)
{
    const QSqlError error = query.lastError();
    VDB_LOG("VelmarDB::checkSqlQueryError", "query error %d, %s -> %s\n", int(error.type()),
            statementText.toUtf8().constData(), error.text().toUtf8().constData());
    if (error.type() == QSqlError::ConnectionError)
        m_state.store(StateConnectionError);
}

bool VelmarDB::execStatement(QSqlQuery &query, const QString &sql)
{
    if (!query.exec()) {
        checkSqlQueryError(query, sql);
        return false;
    }
    return true;
}

// ---- settings -------------------------------------------------------------

bool VelmarDB::readConfig(const QString &key, QString &value)
{
    // False when the key is absent, the statement cannot be prepared or the query fails; getConfig
    // and hasConfig read every one of these as a missing key.
    QMutexLocker lock(&m_mutex);
    const QString sql = QStringLiteral("select * from conf where K=:K");
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        return false;
    }
    query.bindValue(QStringLiteral(":K"), key);
    if (!execStatement(query, sql) || !query.next())
        return false;
    value = query.value(QStringLiteral("V")).toString();
    return true;
}

QString VelmarDB::getConfig(const QString &key, const QString &defaultValue)
{
    QString value;
    return readConfig(key, value) ? value : defaultValue;
}

bool VelmarDB::hasConfig(const QString &key)
{
    QString value;
    return readConfig(key, value);
}

bool VelmarDB::setConfig(const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    QString stored;
    // conf has no unique key on K, so this look-up is what keeps one row per key: an existing key
    // is updated, a new one inserted, with the check and the write under the same lock.
    const QString sql = readConfig(key, stored) ? QStringLiteral("update conf set V=:V where K=:K")
                                                : QStringLiteral("insert into conf(K,V) values(:K,:V)");
    return execUpdate(sql, {{QStringLiteral(":K"), key}, {QStringLiteral(":V"), value}});
}

bool VelmarDB::setConfigs(const QVector<QPair<QString, QString>> &values)
{
    QMutexLocker lock(&m_mutex);
    // An empty list succeeds without opening a transaction.
    if (values.isEmpty())
        return true;
    if (!m_db.transaction()) {
        VDB_LOG("VelmarDB::setConfigs", "no transaction: %s\n", m_db.lastError().text().toUtf8().constData());
        return false;
    }
    // All keys go in one transaction: the first failure rolls back every key set so far, so conf
    // ends up all or nothing.
    for (const auto &value : values) {
        if (!setConfig(value.first, value.second)) {
            m_db.rollback();
            return false;
        }
    }
    if (!m_db.commit()) {
        VDB_LOG("VelmarDB::setConfigs", "commit failed: %s\n", m_db.lastError().text().toUtf8().constData());
        // Rolled back so the connection is not left inside the failed transaction for its next
        // caller.
        m_db.rollback();
        return false;
    }
    return true;
}

bool VelmarDB::execUpdate(const QString &sql, const QVector<QPair<QString, QVariant>> &values)
{
    QMutexLocker lock(&m_mutex);
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        return false;
    }
    for (const auto &value : values)
        query.bindValue(value.first, value.second);
    return execStatement(query, sql);
}

bool VelmarDB::execDataUpdate(const QString &sql, const QVector<QPair<QString, QVariant>> &values)
{
    // The data version moves on even when the statement failed, so a reader at worst reads again
    // for nothing.
    const bool ok = execUpdate(sql, values);
    markDataChanged();
    return ok;
}

void VelmarDB::markDataChanged()
{
    s_dataVersion.fetch_add(1, std::memory_order_acq_rel);
}

quint64 VelmarDB::dataVersion()
{
    return s_dataVersion.load(std::memory_order_acquire);
}

// ---- devices --------------------------------------------------------------

int VelmarDB::insertDevice(const QString &name, const QString &number, const QString &password)
{
    QMutexLocker lock(&m_mutex);
    const QString sql = QStringLiteral("insert into RDDevice(name,number,password) values(:name,:number,:password)");
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        return 0;
    }
    query.bindValue(QStringLiteral(":name"), name);
    query.bindValue(QStringLiteral(":number"), number);
    query.bindValue(QStringLiteral(":password"), password);
    const bool ok = execStatement(query, sql);
    markDataChanged();
    // 0 stands for failure; rows read back are kept only when their id is above 0.
    return ok ? query.lastInsertId().toInt() : 0;
}

bool VelmarDB::updateDevice(int id, const QString &name, const QString &password)
{
    return execDataUpdate(QStringLiteral("update RDDevice set name=:name, password=:password where id=:id"),
                      {{QStringLiteral(":name"), name},
                       {QStringLiteral(":password"), password},
                       {QStringLiteral(":id"), id}});
}

bool VelmarDB::deleteDevice(int id)
{
    return execDataUpdate(QStringLiteral("delete from RDDevice where id=:id"), {{QStringLiteral(":id"), id}});
}

QVector<RDDevice> VelmarDB::insertDevices(const QVector<RDDevice> &devices)
{
    QMutexLocker lock(&m_mutex);
    QVector<RDDevice> stored;
    // An empty list returns at once with nothing logged; only a transaction that could not begin
    // is logged.
    if (devices.isEmpty() || !m_db.transaction()) {
        if (!devices.isEmpty())
            VDB_LOG("VelmarDB::insertDevices", "no transaction: %s\n", m_db.lastError().text().toUtf8().constData());
        return stored;
    }
    const QString sql = QStringLiteral("insert into RDDevice(name,number,password) values(:name,:number,:password)");
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        m_db.rollback();
        return stored;
    }
    QSet<QString> numbers;
    for (const RDDevice &device : devices) {
        // The unique number column refuses a stored number; a repeat within
        // the list is left out before it reaches the table.
        if (numbers.contains(device.number))
            continue;
        numbers.insert(device.number);
        query.bindValue(QStringLiteral(":name"), device.name);
        query.bindValue(QStringLiteral(":number"), device.number);
        query.bindValue(QStringLiteral(":password"), device.password);
        // A row the table refuses, such as a number already stored, is skipped and left out of the
        // result while the others still go in.
        if (!query.exec())
            continue;
        RDDevice row = device;
        row.id = query.lastInsertId().toInt();
        stored.append(row);
    }
    // A failed commit loses every insert, so an empty list is returned even for rows that were
    // inserted before it.
    if (!m_db.commit()) {
        VDB_LOG("VelmarDB::insertDevices", "commit failed: %s\n", m_db.lastError().text().toUtf8().constData());
        m_db.rollback();
        return {};
    }
    markDataChanged();
    return stored;
}

QVector<RDDevice> VelmarDB::deleteDevices(const QVector<RDDevice> &devices)
{
    QMutexLocker lock(&m_mutex);
    QVector<RDDevice> deleted;
    if (devices.isEmpty() || !m_db.transaction())
        return deleted;
    const QString sql = QStringLiteral("delete from RDDevice where id=:id");
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        m_db.rollback();
        return deleted;
    }
    for (const RDDevice &device : devices) {
        query.bindValue(QStringLiteral(":id"), device.id);
        // Only rows that were really there are reported: an id already gone deletes nothing and is
        // left out.
        if (query.exec() && query.numRowsAffected() > 0)
            deleted.append(device);
    }
    if (!m_db.commit()) {
        m_db.rollback();
        return {};
    }
    markDataChanged();
    return deleted;
}

QVector<RDDevice> VelmarDB::selectDevicesWithStatus(const QMap<QString, QString> &statusMap)
{
    QMutexLocker lock(&m_mutex);
    QVector<RDDevice> devices;
    const QString sql = QStringLiteral("select * from RDDevice");
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        return devices;
    }
    if (!execStatement(query, sql))
        return devices;
    // Column positions are looked up once from the record, not again for each row.
    const QVector<int> indexes = RDDeviceInfo::columnIndexes(query.record());
    while (query.next()) {
        const RDDeviceInfo info(query, indexes);
        // Status is looked up by device number, and a device missing from the map shows as none;
        // rows with an id of 0 or less are dropped.
        if (info.id > 0)
            devices.append(RDDevice(info, statusMap.value(info.number, QStringLiteral("none"))));
    }
    // An error part-way through reading returns nothing rather than a partial list.
    if (query.lastError().isValid()) {
        checkSqlQueryError(query, sql);
        return QVector<RDDevice>();
    }
    sortDevices(devices);
    return devices;
}

QVector<RDDevice> VelmarDB::selectDevices()
{
    // The status map is taken from the caller's source under its shared lock, before the query
    // runs.
    return selectDevicesWithStatus(currentDeviceStatus());
}

// ---- zones ----------------------------------------------------------------

bool VelmarDB::bindGroupAndExec(const QString &sql, const RDGroup &group, bool withId, int *newId)
{
    QMutexLocker lock(&m_mutex);
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        return false;
    }
// Binds each group field to the placeholder of its own name, for example group.volume to :volume;
// every placeholder of groupInsertSql and groupUpdateSql is filled here by name.
#define RD_BIND(kind, field) query.bindValue(QStringLiteral(":" #field), group.field);
    RD_GROUP_COLUMNS(RD_BIND)
#undef RD_BIND
    if (withId)
        query.bindValue(QStringLiteral(":id"), group.id);
    const bool ok = execStatement(query, sql);
    // The data version moves on before the failure check, as in execDataUpdate.
    markDataChanged();
    if (!ok)
        return false;
    if (newId)
        *newId = query.lastInsertId().toInt();
    return true;
}

int VelmarDB::insertGroup(const RDGroup &group)
{
    int id = 0;
    // 0 means the insert failed.
    return bindGroupAndExec(groupInsertSql(), group, false, &id) ? id : 0;
}

bool VelmarDB::updateGroup(const RDGroup &group)
{
    return bindGroupAndExec(groupUpdateSql(), group, true, nullptr);
}

bool VelmarDB::updateGroupBackground(const RDGroup &group)
{
    return execDataUpdate(QStringLiteral("update RDGroup set backgroundType=:backgroundType,backgroundImage=:backgroundImage,"
                                     "backgroundMainStream=:backgroundMainStream,backgroundSubStream=:backgroundSubStream "
                                     "where id=:id"),
                      {{QStringLiteral(":backgroundType"), group.backgroundType},
                       {QStringLiteral(":backgroundImage"), group.backgroundImage},
                       {QStringLiteral(":backgroundMainStream"), group.backgroundMainStream},
                       {QStringLiteral(":backgroundSubStream"), group.backgroundSubStream},
                       {QStringLiteral(":id"), group.id}});
}

bool VelmarDB::updateGroupSortIndex(const RDGroup &group)
{
    return execDataUpdate(QStringLiteral("update RDGroup set sortIndex=:sortIndex where id=:id"),
                      {{QStringLiteral(":sortIndex"), group.sortIndex}, {QStringLiteral(":id"), group.id}});
}

bool VelmarDB::updateGroupVolume(const RDGroup &group)
{
    return execDataUpdate(QStringLiteral("update RDGroup set volume=:volume where id=:id"),
                      {{QStringLiteral(":volume"), group.volume}, {QStringLiteral(":id"), group.id}});
}

bool VelmarDB::deleteGroup(const RDGroup &group)
{
    return execDataUpdate(QStringLiteral("delete from RDGroup where id=:id"), {{QStringLiteral(":id"), group.id}});
}

QVector<RDGroup> VelmarDB::readGroups(const QString &sql, const QString &bindName, const QVariant &bindValue)
{
    QMutexLocker lock(&m_mutex);
    QVector<RDGroup> groups;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        checkSqlQueryError(query, sql);
        return groups;
    }
    if (!bindName.isEmpty())
        query.bindValue(bindName, bindValue);
    if (!execStatement(query, sql))
        return groups;
    // Group status is keyed by conference number, and a zone the source does not know gets a
    // default RDGroupStatus; rows come back in table order, and only selectGroups sorts them.
    const QMap<QString, RDGroupStatus> status = currentGroupStatus();
    const QVector<int> indexes = RDGroupInfo::columnIndexes(query.record());
    while (query.next()) {
        const RDGroupInfo info(query, indexes);
        if (info.id > 0)
            groups.append(RDGroup(info, status.value(info.conference, RDGroupStatus())));
    }
    if (query.lastError().isValid()) {
        checkSqlQueryError(query, sql);
        return QVector<RDGroup>();
    }
    return groups;
}

QVector<RDGroup> VelmarDB::selectGroups()
{
    QVector<RDGroup> groups = readGroups(QStringLiteral("select * from RDGroup"), QString(), QVariant());
    sortGroups(groups);
    return groups;
}

RDGroup VelmarDB::selectGroupById(int id)
{
    const QVector<RDGroup> groups =
        readGroups(QStringLiteral("select * from RDGroup where id=:id"), QStringLiteral(":id"), id);
    // No match yields a default-built RDGroup rather than an error.
    return groups.isEmpty() ? RDGroup() : groups.first();
}

RDGroup VelmarDB::selectGroupByConference(const QString &conference)
{
    const QVector<RDGroup> groups = readGroups(QStringLiteral("select * from RDGroup where conference=:conference"),
                                               QStringLiteral(":conference"), conference);
    return groups.isEmpty() ? RDGroup() : groups.first();
}

// ---- conference numbers, order, start-up -----------------------------------

QString VelmarDB::nextConference()
{
    // Conference numbers run from 3000 to 3999 and the lowest free one is returned: with 3000 and
    // 3002 taken the answer is 3001. An empty string means all 1000 are in use.
    const QVector<RDGroup> groups = selectGroups();
    if (groups.isEmpty())
        return QStringLiteral("3000");
    QSet<QString> taken;
    for (const RDGroup &group : groups)
        taken.insert(group.conference);
    for (int n = 3000; n <= 3999; ++n) {
        const QString candidate = QString::number(n);
        if (!taken.contains(candidate))
            return candidate;
    }
    return QString();
}

bool VelmarDB::isValidConference(const QString &text)
{
    // Exactly four characters and a value in range: 03000 fails on length, 0300 on range, and 3a00
    // parses to 0 and also fails on range.
    if (text.size() != 4)
        return false;
    const int value = text.toInt(nullptr, 10);
    return value >= 3000 && value <= 3999;
}

void VelmarDB::fillSipNumbers(RDGroup &group)
{
    if (!isValidConference(group.conference))
        return;
    // The SIP numbers come from the conference: 3005 gives input 4005 and output 5005, each with a
    // password equal to its number. An invalid conference leaves them as they were.
    const int conference = group.conference.toInt(nullptr, 10);
    group.inputSipNumber = QString::number(conference + 1000);
    group.inputSipPassword = group.inputSipNumber;
    group.outputSipNumber = QString::number(conference + 2000);
    group.outputSipPassword = group.outputSipNumber;
}

void VelmarDB::createDefaultGroup()
{
    // Called again once any zone exists, it does nothing.
    if (!selectGroups().isEmpty())
        return;
    RDGroup group;
    group.conference = nextConference();
    group.volume = 0;
    group.source = QStringLiteral("media");
    group.mediumLoopType = QStringLiteral("list");
    fillSipNumbers(group);
    insertGroup(group);
}

void VelmarDB::sortDevices(QVector<RDDevice> &devices)
{
    // Numbers compare as text, so 10 sorts before 9; the stable sort keeps equal numbers in read
    // order.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const RDDevice &a, const RDDevice &b) { return a.number < b.number; });
}

void VelmarDB::sortGroups(QVector<RDGroup> &groups)
{
    // Higher sortIndex first, then lower id: sortIndex 5 with id 7 comes before sortIndex 5 with
    // id 9, and both come before sortIndex 2.
    std::stable_sort(groups.begin(), groups.end(), [](const RDGroup &a, const RDGroup &b) {
        if (a.sortIndex != b.sortIndex)
            return a.sortIndex > b.sortIndex;
        return a.id < b.id;
    });
}

QString VelmarDB::dbFilePath()
{
    return dataFilePath(dbFileName());
}

QString VelmarDB::dbFileName()
{
    return QStringLiteral("velmar.db");
}

// ---- shared instances, export and import -----------------------------------

void VelmarDB::registerDB(VelmarDB *db)
{
    // Removed before it is appended, so an instance is listed once however often it registers.
    QMutexLocker lock(&openDatabasesMutex());
    openDatabases().removeAll(db);
    openDatabases().append(db);
}

void VelmarDB::unregisterDB(VelmarDB *db)
{
    QMutexLocker lock(&openDatabasesMutex());
    openDatabases().removeOne(db);
}

bool VelmarDB::isRegistered(VelmarDB *db)
{
    QMutexLocker lock(&openDatabasesMutex());
    return openDatabases().contains(db);
}

void VelmarDB::reopenCheck()
{
    QMutexLocker lock(&m_mutex);
    const int state = m_state.load();
    // Only a connection error or the end of an import brings a reopen, under the same connection
    // name. While an import runs the connection stays closed and the state still returns to
    // normal; borrowConnection's own check opens it later.
    if (state != StateConnectionError && state != StateReopenAfterImport)
        return;
    const QString name = m_connectionName;
    close();
    if (!isImporting())
        open(name);
    m_state.store(StateNormal);
}

bool VelmarDB::reopenIfNeeded()
{
    reopenCheck();
    return isOpen();
}

bool VelmarDB::isImporting()
{
    QMutexLocker gate(&gateMutex());
    return s_importing;
}

quint64 VelmarDB::commitCount()
{
    return s_commits.load();
}

int VelmarDB::openConnectionCount()
{
    QMutexLocker gate(&gateMutex());
    return s_openCount;
}

VelmarDB *VelmarDB::borrowConnection()
{
    ConnectionPool &kept = pool();
    VelmarDB *db = nullptr;
    QVector<VelmarDB *> stale;
    int generation = 0;
    {
        QMutexLocker lock(&kept.mutex);
        generation = VDB::dataDirGeneration();
        // A change of data folder starts a new epoch: the idle connections are taken out to be
        // closed, and any lent one is discarded when it comes back because its epoch no longer
        // matches.
        if (kept.dataDirGeneration != generation) {
            kept.dataDirGeneration = generation;
            ++kept.epoch;
            stale.swap(kept.idle);
        }
        if (!kept.idle.isEmpty()) {
            // The connection returned last is lent first.
            db = kept.idle.takeLast();
            kept.lent.insert(db, kept.epoch);
        }
    }
    // Closed after the pool lock is let go, so other borrowers are not held up by it.
    for (VelmarDB *old : stale)
        discardConnection(old);
    if (!db) {
        // Opened outside the pool's lock: a new connection may wait for the
        // file. During an import it starts closed and opens on a later loan.
        db = new VelmarDB(true);
        registerDB(db);
        QMutexLocker lock(&kept.mutex);
        // Opened on a folder that has been left meanwhile: not kept.
        kept.lent.insert(db, kept.dataDirGeneration == generation ? kept.epoch : ~quint64(0));
    }
    // Clears a connection error or a pending reopen left by an import before the connection is
    // handed out.
    db->reopenCheck();
    // Made while an import ran, it was not yet registered when the import
    // marked the connections for reopening.
    if (!db->isOpen() && !isImporting()) {
        const QString name = db->connectionName();
        db->open(name);
    }
    // The caller hands it back through returnConnection; it may still be closed while an import
    // runs.
    return db;
}

void VelmarDB::returnConnection(VelmarDB *db)
{
    if (!db)
        return;
    ConnectionPool &kept = pool();
    {
        QMutexLocker lock(&kept.mutex);
        const auto it = kept.lent.find(db);
        // A connection the pool did not lend is left untouched, as is a second return of the same
        // one.
        if (it == kept.lent.end())
            return;
        // Kept only if it was lent in the current epoch and the data folder has not changed since:
        // lent in epoch 3 and returned after closeIdleConnections moved the epoch to 4, it is
        // discarded. One lent with epoch ~0 never matches.
        const bool current = it.value() == kept.epoch && kept.dataDirGeneration == VDB::dataDirGeneration();
        kept.lent.erase(it);
        if (current) {
            kept.idle.append(db);
            return;
        }
    }
    discardConnection(db);
}

void VelmarDB::closeIdleConnections()
{
    ConnectionPool &kept = pool();
    QVector<VelmarDB *> idle;
    {
        QMutexLocker lock(&kept.mutex);
        // Moving the epoch on also retires every connection now lent, since each is closed when it
        // comes back.
        ++kept.epoch;
        idle.swap(kept.idle);
    }
    for (VelmarDB *db : idle)
        discardConnection(db);
}

void VelmarDB::closeKeptConnections()
{
    closeIdleConnections();
}

bool VelmarDB::exportDB(const QString &destination)
{
    // The copy reads through SQLite and would see the log as well; emptied
    // first, the file on disk is whole at the moment of the export too.
    VelmarDB *live = borrowConnection();
    if (!live->checkpoint())
        VDB_LOG("VelmarDB::exportDB", "%s -> exported without emptying the write-ahead log first\n",
                destination.toUtf8().constData());
    returnConnection(live);
    const QVector<QString> drops = VDBHelper::makeList(confDropSql, deviceDropSql, groupDropSql);
    const QVector<QString> creates = VDBHelper::makeList(confCreateSql, deviceCreateSql, groupCreateSql);
    const QVector<QString> tables =
        VDBHelper::makeList(QStringLiteral("conf"), QStringLiteral("RDDevice"), QStringLiteral("RDGroup"));
    return VDBHelper::exportDatabase(dbFilePath(), destination, drops, creates, tables,
                                     QStringLiteral("velmar"), QStringLiteral("1.0.0"));
}

bool VelmarDB::importDB(const QString &source, int waitMs)
{
    {
        QMutexLocker gate(&gateMutex());
        // Set first, so no new connection opens while the registered ones are being closed.
        s_importing = true;
    }
    {
        QMutexLocker lock(&openDatabasesMutex());
        for (VelmarDB *db : openDatabases()) {
            // Taking each instance's own lock lets a call in progress on it finish before it is
            // closed.
            QMutexLocker instance(&db->m_mutex);
            db->close();
            db->m_state.store(StateClosedForImport);
        }
    }

    // The file may only be replaced once no connection is open on it: on
    // Linux a connection would go on writing to the replaced file.
    int stillOpen;
    {
        const QDeadlineTimer deadline(waitMs);
        QMutexLocker gate(&gateMutex());
        // Waits again after a wake while connections remain; it stops when the count reaches zero
        // or the deadline passes and wait returns false, so a waitMs of 0 checks once without
        // waiting.
        while (s_openCount > 0 && allClosed().wait(&gateMutex(), deadline)) {
        }
        stillOpen = s_openCount;
    }
    bool result = false;
    // If any connection is still open once the wait ends, the import is refused and the file is
    // left as it was.
    if (stillOpen > 0) {
        VDB_LOG("VelmarDB::importDB", "%s -> %d connections still open; import refused\n",
                source.toUtf8().constData(), stillOpen);
    } else {
        const QVector<QString> drops = VDBHelper::makeList(confDropSql, deviceDropSql, groupDropSql);
        const QVector<QString> creates = VDBHelper::makeList(confCreateSql, deviceCreateSql, groupCreateSql);
        const QVector<QString> tables =
            VDBHelper::makeList(QStringLiteral("conf"), QStringLiteral("RDDevice"), QStringLiteral("RDGroup"));
        result = VDBHelper::importDatabase(source, dbFilePath(), drops, creates, tables, QStringLiteral("velmar"),
                                           QStringLiteral("1.0.0"));
    }

    // Whether or not the file was replaced, the data version moves on and every registered
    // connection is marked to reopen, so readers fetch again and the connections closed above come
    // back.
    markDataChanged();
    {
        QMutexLocker gate(&gateMutex());
        s_importing = false;
    }
    {
        QMutexLocker lock(&openDatabasesMutex());
        for (VelmarDB *db : openDatabases())
            db->m_state.store(StateReopenAfterImport);
    }
    {
        // The handlers run under the read lock, so a setter cannot swap them in the middle of a
        // call.
        QReadLocker lock(&hookLock());
        if (s_dataReloaded)
            s_dataReloaded();
        if (s_configurationReload)
            s_configurationReload();
    }
    return result;
}

void VelmarDB::setDeviceStatusSource(const DeviceStatusSource &source)
{
    // Written under the exclusive lock while readers hold it shared, so a source is never replaced
    // while it runs.
    std::unique_lock<std::shared_mutex> lock(statusSourceLock());
    s_deviceStatusSource = source;
}

void VelmarDB::setGroupStatusSource(const GroupStatusSource &source)
{
    std::unique_lock<std::shared_mutex> lock(statusSourceLock());
    s_groupStatusSource = source;
}

void VelmarDB::setDataReloadedHandler(const Notification &handler)
{
    QWriteLocker lock(&hookLock());
    s_dataReloaded = handler;
}

void VelmarDB::setConfigurationReloadHandler(const Notification &handler)
{
    QWriteLocker lock(&hookLock());
    s_configurationReload = handler;
}

QMap<QString, QString> VelmarDB::currentDeviceStatus()
{
    std::shared_lock<std::shared_mutex> lock(statusSourceLock());
    // With no source set, the map is empty and selectDevices shows every device as none.
    return s_deviceStatusSource ? s_deviceStatusSource() : QMap<QString, QString>();
}

QMap<QString, RDGroupStatus> VelmarDB::currentGroupStatus()
{
    std::shared_lock<std::shared_mutex> lock(statusSourceLock());
    // With no source set, every zone gets a default status.
    return s_groupStatusSource ? s_groupStatusSource() : QMap<QString, RDGroupStatus>();
}
