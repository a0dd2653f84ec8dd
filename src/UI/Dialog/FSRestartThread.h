#pragma once

#include "RDThread.h"

class FSRestartDialog;

// The switch restart dialog's worker: runs the restart once, never cut
// short, then has the dialog end its wait (onRestartEnded, queued to the
// dialog's thread) unless the dialog stopped it while ending already.
class FSRestartThread : public RDThread
{
public:
    explicit FSRestartThread(FSRestartDialog *dialog);

protected:
    void run() override;

private:
    FSRestartDialog *m_dialog;
};
