#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// Base of the program's SQLite databases. Each instance owns one connection
// under a name unique in the process, keeps its schema version in the table
// `vdb_version` of its file, and brings an older file up to the code's
// version at start-up.
class VDB : public QObject
{
    Q_OBJECT
public:
    VDB();
    ~VDB() override;

    virtual bool isOpen();
    virtual bool open(const QString &connectionName);
    virtual void close();
    virtual QString version() = 0;
    virtual QString filePath() = 0;
    virtual bool upgradeTables(QSqlDatabase oldDb, QSqlDatabase newDb) = 0;
    virtual QString name();
    virtual QString backupFilePath(const QString &oldVersion);

    // Upgrades the file when its stored version is older than the code's,
    // and gives a current file the journal of its disk (see chooseJournal).
    // True when an upgrade ran and succeeded. False when nothing was to do,
    // and also when the stored version could not be read or the upgrade
    // failed: then errorText() says why, and the file was left as it was.
    bool checkUpgrade();
    bool upgrade(const QString &oldVersion, const QString &newVersion);

    // What checkFile found.
    enum FileCheck {
        FileSound,       // usable as it is; also a missing or empty file, which is made new
        FileDamaged,     // not a database, or it fails SQLite's quick integrity check
        FileUnavailable, // could not be read for another reason: a lock held elsewhere, a disk error
    };
    // Looks at the file at filePath() through a read-only connection of its
    // own, before the program opens it for use: its schema, its stored
    // version and SQLite's quick integrity check. Nothing of the file or its
    // side files is written: a file that SQLite would have to write before
    // reading it (a rollback journal a crashed writer left beside it, a file
    // in the write-ahead mode in a folder that turned read-only) is checked
    // as a private copy, and the file keeps its journal. A page
    // that cannot be read (a disk I/O error), whether the statement fails
    // or the check reports it, makes the file unavailable, never damaged.
    // Anything but FileSound sets errorText(). The log gets a file's
    // reason when it differs from the one logged last for that file: a file
    // that stays unreadable across many checks is logged once.
    FileCheck checkFile();
    // Stops the checks of checkFile under way on any thread and keeps those
    // that start later from reading, until it is cleared: each ends
    // FileUnavailable, "the check was interrupted", and logs nothing. Safe
    // from any thread, before or while a check's connection is open.
    static void setChecksInterrupted(bool interrupted);
    static bool checksInterrupted();
    // Moves the file, with the side files SQLite keeps beside it, to
    // "<file>.damaged-<yyyyMMdd-HHmmss>"; the side files keep their suffix
    // after that name, so the moved file opens with everything it held. The
    // bytes are moved, never copied or rewritten. The new name; empty when
    // the file could not be moved (errorText() says why; the file stays).
    // No connection of this instance may be open. setAsideFailure() gives
    // the system's own reason alone.
    //
    // A crash cannot leave the files split between the two names unnoticed:
    // before anything moves, the new name is written to
    // "<file>.setting-aside"; after the last move the folder is synced and
    // that record removed (see finishSetAside).
    QString setDamagedFileAside();
    // Completes a set-aside that a crash or a kill cut short: what is still
    // under the live names goes to the name in "<file>.setting-aside", the
    // folder is synced and the record removed. Call it before anything
    // looks at the file. When nothing has moved under that name yet, the
    // live file is looked at again first (checkFile): a sound one stays in
    // use and the record goes, one that cannot be read is left with its
    // record for the next try. The set-aside's name (a full path) when one
    // was made; empty when none was, and also when a file could not be moved
    // or looked at: then errorText() says why and the record stays.
    QString finishSetAside();
    // The files set aside from this database that the operator has not been
    // told of yet: "<file>.damaged-<time>" with no "<file>.damaged-<time>.told"
    // beside it. Full paths, oldest first.
    QStringList untoldSetAsides();
    // Records that the operator was told of the set-aside `aside`: writes
    // "<aside>.told" with the time and `text`, and syncs it and its folder.
    // False when it could not be written; the set-aside then counts as untold
    // and is told again at the next start.
    static bool recordNoticeTold(const QString &aside, const QString &text);

    // Why the last open, version check or upgrade failed; empty when it did not.
    QString errorText() const { return m_errorText; }
    // Why the last setDamagedFileAside or finishSetAside could not move the
    // file or one of its side files, as the system put it ("Read-only file
    // system"); empty when it moved them.
    QString setAsideFailure() const { return m_setAsideFailure; }
    QString connectionName() const { return m_connectionName; }
    QSqlDatabase database() const { return m_db; }

    static QString createConnectionName();

    // The folder that holds the database files: "database" beside the
    // executable unless set otherwise. Created when it is missing.
    static QString dataDir();
    static void setDataDir(const QString &folder);
    // "<data folder>/<fileName>", creating the folder when it is missing.
    static QString dataFilePath(const QString &fileName);

    // How long a statement waits for another connection's lock, in ms.
    static void setBusyTimeout(int milliseconds);
    static int busyTimeout();

    // Changes with every setDataDir: connections kept open for the
    // program's life compare it to know that their file is no longer the
    // current one.
    static int dataDirGeneration();

    // Gives the file the journal of its disk. Mostly write-ahead logging with
    // normal syncing: a record costs one append and no sync, a program crash
    // loses no committed record, a power cut may undo the last few and leaves
    // the file consistent. On a disk that copies on write (btrfs, ZFS), where
    // the log's index mapped in memory can end the program on a full disk, a
    // rollback journal emptied after each commit, with full syncing: a power
    // cut loses nothing committed. False when the file keeps another journal.
    bool chooseJournal();

    // Moves every change that sits in the write-ahead log into the database
    // file itself and empties the log, so that a copy of the file alone holds
    // every committed record. False when a reader or writer kept it from
    // completing (or the connection is closed).
    bool checkpoint();

protected:
    struct CheckOutcome
    {
        FileCheck result = FileSound;
        QString why;
        // SQLite must write before the file can be read.
        bool readOnlyRefused = false;
        // Stopped by setChecksInterrupted: no finding at all.
        bool interrupted = false;
    };
    // The check of checkFile on the file at `path`, through a connection
    // opened with `options`.
    CheckOutcome checkFileAt(const QString &path, const QString &options);

    void setErrorText(const QString &text);
    // Closes the connections to this database that the program keeps open
    // between uses, before its file is replaced; they reopen on their next use.
    virtual void closeKeptConnections() {}

    QSqlDatabase m_db;
    QString m_connectionName;
    QString m_dbPath;
    QString m_errorText;
    QString m_setAsideFailure;
};
