/*
 * Group call dialog: the operator picks a capture endpoint, and runCall, given the worker thread,
 * signs the Velmar account in, calls m_number, checks the call each second, then hangs up and
 * signs out. Status goes back to the GUI thread through queued calls. m_captureDevice and
 * m_switchDevice are shared with the worker under m_lock; the SIP layer, a channel and m_lock are
 * always taken in that order. Every close stops the worker and waits for it, and the dialog closes
 * itself a second after the call ends.
 */
#include "PAGroupCallDialog.h"

#include "PAGroupCallThread.h"
#include "PASipCall.h"
#include "PASipChannel.h"
#include "PASipManager.h"
#include "RDConfigure.h"
#include "RDCoreAudio.h"
#include "RDLabel.h"
#include "RDLocalize.h"
#include "RDThread.h"
#include "RDWidget.h"
#include "RDUtils.h"
#include "RDWidgetStyle.h"
#include "Velmar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QThread>
#include <QTimer>

namespace {

QString rememberedConferenceId()
{
    return RDConfigure().callConferenceId();
}

// Returns whether the setting was stored; false makes the dialog keep its old endpoint.
bool rememberConferenceId(const QString &id)
{
    RDConfigure conf;
    conf.setCallConferenceId(id);
    return conf.stored();
}

// How long the worker waits between looks at the account while it signs
// in, and between looks at the running call. Both waits end at once when
// the dialog stops the worker.
constexpr int kRegisterWaitMs = 100;
constexpr int kWatchWaitMs = 1000;

// Both states count as signed in; in any other the worker waits and looks again.
bool isSignedIn(int state)
{
    return state == SipChannel::StateRegistered || state == SipChannel::StateRefreshDue;
}

} // namespace

// Default kind: the system's endpoints, the id kept in RDConfigure as the remembered choice, and
// false for playReceived.
PAGroupCallDialog::PAGroupCallDialog(QWidget *parent)
    : PAGroupCallDialog(Kind{&getAllDevices, &rememberedConferenceId, &rememberConferenceId, false}, parent)
{
    setObjectName(QStringLiteral("PAGroupCallDialog"));
}

PAGroupCallDialog::PAGroupCallDialog(const Kind &kind, QWidget *parent)
    : RDBaseDialog(parent)
    , m_kind(kind)
    , m_statusLabel(new QLabel(body()))
    , m_hangUpButton(new RDLabel(body()))
    , m_captureCombo(new QComboBox(body()))
{
    setMinimumSize(300, 200);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    m_hangUpButton->setObjectName(QStringLiteral("hangUpButton"));
    m_hangUpButton->setText(RDLocalize::text(QStringLiteral("Hang up")));
    m_hangUpButton->setTextColor(Qt::white);
    m_hangUpButton->setBackgroundColor(rdThemeColor());
    m_hangUpButton->setCursor(Qt::PointingHandCursor);
    connect(m_hangUpButton, &RDLabel::clicked, this, &PAGroupCallDialog::onClickHangUp);
    m_captureCombo->setObjectName(QStringLiteral("captureCombo"));

    // Rows are added in list order, so row i stands for m_devices[i]; a remembered id that matches
    // none leaves the first endpoint chosen.
    m_devices = m_kind.listDevices();
    if (!m_devices.isEmpty()) {
        const QString remembered = m_kind.rememberedId();
        int chosen = 0;
        for (int i = 0; i < m_devices.size(); ++i) {
            m_captureCombo->addItem(m_devices[i].name(), m_devices[i].id());
            if (m_devices[i].id() == remembered)
                chosen = i;
        }
        m_lock.lock();
        m_captureDevice = m_devices[chosen];
        m_lock.unlock();
        m_captureCombo->setCurrentIndex(chosen);
    }
    // Wide enough for the longest endpoint name (the combo stands 20 px in).
    const int room = comboWidthForItems(m_captureCombo, 25) + 40;
    // Example: if comboWidthForItems gives 280, room is 320, so a dialog with the 300 px minimum
    // grows to 320 wide; 260 would give 300 and change nothing.
    if (room > minimumWidth()) {
        setMinimumWidth(room);
        resize(room, minimumHeight());
    }
    // Connected only now, so that the first selection is not a change.
    connect(m_captureCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PAGroupCallDialog::onCaptureCurrentIndexChanged, Qt::QueuedConnection);
    languageChanged();
}

PAGroupCallDialog::~PAGroupCallDialog()
{
    stopCallThread();
}

void PAGroupCallDialog::languageChanged()
{
    // The hang-up text and the status keep the language they were set in.
    RDBaseDialog::languageChanged();
}

void PAGroupCallDialog::setNumber(const QString &number)
{
    m_number = number;
}

void PAGroupCallDialog::startCallThread()
{
    if (!isCallRunning())
        startWorker(new PAGroupCallThread(this));
}

void PAGroupCallDialog::startWorker(RDThread *thread)
{
    // Set here, before the worker starts, and read by it without the lock. Without a Velmar
    // instance the host is empty and the port 0.
    Velmar *velmar = Velmar::instance();
    m_host = velmar ? velmar->internalIp() : QString();
    m_port = velmar ? velmar->internalPort() : 0;
    m_user = Velmar::sipNumber();
    m_callThread = thread;
    m_callThread->start();
}

void PAGroupCallDialog::stopCallThread()
{
    if (!m_callThread)
        return;
    // Stop first so the worker's waits end, then wait: runCall still hangs up and signs out before
    // it returns. A second call finds no thread and returns.
    m_callThread->stop();
    m_callThread->wait();
    delete m_callThread;
    m_callThread = nullptr;
}

RDCoreDevice PAGroupCallDialog::captureDevice()
{
    m_lock.lock();
    const RDCoreDevice device = m_captureDevice;
    m_lock.unlock();
    return device;
}

void PAGroupCallDialog::onCaptureCurrentIndexChanged(int index)
{
    // An index of -1 comes when the combo has no current row.
    if (index < 0 || index >= m_devices.size())
        return;
    const QString id = m_captureCombo->itemData(index).toString();
    // Only this thread changes the chosen endpoint, so it is read here and
    // changed below without the lock held over the database write (the
    // worker takes that lock to place the call).
    const QString chosen = captureDevice().id();
    if (id == chosen)
        return;
    // When the id cannot be stored, the combo is set back with its signals blocked, so the revert
    // raises no second change.
    if (!m_kind.rememberId(id)) {
        // An endpoint the next call would not find is not taken either: the
        // combo goes back to the endpoint in use.
        const QSignalBlocker block(m_captureCombo);
        m_captureCombo->setCurrentIndex(m_captureCombo->findData(chosen));
        showToast(RDLocalize::text(QStringLiteral("Save Failure")), Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
        return;
    }
    // The worker sees the flag at its next look at the call, within kWatchWaitMs; before the call
    // is placed, registerAndCall takes the new endpoint and clears the flag.
    m_lock.lock();
    m_captureDevice = m_devices[index];
    m_switchDevice = true;
    m_lock.unlock();
}

void PAGroupCallDialog::updateStatus(QString status)
{
    // Called from the worker too: the label is only touched on the dialog's thread, so other
    // threads requeue the call there.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "updateStatus", Qt::QueuedConnection, Q_ARG(QString, status));
        return;
    }
    m_statusLabel->setText(status);
}

void PAGroupCallDialog::autoClose()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "autoClose", Qt::QueuedConnection);
        return;
    }
    // Repeated calls (the watch loop makes one each second once the call has ended) find the flag
    // set and schedule nothing.
    if (m_closeScheduled)
        return;
    m_closeScheduled = true;
    QTimer::singleShot(1000, this, &QWidget::close);
}

void PAGroupCallDialog::onClickHangUp()
{
    // The worker is stopped and waited for first, so the call is hung up and the account signed
    // out before accept ends the dialog.
    stopCallThread();
    accept();
}

void PAGroupCallDialog::closeEvent(QCloseEvent *event)
{
    RDBaseDialog::closeEvent(event);
    stopCallThread();
}

void PAGroupCallDialog::relayoutContents(int width, int height)
{
    RDBaseDialog::relayoutContents(width, height);
    m_captureCombo->setGeometry(20, 20, width - 40, 25);
    // Example: the combo's bottom() is 44, so top is 55; a 200 px content height gives the status
    // label 200 - 45 - 70 = 85 px.
    const int top = m_captureCombo->geometry().bottom() + 1 + 10;
    m_statusLabel->setGeometry(0, top, width, height - (top - 10) - 70);
    m_hangUpButton->setGeometry((width - 120) / 2, height - 40, 120, 30);
}

void PAGroupCallDialog::postStatus(const QString &status, QString *last)
{
    // Compares the untranslated key with the last one this run posted, so a status repeated on
    // every loop pass reaches the label once.
    if (*last == status)
        return;
    *last = status;
    ++m_statusPosts;
    // Translated on the calling thread; updateStatus moves the text to the dialog's thread.
    updateStatus(RDLocalize::text(status));
}

void PAGroupCallDialog::runCall(RDThread *thread)
{
    QString last;
    if (captureDevice().isNull()) {
        postStatus(QStringLiteral("Microphone not found"), &last);
        autoClose();
        return;
    }
    if (registerAndCall(thread, &last))
        watchCall(thread, &last);
    // Runs however the loops ended, a stop included, so an account registered while waiting is
    // signed out too.
    hangUpAndSignOut();
    postStatus(QStringLiteral("Call Ended"), &last);
    autoClose();
}

bool PAGroupCallDialog::registerAndCall(RDThread *thread, QString *last)
{
    const QByteArray number = m_number.toUtf8();
    while (!thread->isStopped()) {
        {
            // The SIP layer is held only within this block, so nothing holds it while the worker
            // sleeps; with none the call is given up.
            PASipManager::Use sip;
            if (!sip)
                return false;
            sip->lock();
            PASipChannel *channel = sip->findChannel(m_host, m_port, m_user);
            if (!channel) {
                // No channel for the account yet: it is registered, and the next look comes after
                // kRegisterWaitMs.
                sip->registerAccount(m_host, m_port, m_user, m_user);
                sip->unlock();
            } else if (!isSignedIn(channel->state())) {
                sip->unlock();
            } else {
                channel->lock();
                m_lock.lock();
                const RDCoreDevice device = m_captureDevice;
                m_switchDevice = false;
                m_lock.unlock();
                channel->call(number.constData(), device, m_kind.playReceived);
                channel->unlock();
                sip->unlock();
                postStatus(QStringLiteral("Calling"), last);
                return true;
            }
        }
        // Reached on each pass that placed no call; postStatus shows it once.
        postStatus(QStringLiteral("Registring"), last);
        thread->sleep(kRegisterWaitMs);
    }
    return false;
}

void PAGroupCallDialog::watchCall(RDThread *thread, QString *last)
{
    const QByteArray number = m_number.toUtf8();
    while (!thread->isStopped()) {
        {
            PASipManager::Use sip;
            if (!sip)
                return;
            sip->lock();
            PASipChannel *channel = sip->findChannel(m_host, m_port, m_user);
            // Channel gone: the watch ends and runCall goes on to end the call.
            if (!channel) {
                sip->unlock();
                return;
            }
            channel->lock();
            PASipCall *call = channel->findCall(number.constData());
            if (call && !call->isInvalid()) {
                postStatus(QStringLiteral("Talking"), last);
                m_lock.lock();
                const bool switchDevice = m_switchDevice;
                const RDCoreDevice device = m_captureDevice;
                m_switchDevice = false;
                m_lock.unlock();
                // Only a change made since the last look moves the running call to the new
                // endpoint.
                if (switchDevice)
                    call->setCaptureDevice(device);
            } else {
                // Ended by the far end or lost: the dialog closes itself and
                // stops this worker.
                postStatus(QStringLiteral("Call Ended"), last);
                autoClose();
            }
            channel->unlock();
            sip->unlock();
        }
        thread->sleep(kWatchWaitMs);
    }
}

void PAGroupCallDialog::hangUpAndSignOut()
{
    PASipManager::Use sip;
    if (!sip)
        return;
    sip->lock();
    // Ends every call on the account, not only the one to m_number, then unregisters.
    if (PASipChannel *channel = sip->findChannel(m_host, m_port, m_user)) {
        channel->terminateAllCalls();
        channel->unregister();
    }
    sip->unlock();
}
