#pragma once

#include "Leg.h"
#include "Registration.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct sqlite3;
class RoomReserve;

// The switch's live state as two SQLite files read by the program:
// "db/core.db" (channels) and "db/sofia_reg_internal.db" (sip_registrations).
//
// The files are opened in place and never replaced or unlinked: a reader that
// keeps its connection open across switch restarts must go on seeing the same
// file. WAL journalling lets readers run alongside the switch's writes without
// ever seeing a half-written state; on a disk that copies on write the files
// keep a rollback journal instead, and are written in place where the disk
// can (see chooseJournal). Every change is one
// short transaction, committed before the console answer that caused it goes
// out.
//
// No channel outlives a run, so core.db need not outlive a power cut: a
// core.db found damaged at the start is emptied in place and made again.
class StateDb
{
public:
    StateDb() = default;
    ~StateDb();
    StateDb(const StateDb &) = delete;
    StateDb &operator=(const StateDb &) = delete;

    bool open(const QString &dbFolder, QString *error);
    void close();

    // The room the switch keeps on the disk of its state files (not owned).
    // A commit the disk refuses for want of room may stop half-way, after
    // its journal went out and before the file was whole again: SQLite then
    // has to write the file back from the journal before anyone can read
    // it, and on a full disk that copies on write (where even an overwrite
    // takes a new block) it cannot. Every reader, the program's among them,
    // is refused until there is room. So on such a disk a refused write
    // gives the reserve up (unless the file writes in place, see
    // chooseJournal), the files' journals are played back at once
    // (a read on each connection), what is left of the room is taken back
    // for a start, and the state files take no writes until the reserve is
    // whole with as much again free beside it; the switch goes on from
    // memory meanwhile and writes the tables again then. Elsewhere the same happens when a
    // refused write left a journal to play back. Without a reserve set,
    // refused writes are only kept in memory.
    void setRoomReserve(RoomReserve *reserve) { m_reserve = reserve; }
    // Writes are held until the disk has room again.
    bool writesHeld() const { return m_held; }

    // Start of a run: no call survives a restart; unexpired bindings do.
    bool clearChannels();
    QVector<Registration> loadRegistrations(qint64 nowEpoch);

    // A change that could not be stored (a full disk) stays in memory; the
    // table is then out of step until rewritten from memory.
    bool insertChannel(const Leg &leg);
    bool updateChannel(const Leg &leg);
    bool deleteChannel(const QString &uuid);

    bool upsertRegistration(const Registration &reg);
    bool deleteRegistration(const QString &sipUser);
    // Removes bindings whose expiry has passed; returns the users removed.
    QVector<QString> purgeExpired(qint64 nowEpoch);

    bool channelsOutOfStep() const { return m_core && m_coreFile.outOfStep; }
    bool registrationsOutOfStep() const { return m_reg && m_regFile.outOfStep; }
    // Make the table hold exactly the given legs or bindings, in one
    // transaction; rows already there keep their place. False (and still
    // out of step) when the write failed again.
    bool rewriteChannels(const QVector<Leg> &legs);
    bool rewriteRegistrations(const QVector<Registration> &regs);

private:
    struct FileState
    {
        const char *name = "";
        bool failing = false;    // the last write failed; said once per burst
        bool outOfStep = false;  // a change that was lost, until the next rewrite
        bool inPlace = false;    // on a disk that copies on write, the file and its journal write in place
    };

    bool exec(sqlite3 *db, const char *sql, QString *error = nullptr);
    // Gives the file the journal its disk wants and the syncing that goes
    // with it; false only when the file cannot be set up at all. `lasting`:
    // what the file holds must outlive a power cut; `inPlace`: the file is
    // written in place, its journal kept at its size.
    bool chooseJournal(sqlite3 *db, bool copiesOnWrite, bool lasting, bool inPlace, QString *error);
    // A core.db that fails its check is emptied in place (the same file, so
    // a reader's open connection goes on with it); true when it is whole or
    // was emptied.
    bool checkChannelsFile(QString *error);
    bool emptyChannelsFile(const QString &why, QString *error);
    // On a disk that copies on write, a core.db an earlier start made before
    // its files could write in place (it holds data, so the attribute is
    // refused) is emptied in place, the same file, and given the attribute;
    // the tables are made again after. Nothing is lost: its rows died with
    // the run that wrote them.
    void channelsFileInPlace(const QString &corePath);
    static bool damaged(int rc);
    static bool openOne(const QString &path, sqlite3 **db, QString *error);
    void reserveRoom(sqlite3 *db);
    FileState &stateOf(sqlite3 *db) { return db == m_core ? m_coreFile : m_regFile; }
    // Runs one write; when it fails for want of room, the log is moved back
    // into the database file, so the write can reuse the log's space, and
    // the write runs once more. `lost`: a failure puts the table out of step.
    template <typename Write>
    bool store(sqlite3 *db, bool lost, Write &&write);
    void stored(sqlite3 *db);
    void failed(sqlite3 *db, int rc, bool lost);
    // After a write refused for want of room: gives up the reserve and
    // plays the journals back; logged once until writes resume.
    void holdWrites(sqlite3 *db, int rc);
    // Reads each file on its connection, which plays back a journal that a
    // refused write left; the files that still cannot be read, with why.
    QStringList settle();
    // True (logged once) when the disk has room again.
    bool resumeWrites();

    sqlite3 *m_core = nullptr;
    sqlite3 *m_reg = nullptr;
    FileState m_coreFile{"core.db"};
    FileState m_regFile{"sofia_reg_internal.db"};
    RoomReserve *m_reserve = nullptr;
    bool m_copiesOnWrite = false;
    bool m_held = false;
    // A file that could not be read after the reserve was given up: read
    // again at every write held, until it can.
    bool m_unsettled = false;
};
