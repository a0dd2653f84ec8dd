/*
 * Takes SQLite's write lock on velmar.db through a connection of its own. The constructor shortens
 * the shared busy timeout, closes idle application connections so they reopen with it, and begins
 * an immediate transaction; the destructor rolls back, removes its connection and restores the old
 * timeout.
 */
#include "VelmarDBWriteLock.h"

#include "VDB.h"
#include "VelmarDB.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>

namespace {

std::atomic<int> s_locks{0};

} // namespace

VelmarDBWriteLock::VelmarDBWriteLock()
    : m_connection(QStringLiteral("velmar-write-lock-%1").arg(s_locks.fetch_add(1)))
    , m_oldTimeout(VDB::busyTimeout())
{
    VDB::setBusyTimeout(200);
    VelmarDB::closeIdleConnections();
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    holder.setDatabaseName(VDB::dataFilePath(QStringLiteral("velmar.db")));
    if (!holder.open())
        return;
    QSqlQuery lock(holder);
    // BEGIN IMMEDIATE takes the write lock at once, so other writers wait out their busy timeout
    // and fail, while readers carry on.
    m_held = lock.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

VelmarDBWriteLock::~VelmarDBWriteLock()
{
    {
        QSqlDatabase holder = QSqlDatabase::database(m_connection, false);
        if (holder.isOpen()) {
            QSqlQuery release(holder);
            if (m_held)
                release.exec(QStringLiteral("ROLLBACK"));
            release.finish();
            holder.close();
        }
    }
    QSqlDatabase::removeDatabase(m_connection);
    VelmarDB::closeIdleConnections();
    VDB::setBusyTimeout(m_oldTimeout);
}
