#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Room the program keeps on its own disk for a start on a full disk: a file
// of kBytes in the database folder. Each start opens the databases anew, and
// a write-ahead database cannot be opened without its side files (the log
// and its shared-memory index), which the end of the last run removed; the
// switch's configuration is written anew too. A start that finds less than
// kBytes free gives the file up, which leaves room for all of that; the file
// is taken again once the disk has room beside it, and at the end of a run
// from the room the closed databases give back.
class VDBReserve
{
public:
    // What a start may need beyond the files already there: both databases'
    // side files, the switch's configuration written anew, the first lines
    // of the log.
    static constexpr qint64 kBytes = 4 * 1024 * 1024;

    // "<data folder>/room.reserve".
    static QString filePath();
    // Bytes the program may still write on the disk of the data folder; -1
    // when the system cannot tell.
    static qint64 freeBytes();
    // The bytes the reserve holds on the disk now: what it would give back,
    // which is less than its length when it has holes (a sparse copy or
    // restore) or a compressing file system shrank it.
    static qint64 heldBytes();

    // At a start, before anything is written: when the disk has less than
    // kBytes free, the reserve is given up. True when the disk was found
    // that full; `found` is set to the bytes that were free, `released` to
    // the bytes given back (0 when there was no reserve to give up).
    static bool makeRoomForStart(qint64 *found, qint64 *released);

    // Makes the reserve whole (kBytes long and held on the disk) when at
    // least `keepFree` bytes stay free beside what it takes; with `keepFree`
    // 0 it takes what it can get. True when the reserve is whole afterwards.
    //
    // A file system may not count a write among the file's blocks at once
    // (ZFS for some seconds) or ever (some FUSE ones). A write written out in
    // full that left what the file holds on the disk as it was is not made
    // again until the file or that count changes: it would change nothing.
    // Such a write counts as whole, and the log says so once.
    static bool take(qint64 keepFree);

    // Counts what a file holds on its disk in place of the system (a file
    // system whose count lags or never shows); an empty function puts the
    // system's count back.
    static void setBytesOnDiskForTesting(const std::function<qint64(const QString &)> &measure);

    // kBytes long and held on the disk with bytes of its own.
    static bool isWhole();

    // A write of `file`, a database with a rollback journal, that the disk
    // refused for want of room. A commit refused half-way leaves a journal
    // that must be played back before anyone can read the file, and on a
    // disk that copies on write even that takes new blocks: with none left,
    // every reader is refused until there is room. So the reserve is given
    // up at once, for the write to be done again or undone, and the
    // databases take no new write until the disk has room again (see
    // writesHeld). Said once in the log until then.
    static void giveUpForWrite(const QString &file);
    // A write of the main database file `file` has ended. Once every write
    // that gave the reserve up has (`file` given up with or without its
    // "-journal"), what they left of the room is kept for a start again.
    static void writeEnded(const QString &file);
    // True while writes are held; once the reserve is whole (as take() counts
    // it) with as much again free beside it they are not, which the log says
    // once.
    static bool writesHeld();
};
