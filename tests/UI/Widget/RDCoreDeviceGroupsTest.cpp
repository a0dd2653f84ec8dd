#include "RDCoreDeviceGroupItemWidget.h"
#include "RDCoreDeviceGroups.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

// The pressed row is gone before its queued click arrives: the click goes with
// it. A new row is sometimes given a deleted one's address, so every row is
// pressed, several times over, and no new row may take the stale click.
TEST(RDCoreDeviceGroupsTest, ClickQueuedBeforeARebuildIsDroppedWithItsRow)
{
    RDCoreDeviceGroups list;
    list.resize(300, 200);
    const QVector<RDCoreDevice> endpoints = {RDCoreDevice("spk", "Speakers", 1), RDCoreDevice("m1", "Mic", 0),
                                             RDCoreDevice("m2", "Mic 2", 0), RDCoreDevice("m3", "Mic 3", 0)};
    for (int round = 0; round < 10 * endpoints.size(); ++round) {
        const int pressed = round % endpoints.size();
        list.setDevices(endpoints, QStringLiteral("m1"));
        QSignalSpy changed(&list, &RDCoreDeviceGroups::selectionChanged);
        QSignalSpy clicked(&list, &RDCoreDeviceGroups::rowClicked);

        QTest::mousePress(list.rows().at(pressed), Qt::LeftButton);
        list.setDevices(endpoints, QStringLiteral("m1"));
        QCoreApplication::processEvents();
        EXPECT_EQ(list.selectedDevice().id(), QLatin1String("m1")) << pressed;
        EXPECT_EQ(changed.count(), 0) << pressed;
        EXPECT_EQ(clicked.count(), 0) << pressed;
    }

    // A row pressed after the rebuild still chooses its endpoint.
    QSignalSpy changed(&list, &RDCoreDeviceGroups::selectionChanged);
    QTest::mousePress(list.rows().at(2), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.selectedDevice().id(), QLatin1String("m2"));
    EXPECT_EQ(changed.count(), 1);
}
