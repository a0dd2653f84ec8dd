/*
 * Runs the restart to its end, then queues onRestartEnded unless stopped meanwhile.
 */
#include "FSRestartThread.h"

#include "FSRestartDialog.h"

#include <QMetaObject>

FSRestartThread::FSRestartThread(FSRestartDialog *dialog)
    : m_dialog(dialog)
{
}

void FSRestartThread::run()
{
    m_dialog->runRestart();
    if (!isStopped())
        QMetaObject::invokeMethod(m_dialog, "onRestartEnded", Qt::QueuedConnection);
}
