#include "PADatabaseWaitDialog.h"

#include "RDLabel.h"
#include "RDModal.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QThread>

PADatabaseWaitDialog::PADatabaseWaitDialog(const Attempt &attempt, int retryMs, QWidget *parent)
    : PAAlertDialog(parent)
    , m_attempt(attempt)
    , m_retryMs(retryMs)
{
    setObjectName(QStringLiteral("PADatabaseWaitDialog"));
    okButton()->hide();
    cancelButton()->setObjectName(QStringLiteral("quitButton"));
    disconnect(cancelButton(), nullptr, this, nullptr);
    connect(cancelButton(), &RDLabel::clicked, this, &PADatabaseWaitDialog::quit);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PADatabaseWaitDialog::tryAgain);
    // A statement that began just as the first interrupt came runs on:
    // interrupted again until the try has ended.
    connect(&m_interruptAgain, &QTimer::timeout, this, [this] {
        if (m_interrupt)
            m_interrupt();
    });
    PADatabaseWaitDialog::languageChanged();
}

PADatabaseWaitDialog::~PADatabaseWaitDialog()
{
    endTry();
}

void PADatabaseWaitDialog::setProblem(const QString &problem)
{
    m_problem = problem;
    showText();
}

void PADatabaseWaitDialog::setDamagedFile(const VDB::SetAsideState &setAside)
{
    m_setAside = setAside;
    if (triesNoMore())
        m_timer.stop();
    showText();
}

int PADatabaseWaitDialog::exec()
{
    // While it tries it ends by itself once the file can be read, so it runs
    // where nobody can answer it too: the program then waits just as it does
    // on screen.
    m_quitting = false;
    if (!triesNoMore())
        m_timer.start(m_retryMs);
    const int result = RDModal::run(QStringLiteral("dialog:PADatabaseWaitDialog"), modalText(), Quit,
                                    [this] { return execDialog(); }, this, nullptr, endsByItself());
    // Ended some other way while a try ran (a watchdog, say): nothing of
    // the notice outlives its run.
    endTry();
    return result;
}

void PADatabaseWaitDialog::quit()
{
    m_timer.stop();
    if (!m_worker) {
        done(Quit);
        return;
    }
    // The notice ends as soon as the try has: it stops at once.
    m_quitting = true;
    if (m_interrupt)
        m_interrupt();
    m_interruptAgain.start(100);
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
    if (m_worker || triesNoMore())
        return;
    ++m_attempts;
    m_worker = QThread::create([this] { m_outcome = m_attempt(); });
    m_worker->setObjectName(QStringLiteral("DatabaseCheck"));
    connect(m_worker, &QThread::finished, this, &PADatabaseWaitDialog::tryEnded, Qt::QueuedConnection);
    m_worker->start();
}

void PADatabaseWaitDialog::tryEnded()
{
    // Already ended and waited for by endTry.
    if (!m_worker)
        return;
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
    m_interruptAgain.stop();
    if (m_quitting) {
        done(Quit);
        return;
    }
    if (m_outcome.readable) {
        done(Readable);
        return;
    }
    if (!m_outcome.setAside.file.isEmpty()) {
        m_problem = m_outcome.problem;
        setDamagedFile(m_outcome.setAside);
        if (triesNoMore()) {
            emit stoppedTrying();
            return;
        }
    } else if (!m_setAside.file.isEmpty()) {
        // What was in the way is gone; the file cannot be read for another
        // reason now.
        m_setAside = VDB::SetAsideState();
        setProblem(m_outcome.problem);
    } else if (m_outcome.problem != m_problem) {
        setProblem(m_outcome.problem);
    }
    m_timer.start(m_retryMs);
    emit triedInVain(m_attempts);
}

void PADatabaseWaitDialog::endTry()
{
    m_timer.stop();
    m_interruptAgain.stop();
    if (!m_worker)
        return;
    do {
        if (m_interrupt)
            m_interrupt();
    } while (!m_worker->wait(100));
    delete m_worker;
    m_worker = nullptr;
}

void PADatabaseWaitDialog::showText()
{
    const QChar newLine = QLatin1Char('\n');
    QString text;
    const int seconds = qMax(1, (m_retryMs + 999) / 1000);
    if (!m_setAside.file.isEmpty()) {
        const QString folder = QDir::toNativeSeparators(QFileInfo(m_setAside.file).absolutePath());
        const auto names = [](const QStringList &paths) {
            QStringList names;
            for (const QString &path : paths)
                names << QFileInfo(path).fileName();
            return names.join(QStringLiteral(", "));
        };
        QStringList lines = {
            RDLocalize::text(QStringLiteral("The database %1 is damaged, and it could not be set aside: %2"))
                .arg(QDir::toNativeSeparators(m_setAside.file), m_setAside.why),
        };
        if (m_setAside.moved.isEmpty()) {
            lines << RDLocalize::text(QStringLiteral("Nothing was changed or moved."));
        } else {
            lines << RDLocalize::text(QStringLiteral("Moved already: %1")).arg(names(m_setAside.moved));
            if (!m_setAside.notMoved.isEmpty())
                lines << RDLocalize::text(QStringLiteral("Not moved: %1")).arg(names(m_setAside.notMoved));
        }
        if (!m_setAside.inTheWay.isEmpty()) {
            lines << RDLocalize::text(QStringLiteral("The file %1 is there already under the name the set-aside "
                                                     "needs: move it out of the folder %2, or restore the database "
                                                     "from a backup."))
                         .arg(QFileInfo(m_setAside.inTheWay).fileName(), folder)
                  << RDLocalize::text(QStringLiteral("The program tries again every %1 seconds and starts as soon as "
                                                     "that file is gone."))
                         .arg(seconds);
        } else {
            lines << (m_setAside.folderNotWritable
                          ? RDLocalize::text(QStringLiteral("Make the folder %1 writable again, or restore the "
                                                            "database from a backup."))
                          : RDLocalize::text(QStringLiteral("Make the folder %1 writable again or make room on its "
                                                            "disk, or restore the database from a backup.")))
                         .arg(folder)
                  << RDLocalize::text(QStringLiteral("Then start the program again."));
        }
        lines << RDLocalize::text(QStringLiteral("Quit ends the program."));
        text = lines.join(newLine);
    } else {
        text = RDLocalize::text(QStringLiteral("A database cannot be read just now:")) + newLine + m_problem + newLine
            + RDLocalize::text(QStringLiteral("This is no damage: the file is not changed or moved.")) + newLine
            + RDLocalize::text(QStringLiteral("The program tries again every %1 seconds and starts as soon as it "
                                              "can read the file."))
                  .arg(seconds)
            + newLine + RDLocalize::text(QStringLiteral("Quit ends the program."));
    }
    setMessage(text);
    // A file's path widens the box up to what the screen has room for.
    fitMessage();
}
