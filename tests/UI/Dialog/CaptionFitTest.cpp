// Captions fit the boxes they are drawn in, at the program's font, on the
// screens the gallery shows: the tab labels of the settings and more
// dialogs, and the weekday names inside the week picker's rings.
#include "RDGroupMoreDialog.h"
#include "RDGroupScheduleWidget.h"
#include "RDLocalize.h"
#include "RDVerticalTabStyle.h"
#include "RDWeekDayView.h"
#include "RDWeeklyView.h"
#include "UiTestSupport.h"
#include "VelmarSettingsDialog.h"
#include "ZoneStoreFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QTabBar>
#include <QTabWidget>

#include <cmath>

namespace {

// Every tab's text, in the tab bar's font, is no wider than the block the
// selected tab paints under it (light text beside the block is lost on the
// white page).
void expectTabsFit(QTabWidget *tabs, const char *screen)
{
    QTabBar *bar = tabs->tabBar();
    const QFontMetrics metrics(bar->font());
    for (int i = 0; i < bar->count(); ++i) {
        const QRect block = RDVerticalTabStyle::labelBlock(bar->tabRect(i));
        EXPECT_LE(metrics.horizontalAdvance(bar->tabText(i)), block.width())
            << screen << ": \"" << qPrintable(bar->tabText(i)) << "\" in " << block.width() << " px";
        EXPECT_GE(bar->tabRect(i).width(), 90) << screen << i;
    }
}

// Light pixels of a selected weekday's cell outside its ring: the name runs
// over the ring onto the picker's blue.
int inkOutsideRings(RDWeeklyView *week)
{
    const QImage image = week->grab().toImage();
    int outside = 0;
    for (RDWeekDayView *cell : week->findChildren<RDWeekDayView *>()) {
        if (!cell->isSelected())
            continue;
        const QRect g = cell->geometry();
        const double cx = g.x() + g.width() / 2.0;
        const double cy = g.y() + g.height() / 2.0;
        const double ring = (qMin(g.width(), g.height()) - 6) / 2.0;
        for (int y = g.top(); y <= g.bottom(); ++y) {
            for (int x = g.left(); x <= g.right(); ++x) {
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= ring + 1.5)
                    continue;
                // The picker's blue is rgb(25,164,255); white text lifts red.
                if (qRed(image.pixel(x, y)) > 150)
                    ++outside;
            }
        }
    }
    return outside;
}

class CaptionFit : public ZoneStoreFixture
{
};

} // namespace

TEST_F(CaptionFit, SettingsTabsFitTheirSelectedBlockInEveryLanguage)
{
    VelmarSettingsDialog dialog;
    dialog.show();
    QApplication::processEvents();
    const QFont full = dialog.tabs()->tabBar()->font();
    expectTabsFit(dialog.tabs(), "settings");
    {
        PaUiTest::TestLanguage language("App Connect=App-Verbindungen\nGeneral=Allgemeines\n");
        ASSERT_TRUE(language.isValid());
        ASSERT_TRUE(RDLocalize::changeLanguage(QStringLiteral("Test")));
        ASSERT_EQ(dialog.tabs()->tabText(3), QStringLiteral("App-Verbindungen"));
        expectTabsFit(dialog.tabs(), "settings, long texts");
    }
    RDLocalize::changeLanguage(QStringLiteral("English"));
    // Short texts again: the tabs get their full font back.
    EXPECT_EQ(QFontInfo(dialog.tabs()->tabBar()->font()).pointSizeF(), QFontInfo(full).pointSizeF());
    expectTabsFit(dialog.tabs(), "settings, English again");
}

TEST_F(CaptionFit, MoreDialogTabsAndWeekdayNamesStayInsideTheirBoxes)
{
    RDGroup zone;
    zone.id = 7;
    zone.conference = QStringLiteral("3001");
    zone.scheduleEnable = 1;
    zone.scheduleRepeatType = QStringLiteral("weekly");
    zone.scheduleRepeatValue = QStringLiteral("0;1;2;3;4;5;6;");
    RDGroupMoreDialog dialog;
    dialog.setGroup(zone);
    dialog.show();
    QApplication::processEvents();
    expectTabsFit(dialog.tabWidget(), "more");

    RDWeeklyView *week = dialog.scheduleWidget()->findChild<RDWeeklyView *>();
    ASSERT_NE(week, nullptr);
    ASSERT_TRUE(week->isVisible());
    ASSERT_EQ(week->selectedDays(), QStringLiteral("0;1;2;3;4;5;6;"));
    EXPECT_EQ(inkOutsideRings(week), 0) << "schedule tab, " << week->width() << " x " << week->height();

    // The gallery's picker board and a narrow one.
    for (const QSize &size : {QSize(280, 50), QSize(175, 30)}) {
        RDWeeklyView alone;
        alone.resize(size);
        alone.show();
        QApplication::processEvents();
        EXPECT_EQ(inkOutsideRings(&alone), 0) << size.width() << " x " << size.height();
    }
}
