#include "SwitchStandIn.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <iostream>

namespace PaTest {

namespace {

// Copies the package: executables and the shipped tree, but no runtime
// state (run/, log/, db/ contents) a developer's own runs may have left.
bool copyPackage(const QString &from, const QString &to)
{
    const QDir src(from);
    if (!src.exists(QStringLiteral("RUVidazaConsole")))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = src.relativeFilePath(p);
        if (rel.startsWith(QLatin1String("run")) || rel.startsWith(QLatin1String("log/"))
            || rel.startsWith(QLatin1String("db/")))
            continue;
        const QFileInfo fi(p);
        const QString target = to + QLatin1Char('/') + rel;
        if (fi.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(p, target)) {
            return false;
        }
    }
    return QDir().mkpath(to + QStringLiteral("/db")) && QDir().mkpath(to + QStringLiteral("/log"));
}

} // namespace

// Replaces each `pattern` (one capture: the value) in a file of the copy
// with the value `next` gives; false when the file cannot be rewritten or
// a pattern is missing.
bool SwitchStandIn::rewrite(const QString &relative, const QStringList &patterns, const std::function<int()> &next)
{
    QFile conf(path(relative));
    if (!conf.open(QIODevice::ReadWrite))
        return false;
    QString text = QString::fromUtf8(conf.readAll());
    for (const QString &pattern : patterns) {
        const QRegularExpression setting(pattern);
        const QRegularExpressionMatch found = setting.match(text);
        if (!found.hasMatch()) {
            qWarning("SwitchStandIn: %s in the package's %s is missing", qPrintable(pattern), qPrintable(relative));
            return false;
        }
        text.replace(found.capturedStart(1), found.capturedLength(1), QString::number(next()));
    }
    const QByteArray bytes = text.toUtf8();
    return conf.resize(0) && conf.write(bytes) == bytes.size();
}

namespace {

QString folderTemplate(const QString &name)
{
    QString first = name;
    if (first.isEmpty())
        first = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("qt_temp")
                                                              : QCoreApplication::applicationName();
    return QDir::tempPath() + QLatin1Char('/') + first + QStringLiteral("-XXXXXX");
}

} // namespace

SwitchStandIn::SwitchStandIn(bool testHooks, const QString &folderName)
    : m_dir(folderTemplate(folderName))
    , m_testHooks(testHooks)
{
    m_valid = m_dir.isValid() && copyPackage(switchDir(), m_dir.path() + QStringLiteral("/RUVIDAZA"));
    // The shipped ports are the field's defaults; each copy takes its own
    // from the test allocator, so switches of parallel tests never compete
    // for a port, nor their calls' RTP for ports handed to other tests. A
    // copy whose ports could not be set is not used: it would take the
    // defaults.
    m_valid = m_valid
              && rewrite(QStringLiteral("conf/custom_configs/sip_configs.xml"),
                         {QStringLiteral("\\binternal_sip_port=(\\d+)"), QStringLiteral("\\bexternal_sip_port=(\\d+)")},
                         [] { return freeUdpPort(); });
    int rtp = 0;
    m_valid = m_valid
              && rewrite(QStringLiteral("conf/autoload_configs/switch.conf.xml"),
                         {QStringLiteral("name=\"rtp-start-port\" value=\"(\\d+)\""),
                          QStringLiteral("name=\"rtp-end-port\" value=\"(\\d+)\"")},
                         [&rtp] {
                             if (!rtp)
                                 return rtp = freeRtpRange(kRtpPorts);
                             return rtp + kRtpPorts - 1;
                         });
}

SwitchStandIn::~SwitchStandIn()
{
    if (isRunning()) {
        shutdown(10000);
        if (isRunning())
            kill();
    }
}

QString SwitchStandIn::folder() const
{
    return m_dir.path() + QStringLiteral("/RUVIDAZA");
}

void SwitchStandIn::launch()
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_testHooks)
        env.insert(QStringLiteral("RUVIDAZA_TEST_HOOKS"), QStringLiteral("1"));
    else
        env.remove(QStringLiteral("RUVIDAZA_TEST_HOOKS"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setWorkingDirectory(m_dir.path());
    m_process->start(path(QStringLiteral("RUVidazaConsole")), {QStringLiteral("-nc"), QStringLiteral("-nonat")});
    m_process->waitForStarted(30000);
}

bool SwitchStandIn::start(int timeoutMs)
{
    if (!m_valid) {
        std::cerr << "SwitchStandIn: the copy of the switch package is not usable" << std::endl;
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    launch();
    // The switch writes its run file once its SIP profiles are bound and
    // its console listens, and ends at once on any start error; until one
    // of the two, it is still starting, however slowly a loaded machine
    // runs it. The bound only ends the wait for a switch that hangs.
    const QString runFile = path(QStringLiteral("run/console"));
    QString answer;
    const bool settled = waitUntil(
        [&] {
            if (!isRunning())
                return true;
            if (!QFile::exists(runFile))
                return false;
            answer = console(QStringLiteral("conference list"));
            return answer.startsWith(QLatin1String("+OK"));
        },
        timeoutMs);
    if (settled && isRunning())
        return true;
    std::cerr << "SwitchStandIn: the switch ";
    if (!isRunning())
        std::cerr << "ended with code " << waitForExit(0) << " while starting";
    else if (!QFile::exists(runFile))
        std::cerr << "wrote no run file";
    else
        std::cerr << "answered \"conference list\" with \"" << answer.left(200).toStdString() << "\"";
    std::cerr << " after " << timer.elapsed() << " ms; its log ends:\n" << logTail().toStdString() << std::endl;
    return false;
}

QString SwitchStandIn::logTail(int bytes) const
{
    QFile log(path(QStringLiteral("log/switch.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log)");
    if (log.size() > bytes)
        log.seek(log.size() - bytes);
    return QString::fromUtf8(log.readAll());
}

bool SwitchStandIn::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

int SwitchStandIn::waitForExit(int timeoutMs)
{
    if (!m_process)
        return -1;
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(timeoutMs))
        return -1;
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

int SwitchStandIn::shutdown(int timeoutMs)
{
    console(QStringLiteral("shutdown"));
    return waitForExit(timeoutMs);
}

void SwitchStandIn::terminate()
{
    if (m_process)
        m_process->terminate();
}

void SwitchStandIn::kill()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

QString SwitchStandIn::console(const QString &command, int *exitCode) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(path(QStringLiteral("da_rid")), {QStringLiteral("-x"), command});
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace PaTest
