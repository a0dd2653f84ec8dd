#pragma once

#include "PlatformCopyOnWrite.h"

#include <QString>

namespace PaTest {

// The journal a database file of the program and of its switch gets on the
// disk it lies on, as SQLite names it, and the synchronous setting that goes
// with it: a rollback journal emptied after each commit with full syncing on
// a disk that copies on write, the write-ahead log with normal syncing on
// any other. A test whose files lie in the temporary folder expects this,
// so it holds with TMPDIR on btrfs too.
struct DiskJournal
{
    QString mode;         // "truncate" or "wal"
    QString synchronous;  // "2" (FULL) or "1" (NORMAL)
    bool writesAhead() const { return mode == QLatin1String("wal"); }
};

inline DiskJournal journalFor(const QString &path)
{
    if (Platform::copiesOnWrite(path))
        return {QStringLiteral("truncate"), QStringLiteral("2")};
    return {QStringLiteral("wal"), QStringLiteral("1")};
}

} // namespace PaTest
