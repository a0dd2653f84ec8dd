// Writes a picture of every widget and dialog base of the kit into the
// folder given as the first argument, for a person to look over:
//   xvfb-run -a build-test/bin/tests/ui_gallery /tmp/gallery
// Every shot is first swept for captions that do not fit their widgets at
// the program's font; each misfit is printed and fails the run. Text is
// drawn in the tests' own fonts (TestFonts.h), so a sweep gives the same
// misfits on every machine; without them the run is skipped (exit 77), and
// under CI=true it fails.
#include "CaptionCheck.h"
#include "FakeAudioBackend.h"
#include "TestFonts.h"
#include "PAAlertDialog.h"
#include "PADatabaseWaitDialog.h"
#include "PAGroupCallDialog.h"
#include "RDSipCallDialog.h"
#include "RDGroupAddDialog.h"
#include "RDGroupEditor.h"
#include "RDGroupInfoWidget.h"
#include "PALogDB.h"
#include "PALogDialog.h"
#include "PALogsView.h"
#include "VDB.h"
#include "DornixAPIWidget.h"
#include "FSLoadingDialog.h"
#include "FSManager.h"
#include "FSRestartDialog.h"
#include "KelCode.h"
#include "RDConfigure.h"
#include "RDQRCodeDialog.h"
#include "VDB.h"
#include "VelmarDB.h"
#include "VelmarGeneralWidget.h"
#include "VelmarNetworkWidget.h"
#include "VelmarSettingsDialog.h"
#include "GlDriverHold.h"
#include "LoopbackStreamServer.h"
#include "PlayerTestMedia.h"
#include "RDGroupListWidget.h"
#include "RDGroupStreamDialog.h"
#include "RDGroupListItemWidget.h"
#include "RDHomeDialog.h"
#include "RDHomeGroupWidget.h"
#include "RDGroupMoreDialog.h"
#include "RDGroupNameWidget.h"
#include "RDGroupNumberWidget.h"
#include "RDCoreDeviceGroups.h"
#include "RDFileListWidget.h"
#include "RDGroupMoreDialog.h"
#include "RDGroupSourceMediaWidget.h"
#include "RDGroupSourcePrayWidget.h"
#include "RDGroupSourceSoundWidget.h"
#include "RDGroupSourceStreamWidget.h"
#include "RDGroupSourceWidget.h"
#include "RDPrayFileListWidget.h"
#include "RDGroupBackgroundDialog.h"
#include "RDGroupMoreDialog.h"
#include "RDOnvifDeviceSearchDialog.h"
#include "RDOnvifListItemWidget.h"
#include "RDOnvifListWidget.h"
#include "VDB.h"
#include "VelmarDB.h"
#include "RDGroupRTPWidget.h"
#include "RDGroupSIPTrunkWidget.h"
#include "RDGroupScheduleWidget.h"
#include "RDPrayInfoDialog.h"
#include "RDPrayQueryDialog.h"
#include "RDUtils.h"
#include "RTPOperatorEventDialog.h"
#include "TestSupport.h"
#include "Velmar.h"
#include "RDBaseDialog.h"
#include "RDCalendarView.h"
#include "RDDeviceAddAllDialog.h"
#include "RDDeviceAddOneDialog.h"
#include "RDDeviceImportDialog.h"
#include "RDDeviceItemWidget.h"
#include "RDDeviceModifyDialog.h"
#include "RDDeviceWidget.h"
#include "RDDevicesDialog.h"
#include "RDDefaultFont.h"
#include "RDDialogButton.h"
#include "RDModal.h"
#include "RDFullDialog.h"
#include "RDLabel.h"
#include "RDLoadingDialog.h"
#include "RDMonthlyView.h"
#include "RDNetworkSelectDialog.h"
#include "RDPagingIndicateView.h"
#include "RDPixmapButton.h"
#include "RDPixmapCache.h"
#include "RDPixmapsButton.h"
#include "RDProgress.h"
#include "RDSlider.h"
#include "RDToast.h"
#include "RDVerticalTabStyle.h"
#include "RDWeeklyView.h"
#include "RDWidgetStyle.h"
#include "SwitchControl.h"
#include "TestPorts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Folder the pictures go into. main sets it from the first argument, or to "gallery" when no
// argument is given.
QString g_dir;
// Pictures saved so far, printed in the closing summary.
int g_written = 0;
// Caption misfits found over all shots, printed in the closing summary.
int g_misfits = 0;
// Set to false by any misfit, any failed save or any missing state. main then returns 1.
bool g_ok = true;

// Runs five rounds of event handling, because layout and paint events can post further events; a
// single round may leave some of them unhandled before a grab.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Prints every caption of `w` that does not fit its widget.
void checkCaptions(QWidget *w, const char *name)
{
    // Each misfit fails the run and is counted, and it is printed with the picture's name so it
    // can be found in the set.
    for (const PaUiTest::CaptionMisfit &misfit : PaUiTest::captionMisfits(w)) {
        g_ok = false;
        ++g_misfits;
        std::fprintf(stderr, "caption misfit in %s: %s\n", name, qPrintable(PaUiTest::describe(misfit)));
    }
}

// Shows the widget, lets it settle, sweeps its captions, saves a grab as <name>.png and hides it
// again. Because of the hide, a widget shot several times is shown anew for each shot.
void shoot(QWidget *w, const char *name)
{
    w->show();
    settle();
    checkCaptions(w, name);
    // For example, g_dir "/tmp/gallery" and name "01-labels" give "/tmp/gallery/01-labels.png".
    const QString path = QStringLiteral("%1/%2.png").arg(g_dir, QLatin1String(name));
    // A failed save fails the run but does not stop it, so the remaining pictures are still
    // written.
    if (w->grab().save(path)) {
        ++g_written;
    } else {
        g_ok = false;
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
    // Hidden so the next shot's window is not drawn over a leftover one.
    w->hide();
}

// A plain grey board that widgets of dark screens sit on.
QWidget *board(int w, int h, const QColor &color)
{
    // The caller owns the board and deletes it; every widget placed on it is deleted along with
    // it.
    auto *b = new QWidget;
    b->resize(w, h);
    setBackgroundBrush(b, color);
    return b;
}

void labels()
{
    // One light board holds several label styles side by side, each 190 px wide in two columns at
    // x 10 and x 210.
    QWidget *b = board(420, 170, QColor(242, 243, 245));
    auto *plain = new RDLabel(b);
    plain->setText(QStringLiteral("Plain label"));
    plain->setTextColor(QColor(0, 0, 0));
    plain->setGeometry(10, 10, 190, 30);
    auto *disabled = new RDLabel(b);
    disabled->setText(QStringLiteral("Disabled label"));
    disabled->setTextColor(QColor(0, 0, 0));
    // Disabled, so the greyed text shows next to the plain label.
    disabled->setEnabled(false);
    disabled->setGeometry(210, 10, 190, 30);
    auto *primary = new RDLabel(b);
    primary->setText(QStringLiteral("Primary button"));
    applyPrimaryButtonStyle(primary);
    primary->setBorder(5, 1, QColor(53, 141, 0));
    primary->setGeometry(10, 50, 190, 30);
    auto *framed = new RDLabel(b);
    framed->setText(QStringLiteral("Ring border 3 px"));
    framed->setTextColor(QColor(0, 0, 0));
    framed->setBackgroundColor(QColor(255, 255, 255));
    framed->setBorder(12, 3, QColor(85, 85, 85));
    framed->setGeometry(210, 50, 190, 40);
    auto *go = new RDLabel(b);
    go->setText(QStringLiteral("Go"));
    // Side margins of 10 px around the short caption; the caption sweep checks that "Go" still
    // fits in 60 px.
    go->setMargins(10, 0, 10, 0);
    go->setBorder(0, 1, QColor(100, 149, 237));
    go->setTextColor(QColor(100, 149, 237));
    go->setGeometry(10, 100, 60, 30);
    // A styled combo box on the same board, so it is compared with the labels in one picture.
    auto *combo = new QComboBox(b);
    applyComboBoxStyle(combo);
    combo->addItems({QStringLiteral("Sound Device"), QStringLiteral("Live Radio")});
    combo->setGeometry(210, 100, 190, 25);
    shoot(b, "01-labels");
    delete b;
}

void toast()
{
    auto *t = new RDToast;
    t->resize(360, 160);
    t->setBackgroundColor(QColor(255, 255, 255));
    t->setBorder(0, 1, QColor(85, 85, 85));
    t->showToast(QStringLiteral("Save Success"));
    shoot(t, "02-toast");
    delete t;
}

void icons()
{
    QWidget *b = board(520, 120, QColor(255, 255, 255));
    // Each icon is drawn at 20 px and at 48 px on its own 56 px tile. The tiles are 62 px apart,
    // so eight of them end at x 506, inside the 520 px board.
    const char *names[] = {"icon", "minimized_black", "minimized_hover", "maximized_black", "maximized_hover",
                           "close_black", "close_hover", "drop_down_gray"};
    int x = 10;
    for (const char *name : names) {
        // Only the close_hover icon sits on a red tile; every other icon sits on white.
        auto *dark = board(56, 100, QString::fromLatin1(name).contains(QLatin1String("close_hover"))
                                        ? QColor(224, 16, 16)
                                        : QColor(255, 255, 255));
        dark->setParent(b);
        dark->move(x, 10);
        auto *small = new RDPixmapButton(dark);
        // Icons load from the Qt resource path ":/resources/<name>.svg".
        small->setPixmap(QStringLiteral(":/resources/%1.svg").arg(QLatin1String(name)), 20);
        // Each button is sized from its own size hint, so the picture shows the size the button
        // asks for.
        small->setGeometry(18, 5, small->sizeHint().width(), small->sizeHint().height());
        auto *big = new RDPixmapButton(dark);
        big->setPixmap(QStringLiteral(":/resources/%1.svg").arg(QLatin1String(name)), 48);
        big->setGeometry(4, 40, big->sizeHint().width(), big->sizeHint().height());
        x += 62;
    }
    shoot(b, "03-icons");
    delete b;

    // The calendar arrows sit on a blue board. Four buttons placed 26 px apart start at x 10, 36,
    // 62 and 88.
    QWidget *blue = board(120, 60, QColor(0x19, 0xa4, 0xff));
    int bx = 10;
    for (const char *name : {"calendar_prev", "calendar_prev_pressed", "calendar_next", "calendar_next_pressed"}) {
        auto *button = new RDPixmapButton(blue);
        button->setPixmap(QStringLiteral(":/resources/%1.svg").arg(QLatin1String(name)), 18);
        button->setGeometry(bx, 15, button->sizeHint().width(), button->sizeHint().height());
        bx += 26;
    }
    shoot(blue, "04-calendar-arrows");
    delete blue;
}

void controls()
{
    QWidget *b = board(360, 170, QColor(60, 63, 65));
    auto *slider = new RDSlider(b);
    slider->setGeometry(10, 10, 200, 20);
    slider->setValue(30);
    auto *sliderLight = new RDSlider(b);
    sliderLight->setGeometry(10, 40, 200, 20);
    sliderLight->setTrackColor(QColor(200, 200, 200));
    sliderLight->setValue(100);
    int x = 230;
    // Three switches 42 px apart: state 0 left off, state 1 toggled on, state 2 disabled.
    for (int state = 0; state < 3; ++state) {
        auto *sw = new SwitchControl(b);
        sw->setGeometry(x, 10, 38, 22);
        if (state == 1) {
            sw->setToggled(true);
        } else if (state == 2) {
            sw->setEnabled(false);
        }
        x += 42;
    }
    auto *spinner = new RDProgress(b);
    spinner->setGeometry(10, 80, 60, 60);
    // Kept visible while stopped; otherwise a progress widget that never runs would leave an empty
    // spot in the shot.
    spinner->setDisplayedWhenStopped(true);
    auto *percent = new RDProgress(b);
    percent->setGeometry(90, 80, 60, 60);
    percent->setDisplayedWhenStopped(true);
    // One spinner shows a percentage; the others show the stopped look, one of them smaller and
    // darker.
    percent->onProgress(42);
    auto *small = new RDProgress(b);
    small->setGeometry(170, 95, 25, 25);
    small->setColor(QColor(43, 43, 43));
    small->setDisplayedWhenStopped(true);
    // Shown before the wait, so the switch animations play out while the loop below runs.
    b->show();
    // Let the switches slide to rest.
    QTimer::singleShot(400, [] {});
    // A local loop that runs events for 400 ms, until the timer calls quit.
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    shoot(b, "05-slider-switch-spinner");
    delete b;
}

void dialogs()
{
    {
        // A single base dialog is shot twice: first with a toast over it, then with the loading
        // overlay.
        RDBaseDialog dialog;
        dialog.resize(430, 230);
        dialog.showToast(QStringLiteral("A toast over a dialog"));
        shoot(&dialog, "06-base-dialog-toast");
        dialog.showLoading(0);
        shoot(&dialog, "07-base-dialog-loading");
    }
    {
        RDFullDialog dialog;
        dialog.resize(640, 400);
        shoot(&dialog, "08-full-dialog");
    }
    {
        PAAlertDialog alert;
        alert.setMessage(QStringLiteral("Do you want to exit the application"));
        alert.setOkText(QStringLiteral("Exit"));
        alert.setCancelText(QStringLiteral("Minimized"));
        shoot(&alert, "09-alert");
    }
    {
        // Start-up waiting for a database another program holds.
        PADatabaseWaitDialog wait([] { return PADatabaseWaitDialog::Outcome(); }, 3000);
        // The problem text is long, so the shot shows how the waiting dialog wraps it.
        wait.setProblem(QStringLiteral("cannot read /opt/Velmar/database/velmar.db (database is locked Unable to "
                                       "execute statement); the file is left as it is"));
        shoot(&wait, "09-database-wait");
    }
    {
        // Start-up over a damaged database in a folder that turned read-only,
        // its set-aside cut short after the write-ahead log had moved.
        PADatabaseWaitDialog stuck([] { return PADatabaseWaitDialog::Outcome(); }, 3000);
        // Describes a set-aside that was cut short: the write-ahead log has moved to the aside
        // name, the main file has not, and the folder cannot be written to.
        VDB::SetAsideState setAside;
        setAside.file = QStringLiteral("/opt/Velmar/database/velmar.db");
        setAside.aside = setAside.file + QStringLiteral(".damaged-20261201-101500");
        setAside.why = QStringLiteral("Cannot open destination file: Read-only file system");
        setAside.moved = QStringList{setAside.aside + QStringLiteral("-wal")};
        setAside.notMoved = QStringList{setAside.file};
        // With the folder marked not writable, the dialog has to tell of the read-only folder as
        // well as the two file lists.
        setAside.folderNotWritable = true;
        stuck.setDamagedFile(setAside);
        shoot(&stuck, "09-database-damaged");
    }
    {
        // An earlier start's set-aside told on a 1024x768 screen with a task
        // bar, the program in a long folder: the box keeps within the screen,
        // its text wrapped between the folders. Drawn where the box opens,
        // in the middle of the screen's free area.
        const QString folder = QStringLiteral(
            "/home/operator/programs/site-north/building-b/public-address/installation-2024-03/"
            "Kelbrin Corvane Lite/app/database");
        // Both %1 markers take the same long folder, so the path shows up twice in the message.
        const QString text =
            QStringLiteral("An earlier start found the database %1/velmar.db damaged and kept it unchanged as "
                           "%1/velmar.db.damaged-20240101-000000.\nThe database in use is not that one.\nIf zones, "
                           "devices or settings are missing, bring them back with Options > Data > Import Data, or "
                           "from a backup.")
                .arg(folder);
        // A 40 px task bar is left out of the free area: 768 minus 728.
        const QSize screen(1024, 768);
        const QRect area(0, 0, 1024, 728);
        PAAlertDialog notice;
        notice.setMessage(text);
        // The box is fitted to the free area before it is placed, so its final size is known when
        // it is centred.
        notice.fitMessage(area);
        // Centred in the free area. For example, a box 600 px wide and 300 px tall lands at x
        // (1024 - 600) / 2 = 212 and y (728 - 300) / 2 = 214.
        notice.move(area.x() + (area.width() - notice.width()) / 2,
                    area.y() + (area.height() - notice.height()) / 2);
        notice.show();
        settle();
        checkCaptions(&notice, "09-notice-long-folder-1024x768");
        // The run fails if any part of the box lies outside the free area.
        if (!area.contains(notice.geometry())) {
            g_ok = false;
            std::fprintf(stderr, "the notice of a long folder leaves a 1024x768 screen\n");
        }
        // The screen is drawn by hand: a blue desktop, the dark task bar strip under the free
        // area, and the box grabbed at its own position, so the picture shows where the box opens.
        QPixmap desktop(screen);
        desktop.fill(QColor(46, 84, 122));
        {
            // The painter lives in its own block, so it has finished with the pixmap before the
            // save below.
            QPainter painter(&desktop);
            painter.fillRect(QRect(0, area.bottom() + 1, screen.width(), screen.height() - area.height()),
                             QColor(30, 30, 30));
            painter.drawPixmap(notice.pos(), notice.grab());
        }
        notice.hide();
        const QString path = QStringLiteral("%1/09-notice-long-folder-1024x768.png").arg(g_dir);
        if (desktop.save(path)) {
            ++g_written;
        } else {
            g_ok = false;
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
    }
    {
        RDLoadingDialog loading;
        loading.setMessage(QStringLiteral("Searching for cameras"));
        shoot(&loading, "10-loading-dialog");
    }
    {
        RDNetworkSelectDialog dialog;
        RDNetworkAdapter a;
        a.name = QStringLiteral("eth0");
        a.description = QStringLiteral("Intel Ethernet");
        a.ip = QStringLiteral("192.168.1.20");
        a.netmask = QStringLiteral("255.255.255.0");
        // Copied from the first adapter, so the second shares its netmask and changes only its
        // name, description and address.
        RDNetworkAdapter b = a;
        b.name = QStringLiteral("wlan0");
        b.description = QStringLiteral("Wireless");
        b.ip = QStringLiteral("10.0.0.7");
        dialog.setNetworks({a, b});
        // The wired adapter is chosen, so the shot shows a selected row next to an unselected one.
        dialog.selectNetwork(a.ip, a.netmask);
        shoot(&dialog, "11-network-select");
    }
    {
        // A standard warning box. Its Yes and No buttons are renamed Delete and Keep, and Keep is
        // the default.
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        QStringLiteral("Delete the selected devices?"), QMessageBox::NoButton, nullptr,
                        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.addButton(QMessageBox::Yes)->setText(QStringLiteral("Delete"));
        box.addButton(QMessageBox::No)->setText(QStringLiteral("Keep"));
        box.setDefaultButton(QMessageBox::No);
        shoot(&box, "12-message-box");
    }
}

void pickers()
{
    {
        QWidget *b = board(900, 50, QColor(242, 243, 245));
        auto *pager = new RDPagingIndicateView(b);
        pager->setGeometry(0, 5, 900, 40);
        pager->setPageCount(30);
        pager->show();
        // The first line edit inside the pager, which is its go-to entry.
        QLineEdit *entry = pager->findChild<QLineEdit *>();
        entry->setText(QStringLiteral("21"));
        // Emitting returnPressed acts like pressing Enter in the entry. The page change arrives
        // later, so settle follows before the shot.
        QMetaObject::invokeMethod(entry, "returnPressed");
        settle();
        shoot(b, "13-paging");
        delete b;
    }
    {
        QWidget *b = board(300, 270, QColor(242, 243, 245));
        auto *calendar = new RDCalendarView(b);
        calendar->setGeometry(10, 0, 280, 260);
        // setDate picks the month shown, and setSelectedDate marks a day within it.
        calendar->setDate(QDate(2026, 12, 1));
        calendar->setSelectedDate(QDate(2026, 12, 24));
        shoot(b, "14-calendar");
        delete b;
    }
    {
        QWidget *b = board(300, 230, QColor(242, 243, 245));
        auto *month = new RDMonthlyView(b);
        month->setGeometry(10, 10, 280, 150);
        // Days are given as a list with ";" after each entry; here the 1st, 15th and 31st.
        month->setSelectedDays(QStringLiteral("1;15;31;"));
        auto *week = new RDWeeklyView(b);
        week->setGeometry(10, 170, 280, 50);
        // Days 0 and 6 are selected.
        week->setSelectedDays(QStringLiteral("0;6;"));
        // The disabled week picker is first given a zero size so the first shot does not show it.
        // It then takes the enabled picker's place while that one is hidden, so the second shot
        // shows the disabled look in the same spot.
        auto *off = new RDWeeklyView(b);
        off->setEnabled(false);
        off->setGeometry(10, 170, 0, 0);
        shoot(b, "15-month-week-pickers");
        off->setGeometry(10, 170, 280, 50);
        week->hide();
        shoot(b, "16-week-picker-disabled");
        delete b;
    }
    {
        // Declared before the tab widget, so it is destroyed after it; the tab bar uses this style
        // until the widget is gone.
        RDVerticalTabStyle style;
        QTabWidget tabs;
        tabs.setTabPosition(QTabWidget::West);
        tabs.tabBar()->setStyle(&style);
        tabs.addTab(new QWidget, QStringLiteral("Schedule"));
        tabs.addTab(new QWidget, QStringLiteral("SIP Trunk"));
        tabs.addTab(new QWidget, QStringLiteral("RTP"));
        tabs.resize(360, 200);
        shoot(&tabs, "17-vertical-tabs");
    }
    {
        QMenu menu;
        // The menu gets the program's menu style before the actions are added.
        applyMenuStyle(&menu);
        menu.addAction(QStringLiteral("Modify"));
        menu.addAction(QStringLiteral("Call"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("Delete"));
        shoot(&menu, "18-menu");
    }
}


// A zone as an installation holds it, with every advanced setting in use.
RDGroup galleryZone()
{
    // Every advanced setting is switched on, so each tab of the more dialog has filled rows to
    // show.
    RDGroup g;
    g.id = 7;
    g.name = QStringLiteral("Lobby and entrance");
    g.source = QStringLiteral("media");
    g.conference = QStringLiteral("3001");
    g.scheduleEnable = 1;
    g.scheduleRepeatType = QStringLiteral("weekly");
    g.scheduleRepeatValue = QStringLiteral("1;2;3;4;5;");
    g.scheduleTime = QStringLiteral("20260302");
    // Four time-and-action pairs give the schedule tab a full list.
    g.setScheduleOperations({{QStringLiteral("07:30"), QStringLiteral("start")},
                             {QStringLiteral("12:00"), QStringLiteral("stop")},
                             {QStringLiteral("13:00"), QStringLiteral("start")},
                             {QStringLiteral("18:15"), QStringLiteral("stop")}});
    g.sipTrunkEnable = 1;
    g.sipTrunkServer = QStringLiteral("sip.carrier.example");
    g.sipTrunkPort = QStringLiteral("5060");
    g.sipTrunkNumber = QStringLiteral("+4930123456");
    g.sipTrunkName = QStringLiteral("Reception");
    g.sipTrunkPassword = QStringLiteral("s3cret-pass");
    g.sipTrunkExpire = QStringLiteral("3600");
    g.rtpEnable = 1;
    g.rtpUrl = QStringLiteral("239.255.0.1:5008");
    g.httpOutputEnable = 1;
    return g;
}

// One month of prayer times in the service's answer form.
QByteArray galleryPrayMonth(const QDate &month)
{
    // Builds one entry per day. Each day's times are moved later by day/3 minutes. For example,
    // day 7 gives a shift of 2, so Fajr at 4:31 becomes 273 minutes and reads "04:33 (EET)".
    QJsonArray data;
    for (int day = 1; day <= month.daysInMonth(); ++day) {
        const int shift = day / 3;
        const auto at = [shift](int h, int m) {
            const int t = h * 60 + m + shift;
            return QStringLiteral("%1:%2 (EET)").arg(t / 60, 2, 10, QLatin1Char('0')).arg(t % 60, 2, 10, QLatin1Char('0'));
        };
        QJsonObject timings{{"Fajr", at(4, 31)},     {"Sunrise", at(6, 2)}, {"Dhuhr", at(11, 47)},
                            {"Asr", at(14, 53)},     {"Sunset", at(17, 31)}, {"Maghrib", at(17, 34)},
                            {"Isha", at(18, 58)},    {"Imsak", at(4, 21)},  {"Midnight", at(23, 47)}};
        QJsonObject gregorian{{"day", QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0'))},
                              {"month", QJsonObject{{"number", month.month()}}},
                              {"year", QString::number(month.year())}};
        data.append(QJsonObject{{"timings", timings}, {"date", QJsonObject{{"gregorian", gregorian}}}});
    }
    // The month is wrapped as a compact JSON object with code 200 and the list of days under
    // "data".
    return QJsonDocument(QJsonObject{{"code", 200}, {"data", data}}).toJson(QJsonDocument::Compact);
}

void zoneEditors()
{
    const RDGroup zone = galleryZone();
    {
        RDGroupMoreDialog more;
        // The RTP tab is given the zone again, this time with a stream address and port, so its
        // address rows are filled.
        more.setGroup(zone);
        // No switch runs here: the stream address of a typical installation.
        more.rtpWidget()->setGroup(zone, QStringLiteral("192.168.1.10"), 9391);
        // The SIP trunk tab shows this registration state.
        more.updateSipTrunkRegStatus(QStringLiteral("registered"));
        // Names in tab order, so that names[tab] matches the tab set just before each shot.
        const char *const names[3] = {"20-more-schedule", "21-more-sip-trunk", "22-more-rtp"};
        for (int tab = 0; tab < 3; ++tab) {
            more.setCurrentTab(tab);
            shoot(&more, names[tab]);
        }
        // A copy with a one-time schedule and the SIP trunk and HTTP output switched off, shot on
        // each tab for the other state.
        RDGroup daily = zone;
        daily.scheduleRepeatType = QStringLiteral("onceonly");
        daily.sipTrunkEnable = 0;
        daily.httpOutputEnable = 0;
        more.setGroup(daily);
        more.rtpWidget()->setGroup(daily, QStringLiteral("192.168.1.10"), 9391);
        more.updateSipTrunkRegStatus(QStringLiteral("register fail"));
        more.setCurrentTab(RDGroupMoreDialog::ScheduleTab);
        shoot(&more, "23-more-schedule-once");
        more.setCurrentTab(RDGroupMoreDialog::SipTrunkTab);
        shoot(&more, "24-more-sip-trunk-off");
        more.setCurrentTab(RDGroupMoreDialog::RtpTab);
        shoot(&more, "25-more-rtp-http-off");
    }
    {
        RTPOperatorEventDialog event;
        event.setOperation({QStringLiteral("18:15"), QStringLiteral("stop")});
        shoot(&event, "26-operation-editor");
    }
    {
        QTemporaryDir prayDir;
        // The prayer folder points at a temporary folder, so the cache file written below is the
        // one the dialog reads.
        Velmar::setPrayDir(prayDir.path());
        const QDate today = QDate::currentDate();
        const QString place = QStringLiteral("Cairo, Egypt");
        // This month's cache is filled for the place and the numbers passed to init below, so the
        // dialog has times to show.
        writeFile(Velmar::prayCacheFile(place, 5, 0, 3, today.year(), today.month()),
                  galleryPrayMonth(today));
        RDPrayInfoDialog pray;
        pray.init(place, 5, 0, 3);
        shoot(&pray, "27-pray-settings");
        // The prayer folder is reset before the temporary folder is removed at the end of the
        // block.
        Velmar::setPrayDir(QString());
    }
    {
        RDPrayQueryDialog query;
        shoot(&query, "28-pray-query");
    }
}

// A silent WAV file of `seconds`, so the media rows show real playing times.
QString galleryWav(const QTemporaryDir &dir, const QString &name, int seconds)
{
    const QString path = dir.filePath(name);
    // The length is passed in milliseconds, so 42 seconds becomes 42000.
    PaTest::writeWav(path, seconds * 1000);
    return path;
}

// The zone source editors: each page of the source choice filled as in a
// typical installation, a running media zone and the prayer page.
void sourceEditors()
{
    QTemporaryDir audio;
    // Four files of different lengths; one has a name with non-ASCII letters, so the list draws
    // accented text.
    const QVector<QString> files = {galleryWav(audio, QStringLiteral("Morning announcement.wav"), 42),
                                    galleryWav(audio, QStringLiteral("Background music - lobby.wav"), 185),
                                    galleryWav(audio, QStringLiteral("Closing time.wav"), 17),
                                    galleryWav(audio, QString::fromUtf8("Grüße an alle Gäste.wav"), 63)};
    const QVector<RDCoreDevice> endpoints = {RDCoreDevice("in-1", "Line In (USB Audio CODEC)", 0),
                                             RDCoreDevice("in-2", "Microphone (Realtek High Definition Audio)", 0),
                                             RDCoreDevice("out-1", "Speakers (Realtek High Definition Audio)", 1)};
    // A copy of the zone with its source set to the input device "in-2". It also carries a stream
    // address, loop settings and media files, so every page of the source choice has content.
    RDGroup zone = galleryZone();
    zone.source = QStringLiteral("device");
    zone.audioId = QStringLiteral("in-2");
    zone.streamUrl = QStringLiteral("http://stream.radio.example:8000/classic.mp3");
    zone.mediumLoopType = QStringLiteral("times");
    zone.mediumLoopTimes = 3;
    zone.mediumLoopDuration = 600;
    zone.setMedia(files);
    {
        RDGroupSourceWidget source;
        source.resize(420, 480);
        source.loadGroup(zone);
        // The device list is filled after loadGroup, with the zone's own input chosen.
        source.soundWidget()->deviceGroups()->setDevices(endpoints, zone.audioId);
        shoot(&source, "45-source-sound-device");
        // Changing the combo switches the page shown, so one widget gives all three page shots.
        source.sourceCombo()->setCurrentIndex(RDGroupSourceWidget::StreamIndex);
        shoot(&source, "46-source-live-radio");
        source.sourceCombo()->setCurrentIndex(RDGroupSourceWidget::MediaIndex);
        shoot(&source, "47-source-media");
        // The same zone, now started as media, so the media page shows its running state.
        RDGroup running = zone;
        running.source = QStringLiteral("media");
        running.started = 1;
        running.startType = QStringLiteral("media");
        running.setPlayStatus(1, 120.0, 9);
        source.loadGroup(running);
        shoot(&source, "48-source-media-running");
    }
    {
        RDGroupSourceStreamWidget radio;
        radio.resize(420, 120);
        // A toast over the stream page, as shown for a missing radio address.
        radio.showToast(QStringLiteral("Please input radio url"));
        shoot(&radio, "49-source-radio-toast");
    }
    {
        QTemporaryDir prayDir;
        Velmar::setPrayDir(prayDir.path());
        const QDate today = QDate::currentDate();
        const QString place = QStringLiteral("Cairo, Egypt");
        writeFile(Velmar::prayCacheFile(place, 5, 0, 3, today.year(), today.month()), galleryPrayMonth(today));
        RDGroupSourcePrayWidget pray;
        pray.resize(420, 420);
        pray.setSettings(place, 5, 0, 3);
        // Today's times come through the page's own refresh (the month is
        // in the cache), whose loading dialog ends by itself.
        pray.show();
        // The refresh reads the month cached above, so the day's times are shown before the shot.
        pray.onClickRefreshButton();
        // Empty strings leave gaps in the file list, so the shot shows filled and empty rows
        // together.
        pray.fileList()->setFiles({files[0], QString(), files[2], files[3], QString(), files[1]});
        pray.fileList()->setPlayIndex(2, 10.0);
        shoot(&pray, "50-source-pray");
        // An empty place, an empty prayer day, no files and play index -1 give the empty page.
        pray.setSettings(QString(), 5, 0, 3);
        pray.fileList()->setPrayDay(PAPrayDay());
        pray.fileList()->setFiles({});
        pray.fileList()->setPlayIndex(-1, 0.0);
        shoot(&pray, "51-source-pray-empty");
        // The prayer folder is reset before the temporary folder is removed.
        Velmar::setPrayDir(QString());
    }
}

RDDevice galleryDevice(int i)
{
    // Status cycles with i: online, calling, none.
    static const char *states[] = {"online", "calling", "none"};
    RDDevice d;
    d.id = i + 1;
    // Numbers count up from 6000, so device 4 has number 6004.
    d.number = QString::number(6000 + i);
    // Every seventh device starting at 3 (3, 10, 17 and so on) gets a long name, for the caption
    // sweep.
    d.name = i % 7 == 3 ? QStringLiteral("Reception desk intercom") : QStringLiteral("Speaker %1").arg(i + 1);
    d.password = QStringLiteral("pw%1").arg(i);
    d.status = QLatin1String(states[i % 3]);
    return d;
}

// The device list with 0, 3 and 200 devices (online, calling and offline
// tiles, one selected), and the dialogs it opens.
void devices()
{
    // The device list is shot empty, with a few devices and with a long list.
    for (int count : {0, 3, 200}) {
        RDDevicesDialog dialog;
        dialog.resize(900, 620);
        for (int i = 0; i < count; ++i)
            dialog.updateDeviceAdded(galleryDevice(i));
        // The second tile is selected when there are devices, so the selection count label has
        // something to count.
        if (count > 0)
            dialog.deviceWidget()->items()[1]->setSelected(true);
        dialog.updateSelectLabel();
        // For example, 200 devices give the name "29-devices-200".
        const QByteArray name = "29-devices-" + QByteArray::number(count);
        shoot(&dialog, name.constData());
    }
    {
        RDDeviceAddOneDialog dialog;
        // The rows are found by object name. The number 5999 lies just below the range that the
        // toast names.
        dialog.findChild<QLineEdit *>(QStringLiteral("numberEdit"))->setText(QStringLiteral("5999"));
        dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("secret"));
        dialog.showToast(QStringLiteral("SIP number is between 6000 and 6999"));
        shoot(&dialog, "30-device-add-one");
    }
    {
        RDDeviceAddAllDialog dialog;
        // The range start and the name prefix filled, as for a batch of devices.
        dialog.findChild<QLineEdit *>(QStringLiteral("startEdit"))->setText(QStringLiteral("6100"));
        dialog.findChild<QLineEdit *>(QStringLiteral("namePrefixEdit"))->setText(QStringLiteral("Hall "));
        shoot(&dialog, "31-device-add-all");
    }
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("devices.txt"));
        QFile f(path);
        // Three good lines and one malformed line, so the import dialog shows how it treats a bad
        // line.
        if (f.open(QIODevice::WriteOnly))
            f.write("Gate;6001;pw6001\nHall;6002;pw6002\nbroken line\nYard;6003;pw6003\n");
        f.close();
        RDDeviceImportDialog dialog;
        dialog.readFile(path);
        shoot(&dialog, "32-device-import");
    }
    {
        RDDeviceModifyDialog dialog;
        // Device 4 gives number 6004 and status "calling".
        dialog.setDevice(galleryDevice(4));
        shoot(&dialog, "33-device-modify");
    }
}

// The zone and device call dialogs with the PC's sound endpoints of a
// typical desk, in the states the operator sees (no call is placed).
void calls()
{
    // A fake audio backend with two microphones and one speaker.
    FakeAudioBackend audio;
    audio.addEndpoint("mic-desk", "Microphone (USB Desk Microphone)", 0);
    audio.addEndpoint("mic-headset", "Headset Microphone (Bluetooth)", 0);
    audio.addEndpoint("spk", "Speakers (Realtek High Definition Audio)", 1);
    {
        PAGroupCallDialog dialog;
        dialog.setNumber(QStringLiteral("3001"));
        dialog.updateStatus(QStringLiteral("Talking"));
        shoot(&dialog, "40-zone-call");
    }
    {
        RDSipCallDialog dialog;
        dialog.setNumber(QStringLiteral("6001"));
        // The second capture endpoint is chosen, so the combo shows a choice other than the first.
        dialog.captureCombo()->setCurrentIndex(1);
        dialog.updateStatus(QStringLiteral("Registring"));
        dialog.resize(420, 260);
        shoot(&dialog, "41-device-call");
    }
    // Both microphones are removed before the third dialog, which is then shot with no capture
    // device.
    audio.removeEndpoint("mic-desk");
    audio.removeEndpoint("mic-headset");
    {
        RDSipCallDialog dialog;
        dialog.updateStatus(QStringLiteral("Microphone not found"));
        shoot(&dialog, "42-device-call-no-microphone");
    }
}

// The zone info panel (stopped, and running with the more settings lit and
// the volume muted) and the zone add dialog, empty and refusing a number.
void zonePanel()
{
    // A zone with nine member devices, three media files, list looping and priority 3.
    RDGroup zone = galleryZone();
    QVector<RDDevice> members;
    for (int i = 0; i < 9; ++i)
        members.append(galleryDevice(i));
    zone.setDevices(members);
    zone.setMedia({QStringLiteral("/srv/music/Morning jazz.mp3"), QStringLiteral("/srv/music/Café ambience.flac"),
                   QStringLiteral("/srv/announcements/closing time.wav")});
    zone.mediumLoopType = QStringLiteral("list");
    zone.priority = 3;
    {
        RDGroupInfoWidget panel;
        panel.resize(1000, 560);
        // Stopped copy with schedule and RTP off, so the info panel shows its plain state.
        RDGroup stopped = zone;
        stopped.scheduleEnable = 0;
        stopped.rtpEnable = 0;
        stopped.started = 0;
        panel.setGroup(stopped);
        // The third device tile of the panel's editor is selected for the shot.
        panel.editor()->deviceWidget()->items()[2]->setSelected(true);
        shoot(&panel, "55-zone-info-panel");
        // Running copy with volume -10 and the more settings on, shown in the panel that already
        // holds the stopped zone.
        RDGroup running = zone;
        running.started = 1;
        running.volume = -10;
        running.scheduleEnable = 1;
        running.sipTrunkEnable = 1;
        running.rtpEnable = 1;
        panel.setGroup(running);
        shoot(&panel, "56-zone-info-running");

        // The operator renamed the stopped zone and has not saved when it
        // starts: the name waits, the source shows what plays, read-only.
        panel.setGroup(stopped);
        // The name is typed but not saved before the playing copy is set.
        panel.editor()->nameRow()->setText(QStringLiteral("Lobby (renamed)"));
        RDGroup playing = stopped;
        playing.started = 1;
        playing.startType = QStringLiteral("schedule");
        // Passed to the zone's play status, so the source shows the zone as playing.
        playing.setPlayStatus(1, 30.0, 9);
        panel.setGroup(playing);
        shoot(&panel, "59-zone-info-running-unsaved-name");

        // Stopped again, and a phone app turned the zone to a live radio
        // meanwhile: the name still waits, the source shows the radio.
        RDGroup radio = stopped;
        // The source changes to a stream while the unsaved name remains in the editor.
        radio.source = QStringLiteral("stream");
        radio.streamUrl = QStringLiteral("http://radio.example/app.mp3");
        panel.setGroup(radio);
        shoot(&panel, "97-zone-info-unsaved-name-over-new-source");
    }
    {
        RDGroupAddDialog dialog;
        dialog.resize(1000, 640);
        RDGroup fresh;
        fresh.name = QStringLiteral("Car park");
        fresh.source = QStringLiteral("stream");
        fresh.streamUrl = QStringLiteral("http://radio.example/live.mp3");
        // Two devices are members of the new zone.
        fresh.setDevices({galleryDevice(1), galleryDevice(5)});
        dialog.setGroup(fresh);
        shoot(&dialog, "57-zone-add");
        // The number 4000 is typed and then confirmed, so the second shot shows the dialog
        // refusing it.
        dialog.editor()->numberRow()->setText(QStringLiteral("4000"));
        dialog.onClickOKButton();
        shoot(&dialog, "58-zone-add-invalid");
    }
}

// A realistic event log: six zones over a week, started by hand, by
// schedule, by calls and prayers, stopped by the end of play or of a call.
void fillEventLog(int records)
{
    // Records come in start and stop pairs. i/2 picks the zone, (i/2)%6, and the kind of start,
    // (i/2)%7. A stop takes the stop type at the same index as its start.
    static const char *const conferences[] = {"3000", "3001", "3002", "3003", "3010", "3011"};
    static const char *const starts[][2] = {{"user", "media"},     {"schedule", "media"}, {"call conference", "device"},
                                            {"http", "stream"},    {"pray", "pray"},      {"sipTrunk", "device"},
                                            {"api", "stream"}};
    static const char *const stops[] = {"media", "user", "internal", "external", "schedule", "http", "api"};
    PALogDB log(true);
    log.checkUpgrade();
    QSqlDatabase db = log.database();
    // A single transaction around all the inserts.
    db.transaction();
    // For example, record 0 is a "user" start of "media" in zone 3000 at 06:30:00. Record 1 is its
    // "media" stop at 06:47:00, 17 minutes later.
    QDateTime time(QDate(2026, 11, 27), QTime(6, 30));
    for (int i = 0; i < records; ++i) {
        PALogRecord record;
        record.groupConference = QLatin1String(conferences[(i / 2) % 6]);
        record.groupName = QStringLiteral("Zone ") + record.groupConference;
        const bool start = i % 2 == 0;
        const int kind = (i / 2) % 7;
        // Every 23rd record, starting at record 5, has the action "app talk" in place of start or
        // stop.
        record.action = i % 23 == 5 ? QStringLiteral("app talk") : start ? QStringLiteral("start") : QStringLiteral("stop");
        record.source = QLatin1String(starts[kind][1]);
        record.type = QLatin1String(start ? starts[kind][0] : stops[kind]);
        record.dateTime = time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        log.insertLog(record);
        // The wait after a start is 17 minutes plus (i%5)*41 s; after a stop it is 43 minutes plus
        // (i%3)*7 s. Each pair takes about an hour.
        time = time.addSecs(start ? 17 * 60 + (i % 5) * 41 : 43 * 60 + (i % 3) * 7);
    }
    db.commit();
}

// The event-log window on an empty log, then on a filled one: the newest
// page, a date range on its third page, and one zone.
void eventLogs()
{
    QTemporaryDir dir;
    // The data folder is saved here and restored at the end, so the log is created only in the
    // temporary folder.
    const QString oldDir = VDB::dataDir();
    VDB::setDataDir(dir.path());
    QVector<RDGroup> zones;
    for (const char *conference : {"3000", "3001", "3002", "3003", "3010", "3011"}) {
        RDGroup zone;
        zone.conference = QLatin1String(conference);
        zones.append(zone);
    }
    {
        PALogDialog dialog;
        dialog.resize(1000, 680);
        // Shot before any record exists, so this is the empty log.
        shoot(&dialog, "85-event-log-empty");
    }
    // 336 records make 168 pairs, about a week at roughly an hour per pair.
    fillEventLog(336);
    {
        PALogDialog dialog;
        // The zone combo lists the six conferences the log uses.
        dialog.setGroups(zones);
        dialog.resize(1000, 680);
        shoot(&dialog, "86-event-log");
        // A range given the wrong way round, on its third page.
        dialog.startDateEdit()->setDate(QDate(2026, 12, 5));
        dialog.endDateEdit()->setDate(QDate(2026, 11, 28));
        dialog.onClickSearch(false);
        // Pages count from zero, so 2 is the third page. The pager and the logs view are both
        // moved to it.
        dialog.logsView()->pagingView()->setCurrentPage(2);
        dialog.logsView()->showPage(2);
        shoot(&dialog, "87-event-log-range-page-3");
        // The fourth entry of the zone combo is chosen before searching again.
        dialog.zoneCombo()->setCurrentIndex(3);
        dialog.onClickSearch(false);
        shoot(&dialog, "88-event-log-zone");
    }
    // The shared log is closed before the data folder is restored and the temporary folder
    // removed.
    PALogDB::closeSharedLog();
    VDB::setDataDir(oldDir);
}

// The settings dialog on each page over a private database and a switch
// manager that knows its network, the large QR code and the switch dialogs.
void settings()
{
    QTemporaryDir data;
    const QString oldDir = VDB::dataDir();
    VDB::setDataDir(data.path());
    {
        // The settings database is created and upgraded in its own block, so it is closed before
        // the dialogs open it.
        VelmarDB db(true);
        db.checkUpgrade();
    }
    {
        RDConfigure conf;
        // The pages read these settings. They are set in a block that ends before the dialog is
        // built.
        conf.setKelCodeEnable(1);
        conf.setKelCode(QStringLiteral("VLM-4K7Q-2291"));
        conf.setWsEnable(1);
        conf.setWsPort(9024);
        conf.setAuthEnable(1);
        conf.setAuthUsername(QStringLiteral("operator"));
        conf.setAuthPassword(QStringLiteral("hall-2291"));
    }
    // The switch manager needs its network before the system page reads it. It is destroyed at the
    // end of the function.
    FSManager *fs = FSManager::createInstance();
    fs->setNetwork(QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0"), 5060, true,
                   QStringLiteral("203.0.113.7"), 5080, QStringLiteral("OPUS,G722,PCMA"));
    fs->setRtpPortRange(16384, 32768);
    Velmar::createInstance();
    {
        VelmarSettingsDialog dialog;
        const char *names[] = {"75-settings-general", "76-settings-system", "77-settings-about",
                               "78-settings-app-connect", "79-settings-data"};
        // One shot per tab, in the order of the names above.
        for (int i = 0; i < 5; ++i) {
            dialog.tabs()->setCurrentIndex(i);
            shoot(&dialog, names[i]);
        }
        dialog.tabs()->setCurrentIndex(1);
        // Port 70000 is above the highest TCP port, 65535, so the OK below is refused.
        dialog.systemPage()->internalPortEdit()->setText(QStringLiteral("70000"));
        dialog.systemPage()->onClickOKButton();
        shoot(&dialog, "80-settings-system-refused");
        // A codec more: the page asks before it restarts the switch; the
        // question is shot, then declined.
        dialog.systemPage()->load();
        dialog.systemPage()->codecCheck(0)->setChecked(true);
        // A scripted answer for the next alert: result 0 declines it. The action receives the
        // alert and shoots it while it is open.
        RDModal::Answer decline;
        decline.kind = QStringLiteral("alert");
        decline.result = 0;
        bool asked = false;
        decline.action = [&asked](QObject *alert) {
            if (auto *w = qobject_cast<QWidget *>(alert)) {
                asked = true;
                shoot(w, "84-settings-restart-question");
            }
        };
        RDModal::queue(decline);
        dialog.systemPage()->onClickOKButton();
        // If no alert used the answer, it is still queued. Clearing it keeps it from answering a
        // later modal, and the run fails.
        if (!asked) {
            g_ok = false;
            RDModal::clearAnswers();
            std::fprintf(stderr, "the system page did not ask to restart\n");
        }
    }
    {
        RDQRCodeDialog dialog;
        // The code is encoded from the same address that is shown as text under it.
        dialog.setCode(KelCode::encode(QStringLiteral("192.168.1.20:9024")), QStringLiteral("192.168.1.20:9024"));
        shoot(&dialog, "81-qr-code");
    }
    {
        FSRestartDialog dialog;
        shoot(&dialog, "82-switch-restart");
    }
    {
        // Built with a check that returns false.
        FSLoadingDialog dialog(nullptr, [] { return false; });
        shoot(&dialog, "83-switch-loading");
    }
    // Teardown runs in reverse of the setup, and the data folder is restored last.
    Velmar::destroyInstance();
    FSManager::destroyInstance();
    VelmarDB::closeIdleConnections();
    VDB::setDataDir(oldDir);
}

// The background dialog with three cameras found (one chosen) and with a
// picture, and the camera search. (The stream preview's GL view leaks its
// driver's bytes where no GL context can be made, so it is not shot here.)
void backgrounds()
{
    // The dialog reads its camera credentials from the settings: a private
    // database keeps the gallery from touching a real one.
    QTemporaryDir data;
    const QString oldDir = VDB::dataDir();
    VDB::setDataDir(data.path());
    {
        VelmarDB db(true);
        db.checkUpgrade();
    }
    {
        RDGroupBackgroundDialog dialog;
        QVector<QOnvifDevice> cameras;
        const char *const names[] = {"192.168.1.64", "192.168.1.65", "192.168.1.70"};
        // Three cameras: the first two offer two profiles each, the last only one.
        for (int i = 0; i < 3; ++i) {
            QOnvifDevice camera(QStringLiteral("http://%1/onvif/device_service").arg(QLatin1String(names[i])),
                                QStringLiteral("urn:uuid:%1").arg(i));
            camera.setAuthentication(QStringLiteral("admin"), QStringLiteral("p@ss:1"));
            for (int p = 0; p < (i == 2 ? 1 : 2); ++p) {
                QOnvifDeviceProfile profile(QStringLiteral("Profile_%1").arg(p + 1), QString());
                // Profile numbers append to "10", giving channels 101 and 102.
                profile.setUri(QStringLiteral("rtsp://%1:554/Streaming/Channels/10%2").arg(QLatin1String(names[i])).arg(p + 1));
                camera.profiles().append(profile);
            }
            cameras.append(camera);
        }
        dialog.cameraList()->setDevices(cameras);
        // Choosing the first tile shows the dialog with a camera selected.
        dialog.onClickItemWidget(dialog.cameraList()->items().at(0));
        shoot(&dialog, "60-background-video");
        // A camera that hands out its addresses with its credentials in
        // them, raw: chosen, they are written once, encoded.
        QVector<QOnvifDeviceProfile> &held = cameras[2].profiles();
        held[0].setUri(QStringLiteral("rtsp://admin:p@ss:1@192.168.1.70:554/Streaming/Channels/101"));
        dialog.cameraList()->setDevices(cameras);
        dialog.onClickItemWidget(dialog.cameraList()->items().at(2));
        shoot(&dialog, "62-background-video-address-with-credentials");
        dialog.setBackground(QStringLiteral("image"), QStringLiteral("/home/operator/Pictures/lobby.jpg"), QString(),
                             QString());
        // The camera list is emptied for the image shot, so only the picture background shows.
        dialog.cameraList()->setDevices({});
        shoot(&dialog, "61-background-image");
    }
    {
        RDOnvifDeviceSearchDialog search;
        shoot(&search, "64-camera-search");
    }
    VelmarDB::closeIdleConnections();
    VDB::setDataDir(oldDir);
}

// The home screen's zone column with no zones, a few and a long list: one
// zone playing, sources of every kind, a selected tile and a context menu.
QVector<RDGroup> galleryZones(int count)
{
    // Sources and names cycle every five zones. For example, i 7 gives "Canteen 2" with source
    // "device".
    const char *sources[] = {"media", "stream", "device", "pray", "device"};
    const char *names[] = {"Lobby", "Car Park", "Canteen", "Prayer Hall", "Workshop"};
    QVector<RDGroup> zones;
    for (int i = 0; i < count; ++i) {
        RDGroup zone;
        zone.id = i + 1;
        zone.conference = QString::number(3000 + i);
        // The fourth zone has no name, so a tile without a name is shown.
        zone.name = i == 3 ? QString() : QStringLiteral("%1 %2").arg(QLatin1String(names[i % 5])).arg(i / 5 + 1);
        zone.source = QLatin1String(sources[i % 5]);
        // Every fifth zone, starting at index 4, gets audio type 0; all others get 1.
        zone.audioType = i % 5 == 4 ? 0 : 1;
        // Sort keys fall as i grows: count, count - 1, and so on down to 1.
        zone.sortIndex = count - i;
        // Zone 1 is started by a schedule and zone 2 by a conference call, so two tiles show a
        // running state.
        if (i == 1) {
            zone.started = 1;
            zone.startType = QStringLiteral("schedule");
        }
        if (i == 2) {
            zone.started = 1;
            zone.startType = QStringLiteral("call conference");
        }
        zones.append(zone);
    }
    return zones;
}

void zoneTiles()
{
    const struct {
        int count;
        const char *name;
    } lists[] = {{0, "65-zone-tiles-empty"}, {4, "66-zone-tiles-four"}, {40, "67-zone-tiles-forty"}};
    for (const auto &l : lists) {
        RDGroupListWidget list;
        list.resize(300, 640);
        // The list is shown before it is filled, so its tiles are built on a visible widget.
        list.show();
        list.setGroups(galleryZones(l.count));
        // The first tile is selected when the list has any.
        if (l.count > 0)
            list.selectIndex(0);
        shoot(&list, l.name);
    }
    {
        RDGroupListWidget list;
        list.resize(300, 400);
        list.show();
        list.setGroups(galleryZones(3));
        list.selectIndex(1);
        settle();
        // A right click on the second tile, 60 px across and 40 px down, opens the tile menu.
        list.onRightClickItemWidget(list.items()[1], QPoint(60, 40));
        settle();
        // The menu is its own window, so it is drawn onto a grab of the list at the menu's
        // position mapped into the list.
        if (QMenu *menu = list.contextMenu()) {
            QPixmap picture = list.grab();
            QPainter painter(&picture);
            const QPoint at = list.mapFromGlobal(menu->pos());
            painter.drawPixmap(at, menu->grab());
            painter.end();
            // Only the list's captions are swept here; the menu itself is not.
            checkCaptions(&list, "68-zone-tile-menu");
            const QString path = QStringLiteral("%1/68-zone-tile-menu.png").arg(g_dir);
            if (picture.save(path))
                ++g_written;
            else
                g_ok = false;
            menu->hide();
        }
    }
}


// Keeps the event loop running until `done` or `ms` have passed.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Runs the event loop in 20 ms slices until done is true or ms have passed. The last slice can
    // run past ms by up to 20 ms.
    while (!done() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // done is checked once more, so a condition met in the last slice still counts.
    return done();
}

// A camera zone's large view playing colour bars from a loopback source
// (the picture stays up: the source stalls half-way), and the view of a
// camera that cannot be reached.
void streamView()
{
    // Keeps the GL driver loaded before the video view is built.
    keepGlDriverLoaded();
    const QByteArray bars = PlayerTestMedia::instance().contents(QStringLiteral("bars.ts"));
    // Without the test stream the run fails and both stream views are skipped.
    if (bars.isEmpty()) {
        g_ok = false;
        std::fprintf(stderr, "no test stream: %s\n", qPrintable(PlayerTestMedia::instance().error()));
        return;
    }
    RDGroup zone;
    zone.id = 3;
    zone.conference = QStringLiteral("3003");
    zone.name = QStringLiteral("Car Park");
    zone.backgroundType = QStringLiteral("video");
    {
        // The loopback server serves the bars; the second argument is half the stream's length.
        LoopbackStreamServer camera(bars, bars.size() / 2);
        zone.backgroundMainStream = QString::fromUtf8(camera.url("/Streaming/Channels/101"));
        RDGroupStreamDialog dialog;
        dialog.resize(960, 600);
        dialog.setGroup(zone);
        dialog.show();
        dialog.play();
        // Waits up to 15 s for the busy indicator to go. On a timeout the message is printed but
        // the run does not fail, and the shot is still taken.
        if (!waitFor([&] { return !dialog.busyIndicator()->isVisible(); }, 15000))
            std::fprintf(stderr, "the stream view showed no picture\n");
        shoot(&dialog, "95-zone-stream-view");
    }
    {
        // A port held for this run that nothing listens on.
        const int port = PaTest::TestPorts::take();
        // Zero means no port could be held; the run fails and the second view is skipped.
        if (!port) {
            g_ok = false;
            std::fprintf(stderr, "no test port for the unreachable camera\n");
            return;
        }
        zone.backgroundMainStream = QStringLiteral("http://127.0.0.1:%1/Streaming/Channels/101").arg(port);
        RDGroupStreamDialog dialog;
        dialog.resize(960, 600);
        dialog.setGroup(zone);
        dialog.show();
        dialog.play();
        // The wait ends once the play button is unchecked or 15 s have passed; its result is not
        // used.
        waitFor([&] { return !dialog.playButton()->isChecked(); }, 15000);
        shoot(&dialog, "96-zone-stream-failure");
    }
}

// The main window over a private database: with no zones, with five zones
// (one playing, some devices online) and the detail of the playing zone,
// the close question and the tray menu.
void homeScreen()
{
    QTemporaryDir data;
    const QString oldDir = VDB::dataDir();
    // A private data folder, so the main window never opens a real database.
    VDB::setDataDir(data.path());
    {
        VelmarDB db(true);
        db.checkUpgrade();
    }
    Velmar::createInstance();
    Velmar *velmar = Velmar::instance();
    {
        RDHomeDialog home;
        home.resize(1280, 760);
        home.loadGroups();
        shoot(&home, "90-home-empty");

        const char *deviceNames[] = {"Entrance", "Reception", "Gate West", "Gate East", "Kitchen", "Hall",
                                     "Stage Left", "Stage Right"};
        QVector<RDDevice> devices;
        for (int i = 0; i < 8; ++i) {
            RDDevice d;
            d.number = QString::number(6001 + i);
            d.name = QLatin1String(deviceNames[i]);
            d.password = QStringLiteral("pw%1").arg(i);
            // The id that addDevice returns is kept, so the zones below refer to the stored
            // devices.
            d.id = velmar->addDevice(d);
            devices.append(d);
        }
        // Each zone takes count devices from index first. The last two zones share device 5.
        const struct
        {
            const char *conference, *name, *source;
            int first, count;
        } zones[] = {{"3001", "Lobby", "media", 0, 2},
                     {"3002", "Car Park", "stream", 2, 2},
                     {"3003", "Canteen", "device", 4, 1},
                     {"3004", "Assembly Hall", "media", 5, 3},
                     {"3005", "Prayer Room", "pray", 5, 1}};
        int playing = 0;
        for (int i = 0; i < 5; ++i) {
            RDGroup g;
            g.conference = QLatin1String(zones[i].conference);
            g.name = QLatin1String(zones[i].name);
            g.source = QLatin1String(zones[i].source);
            // Sort keys fall from 5 to 1 in table order.
            g.sortIndex = 5 - i;
            g.volume = 0;
            g.mediumLoopType = QStringLiteral("list");
            g.streamUrl = QStringLiteral("http://radio.example.net:8000/live.mp3");
            g.medium = QStringLiteral("/srv/media/opening.mp3\n/srv/media/notice.wav");
            QStringList ids;
            for (int d = 0; d < zones[i].count; ++d)
                ids << QString::number(devices[zones[i].first + d].id);
            // Member devices are stored as their ids with ";" between them.
            g.devices = ids.join(QLatin1Char(';'));
            const int id = velmar->addGroup(g);
            // Keeps the id of the second zone, which is started below.
            if (i == 1)
                playing = id;
        }
        // Reloaded after the inserts, so the window shows the five new zones.
        home.loadGroups();
        velmar->onGroupStarted(playing, QStringLiteral("3002"), QStringLiteral("user"), QStringLiteral("gallery"));
        QVector<RDDevice> online;
        // Devices 0, 1, 2, 3 and 5 are reported; 2 and 3 are calling, the others online. Devices
        // 4, 6 and 7 are not in the update.
        for (int i : {0, 1, 2, 3, 5}) {
            RDDevice d = devices[i];
            d.status = i == 2 || i == 3 ? QStringLiteral("calling") : QStringLiteral("online");
            online.append(d);
        }
        velmar->notifyDeviceStatusChanged(online);
        settle();
        shoot(&home, "91-home-zones");

        // Shown again because shoot hid the window, and the tile click below happens on a visible
        // window.
        home.show();
        settle();
        // Clicks the tile whose zone id matches the playing zone, which opens its detail.
        for (RDGroupListItemWidget *tile : home.groupWidget()->listWidget()->items()) {
            if (tile->group().id == playing)
                home.groupWidget()->onClickGroupItemWidget(tile);
        }
        shoot(&home, "92-home-playing-zone-detail");

        {
            PAAlertDialog ask;
            ask.setMessage(RDLocalize::text(QStringLiteral("Do you want to exit the application")));
            // Here the OK button is Minimized and Cancel is Exit, the other way round from the
            // alert shot earlier.
            ask.setOkText(RDLocalize::text(QStringLiteral("Minimized")));
            ask.setCancelText(RDLocalize::text(QStringLiteral("Exit")));
            shoot(&ask, "93-home-close-question");
        }
        // The tray menu is shot only when the window has one.
        if (QMenu *menu = home.trayMenu()) {
            menu->adjustSize();
            shoot(menu, "94-home-tray-menu");
        }
    }
    Velmar::destroyInstance();
    VelmarDB::closeIdleConnections();
    VDB::setDataDir(oldDir);
}
} // namespace

int main(int argc, char **argv)
{
    // The test fonts are pinned before QApplication is built.
    PaTest::pinTestFonts();
    QApplication app(argc, argv);
    const QString fontProblem = PaTest::testFontProblem();
    if (!fontProblem.isEmpty()) {
        // CI counts as set when its lower-cased value is "true". In that case missing fonts fail
        // the run with 1; otherwise the run reports skipped with 77.
        const bool ci = qgetenv("CI").toLower() == "true";
        std::fprintf(stderr, "%s%s\n", ci ? "the gallery's fonts are missing (CI=true): " : "skipped: ",
                     qPrintable(fontProblem));
        return ci ? 1 : 77;
    }
    QCoreApplication::setApplicationName(QStringLiteral("Kelbrin Corvane Lite"));
    // The program's own font, as its start sets it. The offscreen platform
    // has no desktop theme and falls back to Qt's 12 pt, a size no desktop
    // gives; it gets the 9 pt of the generic desktop theme, so that the
    // caption sweep of a run without a display matches the shots.
    QFont font = defaultFont();
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        font.setPointSizeF(9);
    QApplication::setFont(font);
    // Without an argument the pictures go to "gallery" under the working directory.
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    if (!QDir().mkpath(g_dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(g_dir));
        return 1;
    }
    // The sections run one after another; each builds its widgets, shoots them and frees them
    // before the next begins.
    labels();
    toast();
    icons();
    controls();
    dialogs();
    pickers();
    zoneEditors();
    sourceEditors();
    devices();
    calls();
    zonePanel();
    eventLogs();
    settings();
    backgrounds();
    zoneTiles();
    homeScreen();
    streamView();
    // The summary is printed whatever the outcome; the exit code below carries pass or fail.
    std::printf("%d pictures in %s, %d caption misfits\n", g_written, qPrintable(g_dir), g_misfits);
    return g_ok ? 0 : 1;
}
