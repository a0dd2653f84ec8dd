#pragma once

#include <QString>

struct sqlite3;

// Writers of one process, on connections of their own, take turns at a file.
//
// With a rollback journal a writer needs the file's write lock for the whole
// of its transaction. SQLite's own busy handling sleeps blind between tries,
// longer and longer: a writer that commits and begins again at once takes the
// lock back before a sleeper wakes, and with a few such writers one of them
// can wait past its time-out ("database is locked"). Here a connection that
// found the write lock held joins its file's queue and is woken the moment a
// connection of the process lets a lock go; a connection of the process that
// asks for the write lock while others wait for it goes behind them. A lock
// held by another process is looked at again every few milliseconds.
//
// The turns are kept by an SQLite VFS of their own that hands every call to
// the process's default VFS; only the lock calls of a main database file are
// looked at. A file in the write-ahead mode locks its log, not the file, and
// never meets the queue.
//
// The same VFS sees every write of a file and its journal: one that a disk
// that copies on write refuses for want of room gives up the room kept for a
// start, and no write begins until it is whole again (VDBReserve).
class VDBWriteTurns
{
public:
    // The name of the file to open, with SQLite's URI names allowed
    // (QSQLITE_OPEN_URI), for `path` to be opened through the turns.
    static QString uri(const QString &path);
    // Makes `db`, opened on a uri(), wait its turn whenever its file is busy,
    // for at most `timeoutMs` at a time; in place of a busy time-out. False
    // (and nothing changed) when `db` was not opened on a uri().
    static bool attach(sqlite3 *db, int timeoutMs);
};
