/*
 * Runs the process-wide central object: it owns the database, a group cache over it, and the run
 * record that the schedule and prayer threads share. It starts and stops every service in a fixed
 * order under m_serviceChangeLock. Service objects live in shared pointers guarded by
 * m_serviceLock. Each stop swaps the pointer out under that lock and stops the object outside it,
 * so a caller that already fetched a reference still holds a live object. Device and group edits
 * go to the database first and reach the switch manager only when the database accepted them.
 * Group starts and stops pass through the switch manager and then post an event-log record, and
 * the switch manager's reports fan out to observers and to app sessions that can receive them.
 */
#include "Velmar.h"
#include "VelmarBackgroundStore.h"

#include "PASipManager.h"

#include "FSGateway.h"
#include "FSConfigWriter.h"
#include "FSManager.h"
#include "KelCode.h"
#include "KelDiscovery.h"
#include "RDConfigure.h"
#include "RDHttpStreamServer.h"
#include "TUTKServer.h"
#include "WSServer.h"
#include "PALogDB.h"
#include "PALogRecord.h"
#include "PAPrayCalendar.h"
#include "PAPrayWatchThread.h"
#include "RDCoreAudio.h"
#include "RDCoreDevice.h"
#include "RDDeviceStatusWatchThread.h"
#include "RDLog.h"
#include "RDUtils.h"
#include "VelmarAPI.h"
#include "VelmarAPIVelmarTarget.h"
#include "VelmarDBGuard.h"
#include "VelmarGroupCache.h"
#include "VelmarHttpRoutes.h"
#include "VelmarObserver.h"
#include "VelmarRunRecord.h"
#include "VelmarScheduleThread.h"
#include "VelmarServiceThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>

#include <algorithm>

namespace {

// Set by createInstance and cleared by destroyInstance before the object is deleted; instance()
// reads it without a lock.
std::atomic<Velmar *> g_instance{nullptr};

// Guards g_homeReload, both while it is replaced and for the whole of a reload call.
std::mutex g_homeReloadLock;
std::function<void()> g_homeReload;

// Passed to the switch manager as the origin of the starts and stops made here.
const char *const kFrom = "Velmar";
// The prayer index handed to the switch manager for every start that is not a prayer start.
const int kNoPrayer = 9;

// The prayer folder when not beside the executable (tests).
std::mutex g_prayDirLock;
// Empty means the "pray" folder beside the executable.
QString g_prayDir;

// Joins the executable's folder and `name`, so "/app" and "pray" give "/app/pray". It makes the
// folder on every call, so callers can write into it at once.
QString appFolder(const char *name)
{
    const QString dir = QStringLiteral("%1/%2").arg(QCoreApplication::applicationDirPath(), QLatin1String(name));
    makeDir(dir);
    return dir;
}

} // namespace

// -- Singleton -------------------------------------------------------------

namespace {

// "host:port" from the environment, for installations (and test runs) that
// must keep LAN discovery off the real network.
bool addressFromEnvironment(const char *name, RDSocketAddress &address)
{
    const QString value = qEnvironmentVariable(name);
    // The last colon splits host from port, so "host:7000" gives host "host" and port 7000. A
    // result of -1 (no colon) and 0 (empty host) are both refused.
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const int port = value.mid(colon + 1).toInt(&ok);
    // A port that is not a number, or that lies outside 0..65535, is refused too. On any refusal
    // `address` is left untouched, so its earlier value stays in use.
    if (!ok || port < 0 || port > 65535)
        return false;
    address = RDSocketAddress(value.left(colon).toStdString(), port);
    return true;
}

} // namespace

// The group cache reads through m_database. The listen and reply addresses keep their default
// values unless the environment sets them. Only the rendezvous records whether it was set, because
// createSessionServers hands it to the P2P server only in that case.
Velmar::Velmar()
    : m_database(true)
    , m_groups(std::make_unique<VelmarGroupCache>(&m_database))
    , m_observerMutex(new QMutex)
    , m_runRecord(std::make_shared<VelmarRunRecord>())
{
    // Undone in the destructor, before the database is closed.
    VelmarDB::registerDB(&m_database);
    addressFromEnvironment("VELMAR_DISCOVERY_LISTEN", m_discoveryListen);
    addressFromEnvironment("VELMAR_DISCOVERY_REPLY", m_discoveryReply);
    m_p2pRendezvousSet = addressFromEnvironment("VELMAR_P2P_RENDEZVOUS", m_p2pRendezvous);
}

// Stops no service itself: destroyInstance runs shutdown() first, which stops the service thread
// and the services before this runs.
Velmar::~Velmar()
{
    delete m_observerMutex;
    m_observerMutex = nullptr;
    VelmarDB::unregisterDB(&m_database);
    m_observers.clear();
    m_database.close();
}

// Returns true in both cases. The pointer is published before the service thread starts, so that
// thread already finds the object through instance(). The data-reloaded handler looks the object
// up on each call instead of capturing it, so once destroyInstance clears the pointer a late
// reload reaches nothing. The switch manager observer is added last.
bool Velmar::createInstance()
{
    if (g_instance.load())
        return true;
    Velmar *velmar = new Velmar;
    g_instance.store(velmar);
    velmar->m_serviceThread = new VelmarServiceThread(velmar);
    velmar->m_serviceThread->start();
    VelmarDB::setDataReloadedHandler([] {
        if (Velmar *v = Velmar::instance())
            v->notifyDataReloaded();
    });
    if (FSManager *manager = FSManager::instance())
        manager->addObserver(velmar);
    return true;
}

Velmar *Velmar::instance()
{
    return g_instance.load();
}

void Velmar::shutdown()
{
    // Once removed, no report of the switch manager reaches this object: the
    // manager calls its observers under the lock that removal takes.
    if (FSManager *manager = FSManager::instance())
        manager->removeObserver(this);
    // An empty notification removes the handler, so database reloads no longer call into this
    // object.
    VelmarDB::setDataReloadedHandler(VelmarDB::Notification());
    // A restart in progress finishes before the services stop for good.
    if (m_serviceThread) {
        m_serviceThread->stop();
        m_serviceThread->wait();
        delete m_serviceThread;
        m_serviceThread = nullptr;
    }
    stopServices();
    // The records of everything done up to here are in the file.
    PALogDB::flushLog();
}

void Velmar::destroyInstance()
{
    // shutdown runs while instance() still returns the object, so callbacks arriving during it
    // still find it. The pointer is cleared only right before the delete.
    Velmar *velmar = g_instance.load();
    if (!velmar)
        return;
    velmar->shutdown();
    g_instance.store(nullptr);
    delete velmar;
}

// -- Observers ---------------------------------------------------------------

void Velmar::addObserver(VelmarObserver *observer)
{
    QMutexLocker locker(m_observerMutex);
    m_observers.append(observer);
}

void Velmar::removeObserver(VelmarObserver *observer)
{
    QMutexLocker locker(m_observerMutex);
    // Removes the first match only: an observer added twice must be removed twice.
    const int index = m_observers.indexOf(observer);
    if (index >= 0)
        m_observers.remove(index);
}

int Velmar::observerCount() const
{
    QMutexLocker locker(m_observerMutex);
    return m_observers.size();
}

void Velmar::forEachObserver(const std::function<void(VelmarObserver *)> &call)
{
    QMutexLocker locker(m_observerMutex);
    // The copy is what gets iterated, but the lock stays held for every call. As a result
    // removeObserver waits for a notification in progress, and an observer is never called after
    // its removal returned. For the same reason a callback must not add or remove observers: this
    // QMutex is not recursive.
    const QVector<VelmarObserver *> observers = m_observers;
    for (VelmarObserver *observer : observers)
        call(observer);
}

void Velmar::notifyDataReloaded()
{
    forEachObserver([this](VelmarObserver *observer) { observer->onNotifyDataChanged(this); });
}

void Velmar::notifyDeviceStatusChanged(const QVector<RDDevice> &devices)
{
    // Observers are told first, under their lock. The two app channels get the same list
    // afterwards, each only when both the API and that server exist.
    forEachObserver([this, &devices](VelmarObserver *observer) {
        observer->onNotifyDeviceStatusChanged(this, devices);
    });
    // The apps hear of it after the observer lock is released.
    if (const std::shared_ptr<VelmarAPI> jsonApi = api()) {
        if (const std::shared_ptr<WSServer> ws = webSocketServer())
            jsonApi->notifyDevicesStatusChanged(ws.get(), devices);
        if (const std::shared_ptr<TUTKServer> p2p = p2pServer())
            jsonApi->notifyDevicesStatusChanged(p2p.get(), devices);
    }
}

// -- Services -----------------------------------------------------------------

bool Velmar::startServices()
{
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    // Whatever runs stops first: a start over running services would leave
    // the old watcher thread running unowned and the old servers on their
    // ports.
    stopServicesLocked();
    return startServicesLocked();
}

void Velmar::stopServices()
{
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    stopServicesLocked();
}

bool Velmar::startServicesLocked()
{
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "start services\n");
    // Counts every start attempt, whether or not the HTTP server then listens.
    m_servicesStartCount.fetch_add(1);
    // The API first: the session servers started below hand it requests.
    startApi();
    startStatusWatch();
    startTimedThreads();
    startDiscovery();
    createSessionServers();
    applySessionSettings();
    {
        // Marked running before the HTTP server is tried. areServicesRunning() is therefore true
        // even when startHttpServerLocked fails and only the routes are missing.
        std::lock_guard<std::mutex> guard(m_serviceLock);
        m_servicesRunning = true;
    }
    bool apiEnabled;
    int port;
    {
        RDConfigure conf;
        apiEnabled = conf.httpApiEnable();
        port = conf.httpServerPort();
    }
    // The result reports the HTTP server alone; every service above was started whatever it
    // returns.
    return startHttpServerLocked(apiEnabled, port);
}

void Velmar::stopServicesLocked()
{
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "stop services\n");
    // Request sources first, then the threads (joined), and only then the
    // objects those threads use: every user holds its own reference, so
    // nothing is freed under a caller.
    stopHttpServerLocked();
    stopDiscovery();
    stopSessionServers();
    stopTimedThreads();
    stopStatusWatch();
    stopApi();
    // Cleared last, after every thread has been joined.
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_servicesRunning = false;
}

bool Velmar::areServicesRunning() const
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_servicesRunning;
}

void Velmar::restartServices()
{
    // The change lock is held across both stop and start, so no settings change and no other start
    // can slip in between them.
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    stopServicesLocked();
    // A port that is taken costs the HTTP routes only: schedules, prayers
    // and app sessions go on.
    if (!startServicesLocked())
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "http server not started, other services run\n");
}

// With no switch manager at all the restart is still requested; a manager that exists but is not
// ready yet is ignored. This only requests the restart.
void Velmar::onSwitchRestarted()
{
    FSManager *manager = FSManager::instance();
    if (manager && !manager->isReady())
        return;
    if (m_serviceThread)
        m_serviceThread->requestRestart();
}

bool Velmar::isRestartPending() const
{
    return m_serviceThread && m_serviceThread->isRestartPending();
}

// Both threads get the same run record, so clearRunRecord can clear it for both. Each is started
// before its pointer is published under m_serviceLock.
void Velmar::startTimedThreads()
{
    auto *schedule = new VelmarScheduleThread(m_runRecord);
    auto *pray = new PAPrayWatchThread(m_runRecord);
    schedule->start();
    pray->start();
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_scheduleThread = schedule;
    m_prayThread = pray;
}

void Velmar::stopTimedThreads()
{
    VelmarScheduleThread *schedule;
    PAPrayWatchThread *pray;
    {
        std::lock_guard<std::mutex> guard(m_serviceLock);
        schedule = m_scheduleThread;
        pray = m_prayThread;
        m_scheduleThread = nullptr;
        m_prayThread = nullptr;
    }
    // Both stop first (a pending timetable request ends at once), then both
    // are waited for.
    for (RDThread *thread : {static_cast<RDThread *>(schedule), static_cast<RDThread *>(pray)}) {
        if (thread)
            thread->stop();
    }
    for (RDThread *thread : {static_cast<RDThread *>(schedule), static_cast<RDThread *>(pray)}) {
        if (thread) {
            thread->wait();
            delete thread;
        }
    }
}

void Velmar::clearRunRecord(const RDGroup &group)
{
    // The record outlives the threads: while they are not running it is
    // cleared all the same.
    std::lock_guard<std::mutex> guard(m_serviceLock);
    if (m_scheduleThread)
        m_scheduleThread->clearGroup(group);
    else
        VelmarScheduleThread::clearGroup(*m_runRecord, group);
    if (m_prayThread)
        m_prayThread->clearGroup(group);
    else
        PAPrayWatchThread::clearGroup(*m_runRecord, group);
}

void Velmar::startApi()
{
    // The API's target is this object, reached through VelmarAPIVelmarTarget.
    auto jsonApi = std::make_shared<VelmarAPI>(std::unique_ptr<VelmarAPITarget>(new VelmarAPIVelmarTarget(this)));
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_api = jsonApi;
}

void Velmar::stopApi()
{
    // A request still running on a session thread keeps its own reference.
    std::shared_ptr<VelmarAPI> jsonApi;
    // jsonApi is declared before the guard, so the guard unlocks first. If this was the last
    // reference, it is released outside m_serviceLock.
    std::lock_guard<std::mutex> guard(m_serviceLock);
    jsonApi.swap(m_api);
}

std::shared_ptr<VelmarAPI> Velmar::api() const
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_api;
}

void Velmar::onSessionData(KelServer *server, std::shared_ptr<KelClient> session, const KelPacket &packet)
{
    // After stopServices there is no API, and the message is dropped without an answer.
    const std::shared_ptr<VelmarAPI> jsonApi = api();
    if (!jsonApi)
        return;
    // An empty message (or one whose range lies outside its data) reads as
    // no bytes and gets the invalid-JSON answer like any other bad request.
    const uint8_t *bytes = packet.bytes();
    const QByteArray message = bytes ? QByteArray(reinterpret_cast<const char *>(bytes), packet.size()) : QByteArray();
    jsonApi->handleRequest(server, session, message);
}

void Velmar::setDiscoveryAddresses(const RDSocketAddress &listen, const RDSocketAddress &reply)
{
    // Takes effect at the next startDiscovery; a running discovery keeps the addresses it started
    // with.
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_discoveryListen = listen;
    m_discoveryReply = reply;
}

void Velmar::startStatusWatch()
{
    // Started before its pointer is published, like the timed threads.
    RDDeviceStatusWatchThread *thread = new RDDeviceStatusWatchThread(this);
    thread->start();
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_statusWatchThread = thread;
}

void Velmar::stopStatusWatch()
{
    RDDeviceStatusWatchThread *thread;
    {
        std::lock_guard<std::mutex> guard(m_serviceLock);
        thread = m_statusWatchThread;
        m_statusWatchThread = nullptr;
    }
    // Nothing to do when the watch never started or was already stopped.
    if (!thread)
        return;
    thread->stop();
    thread->wait();
    delete thread;
}

void Velmar::startDiscovery()
{
    auto discovery = std::make_shared<KelDiscovery>();
    // The IP is read once here and captured by the info source, so a changed address appears only
    // after the next start. The other fields are read from the configuration on every call.
    const QString ip = internalIp();
    discovery->setLocalIp(ip.toStdString());
    {
        std::lock_guard<std::mutex> guard(m_serviceLock);
        discovery->setListenAddress(m_discoveryListen);
        discovery->setReplyAddress(m_discoveryReply);
    }
    discovery->setInfoSource([ip] {
        RDConfigure conf;
        KelDiscoveryInfo info;
        info.wsEnable = conf.wsEnable();
        info.wsPort = conf.wsPort();
        info.kelcodeEnable = conf.kelCodeEnable();
        info.kelcode = conf.kelCode();
        info.internalIp = ip;
        info.uid = Velmar::installationUid();
        return info;
    });
    // A port that is taken is only logged. The discovery object is still stored, so stopDiscovery
    // stops it like any other.
    if (!discovery->start())
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "discovery port %d not available\n",
                    KelDiscovery::RequestPort);
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_discovery = discovery;
}

void Velmar::stopDiscovery()
{
    std::shared_ptr<KelDiscovery> discovery;
    {
        std::lock_guard<std::mutex> guard(m_serviceLock);
        discovery.swap(m_discovery);
    }
    if (discovery)
        discovery->stop();
}

void Velmar::createSessionServers()
{
    // Both servers are created idle; applySessionSettings starts each one the settings enable.
    auto p2p = std::make_shared<TUTKServer>();
    p2p->addObserver(this);
    auto ws = std::make_shared<WSServer>();
    ws->addObserver(this);
    std::lock_guard<std::mutex> guard(m_serviceLock);
    if (m_p2pRendezvousSet)
        p2p->setRendezvous(m_p2pRendezvous);
    m_p2pServer = p2p;
    m_wsServer = ws;
}

void Velmar::stopSessionServers()
{
    std::shared_ptr<TUTKServer> p2p;
    std::shared_ptr<WSServer> ws;
    {
        std::lock_guard<std::mutex> guard(m_serviceLock);
        p2p.swap(m_p2pServer);
        ws.swap(m_wsServer);
    }
    if (p2p)
        p2p->stop();
    if (ws)
        ws->stop();
}

void Velmar::applySessionSettings()
{
    // All settings are read, and the configuration object released, before any server is stopped
    // or started. The Locked setters are used because startServicesLocked already holds
    // m_serviceChangeLock, and taking that std::mutex again would deadlock.
    int wsEnable, wsPort, kelCodeEnable, authEnable;
    QString kelCode, user, password;
    {
        RDConfigure conf;
        wsEnable = conf.wsEnable();
        wsPort = conf.wsPort();
        kelCodeEnable = conf.kelCodeEnable();
        kelCode = conf.kelCode();
        authEnable = conf.authEnable();
        user = conf.authUsername();
        password = conf.authPassword();
    }
    setWebSocketLocked(wsEnable, wsPort);
    setKelCodeLocked(kelCodeEnable, kelCode);
    setAuthLocked(authEnable, user, password);
}

void Velmar::setWebSocket(int enable, int port)
{
    // A restart swaps and stops the servers under this lock; a settings
    // change outside it could start a server the restart has just retired
    // (keeping the port from the new one) or start and stop one server from
    // two threads at once.
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    setWebSocketLocked(enable, port);
}

void Velmar::setWebSocketLocked(int enable, int port)
{
    const std::shared_ptr<WSServer> ws = webSocketServer();
    if (!ws)
        return;
    // Example: running on 8080 with enable 1 and port 8080 changes nothing. Port 8081 stops the
    // server and starts it again on 8081. Enable 0, or port 0, leaves it stopped. A server that
    // failed to start reports isStarted() false, so the same port is tried again.
    if (ws->isStarted() && enable != 0 && ws->listenPort() == port)
        return;
    ws->stop();
    if (enable == 0 || port < 1)
        return;
    // The held login is applied before start(), so the server starts with the current credentials.
    applyHeldLogin(*ws);
    ws->setAddress(RDSocketAddress("0.0.0.0", port));
    if (!ws->start())
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "websocket server cannot listen on port %d\n", port);
}

void Velmar::applyHeldLogin(KelServer &server) const
{
    // Copied under m_authLock and hashed outside it.
    int authEnable;
    QString user, password;
    {
        std::lock_guard<std::mutex> guard(m_authLock);
        authEnable = m_authEnable;
        user = m_authUsername;
        password = m_authPassword;
    }
    server.setAuth(authEnable, user.toStdString(), passwordDigest(password).toStdString());
}

void Velmar::setKelCode(int enable, const QString &code)
{
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    setKelCodeLocked(enable, code);
}

void Velmar::setKelCodeLocked(int enable, const QString &code)
{
    const std::shared_ptr<TUTKServer> p2p = p2pServer();
    if (!p2p)
        return;
    // Unlike the WebSocket server, the P2P server is stopped on every call, even when the settings
    // are unchanged.
    p2p->stop();
    if (enable == 0 || code.isEmpty())
        return;
    KelCode decoded;
    // A code that does not decode, or that decodes to an empty payload, leaves the server stopped.
    // Otherwise the payload becomes the server's uid.
    if (!KelCode::decode(code, decoded) || decoded.payload.isEmpty())
        return;
    applyHeldLogin(*p2p);
    p2p->setUid(decoded.payload);
    p2p->start();
}

std::shared_ptr<TUTKServer> Velmar::p2pServer() const
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_p2pServer;
}

std::shared_ptr<WSServer> Velmar::webSocketServer() const
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_wsServer;
}

std::shared_ptr<KelDiscovery> Velmar::discovery() const
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_discovery;
}

bool Velmar::startHttpServer(bool apiEnabled, int port)
{
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    return startHttpServerLocked(apiEnabled, port);
}

void Velmar::stopHttpServer()
{
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    stopHttpServerLocked();
}

bool Velmar::startHttpServerLocked(bool apiEnabled, int port)
{
    // The requested values are stored even when the start below fails.
    m_apiEnabled.store(apiEnabled);
    m_httpPort.store(port);
    // Any server already running is stopped first, so the port is free for the new one.
    stopHttpServerLocked();
    auto server = std::make_shared<RDHttpStreamServer>();
    RDHttpServerConfigure config;
    config.host = "0.0.0.0";
    config.port = port;
    config.uploadPath = "./upload";
    server->setConfigure(config);
    server->setObserver(this);
    // On failure m_httpServer stays empty, since stopHttpServerLocked cleared it, so
    // isHttpServerRunning() reports false.
    if (server->start() < 0) {
        server->stop();
        return false;
    }
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_httpServer = server;
    // The SIP manager gets the same server and loses it again in stopHttpServerLocked.
    PASipManager::setHttpStreamServer(server);
    return true;
}

void Velmar::stopHttpServerLocked()
{
    std::shared_ptr<RDHttpStreamServer> server;
    {
        std::lock_guard<std::mutex> guard(m_serviceLock);
        server.swap(m_httpServer);
    }
    // The SIP manager's handle is cleared before the server is stopped.
    PASipManager::setHttpStreamServer(nullptr);
    if (server)
        server->stop();
}

bool Velmar::isHttpServerRunning() const
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_httpServer != nullptr;
}

std::shared_ptr<RDHttpStreamServer> Velmar::httpStreamServer() const
{
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_httpServer;
}

void Velmar::handleRequest(RDHttpStreamServer *server, RDHttpConnection *connection, RDHttpBaseRequest *request)
{
    // Each of the three entry points builds a fresh VelmarHttpRoutes for the request it hands on.
    VelmarHttpRoutes(this).handleRequest(server, connection, request);
}

void Velmar::handleActionRequest(RDHttpStreamServer *server, RDHttpConnection *connection,
                                 RDHttpBaseRequest *request)
{
    VelmarHttpRoutes(this).handleActionRequest(server, connection, request);
}

void Velmar::handlePrayRequest(RDHttpStreamServer *server, RDHttpConnection *connection, RDHttpBaseRequest *request)
{
    VelmarHttpRoutes(this).handlePrayRequest(server, connection, request);
}

// -- Switch manager notifications ------------------------------------------

void Velmar::notifyGroup(int groupId, const std::function<void(RDGroup &)> &adjust,
                         void (VelmarObserver::*notify)(Velmar *, RDGroup),
                         void (VelmarAPI::*event)(KelServer *, const RDGroup &))
{
    // Starts and stops can come in floods: with no window open and no app
    // logged in, the group is not even looked up.
    const std::shared_ptr<VelmarAPI> jsonApi = api();
    // Neither server is fetched when there is no API, since only the API sends their events.
    std::shared_ptr<WSServer> ws = jsonApi ? webSocketServer() : nullptr;
    std::shared_ptr<TUTKServer> p2p = jsonApi ? p2pServer() : nullptr;
    if (ws && !ws->hasRecipients())
        ws.reset();
    if (p2p && !p2p->hasRecipients())
        p2p.reset();
    if (!ws && !p2p && observerCount() == 0)
        return;
    RDGroup group = getGroupById(groupId);
    // An id the cache no longer knows, such as a removed group, is not reported.
    if (!group.isValid())
        return;
    // getGroupById returns a copy, so adjust changes only what is reported, never the cache.
    adjust(group);
    forEachObserver([this, &group, notify](VelmarObserver *observer) { (observer->*notify)(this, group); });
    // Outside the observer lock: sending waits for the session list.
    if (ws)
        (jsonApi.get()->*event)(ws.get(), group);
    if (p2p)
        (jsonApi.get()->*event)(p2p.get(), group);
}

void Velmar::onGroupStarted(int groupId, const QString &conference, const QString &startType, const QString &from)
{
    Q_UNUSED(conference) Q_UNUSED(from)
    notifyGroup(groupId, [&startType](RDGroup &group) {
        // Only started and startType are set; the conference and the origin are not reported.
        group.started = 1;
        group.startType = startType;
    }, &VelmarObserver::onNotifyGroupStarted, &VelmarAPI::notifyGroupStarted);
}

void Velmar::onGroupStopped(int groupId, const QString &conference, const QString &reason, const QString &from)
{
    Q_UNUSED(conference) Q_UNUSED(reason) Q_UNUSED(from)
    notifyGroup(groupId, [](RDGroup &group) { group.started = 0; }, &VelmarObserver::onNotifyGroupStopped,
                &VelmarAPI::notifyGroupStopped);
}

void Velmar::onGroupPlayChanged(int groupId, const QString &conference, int playIndex, const QString &media)
{
    // The play status is rebuilt from the new index and the group's own prayType.
    Q_UNUSED(conference) Q_UNUSED(media)
    notifyGroup(groupId, [playIndex](RDGroup &group) { group.setPlayStatus(playIndex, 0, group.prayType); },
                &VelmarObserver::onNotifyGroupPlayChanged, &VelmarAPI::notifyGroupInfoChanged);
}

// -- Settings ---------------------------------------------------------------

QString Velmar::passwordDigest(const QString &password)
{
    // The hex form of the MD5 of the UTF-8 bytes: always 32 lowercase characters, whatever the
    // password's length.
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

void Velmar::setAuth(int enable, const QString &user, const QString &password)
{
    std::lock_guard<std::mutex> change(m_serviceChangeLock);
    setAuthLocked(enable, user, password);
}

// The plain values are kept for servers started later, which read them in applyHeldLogin. Servers
// that exist now get the digest at once, whether they are running or not.
void Velmar::setAuthLocked(int enable, const QString &user, const QString &password)
{
    {
        std::lock_guard<std::mutex> guard(m_authLock);
        m_authEnable = enable;
        m_authUsername = user;
        m_authPassword = password;
    }
    const std::string digest = passwordDigest(password).toStdString();
    if (const std::shared_ptr<WSServer> ws = webSocketServer())
        ws->setAuth(enable, user.toStdString(), digest);
    if (const std::shared_ptr<TUTKServer> p2p = p2pServer())
        p2p->setAuth(enable, user.toStdString(), digest);
}

QString Velmar::installationUid()
{
    // The same machine and the same folder give the same uid across restarts; a second copy in
    // another folder gets a different one.
    const QByteArray seed = QSysInfo::machineUniqueId() + '\n' + QCoreApplication::applicationDirPath().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Md5).toHex());
}

int Velmar::authEnable() const
{
    std::lock_guard<std::mutex> guard(m_authLock);
    return m_authEnable;
}

QString Velmar::authUsername() const
{
    std::lock_guard<std::mutex> guard(m_authLock);
    return m_authUsername;
}

// -- Devices and groups -------------------------------------------------------

int Velmar::addDevice(const RDDevice &device)
{
    // A device the switch cannot take as an account is not stored either.
    if (!FSConfigWriter::checkUser(device.number, device.name, device.password).isEmpty())
        return 0;
    // Returns 0 both for a refused device and for a failed insert. The switch manager hears of a
    // device only once it has an id.
    int id;
    {
        VelmarDBGuard db(&m_database);
        id = db->insertDevice(device.name, device.number, device.password);
    }
    if (id > 0) {
        if (FSManager *manager = FSManager::instance()) {
            // The caller's record has no id yet; the copy carries the new one.
            RDDevice stored = device;
            stored.id = id;
            manager->addDevice(stored);
        }
    }
    return id > 0 ? id : 0;
}

QVector<RDDevice> Velmar::addDevices(const QVector<RDDevice> &devices)
{
    QVector<RDDevice> accepted;
    accepted.reserve(devices.size());
    // Refused devices are dropped without notice. The result lists only what the database stored,
    // so a caller compares it with its input.
    for (const RDDevice &device : devices) {
        if (FSConfigWriter::checkUser(device.number, device.name, device.password).isEmpty())
            accepted.append(device);
    }
    QVector<RDDevice> stored;
    {
        VelmarDBGuard db(&m_database);
        stored = db->insertDevices(accepted);
    }
    if (!stored.isEmpty()) {
        if (FSManager *manager = FSManager::instance())
            manager->addDevices(stored);
    }
    return stored;
}

bool Velmar::updateDevice(const RDDevice &device)
{
    RDDevice before;
    bool ok = false;
    {
        VelmarDBGuard db(&m_database);
        // The previous record is found by scanning all devices. An unknown id returns false
        // without any write.
        const QVector<RDDevice> all = db->selectDevices();
        const auto it = std::find_if(all.begin(), all.end(), [&](const RDDevice &d) { return d.id == device.id; });
        if (it != all.end()) {
            before = *it;
            ok = db->updateDevice(device.id, device.name, device.password);
        }
    }
    if (ok) {
        // Only name and password change. The switch manager gets the number and other fields from
        // the stored record, not from the caller's.
        RDDevice after = before;
        after.name = device.name;
        after.password = device.password;
        if (FSManager *manager = FSManager::instance())
            manager->updateDevice(before, after);
    }
    return ok;
}

bool Velmar::removeDevice(const RDDevice &device)
{
    bool ok;
    {
        VelmarDBGuard db(&m_database);
        ok = db->deleteDevice(device.id);
    }
    if (ok) {
        if (FSManager *manager = FSManager::instance())
            manager->removeDevice(device);
    }
    return ok;
}

bool Velmar::removeDevices(const QVector<RDDevice> &devices)
{
    QVector<RDDevice> deleted;
    {
        VelmarDBGuard db(&m_database);
        deleted = db->deleteDevices(devices);
    }
    if (!deleted.isEmpty()) {
        if (FSManager *manager = FSManager::instance())
            manager->removeDevices(deleted);
    }
    // True only when every device was deleted. A partial deletion is still passed on to the switch
    // manager.
    return deleted.size() == devices.size();
}

int Velmar::addGroup(RDGroup &group)
{
    int id;
    {
        VelmarDBGuard db(&m_database);
        // The SIP numbers are filled under the database guard, before the insert, as in
        // updateGroup.
        VelmarDB::fillSipNumbers(group);
        id = db->insertGroup(group);
    }
    if (id > 0) {
        if (FSManager *manager = FSManager::instance()) {
            RDGroup stored = group;
            stored.id = id;
            manager->addGroup(stored);
        }
    }
    return id > 0 ? id : 0;
}

bool Velmar::updateGroup(const RDGroup &oldGroup, RDGroup &group)
{
    bool ok;
    {
        VelmarDBGuard db(&m_database);
        VelmarDB::fillSipNumbers(group);
        ok = db->updateGroup(group);
    }
    if (ok) {
        // The run record is cleared only after the database took the change, and before the switch
        // manager hears of it.
        clearRunRecord(group);
        if (FSManager *manager = FSManager::instance())
            manager->updateGroup(oldGroup, group);
    }
    return ok;
}

bool Velmar::removeGroup(const RDGroup &group)
{
    bool ok;
    {
        VelmarDBGuard db(&m_database);
        ok = db->deleteGroup(group);
    }
    if (ok) {
        // A zone that is gone has no operations and no prayers left.
        RDGroup removed;
        // A record holding only the id is the form clearGroup takes for a removal: every prayer of
        // the zone is forgotten.
        removed.id = group.id;
        clearRunRecord(removed);
        if (FSManager *manager = FSManager::instance())
            manager->removeGroup(group);
    }
    return ok;
}

bool Velmar::updateGroupVolume(const RDGroup &group)
{
    bool ok;
    {
        VelmarDBGuard db(&m_database);
        ok = db->updateGroupVolume(group);
    }
    if (ok) {
        if (FSManager *manager = FSManager::instance())
            manager->updateGroupVolume(group);
    }
    return ok;
}

bool Velmar::updateGroupBackground(const RDGroup &group)
{
    // Database only: the switch manager is not told, and the same holds for the sort index below.
    VelmarDBGuard db(&m_database);
    return db->updateGroupBackground(group);
}

bool Velmar::storeGroupBackground(RDGroup &group, const QString &chosenPath)
{
    // The store is given the background folder and updateGroupBackground as its way to save the
    // group.
    const VelmarBackgroundStore store(backgroundDir(),
                                      [this](const RDGroup &next) { return updateGroupBackground(next); });
    return store.apply(group, chosenPath);
}

bool Velmar::updateGroupSortIndex(const RDGroup &group)
{
    VelmarDBGuard db(&m_database);
    return db->updateGroupSortIndex(group);
}

bool Velmar::changeGroupMedia(const RDGroup &group, const QString &media, int position)
{
    // The media name is not used: the switch manager gets only the position, and false comes back
    // when there is no switch manager.
    Q_UNUSED(media)
    FSManager *manager = FSManager::instance();
    return manager && manager->changeGroupMedia(group, position);
}

// -- Reading -----------------------------------------------------------------

QVector<RDDevice> Velmar::getDevices()
{
    VelmarDBGuard db(&m_database);
    return db->selectDevices();
}

QVector<RDGroup> Velmar::getGroups()
{
    VelmarDBGuard db(&m_database);
    const QVector<RDDevice> devices = db->selectDevices();
    QVector<RDGroup> groups = db->selectGroups();
    for (RDGroup &group : groups)
        VelmarGroupCache::completeGroup(group, devices);
    return groups;
}

RDGroup Velmar::getGroupByConference(const QString &conference)
{
    return m_groups->groupByConference(conference);
}

RDGroup Velmar::getGroupById(int id)
{
    return m_groups->groupById(id);
}

int Velmar::groupCacheReads() const
{
    return m_groups->reads();
}

QVector<RDCoreDevice> Velmar::getAudioDevices()
{
    return getAllDevices();
}

QString Velmar::backgroundDir()
{
    return appFolder("background");
}

QString Velmar::captureDir()
{
    return appFolder("capture");
}

QString Velmar::getPrayDir()
{
    {
        std::lock_guard<std::mutex> guard(g_prayDirLock);
        // The test folder is created on every call, as appFolder does for the default one.
        if (!g_prayDir.isEmpty()) {
            makeDir(g_prayDir);
            return g_prayDir;
        }
    }
    return appFolder("pray");
}

void Velmar::setPrayDir(const QString &dir)
{
    std::lock_guard<std::mutex> guard(g_prayDirLock);
    g_prayDir = dir;
}

// For method 2, school 0 and latitude method 1, the name is the 32-character digest, then "201",
// then the year's digits and the month's digits, with no separators or padding.
QString Velmar::prayCacheFile(const QString &address, int method, int school, int latitudeMethod, int year,
                              int month)
{
    // Joined piece by piece: a "%" in the folder's path must not be taken
    // for a place marker. The address only ever enters as its digest, so
    // no address names another folder.
    return getPrayDir() + QLatin1Char('/')
           + QString::fromLatin1(QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Md5).toHex())
           + QString::number(method) + QString::number(school) + QString::number(latitudeMethod)
           + QString::number(year) + QString::number(month);
}

PAPrayDay Velmar::getPrayDay(const QString &address, int method, int school, int latitudeMethod, int year,
                             int month, int day)
{
    // With no address there is no file to look in.
    if (address.isEmpty())
        return PAPrayDay();
    QFile file(prayCacheFile(address, method, school, latitudeMethod, year, month));
    // A missing file and one larger than the calendar's answer limit both give an empty day, so an
    // oversized file is never read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > PAPrayCalendar::kMaxAnswerBytes)
        return PAPrayDay();
    const QDate wanted(year, month, day);
    // The first row with the wanted date is returned; a month with no such row gives an empty day.
    for (const PAPrayDay &candidate : parsePrayDays(file.readAll())) {
        if (candidate.date == wanted)
            return candidate;
    }
    return PAPrayDay();
}

QString Velmar::sipNumber()
{
    // A fixed number, the same for every installation.
    return QStringLiteral("2000");
}

QString Velmar::internalIp() const
{
    FSManager *manager = FSManager::instance();
    return manager ? manager->internalIp() : QString();
}

int Velmar::internalPort() const
{
    FSManager *manager = FSManager::instance();
    return manager ? manager->internalPort() : 0;
}

QString Velmar::sipTrunkStatusText(const QString &state)
{
    // Any other state, including an empty one, gives an empty text.
    if (state == QLatin1String("REGED"))
        return QStringLiteral("registered");
    if (state == QLatin1String("FAIL_WAIT"))
        return QStringLiteral("register fail");
    if (state == QLatin1String("TRYING"))
        return QStringLiteral("registering");
    return QString();
}

QString Velmar::sipTrunkStatus(const QString &server, const QString &port, const QString &number)
{
    FSManager *manager = FSManager::instance();
    if (!manager)
        return QString();
    // Gateways match on the realm "server:port", so "host" and "5060" give "host:5060", and on the
    // extension. The first match wins, and no match gives an empty text.
    const QString realm = QStringLiteral("%1:%2").arg(server, port);
    const QVector<FSGateway> gateways = manager->getGateways();
    for (const FSGateway &gateway : gateways) {
        if (gateway.realm == realm && gateway.exten == number)
            return sipTrunkStatusText(gateway.state);
    }
    return QString();
}

// -- Group start and stop -----------------------------------------------------

void Velmar::startGroupAs(const RDGroup &group, int prayIndex, const QString &startType)
{
    // A record that names no stored group would start a conference without
    // numbers and write an empty event-log row.
    if (!group.isValid()) {
        // Logged and ignored; no event-log row is written.
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "start refused: no such group (%d)\n", group.id);
        return;
    }
    // The record says who asked for a start and when, whatever the switch
    // manager made of it (a start of a running group, a refusal), as
    // "/action" and the switch's call reports write theirs: the event log
    // reads alike whichever entry the start came through.
    if (FSManager *manager = FSManager::instance())
        manager->startGroup(group, QString(), QString(), prayIndex, startType, QLatin1String(kFrom));
    // Written even when there is no switch manager.
    writeGroupLog(group, QStringLiteral("start"), group.source, startType);
}

void Velmar::startGroup(const RDGroup &group)
{
    // Zones fed by prayers are never started by a user, an app or a schedule. Only startPrayGroup
    // starts them, and it starts any valid group with the index it is given.
    if (group.isPraySource())
        return;
    startGroupAs(group, kNoPrayer, QStringLiteral("user"));
}

void Velmar::startApiGroup(const RDGroup &group)
{
    if (group.isPraySource())
        return;
    startGroupAs(group, kNoPrayer, QStringLiteral("api"));
}

void Velmar::startScheduleGroup(const RDGroup &group)
{
    if (group.isPraySource())
        return;
    startGroupAs(group, kNoPrayer, QStringLiteral("schedule"));
}

void Velmar::startPrayGroup(const RDGroup &group, int prayIndex)
{
    startGroupAs(group, prayIndex, QStringLiteral("pray"));
}

void Velmar::stopGroup(const RDGroup &group, const QString &stopType)
{
    if (!group.isValid()) {
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "stop refused: no such group (%d)\n", group.id);
        return;
    }
    if (FSManager *manager = FSManager::instance())
        manager->stopGroup(group, stopType, QLatin1String(kFrom));
    // An empty stop type goes to the switch manager as it is, but is logged as "user".
    writeGroupLog(group, QStringLiteral("stop"), group.source,
                  stopType.isEmpty() ? QStringLiteral("user") : stopType);
}

namespace {

// An app joins or leaves a group's audio: the switch manager's call, then
// the event-log record (written after the call, whatever it did).
void sessionGroupCall(const RDGroup &group, const std::shared_ptr<KelClient> &session,
                      void (FSManager::*call)(const RDGroup &, const std::shared_ptr<KelClient> &),
                      const QString &action)
{
    // An unknown group gets neither the call nor a record.
    if (!group.isValid())
        return;
    if (FSManager *manager = FSManager::instance())
        (manager->*call)(group, session);
    // Joining and leaving write the same action text; only the switch manager's call differs.
    Velmar::writeGroupLog(group, action, QStringLiteral("app"), QStringLiteral("api"));
}

} // namespace

void Velmar::startListenGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    sessionGroupCall(group, session, &FSManager::startListenGroup, QStringLiteral("app listen"));
}

void Velmar::stopListenGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    sessionGroupCall(group, session, &FSManager::stopListenGroup, QStringLiteral("app listen"));
}

void Velmar::startTalkGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    sessionGroupCall(group, session, &FSManager::startTalkGroup, QStringLiteral("app talk"));
}

void Velmar::stopTalkGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    sessionGroupCall(group, session, &FSManager::stopTalkGroup, QStringLiteral("app talk"));
}

void Velmar::writeGroupLog(const RDGroup &group, const QString &action, const QString &source, const QString &type)
{
    PALogRecord record;
    record.volume = group.volume;
    record.groupId = group.id;
    record.groupPriority = group.priority;
    record.groupName = group.name;
    record.groupConference = group.conference;
    record.action = action;
    record.source = source;
    record.type = type;
    // The time is taken when the record is posted, not when the log thread writes it.
    record.dateTime = localTimeNowText();
    // Records come from many threads at once (HTTP requests, app sessions,
    // schedules, prayers). None of them waits for the database: the record
    // is queued for the event log's own thread, which writes what has
    // gathered in one transaction, and every read of the log and shut-down
    // wait for the queue first.
    PALogDB::postLog(record);
}

// -- Main window refresh --------------------------------------------------------

void Velmar::setHomeReloadHandler(const std::function<void()> &handler)
{
    // Taking the reload lock makes a new handler wait for any reload in progress. A handler must
    // not itself call setHomeReloadHandler or reloadHome, since this std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(g_homeReloadLock);
    g_homeReload = handler;
}

void Velmar::reloadHome()
{
    // Called under the lock, so that a window clearing its handler waits for
    // a call in progress and is never reached afterwards.
    std::lock_guard<std::mutex> guard(g_homeReloadLock);
    if (g_homeReload)
        g_homeReload();
}
