/*
 * Exercises the program's dialogs and screens with Google Test on Qt's offscreen platform: the
 * alert box, the default font choice, the shipped English language file, the loading dialog and
 * the device list. Modal dialogs are driven through RDModal, whose queued answers decide what each
 * exec() returns and whose takeShown record lets a test check which texts were shown. The
 * ScreenTest fixture points VDB at a temporary data directory, builds a database there, then
 * creates the Velmar instance and adds one zone and one device. Its TearDown destroys the
 * instance, restores the directory and drops leftover answers, so one test does not leak into the
 * next.
 */
#include "PAAlertDialog.h"
#include "RDDefaultFont.h"
#include "RDDeviceItemWidget.h"
#include "RDDeviceWidget.h"
#include "RDDevicesDialog.h"
#include "RDHomeDialog.h"
#include "FSLoadingDialog.h"
#include "RDLabel.h"
#include "RDLocalize.h"
#include "RDModal.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QTest>
#include <QTemporaryDir>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

TEST(AlertBox, AnswersOkAndCancelAndNeverBlocksWithoutADisplay)
{
    // Two answers are queued up front: the first exec() returns 0 and showMessage takes the other,
    // so the queue is empty afterwards, as the pending count check below confirms.
    PAAlertDialog::setNextAnswer(0);
    PAAlertDialog::setNextAnswer(1);
    PAAlertDialog box;
    box.setMessage(QStringLiteral("first"));
    EXPECT_EQ(box.exec(), 0);
    PAAlertDialog::showMessage(QStringLiteral("second"));
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    // Nothing queued and no test handler: on the offscreen platform the box
    // is taken as OK.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    // The unscripted handler is saved and cleared so the third box falls back to the offscreen
    // default of OK; it is put back afterwards so later tests see the same handler.
    const RDModal::Handler handler = RDModal::unscriptedHandler();
    RDModal::setUnscriptedHandler(nullptr);
    PAAlertDialog third;
    third.setMessage(QStringLiteral("third"));
    EXPECT_EQ(third.exec(), 1);
    RDModal::setUnscriptedHandler(handler);
    // The "alert" record holds all three messages in the order shown, including the third, which
    // had no queued answer.
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")),
              (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
}

TEST(AlertBox, ButtonsAcceptAndRejectWithTheirTexts)
{
    // Each pass builds a fresh box, so the result read after a click comes only from that click.
    for (const char *name : {"okButton", "cancelButton"}) {
        PAAlertDialog box;
        box.setOkText(QStringLiteral("Exit"));
        box.setCancelText(QStringLiteral("Minimized"));
        // open() shows the box without a nested event loop, so the test can click a button and
        // then read result() at once.
        box.open();
        auto *button = box.findChild<RDLabel *>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        // The OK button must show "Exit" and give 1; the cancel button must show "Minimized" and
        // give 0; either click must hide the box.
        const bool ok = QLatin1String(name) == QLatin1String("okButton");
        EXPECT_EQ(button->text(), ok ? QStringLiteral("Exit") : QStringLiteral("Minimized"));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(box.result(), ok ? 1 : 0);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST(DefaultFont, ChineseFilesGetTheirFamilyOthersArial)
{
    // The Chinese names match regardless of case ("CHINESE", "Chinese") but not as a prefix: "cn2"
    // and the empty name both fall back to Arial.
    const struct { const char *language, *family; } cases[] = {
        {"cn", "msyh"}, {"CHINESE", "msyh"}, {"Chinese", "msyh"}, {"English", "Arial"}, {"", "Arial"}, {"cn2", "Arial"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(defaultFontFor(QLatin1String(c.language)).family(), QLatin1String(c.family)) << c.language;
}

TEST(LanguageFile, ShippedEnglishFileHoldsEveryTextTheProgramShows)
{
    QMap<QString, QString> map;
    // The language folder is read from the directory of the built program, so the test checks the
    // file that is actually shipped.
    ASSERT_TRUE(RDLocalize::loadFile(PaTest::binDir() + QStringLiteral("/language/English.txt"), map));
    const char *keys[] = {"Program already running", "The application can only run under the English path",
                          "Still running", "port", "Occupied",
                          // Start-up over a damaged database.
                          "The database %1 is damaged.",
                          "It is kept unchanged as %1.",
                          "The program starts on a new database: your zones, devices and settings are not in it.",
                          "Bring them back with Options > Data > Import Data, or from a backup.",
                          "An earlier start found the database %1 damaged and kept it unchanged as %2.",
                          "The database in use is not that one.",
                          "If zones, devices or settings are missing, bring them back with Options > Data > Import "
                          "Data, or from a backup.",
                          // Start-up over a database that cannot be read just now.
                          "A database cannot be read just now:",
                          "This is no damage: the file is not changed or moved.",
                          "The program tries again every %1 seconds and starts as soon as it can read the file.",
                          "Quit ends the program.", "Quit",
                          // Start-up over a damaged database that cannot be set aside.
                          "The database %1 is damaged, and it could not be set aside: %2",
                          "Nothing was changed or moved.",
                          "Make the folder %1 writable again or make room on its disk, or restore the database "
                          "from a backup.",
                          "Then start the program again.",
                          "Moved already: %1", "Not moved: %1",
                          "Make the folder %1 writable again, or restore the database from a backup.",
                          "The file %1 is there already under the name the set-aside needs: move it out of the "
                          "folder %2, or restore the database from a backup.",
                          "The program tries again every %1 seconds and starts as soon as that file is gone.",
                          "Do you want to exit the application", "Exit",
                          "Minimized", "Maximized", "Close", "OK", "Cancel", "Starting Application", "Go to", "Page",
                          "Go", "Please select network", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
                          // Start-up on a full disk.
                          "The disk that holds %1 is full.",
                          "The zones page as usual, but the event log and the log file are not written until the disk "
                          "has room again.",
                          "Make room on the disk: they are written again without a restart.",
                          "Kelbrin Corvane Lite", "Playing", "Idle", "Name", "Conference", "Source",
                          "Online devices", "Devices", "Online", "Calling", "Offline", "English",
                          // The device screens.
                          "New Device", "Add Device", "Batch Add Devices", "Import Devices", "Select all",
                          "Deselect all", "Select", "Modify", "Delete", "Delete this devices", "Save Failure",
                          "Delete Failure", "%1 of %2 stored", "refused", "is stored already",
                          "Please input SIP number", "Please input name", "Please input sip password",
                          "Please enter a four digit account number", "SIP number is between 6000 and 6999",
                          "Please input start SIP number", "Please input name prefix", "Please input password prefix",
                          "Please input count", "Select file", "Upload", "Can not open file", "SIP Name",
                          "SIP Number", "SIP Password", "line too long", "not UTF-8 text", "read before",
                          // The zone editors.
                          "Number", "Volume", "Settings", "Priority", "Select Devices", "Call",
                          "Conference is invalid", "Conference is in use",
                          // The zone source editors.
                          "Audio Source", "Sound Device", "Live Radio", "Medium", "Pray",
                          "Please select server audio source", "Play live Radio to the zone",
                          "Please input radio url", "File play error", "Repeat type", "No repeat", "List loop",
                          "By times", "By durations", "seconds", "Duration", "Top", "Open In Explorer", "Add",
                          "Clear", "Clear medium", "Location", "Prayer Times for",
                          "Clear Pray Files", "Audio files",
                          // The settings dialog and the switch restart.
                          "Restarting Application", "General", "System", "About", "App Connect", "Data",
                          "Language", "Run at Start up", "Http API port", "Http API", "Save", "Copy to clipboard",
                          "Http server port invalid", "Http server start failure", "Save Success", "Local IP",
                          "Local Netmask", "SIP Server Port", "NAT IP", "SIP Trunk Port", "Audio Codec Settings",
                          "RTP Port", "Invalid SIP server port", "Invalid SIP trunk port", "Invalid rtp start port",
                          "Invalid rtp end port", "Invalid local ip", "Invalid NAT IP",
                          "Please select Audio Codec", "RTP start port is larger than RTP end port",
                          "SIP server port and SIP trunk port must differ",
                          "SIP ports must lie outside the RTP port range",
                          "Enable P2P Connection", "P2P Code", "Enable IP Address Connection", "Enable Auth",
                          "Username", "Password", "Version", "Build Date", "Contact Us", "Export Data",
                          "Import Data", "Zone Log", "The file already exists, do you want to overwrite it",
                          "Export Success", "Export Failure", "Import data will overwrite the original data",
                          "Import", "Import Success", "Import Failure",
                          // The main window and the home zone panel.
                          "Save Configure", "Options", "Open", "All Zones", "Add Zone", "Delete Zone",
                          "Can not start pray manually"};
    // The loaded map is keyed by the lowercased text and must give back the original spelling: for
    // example "quit" must map to "Quit". A missing key stops the test, while a wrong value only
    // fails it.
    for (const char *key : keys) {
        const QString lower = QString::fromLatin1(key).toLower();
        ASSERT_TRUE(map.contains(lower)) << key;
        EXPECT_EQ(map.value(lower), QLatin1String(key));
    }
}

namespace {

// The central object over a private database holding two zones and a device;
// no switch manager.
class ScreenTest : public ::testing::Test
{
protected:
    // Order matters here: the data directory is switched before any database is opened, so the
    // whole test runs on the temporary copy and never on the real one.
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        m_oldDataDir = VDB::dataDir();
        VDB::setDataDir(m_data.path());
        {
            // The database object lives in its own block, so it is destroyed before the central
            // object is created over the same files.
            VelmarDB db(true);
            db.checkUpgrade();
            db.createDefaultGroup();
        }
        ASSERT_TRUE(Velmar::createInstance());
        m_velmar = Velmar::instance();
        RDGroup group;
        group.name = QStringLiteral("Garden");
        group.conference = QStringLiteral("3077");
        group.source = QStringLiteral("media");
        // addGroup and addDevice return a positive id on success; the ids are kept for tests that
        // address these records.
        m_gardenId = m_velmar->addGroup(group);
        ASSERT_GT(m_gardenId, 0);
        RDDevice device;
        device.name = QStringLiteral("Gate");
        device.number = QStringLiteral("6201");
        m_deviceId = m_velmar->addDevice(device);
        ASSERT_GT(m_deviceId, 0);
    }

    // The instance is destroyed before the old directory is restored, so it never runs against a
    // directory it was not created for.
    void TearDown() override
    {
        Velmar::destroyInstance();
        VDB::setDataDir(m_oldDataDir);
        // Clears any answers left queued by a test that failed before consuming them.
        RDModal::clearAnswers();
    }


    // The temporary directory and everything the database wrote there are removed together with
    // the fixture.
    QTemporaryDir m_data;
    QString m_oldDataDir;
    Velmar *m_velmar = nullptr;
    int m_gardenId = 0;
    int m_deviceId = 0;
};

} // namespace

TEST_F(ScreenTest, LoadingDialogWaitsForTheSwitchAndCanBeLeft)
{
    // With realExec set, the queued entry lets exec() run the dialog for real, so it ends only by
    // its own means: a ready check or a click.
    RDModal::Answer run;
    run.kind = QStringLiteral("dialog:FSLoadingDialog");
    run.realExec = true;
    std::atomic<bool> ready{false};
    {
        // The switch is asked on the dialog's own loading thread.
        QString askedOn;
        // The check is polled by the dialog; it records the name of the thread that calls it and
        // reports false until the timer below sets ready.
        FSLoadingDialog loading(nullptr, [&] {
            askedOn = QThread::currentThread()->objectName();
            return ready.load();
        });
        EXPECT_EQ(loading.message(), QStringLiteral("Starting Application"));
        ASSERT_TRUE(loading.startLoadingThread());
        // The timer fires on the GUI thread during exec(), about 300 ms in; ready is atomic
        // because the loading thread reads it at the same time.
        QTimer::singleShot(300, [&] { ready = true; });
        RDModal::queue(run);
        EXPECT_EQ(loading.exec(), QDialog::Accepted);
        EXPECT_TRUE(ready);
        // No worker remains after exec() returns, so the loading thread has already ended before
        // the dialog hands back its result.
        EXPECT_FALSE(loading.hasWorker());
        EXPECT_EQ(askedOn, QStringLiteral("FSLoadingThread"));
    }
    {
        // The check never reports ready, so only the close button can end this dialog.
        FSLoadingDialog loading(nullptr, [] { return false; });
        ASSERT_TRUE(loading.startLoadingThread());
        RDModal::Answer leave = run;
        // The action gets the dialog and schedules a click on its child named "close" 100 ms
        // later; the dialog is the timer's context, so the click is dropped if the dialog is gone
        // first.
        leave.action = [](QObject *d) {
            QTimer::singleShot(100, d, [d] {
                QTest::mouseClick(static_cast<QWidget *>(d)->findChild<QWidget *>(QStringLiteral("close")),
                                  Qt::LeftButton);
            });
        };
        RDModal::queue(leave);
        // The clock shows that leaving the dialog is prompt and does not wait for the worker to
        // finish a long wait.
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(loading.exec(), QDialog::Rejected);
        // The worker's 100 ms wait is cut short by the ending.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_FALSE(loading.hasWorker());
    }
    // No switch manager: the window's loading dialog waits until the
    // program is asked to end.
    RDHomeDialog home;
    // Without a switch manager the check never succeeds, so the request to end, made 200 ms in, is
    // the only way the loading dialog returns; keepRunning is then false.
    QTimer::singleShot(200, [&] { home.requestExit(); });
    RDModal::queue(run);
    home.execLoadingDialog();
    EXPECT_FALSE(home.keepRunning);
}

TEST_F(ScreenTest, DeviceListShowsStatusChanges)
{
    RDDevicesDialog devices;
    RDDeviceWidget *grid = devices.deviceWidget();
    // The grid starts with one tile, built from the device the fixture added.
    ASSERT_EQ(grid->items().size(), 1);
    // The first tile's status is read afresh on each call, so the checks see changes after they
    // arrive.
    const auto tileStatus = [&] { return grid->items()[0]->device().status; };
    EXPECT_EQ(tileStatus(), QStringLiteral("none"));
    // Only the id and the status are set; the id ties the notification to the fixture's device.
    RDDevice calling;
    calling.id = m_deviceId;
    calling.status = QStringLiteral("calling");
    // Notifications come from the core's watcher thread; the tiles change on
    // the GUI thread.
    std::thread([&] { m_velmar->notifyDeviceStatusChanged({calling}); }).join();
    // The wait is needed because the change reaches the tile only after the GUI thread handles the
    // notification sent from the other thread.
    EXPECT_TRUE(PaTest::waitUntil([&] { return tileStatus() == QLatin1String("calling"); }));
    // The dialog's own device list must agree with the tile, not just the drawn item.
    EXPECT_EQ(devices.devices()[0].status, QStringLiteral("calling"));
    // An empty notification list names no device, and the tile goes back to "none".
    std::thread([&] { m_velmar->notifyDeviceStatusChanged({}); }).join();
    EXPECT_TRUE(PaTest::waitUntil([&] { return tileStatus() == QLatin1String("none"); }));
    EXPECT_EQ(devices.devices()[0].status, QStringLiteral("none"));
}

