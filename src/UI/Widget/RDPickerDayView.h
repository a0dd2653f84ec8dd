#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

// A cell of the month and week pickers: its label in white on the
// picker's blue, ringed while selected. Every cell starts selected. A left
// press on an enabled cell emits pressed(); the picker flips it.
class RDPickerDayView : public QWidget
{
    Q_OBJECT
public:
    explicit RDPickerDayView(const QString &text, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The program's font, made smaller where the label would run over the
    // ring: the whole label stays inside it (and so inside the cell).
    QFont fittedFont() const;
    // The font the label is painted in; the picker gives all its cells the
    // smallest of their fitted fonts, so the names share one size.
    void setLabelFont(const QFont &font);

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = true;
    QString m_text;
    QFont m_labelFont;
    bool m_hasLabelFont = false;
};
