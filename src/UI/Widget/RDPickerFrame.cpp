/*
 * Base frame of the day pickers. It restyles itself blue or grey at construction and on each
 * change of enabled state. It also gives subclasses the ordered cell list, the ';'-separated
 * selection text and one label font shared by all cells.
 */
#include "RDPickerFrame.h"

#include "RDPickerDayView.h"

#include <QEvent>

RDPickerFrame::RDPickerFrame(QWidget *parent)
    : QFrame(parent)
{
    applyFrameStyle();
}

void RDPickerFrame::applyFrameStyle()
{
    setStyleSheet(isEnabled() ? QStringLiteral("QFrame{background-color:#19a4ff;border-radius:3px;}")
                              : QStringLiteral("QFrame{background-color:#d0d0d0;border-radius:3px;}"));
}

void RDPickerFrame::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        applyFrameStyle();
}

QString RDPickerFrame::selectionText(int offset) const
{
    const QList<RDPickerDayView *> &cells = m_cells;
    QString text;
    // With cells 0 and 2 selected and offset 1, the text is "1;3;". No selection gives an empty
    // string.
    for (int i = 0; i < cells.size(); ++i) {
        if (cells[i]->isSelected())
            text += QStringLiteral("%1;").arg(i + offset);
    }
    return text;
}

void RDPickerFrame::applySelectionText(const QString &text, int offset)
{
    const QList<RDPickerDayView *> &cells = m_cells;
    for (RDPickerDayView *cell : cells)
        cell->setSelected(false);
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = part.toInt(&ok, 10);
        // With offset 1 and 31 cells, "0;5;x;40" selects only cell 4: 0 and 40 are out of range
        // and x does not parse.
        if (ok && n >= offset && n < offset + cells.size())
            cells[n - offset]->setSelected(true);
    }
}

void RDPickerFrame::fitLabels()
{
    QFont common;
    bool first = true;
    for (RDPickerDayView *cell : m_cells) {
        const QFont font = cell->fittedFont();
        // The smallest point size wins and a tie keeps the earlier font. With no cells, nothing is
        // set.
        if (first || font.pointSizeF() < common.pointSizeF())
            common = font;
        first = false;
    }
    for (RDPickerDayView *cell : m_cells)
        cell->setLabelFont(common);
}
