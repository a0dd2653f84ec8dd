#pragma once

#include "RDThread.h"

class FSLoadingDialog;

// The switch loading dialog's worker: asks every 100 ms whether the switch
// answers, then has the dialog end its wait (onLoadingEnded, queued to the
// dialog's thread). A stop ends the pause at once; the dialog that stopped
// it is ending already and is not called.
class FSLoadingThread : public RDThread
{
public:
    explicit FSLoadingThread(FSLoadingDialog *dialog);

protected:
    void run() override;

private:
    FSLoadingDialog *m_dialog;
};
