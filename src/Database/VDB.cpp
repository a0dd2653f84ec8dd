#include "VDB.h"

#include "VDBHelper.h"
#include "VDBLog.h"

#include "VDBWriteTurns.h"

#include "PlatformCopyOnWrite.h"
#include "PlatformFileSpace.h"
#include "PlatformFileSync.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <memory>
#include <random>

#include <sqlite3.h>

namespace {

QMutex &dataDirMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &dataDirOverride()
{
    static QString folder;
    return folder;
}

QAtomicInt &busyTimeoutMs()
{
    static QAtomicInt milliseconds(5000);
    return milliseconds;
}

QAtomicInt s_dataDirGeneration;

QString connectOptions()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs().loadAcquire());
}

// The journal of a file is chosen by its disk. Write-ahead logging: a record
// costs one append to the "-wal" file, and readers never wait for the
// writer; synchronous=NORMAL syncs the log at checkpoints only: a crash of
// the program loses no committed record, a power cut may undo the last few,
// and the file stays consistent either way. But the log's index is shared
// through a file mapped in memory ("-shm"), and on a disk that copies on
// write every write into a mapped page takes a new block: with none left the
// kernel ends the program (SIGBUS) where a write call answers "database or
// disk is full". There the file keeps a rollback journal, emptied after each
// commit, and full syncing: the journal is synced before the file changes
// and the file before the journal is let go, so a power cut loses nothing
// committed and leaves the file whole (NORMAL could damage it).
// The write-ahead mode is stored in the file; a rollback journal's kind and
// synchronous belong to the connection, and a connection on a file with a
// rollback journal always syncs fully.
//
// `choose`: the file gets the journal of its disk. Otherwise a file in the
// write-ahead mode stays in it, except on a disk that copies on write: every
// connection there takes the rollback journal, and a file found in the
// write-ahead mode leaves it at once (which takes the only connection).
// False when the file has not the journal its disk wants, or the syncing
// could not be set; `why` is set where the file was to get that journal (a
// file that cannot be read at all is told of by the version check).
bool applyDurability(QSqlDatabase db, const QString &path, bool choose, QString &why)
{
    const bool copies = Platform::copiesOnWrite(path);
    const QString wanted = copies ? QStringLiteral("truncate") : QStringLiteral("wal");
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next()) {
        if (choose)
            why = QStringLiteral("journal_mode: ") + query.lastError().text();
        return false;
    }
    QString mode = query.value(0).toString().toLower();
    const bool mustChange = choose || copies;
    QString refused;
    if (mustChange && mode != wanted) {
        if (query.exec(QStringLiteral("PRAGMA journal_mode=") + wanted) && query.next())
            mode = query.value(0).toString().toLower();
        else
            refused = query.lastError().text();
    }
    query.finish();
    const bool wal = mode == QLatin1String("wal");
    if (!query.exec(wal ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=FULL"))) {
        if (mustChange)
            why = QStringLiteral("synchronous: ") + query.lastError().text();
        return false;
    }
    if (mustChange && mode != wanted) {
        why = QStringLiteral("journal_mode stays %1").arg(mode);
        if (!refused.isEmpty())
            why += QStringLiteral(" (%1)").arg(refused);
        if (copies && wal)
            why += QStringLiteral(" on a disk that copies on write, where a full disk ends the program");
        return false;
    }
    return true;
}

// Damage is what SQLite says of the file's content. A busy lock, a disk that
// cannot be read or a file that cannot be opened says nothing about the
// content: such a file is left where it is.
bool isDamage(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB);
}

// SQLite must write before it can read the file through a read-only
// connection: a journal to play back or a write-ahead log's index to rebuild
// (SQLITE_READONLY), or a file in the write-ahead mode whose folder cannot
// take its shared-memory index, as a folder that turned read-only
// (SQLITE_CANTOPEN).
bool isReadOnlyRefusal(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == SQLITE_READONLY || code == SQLITE_CANTOPEN);
}

// The integrity check reports a page it could not fetch as a row
// "Page N: unable to get the page. error code=C". A code other than damage
// (a disk I/O error, a lock, no memory) means the page could not be read,
// not that it is wrong. The first such line; empty when there is none.
QString unreadPage(const QStringList &rows)
{
    static const QRegularExpression pattern(QStringLiteral("error code=(\\d+)"));
    for (const QString &row : rows) {
        // One row may hold several findings, a line each.
        for (const QString &line : row.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = pattern.match(line);
            if (!match.hasMatch())
                continue;
            const int code = match.captured(1).toInt() & 0xff;
            if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB)
                return line.trimmed();
        }
    }
    return QString();
}

// The connections of the file checks under way, so that an interrupt
// reaches them. A connection leaves the set before it closes: the interrupt
// never meets a closed one.
struct CheckConnections
{
    QMutex mutex;
    bool interrupted = false;
    QSet<sqlite3 *> open;
};

CheckConnections &checkConnections()
{
    static CheckConnections checks;
    return checks;
}

// Logs a check's reason for `path` when it is not the one logged last for
// that file; an empty reason (the file is sound) is never logged and makes
// the next failure count as new.
void logCheckReason(const QString &path, const QString &reason)
{
    static QMutex mutex;
    static QHash<QString, QString> lastLogged;
    {
        QMutexLocker lock(&mutex);
        if (lastLogged.value(path) == reason)
            return;
        if (reason.isEmpty())
            lastLogged.remove(path);
        else
            lastLogged.insert(path, reason);
    }
    if (!reason.isEmpty())
        VDB_LOG("VDB::checkFile", "%s\n", reason.toUtf8().constData());
}

const char kInterrupted[] = "the check was interrupted";

// The side files SQLite may keep beside a database file: the write-ahead log
// first, the shared-memory index last (it only describes the log).
const char *const kSideSuffixes[] = {"-wal", "-journal", "-shm"};

// The private copy of a file that SQLite must write before it can read it,
// checked in its place, with what the file and its logs were when it was
// copied. A file that cannot be read waits for a retry every few seconds; an
// unchanged one is not copied again for each.
struct CheckCopy
{
    explicit CheckCopy(const QString &base)
        : dir(base + QStringLiteral("/velmar-check-XXXXXX"))
    {
    }
    QTemporaryDir dir;
    QString file;
    QStringList signature;
};

struct CheckCopies
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<CheckCopy>> kept;
};

CheckCopies &checkCopies()
{
    static CheckCopies copies;
    return copies;
}

// What the file at `path` and those of its side files a check copies are:
// length and times of each, or that it is missing.
QStringList copySignature(const QString &path, const QStringList &suffixes)
{
    QStringList signature;
    for (const QString &suffix : suffixes) {
        const QFileInfo file(path + suffix);
        signature << (file.exists() ? QStringLiteral("%1 %2 %3")
                                          .arg(file.size())
                                          .arg(file.lastModified().toMSecsSinceEpoch())
                                          .arg(file.metadataChangeTime().toMSecsSinceEpoch())
                                    : QStringLiteral("-"));
    }
    return signature;
}

// A private copy of the file at `path` with its logs (not its shared-memory
// index, which SQLite rebuilds), for a check that may write: the copy kept
// from an earlier check when the files have not changed since, else a new
// one. Null with `why` set when it could not be made.
std::shared_ptr<CheckCopy> checkCopyOf(const QString &path, QString *why)
{
    const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")};
    const QStringList signature = copySignature(path, suffixes);
    CheckCopies &copies = checkCopies();
    {
        QMutexLocker lock(&copies.mutex);
        const std::shared_ptr<CheckCopy> kept = copies.kept.take(path);
        if (kept && kept->signature == signature) {
            copies.kept.insert(path, kept);
            return kept;
        }
    }
    // In the temporary folder; where that has no room (it is often on the
    // database's own disk, full when a commit cut short left a journal to
    // play back), in memory: a start must not wait for room to read a file.
    std::shared_ptr<CheckCopy> copy;
    QStringList bases;
    for (const QString &base : {QDir::tempPath(), Platform::memoryFolder()}) {
        if (!base.isEmpty() && !bases.contains(base))
            bases << base;
    }
    for (const QString &base : bases) {
        auto tried = std::make_shared<CheckCopy>(base);
        if (!tried->dir.isValid()) {
            *why = QStringLiteral("no private folder for the check: ") + tried->dir.errorString();
            continue;
        }
        tried->file = tried->dir.path() + QLatin1Char('/') + QFileInfo(path).fileName();
        bool copied = true;
        for (const QString &suffix : suffixes) {
            if (QFileInfo::exists(path + suffix) && !QFile::copy(path + suffix, tried->file + suffix)) {
                *why = QStringLiteral("cannot copy %1 for the check").arg(path + suffix);
                copied = false;
                break;
            }
        }
        if (copied) {
            copy = tried;
            break;
        }
    }
    if (!copy)
        return nullptr;
    why->clear();
    copy->signature = signature;
    // One that changed while it was copied is copied again at the next check.
    if (copySignature(path, suffixes) == signature) {
        QMutexLocker lock(&copies.mutex);
        copies.kept.insert(path, copy);
    }
    return copy;
}

// Beside the live file while its set-aside is under way: the name chosen.
const char kSettingAsideSuffix[] = ".setting-aside";
// Beside a set-aside once the operator was told of it.
const char kToldSuffix[] = ".told";

// The set-aside names of the file named `fileName`, without side files.
QRegularExpression setAsideName(const QString &fileName)
{
    return QRegularExpression(QStringLiteral("^%1\\.damaged-\\d{8}-\\d{6}(-\\d+)?$")
                                  .arg(QRegularExpression::escape(fileName)));
}

// Where the files of the database at `path` are after a set-aside to
// `aside` stopped for `why`; `inTheWay` is the file under a name the
// set-aside needs, when that is why.
VDB::SetAsideState setAsideStateOf(const QString &path, const QString &aside, const QString &why,
                                   const QString &inTheWay)
{
    VDB::SetAsideState state;
    state.file = path;
    state.aside = aside;
    state.why = why;
    state.inTheWay = inTheWay;
    QStringList suffixes = {QString()};
    for (const char *suffix : kSideSuffixes)
        suffixes << QLatin1String(suffix);
    for (const QString &suffix : suffixes) {
        if (QFileInfo::exists(aside + suffix) && aside + suffix != inTheWay)
            state.moved << aside + suffix;
        if (QFileInfo::exists(path + suffix))
            state.notMoved << path + suffix;
    }
    state.folderNotWritable = inTheWay.isEmpty() && !QFileInfo(QFileInfo(path).absolutePath()).isWritable();
    return state;
}

// Makes the renames and removals in the folder of `path` durable.
void syncFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!Platform::syncToDisk(folder))
        VDB_LOG("VDB::syncFolder", "cannot sync the folder %s\n", folder.toUtf8().constData());
}

// Writes `bytes` as the whole file at `path` and syncs it and its folder.
// False with `why` set when it failed; no part-written file is left.
bool writeDurably(const QString &path, const QByteArray &bytes, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = file.errorString();
        return false;
    }
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    if (!written)
        *why = file.errorString();
    file.close();
    if (written && !Platform::syncToDisk(path))
        *why = QStringLiteral("the disk did not take it");
    else if (written) {
        syncFolderOf(path);
        return true;
    }
    QFile::remove(path);
    return false;
}

} // namespace

VDB::VDB() = default;

VDB::~VDB() = default;

bool VDB::isOpen()
{
    return m_db.isOpen();
}

bool VDB::open(const QString &connectionName)
{
    if (isOpen())
        return true;
    m_dbPath = filePath();
    m_connectionName = connectionName.isEmpty() ? createConnectionName() : connectionName;

    // An SQLite file in a folder we cannot write would open, but every
    // change would fail; report it here instead of losing changes later.
    const QFileInfo file(m_dbPath);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir() || !folder.isWritable() || (file.exists() && !file.isWritable())) {
        setErrorText(QStringLiteral("database %1 is not writable").arg(m_dbPath));
        VDB_LOG("VDB::open", "%s\n", m_errorText.toUtf8().constData());
        return false;
    }

    // Through the turns of the process's writers (see VDBWriteTurns).
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(VDBWriteTurns::uri(m_dbPath));
    m_db.setConnectOptions(connectOptions() + QStringLiteral(";QSQLITE_OPEN_URI"));
    // A file that exists is put in the write-ahead mode by the version check
    // only, once it is known to be ours and current: an unreadable or newer
    // file keeps its mode. On a disk that copies on write every connection
    // takes the rollback journal at once, and a file found in the
    // write-ahead mode leaves it.
    const bool fresh = !file.exists() || file.size() == 0;
    if (m_db.open()) {
        m_errorText.clear();
        if (!VDBWriteTurns::attach(VDBHelper::sqliteHandle(m_db), busyTimeout()))
            VDB_LOG("VDB::open", "%s: its writers wait without turns\n", m_dbPath.toUtf8().constData());
        QString why;
        if (!applyDurability(m_db, m_dbPath, fresh, why) && !why.isEmpty())
            VDB_LOG("VDB::open", "%s: %s\n", m_dbPath.toUtf8().constData(), why.toUtf8().constData());
        return true;
    }
    setErrorText(QStringLiteral("cannot open %1: %2").arg(m_dbPath, m_db.lastError().text()));
    VDB_LOG("VDB::open", "%s\n", m_errorText.toUtf8().constData());
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    return false;
}

void VDB::close()
{
    if (!m_db.isOpen())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString VDB::name()
{
    return QStringLiteral("TABLE");
}

QString VDB::backupFilePath(const QString &oldVersion)
{
    const QString suffix = oldVersion.isEmpty() ? QStringLiteral("bak")
                                                : QStringLiteral("%1.bak").arg(oldVersion);
    return QStringLiteral("%1.%2").arg(filePath(), suffix);
}

bool VDB::checkUpgrade()
{
    m_errorText.clear();
    if (!isOpen()) {
        setErrorText(QStringLiteral("database %1 is not open").arg(filePath()));
        return false;
    }
    const QString code = version();
    // Only a file without the version table is new (or older than version
    // tracking). A busy lock or an unreadable file is not: it stops here and
    // the file is left alone.
    bool ok = false;
    QString why;
    const bool tracked = VDBHelper::hasTable(m_db, VDBHelper::versionTable, &ok, &why);
    QString stored;
    if (ok && tracked) {
        stored = VDBHelper::readVersion(m_db, name(), &ok);
        if (!ok)
            why = QStringLiteral("the version table cannot be read");
    }
    if (!ok) {
        setErrorText(QStringLiteral("cannot read the version of %1 (%2); the file is left as it is")
                         .arg(m_dbPath, why));
        VDB_LOG("VDB::checkUpgrade", "%s\n", m_errorText.toUtf8().constData());
        return false;
    }
    const int order = VDBHelper::compareVersion(stored, code);
    if (order < 0) {
        VDB_LOG("VDB::checkUpgrade", "Upgrade DB %s -> %s\n", stored.toUtf8().constData(),
                code.toUtf8().constData());
        const bool upgraded = upgrade(stored, code);
        if (upgraded)
            chooseJournal();
        return upgraded;
    }
    if (order == 0)
        chooseJournal();
    return false;
}

bool VDB::upgrade(const QString &oldVersion, const QString &newVersion)
{
    // The new file is built beside the live one from a copy of it and moved
    // over it in one rename. Until that rename the live file is not touched,
    // so a failure at any step leaves it as it was, and the copy stays as
    // the backup.
    const QString connection = m_connectionName;
    // The backup is a copy of the file: every record still in the
    // write-ahead log goes into the file first, and no connection kept open
    // elsewhere in the program may write on after the file is replaced.
    closeKeptConnections();
    if (!checkpoint()) {
        setErrorText(QStringLiteral("upgrade of %1 failed: the write-ahead log could not be emptied; "
                                    "the file is left as it is").arg(filePath()));
        VDB_LOG("VDB::upgrade", "%s\n", m_errorText.toUtf8().constData());
        return false;
    }
    close();
    const QString path = filePath();
    const QString backup = backupFilePath(oldVersion);
    const QString temp = path + QStringLiteral(".upgrade");

    auto fail = [&](const QString &why) {
        setErrorText(QStringLiteral("upgrade of %1 failed: %2").arg(path, why));
        VDB_LOG("VDB::upgrade", "%s\n", m_errorText.toUtf8().constData());
        VDBHelper::removeDatabaseFile(temp);
        const QString error = m_errorText;
        open(connection);
        m_errorText = error;
        return false;
    };

    if (!VDBHelper::removeDatabaseFile(backup) || !VDBHelper::removeDatabaseFile(temp))
        return fail(QStringLiteral("cannot remove an old backup or temporary file"));
    if (QFileInfo::exists(path) ? !QFile::copy(path, backup) : !QFile(backup).open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot copy the file to ") + backup);

    const QString oldName = createConnectionName() + QStringLiteral("-upgrade1");
    const QString newName = createConnectionName() + QStringLiteral("-upgrade2");
    QString failure;
    {
        QSqlDatabase oldDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), oldName);
        oldDb.setDatabaseName(backup);
        oldDb.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlDatabase newDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), newName);
        newDb.setDatabaseName(temp);
        if (!oldDb.open())
            failure = QStringLiteral("cannot open the backup: ") + oldDb.lastError().text();
        else if (!newDb.open())
            failure = QStringLiteral("cannot create ") + temp + QStringLiteral(": ") + newDb.lastError().text();
        else if (!VDBHelper::upgradeTable(oldDb, newDb, VDBHelper::versionDropSql,
                                          VDBHelper::versionCreateSql, VDBHelper::versionTable))
            failure = QStringLiteral("the version table could not be copied");
        else if (!upgradeTables(oldDb, newDb))
            failure = QStringLiteral("rows could not be copied");
        else if (VDBHelper::removeVersion(newDb, name()) != 0
                 || VDBHelper::writeVersion(newDb, name(), newVersion) != 0)
            failure = QStringLiteral("cannot stamp the version");
        newDb.close();
        oldDb.close();
    }
    QSqlDatabase::removeDatabase(newName);
    QSqlDatabase::removeDatabase(oldName);

    if (failure.isEmpty() && !VDBHelper::replaceFile(temp, path))
        failure = QStringLiteral("cannot move the new file into place");
    if (!failure.isEmpty())
        return fail(failure + QStringLiteral("; the old data is kept in ") + backup);

    VDBHelper::removeDatabaseFile(backup);
    if (!open(connection))
        return false;
    return true;
}

VDB::FileCheck VDB::checkFile()
{
    m_errorText.clear();
    const QString path = filePath();
    const QFileInfo file(path);
    if (!file.exists() || (file.isFile() && file.size() == 0)) {
        logCheckReason(path, QString());
        return FileSound;
    }

    // The check only reads. A file that SQLite must write before it can be
    // read (a rollback journal left by a crash is played back, a write-ahead
    // log's index rebuilt, or made in a folder that turned read-only) is
    // read-only refused: then a private copy of the file and its logs is
    // checked instead, so a file found damaged is set aside exactly as the
    // crash left it, journal and all.
    CheckOutcome outcome = checkFileAt(path, QStringLiteral("QSQLITE_OPEN_READONLY;") + connectOptions());
    if (outcome.readOnlyRefused && !checksInterrupted()) {
        QString why;
        if (const std::shared_ptr<CheckCopy> copy = checkCopyOf(path, &why)) {
            outcome = checkFileAt(copy->file, connectOptions());
            if (outcome.readOnlyRefused)
                outcome.result = FileUnavailable;
        } else {
            outcome = {FileUnavailable, why, false, false};
        }
    } else if (!outcome.readOnlyRefused) {
        // Read in place: no copy of it is needed any more.
        CheckCopies &copies = checkCopies();
        QMutexLocker lock(&copies.mutex);
        copies.kept.remove(path);
    }
    if (outcome.interrupted || checksInterrupted()) {
        // Whatever the check had found by then is no verdict on the file.
        setErrorText(QStringLiteral("cannot read %1 (%2); the file is left as it is")
                         .arg(path, QLatin1String(kInterrupted)));
        return FileUnavailable;
    }
    if (outcome.result == FileDamaged)
        setErrorText(QStringLiteral("%1 is damaged (%2)").arg(path, outcome.why));
    else if (outcome.result == FileUnavailable)
        setErrorText(QStringLiteral("cannot read %1 (%2); the file is left as it is").arg(path, outcome.why));
    logCheckReason(path, m_errorText);
    return outcome.result;
}

VDB::CheckOutcome VDB::checkFileAt(const QString &path, const QString &options)
{
    // One statement on the check's connection; false with `error` set when it failed.
    auto run = [](QSqlDatabase &db, const QString &sql, const QString &name, QStringList *rows, QSqlError *error) {
        QSqlQuery query(db);
        bool done = query.prepare(sql);
        if (done) {
            if (sql.contains(QLatin1String(":name")))
                query.bindValue(QStringLiteral(":name"), name);
            done = query.exec();
        }
        while (done && query.next())
            rows->append(query.value(0).toString());
        if (query.lastError().isValid()) {
            *error = query.lastError();
            return false;
        }
        return done;
    };

    CheckOutcome outcome;
    if (checksInterrupted()) {
        outcome = {FileUnavailable, QLatin1String(kInterrupted), false, true};
        return outcome;
    }
    const QString connection = createConnectionName() + QStringLiteral("-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        QSqlError error;
        QStringList rows;
        QStringList problems;
        bool done = db.open();
        if (!done)
            error = db.lastError();
        // From here an interrupt stops the statement that runs; one that
        // came before is seen before each statement starts.
        CheckConnections &checks = checkConnections();
        sqlite3 *const handle = done ? VDBHelper::sqliteHandle(db) : nullptr;
        if (handle) {
            QMutexLocker lock(&checks.mutex);
            checks.open.insert(handle);
        }
        const auto go = [] { return !checksInterrupted(); };
        done = done && go()
            && run(db, QStringLiteral("select count(*) from sqlite_master where type='table' and name=:name"),
                   VDBHelper::versionTable, &rows, &error);
        if (done && rows.value(0).toInt() > 0) {
            rows.clear();
            done = go()
                && run(db, QStringLiteral("select * from %1 where name=:name").arg(VDBHelper::versionTable), name(),
                       &rows, &error);
        }
        done = done && go() && run(db, QStringLiteral("PRAGMA quick_check"), QString(), &problems, &error);
        if (handle) {
            QMutexLocker lock(&checks.mutex);
            checks.open.remove(handle);
        }
        if (checksInterrupted()) {
            outcome = {FileUnavailable, QLatin1String(kInterrupted), false, true};
        } else if (!done) {
            outcome.readOnlyRefused = isReadOnlyRefusal(error);
            outcome.result = isDamage(error) ? FileDamaged : FileUnavailable;
            outcome.why = error.text();
        } else if (const QString unread = unreadPage(problems); !unread.isEmpty()) {
            // The check could not read part of the file: what it says of
            // the rest (pages it never reached look unused) is no verdict.
            outcome.result = FileUnavailable;
            outcome.why = QStringLiteral("a page could not be read: ") + unread;
        } else if (problems != QStringList(QStringLiteral("ok"))) {
            outcome.result = FileDamaged;
            outcome.why = QStringLiteral("the integrity check found: ") + problems.mid(0, 3).join(QStringLiteral("; "));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return outcome;
}

void VDB::setChecksInterrupted(bool interrupted)
{
    CheckConnections &checks = checkConnections();
    QMutexLocker lock(&checks.mutex);
    checks.interrupted = interrupted;
    if (!interrupted)
        return;
    for (sqlite3 *handle : qAsConst(checks.open))
        sqlite3_interrupt(handle);
}

void VDB::dropCheckCopies()
{
    QHash<QString, std::shared_ptr<CheckCopy>> kept;
    {
        CheckCopies &copies = checkCopies();
        QMutexLocker lock(&copies.mutex);
        kept.swap(copies.kept);
    }
}

bool VDB::checksInterrupted()
{
    CheckConnections &checks = checkConnections();
    QMutexLocker lock(&checks.mutex);
    return checks.interrupted;
}

QString VDB::setDamagedFileAside()
{
    m_errorText.clear();
    m_setAside = SetAsideState();
    const QString path = filePath();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A name is taken when the file or any of its side files is there: a
    // rename refuses to replace one, and the file would stay.
    const auto taken = [](const QString &name) {
        if (QFileInfo::exists(name))
            return true;
        for (const char *suffix : kSideSuffixes) {
            if (QFileInfo::exists(name + QLatin1String(suffix)))
                return true;
        }
        return false;
    };
    // A notice record left by a set-aside the operator has since removed
    // holds the name too: a new set-aside under it would count as told.
    const auto recorded = [](const QString &name) { return QFileInfo::exists(name + QLatin1String(kToldSuffix)); };
    QString aside = QStringLiteral("%1.damaged-%2").arg(path, stamp);
    for (int n = 2; taken(aside) || recorded(aside); ++n)
        aside = QStringLiteral("%1.damaged-%2-%3").arg(path, stamp).arg(n);

    // The name goes on disk before anything moves, so that a start after a
    // crash finds the files split between the two names and finishes the
    // move (finishSetAside). A disk too full for the record does not keep
    // the damaged file in use: the move goes on without it.
    const QString pending = path + QLatin1String(kSettingAsideSuffix);
    QString why;
    if (!writeDurably(pending, QFileInfo(aside).fileName().toUtf8() + '\n', &why))
        VDB_LOG("VDB::setDamagedFileAside", "cannot write %s (%s); %s is moved without it\n",
                pending.toUtf8().constData(), why.toUtf8().constData(), path.toUtf8().constData());

    // The side files go first: a log left under the live name would be read
    // into the new file made there. A move that fails puts back what moved.
    QStringList moved;
    auto undo = [&](const QString &why, const QString &inTheWay) {
        bool back = true;
        for (const QString &suffix : moved)
            back = QFile::rename(aside + suffix, path + suffix) && back;
        // What could not be put back is finished at the next start, under
        // the name the record keeps.
        if (back)
            QFile::remove(pending);
        syncFolderOf(path);
        m_setAside = setAsideStateOf(path, aside, why, inTheWay);
        setErrorText(QStringLiteral("cannot set %1 aside as %2: %3").arg(path, aside, why));
        VDB_LOG("VDB::setDamagedFileAside", "%s\n", m_errorText.toUtf8().constData());
        return QString();
    };
    // A rename refuses to replace a file: one that came under the new name
    // since it was chosen stays, and is named.
    const auto move = [&](const QString &suffix) {
        QFile from(path + suffix);
        if (from.rename(aside + suffix))
            return true;
        const bool taken = QFileInfo::exists(aside + suffix);
        undo(taken ? QStringLiteral("%1 is there already").arg(aside + suffix) : from.errorString(),
             taken ? aside + suffix : QString());
        return false;
    };
    for (const char *suffix : kSideSuffixes) {
        if (!QFileInfo::exists(path + QLatin1String(suffix)))
            continue;
        if (!move(QLatin1String(suffix)))
            return QString();
        moved.append(QLatin1String(suffix));
    }
    if (!move(QString()))
        return QString();
    // The new names are on disk before the record goes, and the record is
    // gone before a new file can be made under the live name.
    syncFolderOf(path);
    QFile::remove(pending);
    syncFolderOf(path);
    VDB_LOG("VDB::setDamagedFileAside", "%s set aside as %s\n", path.toUtf8().constData(),
            aside.toUtf8().constData());
    return aside;
}

QString VDB::finishSetAside()
{
    m_errorText.clear();
    m_setAside = SetAsideState();
    const QString path = filePath();
    const QString pending = path + QLatin1String(kSettingAsideSuffix);
    if (!QFileInfo::exists(pending))
        return QString();
    QFile record(pending);
    const QString name =
        record.open(QIODevice::ReadOnly) ? QString::fromUtf8(record.readAll()).trimmed() : QString();
    record.close();
    if (!setAsideName(QFileInfo(path).fileName()).match(name).hasMatch()) {
        // Cut short while the record itself was written: nothing had moved.
        VDB_LOG("VDB::finishSetAside", "%s names no set-aside; removed\n", pending.toUtf8().constData());
        QFile::remove(pending);
        syncFolderOf(path);
        return QString();
    }
    const QString aside = QFileInfo(path).absolutePath() + QLatin1Char('/') + name;

    // Nothing under the set-aside's name: the start that wrote the record
    // ended before anything moved, and the live file may since have been
    // replaced (a backup copied into place). It is looked at again, not
    // taken for the damaged one: a sound file stays in use.
    bool anyMoved = QFileInfo::exists(aside);
    for (const char *suffix : kSideSuffixes)
        anyMoved = anyMoved || QFileInfo::exists(aside + QLatin1String(suffix));
    if (!anyMoved) {
        switch (checkFile()) {
        case FileSound:
            VDB_LOG("VDB::finishSetAside", "%s names %s, under which nothing was moved, and %s is sound: it stays in "
                    "use and the record is removed\n",
                    pending.toUtf8().constData(), name.toUtf8().constData(), path.toUtf8().constData());
            QFile::remove(pending);
            syncFolderOf(path);
            return QString();
        case FileUnavailable:
            // Looked at again at the next try; the record stays.
            return QString();
        case FileDamaged:
            m_errorText.clear();
            break;
        }
    }

    // The live file moves last. With it still there, every file under a live
    // name belongs to the set-aside. With it gone, a file under the live name
    // next to the moved one can only be a new database made after the move
    // (the record outlived a sync that failed): that stays where it is.
    const bool mainMoved = QFileInfo::exists(aside);
    const bool liveMade = mainMoved && QFileInfo::exists(path);
    QStringList left;
    for (const char *suffix : kSideSuffixes)
        left << QLatin1String(suffix);
    left << QString();
    for (const QString &suffix : left) {
        if (liveMade || !QFileInfo::exists(path + suffix))
            continue;
        QFile from(path + suffix);
        const bool taken = QFileInfo::exists(aside + suffix);
        if (taken || !from.rename(aside + suffix)) {
            m_setAside = setAsideStateOf(path, aside,
                                         taken ? QStringLiteral("%1 is there already").arg(aside + suffix)
                                               : from.errorString(),
                                         taken ? aside + suffix : QString());
            setErrorText(QStringLiteral("cannot finish setting %1 aside as %2: %3 stays (%4)")
                             .arg(path, aside, path + suffix, m_setAside.why));
            VDB_LOG("VDB::finishSetAside", "%s\n", m_errorText.toUtf8().constData());
            syncFolderOf(path);
            return QString();
        }
        VDB_LOG("VDB::finishSetAside", "%s moved to %s\n", (path + suffix).toUtf8().constData(),
                (aside + suffix).toUtf8().constData());
    }
    syncFolderOf(path);
    QFile::remove(pending);
    syncFolderOf(path);
    VDB_LOG("VDB::finishSetAside", "%s set aside as %s\n", path.toUtf8().constData(), aside.toUtf8().constData());
    return aside;
}

QStringList VDB::untoldSetAsides()
{
    const QFileInfo file(filePath());
    const QRegularExpression pattern = setAsideName(file.fileName());
    const QDir folder = file.absoluteDir();
    QStringList untold;
    for (const QString &name : folder.entryList({file.fileName() + QStringLiteral(".damaged-*")},
                                                QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString aside = folder.absoluteFilePath(name);
        if (pattern.match(name).hasMatch() && !QFileInfo::exists(aside + QLatin1String(kToldSuffix)))
            untold << aside;
    }
    return untold;
}

bool VDB::recordNoticeTold(const QString &aside, const QString &text)
{
    const QString record = aside + QLatin1String(kToldSuffix);
    const QByteArray bytes =
        QStringLiteral("Told on %1:\n%2\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), text)
            .toUtf8();
    QString why;
    if (writeDurably(record, bytes, &why))
        return true;
    VDB_LOG("VDB::recordNoticeTold", "cannot write %s (%s); the notice comes again at the next start\n",
            record.toUtf8().constData(), why.toUtf8().constData());
    return false;
}

QString VDB::createConnectionName()
{
    const QString thread = QString::number(reinterpret_cast<quintptr>(QThread::currentThread()));
    if (!QSqlDatabase::contains(thread))
        return thread;
    thread_local std::minstd_rand generator(
        static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch() & 0xffffffffu));
    std::uniform_int_distribution<int> tail(0, 999);
    for (int attempt = 1;; ++attempt) {
        const QString candidate = QStringLiteral("%1%2%3")
                                      .arg(thread,
                                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")))
                                      .arg(tail(generator));
        if (attempt >= 100)
            QThread::msleep(1000);
        if (!QSqlDatabase::contains(candidate))
            return candidate;
    }
}

QString VDB::dataDir()
{
    QString folder;
    {
        QMutexLocker lock(&dataDirMutex());
        folder = dataDirOverride();
    }
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/database");
    return folder;
}

void VDB::setDataDir(const QString &folder)
{
    QMutexLocker lock(&dataDirMutex());
    dataDirOverride() = folder;
    s_dataDirGeneration.fetchAndAddOrdered(1);
}

int VDB::dataDirGeneration()
{
    return s_dataDirGeneration.loadAcquire();
}

bool VDB::chooseJournal()
{
    // A file system without shared memory keeps the old mode: slower, not wrong.
    QString why;
    if (applyDurability(m_db, m_dbPath, true, why))
        return true;
    VDB_LOG("VDB::chooseJournal", "%s: %s\n", m_dbPath.toUtf8().constData(), why.toUtf8().constData());
    return false;
}

bool VDB::checkpoint()
{
    if (!m_db.isOpen())
        return false;
    QSqlQuery query(m_db);
    // The answer row: busy flag, frames in the log, frames moved.
    if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !query.next()) {
        VDB_LOG("VDB::checkpoint", "%s -> %s\n", m_dbPath.toUtf8().constData(),
                query.lastError().text().toUtf8().constData());
        return false;
    }
    if (query.value(0).toInt() != 0) {
        VDB_LOG("VDB::checkpoint", "%s -> busy, %d of %d frames moved\n", m_dbPath.toUtf8().constData(),
                query.value(2).toInt(), query.value(1).toInt());
        return false;
    }
    return true;
}

QString VDB::dataFilePath(const QString &fileName)
{
    const QString folder = dataDir();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    return QStringLiteral("%1/%2").arg(folder, fileName);
}

void VDB::setBusyTimeout(int milliseconds)
{
    busyTimeoutMs().storeRelease(milliseconds);
}

int VDB::busyTimeout()
{
    return busyTimeoutMs().loadAcquire();
}

void VDB::setErrorText(const QString &text)
{
    m_errorText = text;
}
