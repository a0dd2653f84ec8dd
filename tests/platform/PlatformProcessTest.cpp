/*
 * Checks that ending processes by executable matches the folder as well as the file name. Two
 * copies of sleep with the same name run side by side in sibling folders, and only the copy in the
 * named folder is found and ended while the other keeps running. The test also checks the return
 * values: 0 for a folder with nothing left to end, and -1 for a missing folder or a name that
 * climbs out of the folder. Finally it checks what processAlive reports for this process, for zero
 * and for a negative id.
 */
#include "PlatformProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A copy of sleep(1) under a fixed name in its own folder.
QString placeSleeper(const QString &folder, const QString &name)
{
    // Returns an empty path when sleep is not on PATH or the folder cannot be made, and the test
    // asserts on that. The copy takes the given name, so both copies share one name and differ
    // only by folder.
    const QString sleepPath = QStandardPaths::findExecutable("sleep");
    if (sleepPath.isEmpty() || !QDir().mkpath(folder))
        return QString();
    const QString target = folder + "/" + name;
    if (!QFile::copy(sleepPath, target))
        return QString();
    // Adds the owner's execute bit to whatever permissions the copy got, so that QProcess can
    // start it.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    return target;
}

} // namespace

TEST(PlatformProcess, EndsOnlyTheNamedFoldersProcesses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = "RUVidazaConsole";
    const QString mine = placeSleeper(dir.path() + "/mine", name);
    const QString other = placeSleeper(dir.path() + "/other", name);
    ASSERT_FALSE(mine.isEmpty());
    ASSERT_FALSE(other.isEmpty());

    QProcess a, b;
    a.start(mine, {"60"});
    b.start(other, {"60"});
    ASSERT_TRUE(a.waitForStarted());
    ASSERT_TRUE(b.waitForStarted());
    // Polled rather than checked once, because right after waitForStarted the process may not yet
    // be found by its executable. Exactly one match shows the other folder's copy is not counted.
    ASSERT_TRUE(PaTest::waitUntil([&] {
        return Platform::findProcessesByExecutable(dir.path() + "/mine", name).size() == 1;
    }));
    EXPECT_EQ(Platform::findProcessesByExecutable(dir.path() + "/mine", name).value(0), a.processId());

    EXPECT_EQ(Platform::killProcessesByExecutable(dir.path() + "/mine", name), 1);
    EXPECT_TRUE(PaTest::waitForEnd(a, 5000));
    // The process was ended by a signal rather than by exiting, so QProcess reports CrashExit.
    EXPECT_EQ(a.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(b.state(), QProcess::Running);
    EXPECT_TRUE(Platform::processAlive(b.processId()));

    // Nothing left to end there.
    EXPECT_EQ(Platform::killProcessesByExecutable(dir.path() + "/mine", name), 0);
    EXPECT_EQ(Platform::killProcessesByExecutable(dir.path() + "/missing", name), -1);
    // A name with a path part in it is refused with -1 instead of reaching the other folder's
    // copy.
    EXPECT_EQ(Platform::killProcessesByExecutable(dir.path() + "/mine", "../other/" + name), -1);

    EXPECT_EQ(Platform::killProcessesByExecutable(dir.path() + "/other", name), 1);
    EXPECT_TRUE(PaTest::waitForEnd(b, 5000));
}

TEST(PlatformProcess, AliveStates)
{
    EXPECT_TRUE(Platform::processAlive(::getpid()));
    EXPECT_FALSE(Platform::processAlive(0));
    EXPECT_FALSE(Platform::processAlive(-5));
}
