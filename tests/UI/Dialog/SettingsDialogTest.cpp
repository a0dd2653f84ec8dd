/*
 * Tests for the application's settings screens (general, system network, app connect, data export
 * and import) and for the switch restart dialog, run over the private database of ZoneStoreFixture
 * and a switch manager that is given a loopback network but runs no switch. Each test drives a
 * page through its methods or buttons and answers, in advance, every modal dialog the page will
 * show by queueing answers with RDModal. It then reads the stored keys back through a fresh
 * RDConfigure and checks the page's toast. Several tests make the database refuse writes, either
 * by holding its write lock or with an SQLite trigger on one key, and check that the save then
 * stores nothing and reports "Save Failure". TearDown expects the queue of answers to be empty, so
 * each test must queue exactly the answers its actions use up.
 */
#include "DornixAPIWidget.h"
#include "FakeAudioBackend.h"
#include "FSManager.h"
#include "FSRestartDialog.h"
#include "KelCode.h"
#include "PAGroupCallDialog.h"
#include "PALogDialog.h"
#include "PASettingsDataWidget.h"
#include "PASipManager.h"
#include "PlatformAutostart.h"
#include "RDConfigure.h"
#include "RDGroupBackgroundDialog.h"
#include "RDLabel.h"
#include "RDModal.h"
#include "RDPixmapWidget.h"
#include "RDQRCodeDialog.h"
#include "RDSipCallDialog.h"
#include "RDUtils.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "VDB.h"
#include "Velmar.h"
#include "VelmarDB.h"
#include "VelmarDBWriteLock.h"
#include "VelmarFixture.h"
#include "VelmarGeneralWidget.h"
#include "VelmarNetworkWidget.h"
#include "VelmarSettingsDialog.h"
#include "ZoneStoreFixture.h"
#include "SwitchControl.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

// Returns an empty string when the page has no toast label. A comparison with an expected toast
// then fails instead of dereferencing a null label.
QString toastOf(RDToast *page)
{
    return page->toastLabel() ? page->toastLabel()->text() : QString();
}

// A new RDConfigure is built on each call, so the value is what the database holds at that moment,
// not a copy kept by a page. A key never stored reads as an empty string, which the system test
// relies on.
QString conf(const char *key)
{
    return RDConfigure().getString(QLatin1String(key));
}

// The database refuses every write of one setting, as a full disk may
// refuse any single write, for as long as this lives.
class RefusedSetting
{
public:
    // Opens its own SQLite connection to the program's database file and adds two BEFORE triggers
    // on the conf table, one for INSERT and one for UPDATE. They abort any write whose K column
    // equals `key` and leave every other key writable. For example, with "rtp end port",
    // refuse_INSERT and refuse_UPDATE abort only that row, so a save fails on that key.
    explicit RefusedSetting(const char *key)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(VDB::dataFilePath(QStringLiteral("velmar.db")));
        // When the file cannot be opened, m_made stays false and the caller reports that no
        // refusal could be set up.
        if (!db.open())
            return;
        QSqlQuery query(db);
        m_made = true;
        // Both statements always run because exec comes first in the condition. The `&& m_made`
        // keeps a failure of the first trigger from being hidden by the success of the second, so
        // m_made ends true only if both exist.
        for (const char *when : {"INSERT", "UPDATE"})
            m_made = query.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON conf WHEN NEW.K = '%2' "
                                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                    .arg(QLatin1String(when), QLatin1String(key)))
                     && m_made;
    }
    // Drops both triggers so that later cases and tests write the key normally again.
    ~RefusedSetting()
    {
        {
            // The connection is fetched without opening it again. If the constructor never opened
            // it, the drops simply fail and nothing else changes.
            QSqlDatabase db = QSqlDatabase::database(kConnection, false);
            QSqlQuery query(db);
            for (const char *when : {"INSERT", "UPDATE"})
                query.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_%1").arg(QLatin1String(when)));
            // The query and the connection handle live in an inner scope so that both are gone
            // before removeDatabase. Qt keeps a connection, and warns, while a QSqlDatabase or
            // QSqlQuery copy of it still exists.
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(kConnection);
    }
    // Copies are deleted because two of them would both drop the triggers and remove the same
    // connection name.
    RefusedSetting(const RefusedSetting &) = delete;
    RefusedSetting &operator=(const RefusedSetting &) = delete;

    bool isMade() const { return m_made; }

private:
    // The connection name differs from any the program uses, so creating and removing it leaves
    // the program's own connections alone.
    const QString kConnection = QStringLiteral("settings-refused-key");
    bool m_made = false;
};

// Builds the answer for a file or folder picker of kind `kind`. A result of 1 stands for
// acceptance, and `files` holds the single path the picker hands back.
RDModal::Answer pickedFile(const char *kind, const QString &path)
{
    RDModal::Answer a;
    a.kind = QLatin1String(kind);
    a.result = 1;
    a.files = QStringList{path};
    return a;
}

// What zbarimg reads from `image`, drawn with a white quiet zone and
// `scale` px per pixel so that even the 25 px icons are readable.
QString decodeQr(const QImage &image, int scale, const QString &folder)
{
    // The border is four scaled pixels on each side. For example, a 25 px icon at scale 8 becomes
    // a 25 * 8 + 2 * 32 = 264 px square image.
    const int border = 4 * scale;
    QImage big(image.width() * scale + 2 * border, image.height() * scale + 2 * border, QImage::Format_RGB32);
    big.fill(Qt::white);
    {
        // The painter is scoped so that it has finished drawing before the image is saved.
        QPainter p(&big);
        p.drawImage(QRect(border, border, image.width() * scale, image.height() * scale), image);
    }
    const QString path = folder + QStringLiteral("/code.png");
    // Both marker strings never equal a code a test expects, so a failed save or a hung zbarimg
    // shows up as a readable mismatch.
    if (!big.save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    // `--raw` prints only the decoded data and `-q` leaves out zbarimg's summary. The trailing
    // newline is removed by trimmed() below.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!PaTest::waitForEnd(zbar, 10000))
        return QStringLiteral("<zbarimg hung>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

// The central object over a private database and a switch manager that
// knows its network (127.0.0.1) but runs no switch.
class SettingsTest : public ZoneStoreFixture
{
protected:
    // The switch manager instance gets its network before the fixture's own setup runs. Both SIP
    // ports are distinct free TCP ports that nothing holds at the start. The tests below use the
    // 1000–1100 RTP range: 1101 lies above its end and 1050 lies inside it.
    void SetUp() override
    {
        m_fs = FSManager::createInstance();
        m_internalPort = PaTest::freeTcpPort();
        m_externalPort = PaTest::freeTcpPort();
        m_fs->setNetwork(QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), m_internalPort, false,
                         QStringLiteral("127.0.0.1"), m_externalPort, QStringLiteral("OPUS,G722,PCMU,PCMA"));
        // RTP ports below the range free ports are handed out from.
        m_fs->setRtpPortRange(1000, 1100);
        ZoneStoreFixture::SetUp();
        // Leftover answers and records of shown dialogs are cleared so that each test starts from
        // an empty queue.
        RDModal::clearAnswers();
        RDModal::takeShown();
    }
    void TearDown() override
    {
        // Any answer left over means a dialog the test expected was never shown.
        EXPECT_EQ(RDModal::pendingAnswers(), 0);
        RDModal::clearAnswers();
        // The general page may have started the HTTP server on a new port, so it is stopped before
        // the fixture is torn down.
        if (m_velmar)
            m_velmar->stopHttpServer();
        ZoneStoreFixture::TearDown();
        FSManager::destroyInstance();
    }

    // Stores a zone that has only a name and a conference number. The stored copy that comes back
    // is not needed.
    void storeZone(const char *name, const char *conference)
    {
        RDGroup zone;
        zone.name = QLatin1String(name);
        zone.conference = QLatin1String(conference);
        stored(zone);
    }

    FSManager *m_fs = nullptr;
    int m_internalPort = 0;
    int m_externalPort = 0;
};

// The cases run in order on one dialog, so each sees the state the earlier ones left. For example,
// NAT is switched on by the third case before the fourth saves a NAT address.
TEST_F(SettingsTest, EveryPageStoresItsKeys)
{
    QTemporaryDir autostart;
    ASSERT_TRUE(autostart.isValid());
    // Start at logon writes its entry into this temporary folder instead of the user's real one.
    Platform::setAutostartFolder(autostart.path());
    const QString httpPort = QString::number(PaTest::freeTcpPort());
    const QString wsPort = QString::number(PaTest::freeTcpPort());

    VelmarSettingsDialog dialog;
    VelmarGeneralWidget *general = dialog.generalPage();
    VelmarNetworkWidget *system = dialog.systemPage();
    DornixAPIWidget *app = dialog.appConnectPage();

    struct Case
    {
        const char *what;
        std::function<void()> act;
        std::vector<std::pair<const char *, QString>> keys;
    };
    // Each case pairs an action on one page with the keys and stored texts that must follow from
    // it.
    const std::vector<Case> cases = {
        {"general: http api",
         [&] {
             general->portEdit()->setText(httpPort);
             general->apiCheck()->setChecked(true);
             general->onClickOKButton();
         },
         {{"http server port", httpPort}, {"http api enable", "true"}}},
        {"general: start at logon",
         [&] { general->onLuanchSwitch(true); },
         {{"run on boot", "true"}}},
        {"system: nat toggled",
         [&] {
             dialog.tabs()->setCurrentIndex(1);
             system->natCheck()->setChecked(true);
         },
         {{"nat enable", "true"}}},
        {"system: save, restart declined",
         [&] {
             system->natIpEdit()->setText(QStringLiteral("10.9.8.7"));
             // With PCMU and G722 unchecked, the stored codec list keeps the remaining two in
             // their order.
             for (int i : {0, 2})  // PCMU, G722 off: OPUS and PCMA stay
                 system->codecCheck(i)->setChecked(false);
             // An RTP range whose start equals its end is accepted as one port.
             system->rtpStartEdit()->setText(QStringLiteral("1200"));
             system->rtpEndEdit()->setText(QStringLiteral("1200"));
             // The codec change asks for a restart, and the answer 0 declines it, so only the
             // stored settings change.
             RDModal::queue(QStringLiteral("alert"), 0);
             system->onClickOKButton();
         },
         {{"sip internal ip", "127.0.0.1"},
          {"sip internal netmask", "255.0.0.0"},
          {"sip internal port", QString::number(m_internalPort)},
          {"sip external ip", "10.9.8.7"},
          {"sip external port", QString::number(m_externalPort)},
          {"sip codecs", "OPUS,PCMA"},
          {"rtp start port", "1200"},
          {"rtp end port", "1200"}}},
        {"app connect",
         [&] {
             // Index 3 is the App Connect tab, just as index 1 was the System tab above.
             dialog.tabs()->setCurrentIndex(3);
             app->codeEdit()->setText(QStringLiteral("K7Q2291XA"));
             app->ipCheck()->setChecked(true);
             app->portEdit()->setText(wsPort);
             app->authCheck()->setChecked(true);
             app->userEdit()->setText(QStringLiteral("mira"));
             app->passwordEdit()->setText(QStringLiteral("s3cret"));
             app->saveButton()->click();
         },
         {{"kelcode enable", "0"},
          {"kelcode", "K7Q2291XA"},
          {"ws enable", "1"},
          {"ws port", wsPort},
          {"auth enable", "1"},
          {"auth username", "mira"},
          {"auth password", "s3cret"}}},
    };
    // Keys are checked right after each case's action, before the next case can overwrite them.
    for (const Case &c : cases) {
        c.act();
        for (const auto &key : c.keys)
            EXPECT_EQ(conf(key.first), key.second) << c.what << ": " << key.first;
    }
    // Only the last save is checked by its toast here, because the other pages' toasts are checked
    // in their own tests.
    EXPECT_EQ(toastOf(app), QStringLiteral("Save Success"));
    // The running HTTP server has moved to the newly saved port, not only the stored setting.
    EXPECT_EQ(m_velmar->httpPort(), httpPort.toInt());
    EXPECT_FALSE(Platform::autostartProgram(QCoreApplication::applicationName()).isEmpty());
    // Switching start at logon off both stores "false" and removes the entry from the autostart
    // folder.
    general->onLuanchSwitch(false);
    EXPECT_EQ(conf("run on boot"), QStringLiteral("false"));
    EXPECT_TRUE(Platform::autostartProgram(QCoreApplication::applicationName()).isEmpty());
    Platform::setAutostartFolder(QString());

    {
        // A language file named "Test" with one entry makes the combo list exactly one language.
        // Choosing index 0 stores it under "langage" and makes it current.
        PaUiTest::TestLanguage language("Language=Sprache\n");
        ASSERT_TRUE(language.isValid());
        VelmarGeneralWidget page;
        ASSERT_EQ(page.languageCombo()->count(), 1);
        page.onLanguageChanged(0);
        EXPECT_EQ(conf("langage"), QStringLiteral("Test"));
        EXPECT_EQ(RDLocalize::language(), QStringLiteral("Test"));
    }
}

// Each of the five texts below is either non-numeric or outside 1..65535, and each must leave the
// stored port at 9391.
TEST_F(SettingsTest, HttpPortOutsideOneTo65535IsRefusedAndNothingStored)
{
    VelmarGeneralWidget page;
    // A known stored value, so that every refused save can be checked against it.
    RDConfigure().setHttpServerPort(9391);
    for (const char *text : {"0", "65536", "", "abc", "-1"}) {
        page.portEdit()->setText(QLatin1String(text));
        page.onClickOKButton();
        EXPECT_EQ(toastOf(&page), QStringLiteral("Http server port invalid")) << text;
        EXPECT_EQ(conf("http server port"), QStringLiteral("9391")) << text;
    }
    // A free port in range is saved and the server runs on it.
    const QString port = QString::number(PaTest::freeTcpPort());
    page.portEdit()->setText(port);
    page.onClickOKButton();
    EXPECT_EQ(toastOf(&page), QStringLiteral("Save Success"));
    EXPECT_EQ(conf("http server port"), port);
    EXPECT_TRUE(m_velmar->isHttpServerRunning());

    // A port another program holds: stored for the next start, but the page
    // says that nothing listens now.
    QTcpServer other;
    // Listening on port 0 lets the system pick a free port, which `other` then holds.
    ASSERT_TRUE(other.listen(QHostAddress::Any));
    page.portEdit()->setText(QString::number(other.serverPort()));
    // The save still stores the port even though the server cannot bind it now.
    page.onClickOKButton();
    EXPECT_EQ(toastOf(&page), QStringLiteral("Http server start failure"));
    EXPECT_EQ(conf("http server port"), QString::number(other.serverPort()));
}

TEST_F(SettingsTest, SystemSaveRefusesBadPortSetsAndStoresNothing)
{
    // The running switch holds its internal SIP port; another program holds
    // a second one.
    QTcpServer switchHeld, otherHeld;
    // This stands in for the running switch holding its internal SIP port.
    ASSERT_TRUE(switchHeld.listen(QHostAddress::Any, static_cast<quint16>(m_internalPort)));
    ASSERT_TRUE(otherHeld.listen(QHostAddress::Any));
    const QString taken = QString::number(otherHeld.serverPort());

    VelmarNetworkWidget page;
    const struct
    {
        const char *field;  // internal, external, start, end, ip, nat, codecs
        QString value;
        QString toast;
    } cases[] = {
        {"internal", "0", "Invalid SIP server port"},
        {"internal", "65536", "Invalid SIP server port"},
        {"external", "-5", "Invalid SIP trunk port"},
        {"start", "abc", "Invalid rtp start port"},
        {"end", "70000", "Invalid rtp end port"},
        {"ip", "10.0.0.256", "Invalid local ip"},
        {"nat", "300.1.1.1", "Invalid NAT IP"},
        {"external", taken, "Port " + taken + " Occupied"},
        {"codecs", "", "Please select Audio Codec"},
        {"start", "1101", "RTP start port is larger than RTP end port"},
        {"external", QString::number(m_internalPort), "SIP server port and SIP trunk port must differ"},
        {"external", "1050", "SIP ports must lie outside the RTP port range"},
    };
    // The page is reloaded before each case so that only the one field of that case differs from
    // the loaded values. Each case is refused before anything is written.
    for (const auto &c : cases) {
        page.load();
        const QString field = QLatin1String(c.field);
        if (field == QLatin1String("internal"))
            page.internalPortEdit()->setText(c.value);
        else if (field == QLatin1String("external"))
            page.externalPortEdit()->setText(c.value);
        else if (field == QLatin1String("start"))
            page.rtpStartEdit()->setText(c.value);
        else if (field == QLatin1String("end"))
            page.rtpEndEdit()->setText(c.value);
        else if (field == QLatin1String("ip"))
            page.localIpEdit()->setText(c.value);
        else if (field == QLatin1String("nat")) {
            page.natCheck()->setChecked(true);
            page.natIpEdit()->setText(c.value);
        } else {
            // The codecs case unchecks all four boxes, leaving no codec selected.
            for (int i = 0; i < 4; ++i)
                page.codecCheck(i)->setChecked(false);
        }
        page.onClickOKButton();
        EXPECT_EQ(toastOf(&page), c.toast) << c.field << " " << qPrintable(c.value);
        // The store starts without these keys, so an empty value proves no part of the refused
        // save reached the database.
        EXPECT_EQ(conf("sip internal port"), QString()) << qPrintable(c.toast);
        EXPECT_EQ(conf("sip codecs"), QString()) << qPrintable(c.toast);
    }

    // The switch's own ports are not tested for binding: unchanged values
    // save without a question, a codec change asks for the restart.
    page.load();
    page.onClickOKButton();
    EXPECT_EQ(toastOf(&page), QStringLiteral("Save Success"));
    EXPECT_EQ(conf("sip internal port"), QString::number(m_internalPort));
    EXPECT_TRUE(RDModal::takeShown(QStringLiteral("alert")).isEmpty());

    // The restart question is one text: a language that knows its two
    // sentences apart does not piece it together.
    page.codecCheck(2)->setChecked(false);
    RDModal::queue(QStringLiteral("alert"), 0);
    {
        // Both sentences have separate translations in this language. The expected alert text
        // below is the English text joined as one, which shows the two entries were not looked up
        // one by one.
        PaUiTest::TestLanguage language("Restart now?=Jetzt neu starten?\n"
                                        "The settings will take effect after the software is restarted.=Neu.\n");
        ASSERT_TRUE(language.isValid());
        // "Test" is current only for the save inside this scope.
        ASSERT_TRUE(RDLocalize::changeLanguage(QStringLiteral("Test")));
        page.onClickOKButton();
    }
    EXPECT_EQ(conf("sip codecs"), QStringLiteral("OPUS,PCMU,PCMA"));
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("alert")),
              QStringList{QStringLiteral("The settings will take effect after the software is restarted.\nRestart now?")});
    // Declined: the switch runs on with what it had.
    EXPECT_EQ(m_fs->sipCodecs(), QStringLiteral("OPUS,G722,PCMU,PCMA"));
}

TEST_F(SettingsTest, AppConnectQrCodesDecodeBackToTheConnectionTexts)
{
    // Without zbarimg the test is skipped through PA_MISSING_TOOL, since no image can be decoded.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        PA_MISSING_TOOL() << "zbarimg (zbar-tools) is not installed";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        // The settings are stored before the page is built, so that load() reads them.
        RDConfigure c;
        c.setKelCodeEnable(1);
        c.setKelCode(QStringLiteral("K7Q2291XA"));
        c.setWsEnable(1);
        c.setWsPort(9024);
    }
    const QString ipText = QStringLiteral("127.0.0.1:9024");
    // The LAN code is the KelCode encoding of "address:port". An empty result would make every
    // later comparison meaningless.
    const QString ipCode = KelCode::encode(ipText);
    ASSERT_FALSE(ipCode.isEmpty());

    DornixAPIWidget page;
    page.load();
    // The 25 px icon holds the short code module for module; the longer
    // LAN code needs more modules than the icon has pixels and is only
    // read from the large dialog.
    EXPECT_EQ(decodeQr(page.codeIcon()->pixmap().toImage(), 8, folder.path()), QStringLiteral("K7Q2291XA"));
    const QImage ipIcon = page.ipIcon()->pixmap().toImage();
    EXPECT_FALSE(ipIcon.isNull());

    // The large codes, as the dialog shows them.
    auto bigCode = [&](bool ip, QString *caption) {
        QString seen;
        RDModal::Answer answer;
        answer.kind = QStringLiteral("dialog:RDQRCodeDialog");
        answer.action = [&](QObject *d) {
            // static_cast relies on the answer's kind, which only matches the QR code dialog.
            auto *dialog = static_cast<RDQRCodeDialog *>(d);
            *caption = dialog->captionText();
            seen = decodeQr(dialog->imageWidget()->pixmap().toImage(), 1, folder.path());
        };
        RDModal::queue(answer);
        if (ip)
            page.onClickAPIWidget();
        else
            page.onClickCodeWidget();
        return seen;
    };
    QString caption;
    EXPECT_EQ(bigCode(true, &caption), ipCode);
    EXPECT_EQ(caption, ipText);
    EXPECT_EQ(bigCode(false, &caption), QStringLiteral("K7Q2291XA"));
    EXPECT_EQ(caption, QStringLiteral("K7Q2291XA"));

    // Disabled connections hide their icons; a save shows the new port's code.
    page.p2pCheck()->setChecked(false);
    EXPECT_TRUE(page.codeIcon()->isHidden());
    EXPECT_FALSE(page.codeEdit()->isEnabled());
    page.portEdit()->setText(QStringLiteral("9"));
    // Saving port 9 changes the LAN code, so the icon differs from the one taken before and the
    // large code decodes to the new address.
    page.onClickSave();
    EXPECT_EQ(RDConfigure().wsPort(), 9);
    EXPECT_NE(page.ipIcon()->pixmap().toImage(), ipIcon);
    EXPECT_EQ(bigCode(true, &caption), KelCode::encode(QStringLiteral("127.0.0.1:9")));
    EXPECT_EQ(caption, QStringLiteral("127.0.0.1:9"));
    // The port field takes no more than 65535.
    int pos = 0;
    QString text = QStringLiteral("65536");
    EXPECT_NE(page.portEdit()->validator()->validate(text, pos), QValidator::Acceptable);
}

TEST_F(SettingsTest, ExportThenImportRoundTripsTheDatabase)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    storeZone("Lobby", "3100");
    RDConfigure().setKelCode(QStringLiteral("before"));

    PASettingsDataWidget page;
    // The folder picker returns the temporary folder, and Yes acknowledges the "Export Success"
    // message.
    RDModal::queue(pickedFile("folder", folder.path()));
    RDModal::queue(QStringLiteral("information"), QMessageBox::Yes);
    page.exportButton()->click();
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("information")), QStringList{QStringLiteral("Export Success")});
    const QString copy = folder.path() + QStringLiteral("/velmar.db");
    ASSERT_TRUE(QFile::exists(copy));

    // Changes after the export...
    storeZone("Hall", "3101");
    RDConfigure().setKelCode(QStringLiteral("after"));

    // ...a second export into the same folder asks first; declined, the
    // copy stays as it was.
    const QByteArray before = [&] {
        QFile f(copy);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    RDModal::queue(pickedFile("folder", folder.path()));
    // Exporting again into the same folder shows a warning first. No declines it, so the copy must
    // stay byte for byte.
    RDModal::queue(QStringLiteral("warning"), QMessageBox::No);
    page.exportButton()->click();
    {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
    }

    // ...are undone by importing the copy.
    RDModal::takeShown();
    // The picker returns the copy, Yes confirms replacing the data, and Yes acknowledges "Import
    // Success".
    RDModal::queue(pickedFile("open file", copy));
    RDModal::queue(QStringLiteral("warning"), QMessageBox::Yes);
    RDModal::queue(QStringLiteral("information"), QMessageBox::Yes);
    page.importButton()->click();
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("information")), QStringList{QStringLiteral("Import Success")});
    // The groups are read back from the database after the import.
    VelmarDB db(true);
    QStringList conferences;
    for (const RDGroup &g : db.selectGroups())
        conferences << g.conference;
    EXPECT_TRUE(conferences.contains(QStringLiteral("3100")));
    EXPECT_FALSE(conferences.contains(QStringLiteral("3101")));
    // The setting changed after the export is back to its exported value as well.
    EXPECT_EQ(conf("kelcode"), QStringLiteral("before"));
}

// "Zone Log" opens the event log with every stored zone in its filter.
TEST_F(SettingsTest, ZoneLogOpensTheEventLogWithTheStoredZones)
{
    storeZone("Lobby", "3100");
    storeZone("Yard", "3101");
    PASettingsDataWidget page;
    QStringList listed;
    RDModal::Answer answer;
    answer.kind = QStringLiteral("dialog:PALogDialog");
    // The zone combo is read while the log dialog is shown, because the answer's action runs then.
    answer.action = [&](QObject *dialog) {
        auto *log = qobject_cast<PALogDialog *>(dialog);
        ASSERT_TRUE(log);
        for (int i = 0; i < log->zoneCombo()->count(); ++i)
            listed << log->zoneCombo()->itemText(i);
    };
    RDModal::queue(answer);
    page.logButton()->click();
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    // "All", then each zone by its conference number.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("All"), QStringLiteral("3100"), QStringLiteral("3101")}));
}

TEST_F(SettingsTest, FailedExportAndWrongImportFileSayItAndKeepTheData)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    storeZone("Lobby", "3100");
    PASettingsDataWidget page;

    // A folder that is gone by the time of the export.
    RDModal::queue(pickedFile("folder", folder.path() + QStringLiteral("/gone")));
    RDModal::queue(QStringLiteral("warning"), QMessageBox::Yes);
    page.exportButton()->click();
    EXPECT_EQ(RDModal::takeShown(QStringLiteral("warning")), QStringList{QStringLiteral("Export Failure")});
    EXPECT_TRUE(RDModal::takeShown(QStringLiteral("information")).isEmpty());

    // A file with a database name but text content.
    const QString wrong = folder.path() + QStringLiteral("/notes.db");
    {
        QFile f(wrong);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a database\n");
    }
    // Declined (false): only the confirmation warning shows. Confirmed (true): a second warning,
    // "Import Failure", follows, and it is acknowledged by the second queued Yes. In both cases
    // the one stored zone remains.
    for (const bool confirm : {false, true}) {
        RDModal::queue(pickedFile("open file", wrong));
        RDModal::queue(QStringLiteral("warning"), confirm ? QMessageBox::Yes : QMessageBox::No);
        if (confirm)
            RDModal::queue(QStringLiteral("warning"), QMessageBox::Yes);
        page.importButton()->click();
        const QStringList shown = RDModal::takeShown(QStringLiteral("warning"));
        ASSERT_EQ(shown.size(), confirm ? 2 : 1);
        if (confirm) {
            EXPECT_EQ(shown.last(), QStringLiteral("Import Failure"));
        }
        VelmarDB db(true);
        ASSERT_EQ(db.selectGroups().size(), 1) << confirm;
        EXPECT_EQ(db.selectGroups().first().conference, QStringLiteral("3100"));
    }
}

// A System change while a zone runs: the switch stand-in and the SIP layer
// are restarted by the restart dialog's worker while other threads go on
// using the SIP layer.
class SettingsRestartTest : public VelmarFixture
{
};

TEST_F(SettingsRestartTest, SystemChangeRestartsSwitchAndSipLayerWhileAZoneRuns)
{
    // The fixture's switch is started, and the first stored zone runs during the restart.
    startSwitch();
    ASSERT_FALSE(HasFatalFailure());
    const QVector<RDGroup> zones = m_velmar->getGroups();
    ASSERT_FALSE(zones.isEmpty());
    m_velmar->startGroup(zones.first());

    std::atomic<bool> stop{false};
    std::atomic<int> uses{0};
    // A second thread takes the SIP layer over and over, uses it when it is there, and counts
    // every round.
    std::thread user([&] {
        while (!stop.load()) {
            PASipManager::Use sip;
            if (sip)
                sip->accountCount();
            ++uses;
            std::this_thread::yield();
        }
    });

    VelmarNetworkWidget page;
    page.load();
    EXPECT_EQ(page.internalPortEdit()->text(), QString::number(m_internalPort));
    // Adding OPUS changes the codecs, so the save asks for the restart.
    page.codecCheck(3)->setChecked(true);  // OPUS added
    // Answer 1 accepts the restart, and the restart dialog then runs its real loop with a 90 s
    // watchdog.
    RDModal::queue(QStringLiteral("alert"), 1);
    RDModal::Answer restart;
    restart.kind = QStringLiteral("dialog:FSRestartDialog");
    restart.realExec = true;
    restart.watchdogMs = 90000;
    RDModal::queue(restart);
    page.onClickOKButton();
    EXPECT_EQ(RDModal::pendingAnswers(), 0);

    // The switch must be ready again within 60 s and must run with the new codec list, which is
    // also stored.
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_fs->isReady(); }, 60000));
    EXPECT_EQ(m_fs->sipCodecs(), QStringLiteral("OPUS,PCMU,PCMA"));
    EXPECT_EQ(RDConfigure().sipCodecs(), QStringLiteral("OPUS,PCMU,PCMA"));
    ASSERT_NE(PASipManager::instance(), nullptr);
    // The user thread must go on counting after the restart, so taking the SIP layer never stays
    // blocked.
    const int seen = uses.load();
    EXPECT_TRUE(PaTest::waitUntil([&] { return uses.load() > seen; }));
    // The thread is stopped and joined before the zone stops, so that nothing uses the SIP layer
    // while it is torn down.
    stop = true;
    user.join();
    m_velmar->stopGroup(zones.first(), QString());
}

TEST(FSRestartDialogTest, EndsWhenTheRestartReturnsAndAnEarlyCloseWaitsForIt)
{
    RDModal::clearAnswers();
    RDModal::Answer run;
    run.kind = QStringLiteral("dialog:FSRestartDialog");
    run.realExec = true;
    {
        std::atomic<int> restarts{0};
        QString restartedOn;
        // The restart function records the name of the thread it runs on and counts its calls.
        FSRestartDialog dialog(nullptr, [&] {
            restartedOn = QThread::currentThread()->objectName();
            ++restarts;
        });
        EXPECT_EQ(dialog.message(), QStringLiteral("Restarting Application"));
        ASSERT_TRUE(dialog.startRestartThread());
        RDModal::queue(run);
        // The dialog ends by itself, as Accepted, once the restart returns, and its worker is gone
        // afterwards.
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(restarts.load(), 1);
        EXPECT_EQ(restartedOn, QStringLiteral("FSRestartThread"));
        EXPECT_FALSE(dialog.hasWorker());
    }
    {
        // Closed while the restart runs: exec() returns only once it is done,
        // so nothing the restart touches goes away under it.
        std::atomic<bool> finished{false};
        // This restart takes 300 ms, so the reject after 20 ms lands while it is still running.
        FSRestartDialog dialog(nullptr, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        });
        ASSERT_TRUE(dialog.startRestartThread());
        RDModal::Answer leave = run;
        leave.action = [](QObject *d) {
            // The dialog is the timer's context, so the callback is dropped if the dialog is
            // destroyed first.
            QTimer::singleShot(20, d, [d] { static_cast<QDialog *>(d)->reject(); });
        };
        RDModal::queue(leave);
        dialog.exec();
        // exec() must not return before the restart is done, so `finished` is already true here.
        EXPECT_TRUE(finished.load());
        EXPECT_FALSE(dialog.hasWorker());
    }
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
}

// Settings the application database cannot take (another program holds its
// write lock here; a full disk refuses a write the same way) are refused
// with a message: nothing is applied that the next start would not find,
// and the page keeps what was typed. Saved again once the file takes
// writes, they land.
TEST_F(SettingsTest, SettingsTheDatabaseCannotTakeAreRefusedWithAMessage)
{
    // The program's connections, opened again, give up on the lock soon.
    VDB::setBusyTimeout(200);
    // Idle connections are closed so that each next use opens a new connection, which gives up on
    // the lock after the short timeout.
    VelmarDB::closeIdleConnections();
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("settings-lock"));
    holder.setDatabaseName(VDB::dataFilePath(QStringLiteral("velmar.db")));
    ASSERT_TRUE(holder.open());
    QSqlQuery lock(holder);
    // BEGIN IMMEDIATE takes SQLite's write lock until ROLLBACK. Reads still work, so conf() keeps
    // returning the stored values.
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));

    const QString storedPort = conf("http server port");
    const int runningPort = m_velmar->httpPort();
    const QString httpPort = QString::number(PaTest::freeTcpPort());
    VelmarGeneralWidget general;
    general.portEdit()->setText(httpPort);
    general.onClickOKButton();
    EXPECT_EQ(toastOf(&general), QStringLiteral("Save Failure"));
    EXPECT_EQ(conf("http server port"), storedPort);
    // The running HTTP server also stays where it was, because a port that could not be stored was
    // not applied.
    EXPECT_EQ(m_velmar->httpPort(), runningPort);

    DornixAPIWidget app;
    app.authCheck()->setChecked(true);
    app.userEdit()->setText(QStringLiteral("mira"));
    app.saveButton()->click();
    EXPECT_EQ(toastOf(&app), QStringLiteral("Save Failure"));
    EXPECT_NE(conf("auth username"), QStringLiteral("mira"));
    // The typed user name stays in the field, so the operator can save again without retyping.
    EXPECT_EQ(app.userEdit()->text(), QStringLiteral("mira"));

    VelmarNetworkWidget system;
    system.load();
    // Ports equal to those the fixture uses and a one-port RTP range make the save valid, so only
    // the database refuses it.
    system.internalPortEdit()->setText(QString::number(m_internalPort));
    system.externalPortEdit()->setText(QString::number(m_externalPort));
    system.rtpStartEdit()->setText(QStringLiteral("1200"));
    system.rtpEndEdit()->setText(QStringLiteral("1200"));
    system.onClickOKButton();
    EXPECT_EQ(toastOf(&system), QStringLiteral("Save Failure"));
    EXPECT_NE(conf("rtp start port"), QStringLiteral("1200"));

    // The lock is released, and `holder` is reset to an empty handle so that no copy of the
    // connection is left when it is removed.
    ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
    lock.finish();
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("settings-lock"));

    // The same pages are saved again, unchanged, and now they store what was typed.
    general.onClickOKButton();
    EXPECT_EQ(toastOf(&general), QStringLiteral("Save Success"));
    EXPECT_EQ(conf("http server port"), httpPort);
    app.saveButton()->click();
    EXPECT_EQ(toastOf(&app), QStringLiteral("Save Success"));
    EXPECT_EQ(conf("auth username"), QStringLiteral("mira"));
    EXPECT_EQ(conf("auth enable"), QStringLiteral("1"));
    // The busy timeout goes back to 5000 ms for the tests that follow.
    VDB::setBusyTimeout(5000);
}

namespace {

// One refused save of a screen: what runs before (while the file takes
// writes), the change itself, where its toast shows, the settings that must
// keep their stored values and what must not have been applied.
struct RefusedCase
{
    const char *what;
    std::function<void()> before;
    std::function<void()> act;
    // Called each time the label is needed, so runRefused reads whatever label the page has when
    // it looks. It may get null.
    std::function<RDLabel *()> toast;
    // Keys whose stored values are read before the refusal and must be unchanged after the action.
    std::vector<const char *> keys;
    // Runs while the refusal still holds, to check what the page and the program did with the
    // refused change.
    std::function<void()> unapplied;
};

// `refuse` makes the database refuse the writes for as long as what it
// gives lives; nothing when it could not.
void runRefused(const RefusedCase &c, const std::function<std::shared_ptr<void>()> &refuse)
{
    SCOPED_TRACE(c.what);
    // `before` runs while the file still takes writes, so the values it stores become the ones the
    // keys must keep.
    if (c.before)
        c.before();
    std::map<std::string, QString> stored;
    for (const char *key : c.keys)
        stored[key] = conf(key);
    // Clearing the toast keeps a "Save Failure" left from an earlier case from satisfying the wait
    // below.
    if (RDLabel *label = c.toast())
        label->setText(QString());
    {
        // shared_ptr<void> keeps the deleter of the object `refuse` made, so a write lock or a
        // trigger set is released correctly at the end of this block.
        const std::shared_ptr<void> refusal = refuse();
        // A null pointer means the database could not be made to refuse writes. The failure is
        // recorded and the case is skipped.
        if (!refusal) {
            ADD_FAILURE() << "the database could not be made to refuse writes";
            return;
        }
        c.act();
        // A combo's change reaches the call dialogs through the event loop.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return c.toast() && c.toast()->text() == QLatin1String("Save Failure"); }, 3000))
            << (c.toast() ? c.toast()->text().toStdString() : std::string("no toast"));
        // Compared with the values read before the refusal, not with fixed texts, so a case works
        // whatever `before` stored.
        for (const char *key : c.keys)
            EXPECT_EQ(conf(key), stored[key]) << key;
        if (c.unapplied)
            c.unapplied();
    }
}

} // namespace

// Settings that the screens store the moment they change (the language,
// start at logon, the NAT switch, the call dialogs' sound endpoints, the
// camera search's credentials) while the application database cannot take
// a write (another program holds its write lock; a full disk refuses a write
// the same way): each change is refused with "Save Failure", the stored
// value stays, and nothing is applied that the next start would not find.
TEST_F(SettingsTest, SettingsStoredAtOnceAreRefusedWhileTheDatabaseCannotTakeThem)
{
    QTemporaryDir autostart;
    ASSERT_TRUE(autostart.isValid());
    Platform::setAutostartFolder(autostart.path());
    const QString program = QCoreApplication::applicationName();
    // Two languages to choose from, "Test" the one in use.
    PaUiTest::TestLanguage language("Language=Sprache\n");
    ASSERT_TRUE(language.isValid());
    {
        // A second language file, so the combo has "Other" to switch to while "Test" is current.
        QFile other(RDLocalize::languageDir() + QStringLiteral("/Other.txt"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("Language=Langue\n");
    }
    ASSERT_TRUE(RDLocalize::changeLanguage(QStringLiteral("Test")));
    FakeAudioBackend audio;
    // Two capture endpoints, with both call settings on the first one, so each call dialog's combo
    // starts at index 0 and can move to 1.
    audio.addEndpoint("mic-desk", "Desk microphone", 0);
    audio.addEndpoint("mic-headset", "Headset microphone", 0);
    RDConfigure().setCallConferenceId(QStringLiteral("mic-desk"));
    RDConfigure().setCallDeviceId(QStringLiteral("mic-desk"));

    VelmarGeneralWidget general;
    VelmarNetworkWidget system;
    system.load();
    PAGroupCallDialog zoneCall;
    RDSipCallDialog deviceCall;
    RDGroupBackgroundDialog background;
    // These checks make sure the starting state the cases rely on is there.
    ASSERT_EQ(general.languageCombo()->count(), 2);
    ASSERT_EQ(zoneCall.captureCombo()->currentIndex(), 0);
    ASSERT_EQ(deviceCall.captureCombo()->currentIndex(), 0);

    const std::vector<RefusedCase> cases = {
        {"language", nullptr,
         [&] { general.languageCombo()->setCurrentIndex(general.languageCombo()->findData(QStringLiteral("Other"))); },
         [&] { return general.toastLabel(); }, {"langage"},
         [&] {
             EXPECT_EQ(RDLocalize::language(), QStringLiteral("Test"));
             EXPECT_EQ(general.languageCombo()->currentData().toString(), QStringLiteral("Test"));
         }},
        {"start at logon, switched on",
         [&] {
             RDConfigure().setRunOnBoot(false);
             general.load();
         },
         [&] { general.onLuanchSwitch(true); }, [&] { return general.toastLabel(); }, {"run on boot"},
         [&] {
             EXPECT_TRUE(Platform::autostartProgram(program).isEmpty());
             EXPECT_FALSE(general.bootSwitch()->isToggled());
         }},
        {"start at logon, switched off",
         [&] {
             // The switched-off case starts with an autostart entry present, so a refusal must
             // leave that entry in place.
             ASSERT_TRUE(enableAutoStart());
             RDConfigure().setRunOnBoot(true);
             general.load();
         },
         [&] { general.onLuanchSwitch(false); }, [&] { return general.toastLabel(); }, {"run on boot"},
         [&] {
             EXPECT_FALSE(Platform::autostartProgram(program).isEmpty());
             EXPECT_TRUE(general.bootSwitch()->isToggled());
         }},
        {"NAT switch", nullptr, [&] { system.natCheck()->setChecked(true); }, [&] { return system.toastLabel(); },
         {"nat enable"},
         [&] {
             // The refused NAT switch goes back off, and its address field stays disabled with it.
             EXPECT_FALSE(system.natCheck()->isChecked());
             EXPECT_FALSE(system.natIpEdit()->isEnabled());
         }},
        {"zone call endpoint", nullptr, [&] { zoneCall.captureCombo()->setCurrentIndex(1); },
         [&] { return zoneCall.toastLabel(); }, {"call conference id"},
         [&] {
             EXPECT_EQ(zoneCall.captureDevice().id(), QStringLiteral("mic-desk"));
             EXPECT_EQ(zoneCall.captureCombo()->currentIndex(), 0);
         }},
        {"device call endpoint", nullptr, [&] { deviceCall.captureCombo()->setCurrentIndex(1); },
         [&] { return deviceCall.toastLabel(); }, {"call device id"},
         [&] {
             EXPECT_EQ(deviceCall.captureDevice().id(), QStringLiteral("mic-desk"));
             EXPECT_EQ(deviceCall.captureCombo()->currentIndex(), 0);
         }},
        {"camera search credentials", nullptr,
         [&] {
             background.usernameEdit()->setText(QStringLiteral("cam-admin"));
             background.passwordEdit()->setText(QStringLiteral("cam-pass"));
             background.onClickOnvifSearchButton(); // no search may run: none is queued
         },
         [&] { return background.toastLabel(); }, {"onvif username", "onvif password"},
         [&] {
             EXPECT_EQ(RDModal::takeShown(), QStringList());
             EXPECT_EQ(background.usernameEdit()->text(), QStringLiteral("cam-admin"));
         }},
    };
    for (const RefusedCase &c : cases) {
        // Refusal here is the program's own write lock over the whole file. It is null when the
        // lock could not be taken.
        runRefused(c, []() -> std::shared_ptr<void> {
            auto lock = std::make_shared<VelmarDBWriteLock>();
            return lock->isHeld() ? lock : nullptr;
        });
    }

    // Once the file takes writes, the same changes land.
    system.natCheck()->setChecked(true);
    EXPECT_EQ(conf("nat enable"), QStringLiteral("true"));
    zoneCall.captureCombo()->setCurrentIndex(1);
    // The combo's change is stored through the event loop, so the test waits up to 3 s for it.
    EXPECT_TRUE(QTest::qWaitFor([] { return conf("call conference id") == QLatin1String("mic-headset"); }, 3000));
    EXPECT_EQ(zoneCall.captureDevice().id(), QStringLiteral("mic-headset"));
    general.languageCombo()->setCurrentIndex(general.languageCombo()->findData(QStringLiteral("Other")));
    EXPECT_EQ(RDLocalize::language(), QStringLiteral("Other"));
    EXPECT_EQ(conf("langage"), QStringLiteral("Other"));
    // The autostart entry and the folder redirection are removed for the tests that follow.
    disableAutoStart();
    Platform::setAutostartFolder(QString());
}

// A page that stores several settings with one save stores all of them or
// none (on the App Connect page each connection's part on its own): when
// the database refuses the last of them, as a full disk may refuse any one
// write, the page says "Save Failure" and every setting of the save keeps
// its stored value.
TEST_F(SettingsTest, SavesStoreAllTheirSettingsOrNone)
{
    // In each case the trigger refuses the last key of the save, and `before` stores values that
    // differ from those the save would write. A save that wrote its earlier keys before failing
    // would therefore show up in the stored values.
    VelmarGeneralWidget general;
    VelmarNetworkWidget system;
    system.load();
    DornixAPIWidget app;
    app.load();
    RDGroupBackgroundDialog background;
    const QString httpPort = QString::number(PaTest::freeTcpPort());
    // The general case must leave the HTTP server on this port.
    const int runningPort = m_velmar->httpPort();

    struct Case
    {
        RefusedCase refused;
        const char *refusedKey;
    };
    const std::vector<Case> cases = {
        {{"general",
          [&] { RDConfigure().setHttpApiEnable(false); },
          [&] {
              general.portEdit()->setText(httpPort);
              general.apiCheck()->setChecked(true);
              general.onClickOKButton();
          },
          [&] { return general.toastLabel(); }, {"http server port", "http api enable"},
          [&] { EXPECT_EQ(m_velmar->httpPort(), runningPort); }},
         "http api enable"},
        {{"system",
          [&] {
              // The page was loaded earlier, so these stored values differ from what the page will
              // save. Writing any one of them would change what is stored.
              RDConfigure conf;
              conf.setSipInternalIp(QStringLiteral("192.0.2.1"));
              conf.setRtpStartPort(1300);
              conf.setRtpEndPort(1400);
          },
          [&] {
              system.internalPortEdit()->setText(QString::number(m_internalPort));
              system.externalPortEdit()->setText(QString::number(m_externalPort));
              system.rtpStartEdit()->setText(QStringLiteral("1200"));
              system.rtpEndEdit()->setText(QStringLiteral("1200"));
              system.onClickOKButton();
          },
          [&] { return system.toastLabel(); },
          {"sip internal ip", "sip internal netmask", "sip internal port", "sip external ip", "sip external port",
           "sip codecs", "rtp start port", "rtp end port"},
          nullptr},
         "rtp end port"},
        {{"app connect, auth",
          [&] {
              // Auth starts disabled under an old user name, so each of the three keys would
              // change if written.
              RDConfigure conf;
              conf.setAuthEnable(0);
              conf.setAuthUsername(QStringLiteral("old"));
          },
          [&] {
              app.authCheck()->setChecked(true);
              app.userEdit()->setText(QStringLiteral("mira"));
              app.passwordEdit()->setText(QStringLiteral("s3cret"));
              app.saveButton()->click();
          },
          [&] { return app.toastLabel(); }, {"auth enable", "auth username", "auth password"},
          [&] { EXPECT_EQ(app.userEdit()->text(), QStringLiteral("mira")); }},
         "auth password"},
        {{"camera search",
          nullptr,
          [&] {
              background.usernameEdit()->setText(QStringLiteral("cam-admin"));
              background.passwordEdit()->setText(QStringLiteral("cam-pass"));
              background.onClickOnvifSearchButton(); // no search may run: none is queued
          },
          [&] { return background.toastLabel(); }, {"onvif username", "onvif password"},
          [&] { EXPECT_EQ(RDModal::takeShown(), QStringList()); }},
         "onvif password"},
    };
    for (const Case &c : cases) {
        // The trigger set is for this case's key alone. It is null when the triggers could not be
        // created.
        runRefused(c.refused, [&c]() -> std::shared_ptr<void> {
            auto refused = std::make_shared<RefusedSetting>(c.refusedKey);
            return refused->isMade() ? refused : nullptr;
        });
    }
}
