/*
 * A group call dialog that picks a capture device and runs the call on an RDSipCallThread worker.
 * It remembers the chosen device id in RDConfigure.
 */
#include "RDSipCallDialog.h"

#include "RDConfigure.h"
#include "RDCoreAudio.h"
#include "RDSipCallThread.h"

namespace {

QString rememberedDeviceId()
{
    return RDConfigure().callDeviceId();
}

// Stores the id and returns whether the write reached storage.
bool rememberDeviceId(const QString &id)
{
    RDConfigure conf;
    conf.setCallDeviceId(id);
    return conf.stored();
}

} // namespace

RDSipCallDialog::RDSipCallDialog(QWidget *parent)
    : PAGroupCallDialog(Kind{&getInputDevices, &rememberedDeviceId, &rememberDeviceId, true}, parent)
{
    setObjectName(QStringLiteral("RDSipCallDialog"));
}

RDSipCallDialog::~RDSipCallDialog()
{
    // The worker runs this dialog's code: it ends before any part goes.
    stopCallThread();
}

void RDSipCallDialog::startCallThread()
{
    // A second start while a call runs is ignored.
    if (!isCallRunning())
        startWorker(new RDSipCallThread(this));
}
