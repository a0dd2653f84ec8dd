#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <gtest/gtest.h>

#include <sys/stat.h>

// Files laid out with holes, and what a file takes on its disk: for the
// tests of the rooms kept for a start on a full disk.
namespace PaTest {

// `size` bytes of a fresh random stream: data no file system compresses.
inline QByteArray freshBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator::global()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return bytes;
}

// `written` bytes at the start, then holes up to `length`.
inline void laySparse(const QString &path, const QByteArray &written, qint64 length)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(written), written.size());
    ASSERT_TRUE(file.resize(length));
}

// What the file takes on its disk, as the system counts it; -1 when it
// cannot be read.
inline qint64 bytesOnDisk(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace PaTest
