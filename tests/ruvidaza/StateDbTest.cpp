// The switch's state files when the disk takes no more writes: what could
// not be stored is written again from memory, a binding that cannot be
// stored is refused, and the log says so once per burst.
#include "StateDb.h"

#include "DamagedDatabase.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

// Every connection this process opens is kept here (through SQLite's
// automatic extensions), so a test can limit the size of the switch's own.
std::mutex g_connectionsLock;
std::vector<sqlite3 *> g_connections;

int keepConnection(sqlite3 *db, char **, const void *)
{
    std::lock_guard<std::mutex> lock(g_connectionsLock);
    g_connections.push_back(db);
    return SQLITE_OK;
}

// The connection most recently opened on a file named `name`.
sqlite3 *connectionTo(const char *name)
{
    std::lock_guard<std::mutex> lock(g_connectionsLock);
    for (auto it = g_connections.rbegin(); it != g_connections.rend(); ++it) {
        const char *file = sqlite3_db_filename(*it, "main");
        if (file && QString::fromUtf8(file).endsWith(QLatin1String(name)))
            return *it;
    }
    return nullptr;
}

// With a limit, the file cannot grow past its current pages: a write that
// needs another page fails with SQLITE_FULL, as on a full disk.
void limitGrowth(sqlite3 *db, bool limited)
{
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    const qint64 pages = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    const QByteArray sql = "PRAGMA max_page_count=" + QByteArray::number(limited ? pages : 1073741823);
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
}

// More than the files keep in reserve for a full disk.
const int kPastTheReserve = 3 * 1024 * 1024;

QStringList rows(sqlite3 *db, const char *sql)
{
    QStringList out;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK)
        return {QStringLiteral("<error>")};
    while (sqlite3_step(q) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    return out;
}

QStringList g_warnings;
QStringList g_infos;
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
    else if (type == QtInfoMsg)
        g_infos << text;
}

Leg legTo(const QString &uuid, const QString &number, qint64 epoch, int padding = 0)
{
    Leg l;
    l.uuid = uuid;
    l.direction = QStringLiteral("outbound");
    l.callstate = QStringLiteral("RINGING");
    l.accountcode = l.dest = l.initialDest = number;
    l.initialCidNum = l.cidName = QStringLiteral("3001");
    l.applicationData = QStringLiteral("3001@cdquality++flags{mute|endconf}") + QString(padding, QLatin1Char('x'));
    l.conference = QStringLiteral("3001");
    l.createdEpoch = epoch;
    return l;
}

class StateDbFull : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(keepConnection));
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        ASSERT_TRUE(m_db.open(m_dir.path(), &error)) << error.toStdString();
        m_core = connectionTo("/core.db");
        m_reg = connectionTo("/sofia_reg_internal.db");
        ASSERT_NE(m_core, nullptr);
        ASSERT_NE(m_reg, nullptr);
        g_warnings.clear();
        g_infos.clear();
        m_previous = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        m_db.close();
        std::lock_guard<std::mutex> lock(g_connectionsLock);
        g_connections.clear();
    }

    QTemporaryDir m_dir;
    StateDb m_db;
    sqlite3 *m_core = nullptr;
    sqlite3 *m_reg = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(StateDbFull, ChannelsLeftOutOfStepAreRewrittenFromMemoryOnceWritesSucceed)
{
    const Leg first = legTo(QStringLiteral("a"), QStringLiteral("6201"), 100);
    const Leg gone = legTo(QStringLiteral("b"), QStringLiteral("6202"), 101);
    ASSERT_TRUE(m_db.insertChannel(first));
    ASSERT_TRUE(m_db.insertChannel(gone));
    EXPECT_FALSE(m_db.channelsOutOfStep());

    limitGrowth(m_core, true);
    // A leg whose row needs pages the file cannot take: the call goes on in
    // memory without its row.
    const Leg big = legTo(QStringLiteral("c"), QStringLiteral("6203"), 102, kPastTheReserve);
    EXPECT_FALSE(m_db.insertChannel(big));
    EXPECT_TRUE(m_db.channelsOutOfStep());
    EXPECT_FALSE(m_db.rewriteChannels({first, big}));
    EXPECT_TRUE(m_db.channelsOutOfStep());
    // The failure is said once for the whole burst, with its reason.
    ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join('\n').toStdString();
    EXPECT_TRUE(
        g_warnings[0].startsWith(QLatin1String("state could not be stored in core.db: database or disk is full")))
        << g_warnings[0].toStdString();

    limitGrowth(m_core, false);
    // What memory holds: "b" ended while the file was full, "c" still rings.
    Leg answered = first;
    answered.callstate = QStringLiteral("ACTIVE");
    const Leg later = legTo(QStringLiteral("d"), QStringLiteral("6204"), 103);
    ASSERT_TRUE(m_db.rewriteChannels({later, big, answered}));
    EXPECT_FALSE(m_db.channelsOutOfStep());
    // The row already there keeps its place; the others follow as the legs began.
    EXPECT_EQ(rows(m_core, "SELECT uuid || ' ' || callstate || ' ' || accountcode FROM channels"),
              QStringList({QStringLiteral("a ACTIVE 6201"), QStringLiteral("c RINGING 6203"),
                           QStringLiteral("d RINGING 6204")}));
    EXPECT_EQ(g_infos, QStringList(QStringLiteral("state stored again in core.db")));
    EXPECT_EQ(g_warnings.size(), 1);
}

TEST_F(StateDbFull, BindingThatCannotBeStoredIsRefusedWithTheTableLeftAsItWas)
{
    Registration kept;
    kept.sipUser = QStringLiteral("6201");
    kept.status = QStringLiteral("Registered(UDP)");
    kept.expires = 4000000000;
    ASSERT_TRUE(m_db.upsertRegistration(kept));

    limitGrowth(m_reg, true);
    Registration big = kept;
    big.sipUser = QStringLiteral("6202");
    big.contact = QString(kPastTheReserve, QLatin1Char('c'));
    EXPECT_FALSE(m_db.upsertRegistration(big));
    // Refused as a whole: the table holds what it held, out of step with
    // the switch's memory (which keeps the binding) until written again.
    EXPECT_TRUE(m_db.registrationsOutOfStep());
    EXPECT_EQ(rows(m_reg, "SELECT sip_user FROM sip_registrations"), QStringList(QStringLiteral("6201")));
    EXPECT_EQ(g_warnings.size(), 1);

    limitGrowth(m_reg, false);
    // A table rewritten from memory holds exactly its bindings.
    ASSERT_TRUE(m_db.rewriteRegistrations({big}));
    EXPECT_FALSE(m_db.registrationsOutOfStep());
    EXPECT_EQ(g_infos, QStringList(QStringLiteral("state stored again in sofia_reg_internal.db")));
    EXPECT_EQ(rows(m_reg, "SELECT sip_user FROM sip_registrations"), QStringList(QStringLiteral("6202")));
}

TEST_F(StateDbFull, TablesKeepRoomOfTheirOwnForWhenTheFileCannotGrow)
{
    limitGrowth(m_core, true);
    limitGrowth(m_reg, true);
    // A zone of a hundred devices dialled, and as many bindings refreshed.
    for (int i = 0; i < 100; ++i) {
        const QString number = QString::number(6000 + i);
        ASSERT_TRUE(m_db.insertChannel(legTo(QStringLiteral("leg%1").arg(i), number, 100 + i))) << i;
        Registration r;
        r.sipUser = number;
        r.contact = QStringLiteral("<sip:%1@127.0.0.1:5062;transport=udp>").arg(number);
        r.status = QStringLiteral("Registered(UDP)");
        r.expires = 4000000000;
        ASSERT_TRUE(m_db.upsertRegistration(r)) << i;
    }
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(m_db.deleteChannel(QStringLiteral("leg%1").arg(i))) << i;
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
    EXPECT_TRUE(rows(m_core, "SELECT uuid FROM channels").isEmpty());
    EXPECT_EQ(rows(m_reg, "SELECT sip_user FROM sip_registrations").size(), 100);
}

namespace {

// While set, every connection opened cannot grow its file past the pages it
// opened with: a start on a full disk.
std::atomic<bool> g_fullAtOpen{false};

int limitAtOpen(sqlite3 *db, char **, const void *)
{
    if (g_fullAtOpen)
        limitGrowth(db, true);
    return SQLITE_OK;
}

} // namespace

TEST(StateDbStart, FillerAStartCouldNotDeleteIsDeletedByTheNextEvenOnAFullDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        StateDb db;
        QString error;
        ASSERT_TRUE(db.open(dir.path(), &error)) << error.toStdString();
    }
    // A start that stored its filler and was killed (or met a full disk)
    // before it could delete it again.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() + QStringLiteral("/core.db")).toUtf8().constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "INSERT INTO reserve (filler) VALUES (zeroblob(1048576))", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    sqlite3_auto_extension(reinterpret_cast<void (*)()>(limitAtOpen));
    g_fullAtOpen = true;
    StateDb db;
    QString error;
    const bool opened = db.open(dir.path(), &error);
    g_fullAtOpen = false;
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(limitAtOpen));
    ASSERT_TRUE(opened) << error.toStdString();
    // The filler's room is the tables' again: a zone of a hundred devices is
    // dialled although the file cannot grow.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(db.insertChannel(legTo(QStringLiteral("leg%1").arg(i), QString::number(6000 + i), 100 + i)))
            << i;
    }
    EXPECT_FALSE(db.channelsOutOfStep());
}

namespace {

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Writes `bytes` over the file from its start, in place: the same file, as
// a disk that lost writes or a stray writer leaves it.
bool overwrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return !bytes.isEmpty() && f.open(QIODevice::ReadWrite) && f.write(bytes) == bytes.size() && f.flush();
}

// The rows of a read, or "<error>" when the read fails part-way.
QStringList read(sqlite3 *db, const char *sql)
{
    QStringList out;
    sqlite3_stmt *q = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(q)) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
    }
    sqlite3_finalize(q);
    return rc == SQLITE_DONE ? out : QStringList(QStringLiteral("<error: %1>").arg(sqlite3_errstr(rc)));
}

} // namespace

// A core.db left damaged (a power cut while it was written without syncing)
// is emptied where it lies at the next start: the switch starts and stores
// its calls, a reader that kept its connection across the restart reads them,
// and the registrations in their own file are kept.
TEST(StateDbStart, DamagedChannelsFileIsEmptiedInPlaceAndTheSwitchGoesOn)
{
    struct Damage
    {
        const char *what;
        std::function<QByteArray(const QByteArray &)> make;
    };
    const Damage damages[] = {
        {"every byte", [](const QByteArray &file) { return PaTest::randomBytes(file.size()); }},
        {"the channels' page", [](const QByteArray &file) { return PaTest::withTablePageOverwritten(file); }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString core = dir.path() + QStringLiteral("/core.db");
        {
            StateDb db;
            QString error;
            ASSERT_TRUE(db.open(dir.path(), &error)) << error.toStdString();
            ASSERT_TRUE(db.insertChannel(legTo(QStringLiteral("before"), QStringLiteral("6201"), 100)));
            Registration r;
            r.sipUser = QStringLiteral("6201");
            r.status = QStringLiteral("Registered(UDP)");
            r.expires = 4000000000;
            ASSERT_TRUE(db.upsertRegistration(r));
        }
        const ino_t inode = inodeOf(core);
        QFile file(core);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();
        ASSERT_TRUE(overwrite(core, damage.make(whole)));

        // The program's reader, open before the switch starts again.
        sqlite3 *reader = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(core).constData(), &reader, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        const QStringList damagedRead = read(reader, "SELECT uuid FROM channels");
        ASSERT_TRUE(damagedRead.size() == 1 && damagedRead[0].startsWith(QLatin1String("<error")))
            << "the file is not damaged: " << damagedRead.join(',').toStdString();

        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        StateDb db;
        QString error;
        const bool opened = db.open(dir.path(), &error);
        const bool cleared = opened && db.clearChannels();
        const bool stored = cleared && db.insertChannel(legTo(QStringLiteral("after"), QStringLiteral("6202"), 200));
        qInstallMessageHandler(previous);

        EXPECT_TRUE(opened) << error.toStdString();
        EXPECT_TRUE(cleared);
        EXPECT_TRUE(stored);
        EXPECT_FALSE(db.channelsOutOfStep());
        EXPECT_EQ(inodeOf(core), inode);
        EXPECT_EQ(read(reader, "SELECT uuid FROM channels"), QStringList(QStringLiteral("after")));
        EXPECT_EQ(read(reader, "PRAGMA integrity_check"), QStringList(QStringLiteral("ok")));
        EXPECT_EQ(db.loadRegistrations(0).size(), 1);
        EXPECT_EQ(g_warnings.filter(QStringLiteral("core.db is damaged")).size(), 1)
            << g_warnings.join('\n').toStdString();
        sqlite3_close(reader);
    }
}
