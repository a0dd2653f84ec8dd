/*
 * Builds a device from its table row plus a status text, and answers status and number questions;
 * status texts compare without regard to case.
 */
#include "RDDevice.h"

RDDevice::RDDevice(const RDDeviceInfo &info, const QString &status)
    : RDDeviceInfo(info)
{
    this->status = status;
}

bool RDDevice::isOnline() const
{
    return status.compare(QLatin1String("online"), Qt::CaseInsensitive) == 0;
}

bool RDDevice::isCalling() const
{
    return status.compare(QLatin1String("calling"), Qt::CaseInsensitive) == 0;
}

bool RDDevice::isDeviceNumber(const QString &number)
{
    bool ok = false;
    const int value = number.toInt(&ok);
    // The length check rejects texts such as "+6000" that toInt still reads as a number.
    return number.size() == 4 && ok && value >= 6000 && value <= 6999;
}
