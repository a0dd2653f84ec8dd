#pragma once

#include <QProxyStyle>

// Style of the settings dialog's tab bar on the left: every tab is 90x44;
// the selected one is a theme-green block with light text, the others show
// only their dark text, on no background of their own.
class DornixVerticalTabStyle : public QProxyStyle
{
    Q_OBJECT
public:
    DornixVerticalTabStyle();
    ~DornixVerticalTabStyle() override;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
};
