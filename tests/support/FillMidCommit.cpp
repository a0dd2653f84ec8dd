/*
 * Puts a forwarding SQLite VFS in front of the process's default one, so that once armed, the
 * first write into a main database file fills the disk before that write goes on. Every file and
 * VFS method passes straight to the real VFS kept in the process-wide State. Only xOpen does more,
 * wrapping the real file in a ShimFile, and only xWrite does more, checking the armed flag. The
 * constructor records the current default and registers the shim as the new default. arm sets the
 * flag, and the first main-database write clears it with an atomic exchange, runs LoopBtrfs::fill
 * under the mutex and stores the outcome, which filled() and error() read under the same mutex.
 * The destructor makes the recorded VFS the default again.
 */
#include "FillMidCommit.h"

#include "LoopBtrfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace PaTest {

namespace {

// One per process, because the shim functions get only SQLite's own pointers and reach it through
// state() alone. armed is atomic so shimWrite can test it without the lock; filled and error are
// read and written only under mutex.
struct State
{
    std::mutex mutex;
    // The default VFS found at construction; every forwarded call goes to it.
    sqlite3_vfs *real = nullptr;
    QString disk;
    std::atomic<bool> armed{false};
    bool filled = false;
    QString error;
};

State &state()
{
    // A function-local static: built on first use, with thread-safe initialisation.
    static State s;
    return s;
}

// SQLite hands xOpen a buffer of szOsFile bytes, which the shim sets to sizeof(ShimFile). base
// must stay the first member so the sqlite3_file pointer SQLite keeps casts back to the whole
// ShimFile. real is a second allocation, sized by the real VFS.
struct ShimFile
{
    sqlite3_file base{};
    sqlite3_file *real = nullptr;
    // Only writes into a main database file trigger the fill; writes into journals and other files
    // are passed on untouched.
    bool mainDb = false;
};

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<ShimFile *>(file)->real;
}

int shimClose(sqlite3_file *file)
{
    auto *f = reinterpret_cast<ShimFile *>(file);
    // A real file whose pMethods is null was never opened, so there is nothing to close, only its
    // memory to free.
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    sqlite3_free(f->real);
    // An explicit destructor call, because the object was built with placement new in memory that
    // SQLite owns.
    f->~ShimFile();
    return rc;
}

int shimRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int shimWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    auto *f = reinterpret_cast<ShimFile *>(file);
    State &s = state();
    // exchange(false) lets exactly one write, whichever thread makes it, take the armed flag. The
    // fill runs before the write is passed on, so this very write meets the full disk. The lock
    // keeps filled and error a consistent pair for readers.
    if (f->mainDb && s.armed.exchange(false)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        QString why;
        s.filled = LoopBtrfs::fill(s.disk, &why);
        s.error = why;
    }
    return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
}

int shimTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int shimSync(sqlite3_file *file, int flags)
{
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}

int shimFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int shimLock(sqlite3_file *file, int level)
{
    return realOf(file)->pMethods->xLock(realOf(file), level);
}

int shimUnlock(sqlite3_file *file, int level)
{
    return realOf(file)->pMethods->xUnlock(realOf(file), level);
}

int shimCheckReservedLock(sqlite3_file *file, int *out)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}

int shimFileControl(sqlite3_file *file, int op, void *argument)
{
    return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}

int shimSectorSize(sqlite3_file *file)
{
    return realOf(file)->pMethods->xSectorSize(realOf(file));
}

int shimDeviceCharacteristics(sqlite3_file *file)
{
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

int shimShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **address)
{
    return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, address);
}

int shimShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}

void shimShmBarrier(sqlite3_file *file)
{
    realOf(file)->pMethods->xShmBarrier(realOf(file));
}

int shimShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}

int shimFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **pointer)
{
    return realOf(file)->pMethods->xFetch(realOf(file), offset, amount, pointer);
}

int shimUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    return realOf(file)->pMethods->xUnfetch(realOf(file), offset, pointer);
}

// A table per version of the real file's methods: SQLite calls the shared
// memory and mapping methods only of a file whose table has them.
sqlite3_io_methods methodsOfVersion(int version)
{
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = shimClose;
    m.xRead = shimRead;
    m.xWrite = shimWrite;
    m.xTruncate = shimTruncate;
    m.xSync = shimSync;
    m.xFileSize = shimFileSize;
    m.xLock = shimLock;
    m.xUnlock = shimUnlock;
    m.xCheckReservedLock = shimCheckReservedLock;
    m.xFileControl = shimFileControl;
    m.xSectorSize = shimSectorSize;
    m.xDeviceCharacteristics = shimDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = shimShmMap;
        m.xShmLock = shimShmLock;
        m.xShmBarrier = shimShmBarrier;
        m.xShmUnmap = shimShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = shimFetch;
        m.xUnfetch = shimUnfetch;
    }
    return m;
}

const sqlite3_io_methods *methodsFor(int version)
{
    // Three tables, built once. clamp maps any real version above 3 onto the version-3 table, so
    // methods beyond xUnfetch are never offered. A version of 1 maps to tables[0].
    static const sqlite3_io_methods tables[] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};
    return &tables[std::clamp(version, 1, 3) - 1];
}

int shimOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    // Placement new on SQLite's buffer, so that base and the other fields start initialised.
    auto *f = new (file) ShimFile;
    sqlite3_vfs *real = state().real;
    f->real = static_cast<sqlite3_file *>(sqlite3_malloc(real->szOsFile));
    int rc = SQLITE_NOMEM;
    if (f->real) {
        // Zeroed so that pMethods stays null unless the real xOpen sets it; the failure path below
        // relies on that.
        std::memset(f->real, 0, size_t(real->szOsFile));
        rc = real->xOpen(real, name, f->real, flags, outFlags);
        // Under SQLite's convention, a file whose xOpen failed but left pMethods set still needs
        // xClose.
        if (rc != SQLITE_OK && f->real->pMethods)
            f->real->pMethods->xClose(f->real);
    }
    if (rc != SQLITE_OK) {
        sqlite3_free(f->real);
        f->~ShimFile();
        // With base zeroed, pMethods is null, so SQLite will not call shimClose on this failed
        // file and the memory freed above is not freed twice.
        std::memset(file, 0, sizeof(sqlite3_file));
        return rc;
    }
    f->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // The shim's table version follows the real one's, so SQLite uses shared memory and mapping
    // only when the real file provides them.
    f->base.pMethods = methodsFor(f->real->pMethods->iVersion);
    return SQLITE_OK;
}

int shimDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return state().real->xDelete(state().real, name, syncDir);
}

int shimAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return state().real->xAccess(state().real, name, flags, out);
}

int shimFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return state().real->xFullPathname(state().real, name, size, out);
}

void *shimDlOpen(sqlite3_vfs *, const char *name)
{
    return state().real->xDlOpen(state().real, name);
}

void shimDlError(sqlite3_vfs *, int size, char *out)
{
    state().real->xDlError(state().real, size, out);
}

void (*shimDlSym(sqlite3_vfs *, void *library, const char *symbol))(void)
{
    return state().real->xDlSym(state().real, library, symbol);
}

void shimDlClose(sqlite3_vfs *, void *library)
{
    state().real->xDlClose(state().real, library);
}

int shimRandomness(sqlite3_vfs *, int size, char *out)
{
    return state().real->xRandomness(state().real, size, out);
}

int shimSleep(sqlite3_vfs *, int microseconds)
{
    return state().real->xSleep(state().real, microseconds);
}

int shimCurrentTime(sqlite3_vfs *, double *out)
{
    return state().real->xCurrentTime(state().real, out);
}

int shimGetLastError(sqlite3_vfs *, int size, char *out)
{
    sqlite3_vfs *real = state().real;
    // xGetLastError may be absent from the real VFS; 0 is returned then.
    return real->xGetLastError ? real->xGetLastError(real, size, out) : 0;
}

int shimCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    sqlite3_vfs *real = state().real;
    // xCurrentTimeInt64 exists only from VFS version 2 on. Otherwise the Julian day number from
    // xCurrentTime is turned into milliseconds: for example, 1.5 days gives 129,600,000.
    if (real->iVersion >= 2 && real->xCurrentTimeInt64)
        return real->xCurrentTimeInt64(real, out);
    double days = 0;
    const int rc = real->xCurrentTime(real, &days);
    *out = sqlite3_int64(days * 86400000.0);
    return rc;
}

sqlite3_vfs &shimVfs()
{
    // Built once and reused by every FillMidCommit. iVersion 2 matches the methods filled in,
    // through xCurrentTimeInt64. mxPathname is overwritten by the constructor.
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs v{};
        v.iVersion = 2;
        v.szOsFile = int(sizeof(ShimFile));
        v.mxPathname = 1024;
        v.zName = "pa-fill-mid-commit";
        v.xOpen = shimOpen;
        v.xDelete = shimDelete;
        v.xAccess = shimAccess;
        v.xFullPathname = shimFullPathname;
        v.xDlOpen = shimDlOpen;
        v.xDlError = shimDlError;
        v.xDlSym = shimDlSym;
        v.xDlClose = shimDlClose;
        v.xRandomness = shimRandomness;
        v.xSleep = shimSleep;
        v.xCurrentTime = shimCurrentTime;
        v.xGetLastError = shimGetLastError;
        v.xCurrentTimeInt64 = shimCurrentTimeInt64;
        return v;
    }();
    return vfs;
}

} // namespace

FillMidCommit::FillMidCommit(const QString &diskFolder)
{
    sqlite3_initialize();
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Looked up before the shim is registered, so this is the VFS the shim forwards to and the one
    // the destructor restores.
    s.real = sqlite3_vfs_find(nullptr);
    s.disk = diskFolder;
    s.armed = false;
    s.filled = false;
    s.error.clear();
    sqlite3_vfs &vfs = shimVfs();
    // The path limit is copied from the real VFS, because xFullPathname is forwarded and writes
    // into buffers of that size.
    vfs.mxPathname = s.real->mxPathname;
    // The second argument 1 makes the shim the default, so every later open without a named VFS
    // goes through it.
    sqlite3_vfs_register(&vfs, 1);
}

FillMidCommit::~FillMidCommit()
{
    State &s = state();
    sqlite3_vfs_unregister(&shimVfs());
    // Registering the saved VFS with 1 makes it the default again.
    sqlite3_vfs_register(s.real, 1);
}

void FillMidCommit::arm()
{
    // No lock is needed; armed is atomic.
    state().armed = true;
}

bool FillMidCommit::filled() const
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.filled;
}

QString FillMidCommit::error() const
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.error;
}

} // namespace PaTest
