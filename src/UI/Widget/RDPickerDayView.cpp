/*
 * Picker cell that paints its label centred, white when enabled and grey when disabled. While
 * selected it also draws a 1 px white ring whose diameter is the cell's smaller side less 6 px.
 * The label uses the font the picker set; until then, fittedFont computes one on each paint.
 */
#include "RDPickerDayView.h"

#include "RDDefaultFont.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

RDPickerDayView::RDPickerDayView(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    setCursor(Qt::PointingHandCursor);
}

void RDPickerDayView::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void RDPickerDayView::setText(const QString &text)
{
    m_text = text;
    update();
}

void RDPickerDayView::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    if (isEnabled() && event->button() == Qt::LeftButton)
        emit pressed();
}

void RDPickerDayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_selected) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const int d = qMin(width(), height()) - 6;
        painter.setPen(QPen(QColor(255, 255, 255), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
    }
    painter.setFont(m_hasLabelFont ? m_labelFont : fittedFont());
    painter.setPen(isEnabled() ? QColor(255, 255, 255) : QColor(96, 96, 96));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

QFont RDPickerDayView::fittedFont() const
{
    QFont font = defaultFont();
    // Resolves the size in points, so a font given in pixels can also be stepped down.
    font.setPointSizeF(QFontInfo(font).pointSizeF());
    const double cx = width() / 2.0;
    const double cy = height() / 2.0;
    // Inside the ring's 1 px line, with a pixel to spare.
    const double room = (qMin(width(), height()) - 6) / 2.0 - 1.5;
    // In a 40 x 40 cell the ring's radius is 17, so room is 15.5. Each step measures the label's
    // ink box where drawText would centre it.
    while (font.pointSizeF() > 5) {
        const QFontMetricsF metrics(font);
        // drawText centres the advance and the line box; the ink sits in it.
        const QRectF ink = metrics.tightBoundingRect(m_text).translated(
            cx - metrics.horizontalAdvance(m_text) / 2.0, cy - metrics.height() / 2.0 + metrics.ascent());
        // The ink box's farthest corner from the centre must lie within room. Otherwise the size
        // drops by 0.5 pt, stopping at 5 pt even if the label still does not fit.
        const double dx = qMax(std::abs(ink.left() - cx), std::abs(ink.right() - cx));
        const double dy = qMax(std::abs(ink.top() - cy), std::abs(ink.bottom() - cy));
        if (std::hypot(dx, dy) <= room)
            break;
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    return font;
}

void RDPickerDayView::setLabelFont(const QFont &font)
{
    m_labelFont = font;
    m_hasLabelFont = true;
    update();
}
