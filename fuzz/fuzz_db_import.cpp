// A file the operator picks for "Import": any bytes, through the import's
// check of the source and its copy of every table into the live database.
// Whatever the file holds, the live database afterwards is either exactly
// as it was (import refused) or a database this version opens, stamped with
// the code's version (import taken).
#include "VDB.h"
#include "VDBHelper.h"
#include "VelmarDB.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray digestOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The live database as a fresh install makes it, with one device, one
// zone and one setting.
void makeLive()
{
    VDBHelper::removeDatabaseFile(VelmarDB::dbFilePath());
    VelmarDB db(true);
    db.checkUpgrade();
    const int device = db.insertDevice(QStringLiteral("desk"), QStringLiteral("6001"), QStringLiteral("pw"));
    RDGroup group;
    group.conference = QStringLiteral("3001");
    group.name = QStringLiteral("hall");
    group.devices = QString::number(device);
    db.insertGroup(group);
    db.setConfig(QStringLiteral("http server port"), QStringLiteral("9391"));
}

QString liveVersion()
{
    QString version;
    const QString name = QStringLiteral("fuzz-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(VelmarDB::dbFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select version from vdb_version where name = 'velmar'")) && q.next())
                version = q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return version;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_db_import";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static QTemporaryDir *dir = new QTemporaryDir;
    static const QString expected = [] {
        VDB::setDataDir(dir->path());
        makeLive();
        return liveVersion();
    }();
    (void)app;

    const QString source = dir->filePath(QStringLiteral("picked.db"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QByteArray before = digestOf(VelmarDB::dbFilePath());
    const bool taken = VelmarDB::importDB(source, 1000);
    if (!taken) {
        if (digestOf(VelmarDB::dbFilePath()) != before)
            std::abort(); // a refused import changed the live file
    } else {
        if (liveVersion() != expected)
            std::abort(); // the live file must end stamped with the code's version
        makeLive();
    }
    VDBHelper::removeDatabaseFile(source);
    return 0;
}
