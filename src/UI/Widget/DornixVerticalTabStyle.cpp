/*
 * A proxy style for the settings tab bar. The base style draws each tab's shape. The label is
 * drawn by RDVerticalTabStyle::drawTabLabel: green with light text when selected, dark text with
 * an empty colour otherwise. Each tab is sized to 90x44.
 */
#include "DornixVerticalTabStyle.h"

#include "RDVerticalTabStyle.h"

#include <QStyleOptionTab>

DornixVerticalTabStyle::DornixVerticalTabStyle() = default;

DornixVerticalTabStyle::~DornixVerticalTabStyle() = default;

void DornixVerticalTabStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                         const QWidget *widget) const
{
    if (element == CE_TabBarTab) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Any element other than the tab shape and the tab label is not drawn at all.
    if (element != CE_TabBarTabLabel)
        return;
    const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
    if (!tab)
        return;
    const bool selected = tab->state & QStyle::State_Selected;
    RDVerticalTabStyle::drawTabLabel(painter, tab->rect, tab->text, selected ? QColor(53, 141, 0) : QColor(),
                                     selected ? QColor(248, 248, 248) : QColor(32, 32, 32));
}

QSize DornixVerticalTabStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                               const QWidget *widget) const
{
    // A fixed size, whatever the text, so long texts depend on the dialog shrinking the font.
    if (type == CT_TabBarTab)
        return QSize(90, 44);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}
