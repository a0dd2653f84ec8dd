#pragma once

#include "RDGroup.h"

#include <QLatin1Char>
#include <QString>
#include <QStringList>

namespace PaTest {

// Zone "Hall" on 3001 at priority 3 over the devices `ids`, whose source is
// `medium` (a media file list); not yet stored.
inline RDGroup hallZone(const QStringList &ids, const QString &medium)
{
    RDGroup group;
    group.name = QStringLiteral("Hall");
    group.conference = QStringLiteral("3001");
    group.source = QStringLiteral("media");
    group.medium = medium;
    group.devices = ids.join(QLatin1Char(';'));
    group.priority = 3;
    return group;
}

} // namespace PaTest
