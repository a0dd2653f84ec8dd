// "Open In Explorer" against a file manager on a private session bus: one
// slow to answer must not hold the calling (GUI) thread, and a refusal or
// no file manager at all still opens the folder.
#include "PlatformFileManager.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

// The file manager, on a thread of its own as it would be in a process of
// its own: it answers ShowItems after `delayMs`, or refuses it then.
class FakeFileManager : public QDBusVirtualObject
{
public:
    enum Mode { Answer, Refuse };

    FakeFileManager(const QDBusConnection &bus, Mode mode, int delayMs)
        : m_bus(bus)
        , m_mode(mode)
        , m_delayMs(delayMs)
    {
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.interface() != kService || message.member() != QLatin1String("ShowItems"))
            return false;
        {
            QMutexLocker locker(&m_lock);
            m_items += message.arguments().value(0).toStringList();
        }
        const QDBusMessage reply =
            m_mode == Refuse
                ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("no"))
                : message.createReply();
        QDBusConnection bus = m_bus;
        QMetaObject::invokeMethod(
            this, [this, bus, reply] { QTimer::singleShot(m_delayMs, this, [bus, reply] { bus.send(reply); }); },
            Qt::QueuedConnection);
        return true;
    }

    QString introspect(const QString &) const override { return QString(); }

    QStringList items() const
    {
        QMutexLocker locker(&m_lock);
        return m_items;
    }

private:
    QDBusConnection m_bus;
    Mode m_mode;
    int m_delayMs;
    mutable QMutex m_lock;
    QStringList m_items;
};

// Connects to the bus as its own peer, owns the file manager's name and
// serves it on its own thread until destroyed.
class FileManagerThread : public QThread
{
public:
    FileManagerThread(const QString &address, FakeFileManager::Mode mode, int delayMs)
        : m_address(address)
        , m_mode(mode)
        , m_delayMs(delayMs)
    {
    }
    ~FileManagerThread() override
    {
        quit();
        wait();
    }

    bool ready() const { return m_ready.loadAcquire() != 0; }
    QStringList items() const
    {
        QMutexLocker locker(&m_lock);
        return m_fake ? m_fake->items() : QStringList();
    }

protected:
    void run() override
    {
        const QString name = QStringLiteral("fake-file-manager");
        {
            QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
            FakeFileManager fake(bus, m_mode, m_delayMs);
            if (bus.isConnected() && bus.registerVirtualObject(kPath, &fake) && bus.registerService(kService)) {
                {
                    QMutexLocker locker(&m_lock);
                    m_fake = &fake;
                }
                m_ready.storeRelease(1);
                exec();
                QMutexLocker locker(&m_lock);
                m_fake = nullptr;
            }
            bus.unregisterService(kService);
            bus.unregisterObject(kPath);
        }
        QDBusConnection::disconnectFromBus(name);
    }

private:
    QString m_address;
    FakeFileManager::Mode m_mode;
    int m_delayMs;
    QAtomicInt m_ready;
    mutable QMutex m_lock;
    FakeFileManager *m_fake = nullptr;
};

// A session bus of the test's own, with a stand-in for the folder's opener
// (xdg-open) first on the PATH. It lives as long as the process: the session
// bus connection a process opens first is the one it keeps.
class PrivateSession
{
public:
    static PrivateSession &instance()
    {
        static PrivateSession session;
        return session;
    }

    QString address() const { return m_address; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    PrivateSession()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid())
            return;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // A session bus that listens at a test address and activates nothing,
        // so that no real file manager can answer for the fake.
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        QElapsedTimer waited;
        waited.start();
        while (!m_daemon.canReadLine() && waited.elapsed() < 5000)
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        if (m_address.isEmpty())
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QFile opener(bin + QStringLiteral("/xdg-open"));
        if (opener.open(QIODevice::WriteOnly)) {
            opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n")
                             .arg(m_dir.filePath(QStringLiteral("opened")))
                             .toUtf8());
            opener.close();
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    }

    ~PrivateSession()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

class FileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (session().address().isEmpty())
            PA_MISSING_TOOL() << "dbus-daemon is not installed or did not start";
        QFile::remove(openedFile());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        m_file = session().filePath(QStringLiteral("media/a b.mp3"));
        QDir().mkpath(QFileInfo(m_file).absolutePath());
    }

    static PrivateSession &session() { return PrivateSession::instance(); }
    static QString openedFile() { return session().filePath(QStringLiteral("opened")); }
    static QString opened()
    {
        QFile file(openedFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    static bool fileManagerOnBus(bool present)
    {
        return PaTest::waitUntil(
            [present] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value() == present; },
            5000);
    }

    QString m_file;
};

// A file manager that takes 1.5 s to answer: the call returns at once, the
// caller's event loop keeps running meanwhile, and the answer, when it
// comes, is taken: no folder is opened besides, not even once the time the
// answer may take (3 s) has passed.
TEST_F(FileManagerTest, SlowFileManagerDoesNotHoldTheCallingThread)
{
    FileManagerThread fileManager(session().address(), FakeFileManager::Answer, 1500);
    fileManager.start();
    ASSERT_TRUE(PaTest::waitUntil([&] { return fileManager.ready(); }, 5000));
    ASSERT_TRUE(fileManagerOnBus(true));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QElapsedTimer call;
    call.start();
    EXPECT_TRUE(Platform::showInFileManager(m_file));
    EXPECT_LT(call.elapsed(), 500) << "the call waited for the file manager";
    // The loop runs while the file manager takes its time.
    EXPECT_TRUE(PaTest::waitUntil([&] { return ticks >= 10; }, 1000)) << ticks;
    ASSERT_TRUE(PaTest::waitUntil([&] { return !fileManager.items().isEmpty(); }, 5000));
    EXPECT_EQ(fileManager.items(), QStringList{QUrl::fromLocalFile(m_file).toString()});

    EXPECT_FALSE(PaTest::waitUntil([] { return !opened().isEmpty(); }, 4000)) << opened().toStdString();
}

// A file manager that refuses, late, and none at all: the folder is opened.
TEST_F(FileManagerTest, RefusalOrNoFileManagerOpensTheFolder)
{
    const QString folder = QFileInfo(m_file).absolutePath();
    {
        FileManagerThread fileManager(session().address(), FakeFileManager::Refuse, 1000);
        fileManager.start();
        ASSERT_TRUE(PaTest::waitUntil([&] { return fileManager.ready(); }, 5000));
        ASSERT_TRUE(fileManagerOnBus(true));
        QElapsedTimer call;
        call.start();
        EXPECT_TRUE(Platform::showInFileManager(m_file));
        EXPECT_LT(call.elapsed(), 500);
        EXPECT_TRUE(PaTest::waitUntil([&] { return opened() == folder; }, 5000)) << opened().toStdString();
        EXPECT_EQ(fileManager.items().size(), 1);
    }
    ASSERT_TRUE(fileManagerOnBus(false));
    QFile::remove(openedFile());
    EXPECT_TRUE(Platform::showInFileManager(m_file));
    EXPECT_TRUE(PaTest::waitUntil([&] { return opened() == folder; }, 5000)) << opened().toStdString();
}

} // namespace
