// The switch's engine with its state files on a disk that fills up: calls
// and bindings that change while nothing can be written reach the tables
// from the engine's memory once the disk has room again, through the
// engine's own timer or its stop, and while the files cannot grow, the room
// their log already holds keeps every change stored.
//
// The disk is a file layer of the test's own under SQLite's, put in as the
// default for every connection, so the engine's state files open on it
// unchanged: while it is full a write that would make a file longer fails
// as a full disk fails it, and on a disk that takes no writes at all (a
// copy-on-write file system writes nothing in place once it is full) every
// write does.
#include "StateDb.h"
#include "StateDisk.h"
#include "SwitchEngine.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <initializer_list>
#include <memory>

namespace {

enum class Disk { Room, NoGrowth, NoWrites };

Disk g_disk = Disk::Room;
// The names of the files whose writes the full disk refused, once a write.
QStringList g_refused;
// Runs after every refused write and every log line, for a test's wait.
std::function<void()> g_onEvent;

void event()
{
    if (g_onEvent)
        g_onEvent();
}

struct DiskFile
{
    sqlite3_file base;
    sqlite3_file *real;
    const char *name;
};

sqlite3_vfs *g_unix = nullptr;

sqlite3_file *real(sqlite3_file *f)
{
    return reinterpret_cast<DiskFile *>(f)->real;
}

// Whether the disk refuses to let `f` reach `end` bytes.
bool refuses(sqlite3_file *f, sqlite3_int64 end)
{
    if (g_disk == Disk::Room)
        return false;
    sqlite3_int64 size = 0;
    if (g_disk == Disk::NoGrowth && real(f)->pMethods->xFileSize(real(f), &size) == SQLITE_OK && end <= size)
        return false;
    const char *name = reinterpret_cast<DiskFile *>(f)->name;
    g_refused << QFileInfo(QString::fromUtf8(name ? name : "")).fileName();
    event();
    return true;
}

int diskWrite(sqlite3_file *f, const void *data, int amount, sqlite3_int64 offset)
{
    if (refuses(f, offset + amount))
        return SQLITE_FULL;
    return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}

int diskTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    sqlite3_int64 now = 0;
    if (real(f)->pMethods->xFileSize(real(f), &now) == SQLITE_OK && size > now && refuses(f, size))
        return SQLITE_FULL;
    return real(f)->pMethods->xTruncate(real(f), size);
}

const sqlite3_io_methods kDiskMethods = {
    3,
    [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); },
    [](sqlite3_file *f, void *data, int amount, sqlite3_int64 offset) {
        return real(f)->pMethods->xRead(real(f), data, amount, offset);
    },
    diskWrite,
    diskTruncate,
    [](sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
    [](sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); },
    [](sqlite3_file *f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
    [](sqlite3_file *f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
    [](sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
    [](sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
    [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file *f, int page, int size, int extend, void volatile **out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    },
    [](sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); },
    [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file *f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); },
    [](sqlite3_file *f, sqlite3_int64 offset, int amount, void **out) {
        return real(f)->pMethods->xFetch(real(f), offset, amount, out);
    },
    [](sqlite3_file *f, sqlite3_int64 offset, void *page) { return real(f)->pMethods->xUnfetch(real(f), offset, page); },
};

int diskOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *f = reinterpret_cast<DiskFile *>(file);
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->real->pMethods = nullptr;
    f->name = name;
    const int rc = g_unix->xOpen(g_unix, name, f->real, flags, outFlags);
    // SQLite closes a file whose methods are set even when its open failed.
    file->pMethods = f->real->pMethods ? &kDiskMethods : nullptr;
    return rc;
}

// Every connection opened from here on (the engine's state files) is on the disk.
void useTheDisk()
{
    static sqlite3_vfs disk = [] {
        sqlite3_initialize();
        g_unix = sqlite3_vfs_find("unix");
        sqlite3_vfs v = *g_unix;
        v.szOsFile = int(sizeof(DiskFile)) + g_unix->szOsFile;
        v.zName = "full-disk-test";
        v.xOpen = diskOpen;
        return v;
    }();
    ASSERT_EQ(sqlite3_vfs_register(&disk, 1), SQLITE_OK);
}

// The rows of one query on a file, read past the test's disk.
QStringList rows(const QString &file, const char *sql)
{
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, "unix") != SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("<cannot open %1>").arg(file)};
    }
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK)
        out << QStringLiteral("<%1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    while (q && sqlite3_step(q) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

QStringList g_log;
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg)
        g_log << text;
    event();
}

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QLatin1String(item);
    return out;
}

// A device that rings when dialled until the test answers for it.
Registration device(const QString &user)
{
    Registration r;
    r.sipUser = user;
    r.sipHost = QStringLiteral("127.0.0.1");
    r.contact = QStringLiteral("<sip:%1@127.0.0.1:5062;transport=udp>").arg(user);
    r.status = QStringLiteral("Registered(UDP)");
    r.networkIp = QStringLiteral("127.0.0.1");
    r.networkPort = QStringLiteral("5062");
    r.callId = QStringLiteral("call-") + user;
    r.expires = 4000000000;
    r.answer = AnswerMode::Ring;
    return r;
}

class EngineOnAFullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTheDisk();
        g_disk = Disk::Room;
        g_refused.clear();
        g_log.clear();
        m_previous = qInstallMessageHandler(capture);
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        copyTree(QStringLiteral(PA_SWITCH_PACKAGE), m_root);
        QString error;
        ASSERT_TRUE(m_db.open(m_root + QStringLiteral("/db"), &error)) << error.toStdString();
        m_engine = std::make_unique<SwitchEngine>(m_root, &m_db);
        ASSERT_TRUE(m_engine->start({{QStringLiteral("default_password"), QStringLiteral("enginepassword")}}, &error))
            << error.toStdString();
        for (const char *user : {"6001", "6002", "6003"})
            m_engine->addRegistration(device(QLatin1String(user)));
    }
    void TearDown() override
    {
        g_disk = Disk::Room;
        g_onEvent = nullptr;
        if (m_engine)
            m_engine->stop();
        m_engine.reset();
        m_db.close();
        qInstallMessageHandler(m_previous);
        sqlite3_vfs_unregister(sqlite3_vfs_find("full-disk-test"));
    }

    QString dial(const QString &user)
    {
        QString uuid;
        QString error;
        EXPECT_TRUE(m_engine->dial(QStringLiteral("3001@cdquality"), QStringLiteral("user/") + user,
                                   QStringLiteral("3001"), QStringLiteral("Zone 1"), &uuid, &error))
            << error.toStdString();
        return uuid;
    }
    QStringList channels() const
    {
        return rows(m_root + QStringLiteral("/db/core.db"),
                    "SELECT dest || ' ' || callstate FROM channels ORDER BY rowid");
    }
    QStringList bindings() const
    {
        return rows(m_root + QStringLiteral("/db/sofia_reg_internal.db"),
                    "SELECT sip_user FROM sip_registrations ORDER BY sip_user");
    }
    // Runs the engine's event loop until `done` holds after an event (a log
    // line or a refused write), or `seconds` have passed; whether it held.
    bool runUntil(const std::function<bool()> &done, int seconds)
    {
        if (done())
            return true;
        QEventLoop loop;
        g_onEvent = [&] {
            if (done())
                loop.quit();
        };
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        g_onEvent = nullptr;
        return done();
    }
    int logged(const char *text) const
    {
        return int(g_log.filter(QLatin1String(text)).size());
    }
    QString log() const { return g_log.join(QLatin1Char('\n')); }

    // Calls to 6001 and 6002 (6001 answered), then with a disk that takes
    // no writes: the call to 6002 ends, 6003 is dialled, device 6002 signs
    // off and 6004 signs in. The tables show none of it; the engine holds
    // it all, and dials the device that signed in meanwhile.
    void changeWhileNothingCanBeWritten()
    {
        const QString first = dial(QStringLiteral("6001"));
        const QString second = dial(QStringLiteral("6002"));
        m_engine->legAnswered(first);
        ASSERT_EQ(channels(), list({"6001 ACTIVE", "6002 RINGING"}));

        g_disk = Disk::NoWrites;
        ASSERT_TRUE(m_engine->killLeg(second));
        dial(QStringLiteral("6003"));
        ASSERT_TRUE(m_engine->removeRegistration(QStringLiteral("6002")));
        m_engine->addRegistration(device(QStringLiteral("6004")));
        dial(QStringLiteral("6004"));
        ASSERT_EQ(channels(), list({"6001 ACTIVE", "6002 RINGING"}));
        ASSERT_EQ(bindings(), list({"6001", "6002", "6003"}));
        EXPECT_EQ(logged("state could not be stored in core.db"), 1) << log().toStdString();
        EXPECT_EQ(logged("state could not be stored in sofia_reg_internal.db"), 1)
            << log().toStdString();
    }

    QTemporaryDir m_dir;
    QString m_root;
    StateDb m_db;
    std::unique_ptr<SwitchEngine> m_engine;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(EngineOnAFullDisk, TablesLeftBehindFollowTheEngineOnItsNextTickWithRoom)
{
    changeWhileNothingCanBeWritten();
    if (HasFatalFailure())
        return;
    g_disk = Disk::Room;
    // The engine's once-a-second timer writes both tables again from memory.
    EXPECT_TRUE(runUntil(
        [this] {
            return logged("state stored again in core.db") == 1 &&
                   logged("state stored again in sofia_reg_internal.db") == 1;
        },
        5))
        << "the tables were not written again within 5 s of the disk taking writes:\n"
        << log().toStdString();
    // 6003 and 6004 were dialled in the same second: either may come first.
    QStringList now = channels();
    now.sort();
    EXPECT_EQ(now, list({"6001 ACTIVE", "6003 RINGING", "6004 RINGING"}));
    EXPECT_EQ(bindings(), list({"6001", "6003", "6004"}));
}

TEST_F(EngineOnAFullDisk, StopWithRoomLeavesNoRowOfACallThatEndedWhileTheDiskWasFull)
{
    changeWhileNothingCanBeWritten();
    if (HasFatalFailure())
        return;
    // Room again, and the switch is stopped before its timer runs.
    g_disk = Disk::Room;
    m_engine->stop();
    EXPECT_EQ(channels(), list({})) << log().toStdString();
    EXPECT_EQ(bindings(), list({"6001", "6003", "6004"}));
}

TEST_F(EngineOnAFullDisk, EveryChangeIsStoredWhileTheFilesCannotGrow)
{
    // The room of their own is the write-ahead logs': on a disk that copies
    // on write the files keep a rollback journal, and every write there
    // takes new blocks whatever a file holds.
    if (StateDisk::copiesOnWrite(m_root))
        GTEST_SKIP() << m_root.toStdString() << " is on a disk that copies on write: the state files write no log there";
    const QStringList logs{m_root + QStringLiteral("/db/core.db-wal"),
                           m_root + QStringLiteral("/db/sofia_reg_internal.db-wal")};
    const qint64 walBefore[] = {QFileInfo(logs[0]).size(), QFileInfo(logs[1]).size()};
    g_disk = Disk::NoGrowth;
    // Zones called and ended one after another, the devices' bindings
    // renewed with each: far more changes than either log file has room for
    // at once.
    QString held;
    for (int i = 0; i < 300; ++i) {
        const QString uuid = dial(QStringLiteral("6001"));
        const QString other = dial(QStringLiteral("6002"));
        m_engine->legAnswered(uuid);
        ASSERT_TRUE(m_engine->killLeg(uuid)) << i;
        if (!held.isEmpty())
            ASSERT_TRUE(m_engine->killLeg(held)) << i;
        held = other;
        for (const char *user : {"6001", "6002", "6003"}) {
            Registration renewed = device(QLatin1String(user));
            renewed.callId = QStringLiteral("renewal-%1").arg(i);
            m_engine->addRegistration(renewed);
        }
    }
    // The disk was full for both logs: each reached the end of its file.
    g_refused.removeDuplicates();
    g_refused.sort();
    EXPECT_EQ(g_refused, list({"core.db-wal", "sofia_reg_internal.db-wal"}));
    EXPECT_EQ(QFileInfo(logs[0]).size(), walBefore[0]);
    EXPECT_EQ(QFileInfo(logs[1]).size(), walBefore[1]);
    EXPECT_EQ(logged("could not be stored"), 0) << log().toStdString();
    EXPECT_EQ(channels(), list({"6002 RINGING"}));
    EXPECT_EQ(rows(m_root + QStringLiteral("/db/sofia_reg_internal.db"),
                   "SELECT DISTINCT call_id FROM sip_registrations"),
              list({"renewal-299"}));
}
