#include "FSDatabase.h"

#include "VDBHelper.h"

#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

namespace {

// Qt's own busy time-out for an SQLite connection opened without options.
constexpr int kBusyTimeoutMs = 5000;

} // namespace

FSDatabase::FSDatabase() = default;

FSDatabase::~FSDatabase()
{
    close();
}

bool FSDatabase::open(const QString &path, const QString &connectionName)
{
    close();
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    if (!db.open()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        m_path.clear();
        m_connectionName.clear();
        m_db = QSqlDatabase();
        return false;
    }
    m_path = path;
    m_connectionName = connectionName;
    m_db = db;
    m_journalKept = false;
    keepJournal();
    return true;
}

void FSDatabase::keepJournal()
{
    // The switch may keep its journal at its size, written over in place, so
    // that a full disk still takes its changes. When this connection is the
    // one that plays back a journal a cut-short commit left, the default
    // mode would delete the file afterwards, and the switch's next commit
    // would need new blocks for a new one. Kept here too, its head zeroed.
    // A file in the write-ahead mode is left as it is.
    // A file the switch holds locked just now is asked again at the next
    // read: the question never waits for the lock, so a read pass is held up
    // no longer than its read itself.
    sqlite3 *const handle = VDBHelper::sqliteHandle(m_db);
    if (handle)
        sqlite3_busy_timeout(handle, 0);
    {
        QSqlQuery mode(m_db);
        if (mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next()) {
            const QString current = mode.value(0).toString().toLower();
            mode.finish();
            if (current == QLatin1String("delete") || current == QLatin1String("truncate"))
                m_journalKept = mode.exec(QStringLiteral("PRAGMA journal_mode=PERSIST"));
            else
                m_journalKept = true;
        }
    }
    if (handle)
        sqlite3_busy_timeout(handle, kBusyTimeoutMs);
}

QSqlQuery *FSDatabase::prepared(const QString &sql)
{
    if (!m_db.isOpen())
        return nullptr;
    if (!m_journalKept)
        keepJournal();
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second.get();
    auto query = std::make_unique<QSqlQuery>(m_db);
    query->setForwardOnly(true);
    if (!query->prepare(sql))
        return nullptr;
    return m_statements.emplace(sql, std::move(query)).first->second.get();
}

void FSDatabase::close()
{
    // Statements go before their connection does.
    m_statements.clear();
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    if (!m_connectionName.isEmpty())
        QSqlDatabase::removeDatabase(m_connectionName);
    m_path.clear();
    m_connectionName.clear();
}
