/*
 * Proxy style for a tab bar that gives every tab one fixed size. The base style draws each tab's
 * shape, and this style paints the label with either the selected or the plain fill and text
 * colours.
 */
#include "RDVerticalTabStyle.h"

#include <QPainter>
#include <QStyleOptionTab>

RDVerticalTabStyle::RDVerticalTabStyle() = default;

void RDVerticalTabStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                     const QWidget *widget) const
{
    if (element == CE_TabBarTab) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    if (element != CE_TabBarTabLabel)
        return;
    const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
    if (!tab)
        return;
    const bool selected = tab->state & QStyle::State_Selected;
    // The selected tab gets the green fill and light text. The others get a fully transparent
    // fill, which is still a valid colour and so still drawn, and dark text.
    drawTabLabel(painter, tab->rect, tab->text, selected ? m_selectedTabColor : m_tabColor,
                 selected ? m_selectedTextColor : m_textColor);
}

void RDVerticalTabStyle::drawTabLabel(QPainter *painter, const QRect &tab, const QString &text, const QColor &fill,
                                      const QColor &textColor)
{
    if (fill.isValid()) {
        painter->save();
        painter->setPen(fill);
        painter->setBrush(fill);
        painter->drawRect(labelBlock(tab));
        painter->restore();
    }
    painter->save();
    painter->setPen(textColor);
    painter->drawText(tab, Qt::AlignCenter, text);
    painter->restore();
}

QSize RDVerticalTabStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                           const QWidget *widget) const
{
    // Ignores the caption's size, so a long caption gets no more room than the label block.
    if (type == CT_TabBarTab)
        return m_tabSize;
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}
