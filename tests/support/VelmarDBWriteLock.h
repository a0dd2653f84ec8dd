#pragma once

#include <QString>

// Holds the write lock of the application database from a connection of its
// own, as another program would, for as long as it lives: the program's
// writes fail (a full disk refuses them the same way) while its reads go on.
// The program's connections are opened again with a short busy timeout, so
// that a write gives up on the lock within a fraction of a second; the
// timeout is put back when the lock goes.
class VelmarDBWriteLock
{
public:
    VelmarDBWriteLock();
    ~VelmarDBWriteLock();

    VelmarDBWriteLock(const VelmarDBWriteLock &) = delete;
    VelmarDBWriteLock &operator=(const VelmarDBWriteLock &) = delete;

    // Whether the lock is held.
    bool isHeld() const { return m_held; }

private:
    QString m_connection;
    int m_oldTimeout = 0;
    bool m_held = false;
};
