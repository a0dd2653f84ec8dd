/*
 * Answers the HTTP requests of Velmar's server. handleRequest picks a route by the request target:
 * zone start and stop, the prayer switch, the icon, call reports from the switch, or a file from
 * the upload folder. It then sends the response that route built on the connection. The action and
 * prayer routes also have entry points of their own. A zone start goes straight to the switch
 * manager and writes an event-log record here, while a stop goes through Velmar::stopGroup. Each
 * response lives only until sendResponse returns.
 */
#include "VelmarHttpRoutes.h"

#include "FSManager.h"
#include "RDConfigure.h"
#include "RDFileHelper.h"
#include "RDGroup.h"
#include "RDHttpBaseRequest.h"
#include "RDHttpConnection.h"
#include "RDHttpFileResponse.h"
#include "RDHttpStreamServer.h"
#include "RDHttpTextResponse.h"
#include "RDHttpUtils.h"
#include "RDLog.h"
#include "RDStringHelper.h"
#include "Velmar.h"
#include "VelmarDB.h"

#include <QCoreApplication>
#include <QString>

#include <arpa/inet.h>

namespace {

// The origin name passed with every switch manager start made by these routes.
const char *const kFrom = "Velmar";
// The prayer index of every start that is not a prayer.
const int kNoPrayer = 9;

std::unique_ptr<RDHttpResponse> jsonAnswer(const std::string &text)
{
    auto response = std::make_unique<RDHttpTextResponse>();
    response->setJson(text);
    return response;
}

std::unique_ptr<RDHttpResponse> textAnswer(const std::string &text)
{
    auto response = std::make_unique<RDHttpTextResponse>();
    response->setText(text);
    return response;
}

std::unique_ptr<RDHttpResponse> fileResponse(const std::string &path)
{
    auto response = std::make_unique<RDHttpFileResponse>();
    response->setFile(path);
    return response;
}

// A missing key gives a null QString, so later isEmpty checks and toInt(&ok) treat it as absent.
QString queryValue(const RDHttpQuery &query, const char *key)
{
    const auto it = query.find(key);
    return it == query.end() ? QString() : QString::fromStdString(it->second);
}

// Case-insensitive, so "START" and "Stop" both match their operation.
bool equalsIgnoringCase(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Every refusal is logged at detail level 5, naming what was refused and why.
void logRefusal(const char *what, const std::string &detail)
{
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "%s refused: %s\n", what, detail.c_str());
}

} // namespace

// Both texts carry result -1; the call-report and file routes also send kUriNotSupport as a
// plain-text answer.
const char *const VelmarHttpRoutes::kUriNotSupport = "{\"result\":-1, \"reason\":\"uri not support\"}";
const char *const VelmarHttpRoutes::kSaveFailure = "{\"result\":-1, \"reason\":\"Save Failure\"}";

VelmarHttpRoutes::VelmarHttpRoutes(Velmar *velmar)
    : m_velmar(velmar)
{
}

// Without a server the upload folder is an empty string. The response is freed once sendResponse
// returns.
void VelmarHttpRoutes::handleRequest(RDHttpStreamServer *server, RDHttpConnection *connection,
                                     RDHttpBaseRequest *request)
{
    const std::string folder = server ? server->configure()->uploadPath : std::string();
    const std::unique_ptr<RDHttpResponse> response = answer(folder, connection->peerHost(), request);
    connection->sendResponse(response.get());
}

void VelmarHttpRoutes::handleActionRequest(RDHttpStreamServer *, RDHttpConnection *connection,
                                           RDHttpBaseRequest *request)
{
    connection->sendResponse(actionAnswer(request).get());
}

void VelmarHttpRoutes::handlePrayRequest(RDHttpStreamServer *, RDHttpConnection *connection,
                                         RDHttpBaseRequest *request)
{
    connection->sendResponse(prayAnswer(request).get());
}

std::unique_ptr<RDHttpResponse> VelmarHttpRoutes::answer(const std::string &uploadFolder,
                                                         const std::string &peerHost, RDHttpBaseRequest *request)
{
    // Routes are chosen on the target as received, by prefix, so "/actions"
    // and "/prayer" reach the same routes as "/action" and "/pray".
    const std::string &target = request->target();
    // "/action?zone=x" matches here with its query still attached. "/favicon.ico" is compared
    // whole, so "/favicon.ico?v=1" falls through to the file route.
    if (startsWith(target, "/action"))
        return actionAnswer(request);
    if (startsWith(target, "/pray"))
        return prayAnswer(request);
    if (strCaseCompare(target, "/favicon.ico") == 0) {
        const QString icon = QStringLiteral("%1/resources/icon.ico").arg(QCoreApplication::applicationDirPath());
        return fileResponse(icon.toStdString());
    }
    if (startsWith(target, "/fs/conference"))
        return conferenceAnswer(peerHost, request);
    return fileAnswer(uploadFolder, request);
}

// The checks run in a fixed order: API switch, zone syntax, zone existence, then not a prayer
// zone. Only after all four is the operation read, so a bad operation on a missing zone reports
// "zone not exists".
std::unique_ptr<RDHttpResponse> VelmarHttpRoutes::actionAnswer(RDHttpBaseRequest *request)
{
    const RDHttpQuery query = parseHttpQuery(request->target());
    const QString zone = queryValue(query, "zone");
    const QString operation = queryValue(query, "operation");

    if (!m_velmar->isApiEnabled())
        return jsonAnswer("{\"result\":\"error\", \"reason\":\"api not enable\"}");
    if (!VelmarDB::isValidConference(zone))
        return jsonAnswer("{\"result\":-1, \"reason\":\"invalid zone\"}");
    const RDGroup group = m_velmar->getGroupByConference(zone);
    // An id of 0 is how the zone cache reports that no zone has this conference.
    if (group.id == 0)
        return jsonAnswer("{\"result\":-1, \"reason\":\"zone not exists\"}");
    // Prayer zones follow the timetable only; other programs neither start
    // nor stop them.
    if (group.isPraySource())
        return jsonAnswer("{\"result\":-1, \"reason\":\"can not start pray zone manually\"}");

    if (equalsIgnoringCase(operation, "start")) {
        // The log record is written even when no switch manager instance exists. A stop writes no
        // record here and leaves any logging to Velmar::stopGroup.
        if (FSManager *manager = FSManager::instance())
            manager->startGroup(group, QString(), QString(), kNoPrayer, QStringLiteral("http"), QLatin1String(kFrom));
        Velmar::writeGroupLog(group, QStringLiteral("start"), group.source, QStringLiteral("http"));
        return jsonAnswer("{\"result\":\"ok\"}");
    }
    if (equalsIgnoringCase(operation, "stop")) {
        m_velmar->stopGroup(group, QStringLiteral("http"));
        return jsonAnswer("{\"result\":\"ok\"}");
    }
    return jsonAnswer("{\"result\":-1, \"reason\":\"invalid operation\"}");
}

std::unique_ptr<RDHttpResponse> VelmarHttpRoutes::prayAnswer(RDHttpBaseRequest *request)
{
    const RDHttpQuery query = parseHttpQuery(request->target());
    bool ok = false;
    // Parsed in base 10: "1" or "5" switches prayers on, while "0", a missing value or "abc"
    // switch them off, because ok is false when toInt fails.
    const int enable = queryValue(query, "enable").toInt(&ok, 10);
    RDConfigure conf;
    conf.setPrayEnable(ok && enable != 0 ? 1 : 0);
    // If the setting cannot be stored, the answer is kSaveFailure and the main window is not
    // reloaded.
    if (!conf.stored()) {
        // The switch stays as stored, and the screens with it.
        logRefusal("prayer switch", "the setting could not be stored");
        return jsonAnswer(kSaveFailure);
    }
    // The main window refreshes on its own thread; the hook re-posts there.
    Velmar::reloadHome();
    return jsonAnswer("{\"result\":\"ok\"}");
}

std::unique_ptr<RDHttpResponse> VelmarHttpRoutes::conferenceAnswer(const std::string &peerHost,
                                                                   RDHttpBaseRequest *request)
{
    // Only the switch on this host reports its calls. The route takes no
    // credentials and bypasses the API switch, so a report from any other
    // host would let the LAN hold zones open at will.
    if (!isLoopbackHost(peerHost)) {
        logRefusal("call report", "peer " + peerHost + " is not local");
        return textAnswer(kUriNotSupport);
    }

    // A GET carries its fields in the target's query. Any other method carries them in the body,
    // for example a POST body "type=external&number=100&conference=801".
    const bool isGet = strCaseCompare(request->method(), "GET") == 0;
    const RDHttpQuery query = parseHttpQuery(isGet ? request->target() : request->readBody());
    const QString type = queryValue(query, "type");
    const QString number = queryValue(query, "number");
    const QString caller = queryValue(query, "caller");
    const QString conference = queryValue(query, "conference");

    // Ignored reports still answer "Success", so the switch never sees an error from this route.
    if (conference.isEmpty())
        return textAnswer("Success");

    // For an external call the calling party is the trunk number, passed as the third argument to
    // startGroup. An internal call passes the caller as the second argument instead.
    const bool external = equalsIgnoringCase(type, "external");
    // The conference ends when its calling leg hangs up; without a caller
    // there is no leg to watch, and the zone would stay held for ever.
    const QString &party = external ? number : caller;
    if (party.isEmpty()) {
        logRefusal("call report", "no calling number for conference " + conference.toStdString());
        return textAnswer("Success");
    }

    // Unknown conferences are acknowledged and dropped like empty ones.
    const RDGroup group = m_velmar->getGroupByConference(conference);
    if (group.id == 0)
        return textAnswer("Success");

    FSManager *manager = FSManager::instance();
    if (external) {
        if (manager)
            manager->startGroup(group, QString(), number, kNoPrayer, QStringLiteral("sipTrunk"), QLatin1String(kFrom));
        Velmar::writeGroupLog(group, QStringLiteral("start"), QStringLiteral("sip trunk"),
                              QStringLiteral("call conference"));
    } else {
        if (manager)
            manager->startGroup(group, caller, QString(), kNoPrayer, QStringLiteral("call conference"),
                                QLatin1String(kFrom));
        Velmar::writeGroupLog(group, QStringLiteral("start"), QStringLiteral("call conference"),
                              QStringLiteral("call conference"));
    }
    return textAnswer("Success");
}

std::unique_ptr<RDHttpResponse> VelmarHttpRoutes::fileAnswer(const std::string &uploadFolder,
                                                             RDHttpBaseRequest *request)
{
    // Everything a request names must stay inside the upload folder: ".."
    // (plain or percent-encoded), NUL bytes and links leading out are refused
    // like a missing file, so the databases beside the folder never leak.
    std::string path;
    // On success, path holds the resolved file inside the folder; a refused target is answered
    // exactly like a missing file.
    if (!httpResolvePathInFolder(uploadFolder, request->target(), path)) {
        logRefusal("file request", request->target());
        return textAnswer(kUriNotSupport);
    }
    bool isDirectory = false;
    if (!pathExists(path, isDirectory))
        return textAnswer(kUriNotSupport);
    // A directory gets an index page only while the API is enabled; otherwise its path goes to the
    // file response like any file.
    if (isDirectory && m_velmar->isApiEnabled())
        return textAnswer(httpDirectoryIndexPage(path));
    return fileResponse(path);
}

bool VelmarHttpRoutes::isLoopbackHost(const std::string &host)
{
    in_addr v4 {};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}
