#include "FakeAudioBackend.h"
#include "PAAlertDialog.h"
#include "RDConfigure.h"
#include "RDCoreDeviceGroupItemWidget.h"
#include "RDCoreDeviceGroups.h"
#include "RDDeviceItemWidget.h"
#include "RDDeviceNameModifyDialog.h"
#include "RDDeviceWidget.h"
#include "RDDevicesDialog.h"
#include "RDFileListItemWidget.h"
#include "RDFileListWidget.h"
#include "RDGroupEditor.h"
#include "RDGroupInfoWidget.h"
#include "RDGroupMoreDialog.h"
#include "RDGroupMoreWidget.h"
#include "RDGroupNameWidget.h"
#include "RDGroupNumberWidget.h"
#include "RDGroupPriorityWidget.h"
#include "RDGroupSourceMediaWidget.h"
#include "RDGroupSourcePrayWidget.h"
#include "RDGroupSourceSoundWidget.h"
#include "RDGroupSourceStreamWidget.h"
#include "RDGroupSourceWidget.h"
#include "RDGroupVolumeWidget.h"
#include "RDLabel.h"
#include "RDModal.h"
#include "RDPixmapButton.h"
#include "RDPixmapsButton.h"
#include "RDPrayInfoDialog.h"
#include "RDSlider.h"
#include "UiTestSupport.h"
#include "Velmar.h"
#include "ZoneStoreFixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

class ZonePanelTest : public ZoneStoreFixture
{
protected:
    RDDevice device(const char *number, const char *name)
    {
        RDDevice d;
        d.number = QLatin1String(number);
        d.name = QLatin1String(name);
        d.password = QStringLiteral("pw");
        d.id = m_velmar->addDevice(d);
        EXPECT_GT(d.id, 0);
        return d;
    }

    RDGroup zone(const char *conference, const char *name)
    {
        RDGroup g;
        g.conference = QLatin1String(conference);
        g.name = QLatin1String(name);
        g.source = QStringLiteral("device");
        return stored(g);
    }

    // Zone `conference` holding `devices`, stored and read back with the
    // devices' names.
    RDGroup zoneWith(const char *conference, const QVector<RDDevice> &devices)
    {
        RDGroup g;
        g.conference = QLatin1String(conference);
        g.setDevices(devices);
        g = stored(g);
        g.updateDevices(m_velmar->getDevices());
        return g;
    }

    // Answers the next more dialog run: `change` edits its copy, OK.
    static void answerMore(const std::function<void(RDGroup &)> &change)
    {
        RDModal::Answer a;
        a.kind = QStringLiteral("dialog:RDGroupMoreDialog");
        a.result = QDialog::Accepted;
        a.action = [change](QObject *o) {
            auto *dialog = qobject_cast<RDGroupMoreDialog *>(o);
            ASSERT_NE(dialog, nullptr);
            RDGroup g = dialog->group();
            change(g);
            dialog->setGroup(g);
        };
        RDModal::queue(a);
    }

    static void setName(RDGroupInfoWidget &panel, const QString &name)
    {
        panel.editor()->nameRow()->edit()->setText(name);
    }
};

TEST_F(ZonePanelTest, ZoneFieldsRoundTripThroughTheDatabase)
{
    const RDDevice d1 = device("6001", "Hall");
    const RDDevice d2 = device("6002", "Gate");
    struct Case
    {
        const char *source;
        int priority;
        int volume;
        QVector<RDDevice> devices;
    } cases[] = {
        {"device", 0, -10, {}},
        {"stream", 8, 10, {d1}},
        {"media", 4, 0, {d1, d2}},
        {"pray", 1, -3, {d2}},
    };
    int conference = 3000;
    for (const Case &c : cases) {
        RDGroup g;
        g.conference = QString::number(conference++);
        g.name = QStringLiteral("Zone ") + QLatin1String(c.source);
        g.source = QLatin1String(c.source);
        g.streamUrl = QStringLiteral("http://127.0.0.1:8000/live");
        g.setMedia({QStringLiteral("/srv/a b.mp3"), QStringLiteral("/srv/ü.wav")});
        g.priority = c.priority;
        g.volume = c.volume;
        g.setDevices(c.devices);
        const RDGroup loaded = stored(g);

        RDGroupInfoWidget panel;
        panel.resize(900, 600);
        panel.setGroup(loaded);
        EXPECT_EQ(panel.editor()->priorityRow()->comboBox()->currentText(), QString::number(c.priority + 1));
        EXPECT_EQ(panel.editor()->volumeRow()->muteButton()->isChecked(), c.volume == -10) << c.source;
        const RDGroup read = panel.readGroup();
        EXPECT_FALSE(panel.isChanged(read)) << c.source;

        // Edited rows reach the database; the rest comes through untouched.
        panel.editor()->nameRow()->edit()->setText(QStringLiteral("Renamed"));
        panel.editor()->volumeRow()->setVolume(c.volume == 5 ? 6 : 5);
        panel.editor()->priorityRow()->comboBox()->setCurrentIndex(8 - c.priority);
        RDGroup edited = panel.readGroup();
        ASSERT_TRUE(panel.isChanged(edited));
        ASSERT_TRUE(m_velmar->updateGroup(panel.group(), edited)) << c.source;
        RDGroup back = m_velmar->getGroupById(loaded.id);
        EXPECT_EQ(back.name, QStringLiteral("Renamed"));
        EXPECT_EQ(back.volume, 5);
        EXPECT_EQ(back.priority, 8 - c.priority);
        EXPECT_EQ(back.source, QLatin1String(c.source));
        EXPECT_EQ(back.conference, loaded.conference);
        EXPECT_EQ(back.streamUrl, g.streamUrl);
        back.updateMedia();
        EXPECT_EQ(back.mediaList, g.mediaList);
        EXPECT_EQ(back.devices, g.devices) << c.source;
    }
}

TEST_F(ZonePanelTest, EmptyNumberReadsBackAsTheLowestFreeConference)
{
    zone("3000", "a");
    const RDGroup b = zone("3002", "b");
    RDGroupInfoWidget panel;
    panel.setGroup(b);
    EXPECT_EQ(panel.editor()->numberRow()->edit()->placeholderText(), QStringLiteral("3000 ~ 3999"));
    panel.editor()->numberRow()->edit()->clear();
    EXPECT_EQ(panel.readGroup().conference, QStringLiteral("3001"));
}

TEST_F(ZonePanelTest, RunStateNotificationsKeepUnsavedEdits)
{
    const RDGroup a = zone("3000", "Lobby");
    const RDGroup b = zone("3001", "Yard");
    RDGroupInfoWidget panel;
    panel.setGroup(a);
    // Without edits a newer record of the zone shows as it is.
    RDGroup louder = a;
    louder.volume = 7;
    louder.rtpEnable = 1;
    panel.setGroup(louder);
    EXPECT_EQ(panel.editor()->volumeRow()->volume(), 7);
    EXPECT_TRUE(panel.editor()->moreRow()->multicastButton()->isChecked());
    panel.setGroup(a);

    setName(panel, QStringLiteral("Lobby east"));

    RDGroup started = m_velmar->getGroupById(a.id);
    started.started = 1;
    panel.setGroup(started); // a start notification
    EXPECT_EQ(panel.editor()->nameRow()->edit()->text(), QStringLiteral("Lobby east"));
    EXPECT_FALSE(panel.editor()->nameRow()->isEnabled());
    EXPECT_TRUE(panel.editor()->volumeRow()->isEnabled());
    EXPECT_EQ(panel.group().started, 1);

    RDGroup stopped = m_velmar->getGroupById(a.id);
    panel.setGroup(stopped); // the stop notification, a reload
    EXPECT_EQ(panel.editor()->nameRow()->edit()->text(), QStringLiteral("Lobby east"));
    EXPECT_TRUE(panel.editor()->nameRow()->isEnabled());
    EXPECT_TRUE(panel.isChanged(panel.readGroup()));

    // Stored: the stored zone shown again is the new baseline.
    RDGroup edited = panel.readGroup();
    ASSERT_TRUE(m_velmar->updateGroup(panel.group(), edited));
    panel.setGroup(m_velmar->getGroupById(a.id));
    EXPECT_FALSE(panel.isChanged(panel.readGroup()));

    // Another zone replaces the rows.
    panel.setGroup(b);
    EXPECT_EQ(panel.editor()->nameRow()->edit()->text(), QStringLiteral("Yard"));
}

// The zone starts (a schedule, say) while the panel holds unsaved edits:
// the edits stay, but the source shows what runs, read-only, with the file
// that plays marked, the volume row the volume it plays at, and the grid
// the devices' names of the new record.
TEST_F(ZonePanelTest, RunningZoneOverUnsavedEditsShowsWhatItPlays)
{
    RDDevice gate = device("6001", "Gate");
    RDGroup g;
    g.conference = QStringLiteral("3000");
    g.name = QStringLiteral("Lobby");
    g.source = QStringLiteral("media");
    g.volume = 2;
    g.setMedia({QStringLiteral("/srv/a.mp3"), QStringLiteral("/srv/b.mp3")});
    g.setDevices({gate});
    g = stored(g);
    g.updateDevices(m_velmar->getDevices());
    RDGroupInfoWidget panel;
    panel.resize(900, 600);
    panel.show();
    panel.setGroup(g);
    RDGroupSourceWidget *source = panel.editor()->sourceWidget();
    const auto rows = source->mediaWidget()->fileList()->rows();
    ASSERT_EQ(rows.size(), 2);

    setName(panel, QStringLiteral("Lobby east"));
    panel.editor()->volumeRow()->slider()->setValue(5, true);
    gate.name = QStringLiteral("Main gate");
    ASSERT_TRUE(m_velmar->updateDevice(gate));
    const auto record = [&](int started, int playIndex) {
        RDGroup r = m_velmar->getGroupById(g.id);
        r.updateDevices(m_velmar->getDevices());
        r.started = started;
        r.startType = started ? QStringLiteral("schedule") : QString();
        r.setPlayStatus(playIndex, 0.0, 0);
        return r;
    };

    panel.setGroup(record(1, 1));
    EXPECT_EQ(panel.editor()->nameRow()->edit()->text(), QStringLiteral("Lobby east"));
    EXPECT_FALSE(source->sourceCombo()->isEnabled());
    EXPECT_FALSE(source->mediaWidget()->isEditable());
    EXPECT_FALSE(rows[0]->isPlaying());
    EXPECT_TRUE(rows[1]->isPlaying());
    EXPECT_EQ(panel.editor()->volumeRow()->volume(), 2);
    EXPECT_EQ(panel.readGroup().volume, 2);
    EXPECT_EQ(panel.editor()->deviceWidget()->itemOf(gate.id)->device().name, QStringLiteral("Main gate"));

    // The next file plays: the marker moves, the edits stay.
    panel.setGroup(record(1, 0));
    EXPECT_TRUE(rows[0]->isPlaying());
    EXPECT_FALSE(rows[1]->isPlaying());
    EXPECT_EQ(panel.editor()->nameRow()->edit()->text(), QStringLiteral("Lobby east"));

    // Stopped again: editable, nothing marked, the edits still there.
    panel.setGroup(record(0, -1));
    EXPECT_TRUE(source->sourceCombo()->isEnabled());
    EXPECT_TRUE(source->mediaWidget()->isEditable());
    EXPECT_FALSE(rows[0]->isPlaying());
    EXPECT_EQ(panel.editor()->nameRow()->edit()->text(), QStringLiteral("Lobby east"));
    EXPECT_TRUE(panel.isChanged(panel.readGroup()));
}

// While the operator holds unsaved edits, the zone is changed elsewhere (over
// HTTP, from a phone app) and shown again, by a notification or by the main
// window's reload: the fields he touched keep his edit, the others show the
// stored record, and storing his edits writes none of them back over it.
TEST_F(ZonePanelTest, ChangesStoredMeanwhileShowUnderUnsavedEdits)
{
    const RDDevice gate = device("6001", "Gate");
    const RDDevice hall = device("6002", "Hall");
    RDGroup g;
    g.conference = QStringLiteral("3000");
    g.name = QStringLiteral("Lobby");
    g.source = QStringLiteral("stream");
    g.streamUrl = QStringLiteral("http://radio/one");
    g.mediumLoopType = QStringLiteral("none");
    g.volume = 2;
    g.setDevices({gate});
    g = stored(g);
    g.updateDevices(m_velmar->getDevices());
    // A change stored elsewhere, read back as the screens get it.
    const auto changeElsewhere = [&](const std::function<void(RDGroup &)> &change) {
        const RDGroup before = m_velmar->getGroupById(g.id);
        RDGroup after = before;
        change(after);
        EXPECT_TRUE(m_velmar->updateGroup(before, after));
        RDGroup fresh = m_velmar->getGroupById(g.id);
        fresh.updateDevices(m_velmar->getDevices());
        return fresh;
    };

    RDGroupInfoWidget panel;
    panel.resize(900, 600);
    panel.show();
    panel.setGroup(g);
    RDGroupSourceWidget *source = panel.editor()->sourceWidget();
    setName(panel, QStringLiteral("Lobby east"));

    // A notification: the name was touched, the rest comes new.
    panel.setGroup(changeElsewhere([&](RDGroup &z) {
        z.name = QStringLiteral("Lobby (app)");
        z.streamUrl = QStringLiteral("http://radio/app");
        z.mediumLoopType = QStringLiteral("times");
        z.mediumLoopTimes = 3;
        z.volume = 7;
        z.priority = 5;
        z.setDevices({gate, hall});
    }));
    EXPECT_EQ(panel.editor()->nameRow()->edit()->text(), QStringLiteral("Lobby east"));
    EXPECT_EQ(source->streamWidget()->url(), QStringLiteral("http://radio/app"));
    EXPECT_EQ(source->mediaWidget()->loopType(), QStringLiteral("times"));
    EXPECT_EQ(panel.editor()->volumeRow()->volume(), 7);
    EXPECT_EQ(panel.editor()->priorityRow()->priority(), 5);
    EXPECT_NE(panel.editor()->deviceWidget()->itemOf(hall.id), nullptr);

    // The operator types an address, which chooses the live radio too. The
    // main window's reload, after another change: the source choice is
    // rebuilt, and still only the untouched fields follow the record.
    source->streamWidget()->urlEdit()->setText(QStringLiteral("http://radio/mine"));
    RDGroup fresh = changeElsewhere([](RDGroup &z) {
        z.source = QStringLiteral("media");
        z.streamUrl = QStringLiteral("http://radio/two");
        z.conference = QStringLiteral("3009");
    });
    panel.setGroup(fresh);
    panel.reloadSources();
    EXPECT_EQ(source->sourceCombo()->currentIndex(), int(RDGroupSourceWidget::StreamIndex));
    EXPECT_EQ(source->streamWidget()->url(), QStringLiteral("http://radio/mine"));
    EXPECT_EQ(panel.editor()->numberRow()->text(), QStringLiteral("3009"));

    // A notification after the reload still knows what was touched.
    fresh = changeElsewhere([](RDGroup &z) {
        z.streamUrl = QStringLiteral("http://radio/three");
        z.mediumLoopTimes = 4;
    });
    panel.setGroup(fresh);
    EXPECT_EQ(source->sourceCombo()->currentIndex(), int(RDGroupSourceWidget::StreamIndex));
    EXPECT_EQ(source->streamWidget()->url(), QStringLiteral("http://radio/mine"));
    EXPECT_EQ(source->mediaWidget()->loopTimes(), 4);

    // Stored as the next save or tile switch stores it.
    RDGroup edited = panel.readGroup();
    ASSERT_TRUE(panel.isChanged(edited));
    ASSERT_TRUE(m_velmar->updateGroup(panel.group(), edited));
    const RDGroup back = m_velmar->getGroupById(g.id);
    EXPECT_EQ(back.name, QStringLiteral("Lobby east"));
    EXPECT_EQ(back.streamUrl, QStringLiteral("http://radio/mine"));
    EXPECT_EQ(back.source, QStringLiteral("stream"));
    EXPECT_EQ(back.conference, QStringLiteral("3009"));
    EXPECT_EQ(back.mediumLoopType, QStringLiteral("times"));
    EXPECT_EQ(back.mediumLoopTimes, 4);
    EXPECT_EQ(back.volume, 7);
    EXPECT_EQ(back.priority, 5);
    EXPECT_EQ(back.devices, fresh.devices);
}

// Prayer support is switched off (the main window then reloads) while the
// operator holds an unsaved edit of the "Pray" page: the page is gone, and
// the "Sound Device" page that stands in for it chose nothing. The zone
// keeps its stored source, prayer settings and microphone, so nothing is
// left to store; touching the page shown afterwards still chooses it.
TEST_F(ZonePanelTest, PrayerSwitchedOffUnderAnEditedPrayerPageKeepsTheStoredSource)
{
    FakeAudioBackend backend;
    backend.addEndpoint("mic-1", "Line In", 0);
    backend.addEndpoint("mic-2", "USB Microphone", 0);
    // The operator's new location, through the search button's dialog.
    const auto changeLocation = [](RDGroupSourceWidget &source) {
        RDModal::Answer answer;
        answer.kind = QStringLiteral("dialog:RDPrayInfoDialog");
        answer.result = QDialog::Accepted;
        answer.action = [](QObject *o) {
            auto *dialog = qobject_cast<RDPrayInfoDialog *>(o);
            ASSERT_NE(dialog, nullptr);
            dialog->locationEdit()->setText(QStringLiteral("Cairo, Egypt"));
        };
        RDModal::queue(answer);
        PaUiTest::click(source.prayWidget()->searchButton(), Qt::LeftButton, QPoint(5, 5));
        ASSERT_EQ(RDModal::pendingAnswers(), 0);
    };
    const struct {
        const char *name;
        const char *storedSource;
        bool pickPray; // the "Pray" entry picked first
    } cases[] = {
        {"prayer zone, location changed", "pray", false},
        {"sound-device zone switched to Pray, location changed", "device", true},
    };
    int conference = 3000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RDConfigure().setPrayEnable(1);
        RDGroup g;
        g.conference = QString::number(conference++);
        g.name = QStringLiteral("Minaret");
        g.source = QLatin1String(c.storedSource);
        g.audioType = 0;
        g.audioId = QStringLiteral("mic-2");
        g.audioName = QStringLiteral("USB Microphone");
        g.mediumLoopType = QStringLiteral("none");
        g.prayLocation = QStringLiteral("Istanbul, Turkey");
        g = stored(g);

        RDGroupInfoWidget panel;
        panel.resize(900, 600);
        panel.show();
        panel.setGroup(g);
        RDGroupSourceWidget *source = panel.editor()->sourceWidget();
        if (c.pickPray)
            source->sourceCombo()->setCurrentIndex(RDGroupSourceWidget::PrayIndex);
        ASSERT_EQ(source->sourceCombo()->currentIndex(), int(RDGroupSourceWidget::PrayIndex));
        changeLocation(*source);
        ASSERT_EQ(panel.readGroup().prayLocation, QStringLiteral("Cairo, Egypt"));
        ASSERT_EQ(panel.readGroup().source, QStringLiteral("pray"));

        // "/pray?enable=0": the setting is stored, and the main window's
        // reload shows the stored record again and rebuilds the choice.
        RDConfigure().setPrayEnable(0);
        panel.setGroup(m_velmar->getGroupById(g.id));
        panel.reloadSources();
        EXPECT_EQ(source->sourceCombo()->count(), 3);
        EXPECT_EQ(source->sourceCombo()->currentIndex(), int(RDGroupSourceWidget::SoundIndex));
        RDGroup edited = panel.readGroup();
        EXPECT_EQ(edited.source, QLatin1String(c.storedSource));
        EXPECT_EQ(edited.prayLocation, QStringLiteral("Istanbul, Turkey"));
        EXPECT_EQ(edited.audioId, QStringLiteral("mic-2"));
        EXPECT_FALSE(panel.isChanged(edited));
        // A tile switch or exit finds nothing to store; a save writes back
        // the stored zone.
        ASSERT_TRUE(m_velmar->updateGroup(panel.group(), edited));
        const RDGroup back = m_velmar->getGroupById(g.id);
        EXPECT_EQ(back.source, QLatin1String(c.storedSource));
        EXPECT_EQ(back.prayLocation, QStringLiteral("Istanbul, Turkey"));
        EXPECT_EQ(back.audioId, QStringLiteral("mic-2"));

        // The operator checks a microphone on the page shown: a sound-device
        // zone.
        const auto rows = source->soundWidget()->deviceGroups()->rows();
        ASSERT_EQ(rows.size(), 2);
        PaUiTest::click(rows[0]->label(), Qt::LeftButton, QPoint(3, 3));
        QCoreApplication::processEvents();
        EXPECT_EQ(panel.readGroup().source, QStringLiteral("device"));
        EXPECT_EQ(panel.readGroup().audioId, QStringLiteral("mic-1"));
    }
}

TEST_F(ZonePanelTest, RefusedStoreKeepsEditsAndMoreResultsUntilStored)
{
    const RDGroup a = zone("3000", "Lobby");
    zone("3001", "Yard");
    RDGroupInfoWidget panel;
    panel.setGroup(a);
    QSignalSpy updates(&panel, &RDGroupInfoWidget::requestUpdateGroup);

    answerMore([](RDGroup &g) {
        g.rtpEnable = 1;
        g.rtpUrl = QStringLiteral("239.1.1.1:5004");
    });
    panel.onClickMoreButton(RDGroupMoreDialog::RtpTab);
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    EXPECT_EQ(updates.count(), 1);
    EXPECT_TRUE(panel.editor()->moreRow()->multicastButton()->isChecked());
    EXPECT_EQ(panel.group().rtpEnable, 0) << "the baseline moves only once stored";

    panel.editor()->numberRow()->edit()->setText(QStringLiteral("3001")); // taken
    RDGroup edited = panel.readGroup();
    EXPECT_EQ(edited.rtpEnable, 1);
    EXPECT_FALSE(m_velmar->updateGroup(panel.group(), edited));
    const RDGroup inDb = m_velmar->getGroupById(a.id);
    EXPECT_EQ(inDb.conference, QStringLiteral("3000"));
    EXPECT_EQ(inDb.rtpEnable, 0);

    // A reload after the failure keeps everything for the next try.
    panel.setGroup(inDb);
    edited = panel.readGroup();
    EXPECT_EQ(edited.conference, QStringLiteral("3001"));
    EXPECT_EQ(edited.rtpEnable, 1);
    EXPECT_EQ(edited.rtpUrl, QStringLiteral("239.1.1.1:5004"));
    EXPECT_TRUE(panel.isChanged(edited));

    panel.editor()->numberRow()->edit()->setText(QStringLiteral("3005"));
    edited = panel.readGroup();
    ASSERT_TRUE(m_velmar->updateGroup(panel.group(), edited));
    panel.setGroup(m_velmar->getGroupById(a.id));
    EXPECT_EQ(panel.group().rtpEnable, 1);
    EXPECT_EQ(panel.group().conference, QStringLiteral("3005"));
    EXPECT_FALSE(panel.isChanged(panel.readGroup()));
}

TEST_F(ZonePanelTest, RunningZoneAppliesVolumeAtOnceAndOpensNoMoreDialog)
{
    RDGroup g = zone("3000", "Lobby");
    RDGroupInfoWidget panel;
    QSignalSpy volume(&panel, &RDGroupInfoWidget::requestUpdateGroupVolume);
    panel.setGroup(g);
    panel.editor()->volumeRow()->slider()->setValue(4, true);
    EXPECT_EQ(volume.count(), 0) << "a stopped zone waits for its save";

    g.started = 1;
    panel.setGroup(g);
    panel.editor()->volumeRow()->slider()->setValue(7, true);
    ASSERT_EQ(volume.count(), 1);
    EXPECT_EQ(volume.takeFirst().at(0).value<RDGroup>().volume, 7);
    EXPECT_FALSE(panel.editor()->deviceWidget()->isNewDeviceEnabled());

    panel.onClickMoreButton(0); // would fail the test if it ran a dialog
    EXPECT_EQ(panel.group().scheduleEnable, 0);
}

TEST_F(ZonePanelTest, MuteRestoresTheVolumeBeforeMuting)
{
    RDGroupVolumeWidget row;
    row.setVolume(6);
    emit row.muteButton()->clicked();
    EXPECT_EQ(row.volume(), -10);
    EXPECT_TRUE(row.muteButton()->isChecked());
    emit row.muteButton()->clicked();
    EXPECT_EQ(row.volume(), 6);
    EXPECT_EQ(row.valueLabel()->text(), QStringLiteral("6"));

    RDGroupVolumeWidget muted;
    muted.setVolume(-10);
    EXPECT_TRUE(muted.muteButton()->isChecked());
    emit muted.muteButton()->clicked();
    EXPECT_EQ(muted.volume(), 0) << "nothing saved before: back to 0";
}

TEST_F(ZonePanelTest, PickedDevicesJoinOnceOrderedByNumber)
{
    const RDDevice d3 = device("6003", "c");
    const RDDevice d1 = device("6001", "a");
    const RDDevice d2 = device("6002", "b");
    RDGroup g;
    g.conference = QStringLiteral("3000");
    g.setDevices({d3});
    g = stored(g);
    RDGroupInfoWidget panel;
    panel.setGroup(g);
    QSignalSpy updates(&panel, &RDGroupInfoWidget::requestUpdateGroup);

    RDModal::Answer pick;
    pick.kind = QStringLiteral("dialog:RDDevicesDialog");
    pick.result = QDialog::Accepted;
    pick.action = [](QObject *o) { qobject_cast<RDDevicesDialog *>(o)->deviceWidget()->setAllSelected(true); };
    RDModal::queue(pick);
    panel.onClickNewDevice();
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    EXPECT_EQ(updates.count(), 1);
    const QVector<RDDevice> &grid = panel.editor()->deviceWidget()->devices();
    ASSERT_EQ(grid.size(), 3);
    EXPECT_EQ(grid[0].id, d1.id);
    EXPECT_EQ(grid[1].id, d2.id);
    EXPECT_EQ(grid[2].id, d3.id);
    EXPECT_EQ(panel.readGroup().devices,
              QStringLiteral("%1;%2;%3").arg(d1.id).arg(d2.id).arg(d3.id));

    // Deleting changes only the grid until the zone is stored.
    PAAlertDialog::setNextAnswer(QDialog::Accepted);
    panel.onClickDeviceDelete(d2);
    EXPECT_EQ(panel.editor()->deviceWidget()->devices().size(), 2);
    EXPECT_EQ(m_velmar->getGroupById(g.id).devices, QString::number(d3.id));
}

// Devices deleted from the grid leave its selection: picked again, they are
// not selected, and the next Delete leaves them alone. Neither does the
// selection of a device that the next zone shown does not hold.
TEST_F(ZonePanelTest, DeletedAndRepickedDevicesAreNotSelected)
{
    const RDDevice d1 = device("6001", "a");
    const RDDevice d2 = device("6002", "b");
    const RDDevice d3 = device("6003", "c");
    const RDGroup g = zoneWith("3000", {d1, d2, d3});
    const RDGroup other = zoneWith("3001", {d1});
    RDGroupInfoWidget panel;
    panel.resize(900, 600);
    panel.setGroup(g);
    RDDeviceWidget *grid = panel.editor()->deviceWidget();

    grid->itemOf(d2.id)->setSelected(true);
    PAAlertDialog::setNextAnswer(QDialog::Accepted);
    panel.onClickMenuDelete();
    ASSERT_EQ(grid->devices().size(), 2);

    RDModal::Answer pick;
    pick.kind = QStringLiteral("dialog:RDDevicesDialog");
    pick.result = QDialog::Accepted;
    pick.action = [&](QObject *o) {
        qobject_cast<RDDevicesDialog *>(o)->deviceWidget()->itemOf(d2.id)->setSelected(true);
    };
    RDModal::queue(pick);
    panel.onClickNewDevice();
    ASSERT_EQ(RDModal::pendingAnswers(), 0);
    ASSERT_EQ(grid->devices().size(), 3);
    EXPECT_FALSE(grid->itemOf(d2.id)->isSelected());
    EXPECT_TRUE(grid->selectedDevices().isEmpty());

    grid->itemOf(d3.id)->setSelected(true);
    PAAlertDialog::setNextAnswer(QDialog::Accepted);
    panel.onClickMenuDelete();
    QStringList left;
    for (const RDDevice &d : grid->devices())
        left << d.number;
    ASSERT_EQ(left, (QStringList{"6001", "6002"}));

    // A device selected in one zone and absent from the next is not
    // selected when the first zone is shown again.
    grid->itemOf(d2.id)->setSelected(true);
    panel.setGroup(other);
    EXPECT_TRUE(grid->selectedDevices().isEmpty());
    panel.setGroup(m_velmar->getGroupById(g.id));
    EXPECT_FALSE(grid->itemOf(d2.id)->isSelected());
}

TEST_F(ZonePanelTest, MenuDeletesEverySelectedTileAndModifyRenamesInPlace)
{
    const RDDevice d1 = device("6001", "a");
    const RDDevice d2 = device("6002", "b");
    const RDDevice d3 = device("6003", "c");
    const RDGroup g = zoneWith("3000", {d1, d2, d3});
    RDGroupInfoWidget panel;
    panel.setGroup(g);
    RDDeviceWidget *grid = panel.editor()->deviceWidget();
    ASSERT_EQ(grid->devices().size(), 3);

    // Modify from a tile: the panel zone and the tile take the new name.
    QSignalSpy deviceUpdates(&panel, &RDGroupInfoWidget::requestUpdateDevice);
    RDModal::Answer rename;
    rename.kind = QStringLiteral("dialog:RDDeviceNameModifyDialog");
    rename.result = QDialog::Accepted;
    rename.action = [](QObject *o) {
        auto *dialog = qobject_cast<RDDeviceNameModifyDialog *>(o);
        dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Stage"));
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    };
    RDModal::queue(rename);
    panel.onClickDeviceModify(d2);
    ASSERT_EQ(deviceUpdates.count(), 1);
    EXPECT_EQ(deviceUpdates.at(0).at(0).value<RDDevice>().name, QStringLiteral("Stage"));
    EXPECT_EQ(panel.group().deviceList[1].name, QStringLiteral("Stage"));
    EXPECT_EQ(grid->itemOf(d2.id)->device().name, QStringLiteral("Stage"));

    // The menu's Delete takes every selected tile, not only the clicked one.
    grid->itemOf(d1.id)->setSelected(true);
    grid->itemOf(d3.id)->setSelected(true);
    PAAlertDialog::setNextAnswer(QDialog::Rejected);
    panel.onClickMenuDelete();
    EXPECT_EQ(grid->devices().size(), 3) << "cancelled";
    PAAlertDialog::setNextAnswer(QDialog::Accepted);
    panel.onClickMenuDelete();
    ASSERT_EQ(grid->devices().size(), 1);
    EXPECT_EQ(grid->devices()[0].id, d2.id);
    EXPECT_EQ(panel.readGroup().devices, QString::number(d2.id));
}

} // namespace

namespace {

// Every stored column of `g`, as "name=value".
QStringList columns(const RDGroup &g)
{
    QStringList out;
#define PA_COLUMN(kind, field) out << QStringLiteral(#field "=%1").arg(g.field);
    RD_GROUP_COLUMNS(PA_COLUMN)
#undef PA_COLUMN
    return out;
}

} // namespace

// The more dialog's waiting results over a record changed elsewhere: the
// tab the operator touched keeps the results, every other tab takes every
// field of the new record, and nothing outside the tabs moves.
TEST(ZonePanelMoreTabs, RecordChangedElsewhereReachesEveryTabTheOperatorLeft)
{
    // Each tab with a change, numbered `n`, to every field it edits.
    const struct {
        const char *name;
        void (*set)(RDGroup &g, int n);
    } tabs[] = {
        {"schedule",
         [](RDGroup &g, int n) {
             const QString t = QString::number(n);
             g.scheduleEnable = n;
             g.scheduleRepeatType = QStringLiteral("weekly ") + t;
             g.scheduleRepeatValue = t;
             g.scheduleTime = QStringLiteral("0%1:00").arg(n);
             g.setScheduleOperations({{QStringLiteral("1%1:30").arg(n), QStringLiteral("start")}});
         }},
        {"SIP trunk",
         [](RDGroup &g, int n) {
             const QString t = QString::number(n);
             g.sipTrunkEnable = n;
             g.sipTrunkServer = QStringLiteral("10.0.0.") + t;
             g.sipTrunkPort = QStringLiteral("506") + t;
             g.sipTrunkNumber = QStringLiteral("700") + t;
             g.sipTrunkPassword = QStringLiteral("pw") + t;
             g.sipTrunkName = QStringLiteral("trunk ") + t;
             g.sipTrunkExpire = QStringLiteral("60") + t;
         }},
        {"RTP output",
         [](RDGroup &g, int n) {
             g.rtpEnable = n;
             g.rtpUrl = QStringLiteral("239.1.1.%1:5004").arg(n);
         }},
        {"HTTP output", [](RDGroup &g, int n) { g.httpOutputEnable = n; }},
    };
    const int operatorsChange = 1;
    const int storedElsewhere = 2;
    RDGroup fresh;
    fresh.name = QStringLiteral("renamed elsewhere");
    for (const auto &tab : tabs)
        tab.set(fresh, storedElsewhere);

    for (const auto &touched : tabs) {
        const RDGroup before;
        RDGroup results = before;
        touched.set(results, operatorsChange);
        RDGroup expected = before;
        for (const auto &tab : tabs)
            tab.set(expected, &tab == &touched ? operatorsChange : storedElsewhere);
        RDGroupEditor::takeUntouchedMoreTabs(results, before, fresh);
        EXPECT_EQ(columns(results), columns(expected)) << "touched: " << touched.name;
        EXPECT_EQ(results.scheduleOperationList, expected.scheduleOperationList) << "touched: " << touched.name;
    }

    // Copying the results copies every tab and nothing else.
    RDGroup into;
    into.name = QStringLiteral("kept");
    RDGroupEditor::copyMoreFields(fresh, into);
    RDGroup expected = fresh;
    expected.name = QStringLiteral("kept");
    EXPECT_EQ(columns(into), columns(expected));
    EXPECT_EQ(into.scheduleOperationList, fresh.scheduleOperationList);
}
