#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

// Room the switch keeps on its disk for its own start: a file of kBytes in
// its state folder. Every start opens the state files anew, which takes
// their write-ahead logs and shared-memory indexes (removed when the last
// run closed them), their room inside (1 MiB each) and the run file. A start
// that finds less than kBytes free gives the file up; it is taken again once
// the disk has room beside it, and at the end of a run from the room the
// closed state files give back. A write of the state files that the disk
// refuses gives it up as well, so that SQLite can undo the write (see
// StateDb::setRoomReserve).
class RoomReserve
{
public:
    static constexpr qint64 kBytes = 4 * 1024 * 1024;

    // The file is "<folder>/room.reserve".
    explicit RoomReserve(const QString &folder);

    QString path() const { return m_path; }
    // Bytes that may still be written on the disk of the folder; -1 when
    // the system cannot tell.
    qint64 freeBytes() const;
    // The bytes the file holds on the disk: what it would give back, which
    // is less than its length when it has holes (a sparse copy or restore)
    // or a compressing file system shrank it.
    qint64 heldBytes() const;

    // Before the state files are opened: when the disk has less than kBytes
    // free, the file is given up. True when the disk was found that full;
    // `found` says how many bytes were free, `released` how many came free.
    bool makeRoomForStart(qint64 *found, qint64 *released);

    // Gives the file up at once; the bytes that came free (0 when there was
    // no file to give up).
    qint64 release();
    // kBytes long and held on the disk with bytes of its own.
    bool isWhole() const;

    // Makes the file whole (kBytes long and held on the disk) when at least
    // `keepFree` bytes stay free beside what it takes; with `keepFree` 0 it
    // takes what it can get. True when it is whole afterwards.
    //
    // A file system may not count a write among the file's blocks at once
    // (ZFS for some seconds) or ever (some FUSE ones). A write written out in
    // full that left what the file holds on the disk as it was is not made
    // again until the file or that count changes: it would change nothing.
    // Such a write counts as whole, and the log says so once.
    bool take(qint64 keepFree);

    // Counts what the file holds on its disk in place of the system (a file
    // system whose count lags or never shows); an empty function puts the
    // system's count back. What was learnt under the last count is forgotten.
    void setBytesOnDisk(const std::function<qint64(const QString &)> &measure);

private:
    QString m_folder;
    QString m_path;
    std::function<qint64(const QString &)> m_measure;
    // The file as the last write left it when that write was written out in
    // full and changed nothing of what it holds on the disk.
    bool m_unheld = false;
    qint64 m_unheldBytes = 0;
    qint64 m_unheldSize = 0;
    QDateTime m_unheldModified;
    bool m_toldUnheld = false;
};
