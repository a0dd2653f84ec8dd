// Captions fit the boxes they are drawn in, at the program's font, on the
// screens the gallery shows: the tab labels of the settings and more
// dialogs, and the weekday names inside the week picker's rings. The
// gallery sweeps all its shots with the caption check; here the check is
// shown to find every kind of caption that sticks out.
#include "CaptionCheck.h"
#include "DornixVerticalTabStyle.h"
#include "RDGroupMoreDialog.h"
#include "RDHomeHeaderButton.h"
#include "RDLabel.h"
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
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

#include <cmath>
#include <set>
#include <string>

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

// The settings dialog's tab bar draws with its own style: the selected tab
// is a green block 6 px inside, with the whole caption in light ink on it
// (none of it runs to the block's edges, where it would be lost on the
// white); an unselected tab paints no block.
TEST_F(CaptionFit, SettingsTabBarDrawsTheSelectedCaptionWholeOnItsBlock)
{
    VelmarSettingsDialog dialog;
    dialog.show();
    QTabBar *bar = dialog.tabs()->tabBar();
    auto *own = bar->findChild<DornixVerticalTabStyle *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(own, nullptr);
    // The dialog's style sheet wraps the bar's style; the one inside is the
    // bar's own.
    EXPECT_TRUE(bar->style() == own || QLatin1String(bar->style()->metaObject()->className()) == "QStyleSheetStyle")
        << bar->style()->metaObject()->className();
    EXPECT_EQ(bar->tabRect(0).size(), QSize(90, 44));

    const auto isGreen = [](QRgb p) { return qAbs(qRed(p) - 53) < 12 && qAbs(qGreen(p) - 141) < 12 && qBlue(p) < 12; };
    const auto isLight = [](QRgb p) { return qRed(p) > 160 && qGreen(p) > 160 && qBlue(p) > 160; };
    for (int selected = 0; selected < bar->count(); ++selected) {
        dialog.tabs()->setCurrentIndex(selected);
        QApplication::processEvents();
        const QImage image = bar->grab().toImage();
        const QRect block = RDVerticalTabStyle::labelBlock(bar->tabRect(selected));
        int green = 0, inkLeft = block.right() + 1, inkRight = block.left() - 1;
        for (int y = block.top(); y <= block.bottom(); ++y) {
            for (int x = block.left(); x <= block.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                green += isGreen(p);
                if (isLight(p)) {
                    inkLeft = qMin(inkLeft, x);
                    inkRight = qMax(inkRight, x);
                }
            }
        }
        const QString text = bar->tabText(selected);
        EXPECT_GT(green, block.width() * block.height() / 2) << qPrintable(text);
        EXPECT_GT(inkLeft, block.left() + 1) << qPrintable(text) << " runs off the block's left edge";
        EXPECT_LT(inkRight, block.right() - 1) << qPrintable(text) << " runs off the block's right edge";
        EXPECT_GE(inkRight - inkLeft + 1, QFontMetrics(bar->font()).horizontalAdvance(text) * 3 / 4) << qPrintable(text);
        for (int other = 0; other < bar->count(); ++other) {
            if (other == selected)
                continue;
            const QRect tab = bar->tabRect(other);
            int otherGreen = 0;
            for (int y = tab.top(); y <= tab.bottom(); ++y) {
                for (int x = tab.left(); x <= tab.right(); ++x)
                    otherGreen += isGreen(image.pixel(x, y));
            }
            EXPECT_EQ(otherGreen, 0) << "tab " << other << " with " << selected << " selected";
        }
    }
}

// The sweep the gallery runs finds a caption too big for its box on every
// kind of widget it looks at, and passes the same captions given room, a
// wrapping label's lines and a text elided on purpose.
TEST(CaptionCheck, ReportsEachCaptionThatSticksOutAndNothingElse)
{
    QWidget window;
    window.resize(900, 700);
    const QString longText = QStringLiteral("Audio Codec Settings");
    const QString device = QStringLiteral("Speakers (Realtek High Definition Audio)");
    int y = 0;
    const auto place = [&](QWidget *w, const QString &name, int width, int height) {
        w->setObjectName(name);
        w->setGeometry(0, y, width, height);
        y += height + 2;
    };
    const int room = 420;
    for (bool tight : {true, false}) {
        const auto name = [tight](const char *kind) {
            return QString::fromLatin1(tight ? "tight-" : "roomy-") + QLatin1String(kind);
        };
        auto *label = new QLabel(longText, &window);
        place(label, name("label"), tight ? 60 : room, 24);
        auto *push = new QPushButton(QStringLiteral("Restart now"), &window);
        place(push, name("push"), tight ? 40 : room, 30);
        auto *check = new QCheckBox(longText, &window);
        place(check, name("check"), tight ? 60 : room, 24);
        auto *radio = new QRadioButton(longText, &window);
        place(radio, name("radio"), tight ? 60 : room, 24);
        auto *combo = new QComboBox(&window);
        combo->addItem(device);
        place(combo, name("combo"), tight ? 90 : room, 26);
        auto *group = new QGroupBox(longText, &window);
        place(group, name("group"), tight ? 50 : room, 40);
        auto *rd = new RDLabel(&window);
        rd->setText(longText);
        rd->setMargins(10, 0, 10, 0);
        place(rd, name("rdlabel"), tight ? 80 : room, 24);
        auto *header = new RDHomeHeaderButton(&window);
        header->setText(QStringLiteral("Settings"));
        place(header, name("header"), tight ? 50 : room, 30);
        // Wrapped: too short for its three lines when tight.
        auto *wrapped = new QLabel(QStringLiteral("The settings will take effect after the software is restarted."),
                                   &window);
        wrapped->setWordWrap(true);
        place(wrapped, name("wrapped"), 150, tight ? 18 : 120);
        // The wrapped label's words all fit, but one word alone is too
        // long for the width.
        auto *word = new QLabel(QStringLiteral("Restart Backgroundmusicforthelobby"), &window);
        word->setWordWrap(true);
        place(word, name("word"), tight ? 80 : room, 60);
    }
    // Shortened on purpose: measured as shown, it fits.
    auto *elided = new QLabel(&window);
    elided->setText(elided->fontMetrics().elidedText(device, Qt::ElideRight, 80));
    place(elided, QStringLiteral("roomy-elided"), 80, 24);
    // A vertical tab bar of the kit's style: the block of a 90 px tab.
    RDVerticalTabStyle style;
    auto *tabs = new QTabWidget(&window);
    tabs->setTabPosition(QTabWidget::West);
    tabs->tabBar()->setStyle(&style);
    tabs->addTab(new QWidget, QStringLiteral("RTP"));
    tabs->addTab(new QWidget, QStringLiteral("Hintergrundmusik"));
    tabs->tabBar()->setObjectName(QStringLiteral("tabs"));
    tabs->setGeometry(450, 0, 400, 200);
    window.show();
    QApplication::processEvents();

    std::set<std::string> reported;
    QStringList lines;
    for (const PaUiTest::CaptionMisfit &misfit : PaUiTest::captionMisfits(&window)) {
        reported.insert(misfit.widget.section(QLatin1Char('#'), -1).toStdString());
        lines << PaUiTest::describe(misfit);
        EXPECT_FALSE(misfit.text.isEmpty()) << qPrintable(lines.last());
    }
    const std::set<std::string> expected = {"tight-label",   "tight-push",   "tight-check",   "tight-radio",
                                            "tight-combo",   "tight-group",  "tight-rdlabel", "tight-header",
                                            "tight-wrapped", "tight-word",   "tabs tab 1"};
    EXPECT_EQ(reported, expected) << qPrintable(lines.join(QLatin1Char('\n')));
}
