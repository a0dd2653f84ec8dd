#include "PAAlertDialog.h"

#include "RDDialogButton.h"
#include "RDLabel.h"
#include "RDModal.h"
#include "RDUtils.h"
#include "RDWidget.h"
#include "RDWidgetStyle.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Room left and right of a message that wraps.
const int kWrapMargin = 30;
// Above the message, and from the buttons' top to the body's bottom.
const int kMessageTop = 30;
const int kButtonsBottom = 60;

RDLabel *alertButton(QWidget *parent)
{
    auto *button = new RDLabel(parent);
    applyDialogButtonStyle(button);
    return button;
}

// `text` with a break opportunity after each path separator, so that a long
// path wraps between its folders instead of running on as one word.
QString withPathBreaks(const QString &text)
{
    QString broken;
    broken.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        broken.append(c);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            broken.append(QChar(0x200B));
    }
    return broken;
}

const int kWrapFlags = Qt::AlignCenter | Qt::TextWordWrap;

} // namespace

PAAlertDialog::PAAlertDialog(QWidget *parent)
    : RDBaseDialog(parent)
    , m_message(new RDLabel(body()))
    , m_ok(alertButton(body()))
    , m_cancel(alertButton(body()))
{
    setObjectName(QStringLiteral("PAAlertDialog"));
    m_message->setTextColor(QColor(0, 0, 0));
    m_message->setAlignment(Qt::AlignCenter);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // What the operator's hand ends a run with; anything else is code.
    connect(m_ok, &RDLabel::clicked, this, [this] { byHand(); });
    connect(m_cancel, &RDLabel::clicked, this, [this] { byHand(); });
    connect(m_frame.close, &RDDialogButton::clicked, this, [this] { byHand(); });
    connect(m_ok, &RDLabel::clicked, this, &QDialog::accept);
    connect(m_cancel, &RDLabel::clicked, this, &QDialog::reject);
    resize(430, 230);
    PAAlertDialog::languageChanged();
}

PAAlertDialog::~PAAlertDialog() = default;

void PAAlertDialog::setMessage(const QString &message)
{
    m_text = message;
    relayout(width(), height());
}

QString PAAlertDialog::message() const
{
    return m_text;
}

void PAAlertDialog::fitMessage()
{
    if (QScreen *where = screen())
        fitMessage(where->availableGeometry());
}

void PAAlertDialog::fitMessage(const QRect &area)
{
    const QFontMetrics metrics(m_message->font());
    const QSize frame = size() - body()->size();
    const int natural = metrics.size(0, m_text).width() + 2 * kWrapMargin + frame.width();
    const QString shown = withPathBreaks(m_text);
    auto heightAt = [&](int w) {
        const int textWidth = qMax(1, w - frame.width() - 2 * kWrapMargin);
        const int text = metrics.boundingRect(QRect(0, 0, textWidth, 100000), kWrapFlags, shown).height();
        return qMax(height(), kMessageTop + text + 30 + kButtonsBottom + frame.height());
    };
    // Lines as long as the text's own, up to three quarters of the area so
    // that the eye can follow them; the whole width where that is too tall.
    int w = qMin(qMax(width(), natural), qMin(area.width(), qMax(430, area.width() * 3 / 4)));
    int h = heightAt(w);
    if (h > area.height()) {
        w = qMin(qMax(width(), natural), area.width());
        h = heightAt(w);
    }
    h = qMin(h, area.height());
    resize(w, h);
    // A hidden box hears of its new size only once it shows.
    relayout(w, h);
    if (!area.contains(QRect(pos(), size())))
        move(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2);
}

void PAAlertDialog::setOkText(const QString &text)
{
    m_ok->setText(text);
    relayout(width(), height());
}

void PAAlertDialog::setCancelText(const QString &text)
{
    m_cancel->setText(text);
    relayout(width(), height());
}

void PAAlertDialog::languageChanged()
{
    RDBaseDialog::languageChanged();
    m_ok->setText(RDLocalize::text(QStringLiteral("OK")));
    m_cancel->setText(RDLocalize::text(QStringLiteral("Cancel")));
    relayout(width(), height());
}

void PAAlertDialog::relayoutContents(int w, int h)
{
    for (RDLabel *button : {m_ok, m_cancel}) {
        button->adjustSize();
        button->resize(qMax(120, button->width()), 30);
    }
    // A message of several lines gets their height; one wider than the body
    // wraps, with room at both sides.
    const QFontMetrics metrics(m_message->font());
    const QSize natural = metrics.size(0, m_text);
    if (natural.width() <= w) {
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setMargins(0, 0, 0, 0);
        m_message->setText(m_text);
        m_message->setGeometry(0, kMessageTop, w, qMax(30, natural.height()));
    } else {
        const QString shown = withPathBreaks(m_text);
        const int lines =
            metrics.boundingRect(QRect(0, 0, qMax(1, w - 2 * kWrapMargin), 100000), kWrapFlags, shown).height();
        m_message->setAlignment(kWrapFlags);
        m_message->setMargins(kWrapMargin, 0, kWrapMargin, 0);
        m_message->setText(shown);
        m_message->setGeometry(0, kMessageTop, w, qMax(30, lines));
    }
    const int half = w / 2;
    m_ok->move((half - m_ok->width()) / 2, h - kButtonsBottom);
    m_cancel->move(half + (half - m_cancel->width()) / 2, h - kButtonsBottom);
}

void PAAlertDialog::closeEvent(QCloseEvent *event)
{
    // The window system's close is the operator's, unless a desktop session
    // that ends closes every window.
    if (event->spontaneous() && !(qGuiApp && qGuiApp->isSavingSession()))
        byHand();
    RDBaseDialog::closeEvent(event);
}

void PAAlertDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape from the keyboard is the operator's Cancel; one sent by code
    // is not.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && event->spontaneous())
        byHand();
    RDBaseDialog::keyPressEvent(event);
}

QString PAAlertDialog::modalText() const
{
    return m_text;
}

int PAAlertDialog::exec()
{
    m_shown = false;
    m_byHand = false;
    return RDModal::run(QStringLiteral("alert"), modalText(), unattendedResult(), [this] {
        m_shown = true;
        return execDialog();
    }, this);
}

void PAAlertDialog::showMessage(const QString &message)
{
    PAAlertDialog dialog;
    dialog.setMessage(message);
    dialog.exec();
}

void PAAlertDialog::setNextAnswer(int answer)
{
    RDModal::queue(QStringLiteral("alert"), answer);
}
