#pragma once

#include "PAAlertDialog.h"
#include "VDB.h"

#include <QTimer>

#include <functional>

class QThread;

// The notice shown while a database cannot be read at start-up (a lock held
// by another program, a disk that fails to read): it says why, tries again
// on a timer, and ends by itself as soon as a try succeeds. Only its Quit
// button ends it otherwise; Escape and the close button leave it up, so the
// program is not ended by a stray key.
//
// Each try runs on a thread of the notice's own, never two at once, and the
// next starts the retry time after the last one ended: the notice stays
// painted and its Quit button answers however long a try takes. Quit stops
// a try under way (see setInterrupt) and ends the notice once it has ended;
// no thread of the notice is left once exec() returns.
//
// When a try finds a damaged file that could not be set aside, no later try
// can pass until the operator acts: the notice says what is wrong, which
// files were moved and which not, and what to do, and tries no more. When
// only a file under the name the set-aside needs is in the way, it says so
// and tries on: the operator moving that file is enough.
class PADatabaseWaitDialog : public PAAlertDialog
{
    Q_OBJECT
public:
    // What exec() gives.
    enum Result { Quit = 0, Readable = 1 };
    // What one try found.
    struct Outcome
    {
        bool readable = false;
        // Why the databases cannot be read, when they cannot.
        QString problem;
        // A damaged file that could not be set aside: why, and where its
        // files are; its `file` is empty when that is not why.
        VDB::SetAsideState setAside;
    };
    // One try. It runs on the notice's thread for tries, so it may take long.
    using Attempt = std::function<Outcome()>;

    PADatabaseWaitDialog(const Attempt &attempt, int retryMs, QWidget *parent = nullptr);
    ~PADatabaseWaitDialog() override;

    // Called on the notice's own thread when a try under way is to stop
    // (the operator quit, or the notice goes): it makes the try end soon and
    // does not wait for it. It may be called again while the try still runs.
    void setInterrupt(const std::function<void()> &interrupt) { m_interrupt = interrupt; }

    // The databases cannot be read just now: `problem` says why (shown while
    // the notice tries).
    void setProblem(const QString &problem);
    QString problem() const { return m_problem; }
    // A damaged file could not be set aside: the notice says so and where
    // its files are, and tries no more unless only a file in the way kept it.
    void setDamagedFile(const VDB::SetAsideState &setAside);
    QString damagedFile() const { return m_setAside.file; }
    bool triesNoMore() const { return !m_setAside.file.isEmpty() && m_setAside.inTheWay.isEmpty(); }
    RDLabel *quitButton() const { return cancelButton(); }
    // The tries made so far, the one under way included.
    int attempts() const { return m_attempts; }
    bool tryRunning() const { return m_worker != nullptr; }

    int exec() override;
    void reject() override;
    void languageChanged() override;

signals:
    // A try failed; the next follows after the retry time.
    void triedInVain(int attempts);
    // A try found a damaged file that could not be set aside: the notice
    // says so now and tries no more.
    void stoppedTrying();

protected:
    // Not once it tries no more: then only the operator ends it.
    bool endsByItself() const override { return !triesNoMore(); }
    void relayoutContents(int width, int height) override;
    void closeDialog() override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void quit();
    void tryAgain();
    void tryEnded();
    // Stops the try under way, if any, and waits for its end.
    void endTry();
    void showText();

    Attempt m_attempt;
    std::function<void()> m_interrupt;
    int m_retryMs;
    int m_attempts = 0;
    QString m_problem;
    VDB::SetAsideState m_setAside;
    QTimer m_timer;
    // The try under way and what it found (written by it, read once it ended).
    QThread *m_worker = nullptr;
    Outcome m_outcome;
    // Quit was chosen while a try ran: the notice ends when the try has.
    bool m_quitting = false;
    QTimer m_interruptAgain;
};
