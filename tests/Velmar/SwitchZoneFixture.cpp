/*
 * Test fixture that checks for sipp, serves the program's HTTP API on one free loopback port (the
 * same port the switch's call scripts report to), and offers helpers to send "/action" requests,
 * store numbered speaker devices and build a "Hall" zone over them.
 */
#include "SwitchZoneFixture.h"

#include "HallZone.h"
#include "HttpTestClient.h"
#include "RDConfigure.h"
#include "RDDevice.h"
#include "TestSupport.h"
#include "Velmar.h"

#include <QStandardPaths>

void SwitchZoneFixture::SetUp()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty())
        PA_MISSING_TOOL() << "sipp is not installed";
    m_port = freeLoopbackPort();
    // The switch's call scripts report to the program's HTTP server.
    m_switchReportPort = m_port;
    VelmarFixture::SetUp();
}

void SwitchZoneFixture::configure()
{
    RDConfigure conf;
    conf.setHttpServerPort(m_port);
    conf.setHttpApiEnable(true);
}

std::string SwitchZoneFixture::action(const std::string &query)
{
    std::string body;
    // A failed request is only recorded as a failure, so the body returned may be empty.
    EXPECT_TRUE(httpGet(m_port, "/action?" + query, body)) << query;
    return body;
}

void SwitchZoneFixture::addDevices(const QStringList &numbers, QStringList &ids)
{
    for (const QString &number : numbers) {
        RDDevice d;
        d.name = QStringLiteral("Speaker ") + number;
        d.number = number;
        d.password = passwordOf(number);
        const int id = m_velmar->addDevice(d);
        // A failed ASSERT leaves only addDevices, so `ids` keeps the ids of the devices stored
        // before the failure.
        ASSERT_GT(id, 0);
        ids << QString::number(id);
    }
}

RDGroup SwitchZoneFixture::hallZone(const QStringList &ids, const QString &medium)
{
    return PaTest::hallZone(ids, medium);
}
