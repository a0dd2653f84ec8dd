#pragma once

#include <QString>

namespace PaTest {

// An SQLite VFS of the test's own, the default VFS of the process while it
// lives (so every connection Qt's driver opens goes through it). It hands
// everything to the VFS that was the default before, except that a read of
// the chosen page of the chosen database file fails with SQLITE_IOERR_READ,
// as a failing disk, SD card or network share does, and reads of a chosen
// file may be slowed down. Nothing is written.
// The VFS itself stays registered for the process's life, so connections
// opened through it stay sound after this object is gone.
class FailingReadVfs
{
public:
    FailingReadVfs();
    ~FailingReadVfs();
    FailingReadVfs(const FailingReadVfs &) = delete;
    FailingReadVfs &operator=(const FailingReadVfs &) = delete;

    // Reads that touch page `page` (from 1, of `pageSize` bytes) of a main
    // database file whose path ends with `fileName` fail from now on.
    void failPage(const QString &fileName, int page, int pageSize);
    // Every read succeeds again, at full speed.
    void heal();
    // The reads that were made to fail since this object was made.
    int failedReads() const;

    // Each read of a main database file whose path ends with `fileName`, in
    // connections opened from now on, takes `ms` longer, as on a medium that
    // has to retry its reads; 0 gives full speed again.
    void slowReads(const QString &fileName, int ms);
    // Waits up to `timeoutMs` for a slowed read to begin; true once one has
    // since this object was made. Any thread may wait.
    bool waitForSlowRead(int timeoutMs) const;
};

} // namespace PaTest
