// The background dialog's camera search against the loopback camera, its
// stream addresses with credentials, and the stream preview.
#include "GlDriverHold.h"
#include "LoopbackStreamServer.h"
#include "PlayerTestMedia.h"
#include "QOnvif.h"
#include "QOnvifFakeCamera.h"
#include "RDConfigure.h"
#include "RDGroupBackgroundDialog.h"
#include "RDLabel.h"
#include "RDModal.h"
#include "RDOnvifListItemWidget.h"
#include "RDOnvifListWidget.h"
#include "RDPixmapsButton.h"
#include "RDPlayer.h"
#include "RDProgress.h"
#include "RDStreamDialog.h"
#include "RDVideoView.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "VDB.h"
#include "VelmarDB.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

bool near(const QColor &c, int r, int g, int b, int tolerance = 35)
{
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance
        && std::abs(c.blue() - b) <= tolerance;
}

QString toastText(const RDDialog &dialog)
{
    return dialog.toastLabel() ? dialog.toastLabel()->text() : QString();
}

// Settings in a private database and a camera on loopback whose user name
// and password hold characters URLs reserve. Its two profiles point at a
// colour-bar stream served on loopback.
class OnvifDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldDir = VDB::dataDir();
        VDB::setDataDir(m_dir.path());
        {
            VelmarDB db(true);
            ASSERT_TRUE(db.checkUpgrade());
        }
        camera.setProfiles({{QStringLiteral("main"), QStringLiteral("Main"), QStringLiteral("http://127.0.0.1:1/main")},
                            {QStringLiteral("sub"), QStringLiteral("Sub"), QStringLiteral("http://127.0.0.1:1/sub")}});
        ASSERT_TRUE(camera.start());
        QOnvif::setProbeTarget(QHostAddress::LocalHost, camera.probePort());
        QOnvif::setProbeWindow(300);
        QOnvifDevice::setCallTimeout(2000);
    }
    void TearDown() override
    {
        RDModal::clearAnswers();
        QOnvif::setProbeTarget(QHostAddress(), 0);
        QOnvif::setProbeWindow(0);
        QOnvifDevice::setCallTimeout(0);
        VelmarDB::closeIdleConnections();
        VDB::setDataDir(m_oldDir);
    }

    // Fills the credentials and runs a search to its end.
    void search(RDGroupBackgroundDialog &dialog)
    {
        dialog.usernameEdit()->setText(user);
        dialog.passwordEdit()->setText(password);
        RDModal::Answer run;
        run.kind = QStringLiteral("dialog:RDOnvifDeviceSearchDialog");
        run.realExec = true;
        run.watchdogMs = 10000;
        RDModal::queue(run);
        dialog.onClickOnvifSearchButton();
        EXPECT_EQ(RDModal::pendingAnswers(), 0);
    }

    QTemporaryDir m_dir;
    QString m_oldDir;
    const QString user = QStringLiteral("ad:m@in");
    const QString password = QStringLiteral("p@ss/w:rd#?%");
    QOnvifFakeCamera camera{user, password};
};

} // namespace

TEST_F(OnvifDialogTest, SearchListsTheCameraAndChoosingItFillsEncodedStreams)
{
    std::unique_ptr<LoopbackStreamServer> stream;
    {
        QTemporaryDir media;
        ASSERT_TRUE(PlayerTestMedia::instance().isReady()) << PlayerTestMedia::instance().error().toStdString();
        const QString path = media.filePath(QStringLiteral("bars.ts"));
        // Longer than the preview is waited for: a loaded machine's GUI thread
        // can fall seconds behind the player, and a clip that ended by then
        // has put the play button back before the first picture was seen.
        ASSERT_TRUE(PlayerTestMedia::instance().ffmpeg({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=60",
                                                        "-c:v", "mpeg2video", "-q:v", "2", "-f", "mpegts", path}));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        stream = std::make_unique<LoopbackStreamServer>(file.readAll(), -1);
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(stream->port());
    camera.setProfiles({{QStringLiteral("main"), QStringLiteral("Main"), base + "/main"},
                        {QStringLiteral("sub"), QStringLiteral("Sub"), base + "/sub"}});

    RDGroupBackgroundDialog dialog;
    search(dialog);
    ASSERT_EQ(dialog.cameraList()->items().size(), 1);
    RDOnvifListItemWidget *item = dialog.cameraList()->items().first();
    EXPECT_EQ(item->urlText(), camera.deviceAddress());
    EXPECT_EQ(item->mainStreamText(), base + "/main");
    EXPECT_EQ(item->subStreamText(), base + "/sub");
    EXPECT_TRUE(toastText(dialog).isEmpty()) << toastText(dialog).toStdString();
    RDConfigure conf;
    EXPECT_EQ(conf.onvifUsername(), user);
    EXPECT_EQ(conf.onvifPassword(), password);

    dialog.onClickItemWidget(item);
    EXPECT_TRUE(item->isSelected());
    const QString main = dialog.mainStream();
    EXPECT_EQ(main, QStringLiteral("http://ad%3Am%40in:p%40ss%2Fw%3Ard%23%3F%25@127.0.0.1:%1/main").arg(stream->port()));
    const QUrl url(main);
    EXPECT_EQ(url.host(), "127.0.0.1");
    EXPECT_EQ(url.userName(), user);
    EXPECT_EQ(url.password(), password);
    EXPECT_EQ(url.path(), "/main");
    EXPECT_TRUE(dialog.subStream().endsWith("@127.0.0.1:" + QString::number(stream->port()) + "/sub"));

    // The preview plays the chosen address, credentials and all.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        PA_MISSING_TOOL() << "the preview's picture needs an X display (run under xvfb-run)";
    keepGlDriverLoaded();
    bool firstPicture = false;
    QString previewState;
    QImage picture;
    RDModal::Answer preview;
    preview.kind = QStringLiteral("dialog:RDStreamDialog");
    preview.realExec = true;
    preview.watchdogMs = 45000;
    preview.action = [&](QObject *object) {
        auto *player = qobject_cast<RDStreamDialog *>(object);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->url(), main);
        // Event 2 hides the spinner and leaves the button on play.
        firstPicture = QTest::qWaitFor(
            [&] { return player->spinner()->isHidden() && player->playButton()->isChecked(); }, 40000);
        if (!firstPicture)
            previewState = QStringLiteral("spinner %1, play button %2, toast \"%3\"")
                               .arg(player->spinner()->isHidden() ? "hidden" : "shown",
                                    player->playButton()->isChecked() ? "on" : "off", toastText(*player));
        if (firstPicture && player->videoView()->context() && player->videoView()->context()->isValid())
            picture = player->videoView()->grabFramebuffer();
        player->done(0);
    };
    RDModal::queue(preview);
    QTest::mouseClick(dialog.mainStreamEdit(), Qt::LeftButton);   // focus only: not a play
    QMetaObject::invokeMethod(&dialog, "onClickMainStreamPlayButton");
    ASSERT_TRUE(firstPicture) << "no picture; " << previewState.toStdString();
    if (picture.isNull())
        PA_MISSING_TOOL() << "no GL context for the picture";
    // Top two thirds of the pattern: gray, yellow, cyan, green, magenta, red, blue bars.
    const int bars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    const int w = picture.width();
    const int h = picture.height();
    // 320 x 240 letterboxed into the square view: the picture band is 3/4 of the height.
    const int y = h / 2 - (3 * h / 8) + (3 * h / 4) / 3;
    for (int i = 0; i < 7; ++i) {
        const QColor colour = picture.pixelColor((2 * i + 1) * w / 14, y);
        EXPECT_TRUE(near(colour, bars[i][0], bars[i][1], bars[i][2])) << "bar " << i << ": "
                                                                      << colour.name().toStdString();
    }
}

// A camera that garbles one of its answers is still listed, with what it
// could give, and the operator is told why.
TEST_F(OnvifDialogTest, HostileAnswersGiveTheErrorAndNoStreams)
{
    const struct
    {
        const char *action;
        QByteArray answer;
        int streams;   // addresses that still came through
    } cases[] = {
        {"GetProfiles", "<?xml version=\"1.0\"?><s:Envelope><s:Body><GetProfilesResponse><Profiles token=", 0},
        {"GetCapabilities", QByteArray(3 << 20, 'x'), 0},
        {"GetProfiles", "<s:Envelope xmlns:s=\"x\"><s:Body><GetProfilesResponse><Profiles><Name>no token</Name>"
                        "</Profiles></GetProfilesResponse></s:Body></s:Envelope>", 0},
        {"GetStreamUri", "<s:Envelope xmlns:s=\"x\"><s:Body><GetStreamUriResponse><MediaUri><Uri>javascript:x</Uri>"
                         "</MediaUri></GetStreamUriResponse></s:Body></s:Envelope>", 0},
        {"GetDeviceInformation", "<s:Envelope xmlns:s=\"x\"><s:Body><GetProfilesResponse/></s:Body></s:Envelope>", 0},
    };
    for (const auto &c : cases) {
        QOnvifFakeCamera hostile(user, password);
        hostile.setProfiles({{QStringLiteral("main"), QStringLiteral("Main"), QStringLiteral("rtsp://127.0.0.1/main")}});
        hostile.setRawAnswer(QLatin1String(c.action), c.answer);
        ASSERT_TRUE(hostile.start());
        QOnvif::setProbeTarget(QHostAddress::LocalHost, hostile.probePort());

        RDGroupBackgroundDialog dialog;
        dialog.setBackground(QStringLiteral("video"), QString(), QStringLiteral("rtsp://old/main"),
                             QStringLiteral("rtsp://old/sub"));
        search(dialog);
        ASSERT_EQ(dialog.cameraList()->items().size(), 1) << c.action;
        RDOnvifListItemWidget *item = dialog.cameraList()->items().first();
        EXPECT_EQ(item->urlText(), hostile.deviceAddress()) << c.action;
        EXPECT_TRUE(item->mainStreamText().isEmpty()) << c.action;
        EXPECT_TRUE(toastText(dialog).startsWith("Camera Query Failure: " + hostile.deviceAddress()))
            << c.action << ": " << toastText(dialog).toStdString();
        dialog.onClickItemWidget(item);
        EXPECT_TRUE(dialog.mainStream().isEmpty()) << c.action;
        EXPECT_TRUE(dialog.subStream().isEmpty()) << c.action;
    }
}

TEST_F(OnvifDialogTest, SearchNeedsCredentialsAndKeepsTheListWhenClosed)
{
    RDGroupBackgroundDialog dialog;
    // The edits start from the stored settings.
    const QString storedUser = RDConfigure().onvifUsername();
    const QString storedPassword = RDConfigure().onvifPassword();
    EXPECT_EQ(dialog.usernameEdit()->text(), storedUser);
    EXPECT_EQ(dialog.passwordEdit()->text(), storedPassword);
    dialog.usernameEdit()->clear();
    dialog.passwordEdit()->setText(password);
    dialog.onClickOnvifSearchButton();   // no modal may run: none is queued
    EXPECT_EQ(toastText(dialog), "Please input username");
    dialog.usernameEdit()->setText(user);
    dialog.passwordEdit()->clear();
    dialog.onClickOnvifSearchButton();
    EXPECT_EQ(toastText(dialog), "Please input password");
    EXPECT_EQ(RDConfigure().onvifUsername(), storedUser);
    EXPECT_EQ(RDConfigure().onvifPassword(), storedPassword);

    search(dialog);
    ASSERT_EQ(dialog.cameraList()->items().size(), 1);
    // A search dialog closed before its end leaves the list as it was.
    RDModal::queue(QStringLiteral("dialog:RDOnvifDeviceSearchDialog"), 0);
    dialog.onClickOnvifSearchButton();
    EXPECT_EQ(dialog.cameraList()->items().size(), 1);

    // Fewer cameras drop the surplus items; more add items.
    QVector<QOnvifDevice> three;
    for (int i = 0; i < 3; ++i)
        three.append(QOnvifDevice(QStringLiteral("http://10.0.0.%1/onvif").arg(i), QStringLiteral("urn:%1").arg(i)));
    dialog.cameraList()->setDevices(three);
    ASSERT_EQ(dialog.cameraList()->items().size(), 3);
    EXPECT_EQ(dialog.cameraList()->items()[2]->urlText(), "http://10.0.0.2/onvif");
    dialog.cameraList()->setDevices(three.mid(2));
    ASSERT_EQ(dialog.cameraList()->items().size(), 1);
    EXPECT_EQ(dialog.cameraList()->items()[0]->urlText(), "http://10.0.0.2/onvif");
}

TEST(RDGroupBackgroundDialogTest, StreamAddressWithCredentials)
{
    const struct
    {
        const char *user, *password, *uri, *expected;
    } cases[] = {
        {"u", "p", "", ""},
        {"", "p", "rtsp://cam/live", "rtsp://cam/live"},
        {"u", "", "rtsp://cam/live", "rtsp://cam/live"},
        {"u", "p", "rtsp://cam:554/live?a=1", "rtsp://u:p@cam:554/live?a=1"},
        {"u", "p", "http://cam/live", "http://u:p@cam/live"},
        {"u", "p", "https://cam/live", "https://u:p@cam/live"},
        {"u", "p", "rtsp://u:p@cam/live", "rtsp://u:p@cam/live"},
        {"u", "p", "rtmp://cam/live", "rtmp://cam/live"},
        {"u", "p", "RTSP://cam/live", "RTSP://cam/live"},
        // Reserved characters stay inside the user info.
        {"a@b", "x:y/z#?%", "rtsp://cam/live", "rtsp://a%40b:x%3Ay%2Fz%23%3F%25@cam/live"},
        {"admin", "pa ss", "rtsp://cam/live", "rtsp://admin:pa%20ss@cam/live"},
        {"a%40b", "p", "rtsp://a%2540b:p@cam/live", "rtsp://a%2540b:p@cam/live"},
        // Credentials the address holds already, raw or encoded in another
        // way, are written once, encoded.
        {"admin", "p@ss", "rtsp://admin:p@ss@cam/s0", "rtsp://admin:p%40ss@cam/s0"},
        {"ad:m", "p@ss/w#", "http://ad:m:p@ss/w#@cam:80/s0", "http://ad%3Am:p%40ss%2Fw%23@cam:80/s0"},
        {"ad:m", "p@ss", "rtsp://ad%3am:p%40ss@cam/s0", "rtsp://ad%3Am:p%40ss@cam/s0"},
        // A literal "%40" in a raw user name is not an encoded "@".
        {"a%40b", "p@q", "rtsp://a%40b:p@q@cam/s0", "rtsp://a%2540b:p%40q@cam/s0"},
        // Other user info gives way to the chosen credentials: the last "@"
        // before the path, query or fragment ends it.
        {"admin", "p@ss", "rtsp://admin@cam/s0", "rtsp://admin:p%40ss@cam/s0"},
        {"admin", "p@ss", "rtsp://viewer:old@cam:554/s0", "rtsp://admin:p%40ss@cam:554/s0"},
        {"u", "p", "rtsp://@cam/s0", "rtsp://u:p@cam/s0"},
        {"u", "p", "rtsp://u:p@x@cam/s0", "rtsp://u:p@cam/s0"},
        {"u", "p", "rtsp://a@b:c@cam?x=1", "rtsp://u:p@cam?x=1"},
        {"u", "p", "rtsp://a:b@cam#f", "rtsp://u:p@cam#f"},
        // An "@" past the authority is no user info.
        {"u", "p", "rtsp://cam/live@2", "rtsp://u:p@cam/live@2"},
        {"u", "p", "rtsp://old@cam/a?b=c@d", "rtsp://u:p@cam/a?b=c@d"},
    };
    for (const auto &c : cases) {
        QOnvifDeviceProfile profile(QStringLiteral("t"), QString());
        profile.setUri(QString::fromUtf8(c.uri));
        EXPECT_EQ(RDGroupBackgroundDialog::getVideoUrl(QString::fromUtf8(c.user), QString::fromUtf8(c.password), profile),
                  QString::fromUtf8(c.expected))
            << c.user << " " << c.password << " " << c.uri;
    }
}

// A camera whose stream addresses carry its credentials already (raw in
// one, encoded in the other): choosing it in the list fills both fields
// with the credentials written once.
TEST_F(OnvifDialogTest, ChoosingACameraWhoseAddressesHoldItsCredentials)
{
    QOnvifDevice camera(QStringLiteral("http://192.0.2.10/onvif/device_service"), QStringLiteral("urn:uuid:1"));
    camera.setAuthentication(QStringLiteral("admin"), QStringLiteral("p@ss"));
    for (const char *uri : {"rtsp://admin:p@ss@cam/s0", "rtsp://admin:p%40ss@cam/s1"}) {
        QOnvifDeviceProfile profile(QStringLiteral("t"), QString());
        profile.setUri(QLatin1String(uri));
        camera.profiles().append(profile);
    }
    RDGroupBackgroundDialog dialog;
    dialog.show();
    dialog.cameraList()->setDevices({camera});
    ASSERT_EQ(dialog.cameraList()->items().size(), 1);
    PaUiTest::click(dialog.cameraList()->items().first(), Qt::LeftButton, QPoint(20, 20));
    EXPECT_EQ(dialog.mainStream(), QStringLiteral("rtsp://admin:p%40ss@cam/s0"));
    EXPECT_EQ(dialog.subStream(), QStringLiteral("rtsp://admin:p%40ss@cam/s1"));
    const QUrl url(dialog.mainStream(), QUrl::StrictMode);
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.host(), QStringLiteral("cam"));
    EXPECT_EQ(url.password(), QStringLiteral("p@ss"));
}

TEST_F(OnvifDialogTest, TypeSelectionEnablesItsRowsOnly)
{
    RDGroupBackgroundDialog dialog;
    EXPECT_EQ(dialog.backgroundType(), "video");
    dialog.setBackground(QStringLiteral("IMAGE"), QStringLiteral("/pictures/a.png"), QStringLiteral("rtsp://m"),
                         QStringLiteral("rtsp://s"));
    EXPECT_EQ(dialog.backgroundType(), "image");
    EXPECT_EQ(dialog.imagePath(), "/pictures/a.png");
    EXPECT_EQ(dialog.mainStream(), "rtsp://m");
    EXPECT_FALSE(dialog.mainStreamEdit()->isEnabled());
    EXPECT_FALSE(dialog.cameraList()->isEnabled());
    dialog.setBackgroundType(QStringLiteral("anything"));
    EXPECT_EQ(dialog.backgroundType(), "default");

    RDModal::Answer pick;
    pick.kind = QStringLiteral("open file");
    pick.files = QStringList{QStringLiteral("/pictures/b.jpg")};
    pick.result = 1;
    RDModal::queue(pick);
    dialog.setBackgroundType(QStringLiteral("image"));
    QMetaObject::invokeMethod(&dialog, "onClickImageButton");
    EXPECT_EQ(dialog.imagePath(), "/pictures/b.jpg");

    dialog.mainStreamEdit()->clear();
    QMetaObject::invokeMethod(&dialog, "onClickMainStreamPlayButton");   // no preview may run
    EXPECT_EQ(toastText(dialog), "Please Input Main Stream");
}

TEST(RDStreamDialogTest, UnreachableStreamStopsTheSpinnerWithOneToast)
{
    RDStreamDialog dialog;
    dialog.play(QString());
    EXPECT_FALSE(dialog.playButton()->isChecked());
    EXPECT_FALSE(dialog.player()->isPlaying());

    dialog.play(QStringLiteral("http://127.0.0.1:1/none"));
    EXPECT_TRUE(dialog.playButton()->isChecked());
    EXPECT_TRUE(dialog.spinner()->isAnimated());
    // Muting before any picture is kept in the button.
    QMetaObject::invokeMethod(&dialog, "onClickAudioButton");
    EXPECT_TRUE(dialog.audioButton()->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toastText(dialog).isEmpty(); }, 10000));
    EXPECT_EQ(toastText(dialog), "Stream Play Failure");
    EXPECT_FALSE(dialog.playButton()->isChecked());
    EXPECT_FALSE(dialog.spinner()->isAnimated());
    EXPECT_TRUE(dialog.spinner()->isHidden());
    QMetaObject::invokeMethod(&dialog, "onClickAudioButton");
    EXPECT_FALSE(dialog.audioButton()->isChecked());
}
