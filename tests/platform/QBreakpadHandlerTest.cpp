/*
 * Each crash runs in a forked death-test child, and the test then checks the dump the handler
 * leaves. A fatal signal, from a write into the null page or from abort, leaves exactly one .dmp
 * file in the chosen folder, and the child still dies by that same signal. The file starts with a
 * header naming the signal, then a backtrace section holding frames, then a maps section listing
 * the stack. A normal exit leaves the folder created but empty, and setDumpPath refuses a folder
 * whose path runs through an ordinary file.
 */
#include "QBreakpadHandler.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Each crash runs in a forked child of the test process (gtest death tests),
// so the handlers are installed there only.
class QBreakpadHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fast style forks without re-running the test binary, so the child inherits this
        // fixture's state directly.
        GTEST_FLAG_SET(death_test_style, "fast");
        ASSERT_TRUE(m_dir.isValid());
        m_crashDir = m_dir.filePath("crash");
    }
    QStringList dumps() const
    {
        return QDir(m_crashDir).entryList({"*.dmp"}, QDir::Files);
    }
    QTemporaryDir m_dir;
    QString m_crashDir;
};

// A write into the unmapped first page; the sanitizers would report a plain
// null store themselves before the kernel ever raises the signal.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void nullWrite(const QString &dir)
{
    QBreakpadHandler::instance()->setDumpPath(dir);
    // Address 16 lies in the first page, so the store raises SIGSEGV. The volatile pointer keeps
    // the compiler from dropping the write.
    volatile int *p = reinterpret_cast<volatile int *>(std::uintptr_t(16));
    *p = 42;
    std::abort();
}

[[noreturn]] void abortNow(const QString &dir)
{
    QBreakpadHandler::instance()->setDumpPath(dir);
    std::abort();
}

struct CrashCase
{
    const char *name;
    void (*crash)(const QString &);
    int signal;
};

TEST_F(QBreakpadHandlerTest, FatalSignalWritesOneDumpAndDiesBySameSignal)
{
    const CrashCase cases[] = {
        {"null write", nullWrite, SIGSEGV},
        {"abort", abortNow, SIGABRT},
    };
    for (const CrashCase &c : cases) {
        // The folder is cleared before each case, so the count of .dmp files belongs to that crash
        // alone.
        QDir(m_crashDir).removeRecursively();
        EXPECT_EXIT(c.crash(m_crashDir), ::testing::KilledBySignal(c.signal), "") << c.name;
        const QStringList files = dumps();
        ASSERT_EQ(files.size(), 1) << c.name;
        QFile f(QDir(m_crashDir).filePath(files.first()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_TRUE(text.startsWith("VELMAR-CRASH 1\nsignal " + QByteArray::number(c.signal) + "\n")) << c.name;
        const int bt = text.indexOf("backtrace\n");
        const int maps = text.indexOf("maps\n");
        ASSERT_GT(bt, 0);
        ASSERT_GT(maps, bt);
        // sizeof counts the trailing NUL, making it 11 against the marker's 10 characters. The gap
        // must therefore hold at least two bytes between the backtrace marker's end and the maps
        // marker.
        EXPECT_GT(maps - bt, int(sizeof "backtrace\n")) << "no stack frame written: " << c.name;
        EXPECT_TRUE(text.contains("[stack]")) << "memory map missing: " << c.name;
    }
}

TEST_F(QBreakpadHandlerTest, NormalExitLeavesNoDump)
{
    EXPECT_EXIT(
        {
            QBreakpadHandler::instance()->setDumpPath(m_crashDir);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // setDumpPath has created the folder up front, even though no dump was written.
    EXPECT_TRUE(QDir(m_crashDir).exists());
    EXPECT_TRUE(dumps().isEmpty());
}

TEST_F(QBreakpadHandlerTest, UncreatableFolderIsRefused)
{
    QFile blocker(m_dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file stands where a folder is needed, so the folder cannot be created and
    // setDumpPath returns false.
    EXPECT_FALSE(QBreakpadHandler::instance()->setDumpPath(m_dir.filePath("file/crash")));
}

} // namespace
