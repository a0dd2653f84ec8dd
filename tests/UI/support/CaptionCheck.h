#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

class QWidget;

// Finds captions that do not fit the widgets showing them: every visible
// label, button, check box, radio button, tab, group box title and combo box
// under a window, measured in the widget's own font against the room its
// style gives the text. Word-wrapping labels are measured wrapped; a text
// shortened on purpose is measured as shown.
namespace PaUiTest {

struct CaptionMisfit
{
    QString widget; // class#objectName, under its nearest named ancestors
    QString text;
    QSize needed;
    QRect box;
};

QVector<CaptionMisfit> captionMisfits(QWidget *root);

// One line per misfit: "<widget> \"<text>\" needs WxH in WxH".
QString describe(const CaptionMisfit &misfit);

} // namespace PaUiTest
