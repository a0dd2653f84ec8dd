// What a rollback journal with full syncing costs beside the write-ahead log
// with normal syncing, on the same disk: event-log records inserted one at a
// time through the program's own class (a commit each, as a record written
// on its own is), and the switch's registration writes (its statements on a
// connection of its own, a transaction each). On the temporary folder's
// disk, on tmpfs and on a loop btrfs made for the run (root, a loop device
// and btrfs-progs; without them the run fails). The journal the program and
// its switch choose on each disk is marked "*".
//
//   bench_journal [writes=300]
#include "BenchSmoke.h"
#include "LoopBtrfs.h"
#include "PALogDB.h"
#include "VDBHelper.h"
#include "PALogRecord.h"
#include "PlatformCopyOnWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/vfs.h>

namespace {

struct Journal
{
    const char *mode;
    const char *sync;
};
// Both settings are measured on each disk in this order, one output row each.
const Journal kJournals[] = {{"WAL", "NORMAL"}, {"TRUNCATE", "FULL"}};

// Names the file system holding `folder` from statfs's f_type: "?" when statfs fails, and the
// value in hex when it matches none of the listed types.
QString fileSystemName(const QString &folder)
{
    struct statfs fs;
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return QStringLiteral("?");
    // Only the low 32 bits are compared, so a type value that was sign-extended into a wider field
    // still matches: 0xFFFFFFFF9123683E masks to 0x9123683E.
    switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL) {
    case 0xEF53UL: return QStringLiteral("ext4");
    case 0x01021994UL: return QStringLiteral("tmpfs");
    case 0x58465342UL: return QStringLiteral("xfs");
    case 0x9123683EUL: return QStringLiteral("btrfs");
    case 0x794C7630UL: return QStringLiteral("overlay");
    default: return QStringLiteral("0x%1").arg(static_cast<unsigned long>(fs.f_type), 0, 16);
    }
}

// Records per second through PALogDB in `folder`, the connection set to
// `journal`; -1 with `why` set when a record was not stored.
double eventLogRate(const QString &folder, const Journal &journal, int writes, QString *why)
{
    // The data folder is a global setting; the old event-log file is removed so each measurement
    // begins on a fresh database, and main clears the setting at the end.
    VDB::setDataDir(folder);
    VDBHelper::removeDatabaseFile(PALogDB::dbFilePath());
    auto log = std::make_unique<PALogDB>(true);
    log->checkUpgrade();
    if (!log->isOpen() || !log->errorText().isEmpty()) {
        *why = QStringLiteral("cannot open the event log: ") + log->errorText();
        return -1;
    }
    QSqlQuery query(log->database());
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=%1").arg(QLatin1String(journal.mode)))
        || !query.exec(QStringLiteral("PRAGMA synchronous=%1").arg(QLatin1String(journal.sync)))) {
        *why = QStringLiteral("cannot set the journal: ") + query.lastError().text();
        return -1;
    }
    query.finish();
    // The same record is inserted `writes` times.
    PALogRecord record;
    record.groupName = QStringLiteral("Hall");
    record.groupConference = QStringLiteral("3000");
    record.action = QStringLiteral("start");
    record.source = QStringLiteral("media");
    record.type = QStringLiteral("user");
    record.dateTime = QStringLiteral("2026-01-05 08:00:00");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < writes; ++i) {
        // A result of zero or less counts as not stored; the first such record stops the run, and
        // its index goes into `why`.
        if (log->insertLog(record) <= 0) {
            *why = QStringLiteral("record %1 was not stored").arg(i);
            return -1;
        }
    }
    // Writes per millisecond times 1000: 300 writes in 1500 ms give 200 per second; the 1 ms floor
    // stops a zero elapsed time from dividing by zero.
    return writes * 1000.0 / std::max<qint64>(1, timer.elapsed());
}

// Registration writes per second with the switch's statements.
double registrationRate(const QString &folder, const Journal &journal, int writes, QString *why)
{
    // This file sits in `folder` itself, not in the database subfolder the event log uses.
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/sofia_reg_internal.db"));
    // Removes the database together with its WAL, shared-memory and rollback-journal leftovers,
    // since the set-up's CREATE TABLE fails if the table is already there.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(QFile::decodeName(path + suffix));
    sqlite3 *db = nullptr;
    // Takes sqlite3_errmsg before closing the connection, so the message survives; every error
    // path returns through here with -1.
    auto fail = [&](const char *what) {
        *why = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return -1.0;
    };
    if (sqlite3_open(path.constData(), &db) != SQLITE_OK)
        return fail("open");
    const QByteArray setUp = QByteArray("PRAGMA journal_mode=") + journal.mode + "; PRAGMA synchronous=" + journal.sync
        + "; CREATE TABLE sip_registrations (call_id TEXT, sip_user TEXT, sip_host TEXT, contact TEXT, status TEXT,"
          " network_ip TEXT, network_port TEXT, expires INTEGER, user_agent TEXT, answer_mode TEXT,"
          " answer_ms INTEGER)";
    if (sqlite3_exec(db, setUp.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("set-up");
    sqlite3_stmt *del = nullptr;
    sqlite3_stmt *ins = nullptr;
    if (sqlite3_prepare_v2(db, "DELETE FROM sip_registrations WHERE sip_user=?", -1, &del, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(db,
                              "INSERT INTO sip_registrations (call_id, sip_user, sip_host, contact, status,"
                              " network_ip, network_port, expires, user_agent, answer_mode, answer_ms)"
                              " VALUES ('c', ?, '127.0.0.1', '<sip:u@127.0.0.1:5062>', 'Registered(UDP)',"
                              " '127.0.0.1', '5062', 4000000000, 'ruvidaza', 'sip', 0)",
                              -1, &ins, nullptr)
            != SQLITE_OK) {
        sqlite3_finalize(del);
        return fail("prepare");
    }
    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    for (int i = 0; i < writes && ok; ++i) {
        // Users cycle through 6000 to 6999: 300 writes touch 6000 to 6299 once each, and past 1000
        // writes a user is deleted and inserted again.
        const QByteArray user = QByteArray::number(6000 + i % 1000);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because `user` is destroyed at the end of
        // each pass.
        sqlite3_bind_text(del, 1, user.constData(), user.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 1, user.constData(), user.size(), SQLITE_TRANSIENT);
        // Each write is its own BEGIN IMMEDIATE ... COMMIT; && stops at the first failing step,
        // leaving ok false, which ends the loop.
        ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK
            && sqlite3_step(del) == SQLITE_DONE && sqlite3_step(ins) == SQLITE_DONE
            && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        // Reset on every pass, failed ones included, so the next bind and step start from a clean
        // statement.
        sqlite3_reset(del);
        sqlite3_reset(ins);
    }
    // Elapsed time is read before the statements are finalised, so clean-up is not timed.
    const qint64 elapsed = timer.elapsed();
    sqlite3_finalize(del);
    sqlite3_finalize(ins);
    if (!ok)
        return fail("write");
    sqlite3_close(db);
    return writes * 1000.0 / std::max<qint64>(1, elapsed);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // std::atoi gives 0 for a non-numeric argument; the count is whatever BenchSmoke::size returns
    // for the chosen value and 5.
    const int writes = BenchSmoke::size(argc > 1 ? std::atoi(argv[1]) : 300, 5);

    QTemporaryDir temp;
    // QTemporaryDir replaces the XXXXXX and places the folder on /dev/shm.
    QTemporaryDir shm(QStringLiteral("/dev/shm/pa-bench-journal-XXXXXX"));
    // A 512 MiB image backs the loop btrfs.
    PaTest::LoopBtrfs btrfs(512 * 1024 * 1024);
    if (!temp.isValid() || !shm.isValid()) {
        std::fprintf(stderr, "no temporary folders\n");
        return 1;
    }
    if (!btrfs.isValid()) {
        std::fprintf(stderr, "no loop btrfs: %s\n", qPrintable(btrfs.error()));
        return 1;
    }
    // Output rows come in this order: the temporary folder's disk, tmpfs, then btrfs.
    const QString folders[] = {temp.path(), shm.path(), btrfs.path()};

    std::printf("%-8s %-18s %18s %22s\n", "disk", "journal", "event log /s", "registrations /s");
    for (const QString &folder : folders) {
        const bool copies = Platform::copiesOnWrite(folder);
        for (const Journal &journal : kJournals) {
            QString why;
            // The event log gets a database subfolder made by mkpath; the registration database
            // goes in `folder` directly.
            const QString db = folder + QStringLiteral("/database");
            QDir().mkpath(db);
            const double log = eventLogRate(db, journal, writes, &why);
            // Registrations are skipped once the event log fails, so `why` keeps the first error.
            const double reg = log < 0 ? -1 : registrationRate(folder, journal, writes, &why);
            // Any failure ends the whole run with status 1, and no further rows are printed.
            if (log < 0 || reg < 0) {
                std::fprintf(stderr, "%s, %s: %s\n", qPrintable(folder), journal.mode, qPrintable(why));
                return 1;
            }
            // A row is starred when TRUNCATE meets a copy-on-write folder, or WAL meets a folder
            // without copy-on-write.
            const bool chosen = (qstrcmp(journal.mode, "TRUNCATE") == 0) == copies;
            std::printf("%-8s %-18s %18.0f %22.0f\n", qPrintable(fileSystemName(folder)),
                        qPrintable(QStringLiteral("%1%2+%3").arg(chosen ? "*" : " ", journal.mode, journal.sync)), log,
                        reg);
        }
    }
    // Clears the global data folder before the temporary folders are destroyed.
    VDB::setDataDir(QString());
    return 0;
}
