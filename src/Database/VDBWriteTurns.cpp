#include "VDBWriteTurns.h"

#include "VDBReserve.h"

#include "PlatformCopyOnWrite.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

const char kVfsName[] = "velmar-turns";
// How often a waiter looks again at a lock that may be held by another
// process, which wakes nobody here when it lets go.
constexpr std::chrono::milliseconds kLookAgain(5);
// A connection first in line that has not looked at its turn for this long
// is gone (its statement ended some other way); the queue goes on without it.
constexpr std::chrono::milliseconds kGone(1000);

struct TurnFile;

// The turns of one database file, shared by every connection of the process
// that opened it through the VFS.
struct Turns
{
    std::mutex mutex;
    std::condition_variable changed;
    // The connections waiting for the write lock, first come first.
    std::deque<TurnFile *> queue;
    // Counts every lock let go and every waiter that left the queue.
    std::atomic<quint64> changes{0};
    int files = 0;
};

// Our file: the default VFS's file behind it, and for a main database file
// its turns and the state of this connection's wait.
struct TurnFile
{
    sqlite3_file base{}; // first: SQLite sees this
    sqlite3_file *real = nullptr;
    Turns *turns = nullptr;
    // A main database file's or its rollback journal's.
    QByteArray path;
    bool journal = false;
    // The lock this connection holds, as SQLite's levels count it.
    int level = SQLITE_LOCK_NONE;
    // Set by attach(): the connection and how long it may wait.
    sqlite3 *db = nullptr;
    std::chrono::milliseconds timeout{0};
    // Owned by the connection's own thread.
    bool wantsWrite = false;
    quint64 changesAtTry = 0;
    Clock::time_point since;
    // Under the turns' mutex.
    bool queued = false;
    Clock::time_point seen;
};

std::mutex &registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<QByteArray, Turns *> &registry()
{
    static auto *files = new std::map<QByteArray, Turns *>;
    return *files;
}

Turns *turnsOf(const QByteArray &path)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    Turns *&turns = registry()[path];
    if (!turns)
        turns = new Turns;
    ++turns->files;
    return turns;
}

void releaseTurns(const QByteArray &path, Turns *turns)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    if (--turns->files > 0)
        return;
    registry().erase(path);
    delete turns;
}

// Under the turns' mutex: takes `f` out of the queue, and lets whoever is
// next look at the lock.
void leaveQueue(Turns &turns, TurnFile *f)
{
    if (!f->queued)
        return;
    turns.queue.erase(std::remove(turns.queue.begin(), turns.queue.end(), f), turns.queue.end());
    f->queued = false;
    turns.changes.fetch_add(1);
    turns.changed.notify_all();
}

// Under the turns' mutex: a first in line that stopped looking is dropped.
void dropGoneFirst(Turns &turns, Clock::time_point now)
{
    while (!turns.queue.empty() && now - turns.queue.front()->seen > kGone)
        leaveQueue(turns, turns.queue.front());
}

sqlite3_vfs *realVfs();

// The file methods: everything goes to the real file.
sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<TurnFile *>(file)->real;
}

int turnsClose(sqlite3_file *file)
{
    auto *f = reinterpret_cast<TurnFile *>(file);
    if (f->turns) {
        {
            std::lock_guard<std::mutex> lock(f->turns->mutex);
            leaveQueue(*f->turns, f);
        }
        releaseTurns(f->path, f->turns);
        f->turns = nullptr;
    }
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    sqlite3_free(f->real);
    f->~TurnFile();
    return rc;
}

int turnsRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xRead(real, buffer, amount, offset);
}

// A write, truncation or sync of a database file or its journal that the
// disk refused for want of room ("database or disk is full", or an I/O error
// whose system error says so), on a disk that copies on write, where the
// files keep a rollback journal: the room kept for a start is given up (see
// VDBReserve::giveUpForWrite). True when it was.
bool gaveUpRoom(const TurnFile *f, int rc, int sysErr)
{
    const int primary = rc & 0xff;
    const bool noRoom =
        primary == SQLITE_FULL || (primary == SQLITE_IOERR && (sysErr == ENOSPC || sysErr == EDQUOT));
    if (!noRoom || (!f->turns && !f->journal) || !Platform::copiesOnWrite(QFile::decodeName(f->path)))
        return false;
    VDBReserve::giveUpForWrite(QFile::decodeName(f->path));
    return true;
}

// A write or a truncation is done again once the room is given up: the
// same bytes at the same place, which lets a commit refused half-way
// finish. A sync is not: the pages it could not write may be gone from the
// system's cache, and SQLite undoes the commit from its journal instead,
// which the room given up lets it write.
int turnsWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    auto *f = reinterpret_cast<TurnFile *>(file);
    int rc = f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    if (rc != SQLITE_OK && gaveUpRoom(f, rc, errno))
        rc = f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    return rc;
}

int turnsTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    auto *f = reinterpret_cast<TurnFile *>(file);
    int rc = f->real->pMethods->xTruncate(f->real, size);
    if (rc != SQLITE_OK && gaveUpRoom(f, rc, errno))
        rc = f->real->pMethods->xTruncate(f->real, size);
    return rc;
}

int turnsSync(sqlite3_file *file, int flags)
{
    auto *f = reinterpret_cast<TurnFile *>(file);
    const int rc = f->real->pMethods->xSync(f->real, flags);
    if (rc != SQLITE_OK)
        gaveUpRoom(f, rc, errno);
    return rc;
}

int turnsFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xFileSize(real, size);
}

int turnsLock(sqlite3_file *file, int level)
{
    auto *f = reinterpret_cast<TurnFile *>(file);
    // Set again below when this try ends in a wait for the busy handler.
    f->wantsWrite = false;
    // While writes are held no transaction begins to write: it is refused
    // as a full disk refuses it, before anything is written; a connection
    // waiting in line gives its place up. A reader that plays back a journal
    // goes straight for the exclusive lock and is let through.
    if (f->turns && level == SQLITE_LOCK_RESERVED && f->level < SQLITE_LOCK_RESERVED && VDBReserve::writesHeld()) {
        std::lock_guard<std::mutex> lock(f->turns->mutex);
        leaveQueue(*f->turns, f);
        return SQLITE_FULL;
    }
    const bool takesWrite = f->turns && level >= SQLITE_LOCK_RESERVED && f->level < SQLITE_LOCK_RESERVED;
    // Only a connection that begins its transaction here waits in line: one
    // that already reads inside a transaction gets no second try from SQLite
    // and keeps its plain chance at the lock.
    const bool mayQueue = takesWrite && f->db && sqlite3_txn_state(f->db, "main") == SQLITE_TXN_NONE;
    if (mayQueue) {
        std::lock_guard<std::mutex> lock(f->turns->mutex);
        dropGoneFirst(*f->turns, Clock::now());
        if (!f->turns->queue.empty() && f->turns->queue.front() != f) {
            f->wantsWrite = true;
            return SQLITE_BUSY;
        }
    }
    if (f->turns)
        f->changesAtTry = f->turns->changes.load();
    const int rc = f->real->pMethods->xLock(f->real, level);
    if (rc == SQLITE_OK) {
        f->level = std::max(f->level, level);
        if (takesWrite) {
            std::lock_guard<std::mutex> lock(f->turns->mutex);
            leaveQueue(*f->turns, f);
        }
    } else if (mayQueue && (rc & 0xff) == SQLITE_BUSY) {
        f->wantsWrite = true;
    } else if (takesWrite) {
        // Refused for another reason than a holder: its statement ends here,
        // and the line goes on without it.
        std::lock_guard<std::mutex> lock(f->turns->mutex);
        leaveQueue(*f->turns, f);
    }
    return rc;
}

int turnsUnlock(sqlite3_file *file, int level)
{
    auto *f = reinterpret_cast<TurnFile *>(file);
    const bool wrote = f->level >= SQLITE_LOCK_RESERVED;
    const int rc = f->real->pMethods->xUnlock(f->real, level);
    // A write that gave up the room kept for a start has ended, whether
    // finished or undone.
    if (f->turns && wrote && level < SQLITE_LOCK_RESERVED)
        VDBReserve::writeEnded(QFile::decodeName(f->path));
    if (rc == SQLITE_OK && level < f->level) {
        f->level = level;
        if (f->turns) {
            std::lock_guard<std::mutex> lock(f->turns->mutex);
            // SQLite lets go of a connection's read lock before it calls
            // the busy handler for a write lock it was refused: that is no
            // reason for the connection itself to try again at once.
            const quint64 before = f->turns->changes.fetch_add(1);
            if (f->changesAtTry == before)
                f->changesAtTry = before + 1;
            f->turns->changed.notify_all();
        }
    }
    return rc;
}

int turnsCheckReservedLock(sqlite3_file *file, int *out)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int turnsFileControl(sqlite3_file *file, int op, void *argument)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xFileControl(real, op, argument);
}

int turnsSectorSize(sqlite3_file *file)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xSectorSize(real);
}

int turnsDeviceCharacteristics(sqlite3_file *file)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int turnsShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **address)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xShmMap(real, region, size, extend, address);
}

int turnsShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void turnsShmBarrier(sqlite3_file *file)
{
    sqlite3_file *real = realOf(file);
    real->pMethods->xShmBarrier(real);
}

int turnsShmUnmap(sqlite3_file *file, int deleteFlag)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

int turnsFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **pointer)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xFetch(real, offset, amount, pointer);
}

int turnsUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xUnfetch(real, offset, pointer);
}

// One table per version of the real file's methods: SQLite calls the shared
// memory and mapping methods only of a file whose table says it has them.
sqlite3_io_methods methodsOfVersion(int version)
{
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = turnsClose;
    m.xRead = turnsRead;
    m.xWrite = turnsWrite;
    m.xTruncate = turnsTruncate;
    m.xSync = turnsSync;
    m.xFileSize = turnsFileSize;
    m.xLock = turnsLock;
    m.xUnlock = turnsUnlock;
    m.xCheckReservedLock = turnsCheckReservedLock;
    m.xFileControl = turnsFileControl;
    m.xSectorSize = turnsSectorSize;
    m.xDeviceCharacteristics = turnsDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = turnsShmMap;
        m.xShmLock = turnsShmLock;
        m.xShmBarrier = turnsShmBarrier;
        m.xShmUnmap = turnsShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = turnsFetch;
        m.xUnfetch = turnsUnfetch;
    }
    return m;
}

const sqlite3_io_methods *methodsFor(int version)
{
    static const sqlite3_io_methods tables[] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};
    return &tables[std::clamp(version, 1, 3) - 1];
}

bool isOurs(const sqlite3_file *file)
{
    for (int version = 1; version <= 3; ++version) {
        if (file->pMethods == methodsFor(version))
            return true;
    }
    return false;
}

// The VFS methods.
int turnsOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *f = new (file) TurnFile;
    sqlite3_vfs *real = realVfs();
    f->real = static_cast<sqlite3_file *>(sqlite3_malloc(real->szOsFile));
    int rc = SQLITE_NOMEM;
    if (f->real) {
        std::memset(f->real, 0, size_t(real->szOsFile));
        rc = real->xOpen(real, name, f->real, flags, outFlags);
        if (rc != SQLITE_OK && f->real->pMethods)
            f->real->pMethods->xClose(f->real);
    }
    if (rc != SQLITE_OK) {
        // SQLite closes nothing of a file that failed to open.
        sqlite3_free(f->real);
        f->~TurnFile();
        std::memset(file, 0, sizeof(sqlite3_file));
        return rc;
    }
    if ((flags & SQLITE_OPEN_MAIN_DB) && name) {
        f->path = QByteArray(name);
        f->turns = turnsOf(f->path);
    } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && name) {
        f->path = QByteArray(name);
        f->journal = true;
    }
    f->base.pMethods = methodsFor(f->real->pMethods->iVersion);
    return SQLITE_OK;
}

int turnsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    sqlite3_vfs *real = realVfs();
    return real->xDelete(real, name, syncDir);
}

int turnsAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    sqlite3_vfs *real = realVfs();
    return real->xAccess(real, name, flags, out);
}

int turnsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    sqlite3_vfs *real = realVfs();
    return real->xFullPathname(real, name, size, out);
}

void *turnsDlOpen(sqlite3_vfs *, const char *name)
{
    sqlite3_vfs *real = realVfs();
    return real->xDlOpen(real, name);
}

void turnsDlError(sqlite3_vfs *, int size, char *out)
{
    sqlite3_vfs *real = realVfs();
    real->xDlError(real, size, out);
}

void (*turnsDlSym(sqlite3_vfs *, void *library, const char *symbol))(void)
{
    sqlite3_vfs *real = realVfs();
    return real->xDlSym(real, library, symbol);
}

void turnsDlClose(sqlite3_vfs *, void *library)
{
    sqlite3_vfs *real = realVfs();
    real->xDlClose(real, library);
}

int turnsRandomness(sqlite3_vfs *, int size, char *out)
{
    sqlite3_vfs *real = realVfs();
    return real->xRandomness(real, size, out);
}

int turnsSleep(sqlite3_vfs *, int microseconds)
{
    sqlite3_vfs *real = realVfs();
    return real->xSleep(real, microseconds);
}

int turnsCurrentTime(sqlite3_vfs *, double *out)
{
    sqlite3_vfs *real = realVfs();
    return real->xCurrentTime(real, out);
}

int turnsGetLastError(sqlite3_vfs *, int size, char *out)
{
    sqlite3_vfs *real = realVfs();
    return real->xGetLastError ? real->xGetLastError(real, size, out) : 0;
}

int turnsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    sqlite3_vfs *real = realVfs();
    if (real->iVersion >= 2 && real->xCurrentTimeInt64)
        return real->xCurrentTimeInt64(real, out);
    double days = 0;
    const int rc = real->xCurrentTime(real, &days);
    *out = sqlite3_int64(days * 86400000.0);
    return rc;
}

sqlite3_vfs &turnsVfs()
{
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs v{};
        v.iVersion = 2;
        v.szOsFile = int(sizeof(TurnFile));
        v.mxPathname = 1024;
        v.zName = kVfsName;
        v.xOpen = turnsOpen;
        v.xDelete = turnsDelete;
        v.xAccess = turnsAccess;
        v.xFullPathname = turnsFullPathname;
        v.xDlOpen = turnsDlOpen;
        v.xDlError = turnsDlError;
        v.xDlSym = turnsDlSym;
        v.xDlClose = turnsDlClose;
        v.xRandomness = turnsRandomness;
        v.xSleep = turnsSleep;
        v.xCurrentTime = turnsCurrentTime;
        v.xGetLastError = turnsGetLastError;
        v.xCurrentTimeInt64 = turnsCurrentTimeInt64;
        return v;
    }();
    return vfs;
}

// Whatever is the process's default when a file is opened (a test may put
// one of its own in front); never this one.
sqlite3_vfs *realVfs()
{
    sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    if (!real || real == &turnsVfs())
        real = sqlite3_vfs_find("unix");
    return real;
}

void registerVfs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs &vfs = turnsVfs();
        if (sqlite3_vfs *real = realVfs())
            vfs.mxPathname = real->mxPathname;
        sqlite3_vfs_register(&vfs, 0);
    });
}

// The busy handler of an attached connection: waits for its turn, or, when
// it is not waiting for the write lock (it met a writer's commit, or waits
// for readers to let go before its own), for any lock to be let go; at most
// for the connection's time-out, counted from its first try.
int waitTurn(void *context, int count)
{
    auto *f = static_cast<TurnFile *>(context);
    Turns &turns = *f->turns;
    const Clock::time_point start = Clock::now();
    if (count == 0)
        f->since = start;
    const Clock::time_point deadline = f->since + f->timeout;
    std::unique_lock<std::mutex> lock(turns.mutex);
    if (f->wantsWrite && !f->queued) {
        turns.queue.push_back(f);
        f->queued = true;
    }
    f->wantsWrite = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        f->seen = now;
        if (now >= deadline) {
            leaveQueue(turns, f);
            return 0;
        }
        dropGoneFirst(turns, now);
        if (!f->queued || turns.queue.front() == f) {
            // Its turn: tries again once a lock was let go since its last
            // try, or after a moment for a holder elsewhere.
            const quint64 seen = f->changesAtTry;
            turns.changed.wait_until(lock, std::min(deadline, now + kLookAgain),
                                     [&] { return turns.changes.load() != seen; });
            f->seen = Clock::now();
            return 1;
        }
        turns.changed.wait_until(lock, std::min(deadline, now + kLookAgain));
    }
}

} // namespace

QString VDBWriteTurns::uri(const QString &path)
{
    registerVfs();
    // Every byte that could end the name or start an escape is escaped;
    // SQLite takes the name back byte for byte.
    return QStringLiteral("file:%1?vfs=%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(path, "/")), QLatin1String(kVfsName));
}

bool VDBWriteTurns::attach(sqlite3 *db, int timeoutMs)
{
    sqlite3_file *file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !isOurs(file))
        return false;
    auto *f = reinterpret_cast<TurnFile *>(file);
    if (!f->turns)
        return false;
    f->db = db;
    f->timeout = std::chrono::milliseconds(std::max(0, timeoutMs));
    sqlite3_busy_handler(db, waitTurn, f);
    return true;
}
