/*
 * Start-up wait for the switch: createWorker gives the base dialog an FSLoadingThread that polls
 * m_isReady, and the dialog is accepted when that check passes.
 */
#include "FSLoadingDialog.h"

#include "FSLoadingThread.h"
#include "FSManager.h"

FSLoadingDialog::FSLoadingDialog(QWidget *parent, std::function<bool()> isReady)
    : RDLoadingDialog(parent)
    , m_isReady(std::move(isReady))
{
    setObjectName(QStringLiteral("FSLoadingDialog"));
    if (!m_isReady) {
        // Default check; with no manager it gives false and the wait goes on.
        m_isReady = [] {
            FSManager *manager = FSManager::instance();
            return manager && manager->isReady();
        };
    }
    FSLoadingDialog::languageChanged();
}

FSLoadingDialog::~FSLoadingDialog()
{
    endWork();
}

void FSLoadingDialog::languageChanged()
{
    RDLoadingDialog::languageChanged();
    setMessage(RDLocalize::text(QStringLiteral("Starting Application")));
}

RDThread *FSLoadingDialog::createWorker()
{
    auto *worker = new FSLoadingThread(this);
    worker->setName("FSLoadingThread");
    return worker;
}
