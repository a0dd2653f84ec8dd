/*
 * Base for the device forms. OK and Cancel buttons are built in the body, and the subclass adds
 * labelled line edits one row at a time with addRow, with an optional hint above them.
 * relayoutContents stacks the rows in one column and puts the two buttons below. Return in a row's
 * edit moves focus to the next row in the order the rows were added, and in the last row it calls
 * okAction. Edits added with drivesOk re-run canAccept on every text change to decide whether OK
 * is enabled.
 */
#include "RDDeviceFormDialog.h"

#include "RDDevice.h"
#include "RDLabel.h"
#include "RDWidget.h"
#include "RDWidgetStyle.h"

#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace {

RDLabel *formButton(QWidget *parent, const QString &name)
{
    auto *button = new RDLabel(parent);
    button->setObjectName(name);
    applyDialogButtonStyle(button);
    return button;
}

} // namespace

RDDeviceFormDialog::RDDeviceFormDialog(QWidget *parent)
    : RDBaseDialog(parent)
    , m_ok(formButton(body(), QStringLiteral("okButton")))
    , m_cancel(formButton(body(), QStringLiteral("cancelButton")))
{
    // OK stays disabled until an edit added with drivesOk changes and canAccept agrees; nothing
    // here enables it any other way.
    m_ok->setEnabled(false);
    connect(m_ok, &RDLabel::clicked, this, [this] { okAction(); });
    connect(m_cancel, &RDLabel::clicked, this, &QDialog::reject);
    // During construction a virtual call reaches this class's version anyway; the qualified name
    // makes that plain. It sets the button texts and lays out.
    RDDeviceFormDialog::languageChanged();
}

RDDeviceFormDialog::~RDDeviceFormDialog() = default;

void RDDeviceFormDialog::setupNumberEdit(QLineEdit *edit)
{
    edit->setMaxLength(4);
    // Only 6000 to 6999 is acceptable input, so a partial number such as "600" stays in the edit
    // but is not yet accepted; the event filter below still moves on from it.
    edit->setValidator(new QIntValidator(6000, 6999, edit));
    edit->setPlaceholderText(RDLocalize::text(QStringLiteral("Please enter a four digit account number")));
}

bool RDDeviceFormDialog::isDeviceNumber(const QString &number)
{
    return RDDevice::isDeviceNumber(number);
}

RDLabel *RDDeviceFormDialog::addHint()
{
    m_hint = new RDLabel(body());
    m_hint->setObjectName(QStringLiteral("hintLabel"));
    m_hint->setTextColor(Qt::black);
    m_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return m_hint;
}

QLineEdit *RDDeviceFormDialog::addRow(const QString &objectName, int maxLength, bool drivesOk)
{
    auto *label = new RDLabel(body());
    label->setTextColor(Qt::black);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *edit = new QLineEdit(body());
    edit->setObjectName(objectName);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    // Return is taken before the edit sees it: an edit's own returnPressed
    // waits for input its validator accepts, and "600" must still move on.
    edit->installEventFilter(this);
    if (drivesOk)
        connect(edit, &QLineEdit::textChanged, this, &RDDeviceFormDialog::updateOkEnabled);
    m_labels.append(label);
    m_edits.append(edit);
    m_returnOrder.append(edit);
    return edit;
}

bool RDDeviceFormDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // A watched object that is not one of the row edits casts to null, so indexOf gives -1 and
        // the key goes to the base class.
        const int index = m_returnOrder.indexOf(qobject_cast<QLineEdit *>(watched));
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && index >= 0) {
            if (index + 1 < m_returnOrder.size())
                m_returnOrder[index + 1]->setFocus();
            else
                okAction();
            // Returning true consumes the key, so the edit never sees this Return.
            return true;
        }
    }
    return RDBaseDialog::eventFilter(watched, event);
}

void RDDeviceFormDialog::setLeftAlignedLabels(bool left)
{
    for (RDLabel *label : qAsConst(m_labels))
        label->setAlignment((left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
}

void RDDeviceFormDialog::showMessage(const QString &key)
{
    showToast(RDLocalize::text(key), Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
}

void RDDeviceFormDialog::updateOkEnabled()
{
    m_ok->setEnabled(canAccept());
}

void RDDeviceFormDialog::languageChanged()
{
    RDBaseDialog::languageChanged();
    m_ok->setText(RDLocalize::text(QStringLiteral("Ok")));
    m_cancel->setText(RDLocalize::text(QStringLiteral("Cancel")));
    relayout(width(), height());
}

void RDDeviceFormDialog::relayoutContents(int w, int)
{
    // All labels share one column width: the widest label after adjustSize, but never less than
    // 120 px.
    int labelWidth = 120;
    for (RDLabel *label : qAsConst(m_labels)) {
        label->adjustSize();
        labelWidth = std::max(labelWidth, label->width());
    }
    int y = 20;
    if (m_hint) {
        m_hint->setGeometry(10, 20, w - 20, 25);
        y = 50;
    }
    // Starting from an empty rect keeps the button placement below defined when no row was added.
    QRect last(10, y - 10, labelWidth, 0);
    for (int i = 0; i < m_labels.size(); ++i) {
        m_labels[i]->setGeometry(10, y, labelWidth, 25);
        last = m_labels[i]->geometry();
        // The edit starts 10 px right of the label column and ends about 10 px short of the right
        // edge.
        m_edits[i]->setGeometry(last.right() + 10, y, w - labelWidth - 30, 25);
        // Rows are 35 px apart. For example, with a hint the first row is at y 50 (bottom 74) and
        // the second at 84 (bottom 108), so the buttons go at 148.
        y = last.bottom() + 10;
    }
    const int half = w / 2;
    const int top = last.bottom() + 40;
    for (RDLabel *button : {m_ok, m_cancel}) {
        button->adjustSize();
        // Buttons are at least 120 px wide and always 30 px high.
        button->resize(std::max(120, button->width()), 30);
    }
    // Each button is centred in its own half of the width. For w = 400 and 120 px buttons, OK sits
    // at x 40 and Cancel at x 240.
    m_ok->move((half - m_ok->width()) / 2, top);
    m_cancel->move(half + (half - m_cancel->width()) / 2, top);
}
