#pragma once

#include "RDLoadingDialog.h"

#include <functional>

// Shown while the switch starts: its worker (FSLoadingThread) asks every
// 100 ms whether the switch answers and accepts the dialog once it does.
// The operator can leave with the close button (rejected).
class FSLoadingDialog : public RDLoadingDialog
{
    Q_OBJECT
public:
    // `isReady` is asked on the worker thread; by default the switch
    // manager's ready flag.
    explicit FSLoadingDialog(QWidget *parent = nullptr, std::function<bool()> isReady = {});
    ~FSLoadingDialog() override;

    bool startLoadingThread() { return startWork(); }
    // Whether the switch answers; asked on the worker thread.
    bool isSwitchReady() const { return m_isReady(); }

    void languageChanged() override;

public slots:
    void onLoadingEnded() { accpetDialog(); }

protected:
    RDThread *createWorker() override;

private:
    std::function<bool()> m_isReady;
};
