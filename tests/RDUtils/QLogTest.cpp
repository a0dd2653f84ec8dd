/*
 * Tests the logger's line prefix, base-name extraction and pruning of old log files, then the file
 * logging itself: opening one file per run, closing, fatal-message ordering, recovery after a full
 * disk, missing source names, a folder that cannot be made, detail levels with cutting, and
 * concurrent writers. `LogFixture` installs a counting handler before each test, so a later
 * `QLog::open` finds it as the previous handler whose calls the tests count. `TearDown` closes the
 * log before it restores the saved handler.
 */
#include "RDLog.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// Reads the whole file as UTF-8 and splits it on newlines; a file that cannot be opened gives an
// empty list, so size checks fail instead of indexing a missing line.
QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // Drops only the one empty entry that a final newline leaves, so an empty line inside the file
    // is still counted.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A handler standing in for whatever was installed before the log opened.
std::atomic<int> s_previousCalls{0};
// Atomic because the thread tests log from several threads at once.
void countingHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++s_previousCalls;
}

// Every test leaves no log open and the capture handler in place.
class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Installed before any `QLog::open` in the test body, so it is the handler the log
        // forwards to.
        m_saved = qInstallMessageHandler(countingHandler);
    }
    void TearDown() override
    {
        QLog::close();
        qInstallMessageHandler(m_saved);
    }
    QString logFolder() const { return m_dir.path() + "/log"; }

    QTemporaryDir m_dir;
    QtMessageHandler m_saved = nullptr;
};

// Matches a prefix such as "[2024-03-02 09:05:03.007]  mod.cpp:42  ": a bracketed time to the
// millisecond, two spaces, base name colon line, and two spaces.
const QRegularExpression kPrefix(
    R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]  [^ ]+:\d+  )");

} // namespace

TEST(QLogFormat, PrefixOfAKnownTime)
{
    const QDateTime at(QDate(2024, 3, 2), QTime(9, 5, 3, 7));
    char buf[4096];
    // The path mixes backslashes and slashes, and only the part after the last separator of either
    // kind is kept; 7 ms is written as "007", and the return value is the length written.
    const int n = QLog::formatPrefix(at, "C:\\work/src\\mod.cpp", 42, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "[2024-03-02 09:05:03.007]  mod.cpp:42  ");
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
}

TEST(QLogFormat, BaseNames)
{
    const struct
    {
        const char *path;
        const char *base;
    } cases[] = {
        {"/a/b/c.cpp", "c.cpp"},  {"a\\b\\c.cpp", "c.cpp"}, {"a\\b/c.cpp", "c.cpp"}, {"a/b\\c.cpp", "c.cpp"},
        {"c.cpp", "c.cpp"},       {"dir/", "dir/"},          {"a/dir/", "dir/"},      {"/", "/"},
        {"", "?"},                {nullptr, "?"},
    };
    // A trailing separator keeps the last name with its separator ("a/dir/" gives "dir/"), a lone
    // "/" stays as it is, and both an empty and a null path give "?".
    for (const auto &c : cases)
        EXPECT_STREQ(rdLogBaseName(c.path), c.base) << (c.path ? c.path : "(null)");
}

TEST_F(LogFixture, PruningDeletesOnlyParsableNamesOlderThanThirtyDays)
{
    QDir().mkpath(logFolder());
    const QDate today(2024, 3, 31);
    // Each stamp is 23:59:59 on the given day in 14-digit yyyyMMddHHmmss form.
    auto stamp = [&](int daysBack) { return QDateTime(today.addDays(-daysBack), QTime(23, 59, 59)).toString("yyyyMMddHHmmss"); };
    // Only 14-digit stamps that form a real time, end in ".log" and lie more than 30 days before
    // `today` are removed: 31 and 400 days back go, 30 days back stays, and the 8-digit name,
    // month 13, ".txt", a future stamp and the extra ".old" all stay.
    const struct
    {
        QString name;
        bool kept;
    } cases[] = {
        {stamp(30) + ".log", true},       {stamp(31) + ".log", false}, {stamp(400) + ".log", false},
        {stamp(0) + ".log", true},        {"20200101.log", true},      {"notes.log", true},
        {"20201301000000.log", true},     {stamp(400) + ".txt", true}, {stamp(-3) + ".log", true},
        {"20200101000000.old.log", true},
    };
    for (const auto &c : cases) {
        QFile f(logFolder() + "/" + c.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.name.toStdString();
    }
    // `today` is passed in, so the 30-day boundary does not depend on the machine's clock.
    QLog::pruneOldLogs(logFolder(), today);
    for (const auto &c : cases)
        EXPECT_EQ(QFile::exists(logFolder() + "/" + c.name), c.kept) << c.name.toStdString();
}

TEST_F(LogFixture, OpenWritesOneFilePerRunAndCloseStopsWriting)
{
    QLog::open(logFolder());
    const QString path = QLog::currentFilePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression(R"(^\d{14}\.log$)")));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(logFolder()).absolutePath());

    const int before = s_previousCalls.load();
    // Computed as the line of the `qWarning` below, which the file prefix must report.
    const int line = __LINE__ + 1;
    // The UTF-8 bytes of "é", checked as U+00E9 in the file, so the text must reach the file as
    // UTF-8.
    qWarning("first message \xc3\xa9");
    EXPECT_EQ(s_previousCalls.load(), before + 1); // the previous handler still sees it
    QLog::close();
    EXPECT_TRUE(QLog::currentFilePath().isEmpty());
    // Must reach neither the file nor the closed log; the single line checked below proves it.
    qWarning("after close");

    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(kPrefix)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  QLogTest.cpp:%1  first message \u00e9").arg(line)))
        << lines[0].toStdString();
}

// Stands in for Qt's default handler, which ends the process on a fatal
// message: records whether the log file held the line by then.
static QString s_fatalLogPath;
// -1 means the handler never saw a fatal message, 1 that the file already held it, and 0 that it
// did not.
static std::atomic<int> s_fatalSeenInFile{-1};
static void fatalCheckingHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg)
        return;
    QFile f(s_fatalLogPath);
    // Reads the file at the moment the previous handler runs, so 1 means the log wrote the line
    // and made it readable before forwarding.
    const bool seen = f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(message);
    s_fatalSeenInFile.store(seen ? 1 : 0);
}

TEST_F(LogFixture, FatalMessageReachesTheFileBeforeThePreviousHandler)
{
    qInstallMessageHandler(fatalCheckingHandler);
    QLog::open(logFolder());
    s_fatalLogPath = QLog::currentFilePath();
    ASSERT_FALSE(s_fatalLogPath.isEmpty());
    // Calls the handler directly rather than `qFatal`, because `qFatal` would abort the process
    // after its handler returns.
    QLog::messageHandler(QtFatalMsg, QMessageLogContext("x.cpp", 7, nullptr, nullptr), "fatal: out of memory");
    EXPECT_EQ(s_fatalSeenInFile.load(), 1);
    // Other messages still go to the previous handler first, as before.
    QLog::messageHandler(QtWarningMsg, QMessageLogContext("x.cpp", 8, nullptr, nullptr), "a warning");
    QLog::close();
    const QStringList lines = fileLines(s_fatalLogPath);
    // Two lines, the fatal one first, show that the warning was written as well.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("  x.cpp:7  fatal: out of memory")) << lines[0].toStdString();
}

// The descriptor the process holds open on `path`, -1 when none.
static int descriptorOf(const QString &path)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // On Linux each entry is a symlink to an open file; `QDir::System` is needed to list them. The
    // first one whose target equals the log's canonical path gives the descriptor number.
    for (const QString &entry : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(entry)).symLinkTarget() == QFileInfo(path).canonicalFilePath())
            return entry.toInt();
    }
    return -1;
}

TEST_F(LogFixture, WritingGoesOnOnceTheDiskHasRoomAgain)
{
    QLog::open(logFolder());
    const QString path = QLog::currentFilePath();
    qWarning("before the disk filled");
    // Looked up after the first write, when the log file is known to be open.
    const int fd = descriptorOf(path);
    ASSERT_GE(fd, 0);
    // The log's descriptor turns into one whose every write fails with
    // ENOSPC, and back.
    const int saved = ::dup(fd);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(full, 0);
    ASSERT_EQ(::dup2(full, fd), fd);
    // This write fails. The test does not care whether the line appears, only that the lines after
    // it do.
    qWarning("while the disk is full");
    ASSERT_EQ(::dup2(saved, fd), fd);
    ::close(saved);
    ::close(full);
    qWarning("after the disk had room again");
    qWarning("and the line after it");

    const QStringList lines = fileLines(path);
    // At least 3 rather than exactly 4, because the line written while the disk was full may be
    // missing.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.first().endsWith("  before the disk filled")) << lines.first().toStdString();
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("  after the disk had room again")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.last().endsWith("  and the line after it")) << lines.last().toStdString();
    for (const QString &l : lines)
        EXPECT_TRUE(l.contains(kPrefix)) << l.toStdString();
}

TEST_F(LogFixture, MessageWithoutSourceFileIsWritten)
{
    QLog::open(logFolder());
    const QString path = QLog::currentFilePath();
    // A null and an empty source file both come out as "?:0", matching `rdLogBaseName`.
    QLog::messageHandler(QtWarningMsg, QMessageLogContext(nullptr, 0, nullptr, nullptr), "no context");
    QLog::messageHandler(QtWarningMsg, QMessageLogContext("", 0, nullptr, nullptr), "empty file");
    QLog::close();
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("  ?:0  no context")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("  ?:0  empty file")) << lines[1].toStdString();
}

TEST_F(LogFixture, FolderThatCannotBeCreatedLeavesTheProgramRunningWithoutAFile)
{
    // A regular file where a folder would have to be.
    QFile blocker(m_dir.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Creating the folder must fail because "blocker" is a regular file, so `open` ends with no
    // current file.
    QLog::open(m_dir.path() + "/blocker/log");
    EXPECT_TRUE(QLog::currentFilePath().isEmpty());
    const int before = s_previousCalls.load();
    qWarning("still reaches the previous handler");
    EXPECT_EQ(s_previousCalls.load(), before + 1);
}

TEST_F(LogFixture, DetailedLinesHonourTheLevelAndAreCut)
{
    QLog::open(logFolder());
    const QString path = QLog::currentFilePath();
    // The level 1 line is absent and the level 2 line present, as the count below shows. A kept
    // line carries the outer prefix naming RDLog.cpp and an inner one naming the caller's base
    // name, line and function.
    RDLogDetail("x/y\\Caller.cpp", "Caller::doIt", 77, 1, "dropped %d\n", 1);
    RDLogDetail("x/y\\Caller.cpp", "Caller::doIt", 77, 2, "kept %d\n", 2);
    const std::string huge(10000, 'z');
    RDLogDetail("Caller.cpp", "Caller::big", 5, 5, "%s", huge.c_str());
    QLog::close();

    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3); // detailed line, the empty line its "\n" makes, the long line
    const QRegularExpression detail(
        R"(^\[[^\]]+\]  RDLog\.cpp:\d+  \[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]  Caller\.cpp:77\(Caller::doIt\) kept 2$)");
    EXPECT_TRUE(lines[0].contains(detail)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].isEmpty());
    // Finds the inner "[", so the size is measured from the detailed text's own prefix; 4095 bytes
    // ending in "z" shows that the 10000-byte text was cut at its tail.
    const int at = lines[2].indexOf("  [");
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines[2].mid(at + 2).toUtf8().size(), 4095);
    EXPECT_TRUE(lines[2].endsWith("zzzz"));
}

TEST_F(LogFixture, ConcurrentLinesNeverInterleave)
{
    QLog::open(logFolder());
    const QString path = QLog::currentFilePath();
    // 8 threads × 300 lines each gives 2400 lines of 120 repeated letters.
    const int threads = 8, each = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            const QString body(120, QChar('a' + t));
            for (int i = 0; i < each; ++i)
                qInfo("T%d #%d %s", t, i, qPrintable(body));
        });
    for (auto &th : pool)
        th.join();
    QLog::close();

    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), threads * each);
    // Requires the prefix, the thread digit, a counter and exactly 120 copies of one letter up to
    // the end of the line, so any interleaved text breaks the match.
    const QRegularExpression whole(kPrefix.pattern() + R"(T(\d) #(\d+) ([a-h])\3{119}$)");
    std::vector<int> counts(threads, 0);
    for (const QString &l : lines) {
        const auto m = whole.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const int t = m.captured(1).toInt();
        // Ties each letter to the thread that wrote it, so a line assembled from pieces of two
        // threads' lines fails here.
        EXPECT_EQ(m.captured(3).at(0), QChar('a' + t));
        ++counts[t];
    }
    for (int c : counts)
        EXPECT_EQ(c, each);
}

TEST_F(LogFixture, CloseWhileAnotherThreadLogs)
{
    QLog::open(logFolder());
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    // Logs without pause across the close, the reopen and the second close, so both open and close
    // run while writes are going on.
    std::thread writer([&] {
        while (!stop.load()) {
            qInfo("busy line %d", logged.load());
            ++logged;
        }
    });
    // At least 50 lines are logged while the file is open.
    ASSERT_TRUE(PaTest::waitUntil([&] { return logged.load() > 50; }));
    QLog::close();
    const int atClose = logged.load();
    // Another 50 lines are logged with no file open, to show logging goes on after `close`.
    ASSERT_TRUE(PaTest::waitUntil([&] { return logged.load() > atClose + 50; }));
    QLog::open(logFolder()); // the same second may reuse the file name: it is truncated
    ASSERT_TRUE(PaTest::waitUntil([&] { return logged.load() > atClose + 100; }));
    QLog::close();
    // Stopped only after the second close, so the writer is still running during that close as
    // well.
    stop = true;
    writer.join();

    // Every line in the folder is whole.
    const QStringList files = QDir(logFolder()).entryList({"*.log"}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    // Every line in every log file must be whole, including any file that was truncated by the
    // reopen.
    for (const QString &f : files)
        for (const QString &l : fileLines(logFolder() + "/" + f))
            EXPECT_TRUE(l.contains(QRegularExpression(kPrefix.pattern() + R"(busy line \d+$)"))) << l.toStdString();
}
