#pragma once

#include "RDDevice.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// Reads new devices from device-list files, one "name;number;password" a
// line. Lines that are not a device are refused with their line number and
// the reason: a line over 1023 bytes, one that is not UTF-8 or holds control
// characters, fewer than three parts, a number that is not 6000..6999, an
// empty or over-long password, an over-long name, a number read before.
// A file is read up to its first 1000 lines. Stores nothing.
class RDDeviceListReader
{
public:
    static const int kMaxLines = 1000;
    static const int kMaxLineBytes = 1023;
    // Names and passwords as long as the add and modify forms let them be.
    static const int kMaxName = 20;
    static const int kMaxPassword = 10;

    // Appends the devices of one file; false when it cannot be opened.
    bool readFile(const QString &path);
    // One line as read from a file (with or without its line end).
    void takeLine(int line, const QByteArray &bytes);

    const QVector<RDDevice> &devices() const { return m_devices; }
    // "line n: reason" for each refused line, in order.
    const QStringList &refusedLines() const { return m_refused; }

private:
    void refuse(int line, const QString &reason);

    QVector<RDDevice> m_devices;
    QSet<QString> m_numbers;
    QStringList m_refused;
};
