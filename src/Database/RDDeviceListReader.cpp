/*
 * Turns device-list files into devices. readFile cuts a file into numbered lines and hands each to
 * takeLine, which decodes, splits and checks it. The accepted devices and the numbers already
 * taken build up over every file one reader reads.
 */
#include "RDDeviceListReader.h"

#include "RDLocalize.h"

#include <QFile>
#include <QTextCodec>

#include <algorithm>

namespace {

bool hasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

void RDDeviceListReader::refuse(int line, const QString &reason)
{
    m_refused.append(QStringLiteral("%1 %2: %3").arg(RDLocalize::text(QStringLiteral("line"))).arg(line).arg(reason));
}

bool RDDeviceListReader::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    int line = 0;
    while (line < kMaxLines && !file.atEnd()) {
        ++line;
        // readLine stops after at most kMaxLineBytes bytes, so a chunk without its line end is a
        // line cut short unless the file ends there.
        QByteArray bytes = file.readLine(kMaxLineBytes + 1);
        if (bytes.endsWith('\n') || file.atEnd()) {
            takeLine(line, bytes);
            continue;
        }
        // Longer than a line may be: the rest up to its end goes with it,
        // never read as a line of its own.
        char c = 0;
        // Only the counter's one step covers the whole long line, so later line numbers stay
        // right.
        while (file.getChar(&c) && c != '\n') {
        }
        refuse(line, RDLocalize::text(QStringLiteral("line too long")));
    }
    // Lines past the thousandth get a single refusal, numbered 1001.
    if (!file.atEnd())
        refuse(line + 1, RDLocalize::text(QStringLiteral("not read, a file holds at most 1000 lines")));
    return true;
}

void RDDeviceListReader::takeLine(int line, const QByteArray &bytes)
{
    // Blank lines are skipped without a refusal but still count for numbering.
    if (bytes.trimmed().isEmpty())
        return;
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        refuse(line, RDLocalize::text(QStringLiteral("not UTF-8 text")));
        return;
    }
    // Parts after the third are ignored: "Hall;6001;pw;x" is accepted.
    const QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() < 3) {
        refuse(line, RDLocalize::text(QStringLiteral("not name;number;password")));
        return;
    }
    RDDevice device;
    // trimmed() also strips a "\r\n" line end before the control check.
    device.name = parts[0].trimmed();
    device.number = parts[1].trimmed();
    device.password = parts[2].trimmed();
    if (hasControl(device.name) || hasControl(device.number) || hasControl(device.password)) {
        refuse(line, RDLocalize::text(QStringLiteral("control characters")));
        return;
    }
    if (!RDDevice::isDeviceNumber(device.number)) {
        refuse(line, RDLocalize::text(QStringLiteral("SIP number is between 6000 and 6999")));
        return;
    }
    if (device.password.isEmpty() || device.password.size() > kMaxPassword) {
        refuse(line, RDLocalize::text(QStringLiteral("password of 1 to 10 characters")));
        return;
    }
    if (device.name.size() > kMaxName) {
        refuse(line, RDLocalize::text(QStringLiteral("name longer than 20 characters")));
        return;
    }
    // Checked across every file this reader read; the first line with a number keeps it.
    if (m_numbers.contains(device.number)) {
        refuse(line, QStringLiteral("%1 %2").arg(device.number, RDLocalize::text(QStringLiteral("read before"))));
        return;
    }
    // ";6001;pw" gets the name "6001".
    if (device.name.isEmpty())
        device.name = device.number;
    m_numbers.insert(device.number);
    m_devices.append(device);
}
