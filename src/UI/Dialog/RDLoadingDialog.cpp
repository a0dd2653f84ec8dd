/*
 * A busy dialog with an indeterminate progress bar and a message label that owns at most one
 * worker thread at a time. startWork() replaces any earlier worker with a new one from
 * createWorker() and starts it. Every way the dialog ends (done(), dismiss(), accpetDialog(),
 * rejectDialog(), closeDialog() and the destructor) passes through endWork(), which stops, waits
 * for and deletes the worker. Slots called off the dialog's thread re-post themselves, queued, to
 * that thread.
 */
#include "RDLoadingDialog.h"

#include "RDLabel.h"
#include "RDLoadingThread.h"
#include "RDWidget.h"

#include <QProgressBar>
#include <QThread>

RDLoadingDialog::RDLoadingDialog(QWidget *parent)
    : RDBaseDialog(parent)
    , m_progress(new QProgressBar(body()))
    , m_label(new RDLabel(body()))
{
    // A 0..0 range makes QProgressBar show a busy animation instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setTextVisible(false);
    m_label->setTextColor(QColor(0, 0, 0));
    resize(300, 120);
}

RDLoadingDialog::~RDLoadingDialog()
{
    endWork();
}

bool RDLoadingDialog::startWork()
{
    // Ends any earlier worker first, so a second call never leaves two workers running.
    endWork();
    m_thread = createWorker();
    // m_thread stays set even when start() fails, so endWork() still deletes that worker.
    return m_thread->start();
}

RDThread *RDLoadingDialog::createWorker()
{
    auto *worker = new RDLoadingThread(this);
    worker->setName("RDLoadingThread");
    return worker;
}

bool RDLoadingDialog::isThreadFinished() const
{
    return !m_thread || m_thread->isStopped();
}

bool RDLoadingDialog::hasWorker() const
{
    return m_thread != nullptr;
}

QString RDLoadingDialog::message() const
{
    return m_label->text();
}

void RDLoadingDialog::endWork()
{
    if (!m_thread)
        return;
    RDThread *thread = m_thread;
    thread->stop();
    thread->wait();
    // Cleared before the delete, so isThreadFinished() and hasWorker() never read a deleted
    // worker.
    m_thread = nullptr;
    delete thread;
}

void RDLoadingDialog::done(int result)
{
    // Escape and every other ending: the work ends before exec() returns.
    endWork();
    RDBaseDialog::done(result);
}

void RDLoadingDialog::dismiss()
{
    // Called from the worker, endWork() would wait on its own thread; queued instead, it runs
    // later on the dialog's thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "dismiss", Qt::QueuedConnection);
        return;
    }
    endWork();
    accept();
}

void RDLoadingDialog::accpetDialog()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "accpetDialog", Qt::QueuedConnection);
        return;
    }
    endWork();
    accept();
}

void RDLoadingDialog::rejectDialog()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "rejectDialog", Qt::QueuedConnection);
        return;
    }
    endWork();
    reject();
}

void RDLoadingDialog::setMessage(QString text)
{
    if (QThread::currentThread() != thread()) {
        // Q_ARG carries the text in the queued call, so the label is only touched on the dialog's
        // thread.
        QMetaObject::invokeMethod(this, "setMessage", Qt::QueuedConnection, Q_ARG(QString, text));
        return;
    }
    m_label->setText(text);
}

// Empty default; a subclass overrides it.
void RDLoadingDialog::cancelWork() {}

void RDLoadingDialog::doWork() {}

void RDLoadingDialog::closeDialog()
{
    endWork();
    QWidget::close();
}

void RDLoadingDialog::relayoutContents(int w, int h)
{
    Q_UNUSED(h);
    // Only the width matters here. For w = 300 the label is 290 px wide and the bar is 220 px
    // wide, inset 40 px each side.
    m_label->setGeometry(5, 10, w - 10, 30);
    m_progress->setGeometry(40, 40, w - 80, 10);
}
