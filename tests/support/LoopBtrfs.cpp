/*
 * Makes, fills and tears down a loop-mounted btrfs image, running the system tools through
 * QProcess with time limits. make checks root, /dev/loop-control and the tools in that order,
 * keeping the first lack in m_missing. It then makes a temporary folder, a sparse image, formats
 * it, attaches it and mounts it. Each member is set only once its step succeeded, so tearDown
 * undoes just those steps, in reverse: unmount, detach, remove. fill and takesFourKiB work on any
 * folder, using raw POSIX writes of random bytes.
 */
#include "LoopBtrfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace PaTest {

namespace {

// The system's tools live in sbin, which a login of another user may not
// have on its PATH.
QString findTool(const QString &name)
{
    // PATH is tried first, then the fixed sbin and bin folders.
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                      QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found;
}

// Writes `bytes` fresh random bytes at the end of the open file `fd` in
// pieces of `piece`; the bytes written before the disk refused.
qint64 writeFresh(int fd, qint64 bytes, qint64 piece)
{
    // piece / 4 words of 4 bytes each hold exactly piece bytes; both callers pass multiples of 4
    // (4096 or 1 MiB).
    std::vector<quint32> chunk(size_t(piece / 4));
    qint64 written = 0;
    while (written < bytes) {
        QRandomGenerator::global()->fillRange(chunk.data(), qsizetype(chunk.size()));
        // A short write still counts its bytes. A result of 0 or -1, such as ENOSPC or EFBIG, ends
        // the loop.
        const ssize_t n = ::write(fd, chunk.data(), size_t(piece));
        if (n <= 0)
            break;
        written += n;
    }
    return written;
}

} // namespace

LoopBtrfs::LoopBtrfs(qint64 bytes, const QString &mountOptions)
{
    make(bytes, mountOptions);
}

LoopBtrfs::~LoopBtrfs()
{
    tearDown();
}

bool LoopBtrfs::run(const QString &program, const QStringList &arguments, QString *output, int timeoutMs)
{
    QProcess process;
    // Merged channels, so output holds the tool's error text as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        if (output)
            *output = process.errorString();
        return false;
    }
    const bool ended = process.waitForFinished(timeoutMs);
    if (!ended) {
        // A tool that hangs is killed and given 5 s to go, so each call stays bounded.
        process.kill();
        process.waitForFinished(5000);
    }
    if (output) {
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
        if (!ended)
            *output += QStringLiteral(" (did not end within %1 ms)").arg(timeoutMs);
    }
    // Success needs the tool to have ended by itself, exited normally and returned code 0.
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void LoopBtrfs::make(qint64 bytes, const QString &mountOptions)
{
    if (::geteuid() != 0) {
        m_missing = QStringLiteral("mounting a loop image needs root");
    } else if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
        m_missing = QStringLiteral("no loop device here (/dev/loop-control is missing)");
    } else {
        for (const char *tool : {"mkfs.btrfs", "losetup", "mount", "umount"}) {
            if (findTool(QLatin1String(tool)).isEmpty()) {
                m_missing = QStringLiteral("%1 is not installed (btrfs-progs, util-linux)").arg(QLatin1String(tool));
                break;
            }
        }
    }
    // A lack is also copied to m_error, so error() gives the cause whatever it is.
    if (!m_missing.isEmpty()) {
        m_error = m_missing;
        return;
    }

    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/pa-btrfs-XXXXXX"));
    // mkdtemp replaces XXXXXX in place, so pattern then holds the new folder's name.
    if (!::mkdtemp(pattern.data())) {
        m_error = QStringLiteral("cannot make a temporary folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_folder = QFile::decodeName(pattern);
    m_image = m_folder + QStringLiteral("/disk.img");
    const QString mountPoint = m_folder + QStringLiteral("/mnt");
    QFile image(m_image);
    // Resizing the new, empty file extends it without writing its bytes, giving an image of the
    // requested size.
    if (!QDir().mkpath(mountPoint) || !image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
        m_error = QStringLiteral("cannot make the image %1: %2").arg(m_image, image.errorString());
        return;
    }
    image.close();

    QString output;
    // -q is quiet, -M is mixed data and metadata, and -f formats even over an existing signature.
    if (!run(findTool(QStringLiteral("mkfs.btrfs")), {QStringLiteral("-q"), QStringLiteral("-M"), QStringLiteral("-f"),
                                                      m_image},
             &output)) {
        m_error = QStringLiteral("mkfs.btrfs failed: ") + output;
        return;
    }
    if (!run(findTool(QStringLiteral("losetup")), {QStringLiteral("--find"), QStringLiteral("--show"), m_image},
             &output)) {
        // A container without loop devices of its own, or all of them taken.
        m_missing = QStringLiteral("no loop device could be attached: ") + output;
        m_error = m_missing;
        return;
    }
    // --show prints the device attached; the last line is taken in case other lines come before
    // it.
    m_device = output.section(QLatin1Char('\n'), -1).trimmed();
    QStringList arguments{QStringLiteral("-t"), QStringLiteral("btrfs")};
    if (!mountOptions.isEmpty())
        arguments << QStringLiteral("-o") << mountOptions;
    arguments << m_device << mountPoint;
    if (!run(findTool(QStringLiteral("mount")), arguments, &output)) {
        // Only a missing btrfs counts as a lack of the machine; any other mount failure is just an
        // error.
        if (output.contains(QLatin1String("unknown filesystem type")))
            m_missing = QStringLiteral("the kernel has no btrfs: ") + output;
        m_error = QStringLiteral("mount failed: ") + output;
        return;
    }
    // Set only now, so isValid() is true only after a successful mount.
    m_mounted = mountPoint;
}

void LoopBtrfs::tearDown()
{
    QString output;
    if (!m_mounted.isEmpty()) {
        // A process the test started may hold a file open for a moment
        // after it ended; after 10 s the mount is taken off lazily.
        QElapsedTimer waited;
        waited.start();
        bool unmounted = false;
        // Each try is bounded at 10 s, and retries stop once 10 s have passed in all, before the
        // lazy unmount is tried.
        while (!(unmounted = run(findTool(QStringLiteral("umount")), {m_mounted}, &output, 10000))
               && waited.elapsed() < 10000)
            QThread::msleep(100);
        // umount -l detaches the mount at once and frees it when its last user lets go.
        if (!unmounted && !run(findTool(QStringLiteral("umount")), {QStringLiteral("-l"), m_mounted}, &output, 10000))
            qWarning("cannot unmount %s: %s", qPrintable(m_mounted), qPrintable(output));
        m_mounted.clear();
    }
    if (!m_device.isEmpty()) {
        QElapsedTimer waited;
        waited.start();
        while (!run(findTool(QStringLiteral("losetup")), {QStringLiteral("-d"), m_device}, &output, 10000)) {
            if (waited.elapsed() >= 10000) {
                qWarning("cannot detach %s: %s", qPrintable(m_device), qPrintable(output));
                break;
            }
            QThread::msleep(100);
        }
        m_device.clear();
    }
    if (!m_folder.isEmpty()) {
        QFile::remove(m_image);
        QDir(m_folder).rmdir(QStringLiteral("mnt"));
        QDir().rmdir(m_folder);
        m_folder.clear();
    }
}

bool LoopBtrfs::takesFourKiB(const QString &folder)
{
    // The pid in the name keeps two processes probing one folder from sharing the file.
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.probe-%1").arg(::getpid()));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The fsync makes btrfs find real room for the block; a write alone may only land in the
    // cache.
    const bool taken = writeFresh(fd, 4096, 4096) == 4096 && ::fsync(fd) == 0;
    ::close(fd);
    ::unlink(probe.constData());
    return taken;
}

bool LoopBtrfs::fill(const QString &where, QString *error, QStringList *written, const QString &prefix)
{
    QStringList files;
    // A file system that compresses or commits late may find room again
    // after a sync: a round writes until refused, and the next one starts
    // after the sync, until a 4 KiB write is refused at once.
    for (int round = 0; round < 50; ++round) {
        // Tested first in every round, so a disk that already refuses returns true with no files
        // made.
        if (!takesFourKiB(where)) {
            if (written)
                *written = files;
            return true;
        }
        // With prefix "filler", round 3 writes "<where>/filler-3".
        const QString path = where + QStringLiteral("/%1-%2").arg(prefix).arg(round);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            files << path;
            // A 1 TiB bound means "until refused". The large pieces go first, then 4 KiB pieces
            // use the last room that a 1 MiB write could not.
            writeFresh(fd, qint64(1) << 40, 1024 * 1024);
            writeFresh(fd, qint64(1) << 40, 4096);
            ::fsync(fd);
            ::close(fd);
        }
        ::sync();
    }
    if (error)
        *error = QStringLiteral("%1 still takes 4 KiB after %2 files written to fill it").arg(where).arg(files.size());
    // On failure the files are removed so the disk gets its room back; written is left unchanged.
    for (const QString &file : files)
        QFile::remove(file);
    return false;
}

} // namespace PaTest
