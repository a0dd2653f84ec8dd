#pragma once

#include "RDNetworkAdapter.h"
#include "VDB.h"

#include <QString>
#include <QStringList>

#include <functional>

// Start-up and shut-down of the program, in the order main() runs them:
// initGlobals, startFS, (event loop), stopFS, uninitGlobals.

// Log, databases (checked, upgraded, default zone), setting defaults,
// languages, the switch manager and the central object. Returns true.
bool initGlobals();
// Why initDatabases stopped, beside the text it gives.
struct DatabaseStop
{
    enum Kind {
        // A file cannot be read just now (a lock held elsewhere, a disk
        // error): a later try may pass.
        Unreadable,
        // A damaged file could not be set aside (a folder that turned
        // read-only, a file under the name it was to take): no try passes
        // until the operator acts.
        DamagedNotSetAside,
    };
    Kind kind = Unreadable;
    // DamagedNotSetAside: the damaged file, the system's reason why it could
    // not be moved, and which of its files were moved and which not.
    VDB::SetAsideState setAside;
};

// Looks at both database files before anything opens them, then brings
// them up to the code's version (the default zone made). A set-aside that a
// crash cut short is finished first. A damaged file is set aside with its
// bytes untouched and a new one is made in its place. Every set-aside not yet
// told of (of this start or of one that ended before telling) gets its
// notice: for the application database one for the operator (see
// showStartupNotices), for the event log a log line. A notice says the
// program starts on a new file only where this start made it; an earlier
// start's set-aside is told as such, beside the file in use. A file that cannot be
// read for another reason (a lock held elsewhere, a disk error) is left as
// it is, and so is the other file: start-up must stop, false, and `problem`
// says why. So it does when a damaged file cannot be set aside; `stop`, when
// given, tells the two apart.
bool initDatabases(QString *problem, DatabaseStop *stop = nullptr);
// After initDatabases failed with `problem` and `stop`: shows why in a notice
// and in the log. A file that cannot be read just now is waited for: the
// notice runs initDatabases again, on a thread of its own, `retryMs` after
// each try ended, until a try succeeds (true) or the operator quits (false).
// A damaged file that cannot be set aside is not tried again: the notice
// says which of its files were moved and which not, and what the operator
// can do, and only Quit ends it (false). Where only a file under the name
// the set-aside needs is in the way, the notice says so and tries on, so
// that start-up goes on once the operator has moved that file. The files
// are left as they are meanwhile, and no thread of the wait is left once it
// returns.
bool waitForDatabases(const QString &problem, int retryMs = 3000, const DatabaseStop &stop = DatabaseStop());
// The texts the operator is to be told once the home screen shows, in the
// order they arose; made by initDatabases, cleared by showStartupNotices.
QStringList startupNotices();
// Shows each notice in an alert box, one after the other, and writes its
// text to the log. A notice the operator answered by hand is recorded beside
// its set-aside, so that no later start repeats it; one closed otherwise (by
// code, by a desktop session that ends) is not, and comes again at the next
// start. Once `*keepRunning` is cleared (the program ends) the notice shown
// is not recorded and the rest are not shown.
void showStartupNotices(const bool *keepRunning = nullptr);

// Network settings, the SIP manager, the switch folder, port checks, and the
// start of the switch manager; an occupied SIP port is told in an alert once
// the switch manager has started, so an unanswered alert keeps no zone silent. `keepRunning` is the main window's flag; the
// network wait gives up when it is cleared. Returns true.
bool startFS(bool *keepRunning);
// Stops the switch manager (the switch is shut down) and the SIP manager.
void stopFS();
// The central object (and its services), the switch manager, the log.
void uninitGlobals();

// Adds a folder to the process's PATH.
void appendToPath(const QString &folder);
// `path` with `folder` appended as a new entry, joined by the platform's
// list separator; an empty or separator-ended value gets no empty entry.
QString appendedPath(const QString &path, const QString &folder);

// Fills each of the three empty texts from the adapter that `adapter` gives,
// and repeats every `retryMs` (keeping the window painted meanwhile) until
// all three are set or `*keepRunning` is cleared. `adapter` is not asked at
// all when the three are set already. Without `keepRunning` nothing is done.
// True when all three are set.
bool waitForNetwork(QString &internalIp, QString &internalNetmask, QString &externalIp, const bool *keepRunning,
                    const std::function<RDNetworkAdapter()> &adapter, int retryMs = 2000);

// The whole program: main() hands over to it.
int velmarMain(int argc, char *argv[]);
