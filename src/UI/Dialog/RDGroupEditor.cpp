/*
 * Builds the field rows (number, name, volume, more, priority and the source selector, with five
 * separators) in one column and the device grid beside it, both on a host widget. It also moves
 * zones in and out of them: showGroup fills the widgets from a zone and readInto writes them back.
 * Device-grid editing runs modal dialogs and returns whether the grid changed; storing is left to
 * the caller. Tile clicks are re-emitted as signals that carry a copy of the tile's device. The
 * right-click menu keeps its copy in m_currentDevice for its three signals. Static helpers compare
 * zones and copy the more dialog's fields tab by tab through one shared field list.
 */
#include "RDGroupEditor.h"

#include "RDSipCallDialog.h"

#include "PAAlertDialog.h"
#include "RDDeviceItemWidget.h"
#include "RDDeviceNameModifyDialog.h"
#include "RDDeviceWidget.h"
#include "RDDevicesDialog.h"
#include "RDGroupMoreWidget.h"
#include "RDGroupNameWidget.h"
#include "RDGroupNumberWidget.h"
#include "RDGroupPriorityWidget.h"
#include "RDGroupSourceWidget.h"
#include "RDGroupVolumeWidget.h"
#include "RDLocalize.h"
#include "RDSipCallDialog.h"
#include "RDSlider.h"
#include "RDWidget.h"
#include "RDWidgetStyle.h"
#include "VelmarDB.h"

#include <QMenu>

#include <algorithm>

namespace {

// Linear search by id that returns the first matching position. It returns -1 when no entry
// matches, including for an empty list, and callers use that -1 to skip absent devices.
int indexOfId(const QVector<RDDevice> &list, int id)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return i;
    }
    return -1;
}

// The more dialog's tabs.
enum class MoreTab { Schedule, SipTrunk, RtpOutput, HttpOutput };
// The order in which the tabs are visited. The tabs' field sets do not overlap, so the order does
// not change any result.
constexpr MoreTab kMoreTabs[] = {MoreTab::Schedule, MoreTab::SipTrunk, MoreTab::RtpOutput, MoreTab::HttpOutput};

// Calls `field` with each member of a zone that tab `tab` edits: the one
// list that copying a tab and comparing it go by.
template <typename Field>
void forEachMoreField(MoreTab tab, Field &&field)
{
    switch (tab) {
    case MoreTab::Schedule:
        field(&RDGroup::scheduleEnable);
        field(&RDGroup::scheduleRepeatType);
        field(&RDGroup::scheduleRepeatValue);
        field(&RDGroup::scheduleTime);
        // This member's type selects the non-template sameField and copyField overloads below.
        field(&RDGroup::scheduleOperationList);
        break;
    case MoreTab::SipTrunk:
        field(&RDGroup::sipTrunkEnable);
        field(&RDGroup::sipTrunkServer);
        field(&RDGroup::sipTrunkPort);
        field(&RDGroup::sipTrunkNumber);
        field(&RDGroup::sipTrunkPassword);
        field(&RDGroup::sipTrunkName);
        field(&RDGroup::sipTrunkExpire);
        break;
    case MoreTab::RtpOutput:
        field(&RDGroup::rtpEnable);
        field(&RDGroup::rtpUrl);
        break;
    case MoreTab::HttpOutput:
        field(&RDGroup::httpOutputEnable);
        break;
    }
}

// Compares by operator== and serves every tab field except the schedule operation list. For that
// member, the exact non-template overload is preferred during overload resolution.
template <typename T, typename Owner>
bool sameField(const RDGroup &a, const RDGroup &b, T Owner::*member)
{
    return a.*member == b.*member;
}

bool sameField(const RDGroup &a, const RDGroup &b, QVector<RDGroupScheduleOperation> RDGroup::*member)
{
    return RDGroup::sameScheduleOperations(a.*member, b.*member);
}

template <typename T, typename Owner>
void copyField(const RDGroup &from, RDGroup &to, T Owner::*member)
{
    to.*member = from.*member;
}

// The operations' text column follows their list.
void copyField(const RDGroup &from, RDGroup &to, QVector<RDGroupScheduleOperation> RDGroup::*member)
{
    to.setScheduleOperations(from.*member);
}

bool sameMoreTab(MoreTab tab, const RDGroup &a, const RDGroup &b)
{
    // Once a field differs, the && skips sameField for the tab's remaining fields.
    bool same = true;
    forEachMoreField(tab, [&](auto member) { same = same && sameField(a, b, member); });
    return same;
}

void copyMoreTab(MoreTab tab, const RDGroup &from, RDGroup &to)
{
    forEachMoreField(tab, [&](auto member) { copyField(from, to, member); });
}

} // namespace

RDGroupEditor::RDGroupEditor(QWidget *host)
    : QObject(host)
    , m_host(host)
    , m_column(new RDWidget(host))
    , m_number(new RDGroupNumberWidget(m_column))
    , m_name(new RDGroupNameWidget(m_column))
    , m_volume(new RDGroupVolumeWidget(m_column))
    , m_more(new RDGroupMoreWidget(m_column))
    , m_priority(new RDGroupPriorityWidget(m_column))
    , m_source(new RDGroupSourceWidget(m_column))
    , m_grid(new RDDeviceWidget(host))
{
    // Registers RDDevice by name so that signals carrying it by value can be handled by Qt's
    // meta-type system.
    qRegisterMetaType<RDDevice>("RDDevice");
    m_column->setObjectName(QStringLiteral("fieldsColumn"));
    m_column->setBorder(1, 2, QColor(53, 141, 0));
    // One separator sits under the number row and one under each of the four rows after it;
    // relayout places them.
    for (RDWidget *&separator : m_separators) {
        separator = new RDWidget(m_column);
        separator->setBackgroundColor(QColor(170, 170, 170));
    }
    m_grid->setObjectName(QStringLiteral("deviceWidget"));

    connect(m_volume->slider(), &RDSlider::valueChanged, m_volume, &RDGroupVolumeWidget::showValue);
    connect(m_more, &RDGroupMoreWidget::clickButton, this, &RDGroupEditor::moreButtonClicked);
    connect(m_grid, &RDDeviceWidget::clickNewDevice, this, &RDGroupEditor::newDeviceClicked);
    // A left click toggles a tile's selection, and deleteSelectedDevices later acts on the
    // selected tiles.
    connect(m_grid, &RDDeviceWidget::clickItemWidget, this,
            [](RDDeviceItemWidget *item, QPoint) { item->setSelected(!item->isSelected()); });
    connect(m_grid, &RDDeviceWidget::rightClickItemWidget, this, &RDGroupEditor::openMenu);
    // Tiles may be rebuilt while a dialog runs: the device is copied first.
    connect(m_grid, &RDDeviceWidget::clickItemCall, this,
            [this](RDDeviceItemWidget *item) { emit deviceCallClicked(item->device()); });
    connect(m_grid, &RDDeviceWidget::clickItemEdit, this,
            [this](RDDeviceItemWidget *item) { emit deviceModifyClicked(item->device()); });
    connect(m_grid, &RDDeviceWidget::clickItemDelete, this,
            [this](RDDeviceItemWidget *item) { emit deviceDeleteClicked(item->device()); });
    // Sets the new-device tile's label for the first time.
    languageChanged();
}

RDGroupEditor::~RDGroupEditor()
{
    delete m_menu;
}

// Worked example: the column's right edge is 259, so the grid starts at x 264 and is width - 266
// wide. With width 1000 that is x 264 and width 734, ending at 997.
void RDGroupEditor::relayout(int width, int height, int reserve)
{
    m_column->setGeometry(0, 2, 260, height - reserve);
    const int right = m_column->geometry().right();
    m_grid->setGeometry(right + 5, 2, width - right - 7, height - reserve);
    m_number->setGeometry(2, 10, 256, 30);
    QWidget *rows[] = {m_name, m_volume, m_more, m_priority};
    int bottom = m_number->geometry().bottom();
    // Separator i goes 5 px below the previous bottom and row i 5 px below that separator. The
    // fifth separator (i == 4) has no row and divides the priority row from the source selector.
    // Worked example: the number row ends at 39, the separators land at y 44, 83, 122, 161 and
    // 200, and the source selector starts at 205.
    for (int i = 0; i < 5; ++i) {
        m_separators[i]->setGeometry(5, bottom + 5, 250, 1);
        bottom = m_separators[i]->geometry().bottom();
        if (i < 4) {
            rows[i]->setGeometry(2, bottom + 5, 256, 30);
            bottom = rows[i]->geometry().bottom();
        }
    }
    m_source->setGeometry(2, bottom + 5, 256, height - bottom - reserve - 6);
}

void RDGroupEditor::showGroup(const RDGroup &group)
{
    m_number->setText(group.conference);
    m_name->setText(group.name);
    m_volume->setVolume(group.volume);
    // A zone with an id of zero or below leaves the priority box as the previously shown zone set
    // it.
    if (group.id > 0)
        m_priority->setPriority(group.priority);
    m_more->showGroup(group);
    m_source->loadGroup(group);
    m_grid->setDevices(group.deviceList);
}

void RDGroupEditor::readInto(RDGroup &group) const
{
    group.conference = m_number->text();
    if (group.conference.isEmpty()) {
        // The database is opened only when the number row is empty.
        VelmarDB db(true);
        group.conference = db.nextConference();
    }
    group.name = m_name->text();
    group.volume = m_volume->volume();
    group.priority = m_priority->priority();
    // For a stored zone, the selector writes page values only for the fields touched since its
    // load and the loaded values for the rest.
    m_source->saveGroup(group);
    group.setDevices(m_grid->devices());
}

bool RDGroupEditor::pickDevices()
{
    RDDevicesDialog dialog(m_host);
    dialog.centerOn(m_host);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QVector<RDDevice> picked = dialog.selectedDevices();
    QVector<RDDevice> list = m_grid->devices();
    bool added = false;
    // Each append is seen by the next indexOfId call, so repeated ids in the pick are added once.
    // Worked example: grid ids {3,7} and picked {7,9,9} give {3,7,9}, which is then sorted. When
    // nothing new is picked, the grid stays untouched and false is returned.
    for (const RDDevice &device : picked) {
        if (indexOfId(list, device.id) < 0) {
            list.append(device);
            added = true;
        }
    }
    if (!added)
        return false;
    VelmarDB::sortDevices(list);
    m_grid->setDevices(list);
    return true;
}

bool RDGroupEditor::modifyDevice(const RDDevice &device, QVector<RDDevice> &list, RDDevice &edited)
{
    RDDeviceNameModifyDialog dialog(m_host);
    dialog.setDevice(device);
    dialog.centerOn(m_host);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    edited = dialog.device();
    // When no entry of `list` has the edited id, `list` stays as it was, but the grid is still
    // updated.
    const int index = indexOfId(list, edited.id);
    if (index >= 0)
        list[index] = edited;
    m_grid->updateDevice(edited);
    return true;
}

bool RDGroupEditor::confirmDelete()
{
    PAAlertDialog alert(m_host);
    alert.setMessage(RDLocalize::text(QStringLiteral("Delete this devices")));
    alert.centerOn(m_host);
    return alert.exec() == QDialog::Accepted;
}

bool RDGroupEditor::deleteSelectedDevices()
{
    if (!confirmDelete())
        return false;
    QVector<RDDevice> list = m_grid->devices();
    // Each selected device removes the first entry with its id, and an id already gone is skipped.
    // Once confirmed, the method returns true even when no tile was selected, because the grid is
    // reset either way.
    for (const RDDevice &device : m_grid->selectedDevices()) {
        const int index = indexOfId(list, device.id);
        if (index >= 0)
            list.remove(index);
    }
    m_grid->setDevices(list);
    return true;
}

bool RDGroupEditor::deleteDevice(const RDDevice &device)
{
    if (!confirmDelete())
        return false;
    m_grid->removeDevice(device);
    return true;
}

void RDGroupEditor::openMenu(RDDeviceItemWidget *item, QPoint point)
{
    // m_menu is a QPointer, so a menu deleted elsewhere reads as null here and in the destructor.
    // A previous menu is hidden at once and deleted later from the event loop.
    if (m_menu) {
        m_menu->hide();
        m_menu->deleteLater();
    }
    // Selecting the tile makes the menu's Delete path, deleteSelectedDevices, include it. The
    // copied device lets Call and Modify proceed even if the grid's tiles are rebuilt.
    item->setSelected(true);
    m_currentDevice = item->device();
    m_menu = new QMenu(m_host);
    m_menu->setObjectName(QStringLiteral("deviceMenu"));
    m_menu->addAction(RDLocalize::text(QStringLiteral("Call")), this, &RDGroupEditor::menuCall);
    m_menu->addAction(RDLocalize::text(QStringLiteral("Modify")), this, &RDGroupEditor::menuModify);
    m_menu->addAction(RDLocalize::text(QStringLiteral("Delete")), this, &RDGroupEditor::menuDelete);
    applyMenuStyle(m_menu);
    // `point` is in grid coordinates and is mapped to screen coordinates for the top-level menu.
    m_menu->move(m_grid->mapToGlobal(point));
    m_menu->show();
}

void RDGroupEditor::callDevice(const RDDevice &device)
{
    // The device is a copy taken at the click: nothing of the grid is
    // used across the modal call.
    RDSipCallDialog dialog(m_host);
    dialog.setNumber(device.number);
    // The call thread starts before the modal loop. exec returns only when the dialog closes, and
    // its result is ignored.
    dialog.startCallThread();
    dialog.exec();
}

void RDGroupEditor::languageChanged()
{
    // Only the new-device tile's label is set here.
    m_grid->setNewDeviceItem(QString(), RDLocalize::text(QStringLiteral("Select Devices")));
}

bool RDGroupEditor::differs(const RDGroup &a, const RDGroup &b)
{
    // Only the fields listed here count. For example, rtpUrl, sipTrunkServer and scheduleTime are
    // not compared, so two zones that differ only there compare as equal. The device lists are
    // compared by id and order.
    return a.scheduleEnable != b.scheduleEnable || a.rtpEnable != b.rtpEnable || a.sipTrunkEnable != b.sipTrunkEnable
        || a.priority != b.priority || a.volume != b.volume || a.name != b.name || a.conference != b.conference
        || a.source != b.source || a.streamUrl != b.streamUrl || a.audioId != b.audioId || a.audioName != b.audioName
        || a.audioType != b.audioType || a.mediumLoopType != b.mediumLoopType
        || a.mediumLoopTimes != b.mediumLoopTimes || a.mediumLoopDuration != b.mediumLoopDuration
        || a.mediaList != b.mediaList || !sameDeviceIds(a.deviceList, b.deviceList)
        || !RDGroup::sameScheduleOperations(a.scheduleOperationList, b.scheduleOperationList)
        || a.prayFileList != b.prayFileList || a.prayLocation != b.prayLocation || a.prayMethod != b.prayMethod
        || a.praySchool != b.praySchool || a.prayLatitudeAdjustmentMethod != b.prayLatitudeAdjustmentMethod;
}

bool RDGroupEditor::sameDeviceIds(const QVector<RDDevice> &a, const QVector<RDDevice> &b)
{
    // Order matters: ids {1,2} against {2,1} fail at i == 0. Devices with the same ids but
    // different names compare as equal.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id)
            return false;
    }
    return true;
}

// Copies all four tabs through the same field list that takeUntouchedMoreTabs uses.
void RDGroupEditor::copyMoreFields(const RDGroup &from, RDGroup &to)
{
    for (MoreTab tab : kMoreTabs)
        copyMoreTab(tab, from, to);
}

void RDGroupEditor::takeUntouchedMoreTabs(RDGroup &results, const RDGroup &before, const RDGroup &fresh)
{
    for (MoreTab tab : kMoreTabs) {
        // Each tab is tested and replaced as a whole. Worked example: the operator changed the
        // schedule but not the SIP trunk, and `fresh` carries a new trunk server. Then `results`
        // takes all of fresh's trunk fields and keeps its own schedule.
        if (sameMoreTab(tab, results, before))
            copyMoreTab(tab, fresh, results);
    }
}
