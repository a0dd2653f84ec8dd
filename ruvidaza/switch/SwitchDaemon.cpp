#include "SwitchDaemon.h"

#include "CommandDispatcher.h"
#include "ConsoleProtocol.h"
#include "ConsoleServer.h"
#include "ProgramWatch.h"
#include "SignalWatcher.h"
#include "SwitchEngine.h"
#include "TestHooks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SwitchDaemon::SwitchDaemon(const QString &packageFolder, QObject *parent)
    : QObject(parent), m_folder(packageFolder), m_runFolder(packageFolder + QLatin1Char('/') + ConsoleProtocol::kRunFolder),
      m_reserve(packageFolder + QStringLiteral("/db"))
{
}

SwitchDaemon::~SwitchDaemon()
{
    m_console.reset();
    if (m_engine && !m_finishing)
        m_engine->stop();
}

bool SwitchDaemon::ensureSecret(const QString &name, int bytes, QByteArray *secret, QString *error)
{
    const QString path = m_runFolder + QLatin1Char('/') + name;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        *secret = existing.readLine().trimmed();
        if (secret->size() >= 2 * bytes)
            return true;
        qWarning() << path << "unusable, making a new one";
        existing.close();
        QFile::remove(path);
    }
    // First start of this installation: a fresh random secret, readable by
    // this user only. Created exclusively, never through a symlink.
    QByteArray raw(bytes, '\0');
    for (char &c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    *secret = raw.toHex();
    const QByteArray p = path.toLocal8Bit();
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray line = *secret + '\n';
    const bool ok = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    if (!ok)
        *error = QStringLiteral("cannot write ") + path;
    return ok;
}

bool SwitchDaemon::writeRunFile(quint16 port, QString *error)
{
    const QString path = m_runFolder + QLatin1Char('/') + ConsoleProtocol::kRunFile;
    // The folder line lets a client in a copy of this folder (copied with
    // its run files while this switch runs) see that the file is not its own.
    const QByteArray text = QStringLiteral("port=%1\npid=%2\nfolder=%3\n")
                                .arg(port)
                                .arg(QCoreApplication::applicationPid())
                                .arg(QFileInfo(m_folder).canonicalFilePath())
                                .toUtf8();
    {
        // Unbuffered: a write the disk refuses fails here. Through a buffer
        // the failure comes at the commit's flush, which QSaveFile does not
        // check, and an empty file would take the place of the run file.
        QSaveFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (f.write(text) == text.size() && f.commit())
                return true;
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
            f.cancelWriting();
        } else {
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        }
    }
    // A full disk: the last run's file, kept aside with its room, is
    // written over in place, which takes no new room.
    const QString kept = path + QLatin1String(kRunFileRoomSuffix);
    QFile room(kept);
    if (!room.exists())
        return false;
    if (!room.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || room.write(text) != text.size()
        || !room.resize(text.size()) || !room.flush()) {
        *error += QStringLiteral("; nor over %1: %2").arg(kept, room.errorString());
        return false;
    }
    room.close();
    if (!QFile::rename(kept, path)) {
        *error += QStringLiteral("; nor could %1 take its place").arg(kept);
        return false;
    }
    qWarning().noquote() << QStringLiteral("%1; the disk is full, so the last run's file was written over").arg(*error);
    error->clear();
    return true;
}

void SwitchDaemon::keepRunFileRoom()
{
    // The run file goes, but its room stays with the switch: a start on a
    // disk that has filled since writes the next run file over it.
    const QString path = m_runFolder + QLatin1Char('/') + ConsoleProtocol::kRunFile;
    if (!QFile::exists(path))
        return;
    const QString kept = path + QLatin1String(kRunFileRoomSuffix);
    if (QFile::exists(kept) && QFileInfo(kept).size() > 0)
        QFile::remove(path);
    else if (!QFile::remove(kept) && QFile::exists(kept))
        QFile::remove(path);
    else if (!QFile::rename(path, kept))
        QFile::remove(path);
}

int SwitchDaemon::start()
{
    QDir().mkpath(m_runFolder);
    ::chmod(m_runFolder.toLocal8Bit().constData(), 0700);
    QDir().mkpath(m_folder + QStringLiteral("/db"));

    // A switch whose program is gone has nobody to serve: it does not start,
    // and one that runs ends the orderly way once its program ends.
    m_programWatch = std::make_unique<ProgramWatch>();
    if (!m_programWatch->start())
        return ExitProgramGone;

    QString error;
    if (!m_lock.acquire(m_runFolder + QLatin1Char('/') + ConsoleProtocol::kLockFile, &error)) {
        qCritical() << "cannot start:" << error;
        return ExitAlreadyRunning;
    }
    // A run file left by a killed switch points at a dead port: gone until
    // ready, its room kept for the new one.
    keepRunFileRoom();

    // Before the state files are opened: a start on a full disk gives up the
    // room kept for it.
    qint64 found = 0, released = 0;
    m_diskFull = m_reserve.makeRoomForStart(&found, &released);
    if (m_diskFull)
        qWarning().noquote() << QStringLiteral("the disk is full (%1 bytes free): the %2 bytes kept for a start were"
                                               " given up")
                                    .arg(found)
                                    .arg(released);

    m_db.setRoomReserve(&m_reserve);
    if (!m_db.open(m_folder + QStringLiteral("/db"), &error)) {
        qCritical() << "cannot start:" << error;
        return ExitStateDb;
    }
    QByteArray defaultPassword;
    if (!ensureSecret(QStringLiteral("default_password"), 12, &defaultPassword, &error)) {
        qCritical() << "cannot start:" << error;
        return ExitConfig;
    }
    m_engine = std::make_unique<SwitchEngine>(m_folder, &m_db);
    const QMap<QString, QString> baseVars{{QStringLiteral("default_password"), QString::fromLatin1(defaultPassword)}};
    if (!m_engine->start(baseVars, &error)) {
        qCritical() << "cannot start: configuration:" << error;
        return ExitConfig;
    }
    // A busy SIP port is a start failure, test controls or not: a switch
    // that cannot take calls must not look ready.
    if (!m_engine->startSip(&error)) {
        qCritical() << "cannot start SIP:" << error;
        return ExitSip;
    }
    const bool hooks = qEnvironmentVariable("RUVIDAZA_TEST_HOOKS") == QLatin1String("1");
    if (hooks)
        qWarning() << "TEST HOOKS ENABLED: console accepts simulated registrations, legs and calls";
    m_hooks = std::make_unique<TestHooks>(m_engine.get(), hooks);
    m_dispatcher = std::make_unique<CommandDispatcher>(m_engine.get(), m_hooks.get());

    QByteArray secret;
    if (!ensureSecret(QString::fromLatin1(ConsoleProtocol::kSecretFile), 32, &secret, &error)) {
        qCritical() << "cannot start:" << error;
        return ExitConsole;
    }
    CommandDispatcher *dispatcher = m_dispatcher.get();
    const auto handler = [dispatcher](const QString &command, bool *shutdown) {
        const auto asked = connect(dispatcher, &CommandDispatcher::shutdownRequested, dispatcher,
                                   [shutdown] { *shutdown = true; });
        const QString answer = dispatcher->handle(command);
        disconnect(asked);
        return answer;
    };
    m_console = std::make_unique<ConsoleServer>(dispatcher, handler, secret);
    if (!m_console->listen(&error) || !writeRunFile(m_console->port(), &error)) {
        qCritical() << "cannot start:" << error;
        return ExitConsole;
    }
    connect(m_console.get(), &ConsoleServer::shutdownAnswered, this, &SwitchDaemon::finish, Qt::QueuedConnection);
    m_signals = std::make_unique<SignalWatcher>();
    connect(m_signals.get(), &SignalWatcher::terminateRequested, this, &SwitchDaemon::finish);
    connect(m_programWatch.get(), &ProgramWatch::programEnded, this, &SwitchDaemon::finish);
    qInfo() << "switch ready, console on 127.0.0.1 port" << m_console->port();
    takeRoomAgain();
    connect(&m_roomWatch, &QTimer::timeout, this, &SwitchDaemon::takeRoomAgain);
    m_roomWatch.start(5000);
    return ExitOk;
}

void SwitchDaemon::takeRoomAgain()
{
    if (!m_reserve.take(RoomReserve::kBytes) || !m_diskFull)
        return;
    m_diskFull = false;
    qInfo().noquote() << QStringLiteral("the disk has room again: %1 bytes are kept for a start")
                             .arg(m_reserve.heldBytes());
}

void SwitchDaemon::finish()
{
    if (m_finishing)
        return;
    m_finishing = true;
    qInfo() << "shutting down";
    keepRunFileRoom();
    m_engine->stop();
    m_db.close();
    // What the closed state files gave back is kept for the next start.
    m_roomWatch.stop();
    m_reserve.take(0);
    QCoreApplication::exit(ExitOk);
}
