/*
 * Wraps the default SQLite VFS so that reads of a chosen byte range of one main database fail and
 * reads of another may be delayed, passing every other call straight through. One Impl, built on
 * first use and never freed, holds the VFS record and all settings under a single mutex; the
 * public methods change those settings and xRead consults them. Whether a file is watched or
 * slowed is fixed in xOpen from the names set at that moment, while the byte range and delay are
 * read again on every read.
 */
#include "FailingReadVfs.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <sqlite3.h>

#include <cstring>

namespace PaTest {

namespace {

struct Impl
{
    sqlite3_vfs vfs{};
    sqlite3_vfs *base = nullptr;
    // Owns the bytes that vfs.zName points at, so the name lives as long as the record.
    QByteArray name;
    QMutex mutex;
    QByteArray fileName;
    // Bytes [failFrom, failTo) of the watched file fail; -1 means no range.
    sqlite3_int64 failFrom = -1;
    sqlite3_int64 failTo = -1;
    int failedReads = 0;
    QByteArray slowFileName;
    int slowMs = 0;
    int slowReads = 0;
    // Woken on each slowed read so waitForSlowRead can return as soon as one begins.
    QWaitCondition slowReadBegun;
};

// Our file: the base VFS's file lies right behind it.
struct WrappedFile
{
    // First member, so the sqlite3_file pointer SQLite hands back is also a WrappedFile pointer
    // and SQLite finds pMethods where it expects it.
    sqlite3_file base;
    // Points just past this struct, into the extra room szOsFile reserves for the base VFS's own
    // file.
    sqlite3_file *real;
    Impl *impl;
    bool watched;
    bool slowed;
};

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<WrappedFile *>(file)->real;
}

int xClose(sqlite3_file *file)
{
    sqlite3_file *r = real(file);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}

int xRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    auto *wrapped = reinterpret_cast<WrappedFile *>(file);
    if (wrapped->watched) {
        Impl *impl = wrapped->impl;
        QMutexLocker lock(&impl->mutex);
        // A read fails when it overlaps the range at all: for page 3 of 4096 bytes the range is
        // 8192 to 12288, so 100 bytes at 8100 fail, while a read at 12288 does not.
        if (impl->failFrom >= 0 && offset < impl->failTo && offset + amount > impl->failFrom) {
            ++impl->failedReads;
            return SQLITE_IOERR_READ;
        }
    }
    if (wrapped->slowed) {
        Impl *impl = wrapped->impl;
        int ms = 0;
        {
            QMutexLocker lock(&impl->mutex);
            // The delay is copied under the lock and slept outside it, so other readers and a
            // thread in waitForSlowRead are not held up for the delay.
            ms = impl->slowMs;
            if (ms > 0) {
                ++impl->slowReads;
                impl->slowReadBegun.wakeAll();
            }
        }
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
    }
    return wrapped->real->pMethods->xRead(wrapped->real, buffer, amount, offset);
}

// The remaining file methods hand each call unchanged to the base file.
int xWrite(sqlite3_file *f, const void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), b, n, o); }
int xTruncate(sqlite3_file *f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); }
int xSync(sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int xFileSize(sqlite3_file *f, sqlite3_int64 *s) { return real(f)->pMethods->xFileSize(real(f), s); }
int xLock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **p)
{
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int xShmLock(sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void xShmBarrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file *f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
// No page is ever handed out as mapped memory: every read goes through xRead.
int xFetch(sqlite3_file *, sqlite3_int64, int, void **p)
{
    *p = nullptr;
    return SQLITE_OK;
}
int xUnfetch(sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; }

// Version 3 carries the shared-memory methods the write-ahead log needs and the fetch pair; the
// order follows the fields of sqlite3_io_methods.
const sqlite3_io_methods kMethods = {
    3,        xClose,          xRead,     xWrite,      xTruncate,  xSync,        xFileSize,
    xLock,    xUnlock,         xCheckReservedLock,     xFileControl, xSectorSize, xDeviceCharacteristics,
    xShmMap,  xShmLock,        xShmBarrier, xShmUnmap, xFetch,     xUnfetch,
};

Impl *implOf(sqlite3_vfs *vfs)
{
    return static_cast<Impl *>(vfs->pAppData);
}

int xOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    Impl *impl = implOf(vfs);
    auto *wrapped = reinterpret_cast<WrappedFile *>(file);
    wrapped->real = reinterpret_cast<sqlite3_file *>(wrapped + 1);
    // Cleared so that, if the base open fails, the code can tell whether the base left anything to
    // close.
    wrapped->real->pMethods = nullptr;
    wrapped->impl = impl;
    const int rc = impl->base->xOpen(impl->base, name, wrapped->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (wrapped->real->pMethods)
            wrapped->real->pMethods->xClose(wrapped->real);
        // With our pMethods null SQLite does not call xClose on this file after the failed open.
        file->pMethods = nullptr;
        return rc;
    }
    {
        QMutexLocker lock(&impl->mutex);
        // Only main database files match, by path suffix, so journal and WAL files never fail or
        // slow down; an empty name matches nothing.
        wrapped->watched = name && (flags & SQLITE_OPEN_MAIN_DB) && !impl->fileName.isEmpty()
            && QByteArray(name).endsWith(impl->fileName);
        wrapped->slowed = name && (flags & SQLITE_OPEN_MAIN_DB) && !impl->slowFileName.isEmpty()
            && QByteArray(name).endsWith(impl->slowFileName);
    }
    file->pMethods = &kMethods;
    return SQLITE_OK;
}

int xDelete(sqlite3_vfs *v, const char *n, int sync) { return implOf(v)->base->xDelete(implOf(v)->base, n, sync); }
int xAccess(sqlite3_vfs *v, const char *n, int flags, int *out)
{
    return implOf(v)->base->xAccess(implOf(v)->base, n, flags, out);
}
int xFullPathname(sqlite3_vfs *v, const char *n, int size, char *out)
{
    return implOf(v)->base->xFullPathname(implOf(v)->base, n, size, out);
}
void *xDlOpen(sqlite3_vfs *v, const char *n) { return implOf(v)->base->xDlOpen(implOf(v)->base, n); }
void xDlError(sqlite3_vfs *v, int n, char *out) { implOf(v)->base->xDlError(implOf(v)->base, n, out); }
void (*xDlSym(sqlite3_vfs *v, void *h, const char *s))(void) { return implOf(v)->base->xDlSym(implOf(v)->base, h, s); }
void xDlClose(sqlite3_vfs *v, void *h) { implOf(v)->base->xDlClose(implOf(v)->base, h); }
int xRandomness(sqlite3_vfs *v, int n, char *out) { return implOf(v)->base->xRandomness(implOf(v)->base, n, out); }
int xSleep(sqlite3_vfs *v, int us) { return implOf(v)->base->xSleep(implOf(v)->base, us); }
int xCurrentTime(sqlite3_vfs *v, double *t) { return implOf(v)->base->xCurrentTime(implOf(v)->base, t); }
int xGetLastError(sqlite3_vfs *v, int n, char *out) { return implOf(v)->base->xGetLastError(implOf(v)->base, n, out); }
int xCurrentTimeInt64(sqlite3_vfs *v, sqlite3_int64 *t)
{
    return implOf(v)->base->xCurrentTimeInt64(implOf(v)->base, t);
}

Impl &instance()
{
    // Built once by a function-local static and never deleted, so the record stays valid for
    // connections opened through it after every FailingReadVfs is gone.
    static Impl *impl = [] {
        auto *made = new Impl;
        // The base is whichever VFS is the default at first use.
        made->base = sqlite3_vfs_find(nullptr);
        made->name = QByteArrayLiteral("pa-test-failing-read");
        sqlite3_vfs &vfs = made->vfs;
        vfs.iVersion = 2;
        vfs.szOsFile = int(sizeof(WrappedFile)) + made->base->szOsFile;
        vfs.mxPathname = made->base->mxPathname;
        vfs.zName = made->name.constData();
        vfs.pAppData = made;
        vfs.xOpen = xOpen;
        vfs.xDelete = xDelete;
        vfs.xAccess = xAccess;
        vfs.xFullPathname = xFullPathname;
        vfs.xDlOpen = xDlOpen;
        vfs.xDlError = xDlError;
        vfs.xDlSym = xDlSym;
        vfs.xDlClose = xDlClose;
        vfs.xRandomness = xRandomness;
        vfs.xSleep = xSleep;
        vfs.xCurrentTime = xCurrentTime;
        vfs.xGetLastError = xGetLastError;
        vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        return made;
    }();
    return *impl;
}

} // namespace

FailingReadVfs::FailingReadVfs()
{
    Impl &impl = instance();
    {
        QMutexLocker lock(&impl.mutex);
        impl.failedReads = 0;
        impl.slowReads = 0;
    }
    // Registered as the default, so connections opened from now on go through it; only the
    // counters are reset here, and the file names stay as last set.
    sqlite3_vfs_register(&impl.vfs, 1);
}

FailingReadVfs::~FailingReadVfs()
{
    heal();
    // The VFS that was the default before is the default again.
    sqlite3_vfs_register(instance().base, 1);
}

void FailingReadVfs::failPage(const QString &fileName, int page, int pageSize)
{
    Impl &impl = instance();
    QMutexLocker lock(&impl.mutex);
    impl.fileName = fileName.toUtf8();
    // Page numbers start at 1: page 1 of 4096 bytes covers offsets 0 up to 4096.
    impl.failFrom = sqlite3_int64(page - 1) * pageSize;
    impl.failTo = sqlite3_int64(page) * pageSize;
}

void FailingReadVfs::heal()
{
    Impl &impl = instance();
    QMutexLocker lock(&impl.mutex);
    impl.failFrom = -1;
    impl.failTo = -1;
    // Clearing slowMs makes slowed files read at full speed without changing which files are
    // slowed.
    impl.slowMs = 0;
}

int FailingReadVfs::failedReads() const
{
    Impl &impl = instance();
    QMutexLocker lock(&impl.mutex);
    return impl.failedReads;
}

void FailingReadVfs::slowReads(const QString &fileName, int ms)
{
    Impl &impl = instance();
    QMutexLocker lock(&impl.mutex);
    impl.slowFileName = fileName.toUtf8();
    impl.slowMs = ms;
}

bool FailingReadVfs::waitForSlowRead(int timeoutMs) const
{
    Impl &impl = instance();
    QMutexLocker lock(&impl.mutex);
    const QDeadlineTimer deadline(timeoutMs);
    // The loop rechecks the count after each wake, so a spurious wake does not end the wait; wait
    // returns false once the deadline passes.
    while (impl.slowReads == 0 && impl.slowReadBegun.wait(&impl.mutex, deadline)) {
    }
    return impl.slowReads > 0;
}

} // namespace PaTest
