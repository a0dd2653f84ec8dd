// The zone source editors: every page's fields through the zone record and
// the database, the lists' edits, a running zone's read-only pages, and the
// live-radio test play on the PC's (fake) sound output.
#include "FakeAudioBackend.h"
#include "PAAlertDialog.h"
#include "PlatformFileManager.h"
#include "PlayerTestMedia.h"
#include "RDAudioFileFilter.h"
#include "RDConfigure.h"
#include "RDCoreDeviceGroupItemWidget.h"
#include "RDCoreDeviceGroups.h"
#include "RDFileListItemWidget.h"
#include "RDFileListWidget.h"
#include "RDGroupSourceMediaWidget.h"
#include "RDGroupSourcePrayWidget.h"
#include "RDGroupSourceSoundWidget.h"
#include "RDGroupSourceStreamWidget.h"
#include "RDGroupSourceWidget.h"
#include "RDLabel.h"
#include "RDModal.h"
#include "RDPixmapButton.h"
#include "RDPixmapsButton.h"
#include "RDPrayFileListItemWidget.h"
#include "RDPrayFileListWidget.h"
#include "RDPrayInfoDialog.h"
#include "RDPrayLocationLabel.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "Velmar.h"
#include "ZoneStoreFixture.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QMenu>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Three paths with a space, quotes and an apostrophe, and non-ASCII letters; the round-trip test
// expects each one back unchanged after the media list is stored and reloaded, so none of these
// characters may be lost along the way.
const QVector<QString> kOddPaths = {
    QStringLiteral("/srv/audio/morning news.mp3"),
    QStringLiteral("/srv/audio/it's \"live\".wav"),
    QString::fromUtf8("/srv/audio/Grüße ünd Çağrı.flac"),
};

// Queues one scripted reply for the next "open files" modal: an empty list gives result 0, which
// the menu test treats as a cancelled picker, and any file gives result 1 with those files. Each
// call queues a single answer, so it must come right before the action that opens the picker.
void answerFiles(const QStringList &files)
{
    RDModal::Answer answer;
    answer.kind = QStringLiteral("open files");
    answer.result = files.isEmpty() ? 0 : 1;
    answer.files = files;
    RDModal::queue(answer);
}

// Copies the paths into a QStringList in the same order. For kOddPaths this gives three entries,
// and their '\n' join is the medium the round-trip test expects in the database.
QStringList names(const QVector<QString> &paths)
{
    QStringList out;
    for (const QString &path : paths)
        out.append(path);
    return out;
}

// Each zone test starts from the store fixture with three endpoints (two capture endpoints of type
// 0 and one render endpoint of type 1) and with prayer support on.
class ZoneSourceTest : public ZoneStoreFixture
{
protected:
    void SetUp() override
    {
        ZoneStoreFixture::SetUp();
        // The order of these calls matters: the tests expect row 0 to hold "mic-1" / "Line In" and
        // row 1 to hold "mic-2".
        backend.addEndpoint("mic-1", "Line In", 0);
        backend.addEndpoint("mic-2", "USB Microphone", 0);
        backend.addEndpoint("spk-1", "Speakers", 1);
        // With prayer support on, the source choice has four entries. Tests that need it off
        // either set 0 before the selector is made or call reloadSources afterwards.
        RDConfigure().setPrayEnable(1);
    }

    // The selector is sized and shown because the tests click its child widgets and check which
    // page isVisible.
    std::unique_ptr<RDGroupSourceWidget> makeWidget()
    {
        auto widget = std::make_unique<RDGroupSourceWidget>();
        widget->resize(420, 520);
        widget->show();
        return widget;
    }

    // With prayer support as given: zone `conference`, shaped by `shape`,
    // stored, read back into `loaded` and loaded into a fresh selector.
    std::unique_ptr<RDGroupSourceWidget> loadStored(int prayEnable, int conference,
                                                    const std::function<void(RDGroup &)> &shape, RDGroup *loaded)
    {
        // The setting is applied before the selector is made. A selector that already exists keeps
        // its entries until reloadSources is called, as NewZoneTakesWhatThePagesShow shows.
        RDConfigure().setPrayEnable(prayEnable);
        // The caller's number becomes the zone's conference text. Every case passes a different
        // number, so every stored zone differs in conference.
        RDGroup zone = baseZone(QByteArray::number(conference).constData());
        shape(zone);
        *loaded = stored(zone);
        auto widget = makeWidget();
        widget->loadGroup(*loaded);
        return widget;
    }

    // The base zone is a sound-device zone on "mic-1" with no repeat and a set prayer location.
    // Each case changes only the fields it tests.
    static RDGroup baseZone(const char *conference)
    {
        RDGroup zone;
        zone.name = QStringLiteral("Hall");
        zone.conference = QLatin1String(conference);
        zone.source = QStringLiteral("device");
        zone.audioType = 0;
        zone.audioId = QStringLiteral("mic-1");
        zone.audioName = QStringLiteral("Line In");
        zone.mediumLoopType = QStringLiteral("none");
        zone.prayLocation = QStringLiteral("Istanbul, Turkey");
        return zone;
    }

    // The endpoints added here in SetUp are the ones the device rows list, which is why the tests
    // expect exactly three rows.
    FakeAudioBackend backend;
};

// Each source kind and repeat rule, set on the pages as an operator does,
// stored through the central object and read back from the database.
TEST_F(ZoneSourceTest, EveryPageRoundTripsThroughTheDatabase)
{
    // Fields are the page index to pick, the source and repeat words expected in the database, the
    // loop count and seconds, the stream address, and the device row to click.
    struct Case {
        int index;
        const char *source;
        const char *loop;
        int times;
        int duration;
        const char *url;
        int deviceRow;
    };
    // Every case fills all four pages, not only the chosen one, and the checks expect the unchosen
    // pages' fields to be stored too. For example, the sound case still stores the three media
    // paths and both prayer files.
    const Case cases[] = {
        {RDGroupSourceWidget::SoundIndex, "device", "none", 0, 0, "", 1},
        {RDGroupSourceWidget::StreamIndex, "stream", "list", 0, 0, "http://127.0.0.1:8000/live radio?x='a b'", 0},
        {RDGroupSourceWidget::MediaIndex, "media", "times", 3, 0, "", 0},
        {RDGroupSourceWidget::PrayIndex, "pray", "duration", 0, 7200, "", 0},
    };
    // Each case uses its own conference number, from 3000 to 3003.
    int conference = 3000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // Each case starts from a freshly stored base zone, so the update is made against a record
        // that really is in the database.
        const RDGroup before = stored(baseZone(QByteArray::number(conference++).constData()));
        auto widget = makeWidget();
        widget->loadGroup(before);

        widget->sourceCombo()->setCurrentIndex(c.index);
        RDCoreDeviceGroups *devices = widget->soundWidget()->deviceGroups();
        // The render endpoint also gets a row, so three rows is one per backend endpoint.
        ASSERT_EQ(devices->rows().size(), 3);
        // Clicking the row's label checks that row. processEvents lets the resulting selection
        // events run before the other pages are filled and the zone is saved.
        PaUiTest::click(devices->rows()[c.deviceRow]->label(), Qt::LeftButton, QPoint(3, 3));
        QCoreApplication::processEvents();
        widget->streamWidget()->urlEdit()->setText(QLatin1String(c.url));
        RDGroupSourceMediaWidget *media = widget->mediaWidget();
        // Maps the repeat word to its radio by position: "none" 0, "list" 1, "times" 2, "duration"
        // 3. For example, "times" gives Repeat(2).
        const int repeat = QStringList{"none", "list", "times", "duration"}.indexOf(QLatin1String(c.loop));
        PaUiTest::click(media->radio(RDGroupSourceMediaWidget::Repeat(repeat)), Qt::LeftButton, QPoint(3, 3));
        // Both number edits are filled in every case. Only the times case sets 3 and only the
        // duration case sets 7200, so every other case expects 0 in both fields.
        media->timesEdit()->setText(QString::number(c.times));
        media->durationEdit()->setText(QString::number(c.duration));
        // One answer serves the add button, and all three odd paths are appended to the media
        // list.
        answerFiles(names(kOddPaths));
        media->fileList()->onClickAddButton();
        // Isha and Midnight get files; the rows between stay empty.
        RDPrayFileListWidget *pray = widget->prayWidget()->fileList();
        answerFiles({kOddPaths[0]});
        // Row 6 is Isha. One file is assigned there.
        pray->onClickItemFileButton(pray->rows()[6]);
        // Two files are offered for Midnight, but the check expects only the first one,
        // kOddPaths[2], to be taken.
        answerFiles({kOddPaths[2], kOddPaths[1]});
        pray->onClickItemFileButton(pray->rows()[8]);

        // saveGroup writes into a copy of the stored record, so fields the pages do not hold keep
        // their stored values. updateGroup receives both the old and the new record.
        RDGroup edited = before;
        widget->saveGroup(edited);
        ASSERT_TRUE(m_velmar->updateGroup(before, edited));
        const RDGroup after = m_velmar->getGroupById(before.id);

        EXPECT_EQ(after.source, QLatin1String(c.source));
        EXPECT_EQ(after.mediumLoopType, QLatin1String(c.loop));
        EXPECT_EQ(after.mediumLoopTimes, c.times);
        EXPECT_EQ(after.mediumLoopDuration, c.duration);
        EXPECT_EQ(after.streamUrl, QLatin1String(c.url));
        EXPECT_EQ(after.medium, names(kOddPaths).join(QLatin1Char('\n')));
        // The nine prayer entries are joined by '\n': six empty entries for rows 0–5, row 6's
        // file, an empty row 7, then row 8's file. That makes eight separators in all.
        EXPECT_EQ(after.prayFiles, QStringLiteral("\n\n\n\n\n\n%1\n\n%2").arg(kOddPaths[0], kOddPaths[2]));
        // The expected device is read from the clicked row, so the checks do not depend on which
        // endpoint sits at that index.
        const RDCoreDevice picked = devices->rows()[c.deviceRow]->device();
        EXPECT_EQ(after.audioId, picked.id());
        EXPECT_EQ(after.audioName, picked.name());
        EXPECT_EQ(after.audioType, picked.type());

        // A fresh editor shows what was stored.
        auto again = makeWidget();
        // A second, untouched selector loading the stored record must show the same page, repeat,
        // lists, device and address.
        again->loadGroup(after);
        EXPECT_EQ(again->sourceCombo()->currentIndex(), c.index);
        EXPECT_EQ(again->mediaWidget()->loopType(), QLatin1String(c.loop));
        EXPECT_EQ(again->mediaWidget()->fileList()->files(), kOddPaths);
        EXPECT_EQ(again->prayWidget()->fileList()->files().value(8), kOddPaths[2]);
        EXPECT_EQ(again->soundWidget()->deviceGroups()->selectedDevice(), picked);
        EXPECT_EQ(again->streamWidget()->url(), QLatin1String(c.url));
    }
}

// Opening a stored zone and saving it untouched writes back exactly what
// was loaded, also where the pages cannot show the stored value.
TEST_F(ZoneSourceTest, ViewingAStoredZoneChangesNothing)
{
    // Each case has a label, the prayer setting, and a change to the base zone that the pages
    // cannot display as stored.
    struct Case {
        const char *name;
        int prayEnable;
        std::function<void(RDGroup &)> shape;
    };
    // Three shapes are tested: a prayer source while prayer support is off, an endpoint the
    // backend does not list, and an empty location with a three-entry prayer list and the
    // capitalised repeat word "LIST", which the media page shows as "none".
    const Case cases[] = {
        {"prayer zone while prayer support is off", 0, [](RDGroup &z) { z.source = QStringLiteral("pray"); }},
        {"endpoint that is gone", 1,
         [](RDGroup &z) {
             z.audioId = QStringLiteral("usb-gone");
             z.audioName = QStringLiteral("Old Card");
             z.audioType = 0;
         }},
        {"empty prayer location and short prayer list", 1,
         [](RDGroup &z) {
             z.prayLocation.clear();
             z.prayFiles = QStringLiteral("/a.mp3\n\n/b.mp3");
             z.mediumLoopType = QStringLiteral("LIST");
         }},
    };
    int conference = 3100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RDGroup loaded;
        auto widget = loadStored(c.prayEnable, conference++, c.shape, &loaded);
        // The zone is saved into a copy of what was loaded, with nothing touched in between. Every
        // source field must match, so untouched fields must not be replaced by what the pages
        // happen to show.
        RDGroup saved = loaded;
        widget->saveGroup(saved);
        EXPECT_EQ(saved.source, loaded.source);
        EXPECT_EQ(saved.audioId, loaded.audioId);
        EXPECT_EQ(saved.audioName, loaded.audioName);
        EXPECT_EQ(saved.audioType, loaded.audioType);
        EXPECT_EQ(saved.prayLocation, loaded.prayLocation);
        EXPECT_EQ(saved.prayFiles, loaded.prayFiles);
        EXPECT_EQ(saved.medium, loaded.medium);
        EXPECT_EQ(saved.mediumLoopType, loaded.mediumLoopType);
        EXPECT_EQ(saved.mediumLoopTimes, loaded.mediumLoopTimes);
        EXPECT_EQ(saved.streamUrl, loaded.streamUrl);
    }
}

// Once the operator has touched a field, what the page shows is saved, also
// after going away and back to where the page started (which shows
// something other than the stored value).
TEST_F(ZoneSourceTest, TouchedFieldsSaveWhatThePagesShow)
{
    // touch drives the UI like an operator does, and check inspects the record read back from the
    // database.
    struct Case {
        const char *name;
        int prayEnable;
        std::function<void(RDGroup &)> shape;
        std::function<void(RDGroupSourceWidget &)> touch;
        std::function<void(const RDGroup &)> check;
    };
    const auto clickRow = [](RDGroupSourceWidget &w, int row) {
        PaUiTest::click(w.soundWidget()->deviceGroups()->rows()[row]->label(), Qt::LeftButton, QPoint(3, 3));
        QCoreApplication::processEvents();
    };
    const auto clickRadio = [](RDGroupSourceWidget &w, RDGroupSourceMediaWidget::Repeat repeat) {
        PaUiTest::click(w.mediaWidget()->radio(repeat), Qt::LeftButton, QPoint(3, 3));
    };
    // Each touch ends on the same value the page first showed. Because the field was touched, that
    // shown value is saved rather than the stored one. For example, a prayer zone shown as Sound
    // Device becomes "device" after switching to Stream and back.
    const Case cases[] = {
        {"prayer zone while prayer support is off, choice switched away and back", 0,
         [](RDGroup &z) { z.source = QStringLiteral("pray"); },
         [](RDGroupSourceWidget &w) {
             w.sourceCombo()->setCurrentIndex(RDGroupSourceWidget::StreamIndex);
             w.sourceCombo()->setCurrentIndex(RDGroupSourceWidget::SoundIndex);
         },
         [](const RDGroup &z) { EXPECT_EQ(z.source, QLatin1String("device")); }},
        {"endpoint that is gone, another row clicked and the first again", 1,
         [](RDGroup &z) {
             z.audioId = QStringLiteral("usb-gone");
             z.audioName = QStringLiteral("Old Card");
         },
         [clickRow](RDGroupSourceWidget &w) {
             // Row 1 and then row 0: the gone endpoint ends up on row 0, so the save is expected
             // to hold mic-1 / Line In / type 0.
             clickRow(w, 1);
             clickRow(w, 0);
         },
         [](const RDGroup &z) {
             EXPECT_EQ(z.audioId, QLatin1String("mic-1"));
             EXPECT_EQ(z.audioName, QLatin1String("Line In"));
             EXPECT_EQ(z.audioType, 0);
         }},
        {"repeat word in capitals, another repeat clicked and none again", 1,
         [](RDGroup &z) { z.mediumLoopType = QStringLiteral("LIST"); },
         [clickRadio](RDGroupSourceWidget &w) {
             clickRadio(w, RDGroupSourceMediaWidget::RepeatTimes);
             clickRadio(w, RDGroupSourceMediaWidget::RepeatNone);
         },
         [](const RDGroup &z) { EXPECT_EQ(z.mediumLoopType, QLatin1String("none")); }},
    };
    int conference = 3150;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RDGroup loaded;
        auto widget = loadStored(c.prayEnable, conference++, c.shape, &loaded);
        c.touch(*widget);
        RDGroup saved = loaded;
        widget->saveGroup(saved);
        // The edited record goes to the database, and check reads it back by id.
        ASSERT_TRUE(m_velmar->updateGroup(loaded, saved));
        c.check(m_velmar->getGroupById(loaded.id));
        // Loading the zone again starts from untouched.
        widget->loadGroup(loaded);
        RDGroup again = loaded;
        widget->saveGroup(again);
        EXPECT_EQ(again.source, loaded.source);
        EXPECT_EQ(again.audioId, loaded.audioId);
        EXPECT_EQ(again.mediumLoopType, loaded.mediumLoopType);
    }
}

// Touching a field of the page shown chooses that page's source, also where
// the page stands in for a source it cannot show: a prayer zone whose
// prayers are off shows "Sound Device", and the microphone the operator
// checks there makes it a sound-device zone, which a tile can start.
TEST_F(ZoneSourceTest, TouchingTheShownPageChoosesItsSource)
{
    // audioId is the endpoint expected in the database after the touch.
    struct Case {
        const char *name;
        std::function<void(RDGroup &)> shape;
        std::function<void(RDGroupSourceWidget &)> touch;
        const char *audioId;
    };
    const auto clickRow = [](RDGroupSourceWidget &w, int row) {
        PaUiTest::click(w.soundWidget()->deviceGroups()->rows()[row]->label(), Qt::LeftButton, QPoint(3, 3));
        QCoreApplication::processEvents();
    };
    // The drop-down opened and its shown entry picked again.
    const auto repick = [](RDGroupSourceWidget &w) {
        QComboBox *combo = w.sourceCombo();
        // The popup opens asynchronously, so the test waits up to 2 s for the view before reading
        // item rectangles.
        combo->showPopup();
        QAbstractItemView *view = combo->view();
        ASSERT_TRUE(PaTest::waitUntil([view] { return view->isVisible(); }, 2000));
        const QRect item = view->visualRect(view->model()->index(combo->currentIndex(), 0));
        // Clicking the centre of the current entry picks the same index again. The case still
        // expects a sound-device zone, so the pick alone has to count as a touch even though
        // currentIndex does not change.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
        EXPECT_TRUE(PaTest::waitUntil([view] { return !view->isVisible(); }, 2000));
    };
    // Every case loads a prayer zone with prayer support off, and every case expects it saved as
    // "device" with a capture endpoint of type 0.
    const Case cases[] = {
        {"another microphone checked", [](RDGroup &) {}, [clickRow](RDGroupSourceWidget &w) { clickRow(w, 1); },
         "mic-2"},
        {"shown entry picked again from the drop-down", [](RDGroup &) {}, repick, "mic-1"},
        {"gone endpoint, its stand-in (checked already) clicked",
         [](RDGroup &z) {
             z.audioId = QStringLiteral("usb-gone");
             z.audioName = QStringLiteral("Old Card");
         },
         [clickRow](RDGroupSourceWidget &w) { clickRow(w, 0); }, "mic-1"},
    };
    int conference = 3170;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RDGroup loaded;
        // Prayer support is 0 for all cases. The case's own shape is applied after the source is
        // set to "pray".
        auto widget = loadStored(
            0, conference++,
            [&c](RDGroup &z) {
                z.source = QStringLiteral("pray");
                c.shape(z);
            },
            &loaded);
        // With prayers off, the prayer zone opens on the Sound Device page. This is the
        // precondition for every touch below.
        ASSERT_EQ(widget->sourceCombo()->currentIndex(), int(RDGroupSourceWidget::SoundIndex));
        c.touch(*widget);
        RDGroup saved = loaded;
        widget->saveGroup(saved);
        ASSERT_TRUE(m_velmar->updateGroup(loaded, saved));
        const RDGroup inDb = m_velmar->getGroupById(loaded.id);
        EXPECT_EQ(inDb.source, QLatin1String("device"));
        // isPraySource must be false, which confirms the record no longer reads as a prayer zone.
        EXPECT_FALSE(inDb.isPraySource());
        EXPECT_EQ(inDb.audioId, QLatin1String(c.audioId));
        EXPECT_EQ(inDb.audioType, 0);
    }
}

// Prayer support switched off under the operator's choice rebuilds the
// source entries: a chosen source still offered stays chosen with its page
// shown, and one no longer offered gives way to the stored source, the
// prayer page's edits going with it.
TEST_F(ZoneSourceTest, ChoiceOutlivesRebuiltSourceEntries)
{
    // Each case has the stored source, the edit made before prayer support goes off, the index
    // expected after the rebuild, and the saved source and stream address.
    const struct {
        const char *name;
        const char *storedSource;
        std::function<void(RDGroupSourceWidget &)> touch;
        int shownIndex;
        const char *savedSource;
        const char *savedUrl;
    } cases[] = {
        {"sound-device zone given a live radio address", "device",
         [](RDGroupSourceWidget &w) {
             w.sourceCombo()->setCurrentIndex(RDGroupSourceWidget::StreamIndex);
             w.streamWidget()->urlEdit()->setText(QStringLiteral("http://radio/mine"));
         },
         RDGroupSourceWidget::StreamIndex, "stream", "http://radio/mine"},
        {"prayer zone given another prayer file", "pray",
         [](RDGroupSourceWidget &w) {
             RDPrayFileListWidget *pray = w.prayWidget()->fileList();
             answerFiles({kOddPaths[0]});
             pray->onClickItemFileButton(pray->rows()[0]);
         },
         RDGroupSourceWidget::SoundIndex, "pray", ""},
    };
    int conference = 3190;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RDGroup loaded;
        auto widget = loadStored(
            1, conference++, [&c](RDGroup &z) { z.source = QLatin1String(c.storedSource); }, &loaded);
        c.touch(*widget);
        // Prayer support is turned off after the selector was built. Only reloadSources makes the
        // choice shrink to three entries.
        RDConfigure().setPrayEnable(0);
        widget->reloadSources();
        ASSERT_EQ(widget->sourceCombo()->count(), 3);
        EXPECT_EQ(widget->sourceCombo()->currentIndex(), c.shownIndex);
        RDGroup saved = loaded;
        widget->saveGroup(saved);
        EXPECT_EQ(saved.source, QLatin1String(c.savedSource));
        EXPECT_EQ(saved.streamUrl, QLatin1String(c.savedUrl));
        // In both cases the prayer files and the endpoint are saved exactly as loaded.
        EXPECT_EQ(saved.prayFiles, loaded.prayFiles);
        EXPECT_EQ(saved.audioId, loaded.audioId);
    }
}

// A new zone (not stored yet) takes what the pages show.
TEST_F(ZoneSourceTest, NewZoneTakesWhatThePagesShow)
{
    // Prayer support is off before the selector is built, so the choice starts with three entries.
    RDConfigure().setPrayEnable(0);
    auto widget = makeWidget();
    EXPECT_EQ(widget->sourceCombo()->count(), 3);
    // This record never went through stored(), so it is a new zone. Here the pages' values win
    // over the record's values.
    RDGroup zone;
    zone.source = QStringLiteral("pray");
    zone.audioId = QStringLiteral("usb-gone");
    zone.prayFiles = QStringLiteral("/a.mp3");
    widget->loadGroup(zone);
    // "pray" cannot be shown, so the first entry, the Sound Device page, is shown.
    EXPECT_EQ(widget->sourceCombo()->currentIndex(), 0);
    RDGroup saved = zone;
    widget->saveGroup(saved);
    // The save takes what the pages show: source "device", the first capture endpoint instead of
    // "usb-gone", the default prayer location, and nine prayer entries instead of the one-entry
    // "/a.mp3".
    EXPECT_EQ(saved.source, QLatin1String("device"));
    EXPECT_EQ(saved.audioId, QLatin1String("mic-1"));
    EXPECT_EQ(saved.audioName, QLatin1String("Line In"));
    EXPECT_EQ(saved.prayLocation, QLatin1String("Makkah, Saudi Arabia"));
    // Nine entries need eight '\n' separators.
    EXPECT_EQ(saved.prayFiles.count(QLatin1Char('\n')), 8);

    // Prayer support switched on later: the choice grows a "Pray" item.
    RDConfigure().setPrayEnable(1);
    // reloadSources after switching prayer support on adds a fourth entry to the choice.
    widget->reloadSources();
    ASSERT_EQ(widget->sourceCombo()->count(), 4);
    // The upper-case "MEDIA" still selects the media page. Compare the repeat words, where "LIST"
    // is shown as "none".
    zone.source = QStringLiteral("MEDIA");
    widget->loadGroup(zone);
    // Only the chosen page is visible; the sound page is hidden.
    EXPECT_EQ(widget->sourceCombo()->currentIndex(), int(RDGroupSourceWidget::MediaIndex));
    EXPECT_TRUE(widget->mediaWidget()->isVisible());
    EXPECT_FALSE(widget->soundWidget()->isVisible());
}

// The endpoint list is tested on its own, outside the selector.
TEST_F(ZoneSourceTest, EndpointListChecksOneRowAndFallsBackToTheFirstCapture)
{
    RDCoreDeviceGroups list;
    const QVector<RDCoreDevice> endpoints = {RDCoreDevice("spk", "Speakers", 1), RDCoreDevice("m1", "Mic", 0),
                                             RDCoreDevice("m2", "Mic 2", 0)};
    // "missing" is not in the list, so "m1" is chosen. "spk" comes first but is a render endpoint
    // (type 1), so it is passed over for the first capture endpoint.
    list.setDevices(endpoints, QStringLiteral("missing"));
    EXPECT_EQ(list.selectedDevice().id(), QLatin1String("m1"));
    // A stored id that is present is selected directly, even when it is not the first capture
    // endpoint.
    list.setDevices(endpoints, QStringLiteral("m2"));
    EXPECT_EQ(list.selectedDevice().id(), QLatin1String("m2"));
    // The spy starts after setDevices, so it counts only the clicks below.
    QSignalSpy changed(&list, &RDCoreDeviceGroups::selectionChanged);
    // Clicking the row that is already checked ("m2" at index 2) emits no selectionChanged.
    list.onItemWidgetClicked(list.rows()[2]);
    EXPECT_EQ(changed.count(), 0);
    // A click can select a render endpoint, even though the fallback never chooses one.
    list.onItemWidgetClicked(list.rows()[0]);
    EXPECT_EQ(list.selectedDevice().id(), QLatin1String("spk"));
    // After the switch, exactly one row is checked.
    int checked = 0;
    for (RDCoreDeviceGroupItemWidget *row : list.rows())
        checked += row->isChecked();
    EXPECT_EQ(checked, 1);
    // Only render endpoints: nothing is checked, nothing is stored.
    list.setDevices({RDCoreDevice("spk", "Speakers", 1)}, QString());
    // With no capture endpoint and an empty stored id, the selection is a null device.
    EXPECT_TRUE(list.selectedDevice().isNull());
}

TEST_F(ZoneSourceTest, RunningZoneOpensReadOnlyAndMarksWhatPlays)
{
    // A stored media zone with the three odd paths, loaded as running.
    RDGroup zone = baseZone("3200");
    zone.source = QStringLiteral("media");
    zone.setMedia(kOddPaths);
    const RDGroup loaded = stored(zone);
    RDGroup running = loaded;
    running.started = 1;
    running.startType = QStringLiteral("media");
    // The first argument, 1, is the row the page is expected to mark as playing.
    running.setPlayStatus(1, 0.0, 9);
    auto widget = makeWidget();
    widget->loadGroup(running);
    // Every edit control is disabled, but the stream page's play button stays enabled.
    EXPECT_FALSE(widget->sourceCombo()->isEnabled());
    EXPECT_FALSE(widget->soundWidget()->deviceGroups()->isEnabled());
    EXPECT_FALSE(widget->streamWidget()->urlEdit()->isEnabled());
    EXPECT_TRUE(widget->streamWidget()->playButton()->isEnabled());
    EXPECT_FALSE(widget->mediaWidget()->isEditable());
    EXPECT_FALSE(widget->mediaWidget()->timesEdit()->isEnabled());
    EXPECT_FALSE(widget->prayWidget()->locationBox()->isEnabled());
    EXPECT_FALSE(widget->prayWidget()->fileList()->isEditable());
    const auto rows = widget->mediaWidget()->fileList()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_FALSE(rows[0]->isPlaying());
    EXPECT_TRUE(rows[1]->isPlaying());
    // A file that cannot be read fills its row while it plays.
    EXPECT_EQ(rows[1]->progressBar()->width(), rows[1]->width());

    // Not editable: the add button does nothing, a row click still asks to play.
    QSignalSpy switched(widget.get(), &RDGroupSourceWidget::switchMedia);
    widget->mediaWidget()->fileList()->onClickAddButton();
    EXPECT_EQ(RDModal::pendingAnswers(), 0);
    // Clicking row 2 emits switchMedia with that row's path and its index, 2.
    PaUiTest::click(rows[2], Qt::LeftButton, QPoint(5, 5));
    ASSERT_EQ(switched.count(), 1);
    EXPECT_EQ(switched.at(0).at(0).toString(), kOddPaths[2]);
    EXPECT_EQ(switched.at(0).at(1).toInt(), 2);

    // Stopped again: editable, and no row plays.
    widget->loadGroup(loaded);
    EXPECT_TRUE(widget->sourceCombo()->isEnabled());
    EXPECT_TRUE(widget->mediaWidget()->isEditable());
    EXPECT_FALSE(rows[1]->isPlaying());
}

// A newer record shown under unsaved edits leaves a test play of the
// address still shown running; a record with another address stops it.
TEST_F(ZoneSourceTest, NewerRecordUnderEditsKeepsTheTestPlayOfTheShownAddress)
{
    // The tone media must be ready. If it is not, the reported error is printed and the test
    // stops.
    ASSERT_TRUE(PlayerTestMedia::instance().isReady()) << PlayerTestMedia::instance().error().toStdString();
    RDGroup zone = baseZone("3210");
    zone.source = QStringLiteral("stream");
    // The stream address is a local tone file, which the play button can play.
    zone.streamUrl = PlayerTestMedia::instance().path("sine.mp3");
    const RDGroup loaded = stored(zone);
    auto widget = makeWidget();
    widget->loadGroup(loaded);
    RDGroupSourceStreamWidget *page = widget->streamWidget();
    ASSERT_EQ(widget->sourceCombo()->currentIndex(), int(RDGroupSourceWidget::StreamIndex));
    // An unsaved edit on another page.
    widget->mediaWidget()->timesEdit()->setText(QStringLiteral("4"));
    // Starts the test play of the shown address while the media edit is still unsaved.
    PaUiTest::click(page->playButton(), Qt::LeftButton, QPoint(3, 3));
    ASSERT_TRUE(page->isPlaying());

    RDGroup newer = loaded;
    newer.audioId = QStringLiteral("mic-2");
    newer.audioName = QStringLiteral("USB Microphone");
    // Loading with edits() brings in the newer record while keeping the unsaved edits. Only the
    // endpoint differs, so the address stays the same and the play keeps running.
    widget->loadGroup(newer, widget->edits());
    EXPECT_TRUE(page->isPlaying());
    EXPECT_EQ(page->url(), zone.streamUrl);

    // A newer record with a different address stops the play, and the page then shows the new
    // address.
    newer.streamUrl = QStringLiteral("http://127.0.0.1:9/other");
    widget->loadGroup(newer, widget->edits());
    EXPECT_FALSE(page->isPlaying());
    EXPECT_EQ(page->url(), newer.streamUrl);
}

// The media page is tested on its own.
TEST(MediaSourcePage, RepeatWordsAndNumberEdits)
{
    RDGroupSourceMediaWidget page;
    const struct {
        const char *word;
        const char *shown;
    } cases[] = {{"list", "list"}, {"LIST", "none"}, {"TIMES", "times"}, {"Duration", "duration"}, {"", "none"}};
    for (const auto &c : cases) {
        page.setLoopType(QLatin1String(c.word));
        EXPECT_EQ(page.loopType(), QLatin1String(c.shown)) << c.word;
        EXPECT_EQ(page.timesEdit()->isEnabled(), page.loopType() == QLatin1String("times")) << c.word;
    }
    page.setLoopType(QStringLiteral("times"));
    page.timesEdit()->clear();
    // Non-digits are refused as they are typed, so "1x2-3" becomes "123" and loopTimes reads 123.
    QTest::keyClicks(page.timesEdit(), QStringLiteral("1x2-3"));
    EXPECT_EQ(page.timesEdit()->text(), QLatin1String("123"));
    EXPECT_EQ(page.loopTimes(), 123);
    page.setLoopType(QStringLiteral("duration"));
    page.durationEdit()->clear();
    // An empty duration edit reads as 0.
    EXPECT_EQ(page.loopDuration(), 0);
    // One past the largest count cannot be typed.
    QTest::keyClicks(page.durationEdit(), QStringLiteral("2147483648"));
    // The tenth digit would go past 2147483647, so it is refused and nine digits remain.
    EXPECT_EQ(page.durationEdit()->text(), QLatin1String("214748364"));
    page.durationEdit()->clear();
    QTest::keyClicks(page.durationEdit(), QStringLiteral("2147483647"));
    // The largest int itself can be typed and is read back unchanged.
    EXPECT_EQ(page.loopDuration(), 2147483647);
}

// At the home panel's width the "Audio Source" caption is not cut at the
// usual font sizes, and the choice beside it keeps a usable width.
TEST(ZoneSourceCaption, FitsItsTextAtLargerFonts)
{
    // The check runs at 9 and 12 points, each with a fresh selector.
    for (int points : {9, 12}) {
        RDGroupSourceWidget source;
        QFont font = source.font();
        font.setPointSize(points);
        source.setFont(font);
        source.resize(258, 300);
        // languageChanged is called after the font and size are set and before the geometry is
        // measured.
        source.languageChanged();
        const RDLabel *caption = nullptr;
        // The caption is found by its English text among all RDLabel children.
        for (const RDLabel *label : source.findChildren<RDLabel *>()) {
            if (label->text() == QLatin1String("Audio Source"))
                caption = label;
        }
        ASSERT_NE(caption, nullptr);
        const auto *combo = source.findChild<QComboBox *>();
        ASSERT_NE(combo, nullptr);
        // The caption must be at least as wide as its text. The choice must be at least 90 px
        // wide, stay inside the selector, and start to the right of the caption.
        EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text())) << points;
        EXPECT_GE(combo->width(), 90) << points;
        EXPECT_LE(combo->geometry().right(), source.width()) << points;
        EXPECT_LT(caption->geometry().right(), combo->geometry().left()) << points;
    }
}

TEST(MediaFileList, MenuEditsTheListInPlace)
{
    // Records the kind of every modal opened without a scripted answer. The test expects none at
    // the end.
    PaUiTest::CaptureUnscripted unscripted;
    RDFileListWidget list;
    list.resize(300, 300);
    list.show();
    QSignalSpy changed(&list, &RDFileListWidget::mediaChanged);
    list.setFiles({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});

    // "Add" on the third row inserts in front of it.
    list.onRightClickItemWidget(list.rows()[2], QPoint(2, 2));
    ASSERT_NE(list.contextMenu(), nullptr);
    answerFiles({"/m/x.mp3", "/m/y.mp3"});
    list.onClickRightAddItem();
    EXPECT_EQ(list.files(), (QVector<QString>{"/m/a.mp3", "/m/b.mp3", "/m/x.mp3", "/m/y.mp3", "/m/c.mp3"}));
    EXPECT_EQ(list.rows().size(), 5);

    // "Top" on row 0 leaves the order as it is. On row 3 it moves y to the front, giving y, a, b,
    // x, c. "Delete" on row 4 then removes c.
    list.onRightClickItemWidget(list.rows()[0], QPoint(2, 2));
    list.onClickRightTopItem();
    EXPECT_EQ(list.files().first(), QLatin1String("/m/a.mp3"));
    list.onRightClickItemWidget(list.rows()[3], QPoint(2, 2));
    list.onClickRightTopItem();
    EXPECT_EQ(list.files().first(), QLatin1String("/m/y.mp3"));
    list.onRightClickItemWidget(list.rows()[4], QPoint(2, 2));
    list.onClickRightDeleteItem();
    EXPECT_EQ(list.files(), (QVector<QString>{"/m/y.mp3", "/m/a.mp3", "/m/b.mp3", "/m/x.mp3"}));
    // The four menu actions together raise mediaChanged four times.
    EXPECT_EQ(changed.count(), 4);

    // A cancelled picker and a cancelled question change nothing.
    answerFiles({});
    list.onClickAddButton();
    PAAlertDialog::setNextAnswer(0);
    list.onClickRightClearItem();
    EXPECT_EQ(list.files().size(), 4);
    EXPECT_EQ(changed.count(), 4);
    // An alert answer of 1 confirms the clear, which empties the list and raises a fifth signal.
    PAAlertDialog::setNextAnswer(1);
    list.onClickRightClearItem();
    EXPECT_TRUE(list.files().isEmpty());
    EXPECT_EQ(changed.count(), 5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(unscripted.kinds().isEmpty()) << unscripted.kinds().join(QLatin1Char(',')).toStdString();

    // Play indicators: one row at a time, none for an index off the list.
    list.setFiles({"/m/a.mp3", "/m/b.mp3"});
    // At most one row is marked playing. Index 7 is off this two-row list, so after it no row is
    // marked.
    list.setPlayIndex(1, 3.0);
    EXPECT_TRUE(list.rows()[1]->isPlaying());
    list.setPlayIndex(0, 0.0);
    EXPECT_FALSE(list.rows()[1]->isPlaying());
    list.setPlayIndex(7, 0.0);
    EXPECT_FALSE(list.rows()[0]->isPlaying());
}

TEST(PrayerFileList, NineRowsWhateverTheStoredList)
{
    PaUiTest::CaptureUnscripted unscripted;
    RDPrayFileListWidget list;
    list.resize(300, 320);
    list.show();
    // Three stored entries are padded to nine rows. The missing entries are empty, and row 8 is
    // named Midnight.
    list.setFiles({"/p/fajr.mp3", "", "/p/dhuhr.mp3"});
    ASSERT_EQ(list.rows().size(), 9);
    EXPECT_EQ(list.files().size(), 9);
    EXPECT_EQ(list.rows()[8]->prayName(), QLatin1String("Midnight"));
    EXPECT_TRUE(list.rows()[5]->path().isEmpty());
    QVector<QString> ten(10, QStringLiteral("/p/x.mp3"));
    // Ten entries are cut to nine.
    list.setFiles(ten);
    EXPECT_EQ(list.files().size(), 9);

    // "Delete" on Isha empties only that entry.
    QSignalSpy changed(&list, &RDPrayFileListWidget::fileChanged);
    // "Delete" on row 6 (Isha) empties only that entry, so eight copies remain and one fileChanged
    // is raised.
    list.onRightClickItemWidget(list.rows()[6], QPoint(2, 2));
    list.onClickRightDeleteItem();
    EXPECT_TRUE(list.files()[6].isEmpty());
    EXPECT_EQ(list.files().count(QStringLiteral("/p/x.mp3")), 8);
    EXPECT_EQ(changed.count(), 1);

    // Not editable: no menu, but the file button still assigns a file.
    list.setEditable(false);
    list.onRightClickItemWidget(list.rows()[0], QPoint(2, 2));
    EXPECT_EQ(list.contextMenu(), nullptr);
    answerFiles({"/p/first.mp3", "/p/second.mp3"});
    PaUiTest::click(list.rows()[1]->fileButton(), Qt::LeftButton, QPoint(2, 2));
    EXPECT_EQ(list.files()[1], QLatin1String("/p/first.mp3"));
    EXPECT_EQ(list.rows()[1]->fileLabel()->text(), QLatin1String("first"));
    EXPECT_EQ(changed.count(), 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(unscripted.kinds().isEmpty()) << unscripted.kinds().join(QLatin1Char(',')).toStdString();
}

// "Open In Explorer" on either file list asks the file manager to show the
// row's file itself (selected in its folder), not only the folder; a prayer
// row without a file shows nothing.
TEST(FileLists, OpenInExplorerShowsTheFileItself)
{
    QStringList shown;
    // The handler collects the paths instead of opening a file manager. Restore clears it when the
    // test ends, including after an early assertion return.
    Platform::setFileManagerHandler([&shown](const QString &path) { shown << path; });
    struct Restore {
        ~Restore() { Platform::setFileManagerHandler({}); }
    } restore;
    // Triggers the menu's "Open In Explorer" action by its text. An ASSERT inside the lambda
    // returns only from the lambda.
    const auto open = [](QMenu *menu) {
        ASSERT_NE(menu, nullptr);
        for (QAction *action : menu->actions()) {
            if (action->text() == QLatin1String("Open In Explorer")) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no Open In Explorer";
    };

    RDFileListWidget media;
    media.resize(300, 300);
    media.setFiles({"/srv/audio/a.mp3", "/srv/audio/morning news.mp3"});
    media.onRightClickItemWidget(media.rows()[1], QPoint(2, 2));
    open(media.contextMenu());

    RDPrayFileListWidget pray;
    pray.resize(300, 320);
    pray.setFiles({"/srv/pray/fajr.mp3", ""});
    pray.onRightClickItemWidget(pray.rows()[0], QPoint(2, 2));
    open(pray.contextMenu());
    // Row 1 has no file, so triggering the action adds nothing. That is why only two paths are
    // expected.
    pray.onRightClickItemWidget(pray.rows()[1], QPoint(2, 2));
    open(pray.contextMenu());

    EXPECT_EQ(shown, (QStringList{"/srv/audio/morning news.mp3", "/srv/pray/fajr.mp3"}));
}

TEST(PrayerSourcePage, EmptyLocationQueriesThePlaceholder)
{
    RDGroupSourcePrayWidget page;
    // The location is empty and the second argument is 4, which the dialog is expected to receive
    // as its method.
    page.setSettings(QString(), 4, 1, 2);
    QString asked;
    int method = -1;
    // The scripted answer reads what the dialog was given through action. Result 0 cancels it.
    RDModal::Answer answer;
    answer.kind = QStringLiteral("dialog:RDPrayInfoDialog");
    answer.result = 0;
    answer.action = [&](QObject *object) {
        auto *dialog = qobject_cast<RDPrayInfoDialog *>(object);
        ASSERT_NE(dialog, nullptr);
        asked = dialog->location();
        method = dialog->method();
    };
    RDModal::queue(answer);
    QSignalSpy changed(&page, &RDGroupSourcePrayWidget::fileChanged);
    page.onClickLocationQuery();
    // An empty location asks the dialog about the default "Makkah, Saudi Arabia".
    EXPECT_EQ(asked, QLatin1String("Makkah, Saudi Arabia"));
    EXPECT_EQ(method, 4);
    // Cancelled: nothing taken.
    EXPECT_TRUE(page.location().isEmpty());
    EXPECT_EQ(changed.count(), 0);
}

// Audio files of any letter case show in the (Qt) file picker on Linux.
TEST(AudioFilePicker, ListsAudioFilesOfAnyLetterCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file names mix letter cases and add a text file plus a file literally named "mp3" with
    // no extension. Neither of those two may ever show.
    for (const char *name : {"a.mp3", "B.WAV", "c.Ogg", "d.FlAc", "notes.txt", "mp3"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The basic filter expects mp3, wav and ogg files. The extended filter also expects flac.
    const struct {
        QString filter;
        QStringList expected;
    } cases[] = {
        {RDAudioFileFilter::basicFilter(), {"B.WAV", "a.mp3", "c.Ogg"}},
        {RDAudioFileFilter::extendedFilter(), {"B.WAV", "a.mp3", "c.Ogg", "d.FlAc"}},
    };
    for (const auto &c : cases) {
        QFileDialog dialog(nullptr, QString(), dir.path());
        // Qt's own dialog is forced so that its QFileSystemModel can be found as a child.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilter(c.filter);
        auto *model = dialog.findChild<QFileSystemModel *>();
        ASSERT_NE(model, nullptr);
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        dialog.show();
        const QModelIndex root = model->index(dir.path());
        // Directory loading is asynchronous. The test waits for the signal only if no rows are
        // there yet, because the signal may already have fired.
        if (model->rowCount(root) == 0) {
            ASSERT_TRUE(loaded.wait(5000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(root) > 0, 5000);
        QStringList shown;
        for (int i = 0; i < model->rowCount(root); ++i) {
            const QModelIndex index = model->index(i, 0, root);
            // Filtered-out files are kept but disabled when the model is told so.
            if (model->flags(index) & Qt::ItemIsEnabled)
                shown.append(model->fileName(index));
        }
        // QStringList::sort is case-sensitive, so "B.WAV" sorts before "a.mp3", which matches the
        // expected lists.
        shown.sort();
        EXPECT_EQ(shown, c.expected) << c.filter.toStdString();
    }
}

// The stream page is tested alone, with a single render endpoint on the fake backend.
class RadioTestPlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PlayerTestMedia::instance().isReady()) << PlayerTestMedia::instance().error().toStdString();
        backend.addEndpoint("spk", "Speakers", 1);
        page.resize(400, 120);
        page.show();
    }
    static QString media(const char *name) { return PlayerTestMedia::instance().path(name); }

    FakeAudioBackend backend;
    RDGroupSourceStreamWidget page;
};

// The tone reaches the endpoint; when the file ends the button comes back.
TEST_F(RadioTestPlay, ToneFilePlaysOnTheEndpointThenTheButtonComesBack)
{
    page.setUrl(media("sine.mp3"));
    PaUiTest::click(page.playButton(), Qt::LeftButton, QPoint(3, 3));
    EXPECT_TRUE(page.playButton()->isChecked());
    // The backend must report frames played from the tone on its endpoint.
    EXPECT_TRUE(backend.waitPlayedFrames(4800, 10000));
    // When the file ends, the button unchecks by itself, no toast appears, and the page is idle
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(!page.playButton()->isChecked(), 10000);
    EXPECT_FALSE(page.isPlaying());
    EXPECT_EQ(page.toastLabel(), nullptr);
}

TEST_F(RadioTestPlay, EmptyOrBrokenAddressesToastAndStayIdle)
{
    // With no address set, the click shows a toast and neither checks the button nor starts
    // playing.
    PaUiTest::click(page.playButton(), Qt::LeftButton, QPoint(3, 3));
    EXPECT_FALSE(page.playButton()->isChecked());
    EXPECT_FALSE(page.isPlaying());
    ASSERT_NE(page.toastLabel(), nullptr);
    EXPECT_EQ(page.toastLabel()->text(), QLatin1String("Please input radio url"));

    // For a missing file, the error toast arrives asynchronously, so the test polls for it for up
    // to 10 s.
    page.setUrl(media("missing.mp3"));
    PaUiTest::click(page.playButton(), Qt::LeftButton, QPoint(3, 3));
    QTRY_VERIFY_WITH_TIMEOUT(page.toastLabel() && page.toastLabel()->text() == QLatin1String("File play error"),
                             10000);
    EXPECT_FALSE(page.playButton()->isChecked());
    EXPECT_FALSE(page.isPlaying());
}

TEST_F(RadioTestPlay, ClickWhilePlayingStopsAtOnce)
{
    page.setUrl(media("sine.mp3"));
    PaUiTest::click(page.playButton(), Qt::LeftButton, QPoint(3, 3));
    ASSERT_TRUE(page.isPlaying());
    // The second click stops the play synchronously, so the checks follow it without waiting.
    PaUiTest::click(page.playButton(), Qt::LeftButton, QPoint(3, 3));
    EXPECT_FALSE(page.isPlaying());
    EXPECT_FALSE(page.playButton()->isChecked());
    EXPECT_EQ(page.toastLabel(), nullptr);
}

} // namespace
