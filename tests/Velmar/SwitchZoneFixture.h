#pragma once

#include "RDGroup.h"
#include "VelmarFixture.h"

#include <QString>
#include <QStringList>

#include <string>

// The back end with its HTTP API on a port of its own, which the switch's
// call scripts report to, for tests that start zones over "/action" and
// have SIPp play the zones' devices. A test is skipped without sipp.
class SwitchZoneFixture : public VelmarFixture
{
protected:
    void SetUp() override;
    void configure() override;

    // The answer's body to "/action?`query`", which must be answered.
    std::string action(const std::string &query);

    // The password a device of addDevices() has.
    static QString passwordOf(const QString &number) { return QStringLiteral("s3cret") + number; }
    // Stores a device "Speaker <number>" for each of `numbers`, adding its id
    // to `ids`.
    void addDevices(const QStringList &numbers, QStringList &ids);
    // Zone "Hall" on 3001 at priority 3 over the devices `ids`, whose source
    // is `medium` (a media file list); not yet stored.
    static RDGroup hallZone(const QStringList &ids, const QString &medium);

    // The program's HTTP server.
    int m_port = 0;
};
