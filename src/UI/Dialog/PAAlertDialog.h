#pragma once

#include "RDBaseDialog.h"

class QRect;
class RDLabel;

// The kit's question box: a message with OK (exec() gives 1) and Cancel (0,
// as does the close button). A message too long for one line wraps, a long
// path broken at its separators.
//
// Runs go through the kit's modal road: tests answer them in advance with
// setNextAnswer(); where nobody can answer (offscreen, no test script) a
// box is logged and taken as OK.
class PAAlertDialog : public RDBaseDialog
{
    Q_OBJECT
public:
    explicit PAAlertDialog(QWidget *parent = nullptr);
    ~PAAlertDialog() override;

    void setMessage(const QString &message);
    QString message() const;
    // Grows the box so that the whole message shows, wrapped at the width of
    // the screen's available area at most, and keeps it within that area;
    // never smaller than it is. The overload fits it into `area`.
    void fitMessage();
    void fitMessage(const QRect &area);
    void setOkText(const QString &text);
    void setCancelText(const QString &text);
    RDLabel *okButton() const { return m_ok; }
    RDLabel *cancelButton() const { return m_cancel; }
    RDLabel *messageLabel() const { return m_message; }

    // Builds a box without parent, runs it and destroys it.
    static void showMessage(const QString &message);
    // The next box gives `answer` without being shown.
    static void setNextAnswer(int answer);

    // Whether the operator ended the last run by hand: a click on OK or
    // Cancel or on the frame's close button, Escape on the keyboard, or the
    // window manager's close. A close by code (close(), reject(), the end of every event loop) or
    // by a desktop session that ends is not. A run answered without the box
    // showing (scripted, or where nobody can answer) counts as answered.
    bool answeredByOperator() const { return !m_shown || m_byHand; }

    void languageChanged() override;

protected:
    void relayoutContents(int width, int height) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    int unattendedResult() const override { return QDialog::Accepted; }
    QString modalText() const override;

public:
    int exec() override;

private:
    void byHand() { m_byHand = true; }

    QString m_text;
    bool m_shown = false;
    bool m_byHand = false;
    RDLabel *m_message;
    RDLabel *m_ok;
    RDLabel *m_cancel;
};
