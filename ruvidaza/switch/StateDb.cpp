#include "StateDb.h"

#include "RoomReserve.h"
#include "StateDisk.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            qWarning() << "sqlite prepare failed:" << sqlite3_errmsg(db) << sql;
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    bool ok() const { return m_stmt != nullptr; }
    void bind(int i, const QString &v)
    {
        const QByteArray b = v.toUtf8();
        sqlite3_bind_text(m_stmt, i, b.constData(), b.size(), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    // Runs a statement without rows from its start with the values bound
    // so far, and leaves it ready for the next values: a statement that has
    // run takes no new values until it is reset.
    int run()
    {
        if (!m_stmt)
            return SQLITE_ERROR;
        sqlite3_reset(m_stmt);
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        return rc;
    }
    QString text(int i) const
    {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
        return t ? QString::fromUtf8(t) : QString();
    }
    qint64 int64(int i) const { return sqlite3_column_int64(m_stmt, i); }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

const char *kChannelsSchema =
    "CREATE TABLE IF NOT EXISTS channels ("
    " uuid TEXT, direction TEXT, created_epoch INTEGER, callstate TEXT, accountcode TEXT, dest TEXT,"
    " callee_num TEXT, application_data TEXT, cid_name TEXT, ip_addr TEXT, initial_cid_num TEXT,"
    " initial_dest TEXT, profile TEXT, conference TEXT)";

const char *kRegistrationsSchema =
    "CREATE TABLE IF NOT EXISTS sip_registrations ("
    " call_id TEXT, sip_user TEXT, sip_host TEXT, contact TEXT, status TEXT, network_ip TEXT,"
    " network_port TEXT, expires INTEGER, user_agent TEXT, answer_mode TEXT, answer_ms INTEGER)";

QString answerName(AnswerMode m)
{
    switch (m) {
    case AnswerMode::Ring: return QStringLiteral("ring");
    case AnswerMode::Reject: return QStringLiteral("reject");
    case AnswerMode::None: return QStringLiteral("none");
    case AnswerMode::Sip: return QStringLiteral("sip");
    case AnswerMode::Auto: break;
    }
    return QStringLiteral("auto");
}

AnswerMode answerFromName(const QString &s)
{
    if (s == QLatin1String("ring"))
        return AnswerMode::Ring;
    if (s == QLatin1String("reject"))
        return AnswerMode::Reject;
    if (s == QLatin1String("none"))
        return AnswerMode::None;
    if (s == QLatin1String("sip"))
        return AnswerMode::Sip;
    return AnswerMode::Auto;
}

// Binds a leg's columns as ?1 (uuid) to ?14, in the order of the insert.
void bindLeg(Statement &q, const Leg &leg)
{
    q.bind(1, leg.uuid);
    q.bind(2, leg.direction);
    q.bind(3, leg.createdEpoch);
    q.bind(4, leg.callstate);
    q.bind(5, leg.accountcode);
    q.bind(6, leg.dest);
    q.bind(7, leg.calleeNum);
    q.bind(8, leg.applicationData);
    q.bind(9, leg.cidName);
    q.bind(10, leg.ipAddr);
    q.bind(11, leg.initialCidNum);
    q.bind(12, leg.initialDest);
    q.bind(13, leg.profile);
    q.bind(14, leg.conference);
}

const char *kInsertChannel =
    "INSERT INTO channels (uuid, direction, created_epoch, callstate, accountcode, dest, callee_num,"
    " application_data, cid_name, ip_addr, initial_cid_num, initial_dest, profile, conference)"
    " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)";

const char *kInsertRegistration =
    "INSERT INTO sip_registrations (call_id, sip_user, sip_host, contact, status, network_ip,"
    " network_port, expires, user_agent, answer_mode, answer_ms) VALUES (?,?,?,?,?,?,?,?,?,?,?)";

void bindRegistration(Statement &q, const Registration &reg)
{
    q.bind(1, reg.callId);
    q.bind(2, reg.sipUser);
    q.bind(3, reg.sipHost);
    q.bind(4, reg.contact);
    q.bind(5, reg.status);
    q.bind(6, reg.networkIp);
    q.bind(7, reg.networkPort);
    q.bind(8, reg.expires);
    q.bind(9, QStringLiteral("ruvidaza"));
    q.bind(10, answerName(reg.answer));
    q.bind(11, qint64(reg.answerMs));
}

bool done(int rc)
{
    return rc == SQLITE_DONE || rc == SQLITE_OK;
}

// A statement without rows, its result code kept for the caller to judge.
int runSql(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The disk had no room for the write: "database or disk is full", or an
// I/O error whose system error says so (a sync or a truncation refused).
// The system error behind `rc`, or 0. SQLite keeps the last one it met
// on the connection through later statements that succeed or fail for
// another cause, so it says something only of a failure of the disk.
int systemErrorOf(sqlite3 *db, int rc)
{
    const int primary = rc & 0xff;
    if (rc == SQLITE_IOERR_NOMEM || (primary != SQLITE_IOERR && primary != SQLITE_FULL))
        return 0;
    return sqlite3_system_errno(db);
}

bool refusedForRoom(sqlite3 *db, int rc)
{
    const int primary = rc & 0xff;
    if (primary == SQLITE_FULL)
        return true;
    const int sysErr = systemErrorOf(db, rc);
    return primary == SQLITE_IOERR && (sysErr == ENOSPC || sysErr == EDQUOT);
}

// A journal that the end of a refused write left for the next reader to
// play back, with no transaction open on this connection: one that starts
// with its header (a journal kept at its size has it zeroed after a commit).
bool leftJournal(sqlite3 *db)
{
    const char *file = sqlite3_db_filename(db, "main");
    if (!file || !*file || !sqlite3_get_autocommit(db))
        return false;
    QFile journal(QString::fromUtf8(file) + QStringLiteral("-journal"));
    if (!journal.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = journal.read(8);
    return head.count('\0') < head.size();
}

// Ends a transaction that failed half-way; the failure's code goes on.
int abandon(sqlite3 *db, int rc)
{
    if (!sqlite3_get_autocommit(db))
        runSql(db, "ROLLBACK");
    return rc;
}

} // namespace

StateDb::~StateDb()
{
    close();
}

bool StateDb::openOne(const QString &path, sqlite3 **db, QString *error)
{
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(*db)));
        sqlite3_close(*db);
        *db = nullptr;
        return false;
    }
    // Readers in the program use the default busy handling; keep our own
    // writes patient too, a reader may hold a snapshot for a moment.
    sqlite3_busy_timeout(*db, 2000);
    return true;
}

bool StateDb::exec(sqlite3 *db, const char *sql, QString *error)
{
    char *msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        const QString text = QString::fromUtf8(msg ? msg : "unknown error");
        sqlite3_free(msg);
        if (error)
            *error = text;
        qWarning() << "sqlite:" << text << "in" << sql;
        return false;
    }
    return true;
}

bool StateDb::open(const QString &dbFolder, QString *error)
{
    close();
    const QString corePath = dbFolder + QStringLiteral("/core.db");
    const QString regPath = dbFolder + QStringLiteral("/sofia_reg_internal.db");
    // On a disk that copies on write the files are made to write in place
    // before they are made, where the disk can; see chooseJournal.
    m_copiesOnWrite = StateDisk::copiesOnWrite(dbFolder);
    if (m_copiesOnWrite) {
        StateDisk::writeInPlace(dbFolder, {corePath, regPath, corePath + QStringLiteral("-journal"),
                                           regPath + QStringLiteral("-journal")});
    }
    if (!openOne(corePath, &m_core, error) || !openOne(regPath, &m_reg, error)) {
        close();
        return false;
    }
    const auto inPlace = [this](const QString &path) {
        return m_copiesOnWrite && StateDisk::writesInPlace(path)
            && (!QFileInfo::exists(path + QStringLiteral("-journal"))
                || StateDisk::writesInPlace(path + QStringLiteral("-journal")));
    };
    if (m_copiesOnWrite && !inPlace(corePath) && StateDisk::writesInPlace(dbFolder))
        channelsFileInPlace(corePath);
    m_coreFile.inPlace = inPlace(corePath);
    m_regFile.inPlace = inPlace(regPath);
    if (m_copiesOnWrite && !m_regFile.inPlace && StateDisk::writesInPlace(dbFolder)) {
        // The bindings must outlive the run, so the file is never emptied
        // for it.
        qWarning().noquote() << QStringLiteral("sofia_reg_internal.db was made before its disk's files could write"
                                               " in place and stays copy on write: a full disk refuses its changes"
                                               " until there is room again");
    }
    QString err;
    if (!checkChannelsFile(&err)) {
        *error = QStringLiteral("cannot set up state db: ") + err;
        close();
        return false;
    }
    if (!chooseJournal(m_core, m_copiesOnWrite, false, m_coreFile.inPlace, &err)
        || !chooseJournal(m_reg, m_copiesOnWrite, true, m_regFile.inPlace, &err)) {
        *error = QStringLiteral("cannot set up state db: ") + err;
        close();
        return false;
    }
    if (!exec(m_core, kChannelsSchema, &err) || !exec(m_reg, kRegistrationsSchema, &err)) {
        *error = QStringLiteral("cannot create state tables: ") + err;
        close();
        return false;
    }
    reserveRoom(m_core);
    reserveRoom(m_reg);
    return true;
}

bool StateDb::damaged(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool StateDb::checkChannelsFile(QString *error)
{
    sqlite3_stmt *q = nullptr;
    int rc = sqlite3_prepare_v2(m_core, "PRAGMA quick_check", -1, &q, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(q);
    QString why;
    if (rc == SQLITE_ROW) {
        const auto *first = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
        if (!first || std::strcmp(first, "ok") != 0)
            why = QString::fromUtf8(first ? first : "no answer to its check");
    } else if (damaged(rc)) {
        why = QString::fromUtf8(sqlite3_errmsg(m_core));
    }
    sqlite3_finalize(q);
    // Any other failure (the disk, a lock) is no sign of damage: the steps
    // that follow meet it and say so.
    return why.isEmpty() || emptyChannelsFile(why, error);
}

bool StateDb::emptyChannelsFile(const QString &why, QString *error)
{
    // The channels of an earlier run are gone with it, so nothing of value is
    // lost. The file is emptied through SQLite, never removed or replaced: the
    // program reads it on a connection it keeps across the switch's restarts.
    qWarning().noquote() << QStringLiteral("core.db is damaged (%1): emptied in place and made again")
                                .arg(why.left(200));
    sqlite3_db_config(m_core, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    const int rc = runSql(m_core, "VACUUM");
    sqlite3_db_config(m_core, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("core.db is damaged and could not be emptied: ")
                 + QString::fromUtf8(sqlite3_errmsg(m_core));
        return false;
    }
    return true;
}

void StateDb::channelsFileInPlace(const QString &corePath)
{
    const QString journalPath = corePath + QStringLiteral("-journal");
    // The descriptors are opened before SQLite takes its lock and closed
    // after it let go: a process that closes any descriptor of a file loses
    // every lock it holds on it.
    const int fd = ::open(QFile::encodeName(corePath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const int journalFd = ::open(QFile::encodeName(journalPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    QString why;
    // A journal kept at its size, so that a journal left by a cut-short
    // commit is played back and kept, not deleted. A file in the
    // write-ahead mode that a reader holds stays so: it is never cut.
    bool persist = false;
    {
        Statement mode(m_core, "PRAGMA journal_mode=PERSIST");
        persist = mode.step() == SQLITE_ROW && mode.text(0).toLower() == QLatin1String("persist");
    }
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!persist) {
        why = QStringLiteral("its journal mode cannot be changed");
    } else if (runSql(m_core, "BEGIN EXCLUSIVE") != SQLITE_OK) {
        // No reader may be in the file while it is cut.
        why = QString::fromUtf8(sqlite3_errmsg(m_core));
    } else {
        sqlite3_file *file = nullptr;
        int rc = sqlite3_file_control(m_core, "main", SQLITE_FCNTL_FILE_POINTER, &file);
        if (rc == SQLITE_OK && file && file->pMethods)
            rc = file->pMethods->xTruncate(file, 0);
        else if (rc == SQLITE_OK)
            rc = SQLITE_ERROR;
        if (rc != SQLITE_OK)
            why = QString::fromUtf8(sqlite3_errstr(rc));
        else if (journalFd >= 0 && ::ftruncate(journalFd, 0) != 0)
            why = QString::fromLocal8Bit(std::strerror(errno));
        else if (!StateDisk::writeInPlace(fd) || (journalFd >= 0 && !StateDisk::writeInPlace(journalFd)))
            why = QStringLiteral("the disk refused the attribute");
        runSql(m_core, "COMMIT");
    }
    if (journalFd >= 0)
        ::close(journalFd);
    if (fd >= 0)
        ::close(fd);
    if (why.isEmpty()) {
        qWarning().noquote() << QStringLiteral("core.db was made before its disk's files could write in place:"
                                               " emptied in place and made again to write in place");
    } else {
        qWarning().noquote() << QStringLiteral("core.db was made before its disk's files could write in place and"
                                               " could not be made to (%1): a full disk refuses its changes")
                                    .arg(why);
    }
}

bool StateDb::chooseJournal(sqlite3 *db, bool copiesOnWrite, bool lasting, bool inPlace, QString *error)
{
    // Mostly the write-ahead log with normal syncing: a reader in the program
    // never waits for a write, and never sees one half done. But the log's
    // index is shared through a file mapped in memory, and on a disk that
    // copies on write a write into a mapped page takes a new block: with none
    // left the kernel ends the switch (SIGBUS) where a write call answers
    // "database or disk is full". There the files keep a rollback journal,
    // emptied after each commit. A reader then waits while a write commits
    // (its busy time-out covers it) and still never sees a half-done one.
    // Registrations must outlive a power cut: full syncing, so nothing
    // committed is lost and the file stays whole. The channels die with the
    // run, and a commit that syncs costs several waits for the disk, on every
    // change of every leg: no syncing. A crash of the switch still loses
    // nothing (the system keeps what was written); only a power cut could
    // leave the file damaged, and the next start empties a damaged one. A
    // file found in the write-ahead mode leaves it, which
    // takes the only connection: a program that kept its readers open across
    // this restart keeps it in that mode until the next start.
    //
    // But there a full disk refuses every change: each one takes new blocks.
    // The program reads the calls and bindings from these tables, so a zone
    // started on that full disk would never see its calls up. A file that
    // writes in place (made so before it held data, see StateDisk) takes no
    // new block for a page written over: with a journal kept at its size
    // (PERSIST: its head is zeroed after a commit, the blocks stay), whose
    // blocks are written over too, a change that fits in the room kept
    // inside the file (reserveRoom) is stored on a full disk, and a commit
    // cut short is undone in place. Readers take a zeroed journal for none.
    const char *wanted = inPlace ? "persist" : copiesOnWrite ? "truncate" : "wal";
    Statement set(db, inPlace         ? "PRAGMA journal_mode=PERSIST"
                      : copiesOnWrite ? "PRAGMA journal_mode=TRUNCATE"
                                      : "PRAGMA journal_mode=WAL");
    const int rc = set.step();
    QString mode = rc == SQLITE_ROW ? set.text(0).toLower() : QString();
    if (rc != SQLITE_ROW) {
        Statement ask(db, "PRAGMA journal_mode");
        if (ask.step() != SQLITE_ROW) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
            return false;
        }
        mode = ask.text(0).toLower();
    }
    if (mode != QLatin1String(wanted)) {
        qWarning().noquote() << QStringLiteral("%1 keeps its %2 journal (%3)%4")
                                    .arg(QString::fromUtf8(sqlite3_db_filename(db, "main")), mode,
                                         rc == SQLITE_ROW ? QStringLiteral("not changed")
                                                          : QString::fromUtf8(sqlite3_errstr(rc)),
                                         copiesOnWrite && mode == QLatin1String("wal")
                                             ? QStringLiteral(" on a disk that copies on write: a full disk there"
                                                              " ends the switch")
                                             : QString());
    }
    const char *sync = mode == QLatin1String("wal")  ? "PRAGMA synchronous=NORMAL"
                       : copiesOnWrite && !lasting ? "PRAGMA synchronous=OFF"
                                                   : "PRAGMA synchronous=FULL";
    return exec(db, sync, error);
}

void StateDb::reserveRoom(sqlite3 *db)
{
    // A full disk must not freeze the tables: with room of their own, a
    // change is stored even then. A filler row of kReservedBytes is written
    // and deleted again, which leaves its pages free inside the database
    // file (room for the tables to grow) and as much room in the log file,
    // which the next transaction after a checkpoint writes from its start.
    // Without room on the disk now, the files go on without it.
    static const qint64 kReservedBytes = 1024 * 1024;
    if (runSql(db, "CREATE TABLE IF NOT EXISTS reserve (filler BLOB)") != SQLITE_OK)
        return;
    // A filler an earlier start could not delete (it was killed, or the disk
    // filled, between the two) holds the room it was to keep: it goes first,
    // which takes no more room even on a full disk.
    runSql(db, "DELETE FROM reserve");
    Statement fill(db, "INSERT INTO reserve (filler) VALUES (zeroblob(?))");
    fill.bind(1, kReservedBytes);
    if (fill.run() == SQLITE_DONE)
        runSql(db, "DELETE FROM reserve");
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void StateDb::close()
{
    if (m_core)
        sqlite3_close(m_core);
    if (m_reg)
        sqlite3_close(m_reg);
    m_core = m_reg = nullptr;
}

QVector<Registration> StateDb::loadRegistrations(qint64 nowEpoch)
{
    QVector<Registration> out;
    if (!m_reg)
        return out;
    {
        Statement del(m_reg, "DELETE FROM sip_registrations WHERE expires IS NULL OR expires <= ?");
        del.bind(1, nowEpoch);
        del.step();
    }
    Statement q(m_reg, "SELECT call_id, sip_user, sip_host, contact, status, network_ip, network_port, expires,"
                       " answer_mode, answer_ms FROM sip_registrations");
    while (q.ok() && q.step() == SQLITE_ROW) {
        Registration r;
        r.callId = q.text(0);
        r.sipUser = q.text(1);
        r.sipHost = q.text(2);
        r.contact = q.text(3);
        r.status = q.text(4);
        r.networkIp = q.text(5);
        r.networkPort = q.text(6);
        r.expires = q.int64(7);
        r.answer = answerFromName(q.text(8));
        r.answerMs = int(q.int64(9));
        out.push_back(r);
    }
    return out;
}

template <typename Write>
bool StateDb::store(sqlite3 *db, bool lost, Write &&write)
{
    if (!db)
        return false;
    if (m_held && !resumeWrites()) {
        if (m_unsettled && settle().isEmpty()) {
            m_unsettled = false;
            m_reserve->take(0);
        }
        failed(db, SQLITE_FULL, lost);
        return false;
    }
    int rc = write();
    const int primary = rc & 0xff;
    if (!done(rc) && (primary == SQLITE_FULL || primary == SQLITE_IOERR)) {
        // On a full disk a write-ahead log cannot grow, but the room it
        // already holds can be written again once its pages are back in the
        // database file: the next transaction then starts it from the top.
        // (A file with a rollback journal has no log: nothing changes.)
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        rc = write();
    }
    if (done(rc)) {
        stored(db);
        return true;
    }
    failed(db, rc, lost);
    if (m_reserve && refusedForRoom(db, rc) && ((m_copiesOnWrite && !stateOf(db).inPlace) || leftJournal(db)))
        holdWrites(db, rc);
    return false;
}

void StateDb::holdWrites(sqlite3 *db, int rc)
{
    QString why = QString::fromUtf8(sqlite3_errstr(rc));
    const int sysErr = systemErrorOf(db, rc);
    if (sysErr != 0)
        why += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(sysErr)));
    m_held = true;
    const qint64 released = m_reserve->release();
    const QStringList unread = settle();
    m_unsettled = !unread.isEmpty();
    // What the undo left of the room is kept for a start again.
    if (!m_unsettled)
        m_reserve->take(0);
    QString text = QStringLiteral("a write of %1 was refused for want of room (%2): the %3 bytes kept for a start were"
                                  " given up to finish it and taken again, and the state files take no writes until"
                                  " the disk has room again")
                       .arg(QLatin1String(stateOf(db).name), why)
                       .arg(released);
    if (!unread.isEmpty())
        text += QStringLiteral("; still unreadable: ") + unread.join(QStringLiteral("; "));
    qWarning().noquote() << text;
}

QStringList StateDb::settle()
{
    QStringList unread;
    for (sqlite3 *db : {m_core, m_reg}) {
        if (!db)
            continue;
        // A read first plays back a journal left beside the file.
        Statement q(db, "SELECT count(*) FROM sqlite_master");
        const int rc = q.step();
        if (rc != SQLITE_ROW)
            unread << QStringLiteral("%1: %2").arg(QLatin1String(stateOf(db).name), QString::fromUtf8(sqlite3_errstr(rc)));
    }
    return unread;
}

bool StateDb::resumeWrites()
{
    // Room beside the reserve made whole, as the daemon takes it again.
    if (!m_reserve->isWhole() || m_reserve->freeBytes() < RoomReserve::kBytes)
        return false;
    m_held = false;
    m_unsettled = false;
    qInfo().noquote() << QStringLiteral("the disk has room again: the state files take writes again");
    return true;
}

void StateDb::stored(sqlite3 *db)
{
    FileState &f = stateOf(db);
    if (f.failing && !f.outOfStep) {
        f.failing = false;
        qInfo().noquote() << QStringLiteral("state stored again in %1").arg(QLatin1String(f.name));
    }
}

void StateDb::failed(sqlite3 *db, int rc, bool lost)
{
    FileState &f = stateOf(db);
    if (lost)
        f.outOfStep = true;
    if (f.failing)
        return;
    f.failing = true;
    QString why = QString::fromUtf8(sqlite3_errstr(rc));
    const int sysErr = systemErrorOf(db, rc);
    if (sysErr != 0)
        why += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(sysErr)));
    qWarning().noquote() << QStringLiteral("state could not be stored in %1: %2; the switch goes on from memory and"
                                           " writes the table again once the disk takes writes")
                                .arg(QLatin1String(f.name), why);
}

bool StateDb::clearChannels()
{
    if (!m_core)
        return false;
    const int rc = runSql(m_core, "DELETE FROM channels");
    if (done(rc))
        return true;
    if (damaged(rc)) {
        // Damage the start's check did not see: the file is emptied now.
        QString error;
        if (emptyChannelsFile(QString::fromUtf8(sqlite3_errstr(rc)), &error)
            && exec(m_core, kChannelsSchema, &error)) {
            reserveRoom(m_core);
            m_coreFile.outOfStep = false;
            return true;
        }
        qWarning().noquote() << error;
    }
    // A full disk: the way of every write.
    return store(m_core, true, [this] { return runSql(m_core, "DELETE FROM channels"); });
}

bool StateDb::insertChannel(const Leg &leg)
{
    if (!m_core)
        return false;
    Statement q(m_core, kInsertChannel);
    bindLeg(q, leg);
    return store(m_core, true, [&q] { return q.run(); });
}

bool StateDb::updateChannel(const Leg &leg)
{
    if (!m_core)
        return false;
    Statement q(m_core, "UPDATE channels SET callstate=?, application_data=?, dest=?, callee_num=?, conference=?"
                        " WHERE uuid=?");
    q.bind(1, leg.callstate);
    q.bind(2, leg.applicationData);
    q.bind(3, leg.dest);
    q.bind(4, leg.calleeNum);
    q.bind(5, leg.conference);
    q.bind(6, leg.uuid);
    return store(m_core, true, [&q] { return q.run(); });
}

bool StateDb::deleteChannel(const QString &uuid)
{
    if (!m_core)
        return false;
    Statement q(m_core, "DELETE FROM channels WHERE uuid=?");
    q.bind(1, uuid);
    return store(m_core, true, [&q] { return q.run(); });
}

bool StateDb::rewriteChannels(const QVector<Leg> &legs)
{
    if (!m_core)
        return false;
    // New rows go in the order the legs began; a reader takes a number's
    // first row as its call.
    QVector<Leg> ordered = legs;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Leg &a, const Leg &b) { return a.createdEpoch < b.createdEpoch; });
    QSet<QString> keep;
    for (const Leg &leg : ordered)
        keep.insert(leg.uuid);
    return store(m_core, true, [&] {
        int rc = runSql(m_core, "BEGIN IMMEDIATE");
        if (!done(rc))
            return rc;
        QSet<QString> have;
        {
            Statement q(m_core, "SELECT uuid FROM channels");
            while (q.ok() && (rc = q.step()) == SQLITE_ROW)
                have.insert(q.text(0));
            if (!q.ok() || rc != SQLITE_DONE)
                return abandon(m_core, q.ok() ? rc : SQLITE_ERROR);
        }
        Statement del(m_core, "DELETE FROM channels WHERE uuid=?");
        for (const QString &uuid : qAsConst(have)) {
            if (keep.contains(uuid))
                continue;
            del.bind(1, uuid);
            if (!done(rc = del.run()))
                return abandon(m_core, rc);
        }
        Statement update(m_core, "UPDATE channels SET direction=?2, created_epoch=?3, callstate=?4, accountcode=?5,"
                                 " dest=?6, callee_num=?7, application_data=?8, cid_name=?9, ip_addr=?10,"
                                 " initial_cid_num=?11, initial_dest=?12, profile=?13, conference=?14 WHERE uuid=?1");
        Statement insert(m_core, kInsertChannel);
        for (const Leg &leg : qAsConst(ordered)) {
            Statement &q = have.contains(leg.uuid) ? update : insert;
            bindLeg(q, leg);
            if (!done(rc = q.run()))
                return abandon(m_core, rc);
        }
        if (!done(rc = runSql(m_core, "COMMIT")))
            return abandon(m_core, rc);
        m_coreFile.outOfStep = false;
        return rc;
    });
}

bool StateDb::upsertRegistration(const Registration &reg)
{
    if (!m_reg)
        return false;
    // One binding per user: a device that moved replaces its old row.
    Statement del(m_reg, "DELETE FROM sip_registrations WHERE sip_user=?");
    del.bind(1, reg.sipUser);
    Statement q(m_reg, kInsertRegistration);
    bindRegistration(q, reg);
    // The delete and the insert go in together or not at all: a binding
    // that cannot be stored leaves the table as it was, out of step with
    // memory until it is written again.
    return store(m_reg, true, [&] {
        int rc = runSql(m_reg, "BEGIN IMMEDIATE");
        if (!done(rc))
            return rc;
        if (!done(rc = del.run()) || !done(rc = q.run()) || !done(rc = runSql(m_reg, "COMMIT")))
            return abandon(m_reg, rc);
        return rc;
    });
}

bool StateDb::deleteRegistration(const QString &sipUser)
{
    if (!m_reg)
        return false;
    Statement q(m_reg, "DELETE FROM sip_registrations WHERE sip_user=?");
    q.bind(1, sipUser);
    return store(m_reg, true, [&q] { return q.run(); });
}

QVector<QString> StateDb::purgeExpired(qint64 nowEpoch)
{
    QVector<QString> users;
    if (!m_reg)
        return users;
    {
        Statement q(m_reg, "SELECT sip_user FROM sip_registrations WHERE expires <= ?");
        q.bind(1, nowEpoch);
        while (q.ok() && q.step() == SQLITE_ROW)
            users.push_back(q.text(0));
    }
    if (!users.isEmpty()) {
        Statement del(m_reg, "DELETE FROM sip_registrations WHERE expires <= ?");
        del.bind(1, nowEpoch);
        store(m_reg, true, [&del] { return del.run(); });
    }
    return users;
}

bool StateDb::rewriteRegistrations(const QVector<Registration> &regs)
{
    if (!m_reg)
        return false;
    return store(m_reg, true, [&] {
        int rc = runSql(m_reg, "BEGIN IMMEDIATE");
        if (!done(rc))
            return rc;
        if (!done(rc = runSql(m_reg, "DELETE FROM sip_registrations")))
            return abandon(m_reg, rc);
        Statement q(m_reg, kInsertRegistration);
        for (const Registration &reg : regs) {
            bindRegistration(q, reg);
            if (!done(rc = q.run()))
                return abandon(m_reg, rc);
        }
        if (!done(rc = runSql(m_reg, "COMMIT")))
            return abandon(m_reg, rc);
        m_regFile.outOfStep = false;
        return rc;
    });
}
