// The zone tile column: layout, reuse of tiles, what a tile shows, its
// context menu, picture cropping, and the camera picture with its reopening.
#include "GlDriverHold.h"
#include "LoopbackStreamServer.h"
#include "PlayerTestMedia.h"
#include "RDGroupListItemWidget.h"
#include "RDGroupListWidget.h"
#include "RDLabel.h"
#include "RDPixmapButton.h"
#include "RDPixmapWidget.h"
#include "RDPixmapsButton.h"
#include "RDVideoView.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QOpenGLContext>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <thread>

namespace {

// The conference number is 3000 plus the id. When the name is empty, the tile tests expect the
// name label to show this number, for example "3001" for id 1.
RDGroup zone(int id, const QString &name, int sortIndex = 0)
{
    RDGroup group;
    group.id = id;
    group.name = name;
    group.conference = QString::number(3000 + id);
    group.sortIndex = sortIndex;
    group.source = QStringLiteral("media");
    return group;
}

// A camera zone is an ordinary zone with a video background whose substream URL is the stream the
// tile opens.
RDGroup camera(int id, const QString &url)
{
    RDGroup group = zone(id, QStringLiteral("Gate"));
    group.backgroundType = QStringLiteral("video");
    group.backgroundSubStream = url;
    return group;
}

// A loopback address on which nothing listens: the camera is gone.
QString goneCameraUrl()
{
    // The probe server takes a port and is destroyed when the block ends. The returned URL
    // therefore names a port with no listener, assuming nothing else claims it in the meantime.
    int port = 0;
    {
        LoopbackStreamServer probe(QByteArray(), 0);
        port = probe.port();
    }
    return QStringLiteral("http://127.0.0.1:%1/stream").arg(port);
}

int timerCount(QObject *object)
{
    // Timers already handed to deleteLater are destroyed first, so only timers that are still live
    // are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return object->findChildren<QTimer *>().size();
}

// Sets the tile's reopen delay for one test and puts back 5000 when it goes out of scope, so no
// test leaks its delay into the next.
class ReopenDelay
{
public:
    explicit ReopenDelay(int ms) { RDGroupListItemWidget::setReopenDelayForTesting(ms); }
    ~ReopenDelay() { RDGroupListItemWidget::setReopenDelayForTesting(5000); }
};

// Tiles are 120 high with a 2 pixel gap, so tile i starts at y = 2 + i * 122. Three tiles give a
// content height of 3 * 122 + 2 = 368, and one tile gives 124.
TEST(ZoneTileList, TilesAreStackedAndReusedByIndex)
{
    RDGroupListWidget list;
    list.resize(300, 800);
    list.show();
    list.setGroups({zone(1, "A"), zone(2, "B"), zone(3, "C")});
    ASSERT_EQ(list.items().size(), 3);
    EXPECT_EQ(list.contentWidget()->height(), 368);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.items()[i]->geometry().y(), 2 + i * 122) << i;
        EXPECT_EQ(list.items()[i]->height(), 120) << i;
        EXPECT_EQ(list.items()[i]->nameLabel()->text(), QString(QChar('A' + i)));
    }

    // QPointer shows which tiles survive: shrinking the list keeps the first tile object and gives
    // it the new group, while tiles beyond the new count are deleted.
    QPointer<RDGroupListItemWidget> first = list.items()[0];
    QPointer<RDGroupListItemWidget> third = list.items()[2];
    list.setGroups({zone(9, "Z")});
    ASSERT_EQ(list.items().size(), 1);
    EXPECT_EQ(list.items()[0], first.data());
    EXPECT_EQ(first->group().id, 9);
    EXPECT_TRUE(third.isNull());
    EXPECT_EQ(list.contentWidget()->height(), 124);

    list.setGroups({zone(1, "A"), zone(2, "B"), zone(3, "C")});
    // removeGroup matches by id alone, so the empty name is irrelevant. The tile for C then moves
    // up to y = 2 + 122 = 124.
    list.removeGroup(zone(2, ""));
    ASSERT_EQ(list.groups().size(), 2);
    EXPECT_EQ(list.items()[1]->group().id, 3);
    EXPECT_EQ(list.items()[1]->geometry().y(), 124);
    // An id that is not in the list changes nothing.
    list.removeGroup(zone(42, ""));
    EXPECT_EQ(list.items().size(), 2);

    // moveToTop puts the group first and takes the sort index from the argument, here 7.
    list.moveToTop(zone(3, "", 7));
    EXPECT_EQ(list.groups()[0].id, 3);
    EXPECT_EQ(list.groups()[0].sortIndex, 7);
    EXPECT_EQ(list.items()[0]->group().id, 3);
}

// A refresh of a long list (a zone starts, a reload) keeps the place the
// operator scrolled to.
TEST(ZoneTileList, RefreshKeepsTheScrollPosition)
{
    RDGroupListWidget list;
    list.resize(300, 400);
    list.show();
    QVector<RDGroup> groups;
    for (int i = 1; i <= 40; ++i)
        groups.append(zone(i, "z"));
    list.setGroups(groups);
    QApplication::processEvents();
    // With 40 tiles of 122 pixels the content is far taller than 400, so 1000 is a reachable
    // scroll position.
    list.verticalScrollBar()->setValue(1000);
    QApplication::processEvents();
    groups[20].started = 1;
    // The refresh changes one zone's started flag; the scroll bar value and the content offset of
    // -1000 must both survive it.
    list.setGroups(groups);
    QApplication::processEvents();
    EXPECT_EQ(list.verticalScrollBar()->value(), 1000);
    EXPECT_EQ(list.contentWidget()->y(), -1000);
}

TEST(ZoneTileList, NextSortIndexFollowsTheLargest)
{
    const struct {
        QVector<int> sortIndexes;
        int next;
    } cases[] = {{{0, 3, 1}, 4}, {{}, 1}, {{-5, -2}, 1}, {{0}, 1}};
    for (const auto &c : cases) {
        RDGroupListWidget list;
        QVector<RDGroup> groups;
        for (int i = 0; i < c.sortIndexes.size(); ++i)
            groups.append(zone(i + 1, "z", c.sortIndexes[i]));
        list.setGroups(groups);
        EXPECT_EQ(list.nextSortIndex(), c.next) << c.sortIndexes.size();
    }
}

TEST(ZoneTileList, SelectionMarksExactlyOneTile)
{
    RDGroupListWidget list;
    list.setGroups({zone(1, "A"), zone(2, "B"), zone(3, "C")});
    list.selectGroup(zone(2, ""));
    EXPECT_FALSE(list.items()[0]->isSelected());
    EXPECT_TRUE(list.items()[1]->isSelected());
    // A selected tile's inner frame gets the green border; the tile that loses the selection gets
    // the translucent dark one back.
    EXPECT_EQ(list.items()[1]->findChild<RDWidget *>()->borderColor(), QColor(2, 183, 44, 255));
    // selectGroup matches by id, selectIndex by position and selectItem by tile pointer, and each
    // one leaves exactly one tile marked.
    list.selectIndex(2);
    EXPECT_FALSE(list.items()[1]->isSelected());
    EXPECT_TRUE(list.items()[2]->isSelected());
    EXPECT_EQ(list.items()[1]->findChild<RDWidget *>()->borderColor(), QColor(43, 43, 43, 160));
    list.selectItem(list.items()[0]);
    EXPECT_TRUE(list.items()[0]->isSelected());
    EXPECT_FALSE(list.items()[2]->isSelected());
}

TEST(ZoneTile, ShowsNameSourceAndStartReason)
{
    const struct {
        QString source;
        int audioType;
        int started;
        QString startType;
        QString sourceIcon;
        QString reasonIcon;
    } cases[] = {
        {"device", 0, 0, "user", ":/resources/microphone_white.png", ""},
        {"DEVICE", 1, 1, "Schedule", ":/resources/speak_white.png", ":/resources/schedule_white.png"},
        {"device", 2, 1, "user", "", ""},
        {"stream", 0, 1, "call conference", ":/resources/stream_white.png", ":/resources/call_white.png"},
        {"Media", 0, 1, "sipTrunk", ":/resources/media_white.png", ":/resources/call_white.png"},
        {"pray", 0, 1, "pray", ":/resources/pray.png", ":/resources/pray.png"},
        {"other", 0, 1, "http", "", ""},
        {"media", 0, 0, "schedule", ":/resources/media_white.png", ""},
    };
    // One tile is reused for every case, so each setGroup must also clear the icons left by the
    // previous case, as the "other" case after "pray" checks.
    RDGroupListItemWidget tile;
    tile.resize(300, 120);
    for (const auto &c : cases) {
        RDGroup group = zone(1, QString());
        group.source = c.source;
        group.audioType = c.audioType;
        group.started = c.started;
        group.startType = c.startType;
        tile.setGroup(group);
        const std::string what = (c.source + "/" + c.startType).toStdString();
        EXPECT_EQ(tile.nameLabel()->text(), QStringLiteral("3001")) << what;
        EXPECT_EQ(tile.sourceIcon()->pixmapPath(), c.sourceIcon) << what;
        EXPECT_EQ(tile.startReasonIcon()->pixmapPath(), c.reasonIcon) << what;
        EXPECT_EQ(tile.playButton()->isChecked(), c.started != 0) << what;
    }
}

TEST(ZoneTile, RightClickOnTheTileOpensTheMenuButNotOnItsBar)
{
    RDGroupListWidget list;
    list.resize(300, 600);
    list.show();
    RDGroup started = zone(1, "A");
    started.started = 1;
    list.setGroups({started, zone(2, "B")});
    QApplication::processEvents();
    RDGroupListItemWidget *tile = list.items()[0];
    QSignalSpy right(tile, &RDGroupListItemWidget::rightClicked);

    // The point sits 3 pixels right of the bar's centre, inside the bar, where a right click must
    // neither signal nor open the menu.
    const QPoint onBar = tile->bar()->geometry().center() + QPoint(3, 0);
    PaUiTest::click(tile, Qt::RightButton, onBar);
    EXPECT_EQ(right.count(), 0);
    EXPECT_EQ(list.contextMenu(), nullptr);

    PaUiTest::click(tile, Qt::RightButton, QPoint(20, 20));
    ASSERT_EQ(right.count(), 1);
    ASSERT_NE(list.contextMenu(), nullptr);
    QStringList texts;
    for (QAction *action : list.contextMenu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    // A started zone's menu offers "Stop" where a stopped zone's menu offers "Start".
    EXPECT_EQ(texts, QStringList({"Top", "Stop", "Delete", "Background"}));

    QSignalSpy deleted(&list, &RDGroupListWidget::clickGroupItemDelete);
    // The slot is called directly, as choosing the menu entry would, and reports the tile the menu
    // was opened on.
    list.onClickDeleteItem();
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).value<RDGroupListItemWidget *>(), tile);

    // A menu on the second tile offers "Start"; once that tile is gone the
    // menu's entries do nothing.
    PaUiTest::click(list.items()[1], Qt::RightButton, QPoint(20, 20));
    texts.clear();
    for (QAction *action : list.contextMenu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_TRUE(texts.contains("Start"));
    // The list is rebuilt while the menu is open (a zone added over HTTP
    // lands in B's place): the menu still acts on B, never on the zone now
    // in its row.
    list.setGroups({started, zone(3, "C"), zone(2, "B")});
    list.onClickDeleteItem();
    ASSERT_EQ(deleted.count(), 2);
    EXPECT_EQ(deleted.at(1).at(0).value<RDGroupListItemWidget *>()->group().id, 2);
    // B is now gone altogether, so the "Start" entry of its still-open menu must emit nothing.
    list.setGroups({started});
    QSignalSpy start(&list, &RDGroupListWidget::clickGroupItemStart);
    list.onClickStartItem();
    EXPECT_EQ(start.count(), 0);
}

TEST(ZoneTile, PicturesAreCroppedToCoverTheTile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Wide: red | green | blue in quarters, middle half green.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::green);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            wide.setPixelColor(x, y, Qt::red);
            wide.setPixelColor(399 - x, y, Qt::blue);
        }
    const QString widePath = dir.filePath("wide.png");
    ASSERT_TRUE(wide.save(widePath));
    // Scaling 400 x 100 to a height of 50 gives 200 x 50. The centred 50 pixel cut covers scaled x
    // 75 to 125, which is original x 150 to 250, all of it green.
    const QImage cut = RDGroupListItemWidget::coverPixmap(widePath, 50, 50).toImage();
    ASSERT_EQ(cut.size(), QSize(50, 50));
    for (int x : {1, 25, 48})
        EXPECT_EQ(cut.pixelColor(x, 25), QColor(Qt::green)) << x;

    // Tall: scaled to the width, top and bottom cut away.
    QImage tall(100, 300, QImage::Format_RGB32);
    tall.fill(Qt::green);
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y) {
            tall.setPixelColor(x, y, Qt::red);
            tall.setPixelColor(x, 299 - y, Qt::blue);
        }
    const QString tallPath = dir.filePath("tall.png");
    ASSERT_TRUE(tall.save(tallPath));
    // Scaling 100 x 300 to a width of 200 gives 200 x 600. The centred 100 rows cover scaled y 250
    // to 350, which is original y 125 to 175, inside the green band from 100 to 200.
    const QImage band = RDGroupListItemWidget::coverPixmap(tallPath, 200, 100).toImage();
    ASSERT_EQ(band.size(), QSize(200, 100));
    EXPECT_EQ(band.pixelColor(100, 2), QColor(Qt::green));
    EXPECT_EQ(band.pixelColor(100, 97), QColor(Qt::green));

    // A file that does not exist yields a null pixmap rather than a blank one.
    EXPECT_TRUE(RDGroupListItemWidget::coverPixmap(dir.filePath("missing.png"), 50, 50).isNull());
}

// A failure and the end of the stream, both reported, leave one reopen
// pending; a zone that turns to a picture keeps none, and no stream plays.
TEST(ZoneTileCamera, FailuresLeaveOneReopenAndAPictureCancelsIt)
{
    // A one minute delay keeps the pending reopen from firing while the test inspects it.
    ReopenDelay delay(60000);
    RDGroupListItemWidget tile;
    tile.resize(300, 120);
    tile.setGroup(camera(1, goneCameraUrl()));
    EXPECT_TRUE(tile.fullScreenButton()->isVisibleTo(&tile));
    EXPECT_FALSE(tile.picture()->isVisibleTo(&tile));

    // The status calls come from another thread, as a player's would. Processing events afterwards
    // delivers whatever they queued to the tile's thread.
    std::thread playerThread([&tile] {
        tile.onPlayerStatusChanged(1, 0, 0);
        tile.onPlayerStatusChanged(3, 0, 0);
        tile.onPlayerStatusChanged(2, 0, 0);
    });
    playerThread.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tile.hasPendingReopen());
    // Several reports must still leave exactly one reopen timer, not one per report.
    EXPECT_EQ(timerCount(&tile), 1);

    RDGroup image = zone(1, "Gate");
    image.backgroundType = QStringLiteral("image");
    // Switching the same zone to an image background cancels the pending reopen, drops the stream
    // URL and swaps the full-screen button for the picture.
    tile.setGroup(image);
    EXPECT_FALSE(tile.hasPendingReopen());
    EXPECT_EQ(timerCount(&tile), 0);
    EXPECT_TRUE(tile.currentVideoUrl().isEmpty());
    EXPECT_TRUE(tile.picture()->isVisibleTo(&tile));
    EXPECT_FALSE(tile.fullScreenButton()->isVisibleTo(&tile));
}

// A camera that cannot be reached is tried again after the pause, each
// time with one timer, and a closed tile leaves no timer or player behind.
TEST(ZoneTileCamera, UnreachableCameraRetriesUntilTheTileCloses)
{
    // A 50 ms pause lets several reopen attempts happen within the wait below.
    ReopenDelay delay(50);
    // The tile is created on the heap so the test can delete it while a reopen is pending.
    auto *tile = new RDGroupListItemWidget;
    tile->resize(300, 120);
    tile->setGroup(camera(1, goneCameraUrl()));
    // Failure, reopen after the pause, failure again: the retry keeps going.
    int reopens = 0;
    QTimer *seen = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each new direct-child timer counts as one reopen attempt. The check below also
            // requires that no two timers ever exist at the same moment.
            QTimer *now = tile->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
            if (now && now != seen) {
                seen = now;
                ++reopens;
            }
            EXPECT_LE(timerCount(tile), 1);
            return reopens >= 3;
        },
        20000));
    QPointer<QTimer> pending = tile->findChild<QTimer *>();
    delete tile;
    // Processing deferred deletes lets anything the tile handed to deleteLater go as well, before
    // the pending timer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pending.isNull());
}

bool near(const QColor &c, int r, int g, int b)
{
    // Allows each channel to be off by up to 30, since the decoded and scaled picture does not
    // reproduce exact colours.
    return std::abs(c.red() - r) <= 30 && std::abs(c.green() - g) <= 30 && std::abs(c.blue() - b) <= 30;
}

// A camera tile plays the stream served on loopback, muted, and shows its
// first picture in the pattern's colours; when the camera goes away the tile
// waits to reopen it, and closing the tile ends all of it.
TEST(ZoneTileCamera, ShowsTheCameraPictureAndStopsWhenClosed)
{
    // Without an X display no GL context can exist, so the test reports the missing tool instead
    // of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        PA_MISSING_TOOL() << "GL needs an X display (run under xvfb-run)";
    keepGlDriverLoaded();
    const QByteArray body = PlayerTestMedia::instance().contents("bars.ts");
    ASSERT_FALSE(body.isEmpty()) << PlayerTestMedia::instance().error().toStdString();
    // The server serves the test media over loopback; resetting it later takes the camera away in
    // the middle of the test.
    auto server = std::make_unique<LoopbackStreamServer>(body, -1);
    ReopenDelay delay(60000);

    auto *tile = new RDGroupListItemWidget;
    // The video area is then 320 x 240, the size of the pattern.
    tile->resize(326, 246);
    tile->show();
    tile->setGroup(camera(1, QString::fromUtf8(server->url())));
    ASSERT_NE(tile->videoView(), nullptr);
    QApplication::processEvents();
    if (!tile->videoView()->context() || !tile->videoView()->context()->isValid())
        PA_MISSING_TOOL() << "no GL context";
    EXPECT_EQ(tile->currentVideoUrl(), QString::fromUtf8(server->url()));

    // These are the seven expected bar colours, left to right, compared against the pixel at the
    // centre of each bar.
    const int bars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    QImage image;
    // The first bar's colour marks the arrival of a decoded frame; grabbing is retried for up to
    // ten seconds until it shows.
    const bool shown = QTest::qWaitFor(
        [&] {
            image = tile->videoView()->grabFramebuffer();
            return near(image.pixelColor(320 / 14, 60), bars[0][0], bars[0][1], bars[0][2]);
        },
        10000);
    ASSERT_TRUE(shown);
    ASSERT_EQ(image.size(), QSize(320, 240));
    for (int i = 0; i < 7; ++i) {
        // Bar i's centre is at x = (2i + 1) * 320 / 14, so 22 for the first bar and 297 for the
        // last.
        const QColor colour = image.pixelColor((2 * i + 1) * 320 / 14, 60);
        EXPECT_TRUE(near(colour, bars[i][0], bars[i][1], bars[i][2])) << "bar " << i << ": "
                                                                       << colour.name().toStdString();
    }

    // The camera goes away: the stream ends and a reopen waits.
    server.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->hasPendingReopen(); }, 10000));
    EXPECT_EQ(timerCount(tile), 1);
    QPointer<QTimer> pending = tile->findChild<QTimer *>();
    delete tile;
    // The pending timer must be destroyed together with its tile.
    EXPECT_TRUE(pending.isNull());
}

} // namespace
