#include "RDCoreDeviceGroupItemWidget.h"
#include "RDCoreDeviceGroups.h"
#include "QueuedCallCounter.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

// The pressed row is gone before its queued click arrives: the click goes with
// it. A stale click would show only where a new row is given the deleted
// one's address (the allocator's choice, and AddressSanitizer's quarantine
// never hands an address out again that soon), so the list is also watched
// for any queued call reaching it or its rows after the rebuild: none may
// (a click not cut short by a rebuild is seen arriving). Every row is
// pressed, several times over, for the runs where addresses do come back.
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
        QueuedCallCounter queued(&list);
        QCoreApplication::processEvents();
        EXPECT_EQ(queued.count(), 0) << "a click queued on row " << pressed << " outlived the rebuild";
        EXPECT_EQ(list.selectedDevice().id(), QLatin1String("m1")) << pressed;
        EXPECT_EQ(changed.count(), 0) << pressed;
        EXPECT_EQ(clicked.count(), 0) << pressed;
    }

    // A row pressed after the rebuild still chooses its endpoint.
    QSignalSpy changed(&list, &RDCoreDeviceGroups::selectionChanged);
    QueuedCallCounter queued(&list);
    QTest::mousePress(list.rows().at(2), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 0); // not inside the click
    QCoreApplication::processEvents();
    EXPECT_EQ(queued.count(), 1);
    EXPECT_EQ(list.selectedDevice().id(), QLatin1String("m2"));
    EXPECT_EQ(changed.count(), 1);
}
