/*
 * Polls the dialog's ready check until it passes or the worker is stopped, then queues
 * onLoadingEnded to the dialog.
 */
#include "FSLoadingThread.h"

#include "FSLoadingDialog.h"

#include <QMetaObject>

FSLoadingThread::FSLoadingThread(FSLoadingDialog *dialog)
    : m_dialog(dialog)
{
}

void FSLoadingThread::run()
{
    while (!isStopped()) {
        if (m_dialog->isSwitchReady()) {
            QMetaObject::invokeMethod(m_dialog, "onLoadingEnded", Qt::QueuedConnection);
            return;
        }
        sleep(100);
    }
}
