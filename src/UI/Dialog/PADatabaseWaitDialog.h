#pragma once

#include "PAAlertDialog.h"

#include <QTimer>

#include <functional>

// The notice shown while a database cannot be read at start-up (a lock held
// by another program, a disk that fails to read): it says why, tries again
// on a timer, and ends by itself as soon as a try succeeds. Only its Quit
// button ends it otherwise; Escape and the close button leave it up, so the
// program is not ended by a stray key.
class PADatabaseWaitDialog : public PAAlertDialog
{
    Q_OBJECT
public:
    // What exec() gives.
    enum Result { Quit = 0, Readable = 1 };
    // One try: true when the databases can be read now; else `problem` says why.
    using Attempt = std::function<bool(QString *problem)>;

    PADatabaseWaitDialog(const Attempt &attempt, int retryMs, QWidget *parent = nullptr);
    ~PADatabaseWaitDialog() override;

    void setProblem(const QString &problem);
    QString problem() const { return m_problem; }
    RDLabel *quitButton() const { return cancelButton(); }
    int attempts() const { return m_attempts; }

    int exec() override;
    void reject() override;
    void languageChanged() override;

signals:
    // A try failed; the next follows after the retry time.
    void triedInVain(int attempts);

protected:
    bool endsByItself() const override { return true; }
    void relayoutContents(int width, int height) override;
    void closeDialog() override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void tryAgain();
    void showText();

    Attempt m_attempt;
    int m_retryMs;
    int m_attempts = 0;
    QString m_problem;
    QTimer m_timer;
};
