/*
 * Free helpers that give labels, combo boxes, menus and plain widgets the program's shared look
 * through cursors, colours, palettes and style sheets. Two more helpers work out widths that fit
 * controls to their texts.
 */
#include "RDWidgetStyle.h"

#include "RDLabel.h"
#include "RDPixmapCache.h"
#include "RDUtils.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QListView>
#include <QStyle>
#include <QStyleOptionComboBox>

void applyPrimaryButtonStyle(RDLabel *button)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setBackgroundColor(rdThemeColor());
    button->setTextColor(QColor(255, 255, 255));
}

void applyDialogButtonStyle(RDLabel *button)
{
    button->setTextColor(QColor(255, 255, 255));
    button->setBackgroundColor(rdThemeColor());
    button->setBorder(5, 1, rdThemeColor());
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumWidth(120);
    button->setMargins(10, 0, 10, 0);
}

void setBackgroundBrush(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::Window, color);
    // Without auto-fill, the Window brush set in the palette would not be painted behind the
    // widget.
    widget->setAutoFillBackground(true);
    widget->setPalette(palette);
}

void applyComboBoxStyle(QComboBox *combo)
{
    initWidgetResources();
    combo->setCursor(Qt::PointingHandCursor);
    // The combo box takes ownership of the new view, and the sheet's item rules then apply to this
    // plain list.
    combo->setView(new QListView);
    combo->setStyleSheet(QStringLiteral(
        "QComboBox{color:#222222;font-size:12px;padding: 1px 1px 1px 3px;border:1px solid #888888;"
        "border-radius:2px 2px 2px 2px;}"
        "QComboBox::drop-down {subcontrol-origin: padding;subcontrol-position: top right;width: 16px;border:none;}"
        "QComboBox::down-arrow {image: url(:/resources/drop_down_gray.svg);}"
        "QComboBox QAbstractItemView{background:rgba(255,255,255,1);border:1px solid #e4e4e4;"
        "border-radius:0px 0px 0px 0px;font-size:12px;outline: 0px;}"
        "QComboBox QAbstractItemView::item{height:25px;color:#666666;padding-left:1px;background-color:#FFFFFF;}"
        "QComboBox QAbstractItemView::item:hover{background-color:#409CE1;color:#ffffff;}"
        "QComboBox QAbstractItemView::item:selected{background-color:#409CE1;color:#ffffff;}"
        "QComboBox:on {padding-top: 1px;padding-left: 3px;}"
        "QComboBox::down-arrow:on {top: 1px;left: 1px;}"));
}

int comboWidthForItems(QComboBox *combo, int height)
{
    // Polishing first applies the style sheet, so the font and padding measured here are the ones
    // the combo will show.
    combo->ensurePolished();
    const QFontMetrics metrics(combo->font());
    int text = 0;
    for (int i = 0; i < combo->count(); ++i)
        text = qMax(text, metrics.horizontalAdvance(combo->itemText(i)));
    // The label is drawn 1 px inside the field on each side.
    const int needed = text + 2;
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.subControls = QStyle::SC_All;
    const auto field = [&](int width) {
        // A non-positive height means the combo's current height.
        opt.rect = QRect(0, 0, width, height > 0 ? height : combo->height());
        return combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width();
    };
    // What the frame, padding and arrow take, then the few pixels the
    // style's rounding may still want.
    int width = needed + 300 - field(300);
    // If the widest item is 80 px, needed is 82. If the field of a 300 px combo is 270 px, the
    // first guess is 82 + 30 = 112, and up to 8 px are then added while the field at that width is
    // still under 82.
    for (int i = 0; i < 8 && field(width) < needed; ++i)
        ++width;
    return width;
}

void applyMenuStyle(QWidget *menu)
{
    menu->setStyleSheet(QStringLiteral(
        "QMenu{background-color: rgba(255,255,255);font: 75 9pt \"Arial\";color:rgb(0,0,0);min-width:110px;"
        "border:1px solid rgb(200,200,200);padding: 5px 0px 5px 0px;}"
        "QMenu::item{min-width:80px;min-height:27px;background-color:rgb(255,255,255);padding: 0px 10px 0px 20px;}"
        "QMenu::item:selected{background-color:rgb(233,233,233);}"
        "QMenu::separator{height:1px;background-color:rgba(200,200,200);margin-left:1px;margin-right:1px;}"));
}

int maxAdjustedWidth(QWidget *w1, QWidget *w2, QWidget *w3, QWidget *w4)
{
    int widest = 0;
    for (QWidget *w : {w1, w2, w3, w4}) {
        if (!w)
            break;
        // Each widget is resized to its own hint as a side effect. A null stops the scan, so
        // widgets after it are not touched.
        w->adjustSize();
        widest = qMax(widest, w->width());
    }
    return widest;
}
