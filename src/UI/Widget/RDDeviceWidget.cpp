/*
 * A scrolling grid of device tiles followed by one "new device" tile. The widget keeps m_devices,
 * the list shown, and m_items, the tiles. synchronize() matches the two by index, reusing, adding
 * or deleting tiles. relayout() places them in rows. The selection is kept by device id in
 * m_selected, so it survives rebuilds and covers devices hidden by a filter. Tile signals are
 * passed on only while m_newDeviceEnabled is set, with click points mapped to this widget.
 */
#include "RDDeviceWidget.h"

#include "RDDeviceItemAddWidget.h"
#include "RDDeviceItemWidget.h"
#include "RDLocalize.h"
#include "RDPixmapCache.h"
#include "RDWidget.h"
#include "VelmarDB.h"

#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {

// Tiles are 160x90, placed on a 165x95 grid with 5 px gaps.
const int kTileWidth = 160;
const int kTileHeight = 90;
const int kStepX = 165;
const int kStepY = 95;

} // namespace

RDDeviceWidget::RDDeviceWidget(QWidget *parent)
    : QScrollArea(parent)
    , m_content(new RDWidget)
    , m_newDeviceIcon(QStringLiteral(":/resources/add_new.png"))
    , m_newDeviceText(QStringLiteral("New Device"))
    , m_addWidget(nullptr)
{
    initWidgetResources();
    // Registers the tile pointer type so it can travel in queued signals.
    qRegisterMetaType<RDDeviceItemWidget *>("RDDeviceItemWidget*");
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(0, 0, 0, 0);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setObjectName(QStringLiteral("deviceContent"));
    m_content->setBackgroundColor(Qt::white);
    m_content->setBorder(0, 2, QColor(53, 141, 0));
    // The content keeps the size relayout gives it; the scroll area does not stretch it.
    setWidgetResizable(false);
    setWidget(m_content);
    m_addWidget = new RDDeviceItemAddWidget(m_content);
    m_addWidget->setObjectName(QStringLiteral("newDeviceItem"));
    connect(m_addWidget, &RDDeviceItemAddWidget::clickNewDevice, this, [this] {
        if (!m_newDeviceEnabled)
            return;
        // The signal goes out about 10 ms later from the event loop, after the tile's own click
        // handling has returned.
        QTimer::singleShot(10, this, &RDDeviceWidget::sendClickNewDevice);
    });
    relayout();
}

RDDeviceWidget::~RDDeviceWidget() = default;

void RDDeviceWidget::sendClickNewDevice()
{
    emit clickNewDevice();
}

RDDeviceItemWidget *RDDeviceWidget::makeItem()
{
    auto *item = new RDDeviceItemWidget(m_content);
    // Points are mapped from the tile to this widget, so a menu can be placed from them.
    connect(item, &RDDeviceItemWidget::clickItem, this, [this](RDDeviceItemWidget *tile, QPoint point) {
        if (m_newDeviceEnabled)
            emit clickItemWidget(tile, tile->mapTo(this, point));
    });
    connect(item, &RDDeviceItemWidget::rightClickItem, this, [this](RDDeviceItemWidget *tile, QPoint point) {
        if (m_newDeviceEnabled)
            emit rightClickItemWidget(tile, tile->mapTo(this, point));
    });
    connect(item, &RDDeviceItemWidget::clickItemCall, this, [this](RDDeviceItemWidget *tile) {
        if (m_newDeviceEnabled)
            emit clickItemCall(tile);
    });
    connect(item, &RDDeviceItemWidget::clickItemEdit, this, [this](RDDeviceItemWidget *tile) {
        if (m_newDeviceEnabled)
            emit clickItemEdit(tile);
    });
    connect(item, &RDDeviceItemWidget::clickItemDelete, this, [this](RDDeviceItemWidget *tile) {
        if (m_newDeviceEnabled)
            emit clickItemDelete(tile);
    });
    // Selection changes are recorded whether or not the tiles are enabled.
    connect(item, &RDDeviceItemWidget::selectedChanged, this, &RDDeviceWidget::onSelectedChanged);
    item->resize(kTileWidth, kTileHeight);
    item->show();
    return item;
}

void RDDeviceWidget::onSelectedChanged(RDDeviceItemWidget *item, bool selected)
{
    // Changes caused by showItem are ignored, so the stored selection decides the tile and not the
    // other way round.
    if (m_settingFlags)
        return;
    if (selected)
        m_selected.insert(item->device().id, item->device());
    else
        m_selected.remove(item->device().id);
}

void RDDeviceWidget::showItem(RDDeviceItemWidget *item, const RDDevice &device)
{
    item->setDevice(device);
    // The flag is raised around setSelected so that onSelectedChanged skips this change.
    m_settingFlags = true;
    item->setSelected(m_selected.contains(device.id));
    m_settingFlags = false;
    // Refreshes the stored copy, so selectedDevices returns the latest data.
    if (m_selected.contains(device.id))
        m_selected[device.id] = device;
}

void RDDeviceWidget::setDevices(const QVector<RDDevice> &devices)
{
    // A selection the operator can no longer see or clear would come back
    // on the device's next tile (picked again after a delete, or in another
    // zone) and be acted on by the next Delete.
    QMap<int, RDDevice> kept;
    for (const RDDevice &device : devices) {
        if (m_selected.contains(device.id))
            kept.insert(device.id, device);
    }
    m_selected = kept;
    showFiltered(devices);
}

void RDDeviceWidget::showFiltered(const QVector<RDDevice> &devices)
{
    // The selection is kept as it stands, so selected devices filtered out stay selected.
    m_devices = devices;
    synchronize();
}

void RDDeviceWidget::addDevice(const RDDevice &device)
{
    m_devices.append(device);
    // The list is sorted again, so the new device may land anywhere and synchronize reassigns
    // tiles by index.
    VelmarDB::sortDevices(m_devices);
    synchronize();
}

void RDDeviceWidget::updateDevice(const RDDevice &device)
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->device().id != device.id)
            continue;
        showItem(m_items[i], device);
        // Tiles and m_devices share indices after synchronize, so the same index is updated in
        // both.
        if (i < m_devices.size())
            m_devices[i] = device;
        return;
    }
}

void RDDeviceWidget::removeDevice(const RDDevice &device)
{
    const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                 [&](const RDDevice &d) { return d.id == device.id; });
    if (it != m_devices.end())
        m_devices.erase(it);
    // The selection entry goes even when no tile shows the device.
    m_selected.remove(device.id);
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->device().id != device.id)
            continue;
        // Only the first tile with the id is removed; relayout then closes the gap.
        RDDeviceItemWidget *item = m_items.takeAt(i);
        item->setParent(nullptr);
        item->hide();
        delete item;
        relayout();
        return;
    }
}

void RDDeviceWidget::updateDeviceStatus(const QVector<RDDevice> &devices)
{
    // When an id appears twice, its first status counts.
    QMap<int, QString> status;
    for (const RDDevice &d : devices) {
        if (!status.contains(d.id))
            status.insert(d.id, d.status);
    }
    const QString none = QStringLiteral("none");
    // Devices missing from the update get "none".
    for (RDDevice &d : m_devices)
        d.status = status.value(d.id, none);
    for (RDDeviceItemWidget *item : qAsConst(m_items)) {
        // Writes into the device each tile holds and repaints the tile.
        item->device().status = status.value(item->device().id, none);
        item->update();
    }
}

RDDeviceItemWidget *RDDeviceWidget::itemOf(int deviceId) const
{
    for (RDDeviceItemWidget *item : m_items) {
        if (item->device().id == deviceId)
            return item;
    }
    return nullptr;
}

QVector<RDDevice> RDDeviceWidget::selectedDevices() const
{
    QVector<RDDevice> selected;
    // Starts from every stored selection and keeps the ones no tile shows.
    QMap<int, RDDevice> hidden = m_selected;
    for (RDDeviceItemWidget *item : m_items) {
        if (item->isSelected()) {
            selected.append(item->device());
            hidden.remove(item->device().id);
        }
    }
    QVector<RDDevice> rest = hidden.values().toVector();
    VelmarDB::sortDevices(rest);
    // Selected tiles come first in tile order, then hidden selections in VelmarDB order.
    return selected + rest;
}

bool RDDeviceWidget::hasSelectedDevices() const
{
    return std::any_of(m_items.begin(), m_items.end(), [](RDDeviceItemWidget *i) { return i->isSelected(); });
}

void RDDeviceWidget::setAllSelected(bool selected)
{
    // Unlike showItem, this does not raise the guard, so selection signals the tiles send here
    // update m_selected.
    for (RDDeviceItemWidget *item : qAsConst(m_items))
        item->setSelected(selected);
}

void RDDeviceWidget::setNewDeviceItem(const QString &icon, const QString &text)
{
    // An empty icon selects the built-in image and empty text selects the localized "New Device".
    m_newDeviceIcon = icon.isEmpty() ? QStringLiteral(":/resources/add_new.png") : icon;
    m_newDeviceText = text.isEmpty() ? RDLocalize::text(QStringLiteral("New Device")) : text;
    m_addWidget->setItem(scaledPixmap(m_newDeviceIcon, 50), m_newDeviceText);
}

void RDDeviceWidget::synchronize()
{
    // Example: 4 tiles and 6 devices reuse 4 tiles and make 2. With 6 tiles and 4, two are deleted
    // from the end.
    const int shared = std::min(m_items.size(), m_devices.size());
    for (int i = 0; i < shared; ++i)
        showItem(m_items[i], m_devices[i]);
    for (int i = m_items.size(); i < m_devices.size(); ++i) {
        RDDeviceItemWidget *item = makeItem();
        showItem(item, m_devices[i]);
        m_items.append(item);
    }
    while (m_items.size() > m_devices.size())
        delete m_items.takeLast();
    relayout();
}

void RDDeviceWidget::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    relayout();
}

void RDDeviceWidget::relayout()
{
    const QMargins margins = contentsMargins();
    int available = width() - margins.left() - margins.right();
    // A visible scroll bar takes its width from the room for tiles.
    if (verticalScrollBar()->isVisible())
        available -= verticalScrollBar()->width();
    // Example: 500 px available gives (500 - 5) / 165 = 3 columns; at least 1 is always used.
    const int columns = std::max(1, (available - 5) / kStepX);
    if (m_autoColumns && columns != m_columns) {
        m_columns = columns;
        // synchronize calls relayout again, which then passes this check because m_columns now
        // matches.
        synchronize();
        return;
    }
    // One slot more than the tiles, for the new device tile, rounded up. Example: 5 tiles in 3
    // columns gives 2 rows.
    const int rows = (m_items.size() + 1 + m_columns - 1) / m_columns;
    // The content is at least as tall as the view, or rows times 95 plus 5 when taller.
    const int height = std::max(this->height() - margins.top() - margins.bottom(), rows * kStepY + 5);
    m_content->setGeometry(margins.left(), margins.top(), available, height);
    int x = 5;
    int y = 5;
    for (RDDeviceItemWidget *item : qAsConst(m_items)) {
        item->setGeometry(x, y, kTileWidth, kTileHeight);
        // The next tile would end at x + 165 + 160 = x + 325; it stays in this row only while that
        // is left of the edge.
        if (x + 325 < available) {
            x += kStepX;
        } else {
            x = 5;
            y += kStepY;
        }
    }
    // The new device tile takes the slot after the last tile.
    m_addWidget->setGeometry(x, y, kTileWidth, kTileHeight);
}
