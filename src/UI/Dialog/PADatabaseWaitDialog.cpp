#include "PADatabaseWaitDialog.h"

#include "RDLabel.h"
#include "RDModal.h"

#include <QCloseEvent>
#include <QFontMetrics>

PADatabaseWaitDialog::PADatabaseWaitDialog(const Attempt &attempt, int retryMs, QWidget *parent)
    : PAAlertDialog(parent)
    , m_attempt(attempt)
    , m_retryMs(retryMs)
{
    setObjectName(QStringLiteral("PADatabaseWaitDialog"));
    okButton()->hide();
    cancelButton()->setObjectName(QStringLiteral("quitButton"));
    disconnect(cancelButton(), nullptr, this, nullptr);
    connect(cancelButton(), &RDLabel::clicked, this, [this] {
        m_timer.stop();
        done(Quit);
    });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PADatabaseWaitDialog::tryAgain);
    PADatabaseWaitDialog::languageChanged();
}

PADatabaseWaitDialog::~PADatabaseWaitDialog() = default;

void PADatabaseWaitDialog::setProblem(const QString &problem)
{
    m_problem = problem;
    showText();
}

int PADatabaseWaitDialog::exec()
{
    // It ends by itself once the file can be read, so it runs where nobody
    // can answer it too: the program then waits just as it does on screen.
    m_timer.start(m_retryMs);
    const int result = RDModal::run(QStringLiteral("dialog:PADatabaseWaitDialog"), modalText(), Quit,
                                    [this] { return execDialog(); }, this, nullptr, endsByItself());
    m_timer.stop();
    return result;
}

void PADatabaseWaitDialog::reject()
{
    // Leaving is the Quit button's alone.
}

void PADatabaseWaitDialog::relayoutContents(int w, int h)
{
    PAAlertDialog::relayoutContents(w, h);
    // Quit is the only button: in the middle.
    quitButton()->move((w - quitButton()->width()) / 2, quitButton()->y());
}

void PADatabaseWaitDialog::closeDialog()
{
    // The close button only takes the notice out of the way.
    showMinimized();
}

void PADatabaseWaitDialog::closeEvent(QCloseEvent *event)
{
    // Closed by the window manager: the notice goes out of the way, the
    // program keeps trying.
    event->ignore();
    closeDialog();
}

void PADatabaseWaitDialog::showEvent(QShowEvent *event)
{
    PAAlertDialog::showEvent(event);
    raise();
    activateWindow();
}

void PADatabaseWaitDialog::languageChanged()
{
    PAAlertDialog::languageChanged();
    cancelButton()->setText(RDLocalize::text(QStringLiteral("Quit")));
    showText();
}

void PADatabaseWaitDialog::tryAgain()
{
    ++m_attempts;
    QString problem;
    if (m_attempt(&problem)) {
        done(Readable);
        return;
    }
    if (problem != m_problem)
        setProblem(problem);
    m_timer.start(m_retryMs);
    emit triedInVain(m_attempts);
}

void PADatabaseWaitDialog::showText()
{
    const int seconds = qMax(1, (m_retryMs + 999) / 1000);
    const QString text =
        RDLocalize::text(QStringLiteral("A database cannot be read just now:")) + QLatin1Char('\n') + m_problem
        + QLatin1Char('\n') + RDLocalize::text(QStringLiteral("This is no damage: the file is not changed or moved."))
        + QLatin1Char('\n')
        + RDLocalize::text(QStringLiteral("The program tries again every %1 seconds and starts as soon as it can "
                                          "read the file."))
              .arg(seconds)
        + QLatin1Char('\n') + RDLocalize::text(QStringLiteral("Quit ends the program."));
    setMessage(text);
    // A file's path on a line of its own widens the box.
    const QSize need = QFontMetrics(messageLabel()->font()).size(0, text);
    resize(qMax(width(), need.width() + 60), qMax(height(), need.height() + 150));
}
