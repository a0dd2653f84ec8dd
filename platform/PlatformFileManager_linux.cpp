/*
 * Reveals a file in a file manager. A handler installed through setFileManagerHandler takes over
 * entirely. Otherwise the code asks the session bus's FileManager1 service to show the item, and
 * opens the file's folder with xdg-open when there is no bus or the asynchronous call ends in an
 * error.
 */
#include "PlatformFileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QUrl>

namespace Platform {

static QMutex s_handlerLock;
// Read and written only under s_handlerLock. An empty function means the bus route is used.
static std::function<void(const QString &)> s_handler;

// How long a file manager may take to answer before the folder is opened.
static constexpr int kAnswerTimeoutMs = 3000;

static bool openFolder(const QString &folder)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

bool showInFileManager(const QString &path)
{
    {
        QMutexLocker locker(&s_handlerLock);
        if (s_handler) {
            // The handler is copied and called after unlocking, so it may call
            // setFileManagerHandler itself without deadlocking on the lock.
            const auto handler = s_handler;
            locker.unlock();
            handler(path);
            return true;
        }
    }
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openFolder(folder);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *done) {
        if (done->isError())
            openFolder(folder);
        done->deleteLater();
    });
    // True as soon as the call is sent; a failed answer shows only as the folder fallback, never
    // in this result.
    return true;
}

void setFileManagerHandler(const std::function<void(const QString &)> &handler)
{
    QMutexLocker locker(&s_handlerLock);
    s_handler = handler;
}

} // namespace Platform
