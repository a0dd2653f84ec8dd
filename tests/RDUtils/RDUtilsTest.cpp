/*
 * Checks the text, file, QR-code, network-adapter and autostart helpers by calling each with
 * chosen inputs and comparing what comes back. Most tests are tables of input and expected output.
 * The file and autostart tests work inside a temporary folder, and a fixture points the autostart
 * folder there. One test forks a child so that a file size limit does not touch this process.
 */
#include "PlatformAutostart.h"
#include "FileWritesRefused.h"
#include "RDNetworkAdapter.h"
#include "RDUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qrencode.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(RDUtilsText, FormatDuration)
{
    // The table fixes the format. Below an hour the result is minutes and seconds with fractions
    // cut off, so 59.99 gives 00:59. 3600 still gives 60:00, and only above that do hours appear.
    // Hours are not capped at 24. NaN, infinities and 1e300 all give 00:00.
    const struct
    {
        double in;
        const char *out;
    } cases[] = {{0, "00:00"},          {59.99, "00:59"},          {3599.9, "59:59"},   {3600, "60:00"},
                 {3601, "01:00:01"},    {86399, "23:59:59"},      {360000, "100:00:00"},
                 // A broken media file can report no usable length at all.
                 {std::nan(""), "00:00"}, {HUGE_VAL, "00:00"}, {-HUGE_VAL, "00:00"}, {1e300, "00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(formatDuration(c.in), QString(c.out)) << c.in;
}

TEST(RDUtilsText, FileBaseNameAndSuffix)
{
    // Both slash kinds count as separators. Only the text after the last dot is cut. A name that
    // ends in a dot or in a separator comes back whole, and a name that starts with its only dot
    // gives an empty base.
    const struct
    {
        const char *path, *base;
    } bases[] = {{"C:\\music/a.b\\song.mp3", "song"}, {"dir/", "dir/"},     {"archive.tar.gz", "archive.tar"},
                 {".profile", ""},                     {"name.", "name."},   {"", ""},
                 {"/x/y/plain", "plain"}};
    for (const auto &c : bases)
        EXPECT_EQ(fileBaseName(c.path), QString(c.base)) << c.path;

    // When no suffix follows the last dot, as in "name." and "noext", the whole name is returned.
    const struct
    {
        const char *name, *suffix;
    } suffixes[] = {{"a.mp3", "mp3"}, {"a.tar.gz", "gz"}, {"name.", "name."}, {"noext", "noext"}, {".wav", "wav"}};
    for (const auto &c : suffixes)
        EXPECT_EQ(fileSuffix(c.name), QString(c.suffix)) << c.name;
}

TEST(RDUtilsText, IpTextHelpers)
{
    const struct
    {
        const char *text;
        // The cases require IPv4 only: a port after a colon is accepted, while IPv6, an octet over
        // 255, empty text and host names are rejected.
        bool valid;
    } cases[] = {{"192.168.1.10", true}, {"192.168.1.10:5060", true}, {"fe80::1", false},
                 {"300.1.1.1", false},   {"", false},                  {"host.example", false}};
    for (const auto &c : cases)
        EXPECT_EQ(isValidIpAddress(c.text), c.valid) << c.text;

    // Whatever the non-ASCII separators in the input are, the expected result uses only ASCII dots
    // and a colon.
    EXPECT_EQ(normalizeIpText(QString::fromUtf8("192\xe3\x80\x82" "168\xe3\x80\x82" "1\xe3\x80\x82" "2\xef\xbc\x9a" "80")),
              QString("192.168.1.2:80"));
    EXPECT_FALSE(hasNonAscii("C:/Program Files/app"));
    EXPECT_TRUE(hasNonAscii(QString::fromUtf8("/opt/\xe7\xa8\x8b\xe5\xba\x8f")));
}

TEST(RDUtilsFiles, ReadWriteCopyRemoveMakeDir)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.bin"), b = dir.filePath("b.bin");
    // The embedded NUL and the explicit length of 7 check that data is written and read as bytes,
    // not as a C string.
    const QByteArray data("one\0two", 7);
    EXPECT_TRUE(writeFile(a, data));
    EXPECT_EQ(readFile(a), data);
    EXPECT_TRUE(writeFile(a, "x")); // truncates
    EXPECT_EQ(readFile(a), QByteArray("x"));
    // Writing to a folder path must fail, not create something inside it.
    EXPECT_FALSE(writeFile(dir.path(), "x")); // a folder
    EXPECT_TRUE(readFile(dir.filePath("missing")).isEmpty());

    ASSERT_TRUE(writeFile(b, "keep"));
    // copyFile leaves an existing destination as it was; only a new file gets the copy.
    copyFile(a, b); // an existing destination is left alone
    EXPECT_EQ(readFile(b), QByteArray("keep"));
    copyFile(a, dir.filePath("c.bin"));
    EXPECT_EQ(readFile(dir.filePath("c.bin")), QByteArray("x"));

    EXPECT_TRUE(removeFile(b));
    EXPECT_FALSE(removeFile(b));
    EXPECT_TRUE(makeDir(dir.filePath("sub")));
    // makeDir on a folder that already exists counts as success, but it does not create missing
    // parents.
    EXPECT_TRUE(makeDir(dir.filePath("sub")));
    EXPECT_FALSE(makeDir(dir.filePath("no/such/parent")));
}

TEST(RDUtilsFiles, ShortWriteIsAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("limited.bin");
    // In a child: the file size limit would hit anything else this process writes.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // SIGXFSZ is ignored so that the limited write returns an error instead of killing the child.
    // _exit ends the child without running this process's exit handlers. The exit status is 0 when
    // writeFile reported failure and 1 when it claimed success.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {10, 10};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const bool ok = writeFile(path, QByteArray(100, 'x'));
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writeFile reported a truncated file as written";
    // The 10 bytes the limit allowed stay on disk, so the parent tells a short write from no
    // write.
    EXPECT_EQ(QFileInfo(path).size(), 10);
}

TEST(RDUtilsQr, ModulesMatchTheEncoderAndAreCentred)
{
    const QString text = QStringLiteral("VELMAR-CODE-0123456789");
    QRcode *code = QRcode_encodeString(text.toUtf8().constData(), 2, QR_ECLEVEL_Q, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    // Each module is 6 pixels and the symbol is centred, so the margins are 20 pixels left and
    // right and 10 at top and bottom. Sampling 3 pixels into a module hits its centre. For
    // example, module x=2, y=1 is read at (35, 19).
    const int n = code->width;
    const int size = n * 6; // whole pixels per module: every sample is exact
    const QImage img = createQRCodeImage(text, size + 40, size + 20, size);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(size + 40, size + 20));
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255)); // margin stays white
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The lowest bit of each libqrencode data byte marks a dark module.
            const bool dark = code->data[y * n + x] & 1;
            const QRgb px = img.pixel(20 + x * 6 + 3, 10 + y * 6 + 3);
            ASSERT_EQ(px, dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << x << "," << y;
        }
    QRcode_free(code);
}

TEST(RDUtilsQr, UnencodableTextAndOddSizesGiveNoCrash)
{
    // Text too long to encode and a zero-sized image both give a null image rather than a crash.
    EXPECT_TRUE(createQRCodeImage(QString(8000, 'x'), 200, 200, 180).isNull());
    EXPECT_TRUE(createQRCodeImage("x", 0, 0, 10).isNull());
    // A symbol larger than the image hangs over its edges.
    const QImage big = createQRCodeImage("hello", 25, 25, 60);
    ASSERT_FALSE(big.isNull());
    EXPECT_EQ(big.size(), QSize(25, 25));
}

TEST(RDUtilsAdapters, SelectionRules)
{
    // Each adapter gets only an IP and a gateway; the table gives the ranking selectNetworkAdapter
    // must follow.
    auto ad = [](const char *ip, const char *gw) {
        RDNetworkAdapter a;
        a.ip = ip;
        a.gateway = gw;
        return a;
    };
    const struct
    {
        QVector<RDNetworkAdapter> list;
        const char *chosen;
    } cases[] = {
        {{ad("8.8.4.4", "8.8.4.1"), ad("192.168.5.7", "192.168.5.1")}, "192.168.5.7"},
        {{ad("8.8.4.4", "8.8.4.1"), ad("192.168.5.7", "0.0.0.0")}, "8.8.4.4"},
        {{ad("192.168.5.7", "0.0.0.0"), ad("10.0.0.2", "")}, "192.168.5.7"},
        {{ad("172.15.0.1", "172.15.0.254"), ad("172.20.0.1", "172.20.0.254")}, "172.20.0.1"},
        {{ad("0.0.0.0", "0.0.0.0"), ad("garbage", "")}, "0.0.0.0"},
        {{ad("1.2.3.4x", "1.2.3.1"), ad("5.6.7.8", "")}, "5.6.7.8"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selectNetworkAdapter(c.list).ip, QString(c.chosen)) << c.chosen;
    EXPECT_TRUE(selectNetworkAdapter({}).ip.isEmpty());
}

TEST(RDUtilsAdapters, RealListHasNoLoopbackAndNamesTheAdapter)
{
    // This runs against the machine's real adapters, so the list may be empty. The chosen IP must
    // be empty exactly when the list is.
    const QVector<RDNetworkAdapter> list = listNetworkAdapters();
    for (const RDNetworkAdapter &a : list) {
        EXPECT_FALSE(a.ip.startsWith("127.")) << a.ip.toStdString();
        EXPECT_TRUE(a.name.startsWith("rpcap://\\Device\\NPF_")) << a.name.toStdString();
        EXPECT_FALSE(a.netmask.isEmpty());
    }
    const RDNetworkAdapter chosen = defaultNetworkAdapter();
    EXPECT_FALSE(chosen.ip.startsWith("127."));
    EXPECT_EQ(chosen.ip.isEmpty(), list.isEmpty());
}

class AutostartFixture : public ::testing::Test
{
protected:
    // The application name and autostart folder are process-wide, so SetUp saves or overrides them
    // and TearDown puts them back for the following tests.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName("Velmar Test");
        Platform::setAutostartFolder(m_dir.path() + "/autostart");
    }
    void TearDown() override
    {
        Platform::setAutostartFolder(QString());
        QCoreApplication::setApplicationName(m_savedName);
    }
    QTemporaryDir m_dir;
    QString m_savedName;
};

TEST_F(AutostartFixture, EnableWritesAnEntryAndDisableRemovesIt)
{
    const QString entry = Platform::autostartEntryPath("Velmar Test");
    EXPECT_TRUE(entry.startsWith(m_dir.path() + "/autostart/"));
    EXPECT_TRUE(entry.endsWith(".desktop"));
    // The entry's file name must contain no space, although the application name has one.
    EXPECT_FALSE(entry.mid(entry.lastIndexOf('/')).contains(' '));

    EXPECT_TRUE(enableAutoStart());
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_EQ(Platform::autostartProgram("Velmar Test"), QCoreApplication::applicationFilePath());
    const QByteArray text = readFile(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // Enabling twice and disabling twice both report success.
    EXPECT_TRUE(enableAutoStart()); // already on

    EXPECT_TRUE(disableAutoStart());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(disableAutoStart()); // already off
}

TEST_F(AutostartFixture, UnwritableFolderReportsFailure)
{
    ASSERT_TRUE(writeFile(m_dir.path() + "/plainfile", "x"));
    // A regular file stands where a folder is needed, so the autostart folder cannot be created.
    Platform::setAutostartFolder(m_dir.path() + "/plainfile/autostart");
    EXPECT_FALSE(enableAutoStart());
}

// An entry the disk refuses to rewrite stays the entry it was, never an
// empty file the desktop would skip.
TEST_F(AutostartFixture, RewriteTheDiskRefusesLeavesTheEntryAsItWas)
{
    ASSERT_TRUE(Platform::writeAutostartEntry("Velmar Test", "/opt/velmar/Velmar"));
    const QString entry = Platform::autostartEntryPath("Velmar Test");
    const QByteArray before = readFile(entry);
    ASSERT_FALSE(before.isEmpty());
    {
        // The refusal lasts only while `full` is in scope. Afterwards the entry must read back
        // byte for byte as before and still name the first program.
        PaTest::FileWritesRefused full;
        ASSERT_TRUE(full.armed());
        EXPECT_FALSE(Platform::writeAutostartEntry("Velmar Test", "/opt/other/Velmar"));
    }
    EXPECT_EQ(readFile(entry).toStdString(), before.toStdString());
    EXPECT_EQ(Platform::autostartProgram("Velmar Test"), QStringLiteral("/opt/velmar/Velmar"));
}

TEST_F(AutostartFixture, ProgramPathsWithSpecialCharactersRoundTrip)
{
    // The path holds spaces, double quotes, a dollar sign, a backslash and a backtick. These must
    // survive writing the desktop entry and reading it back unchanged.
    const QString odd = QStringLiteral("/opt/My \"PA\" $HOME/back\\slash`x/Velmar");
    ASSERT_TRUE(Platform::writeAutostartEntry("Odd", odd));
    EXPECT_EQ(Platform::autostartProgram("Odd"), odd);
    EXPECT_TRUE(Platform::removeAutostartEntry("Odd"));
}
