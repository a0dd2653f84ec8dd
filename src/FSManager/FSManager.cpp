/*
 * Runs the process-wide manager of the local switch. Settings are stored under the settings lock
 * and written into configuration files through FSConfigWriter. Device and group changes write
 * their files at once and raise atomic pending flags. Each supervisionPass reads channel and
 * registration rows, refreshes states in FSGroupConferences, and lets applyPendingConfiguration
 * turn the flags into rescan and reloadxml console commands. Group operations are forwarded to
 * FSGroupConferences, which calls back through lambdas for commands, observer notices and early
 * passes. Stops posted from a pass go through a message queue to onQueueMessage, which exists only
 * between start and stop.
 */
#include "FSManager.h"

#include "FSClient.h"
#include "FSConfigWriter.h"
#include "FSChannelsManager.h"
#include "FSGateway.h"
#include "FSGroupConferences.h"
#include "FSSipRegistrationsManager.h"
#include "FSManagerObserver.h"
#include "FSManagerThread.h"
#include "RDDevice.h"
#include "RDGroup.h"
#include "VelmarDB.h"

#include <QDebug>
#include <QStringList>

#include <chrono>

namespace {
// Read by instance() from any thread without a lock; destroyInstance clears it with exchange, so
// only one caller gets the pointer to delete.
std::atomic<FSManager *> s_instance{nullptr};

// command() matches answers by prefix, so any answer that begins with this text counts as a
// successful profile rescan.
const char *const kRescanSuccess = "Reload XML [Success]";
// Answer prefix of a successful "reloadxml".
const char *const kOk = "+OK";
} // namespace

const char *const FSManager::kSwitchProgram = "RUVidazaConsole";
const char *const FSManager::kConsoleProgram = "da_rid";

// m_client is built in the initializer list because the execute lambda below dereferences it.
// Every lambda captures this and runs later, on whatever thread FSGroupConferences calls it from.
FSManager::FSManager()
    : m_client(new FSClient)
{
    FSGroupConferences::Environment env;
    env.execute = [this](const QString &command) { return m_client->execute(command); };
    env.postStopConference = [this](const QString &conference, const QString &reason, quint64 serial) {
        postStopConference(conference, reason, serial);
    };
    env.groupStarted = [this](int groupId, const QString &conference, const QString &startType,
                              const QString &from) {
        // The observer lock stays held through the calls, so a removeObserver on another thread
        // returns only after the current notice has finished.
        std::lock_guard<std::mutex> g(m_observerLock);
        const QVector<FSManagerObserver *> observers = m_observers;
        for (FSManagerObserver *o : observers)
            o->onGroupStarted(groupId, conference, startType, from);
    };
    env.groupStopped = [this](int groupId, const QString &conference, const QString &reason, const QString &from) {
        std::lock_guard<std::mutex> g(m_observerLock);
        const QVector<FSManagerObserver *> observers = m_observers;
        for (FSManagerObserver *o : observers)
            o->onGroupStopped(groupId, conference, reason, from);
    };
    env.playChanged = [this](int groupId, const QString &conference, int index, const QString &item) {
        std::lock_guard<std::mutex> g(m_observerLock);
        const QVector<FSManagerObserver *> observers = m_observers;
        for (FSManagerObserver *o : observers)
            o->onGroupPlayChanged(groupId, conference, index, item);
    };
    // A zone start asks for an early pass: wakePass ends the current waitForPass sleep.
    env.passWanted = [this] { wakePass(); };
    // Read under the settings lock at each call, so the conferences always use the current network
    // settings.
    env.internalIp = [this] { return internalIp(); };
    env.internalPort = [this] { return internalPort(); };
    // The conferences object takes the callbacks by move and keeps them for its lifetime.
    m_conferences = new FSGroupConferences(std::move(env));
}

// The conferences go first because their execute callback still uses m_client.
FSManager::~FSManager()
{
    delete m_conferences;
    delete m_client;
}

// A second call returns the existing manager and does not install the hooks again.
FSManager *FSManager::createInstance()
{
    FSManager *m = s_instance.load();
    if (m)
        return m;
    m = new FSManager;
    s_instance.store(m);
    // The database layer reads live states and asks for a configuration
    // rewrite after an import through these hooks, since it does not link
    // the switch control.
    VelmarDB::setDeviceStatusSource([]() {
        // Each hook looks the manager up again on every call, so after destroyInstance the status
        // hooks return empty maps instead of touching a deleted object.
        FSManager *fs = FSManager::instance();
        return fs ? fs->deviceStatus() : QMap<QString, QString>();
    });
    VelmarDB::setGroupStatusSource([]() {
        FSManager *fs = FSManager::instance();
        return fs ? fs->groupStatus() : QMap<QString, RDGroupStatus>();
    });
    VelmarDB::setConfigurationReloadHandler([]() {
        if (FSManager *fs = FSManager::instance())
            fs->reloadConfiguration();
    });
    return m;
}

FSManager *FSManager::instance()
{
    return s_instance.load();
}

void FSManager::destroyInstance()
{
    // The hooks are cleared before the delete, so the database layer stops calling in before the
    // manager goes away.
    FSManager *m = s_instance.exchange(nullptr);
    if (!m)
        return;
    VelmarDB::setDeviceStatusSource(nullptr);
    VelmarDB::setGroupStatusSource(nullptr);
    VelmarDB::setConfigurationReloadHandler(nullptr);
    delete m;
}

// ---------------------------------------------------------------- settings

void FSManager::setDirectory(const QString &directory)
{
    std::lock_guard<std::mutex> g(m_settingsLock);
    m_directory = directory;
}

QString FSManager::directory() const
{
    std::lock_guard<std::mutex> g(m_settingsLock);
    return m_directory;
}

// Both Lua scripts get the same HTTP port.
void FSManager::writeScripts(const QString &dir, int port)
{
    FSConfigWriter::writeCallConferenceScript(dir, port);
    FSConfigWriter::writeTrunkConferenceScript(dir, port);
}

// The folder is copied under the lock and the files are written outside it, since the settings
// lock is a leaf. With no folder yet, the port is only stored; setNetwork writes the scripts later
// when the port is above zero.
void FSManager::setHttpPort(int port)
{
    QString dir;
    {
        std::lock_guard<std::mutex> g(m_settingsLock);
        m_httpPort = port;
        dir = m_directory;
    }
    if (!dir.isEmpty())
        writeScripts(dir, port);
}

int FSManager::httpPort() const
{
    std::lock_guard<std::mutex> g(m_settingsLock);
    return m_httpPort;
}

// Each comma-separated part is matched case-insensitively against the four known names and
// replaced by the upper-case spelling. Unknown parts, empty parts and untrimmed ones are dropped,
// and duplicates are kept: "pcmu, g722,PCMU" gives "PCMU,PCMU".
QString FSManager::normalizeCodecs(const QString &codecs)
{
    static const QStringList known = {QStringLiteral("OPUS"), QStringLiteral("G722"), QStringLiteral("PCMU"),
                                      QStringLiteral("PCMA")};
    QStringList out;
    for (const QString &part : codecs.split(QLatin1Char(','))) {
        for (const QString &k : known) {
            if (part.compare(k, Qt::CaseInsensitive) == 0) {
                out << k;
                break;
            }
        }
    }
    return out.join(QLatin1Char(','));
}

void FSManager::setNetwork(const QString &internalIp, const QString &internalNetmask, int internalPort,
                           bool natEnabled, const QString &externalIp, int externalPort, const QString &sipCodecs)
{
    // The normalized list is what gets stored and written. isNetworkChanged compares its raw
    // argument against it, so "opus" passed there counts as a change from a stored "OPUS".
    const QString codecs = normalizeCodecs(sipCodecs);
    QString dir;
    int httpPort;
    {
        std::lock_guard<std::mutex> g(m_settingsLock);
        m_internalIp = internalIp;
        m_internalNetmask = internalNetmask;
        m_internalPort = internalPort;
        m_natEnabled = natEnabled;
        m_externalIp = externalIp;
        m_externalPort = externalPort;
        m_sipCodecs = codecs;
        dir = m_directory;
        httpPort = m_httpPort;
    }
    qDebug().noquote() << QStringLiteral(
                              "internalIp = %1, internalNetmask = %2, internalPort = %3enable nat = %4, "
                              "externalIp = %5, externalPort = %6\n")
                              .arg(internalIp, internalNetmask, QString::number(internalPort),
                                   natEnabled ? QStringLiteral("true") : QStringLiteral("false"), externalIp,
                                   QString::number(externalPort));
    qDebug().noquote() << QStringLiteral("directory = %1, sip codecs = %2").arg(dir, sipCodecs);
    // The scripts are rewritten only once an HTTP port is known; the SIP profiles and ACL below
    // are written on every call.
    if (httpPort > 0) {
        qDebug().noquote() << QStringLiteral("change lua port = %1").arg(httpPort);
        writeScripts(dir, httpPort);
    }
    // The files receive the normalized codecs, while the log line above shows the raw argument.
    FSConfigWriter::writeSipConfigs(dir, internalIp, internalPort, natEnabled, externalIp, externalPort, codecs);
    FSConfigWriter::writeAcl(dir, internalIp, internalNetmask);
}

// Both values are stored and written as given; the order of start and end is not checked.
void FSManager::setRtpPortRange(int startPort, int endPort)
{
    qDebug().noquote() << QStringLiteral("startPort = %1, endPort = %2").arg(startPort).arg(endPort);
    QString dir;
    {
        std::lock_guard<std::mutex> g(m_settingsLock);
        m_rtpStartPort = startPort;
        m_rtpEndPort = endPort;
        dir = m_directory;
    }
    FSConfigWriter::writeSwitchConf(dir, startPort, endPort);
}

bool FSManager::isNetworkChanged(const QString &internalIp, const QString &internalNetmask, int internalPort,
                                 bool natEnabled, const QString &externalIp, int externalPort,
                                 const QString &sipCodecs, int rtpStartPort, int rtpEndPort) const
{
    std::lock_guard<std::mutex> g(m_settingsLock);
    // True when any of the nine values differs from the stored one.
    return internalIp != m_internalIp || internalNetmask != m_internalNetmask || internalPort != m_internalPort
        || natEnabled != m_natEnabled || externalIp != m_externalIp || externalPort != m_externalPort
        || sipCodecs != m_sipCodecs || rtpStartPort != m_rtpStartPort || rtpEndPort != m_rtpEndPort;
}

// Each getter copies its member under the settings lock, so a string is never read while
// setNetwork is replacing it.
#define FS_GETTER(type, name, member)                                                                                 \
    type FSManager::name() const                                                                                       \
    {                                                                                                                  \
        std::lock_guard<std::mutex> g(m_settingsLock);                                                                 \
        return member;                                                                                                 \
    }
FS_GETTER(QString, internalIp, m_internalIp)
FS_GETTER(QString, internalNetmask, m_internalNetmask)
FS_GETTER(int, internalPort, m_internalPort)
FS_GETTER(bool, isNatEnabled, m_natEnabled)
FS_GETTER(QString, externalIp, m_externalIp)
FS_GETTER(int, externalPort, m_externalPort)
FS_GETTER(QString, sipCodecs, m_sipCodecs)
FS_GETTER(int, rtpStartPort, m_rtpStartPort)
FS_GETTER(int, rtpEndPort, m_rtpEndPort)
#undef FS_GETTER

QMap<QString, QString> FSManager::deviceStatus()
{
    return m_conferences->deviceStatus();
}

QMap<QString, RDGroupStatus> FSManager::groupStatus()
{
    return m_conferences->groupStatus();
}

// --------------------------------------------------------------- lifecycle

bool FSManager::start()
{
    // The queue is started before it is published under m_queueLock, so postStopConference never
    // posts into an unstarted queue.
    auto *queue = new RDMessageQueue<FSMSG>(this);
    queue->start();
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        m_queue = queue;
    }
    // The console path is taken from the folder at this moment, so setDirectory must come before
    // start.
    m_client->setPath(QStringLiteral("%1/%2").arg(directory(), QLatin1String(kConsoleProgram)));
    // Cleared so isReady stays false until the manager's thread calls setReady once the switch
    // answers.
    m_ready.store(false);
    m_managerThread = new FSManagerThread(this);
    m_managerThread->setName("FSManagerThread");
    m_managerThread->start();
    return true;
}

void FSManager::stop()
{
    // The thread is joined before the queue is taken out, so a pass still running can post its
    // stops right to the end.
    if (m_managerThread) {
        m_managerThread->stop();
        m_managerThread->wait();
        delete m_managerThread;
        m_managerThread = nullptr;
    }
    RDMessageQueue<FSMSG> *queue = nullptr;
    {
        // Taken out under the lock so a late post never meets a deleted queue.
        std::lock_guard<std::mutex> g(m_queueLock);
        std::swap(queue, m_queue);
    }
    if (queue) {
        queue->stop();
        delete queue;
    }
}

// stop runs first, so start never builds a second thread or queue over live ones.
bool FSManager::restart()
{
    stop();
    return start();
}

void FSManager::addObserver(FSManagerObserver *observer)
{
    std::lock_guard<std::mutex> g(m_observerLock);
    m_observers.append(observer);
}

void FSManager::removeObserver(FSManagerObserver *observer)
{
    std::lock_guard<std::mutex> g(m_observerLock);
    m_observers.removeAll(observer);
}

void FSManager::notifySwitchRestarted()
{
    std::lock_guard<std::mutex> g(m_observerLock);
    const QVector<FSManagerObserver *> observers = m_observers;
    for (FSManagerObserver *o : observers)
        o->onSwitchRestarted();
}

// Stored in atomics; the supervision code reads them through the getters at each use, so a change
// takes effect at its next wait.
void FSManager::setSwitchTimingForTesting(int shutdownGraceMs, int failureWaitMs, int restartLogIntervalMs)
{
    m_shutdownGraceMs.store(shutdownGraceMs);
    m_failureWaitMs.store(failureWaitMs);
    m_restartLogIntervalMs.store(restartLogIntervalMs);
}

// ------------------------------------------------------ configuration sync

void FSManager::writeDevice(const QString &dir, const RDDevice &device)
{
    // The user file is keyed by the device number; the name and password go into it.
    FSConfigWriter::writeUser(dir, device.number, device.name, device.password);
}

// User files need only "reloadxml", so no profile rescan is asked for.
void FSManager::addDevice(const RDDevice &device)
{
    writeDevice(directory(), device);
    // The flag goes up only after the file is in place, so the reload it
    // triggers always reads the new file.
    m_reloadPending.store(true);
}

bool FSManager::addDevices(const QVector<RDDevice> &devices)
{
    // Every file first, then one flag: a supervision pass in between must
    // not reload a half-written batch (and reload again for the rest).
    const QString dir = directory();
    // Example: three devices give three written files and one flag, so the next pass sends a
    // single "reloadxml".
    for (const RDDevice &d : devices)
        writeDevice(dir, d);
    m_reloadPending.store(true);
    return true;
}

// Removal is keyed on the number alone.
void FSManager::removeDevice(const RDDevice &device)
{
    FSConfigWriter::removeUser(directory(), device.number);
    m_reloadPending.store(true);
}

bool FSManager::removeDevices(const QVector<RDDevice> &devices)
{
    const QString dir = directory();
    for (const RDDevice &d : devices)
        FSConfigWriter::removeUser(dir, d.number);
    m_reloadPending.store(true);
    return true;
}

// A renumbered device loses its old file and gains the new one before the single flag goes up, so
// one reload carries both changes.
bool FSManager::updateDevice(const RDDevice &oldDevice, const RDDevice &newDevice)
{
    const QString dir = directory();
    // Rewriting the file of an unchanged number replaces it in one step, so
    // the device is never missing from a reload that runs meanwhile.
    if (oldDevice.number != newDevice.number)
        FSConfigWriter::removeUser(dir, oldDevice.number);
    writeDevice(dir, newDevice);
    m_reloadPending.store(true);
    return true;
}

// Only the trunk and RTP files of enabled features are removed; the input and output user files
// stay.
void FSManager::writeGroupRemoval(const QString &dir, const RDGroup &group)
{
    if (group.sipTrunkEnable)
        FSConfigWriter::removeTrunkGroup(dir, group.conference);
    if (group.rtpEnable)
        FSConfigWriter::removeRtpGroup(dir, group.conference);
}

// The input and output numbers double as display names. A disabled trunk or RTP feature has its
// file removed, so turning a feature off clears a file left from before.
void FSManager::writeGroupAddition(const QString &dir, const RDGroup &group)
{
    FSConfigWriter::writeUser(dir, group.inputSipNumber, group.inputSipNumber, group.inputSipPassword);
    FSConfigWriter::writeUser(dir, group.outputSipNumber, group.outputSipNumber, group.outputSipPassword);
    if (group.sipTrunkEnable) {
        FSConfigWriter::writeTrunkGroup(dir, group.conference, group.sipTrunkServer,
                                        FSConfigWriter::trunkPort(group.sipTrunkPort), group.sipTrunkNumber,
                                        group.sipTrunkPassword, group.sipTrunkName, group.sipTrunkExpire);
    } else {
        FSConfigWriter::removeTrunkGroup(dir, group.conference);
    }
    if (group.rtpEnable) {
        int port;
        QString ip;
        {
            // The internal address is copied under the leaf settings lock and the file is written
            // after the lock is released.
            std::lock_guard<std::mutex> g(m_settingsLock);
            ip = m_internalIp;
            port = m_internalPort;
        }
        FSConfigWriter::writeRtpGroup(dir, group.conference, ip, port, group.rtpUrl);
    } else {
        FSConfigWriter::removeRtpGroup(dir, group.conference);
    }
}

// All three flags go up whatever the group enables: the user files need "reloadxml" and both
// profiles may have changed.
void FSManager::addGroup(const RDGroup &group)
{
    writeGroupAddition(directory(), group);
    m_reloadPending.store(true);
    m_externalRescanPending.store(true);
    m_internalRescanPending.store(true);
}

// Only the profiles of enabled features are rescanned; no reload is asked for, and the result is
// always true.
bool FSManager::removeGroup(const RDGroup &group)
{
    writeGroupRemoval(directory(), group);
    if (group.sipTrunkEnable)
        m_externalRescanPending.store(true);
    if (group.rtpEnable)
        m_internalRescanPending.store(true);
    return true;
}

// Removal first, so a feature turned off leaves no old file; addGroup then raises every flag.
bool FSManager::updateGroup(const RDGroup &oldGroup, const RDGroup &newGroup)
{
    removeGroup(oldGroup);
    addGroup(newGroup);
    return true;
}

// The connection is closed before any file is written, so it is not held during file work. Going
// through addDevice and addGroup raises the pending flags, so the running switch picks the rewrite
// up on the next pass.
void FSManager::writeAllFromDatabase()
{
    // A connection of this thread only, opened and closed here.
    VelmarDB db(true);
    const QVector<RDDevice> devices = db.selectDevices();
    const QVector<RDGroup> groups = db.selectGroups();
    db.close();
    for (const RDDevice &d : devices)
        addDevice(d);
    for (const RDGroup &g : groups) {
        // Each group's old trunk and RTP files are removed before being rewritten from the stored
        // row.
        removeGroup(g);
        addGroup(g);
    }
}

// Called by the database hook after an import.
void FSManager::reloadConfiguration()
{
    writeAllFromDatabase();
}

void FSManager::writeStartConfiguration()
{
    // The switch reads the fresh files when it starts, so nothing needs to be
    // sent for them. The flags are cleared before writing: a change that
    // lands while the files are written keeps its flag and is sent later.
    m_reloadPending.store(false);
    m_internalRescanPending.store(false);
    m_externalRescanPending.store(false);
    VelmarDB db(true);
    const QVector<RDDevice> devices = db.selectDevices();
    const QVector<RDGroup> groups = db.selectGroups();
    db.close();
    const QString dir = directory();
    for (const RDDevice &d : devices)
        writeDevice(dir, d);
    for (const RDGroup &g : groups) {
        writeGroupRemoval(dir, g);
        writeGroupAddition(dir, g);
    }
}

// A separate client on the current folder is built for each call, so this query does not go
// through m_client.
QVector<FSGateway> FSManager::getGateways()
{
    FSClient client(QStringLiteral("%1/%2").arg(directory(), QLatin1String(kConsoleProgram)));
    return parseGateways(client.execute(QStringLiteral("sofia xmlstatus gateway")));
}

// ---------------------------------------------------------- message queue

void FSManager::postStopConference(const QString &conference, const QString &reason, quint64 serial)
{
    // Before start or after stop there is no queue and the stop is dropped. Type 0 is the only
    // type onQueueMessage acts on.
    std::lock_guard<std::mutex> g(m_queueLock);
    if (!m_queue)
        return;
    m_queue->post(new FSMSG{conference, reason, serial}, 0);
}

// Other types and null payloads are ignored.
void FSManager::onQueueMessage(RDMessageQueue<FSMSG> *queue, qint32 type, FSMSG *payload)
{
    Q_UNUSED(queue)
    if (type != 0 || !payload)
        return;
    stopConference(payload->conference, payload->reason, payload->serial);
}

void FSManager::stopConference(const QString &conference, const QString &reason, quint64 serial)
{
    m_conferences->stopConference(conference, reason, serial);
}

bool FSManager::startGroup(const RDGroup &group, const QString &internalCaller, QString externalCaller,
                           int prayIndex, const QString &startType, const QString &from)
{
    return m_conferences->startGroup(group, internalCaller, externalCaller, prayIndex, startType, from);
}

void FSManager::stopGroup(const RDGroup &group, const QString &stopType, const QString &from)
{
    m_conferences->stopGroup(group, stopType, from);
}

void FSManager::startTalkGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    m_conferences->startTalkGroup(group, session);
}

void FSManager::stopTalkGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    m_conferences->stopTalkGroup(group, session);
}

void FSManager::startListenGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    m_conferences->startListenGroup(group, session);
}

void FSManager::stopListenGroup(const RDGroup &group, const std::shared_ptr<KelClient> &session)
{
    m_conferences->stopListenGroup(group, session);
}

bool FSManager::changeGroupMedia(const RDGroup &group, int position)
{
    return m_conferences->changeGroupMedia(group, position);
}

bool FSManager::updateGroupVolume(const RDGroup &group)
{
    return m_conferences->updateGroupVolume(group);
}

// ------------------------------------------------------- supervision pass

bool FSManager::command(const QString &text, const char *success)
{
    // An empty or unexpected answer fails the prefix test and counts as failure.
    return m_client->execute(text).startsWith(QLatin1String(success));
}

void FSManager::waitForPass(int ms, const std::function<bool()> &stopped)
{
    // The predicate is checked before sleeping, so a wakePass that came during the last pass ends
    // this wait at once. The flag is cleared after a timeout as well as after a wake.
    std::unique_lock<std::mutex> lock(m_passLock);
    m_passWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_passWanted || stopped(); });
    m_passWanted = false;
}

// The flag is set under the lock before notifying, so a waiter between checking it and sleeping
// cannot miss the wake.
void FSManager::wakePass()
{
    {
        std::lock_guard<std::mutex> lock(m_passLock);
        m_passWanted = true;
    }
    m_passWake.notify_all();
}

quint64 FSManager::passCount()
{
    std::lock_guard<std::mutex> lock(m_passLock);
    return m_passCount;
}

bool FSManager::runPassesForTesting(int passes, int timeoutMs)
{
    // Example: m_passCount 7 and passes 2 give target 10. A pass now running finishes as 8 and
    // does not count; 9 and 10 both began after this call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_passLock);
    // A pass running now began before this call: it does not count.
    const quint64 target = m_passCount + quint64(passes) + 1;
    while (m_passCount < target) {
        m_passWanted = true;
        m_passWake.notify_all();
        const quint64 seen = m_passCount;
        // Each round asks for a pass and waits for the count to move; reaching the deadline first
        // returns false.
        if (!m_passDone.wait_until(lock, deadline, [&] { return m_passCount != seen; }))
            return false;
    }
    return true;
}

// A successful rescan also takes the reload flag, and the reload is restored only when the rescan
// fails. Example: all three flags set and both rescans succeed gives 4 commands and no
// "reloadxml". If the external rescan fails, its flag and the reload come back, the internal
// rescan takes the reload, and the external profile is tried again next pass. The "killgw" answers
// are not checked.
int FSManager::applyPendingConfiguration()
{
    int sent = 0;
    // Each flag is taken before its command goes out and put back when the
    // command fails. A change made while the command runs sets the flag
    // again and is applied by the next pass instead of being lost.
    if (m_externalRescanPending.exchange(false)) {
        const bool reload = m_reloadPending.exchange(false);
        m_client->execute(QStringLiteral("sofia profile external killgw _all_"));
        const bool ok = command(QStringLiteral("sofia profile external rescan"), kRescanSuccess);
        sent += 2;
        if (!ok) {
            m_externalRescanPending.store(true);
            if (reload)
                m_reloadPending.store(true);
        }
    }
    if (m_internalRescanPending.exchange(false)) {
        const bool reload = m_reloadPending.exchange(false);
        m_client->execute(QStringLiteral("sofia profile internal killgw _all_"));
        const bool ok = command(QStringLiteral("sofia profile internal rescan"), kRescanSuccess);
        sent += 2;
        if (!ok) {
            m_internalRescanPending.store(true);
            if (reload)
                m_reloadPending.store(true);
        }
    }
    if (m_reloadPending.exchange(false)) {
        ++sent;
        if (!command(QStringLiteral("reloadxml"), kOk))
            m_reloadPending.store(true);
    }
    return sent;
}

int FSManager::supervisionPass(FSChannelsManager *channels, FSSipRegistrationsManager *registrations)
{
    // Order of a pass: read the channel and registration rows, rebuild the
    // device and group states, apply the pending configuration, then visit
    // the conferences under the conference lock. A failed read is kept apart
    // from empty tables: the last good state stands for that pass.
    bool channelsOk = false;
    bool registrationsOk = false;
    QVector<FSChannel> channelRows = channels->getChannels(&channelsOk);
    QVector<FSSipRegistration> registrationRows = registrations->getRegistrations(&registrationsOk);
    // The state counts as read only when both reads succeeded; a single failure makes the whole
    // pass keep the last good state.
    const FSSwitchState state(std::move(channelRows), std::move(registrationRows), channelsOk && registrationsOk);
    m_conferences->updateDeviceStatus(state);
    // Dial throttles, play positions and "duration" loops run on the steady
    // clock: setting the PC's clock back must not hold every redial up for
    // that long, nor setting it forward end a zone's playing time.
    m_conferences->updateGroupStatus(monotonicSeconds());
    int sent = applyPendingConfiguration();
    // Each call to monotonicSeconds takes its own reading, so the two steps may see slightly
    // different times.
    sent += m_conferences->supervise(state, monotonicSeconds());
    {
        std::lock_guard<std::mutex> lock(m_passLock);
        // The count goes up only after every step, so runPassesForTesting sees a pass only once it
        // has fully finished.
        ++m_passCount;
    }
    m_passDone.notify_all();
    return sent;
}
