// Requests on the program's HTTP port through the central object's routes,
// as the server hands them on once their head is read: zone control
// ("/action"), the prayer switch ("/pray"), the switch's call reports
// ("/fs/conference", from loopback or from another host), the icon and the
// upload folder. Every request gets exactly one answer, and a file answer
// never names a file outside the upload folder.
//
// Input: a byte choosing the peer's address, then the request head.
#include "FSManager.h"
#include "PALogDB.h"
#include "PASipManager.h"
#include "RDConfigure.h"
#include "RDHttpBaseRequest.h"
#include "RDHttpFileResponse.h"
#include "RDHttpResponse.h"
#include "TestPorts.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"
#include "VelmarHttpRoutes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *const kPeers[] = {"127.0.0.1", "192.0.2.7", "::1", "::ffff:10.0.0.1"};
constexpr int kAgentRtpPorts = 20;

struct Program
{
    QTemporaryDir data;
    std::string upload;
    QString uploadCanonical;
    VelmarHttpRoutes *routes = nullptr;
};

RDGroup zone(const QString &conference, const QString &source)
{
    RDGroup g;
    g.conference = conference;
    g.name = QStringLiteral("zone ") + conference;
    g.source = source;
    return g;
}

Program *start()
{
    auto *p = new Program;
    VDB::setDataDir(p->data.path());
    {
        VelmarDB db(true);
        db.checkUpgrade();
        db.insertGroup(zone(QStringLiteral("3001"), QStringLiteral("media")));
        db.insertGroup(zone(QStringLiteral("3002"), QStringLiteral("pray")));
        db.setConfig(QStringLiteral("http api enable"), QStringLiteral("true"));
        PALogDB log(true);
        log.checkUpgrade();
    }
    // Files beside the upload folder that must never be served.
    QDir(p->data.path()).mkpath(QStringLiteral("upload/sub"));
    QFile secret(p->data.filePath(QStringLiteral("secret.txt")));
    if (secret.open(QIODevice::WriteOnly))
        secret.write("not for the network");
    QFile shared(p->data.filePath(QStringLiteral("upload/sub/a.txt")));
    if (shared.open(QIODevice::WriteOnly))
        shared.write("shared");
    p->upload = p->data.filePath(QStringLiteral("upload")).toStdString();
    p->uploadCanonical = QFileInfo(QString::fromStdString(p->upload)).canonicalFilePath();
    // The switch manager and the SIP layer exist but the switch is never
    // started: zone starts are recorded and nothing is dialled. The agent's
    // ports are the session's own.
    const int agentRtp = PaTest::TestPorts::take(kAgentRtpPorts, 2);
    PASipManager::createInstance(QStringLiteral("127.0.0.1"), PaTest::TestPorts::take(), agentRtp,
                                 QStringLiteral("127.0.0.1"), kAgentRtpPorts);
    FSManager::createInstance();
    if (!Velmar::createInstance()) {
        std::fprintf(stderr, "fuzz_http_routes: the central object did not start\n");
        std::abort();
    }
    p->routes = new VelmarHttpRoutes(Velmar::instance());
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_http_routes";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static Program *program = start();
    (void)app;
    if (size < 1)
        return 0;
    const std::string peer = kPeers[data[0] % 4];
    RDHttpBaseRequest request;
    if (!request.parse(std::string(reinterpret_cast<const char *>(data + 1), size - 1)))
        return 0;
    std::unique_ptr<RDHttpResponse> answer = program->routes->answer(program->upload, peer, &request);
    if (!answer)
        std::abort(); // every request is answered
    if (auto *file = dynamic_cast<RDHttpFileResponse *>(answer.get())) {
        // The program's icon is the one file served from outside the upload
        // folder (it need not exist beside this binary).
        const QString path = QString::fromStdString(file->filePath());
        if (!path.endsWith(QStringLiteral("/resources/icon.ico"))) {
            const QString served = QFileInfo(path).canonicalFilePath();
            const bool inside = !served.isEmpty() && (served == program->uploadCanonical ||
                                                      served.startsWith(program->uploadCanonical + QLatin1Char('/')));
            if (!inside)
                std::abort();
        }
    }
    return 0;
}
