#include "VelmarStartup.h"

#include "FSManager.h"
#include "PAAlertDialog.h"
#include "PADatabaseWaitDialog.h"
#include "PALogDB.h"
#include "PASipManager.h"
#include "PlatformDescriptorLimit.h"
#include "PlatformTermination.h"
#include "QBreakpadHandler.h"
#include "RDConfigure.h"
#include "RDDefaultFont.h"
#include "RDHomeDialog.h"
#include "RDLabel.h"
#include "RDLocalize.h"
#include "RDLog.h"
#include "RDSocket.h"
#include "RDUtils.h"
#include "SessionEndWatch.h"
#include "SingleInstanceMutex.h"
#include "Velmar.h"
#include "VDBReserve.h"
#include "VelmarDB.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSessionManager>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTimer>

#include <vector>

#define STARTUP_LOG(...) RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, __VA_ARGS__)

namespace {

const char *const kServerGuard = "Kelbrin Corvane Server";
const char *const kOwnGuard = "Kelbrin Corvane Lite";

// Nobody can answer a box on the offscreen platform: the text goes to the
// log and to standard error instead.
bool canShowBoxes()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen")
        && QGuiApplication::platformName() != QLatin1String("minimal");
}

void warnAlreadyRunning()
{
    const QString text = RDLocalize::text(QStringLiteral("Program already running"));
    if (canShowBoxes()) {
        QMessageBox::warning(nullptr, QStringLiteral("Waring"), text, QMessageBox::Ok);
        return;
    }
    fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Major and minor OpenGL version of a context made on the current
// application; 0 when no context can be made (no display, no driver).
void probeOpenGL(int *major, int *minor)
{
    *major = 0;
    *minor = 0;
    if (!canShowBoxes())
        return;
    QOpenGLContext context;
    if (!context.create())
        return;
    *major = context.format().majorVersion();
    *minor = context.format().minorVersion();
}

// The alert for a SIP port another program holds; empty when it is free.
QString occupiedPortText(int port)
{
    if (port < 1 || port > 65535 || isTcpPortAvailable(static_cast<uint16_t>(port)))
        return QString();
    STARTUP_LOG("port %d occupied\n", port);
    return QStringLiteral("%1 %2 %3")
        .arg(RDLocalize::text(QStringLiteral("port")))
        .arg(port)
        .arg(RDLocalize::text(QStringLiteral("Occupied")));
}

// A damaged database file: where it was and where its bytes are now.
struct DamagedFile
{
    QString path;
    QString aside;
    // This start moved it away and makes a new file in its place; else an
    // earlier start did, and the file in use is not the damaged one.
    bool madeNow = false;
};

QVector<DamagedFile> &notices()
{
    static QVector<DamagedFile> files;
    return files;
}

// The notice of a damaged application database, as the operator reads it.
QString noticeText(const DamagedFile &file)
{
    if (!file.madeNow) {
        const QStringList lines = {
            RDLocalize::text(QStringLiteral("An earlier start found the database %1 damaged and kept it unchanged as %2."))
                .arg(file.path, file.aside),
            RDLocalize::text(QStringLiteral("The database in use is not that one.")),
            RDLocalize::text(QStringLiteral(
                "If zones, devices or settings are missing, bring them back with Options > Data > Import Data, or "
                "from a backup.")),
        };
        return lines.join(QLatin1Char('\n'));
    }
    const QStringList lines = {
        RDLocalize::text(QStringLiteral("The database %1 is damaged.")).arg(file.path),
        RDLocalize::text(QStringLiteral("It is kept unchanged as %1.")).arg(file.aside),
        RDLocalize::text(
            QStringLiteral("The program starts on a new database: your zones, devices and settings are not in it.")),
        RDLocalize::text(QStringLiteral("Bring them back with Options > Data > Import Data, or from a backup.")),
    };
    return lines.join(QLatin1Char('\n'));
}

// The notice on screen just now, if any.
const PAAlertDialog *s_openNotice = nullptr;

// Shows one notice of start-up and writes its text to the log. True when
// the operator answered it (or, where nobody can, it went to the log); false
// when it closed otherwise (the program's end, code, a desktop session that
// ends) or the program's end had begun before it showed: such a notice
// counts as not told.
bool showNotice(const QString &text, const bool *keepRunning)
{
    if (keepRunning && !*keepRunning) {
        STARTUP_LOG("notice not shown, the program ends: %s\n", qPrintable(text));
        return false;
    }
    STARTUP_LOG("notice: %s\n", qPrintable(text));
    PAAlertDialog alert;
    alert.setMessage(text);
    alert.fitMessage();
    s_openNotice = &alert;
    alert.exec();
    s_openNotice = nullptr;
    if (keepRunning && !*keepRunning) {
        STARTUP_LOG("notice closed by the program's end, not by the operator\n");
        return false;
    }
    if (!alert.answeredByOperator()) {
        STARTUP_LOG("notice closed, not by the operator: not told, it comes again at the next start\n");
        return false;
    }
    return true;
}

// A desktop session that saves its state (a logoff, a restart, a shutdown
// may follow) closes no window of the program: a notice on screen counts as
// told only once the operator answers it, and the session's end ends the
// program as SIGTERM does.
void sessionSaves()
{
    if (s_openNotice)
        STARTUP_LOG("the desktop session asks the program to save its state: no window is closed for it; the "
                    "notice on screen stays open and is not told until the operator answers it\n");
    else
        STARTUP_LOG("the desktop session asks the program to save its state: no window is closed for it\n");
}

// Asked when the program's folder has a character outside ASCII in its
// path. False when the operator chose to leave; true to go on, and when
// nobody can answer or the program's end closed the question.
bool pathAccepted(const bool *keepRunning)
{
    const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    if (!hasNonAscii(folder))
        return true;
    const QString text = RDLocalize::text(QStringLiteral("The application can only run under the English path"));
    if (!*keepRunning)
        return true;
    STARTUP_LOG("path check: %s: %s\n", qPrintable(folder), qPrintable(text));
    PAAlertDialog alert;
    alert.setMessage(text);
    alert.setOkText(RDLocalize::text(QStringLiteral("Still running")));
    const int answer = alert.exec();
    if (!*keepRunning)
        return true;
    if (answer == 0) {
        STARTUP_LOG("path check: the operator chose not to run under this path; the program ends\n");
        return false;
    }
    STARTUP_LOG("path check: start-up goes on\n");
    return true;
}

} // namespace

// -- PATH --------------------------------------------------------------------

QString appendedPath(const QString &path, const QString &folder)
{
    const QChar separator = QDir::listSeparator();
    if (path.isEmpty())
        return folder;
    if (path.endsWith(separator))
        return path + folder;
    return path + separator + folder;
}

void appendToPath(const QString &folder)
{
    const QString path = QString::fromUtf8(qgetenv("PATH"));
    qputenv("PATH", appendedPath(path, QDir::toNativeSeparators(folder)).toUtf8());
}

// -- Network wait -----------------------------------------------------------------

bool waitForNetwork(QString &internalIp, QString &internalNetmask, QString &externalIp, const bool *keepRunning,
                    const std::function<RDNetworkAdapter()> &adapter, int retryMs)
{
    auto complete = [&] { return !internalIp.isEmpty() && !internalNetmask.isEmpty() && !externalIp.isEmpty(); };
    if (!keepRunning)
        return complete();
    while (*keepRunning && !complete()) {
        const RDNetworkAdapter found = adapter();
        if (!found.ip.isEmpty()) {
            if (internalIp.isEmpty())
                internalIp = found.ip;
            if (externalIp.isEmpty())
                externalIp = found.ip;
            if (internalNetmask.isEmpty())
                internalNetmask = found.netmask;
        }
        if (complete())
            break;
        STARTUP_LOG("read network internal ip = %s, internalNetmask = %s, externalIp = %s\n",
                    qPrintable(internalIp), qPrintable(internalNetmask), qPrintable(externalIp));
        // The window stays painted and can still be closed while we wait.
        QEventLoop loop;
        QTimer::singleShot(retryMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return complete();
}

// -- Room on the disk ----------------------------------------------------------

namespace {

// Set by a start that found the disk full, until it has room again.
bool s_diskFull = false;
// The notice for the operator, once the home screen shows.
QString s_diskNotice;

// A start on a full disk: the operator is told what does not work until
// the disk has room again. The zones page all the same.
void noteFullDisk(qint64 found, qint64 released)
{
    s_diskFull = true;
    const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    STARTUP_LOG("the disk of %s is full (%lld bytes free); %lld bytes kept for a start were given up; the zones "
                "page, the event log and the log file wait for room\n",
                qPrintable(folder), found, released);
    const QStringList lines = {
        RDLocalize::text(QStringLiteral("The disk that holds %1 is full.")).arg(folder),
        RDLocalize::text(QStringLiteral("The zones page as usual, but the event log and the log file are not "
                                        "written until the disk has room again.")),
        RDLocalize::text(QStringLiteral("Make room on the disk: they are written again without a restart.")),
    };
    s_diskNotice = lines.join(QLatin1Char('\n'));
}

void showDiskNotice(const bool *keepRunning)
{
    const QString text = s_diskNotice;
    s_diskNotice.clear();
    if (!text.isEmpty())
        showNotice(text, keepRunning);
}

// Takes the room kept for the next start again once the disk has as much
// again beside it.
void takeRoomAgain()
{
    if (!VDBReserve::take(VDBReserve::kBytes) || !s_diskFull)
        return;
    s_diskFull = false;
    STARTUP_LOG("the disk has room again: the event log and the log file are written again, and %lld bytes are "
                "kept for a start\n",
                VDBReserve::heldBytes());
}

} // namespace

// -- Start-up and shut-down --------------------------------------------------------

bool initDatabases(QString *problem, DatabaseStop *stop)
{
    DatabaseStop unused;
    if (!stop)
        stop = &unused;
    *stop = DatabaseStop();
    problem->clear();
    notices().clear();
    {
        // Nothing may open a file before it is looked at: a connection could
        // write into a damaged one (a write-ahead log moved in, a default row).
        VelmarDB database(false);
        PALogDB log(false);
        VDB *const files[] = {&database, &log};

        // The set-asides in whose place this start makes a new file under
        // the live name; any other untold one is an earlier start's, and the
        // file in use is not the damaged one.
        QStringList madeNow;
        // A set-aside that a crash cut short is finished before the file is
        // looked at: half of it could pass for a sound file.
        for (VDB *file : files) {
            const QString aside = file->finishSetAside();
            if (!file->errorText().isEmpty()) {
                *problem = file->errorText();
                // The files under the live name belong to a damaged one.
                if (!file->setAsideFailure().isEmpty())
                    *stop = {DatabaseStop::DamagedNotSetAside, file->setAsideState()};
                return false;
            }
            if (!aside.isEmpty() && !QFileInfo::exists(file->filePath()))
                madeNow << aside;
        }
        // Both files are looked at before either is moved: a start that stops
        // on one leaves the other as it was, to be looked at again.
        bool damaged[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            switch (files[i]->checkFile()) {
            case VDB::FileSound:
                break;
            case VDB::FileUnavailable:
                *problem = files[i]->errorText();
                return false;
            case VDB::FileDamaged:
                damaged[i] = true;
                break;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (!damaged[i])
                continue;
            const QString damage = files[i]->errorText();
            const QString aside = files[i]->setDamagedFileAside();
            if (aside.isEmpty()) {
                *problem = damage + QStringLiteral("; ") + files[i]->errorText();
                *stop = {DatabaseStop::DamagedNotSetAside, files[i]->setAsideState()};
                return false;
            }
            madeNow << aside;
        }

        // A live file an earlier start moved away and never made anew is
        // made by this start, in place of the newest set-aside.
        const auto untold = [&madeNow](VDB &file) {
            const QStringList asides = file.untoldSetAsides();
            const QFileInfo live(file.filePath());
            if (!asides.isEmpty() && (!live.exists() || live.size() == 0)) {
                bool any = false;
                for (const QString &aside : asides)
                    any = any || madeNow.contains(aside);
                if (!any)
                    madeNow << asides.last();
            }
            return asides;
        };
        // Every set-aside nobody was told of yet, this start's and those of
        // starts that ended before their notice: the application database's
        // go to the operator once the switch runs, the event log's into the
        // log.
        for (const QString &aside : untold(database)) {
            const bool now = madeNow.contains(aside);
            if (now)
                STARTUP_LOG("application database %s was damaged and is kept as %s; the program starts on a new file\n",
                            qPrintable(database.filePath()), qPrintable(aside));
            else
                STARTUP_LOG("application database %s was found damaged by an earlier start and is kept as %s; the "
                            "file in use is not that one\n",
                            qPrintable(database.filePath()), qPrintable(aside));
            notices().append({database.filePath(), aside, now});
        }
        for (const QString &aside : untold(log)) {
            const QString text =
                madeNow.contains(aside)
                    ? QStringLiteral("event log %1 was damaged and is kept as %2; the event log starts on a new file")
                          .arg(log.filePath(), aside)
                    : QStringLiteral("event log %1 was found damaged by an earlier start and is kept as %2; the file "
                                     "in use is not that one")
                          .arg(log.filePath(), aside);
            STARTUP_LOG("%s\n", qPrintable(text));
            VDB::recordNoticeTold(aside, text);
        }
    }

    // Nothing is looked at again in this start: the private copies the
    // checks kept for the next try go.
    VDB::dropCheckCopies();
    VelmarDB database(true);
    database.checkUpgrade();
    if (!database.errorText().isEmpty())
        STARTUP_LOG("application database: %s\n", qPrintable(database.errorText()));
    database.createDefaultGroup();
    database.close();
    PALogDB log(true);
    log.checkUpgrade();
    if (!log.errorText().isEmpty())
        STARTUP_LOG("event log: %s\n", qPrintable(log.errorText()));
    log.close();
    return true;
}

bool waitForDatabases(const QString &problem, int retryMs, const DatabaseStop &stop)
{
    const bool damaged = stop.kind == DatabaseStop::DamagedNotSetAside;
    if (damaged && !stop.setAside.inTheWay.isEmpty())
        STARTUP_LOG("a damaged database cannot be set aside while %s is in the way; start-up tries again every %d ms: "
                    "%s\n",
                    qPrintable(stop.setAside.inTheWay), retryMs, qPrintable(problem));
    else if (damaged)
        STARTUP_LOG("a damaged database cannot be set aside; start-up stops until the operator quits: %s\n",
                    qPrintable(problem));
    else
        STARTUP_LOG("a database cannot be read; start-up waits and tries again every %d ms: %s\n", retryMs,
                    qPrintable(problem));
    // While the file stays locked each try gives up soon, so that Quit ends
    // the program soon after it is chosen.
    const int busyTimeout = VDB::busyTimeout();
    VDB::setBusyTimeout(qMin(busyTimeout, 1000));
    // Each try runs initDatabases whole on the notice's thread for tries.
    // Until the notice ends, and it ends only once no try runs, that thread
    // alone touches the databases and the start-up notices: the GUI thread
    // only keeps the notice answering, and no other thread runs yet, so an
    // upgrade still runs one at a time. `last` is the tries' too until then.
    QString last = problem;
    PADatabaseWaitDialog notice([&last] {
        PADatabaseWaitDialog::Outcome outcome;
        DatabaseStop now;
        outcome.readable = initDatabases(&outcome.problem, &now);
        // Stopped because the operator quit: no finding on the files.
        if (outcome.readable || VDB::checksInterrupted())
            return outcome;
        if (now.kind == DatabaseStop::DamagedNotSetAside) {
            outcome.setAside = now.setAside;
            if (!now.setAside.inTheWay.isEmpty() && outcome.problem != last)
                STARTUP_LOG("a damaged database cannot be set aside while %s is in the way; start-up tries again: "
                            "%s\n",
                            qPrintable(now.setAside.inTheWay), qPrintable(outcome.problem));
        } else if (outcome.problem != last) {
            STARTUP_LOG("a database still cannot be read: %s\n", qPrintable(outcome.problem));
        }
        last = outcome.problem;
        return outcome;
    }, retryMs);
    notice.setInterrupt([] { VDB::setChecksInterrupted(true); });
    notice.setProblem(problem);
    if (damaged)
        notice.setDamagedFile(stop.setAside);
    QObject::connect(&notice, &PADatabaseWaitDialog::stoppedTrying, [&notice] {
        STARTUP_LOG("a damaged database cannot be set aside; start-up stops trying until the operator quits: %s\n",
                    qPrintable(notice.problem()));
        STARTUP_LOG("notice: %s\n", qPrintable(notice.message()));
    });
    // A try that finds the set-aside blocked by a file in the way tries on:
    // its notice goes to the log once, as it first shows.
    QString logged = notice.message();
    QObject::connect(&notice, &PADatabaseWaitDialog::triedInVain, [&notice, &logged] {
        if (notice.damagedFile().isEmpty() || notice.message() == logged)
            return;
        logged = notice.message();
        STARTUP_LOG("notice: %s\n", qPrintable(logged));
    });
    STARTUP_LOG("notice: %s\n", qPrintable(notice.message()));
    const int result = notice.exec();
    VDB::setChecksInterrupted(false);
    VDB::dropCheckCopies();
    VDB::setBusyTimeout(busyTimeout);
    if (result == PADatabaseWaitDialog::Readable) {
        STARTUP_LOG("the databases can be read again after %d tries; start-up goes on\n", notice.attempts());
        return true;
    }
    if (notice.triesNoMore())
        STARTUP_LOG("the operator quit while a damaged database could not be set aside: %s\n", qPrintable(last));
    else
        STARTUP_LOG("the operator quit while a database could not be read: %s\n", qPrintable(last));
    return false;
}

QStringList startupNotices()
{
    QStringList texts;
    for (const DamagedFile &file : notices())
        texts.append(noticeText(file));
    return texts;
}

void showStartupNotices(const bool *keepRunning)
{
    const QVector<DamagedFile> files = notices();
    notices().clear();
    for (const DamagedFile &file : files) {
        const QString text = noticeText(file);
        // Only a notice the operator answered counts as told: one closed
        // otherwise comes again at the next start.
        if (showNotice(text, keepRunning))
            VDB::recordNoticeTold(file.aside, text);
        else if (keepRunning && !*keepRunning)
            return;
    }
}

bool initGlobals()
{
    // Before anything is written: a start on a full disk gives up the room
    // kept for it.
    qint64 found = 0, released = 0;
    const bool diskFull = VDBReserve::makeRoomForStart(&found, &released);
    QLog::open();
    STARTUP_LOG("init globals\n");
    if (diskFull)
        noteFullDisk(found, released);

    STARTUP_LOG("init databases\n");
    // A file that cannot be read now (locked by another program, a disk
    // that failed to read it) is no damage: start-up waits for it, and only
    // the operator ends the program from there. A damaged file that cannot
    // be set aside stops start-up until the operator quits.
    QString problem;
    DatabaseStop stop;
    if (!initDatabases(&problem, &stop) && !waitForDatabases(problem, 3000, stop))
        return false;
    STARTUP_LOG("init databases ended\n");

    RDConfigure().initDefaults();

    const QString languageDir = QCoreApplication::applicationDirPath() + QStringLiteral("/language");
    makeDir(languageDir);
    RDLocalize::setLanguageDir(languageDir);
    const QString language = RDConfigure().language();
    if (!RDLocalize::setLanguage(language))
        STARTUP_LOG("language file of %s not loaded, English texts shown\n", qPrintable(language));

    FSManager::createInstance();
    STARTUP_LOG("init fs manager ended\n");
    Velmar::createInstance();
    STARTUP_LOG("init Velmar ended\n");

    qRegisterMetaType<RDDevice>("RDDevice");
    qRegisterMetaType<QVector<RDDevice>>("QVector<RDDevice>");
    qRegisterMetaType<RDGroup>("RDGroup");
    qRegisterMetaType<QVector<RDGroup>>("QVector<RDGroup>");
    return true;
}

bool startFS(bool *keepRunning)
{
    FSManager *manager = FSManager::instance();
    if (!manager)
        return true;

    bool natEnable;
    QString internalIp, internalNetmask, externalIp, codecs;
    int internalPort, externalPort, httpPort, rtpStart, rtpEnd;
    {
        RDConfigure conf;
        natEnable = conf.natEnable();
        internalIp = conf.sipInternalIp();
        internalNetmask = conf.sipInternalNetmask();
        internalPort = conf.sipInternalPort();
        externalIp = conf.sipExternalIp();
        externalPort = conf.sipExternalPort();
        codecs = conf.sipCodecs();
        httpPort = conf.httpServerPort();
        rtpStart = conf.rtpStartPort();
        rtpEnd = conf.rtpEndPort();
    }

    waitForNetwork(internalIp, internalNetmask, externalIp, keepRunning, defaultNetworkAdapter);
    if (keepRunning && !*keepRunning) {
        // The operator left during the wait: nothing is started.
        STARTUP_LOG("start of the switch given up: the program ends\n");
        return true;
    }

    STARTUP_LOG("init pa sip manager\n");
    const PASipManager::Ports agentPorts = PASipManager::portsFromEnvironment();
    PASipManager::createInstance(internalIp, agentPorts.sip, agentPorts.rtpBase, QString(), agentPorts.rtpPorts);
    STARTUP_LOG("init pa sip manager ended\n");

    const QString switchDir =
        QStringLiteral("%1/%2").arg(QCoreApplication::applicationDirPath(), QStringLiteral("RUVIDAZA"));
    appendToPath(QStringLiteral("%1/internal_exe").arg(switchDir));

    // Looked at before the switch takes its own port; told once it runs.
    QStringList occupied;
    for (int port : {internalPort, externalPort}) {
        const QString text = occupiedPortText(port);
        if (!text.isEmpty())
            occupied << text;
    }

    manager->setDirectory(switchDir);
    manager->setHttpPort(httpPort);
    manager->setRtpPortRange(rtpStart, rtpEnd);
    manager->setNetwork(internalIp, internalNetmask, internalPort, natEnable, externalIp, externalPort, codecs);
    manager->start();

    // The switch and the zones come up while the alerts wait for the
    // operator: a PA PC often has nobody at it.
    for (const QString &text : occupied) {
        showNotice(text, keepRunning);
        if (keepRunning && !*keepRunning)
            break;
    }
    return true;
}

void stopFS()
{
    // The switch manager's threads use the SIP manager: they end first, so
    // that nothing can reach the SIP manager while it goes.
    if (FSManager *manager = FSManager::instance())
        manager->stop();
    STARTUP_LOG("uninit pa sip manager\n");
    PASipManager::destroyInstance();
    STARTUP_LOG("uninit pa sip manager ended\n");
}

void uninitGlobals()
{
    STARTUP_LOG("stop velmar\n");
    Velmar::destroyInstance();
    STARTUP_LOG("stop velmar ended\n");
    STARTUP_LOG("uninit fs manager\n");
    FSManager::destroyInstance();
    STARTUP_LOG("uninit fs manager ended\n");
    // Closing the last connection moves the write-ahead logs into the files.
    PALogDB::closeSharedLog();
    VelmarDB::closeIdleConnections();
    // What the closed databases gave back is kept for the next start.
    VDBReserve::take(0);
    QLog::close();
}

int velmarMain(int argc, char *argv[])
{
    // A desktop session hands programs 1024 descriptors; zone listeners,
    // phone apps and devices need more. Raised before any thread or socket
    // exists, and the servers size their bounds from what it gives.
    const long long descriptors = Platform::raiseDescriptorLimit();
    int probeMajor = 0;
    {
        // QApplication takes the options it knows out of the list it is
        // given; the probe works on a copy so the real one sees them all.
        std::vector<char *> probeArgv(argv, argv + argc);
        probeArgv.push_back(nullptr);
        int probeArgc = argc;
        QApplication probe(probeArgc, probeArgv.data());
        int minor = 0;
        probeOpenGL(&probeMajor, &minor);
    }
    if (probeMajor >= 4) {
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, false);
    } else {
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, false);
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, true);
    }

    // A desktop session that ends would have Qt close every window first,
    // an unanswered notice among them, as if the operator had: the session's
    // end is the program's end, as SIGTERM is. (The probe's end set the
    // choice back, so it is made here.)
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    QApplication app(argc, argv);
    // The window hides to the tray; only an explicit exit ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [](QSessionManager &) { sessionSaves(); });

    // Held until the process ends.
    static SingleInstanceMutex serverGuard(kServerGuard);
    if (!serverGuard.acquire()) {
        warnAlreadyRunning();
        return -1;
    }

    QBreakpadHandler::instance()->setDumpPath(QCoreApplication::applicationDirPath() + QStringLiteral("/crash"));

    SingleInstanceMutex ownGuard(kOwnGuard);
    if (!ownGuard.acquire()) {
        warnAlreadyRunning();
        return -1;
    }

    QCoreApplication::setOrganizationName(QStringLiteral("Kelbrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelbrin Corvane Lite"));

    if (!initGlobals()) {
        uninitGlobals();
        ownGuard.release();
        return -1;
    }

    int major = 0, minor = 0;
    probeOpenGL(&major, &minor);
    STARTUP_LOG("OpenGL Version %d, %d, %d\n", probeMajor, major, minor);
    STARTUP_LOG("descriptor limit %lld\n", descriptors);

    QApplication::setFont(defaultFont());

    STARTUP_LOG("create home dialog\n");
    RDHomeDialog *home = new RDHomeDialog;
    Platform::installTerminationHandler([home] {
        STARTUP_LOG("termination requested\n");
        home->requestExit();
    });
    // The end of a desktop session ends the program the same way.
    SessionEndWatch sessionEnd([&home] {
        if (!home) {
            STARTUP_LOG("the desktop session ends while the program ends\n");
            return;
        }
        STARTUP_LOG("the desktop session ends: the program ends\n");
        home->requestExit();
    });
    app.installEventFilter(&sessionEnd);
    STARTUP_LOG("show home dialog\n");
    home->show();
    STARTUP_LOG("refresh home dialog\n");
    home->loadGroups();
    takeRoomAgain();
    QTimer roomWatch;
    QObject::connect(&roomWatch, &QTimer::timeout, [] { takeRoomAgain(); });
    roomWatch.start(5000);

    STARTUP_LOG("start fs\n");
    startFS(&home->keepRunning);
    STARTUP_LOG("start fs ended\n");
    int result = 0;
    // The switch and the zones come up while the question and the notices
    // wait for the operator: nobody at the PC to answer them is no reason to
    // keep a site silent.
    if (!pathAccepted(&home->keepRunning)) {
        home->keepRunning = false;
        result = -1;
    }
    STARTUP_LOG("show notices\n");
    showStartupNotices(&home->keepRunning);
    showDiskNotice(&home->keepRunning);
    STARTUP_LOG("show notices ended\n");

    home->execLoadingDialog();
    if (home->keepRunning)
        STARTUP_LOG("switch ready\n");

    while (home->keepRunning)
        result = QApplication::exec();

    // A second request while the program ends changes nothing.
    Platform::installTerminationHandler([] { STARTUP_LOG("termination requested while ending\n"); });

    // No service may start a group or touch the window once it goes.
    if (Velmar *velmar = Velmar::instance())
        velmar->shutdown();
    delete home;
    home = nullptr;

    STARTUP_LOG("stop fs\n");
    stopFS();
    STARTUP_LOG("stop fs ended\n");

    uninitGlobals();
    Platform::removeTerminationHandler();
    ownGuard.release();
    return result;
}
