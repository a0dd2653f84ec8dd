// A device-list file the operator imports: any bytes, read line by line as
// the import does (from a real file, so line cuts and the line cap are the
// import's own). Every device taken must be one the device forms would have
// taken, with no number twice; every other line is refused with a reason.
#include "RDDevice.h"
#include "RDDeviceListReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *dir = new QTemporaryDir;
    const QString path = dir->filePath(QStringLiteral("devices.txt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    RDDeviceListReader reader;
    if (!reader.readFile(path))
        std::abort();
    QSet<QString> numbers;
    for (const RDDevice &d : reader.devices()) {
        if (!RDDevice::isDeviceNumber(d.number) || d.password.isEmpty() ||
            d.password.size() > RDDeviceListReader::kMaxPassword || d.name.isEmpty() ||
            d.name.size() > RDDeviceListReader::kMaxName || numbers.contains(d.number))
            std::abort();
        numbers.insert(d.number);
    }
    if (reader.devices().size() + reader.refusedLines().size() > RDDeviceListReader::kMaxLines + 1)
        std::abort(); // at most one refusal past the line cap
    return 0;
}
