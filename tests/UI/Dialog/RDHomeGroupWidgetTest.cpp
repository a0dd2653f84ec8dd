// The home panel's main roads through the central object: "Top" stores the
// new order, a device that signs in on the switch shows on the zone that
// holds it, and a tile's start really starts the zone on the switch.
#include "FSManager.h"
#include "PALogDB.h"
#include "RDDeviceItemWidget.h"
#include "RDDeviceWidget.h"
#include "RDGroupEditor.h"
#include "RDGroupInfoWidget.h"
#include "RDGroupListItemWidget.h"
#include "RDGroupListWidget.h"
#include "RDGroupNameWidget.h"
#include "RDHomeGroupWidget.h"
#include "RDPixmapsButton.h"
#include "TestSupport.h"
#include "Velmar.h"
#include "VelmarFixture.h"
#include "ZoneStoreFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

RDGroupListItemWidget *tileOf(RDHomeGroupWidget &panel, int id)
{
    for (RDGroupListItemWidget *item : panel.listWidget()->items()) {
        if (item->group().id == id)
            return item;
    }
    return nullptr;
}

QList<int> tileOrder(RDHomeGroupWidget &panel)
{
    QList<int> ids;
    for (RDGroupListItemWidget *item : panel.listWidget()->items())
        ids << item->group().id;
    return ids;
}

class HomePanelOrderTest : public ZoneStoreFixture
{
protected:
    RDGroup zone(const char *conference, const char *name, int sortIndex)
    {
        RDGroup g;
        g.conference = QLatin1String(conference);
        g.name = QLatin1String(name);
        g.source = QStringLiteral("media");
        g.sortIndex = sortIndex;
        return stored(g);
    }
};

} // namespace

// "Top" from a tile's menu: the tile goes first with a sort index one above
// the largest shown, the index is stored, the panel keeps its zone and its
// tile stays selected, and a reload from the database keeps the order.
TEST_F(HomePanelOrderTest, TopMovesTheTileFirstAndStoresTheOrder)
{
    const RDGroup hall = zone("3001", "Hall", 3);
    const RDGroup yard = zone("3002", "Yard", 2);
    const RDGroup roof = zone("3003", "Roof", 1);
    RDHomeGroupWidget panel;
    panel.resize(1000, 600);
    panel.show();
    panel.loadGroups();
    ASSERT_EQ(tileOrder(panel), (QList<int>{hall.id, yard.id, roof.id}));
    ASSERT_EQ(panel.infoWidget()->group().id, hall.id);

    panel.listWidget()->onRightClickItemWidget(tileOf(panel, roof.id), QPoint(20, 20));
    QMenu *menu = panel.listWidget()->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction *top = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QLatin1String("Top"))
            top = action;
    ASSERT_NE(top, nullptr);
    top->trigger();

    EXPECT_EQ(tileOrder(panel), (QList<int>{roof.id, hall.id, yard.id}));
    EXPECT_EQ(m_velmar->getGroupById(roof.id).sortIndex, 4);
    EXPECT_EQ(m_velmar->getGroupById(hall.id).sortIndex, 3);
    EXPECT_EQ(panel.infoWidget()->group().id, hall.id);
    EXPECT_TRUE(tileOf(panel, hall.id)->isSelected());
    EXPECT_FALSE(tileOf(panel, roof.id)->isSelected());
    EXPECT_FALSE(panel.infoWidget()->isChanged(panel.infoWidget()->readGroup()));

    // The panel's own zone to the top, then everything read again.
    panel.onClickGroupItemTop(tileOf(panel, yard.id));
    EXPECT_EQ(m_velmar->getGroupById(yard.id).sortIndex, 5);
    panel.loadGroups();
    EXPECT_EQ(tileOrder(panel), (QList<int>{yard.id, roof.id, hall.id}));
    EXPECT_EQ(panel.infoWidget()->group().id, hall.id);
}

namespace {

// The panel over the central object with the switch running: device 6001
// in zone 3001, whose media file plays for a minute; zone 3002 holds no
// device. The switch's test hooks sign devices in.
class HomePanelSwitchTest : public VelmarFixture
{
protected:
    HomePanelSwitchTest() { m_switchTestHooks = true; }

    void SetUp() override
    {
        VelmarFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_media.isValid());
        const QString file = m_media.filePath(QStringLiteral("announcement.wav"));
        ASSERT_TRUE(PaTest::writeWav(file, 60000));
        m_gate.number = QStringLiteral("6001");
        m_gate.name = QStringLiteral("Gate");
        m_gate.password = QStringLiteral("g4te-6001");
        m_gate.id = m_velmar->addDevice(m_gate);
        ASSERT_GT(m_gate.id, 0);
        RDGroup hall;
        hall.conference = QStringLiteral("3001");
        hall.name = QStringLiteral("Hall");
        hall.source = QStringLiteral("media");
        hall.mediumLoopType = QStringLiteral("list");
        hall.setMedia({file});
        hall.setDevices({m_gate});
        hall.sortIndex = 2;
        m_hall.id = m_velmar->addGroup(hall);
        ASSERT_GT(m_hall.id, 0);
        m_hall = m_velmar->getGroupById(m_hall.id);
        RDGroup yard;
        yard.conference = QStringLiteral("3002");
        yard.name = QStringLiteral("Yard");
        yard.source = QStringLiteral("media");
        yard.sortIndex = 1;
        m_yard.id = m_velmar->addGroup(yard);
        ASSERT_GT(m_yard.id, 0);

        m_panel = std::make_unique<RDHomeGroupWidget>();
        m_panel->resize(1200, 700);
        m_panel->show();
        m_panel->loadGroups();
        ASSERT_EQ(m_panel->infoWidget()->group().id, m_hall.id);
        startSwitch();
    }

    void TearDown() override
    {
        m_panel.reset();
        VelmarFixture::TearDown();
    }

    bool signIn(bool in)
    {
        const QString command = QStringLiteral("test reg %1 %2").arg(in ? "add" : "del", m_gate.number);
        return m_switch.console(command).startsWith(QLatin1String("+OK"));
    }

    RDDeviceItemWidget *gateTile() const
    {
        return m_panel->infoWidget()->editor()->deviceWidget()->itemOf(m_gate.id);
    }

    QTemporaryDir m_media;
    RDDevice m_gate;
    RDGroup m_hall;
    RDGroup m_yard;
    std::unique_ptr<RDHomeGroupWidget> m_panel;
};

QString statusIn(const QVector<RDDevice> &devices, int id)
{
    for (const RDDevice &d : devices) {
        if (d.id == id)
            return d.status;
    }
    return QStringLiteral("(missing)");
}

} // namespace

// The status watcher's notification comes from its own thread: the zone's
// entry, its tile and the panel's device grid all show the device online,
// and offline again once it signs out.
TEST_F(HomePanelSwitchTest, DeviceSignInShowsOnTheZoneThatHoldsIt)
{
    ASSERT_NE(gateTile(), nullptr);
    EXPECT_EQ(gateTile()->device().status, QStringLiteral("none"));
    ASSERT_TRUE(signIn(true));
    ASSERT_TRUE(PaTest::waitUntil([&] { return gateTile()->device().status == QLatin1String("online"); }, 15000));
    const int hall = [&] {
        for (int i = 0; i < m_panel->groups().size(); ++i)
            if (m_panel->groups()[i].id == m_hall.id)
                return i;
        return -1;
    }();
    ASSERT_GE(hall, 0);
    EXPECT_EQ(statusIn(m_panel->groups()[hall].deviceList, m_gate.id), QStringLiteral("online"));
    EXPECT_EQ(statusIn(tileOf(*m_panel, m_hall.id)->group().deviceList, m_gate.id), QStringLiteral("online"));
    EXPECT_EQ(statusIn(m_panel->infoWidget()->group().deviceList, m_gate.id), QStringLiteral("online"));

    ASSERT_TRUE(signIn(false));
    EXPECT_TRUE(PaTest::waitUntil([&] { return gateTile()->device().status == QLatin1String("none"); }, 15000));
}

// The tile's play button stores the panel's edit, then starts the zone on
// the switch: the switch manager holds it as the operator's start, the
// switch is told to dial its device, the event log has the start, and the
// tile turns to playing once the notification arrives. A second press
// stops it, and the switch hangs the conference up.
TEST_F(HomePanelSwitchTest, TileStartStartsTheZoneOnTheSwitch)
{
    ASSERT_TRUE(signIn(true));
    m_panel->infoWidget()->editor()->nameRow()->setText(QStringLiteral("Main hall"));
    RDGroupListItemWidget *tile = tileOf(*m_panel, m_hall.id);
    ASSERT_NE(tile, nullptr);
    ASSERT_FALSE(tile->playButton()->isChecked());

    QTest::mouseClick(tile->playButton(), Qt::LeftButton);
    const QMap<QString, RDGroupStatus> running = m_fs->groupStatus();
    ASSERT_TRUE(running.contains(QStringLiteral("3001")));
    EXPECT_EQ(running.value(QStringLiteral("3001")).started, 1);
    EXPECT_EQ(running.value(QStringLiteral("3001")).startType, QStringLiteral("user"));
    EXPECT_FALSE(running.contains(QStringLiteral("3002")));
    EXPECT_EQ(m_velmar->getGroupById(m_hall.id).name, QStringLiteral("Main hall"));
    ASSERT_TRUE(PaTest::waitUntil([&] { return tileOf(*m_panel, m_hall.id)->playButton()->isChecked(); }));
    EXPECT_EQ(m_panel->infoWidget()->group().started, 1);
    EXPECT_TRUE(PaTest::waitUntil([&] { return consoleJournal().contains(QStringLiteral("bgdial user/6001 3001")); },
                                  20000))
        << consoleJournal().toStdString();
    {
        PALogDB log(true);
        const QVector<PALogRecord> records = log.selectLogs(0, 10, QStringLiteral("3001"), QString(), QString());
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].action, QStringLiteral("start"));
        EXPECT_EQ(records[0].type, QStringLiteral("user"));
        EXPECT_EQ(records[0].groupName, QStringLiteral("Main hall"));
    }

    QTest::mouseClick(tileOf(*m_panel, m_hall.id)->playButton(), Qt::LeftButton);
    EXPECT_TRUE(PaTest::waitUntil([&] { return !m_fs->groupStatus().contains(QStringLiteral("3001")); }));
    EXPECT_TRUE(PaTest::waitUntil([&] { return !tileOf(*m_panel, m_hall.id)->playButton()->isChecked(); }));
    EXPECT_TRUE(PaTest::waitUntil([&] { return consoleJournal().contains(QStringLiteral("conference 3001 hup all")); },
                                  20000));
}
