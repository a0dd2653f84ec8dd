#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace PaTest {

// A btrfs file system of the test's own: a sparse image file in the
// temporary folder, made with `mkfs.btrfs -M` (data and metadata share their
// blocks, as a small disk needs), attached to a free loop device and mounted
// on a temporary folder. The destructor unmounts it, detaches the device and
// removes the image; every step is bounded in time.
//
// It needs root, a loop device and btrfs-progs. Without one of them the disk
// is not made and missingTool() says which; a test then skips with that
// reason, and under CI=true fails (TestSupport.h):
//     PaTest::LoopBtrfs disk;
//     PA_ASSERT_DISK_MADE(disk);
class LoopBtrfs
{
public:
    // `bytes`: the image's size. `mountOptions`: a comma-separated list given
    // to mount (for one, "compress-force=zstd").
    explicit LoopBtrfs(qint64 bytes = 256 * 1024 * 1024, const QString &mountOptions = QString());
    ~LoopBtrfs();
    LoopBtrfs(const LoopBtrfs &) = delete;
    LoopBtrfs &operator=(const LoopBtrfs &) = delete;

    // Mounted and ready.
    bool isValid() const { return !m_mounted.isEmpty(); }
    // What this machine lacks for the disk: no root, no loop device, a tool
    // of btrfs-progs or util-linux, btrfs in the kernel. Empty when nothing.
    QString missingTool() const { return m_missing; }
    // Why it could not be made, whatever the cause; empty when it was.
    QString error() const { return m_error; }
    // The folder it is mounted on.
    QString path() const { return m_mounted; }
    QString device() const { return m_device; }

    // Fills the disk under `folder` to its last block with files of fresh
    // random bytes (that no compression shrinks) named `prefix`-N there:
    // writes in large pieces until the disk refuses one, then in 4 KiB
    // pieces, syncs, and goes on until a 4 KiB write into a new file is
    // refused at once. `written` (optional) gets the files made, for room to
    // be given back later. False with `error` set when the disk would not
    // fill. Any process may fill a disk it did not make.
    static bool fill(const QString &folder, QString *error = nullptr, QStringList *written = nullptr,
                     const QString &prefix = QStringLiteral("filler"));
    // Whether one more 4 KiB of fresh bytes can be written (and synced) in
    // `folder` now; the probe file is removed again.
    static bool takesFourKiB(const QString &folder);

    // Runs one of the disk's tools; false when it failed or did not end
    // within `timeoutMs`, with `output` holding what it said.
    static bool run(const QString &program, const QStringList &arguments, QString *output, int timeoutMs = 60000);

private:
    void make(qint64 bytes, const QString &mountOptions);
    void tearDown();

    QString m_folder;  // holds the image and the mount point
    QString m_image;
    QString m_device;
    QString m_mounted;
    QString m_missing;
    QString m_error;
};

} // namespace PaTest
