#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// SQLite files damaged the ways a failing disk or a stray write damages
// them: pure byte work, so any test can make them without a connection.
namespace PaTest {

// `size` pseudo-random bytes (the same for the same seed).
inline QByteArray randomBytes(int size, quint32 seed = 38)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// The page size recorded in an SQLite file's header; 0 when the bytes are
// too short to hold one.
inline int sqlitePageSize(const QByteArray &file)
{
    if (file.size() < 100)
        return 0;
    const int size = (uchar(file.at(16)) << 8) | uchar(file.at(17));
    return size == 1 ? 65536 : size;
}

// The file with one page of a table's b-tree other than page 1 overwritten
// by random bytes: the first interior page of a table when a table is large
// enough to have one, else the first leaf page of a table. The schema on
// page 1 stays readable, and so do the tables on other pages. Empty when
// the file holds no such page.
inline QByteArray withTablePageOverwritten(const QByteArray &file)
{
    const int pageSize = sqlitePageSize(file);
    if (pageSize <= 0)
        return QByteArray();
    const int pages = file.size() / pageSize;
    // The first byte of a b-tree page tells its kind.
    const char kinds[] = {0x05 /* table interior */, 0x0d /* table leaf */};
    for (const char kind : kinds) {
        for (int page = 1; page < pages; ++page) {
            if (file.at(page * pageSize) != kind)
                continue;
            QByteArray damaged = file;
            damaged.replace(page * pageSize, pageSize, randomBytes(pageSize));
            return damaged;
        }
    }
    return QByteArray();
}

} // namespace PaTest
