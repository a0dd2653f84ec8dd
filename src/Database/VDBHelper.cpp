/*
 * Static helpers that work on SQLite files through Qt's QSQLITE driver. They read, write and
 * remove the row of a named database in `vdb_version`, look up tables and columns, read whole
 * tables into rows keyed by column name, copy a table between two connections by matching column
 * names, and compare dotted version texts. Export and import build a full copy of a database in a
 * temporary file beside the destination. There, each table is created from the caller's statement
 * and filled from the source, and the version row is stamped. Then one rename replaces the
 * destination; any failure deletes the temporary file and leaves the destination as it was.
 */
#include "VDBHelper.h"

#include "VDBLog.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <climits>
#include <filesystem>
#include <system_error>

#include <sqlite3.h>

const QString VDBHelper::versionTable = QStringLiteral("vdb_version");
// "if not exists" makes the statement harmless on a file that already holds the table. Because
// `name` is unique, a second row under one name is refused, so a version is rewritten by removing
// the old row first.
const QString VDBHelper::versionCreateSql = QStringLiteral(
    "create table if not exists vdb_version(id integer primary key autoincrement, name text unique, version text)");
const QString VDBHelper::versionDropSql = QStringLiteral("drop table vdb_version");

// Returns the raw SQLite handle behind a Qt connection, or null when the connection has no driver
// or its driver is not SQLite. The handle belongs to the connection and is only usable while that
// connection stays open.
sqlite3 *VDBHelper::sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Checking the type name keeps the cast below from reading another driver's handle as a
    // sqlite3 pointer.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Makes a name usable inside SQL text by doubling every inner double quote: a"b becomes "a""b".
// Table and column names are spliced into statements this way.
QString quoted(const QString &identifier)
{
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdString());
}

// Connection names for the copy routines: unique, so that two copies on two
// threads can never meet on one connection.
QString uniqueConnectionName(const char *prefix)
{
    // One counter shared by all threads; each call takes a distinct number, giving names such as
    // copy-source-0 and copy-source-1.
    static QAtomicInt counter;
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(counter.fetchAndAddOrdered(1));
}

} // namespace

// Returns 0 on success and -1 on failure. The reason only goes to the log; the caller never sees
// it.
int VDBHelper::execSql(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        VDB_LOG("VDBHelper::execSql", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        return -1;
    }
    return 0;
}

// Returns the stored version, or an empty text both when no row exists and when the read failed;
// only `ok` tells the two apart. At most one row can match, because `name` is unique.
QString VDBHelper::readVersion(QSqlDatabase db, const QString &name, bool *ok)
{
    const QString sql = QStringLiteral("select * from %1 where name = :name").arg(versionTable);
    QSqlQuery query(db);
    if (!query.prepare(sql) || (query.bindValue(QStringLiteral(":name"), name), !query.exec())) {
        VDB_LOG("VDBHelper::readVersion", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        if (ok)
            *ok = false;
        return QString();
    }
    QString version;
    if (query.next())
        version = query.value(QStringLiteral("version")).toString();
    // A read error during stepping makes next() return false just as the end of the rows does.
    // Only lastError shows the difference.
    if (ok)
        *ok = !query.lastError().isValid();
    return version;
}

// Plain insert: when a row for `name` already exists, the unique constraint makes this return -1.
int VDBHelper::writeVersion(QSqlDatabase db, const QString &name, const QString &version)
{
    const QString sql = QStringLiteral("insert into %1(name, version) values(:name, :version);").arg(versionTable);
    QSqlQuery query(db);
    bool done = query.prepare(sql);
    if (done) {
        query.bindValue(QStringLiteral(":name"), name);
        query.bindValue(QStringLiteral(":version"), version);
        done = query.exec();
    }
    if (!done) {
        VDB_LOG("VDBHelper::writeVersion", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        return -1;
    }
    return 0;
}

// Deleting a row that does not exist still succeeds and returns 0.
int VDBHelper::removeVersion(QSqlDatabase db, const QString &name)
{
    const QString sql = QStringLiteral("delete from %1 where name=:name").arg(versionTable);
    QSqlQuery query(db);
    if (!query.prepare(sql)) {
        VDB_LOG("VDBHelper::removeVersion", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        return -1;
    }
    query.bindValue(QStringLiteral(":name"), name);
    if (!query.exec()) {
        VDB_LOG("VDBHelper::removeVersion", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        return -1;
    }
    return 0;
}

// False both when the table is absent and when the lookup failed; `ok` and `error` tell them
// apart. On a file that is not a database, this first read of sqlite_master is where the failure
// shows, and copyDatabase uses it as that probe.
bool VDBHelper::hasTable(QSqlDatabase db, const QString &table, bool *ok, QString *error)
{
    const QString sql = QStringLiteral("select count(*) from sqlite_master where type='table' and name=:name");
    QSqlQuery query(db);
    bool done = query.prepare(sql);
    if (done) {
        query.bindValue(QStringLiteral(":name"), table);
        done = query.exec() && query.next();
    }
    if (!done) {
        VDB_LOG("VDBHelper::hasTable", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        if (ok)
            *ok = false;
        if (error)
            *error = query.lastError().text();
        return false;
    }
    if (ok)
        *ok = true;
    return query.value(0).toInt() > 0;
}

QVector<QString> VDBHelper::readTableHeaders(QSqlDatabase db, const QString &table, bool *ok)
{
    QVector<QString> headers;
    const QString sql = QStringLiteral("PRAGMA table_info(%1);").arg(quoted(table));
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        VDB_LOG("VDBHelper::readTableHeaders", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        if (ok)
            *ok = false;
        return headers;
    }
    while (query.next())
        headers.append(query.value(QStringLiteral("name")).toString());
    const bool read = !query.lastError().isValid();
    if (!read) {
        VDB_LOG("VDBHelper::readTableHeaders", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        // A read that broke off part-way returns no columns at all, so a caller never works from
        // half a column list.
        headers.clear();
    }
    if (ok)
        *ok = read;
    return headers;
}

// Each row maps column name to value. Values are taken by position, which matches the header order
// because "select *" returns columns in table_info order. On any failure the result is empty,
// never partial.
QVector<VDBRow> VDBHelper::readTableDatas(QSqlDatabase db, const QString &table, bool *ok)
{
    QVector<VDBRow> rows;
    bool headersRead = true;
    const QVector<QString> headers = readTableHeaders(db, table, &headersRead);
    // An empty column list means the table is missing (ok true) or unreadable (ok false); either
    // way there are no rows to read.
    if (headers.isEmpty()) {
        if (ok)
            *ok = headersRead;
        return rows;
    }
    const QString sql = QStringLiteral("select * from %1").arg(quoted(table));
    QSqlQuery query(db);
    // Forward-only keeps Qt from caching rows for backward moves, which saves memory on large
    // tables.
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        VDB_LOG("VDBHelper::readTableDatas", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        if (ok)
            *ok = false;
        return rows;
    }
    while (query.next()) {
        VDBRow row;
        for (int i = 0; i < headers.size(); ++i)
            row.insert(headers.at(i), query.value(i));
        rows.append(row);
    }
    // A page that cannot be read ends the loop early with an error set.
    if (query.lastError().isValid()) {
        VDB_LOG("VDBHelper::readTableDatas", "%s -> %s\n", utf8(sql).constData(),
                utf8(query.lastError().text()).constData());
        if (ok)
            *ok = false;
        return QVector<VDBRow>();
    }
    if (ok)
        *ok = true;
    return rows;
}

// Returns false only when the source table has no readable columns; otherwise it returns true,
// even when rows were lost. Whether every row arrived is reported through `complete`. A missing
// table gives false with complete true. Unreadable columns or rows, or a source column the target
// lacks, give complete false with a reason in `problem`, and no rows are inserted. Example: 10
// rows with 2 failed inserts give "2 of 10 rows of table t not copied (<first error>)".
bool VDBHelper::copyTable(QSqlDatabase fromDb, QSqlDatabase toDb, const QString &table, bool *complete,
                          QString *problem)
{
    // Reset first, so every early return leaves `complete` false unless it is set explicitly.
    if (complete)
        *complete = false;
    auto why = [problem](const QString &text) {
        if (problem)
            *problem = text;
    };
    bool read = true;
    const QVector<QString> columns = readTableHeaders(fromDb, table, &read);
    if (columns.isEmpty()) {
        // A table missing in the source stays empty in the target.
        if (complete)
            *complete = read;
        if (!read)
            why(QStringLiteral("the columns of table %1 cannot be read").arg(table));
        return false;
    }
    const QVector<VDBRow> rows = readTableDatas(fromDb, table, &read);
    if (!read) {
        why(QStringLiteral("the rows of table %1 cannot be read").arg(table));
        return true;
    }
    if (rows.isEmpty()) {
        if (complete)
            *complete = true;
        return true;
    }

    // Insert under the target's own spelling of each column; the source's
    // names never reach the statement text.
    const QVector<QString> targetColumns = readTableHeaders(toDb, table);
    QStringList names;
    QStringList placeholders;
    QString unknown;
    for (const QString &column : columns) {
        QString match;
        for (const QString &target : targetColumns) {
            // Matched without regard to case, as SQLite treats column names: a source "Name" goes
            // into a target "name". Target columns that the source lacks are left out of the
            // insert and get their defaults.
            if (target.compare(column, Qt::CaseInsensitive) == 0) {
                match = target;
                break;
            }
        }
        if (match.isEmpty()) {
            unknown = column;
            break;
        }
        names << quoted(match);
        placeholders << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("insert into %1(%2) values(%3);")
                            .arg(quoted(table), names.join(QLatin1Char(',')),
                                 placeholders.join(QLatin1Char(',')));
    VDB_LOG("VDBHelper::copyTable", "%s\n", utf8(sql).constData());
    // One unmatched column stops the whole table, rather than copying rows with a column dropped.
    if (!unknown.isEmpty()) {
        const QString text = QStringLiteral("this version's table %1 has no column %2; %3 rows not copied")
                                 .arg(table, unknown)
                                 .arg(rows.size());
        VDB_LOG("VDBHelper::copyTable", "%s -> %s\n", utf8(sql).constData(), utf8(text).constData());
        why(text);
        return true;
    }

    // With a transaction, a single commit covers all rows. A failed commit is rolled back and
    // counts every row as failed.
    const bool inTransaction = toDb.transaction();
    QSqlQuery query(toDb);
    int failed = 0;
    QString firstError;
    if (!query.prepare(sql)) {
        firstError = query.lastError().text();
        VDB_LOG("VDBHelper::copyTable", "%s -> %s\n", utf8(sql).constData(), utf8(firstError).constData());
        failed = rows.size();
    } else {
        for (const VDBRow &row : rows) {
            // Binding by position follows the source column order, which is the order of `names`
            // in the statement.
            for (int i = 0; i < columns.size(); ++i)
                query.bindValue(i, row.value(columns.at(i)));
            if (!query.exec()) {
                ++failed;
                if (firstError.isEmpty())
                    firstError = query.lastError().text();
                VDB_LOG("VDBHelper::copyTable", "%s -> %s\n", utf8(sql).constData(),
                        utf8(query.lastError().text()).constData());
            }
        }
    }
    // Releases the prepared statement so that none of its work is still active when the
    // transaction ends.
    query.finish();
    if (inTransaction && !toDb.commit()) {
        firstError = toDb.lastError().text();
        VDB_LOG("VDBHelper::copyTable", "%s -> %s\n", "commit", utf8(firstError).constData());
        toDb.rollback();
        failed = rows.size();
    }
    if (failed > 0)
        why(QStringLiteral("%1 of %2 rows of table %3 not copied (%4)")
                .arg(failed)
                .arg(rows.size())
                .arg(table, firstError));
    if (complete)
        *complete = failed == 0;
    return true;
}

// Recreates one table in the new file and fills it from the old one. True only when every row
// arrived; a table absent in the old file counts as complete and stays empty.
bool VDBHelper::upgradeTable(QSqlDatabase oldDb, QSqlDatabase newDb, const QString &dropSql,
                             const QString &createSql, const QString &table)
{
    // The new file is built from scratch, so a drop only runs when it holds
    // the table already.
    bool ok = true;
    if (hasTable(newDb, table, &ok) && execSql(newDb, dropSql) != 0)
        return false;
    // A failed existence check stops here, before anything is created.
    if (!ok || execSql(newDb, createSql) != 0)
        return false;
    bool complete = false;
    copyTable(oldDb, newDb, table, &complete);
    return complete;
}

// Compares by part count first, then part by part as integers. The sign is the result: "1.2.3"
// against "9.9" is positive because 3 parts beat 2, and "1.10" against "1.9" is positive because
// 10 - 9 = 1. A part that is not a number reads as 0.
int VDBHelper::compareVersion(const QString &a, const QString &b)
{
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    if (partsA.size() != partsB.size())
        return partsA.size() - partsB.size();
    for (int i = 0; i < partsA.size(); ++i) {
        // Version texts come from files; a wide type keeps any two parts
        // from overflowing the difference.
        const qint64 difference = qint64(partsA.at(i).toInt(nullptr, 10)) - partsB.at(i).toInt(nullptr, 10);
        if (difference != 0)
            return int(qBound<qint64>(INT_MIN, difference, INT_MAX));
    }
    return 0;
}

// `dropSqls` is not used. The destination may not be the source itself, because the final rename
// would replace the very file being read.
bool VDBHelper::exportDatabase(const QString &sourcePath, const QString &destinationPath,
                               const QVector<QString> &dropSqls, const QVector<QString> &createSqls,
                               const QVector<QString> &tables, const QString &name,
                               const QString &version)
{
    Q_UNUSED(dropSqls)
    if (isSameFile(sourcePath, destinationPath)) {
        VDB_LOG("VDBHelper::exportDatabase", "%s -> %s\n", utf8(destinationPath).constData(),
                "refused: the destination is the database itself");
        return false;
    }
    // Built beside the destination, so that the final move is one rename on
    // one filesystem (a removable stick is another filesystem).
    return copyDatabase(sourcePath, destinationPath, destinationPath + QStringLiteral(".export"),
                        createSqls, tables, name, version, "VDBHelper::exportDatabase");
}

// Same copy as export, with the temporary file at "<destination>.import"; here no check compares
// source and destination.
bool VDBHelper::importDatabase(const QString &sourcePath, const QString &destinationPath,
                               const QVector<QString> &dropSqls, const QVector<QString> &createSqls,
                               const QVector<QString> &tables, const QString &name,
                               const QString &version)
{
    Q_UNUSED(dropSqls)
    return copyDatabase(sourcePath, destinationPath, destinationPath + QStringLiteral(".import"),
                        createSqls, tables, name, version, "VDBHelper::importDatabase");
}

// `createSqls[i]` must create `tables[i]`. The order of steps matters: validate the source, open
// it read-only, probe that it is a database, refuse a file with none of the tables, hold one read
// transaction, create and fill each table in the temporary file, carry `vdb_version` over, stamp
// `version`, close both connections, and only then move the file into place. Before that move, the
// destination is never touched.
bool VDBHelper::copyDatabase(const QString &sourcePath, const QString &destinationPath,
                             const QString &tempPath, const QVector<QString> &createSqls,
                             const QVector<QString> &tables, const QString &name,
                             const QString &version, const char *function)
{
    auto refuse = [&](const QString &why) {
        VDB_LOG(function, "%s -> %s\n", utf8(sourcePath).constData(), utf8(why).constData());
        return false;
    };
    if (!QFileInfo(sourcePath).isFile())
        return refuse(QStringLiteral("refused: no such file"));
    if (createSqls.size() != tables.size())
        return refuse(QStringLiteral("refused: table lists differ in length"));
    // A temporary file left by an earlier run, with its side files, must go first; otherwise the
    // new copy would start from its leftover tables.
    if (!removeDatabaseFile(tempPath))
        return refuse(QStringLiteral("refused: cannot remove the old temporary file ") + tempPath);

    const QString sourceName = uniqueConnectionName("copy-source");
    const QString targetName = uniqueConnectionName("copy-target");
    QString failure;
    {
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), sourceName);
        source.setDatabaseName(sourcePath);
        // Read-only and without create: a missing or foreign file stays as it is.
        source.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlDatabase target = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), targetName);
        target.setDatabaseName(tempPath);

        bool ok = false;
        QString why;
        QStringList missing;
        if (!source.open()) {
            failure = QStringLiteral("refused: cannot open: ") + source.lastError().text();
        } else if (hasTable(source, versionTable, &ok, &why), !ok) {
            failure = QStringLiteral("refused: not a readable SQLite database (%1)").arg(why);
        } else {
            // Files of the first versions carry no version row; they are
            // read as the oldest version, and their tables as they are.
            const bool versioned = hasTable(source, versionTable, &ok);
            const QString stored = versioned ? readVersion(source, name, &ok) : QString();
            // A missing version row is only logged: the copy still goes on, and the new file
            // receives `version`.
            if (!ok)
                failure = QStringLiteral("refused: the version table cannot be read");
            else if (stored.isEmpty())
                VDB_LOG(function, "%s -> %s\n", utf8(sourcePath).constData(),
                        utf8(QStringLiteral("no version row \"%1\": taken as the oldest version").arg(name))
                            .constData());
            // The loop stops at the first table whose existence cannot be read.
            for (int i = 0; failure.isEmpty() && i < tables.size(); ++i) {
                if (!hasTable(source, tables.at(i), &ok))
                    missing << tables.at(i);
                if (!ok)
                    failure = QStringLiteral("refused: the tables cannot be read");
            }
            // A file with none of the tables is some other database (the
            // event log, say): taking it would empty every table.
            if (failure.isEmpty() && missing.size() == tables.size())
                failure = QStringLiteral("refused: none of the tables %1 is in the file")
                              .arg(QStringList(tables.toList()).join(QStringLiteral(", ")));
            else if (failure.isEmpty() && !missing.isEmpty())
                VDB_LOG(function, "%s -> %s\n", utf8(sourcePath).constData(),
                        utf8(QStringLiteral("no table %1: it comes in empty").arg(missing.join(QStringLiteral(", "))))
                            .constData());
        }
        // One read transaction over all tables: a writer on another
        // connection cannot change the data half-way through the copy.
        const bool snapshot = failure.isEmpty() && source.transaction();
        // Opening with default options creates the temporary file.
        if (failure.isEmpty() && !target.open())
            failure = QStringLiteral("cannot create ") + tempPath + QStringLiteral(": ") + target.lastError().text();
        for (int i = 0; failure.isEmpty() && i < tables.size(); ++i) {
            bool complete = false;
            // Tables get this version's schema from `createSqls`, and rows arrive by column name.
            // A table missing in the source stays empty, but any lost row refuses the whole copy.
            if (execSql(target, createSqls.at(i)) != 0)
                failure = QStringLiteral("cannot create table ") + tables.at(i);
            else if (copyTable(source, target, tables.at(i), &complete, &why), !complete)
                failure = QStringLiteral("refused: ") + why;
        }
        // Copying `vdb_version` keeps the rows stored for other names; it is skipped when the
        // caller already listed the table.
        if (failure.isEmpty() && !tables.contains(versionTable)) {
            bool complete = false;
            if (execSql(target, versionCreateSql) != 0)
                failure = QStringLiteral("cannot create table ") + versionTable;
            else if (copyTable(source, target, versionTable, &complete, &why), !complete)
                failure = QStringLiteral("refused: ") + why;
        }
        // Remove comes before write because `name` is unique; the old row, say "1.0", gives way to
        // `version`.
        if (failure.isEmpty()
            && (removeVersion(target, name) != 0 || writeVersion(target, name, version) != 0))
            failure = QStringLiteral("cannot stamp the version");
        // Both connections close before the rename, so no connection still holds the temporary
        // file when it moves.
        target.close();
        if (snapshot)
            source.rollback();
        source.close();
    }
    QSqlDatabase::removeDatabase(targetName);
    QSqlDatabase::removeDatabase(sourceName);

    // On any failure, the temporary file and its side files are deleted and the destination keeps
    // its old content.
    if (failure.isEmpty() && !replaceFile(tempPath, destinationPath))
        failure = QStringLiteral("cannot move the new file to ") + destinationPath;
    if (!failure.isEmpty()) {
        removeDatabaseFile(tempPath);
        return refuse(failure);
    }
    return true;
}

QVector<QString> VDBHelper::makeList(const QString &a, const QString &b, const QString &c)
{
    return QVector<QString>{a, b, c};
}

// std::filesystem::equivalent catches two paths to one file, such as through a link. When it
// fails, for example because the destination does not exist yet, absolute paths are compared
// instead.
bool VDBHelper::isSameFile(const QString &a, const QString &b)
{
    std::error_code error;
    if (std::filesystem::equivalent(fsPath(a), fsPath(b), error))
        return true;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// On the same filesystem this is a single rename. Across filesystems the file is copied to
// "<to>.part" in the target folder and renamed there, and `from` is removed only after that
// succeeds. Any other error returns false and leaves both files in place.
bool VDBHelper::replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    // rename(2) replaces the target atomically: at every instant `to` is
    // either the old file or the new one.
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (!error) {
        // Side files of the file just replaced must never be applied to the new one.
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            QFile::remove(to + QLatin1String(suffix));
        return true;
    }
    if (error != std::errc::cross_device_link) {
        VDB_LOG("VDBHelper::replaceFile", "%s -> %s\n", utf8(to).constData(), error.message().c_str());
        return false;
    }
    // Another filesystem: copy into the target's folder first, then rename there.
    const QString part = to + QStringLiteral(".part");
    // Overwriting lets a ".part" left by an earlier failure be reused rather than blocking the
    // copy.
    std::filesystem::copy_file(fsPath(from), fsPath(part), std::filesystem::copy_options::overwrite_existing, error);
    if (!error)
        std::filesystem::rename(fsPath(part), fsPath(to), error);
    if (error) {
        VDB_LOG("VDBHelper::replaceFile", "%s -> %s\n", utf8(to).constData(), error.message().c_str());
        QFile::remove(part);
        return false;
    }
    // Only the main source file is removed; the replaced target's stale side files go next.
    QFile::remove(from);
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(to + QLatin1String(suffix));
    return true;
}

// True when the main file is gone or was never there. Side files go first, and their results are
// ignored.
bool VDBHelper::removeDatabaseFile(const QString &path)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    // QFileInfo::exists follows links, so a dangling link reports false; the isSymLink test makes
    // sure the link itself is removed as well.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return QFile::remove(path);
    return true;
}
