/*
 * Runs the program's main window. It builds the header bar and the zone panel, registers itself in
 * an atomic pointer that instance() reads from any thread, and hands the core a reload handler
 * that re-posts to the GUI thread. Every way of closing goes through askExit: the window frame,
 * closeDialog, and the tray's Exit, which skips the question. askExit either sends the window to
 * the tray or task bar, or stores the panel's pending edits, clears keepRunning and ends the event
 * loop. The tray icon and its menu are always torn down and rebuilt together. execLoadingDialog
 * and requestExit share m_loading, so a termination request can end a loading dialog that is still
 * open.
 */
#include "RDHomeDialog.h"

#include "FSLoadingDialog.h"
#include "PAAlertDialog.h"
#include "RDDevicesDialog.h"
#include "RDHomeGroupWidget.h"
#include "RDHomeHeaderButton.h"
#include "RDHomeHeaderWidget.h"
#include "RDLog.h"
#include "RDPixmapCache.h"
#include "RDWidget.h"
#include "RDWidgetStyle.h"
#include "Velmar.h"
#include "VelmarSettingsDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>

#include <atomic>

namespace {
// Atomic so instance() can be read on other threads while the GUI thread's constructor or
// destructor writes it; a second window constructed would simply replace the first here.
std::atomic<RDHomeDialog *> g_home{nullptr};
}

RDHomeDialog::RDHomeDialog(QWidget *parent)
    : RDFullDialog(parent)
    , m_header(new RDHomeHeaderWidget(body()))
    , m_groupWidget(new RDHomeGroupWidget(body(), this))
{
    setObjectName(QStringLiteral("RDHomeDialog"));
    // A window of its own: it has a task bar entry and can be minimised.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    initWidgetResources();
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon.svg")));
    g_home.store(this);

    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window sizes against 1280×800, which at 80% gives a 1024×640
    // window.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    resize(int(available.width() * 0.8), int(available.height() * 0.8));

    connect(m_header->saveButton(), &RDHomeHeaderButton::clicked, this, &RDHomeDialog::onClickSaveButton);
    connect(m_header->devicesButton(), &RDHomeHeaderButton::clicked, this, &RDHomeDialog::onClickDevicesButton);
    connect(m_header->optionsButton(), &RDHomeHeaderButton::clicked, this, &RDHomeDialog::onClickOptionsButton);

    // Called qualified from the constructor; m_tray is still null here, so only the titles are set
    // and no tray is rebuilt.
    RDHomeDialog::retranslate();
    destroySystemTray();
    createSystemTray();
    // The handler captures this; the destructor clears it before the window goes, and reload
    // itself re-posts when the core calls it from another thread.
    Velmar::setHomeReloadHandler([this] { reload(); });
}

RDHomeDialog::~RDHomeDialog()
{
    // Cleared before anything goes: a caller on another thread finishes its
    // call first and cannot reach this window afterwards.
    Velmar::setHomeReloadHandler(std::function<void()>());
    destroySystemTray();
    // From here on instance() returns null.
    g_home.store(nullptr);
}

RDHomeDialog *RDHomeDialog::instance()
{
    return g_home.load();
}

void RDHomeDialog::retranslate()
{
    RDFullDialog::languageChanged();
    setWindowTitle(RDLocalize::text(QStringLiteral("Kelbrin Corvane Lite")));
    // The tray menu is built anew with the new texts.
    if (m_tray) {
        destroySystemTray();
        createSystemTray();
    }
}

void RDHomeDialog::relayoutContents(int width, int height)
{
    // The header takes a 26-pixel strip inset 2 pixels at the left and top, and the zone panel
    // fills everything below row 28: in an 800×600 body the header is 795×26 and the panel
    // 800×572.
    m_header->setGeometry(2, 2, width - 5, 26);
    m_groupWidget->setGeometry(0, 28, width, height - 28);
}

// -- Tray ---------------------------------------------------------------------------

void RDHomeDialog::createSystemTray()
{
    // A second call while a tray exists does nothing, so askExit and retranslate can call it
    // freely.
    if (m_tray)
        return;
    // Parented to the window but deleted explicitly in destroySystemTray, so rebuilding does not
    // pile up menus.
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    QAction *open = new QAction(RDLocalize::text(QStringLiteral("Open")), m_trayMenu);
    QAction *exit = new QAction(RDLocalize::text(QStringLiteral("Exit")), m_trayMenu);
    connect(open, &QAction::triggered, this, &RDHomeDialog::onTrayOpen);
    connect(exit, &QAction::triggered, this, &RDHomeDialog::onTrayExit);
    m_trayMenu->addAction(open);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(exit);
    applyMenuStyle(m_trayMenu);

    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/resources/icon.svg")), this);
    m_tray->setContextMenu(m_trayMenu);
    m_tray->setToolTip(RDLocalize::text(QStringLiteral("Kelbrin Corvane Lite")));
    // A left click (Trigger), a double click and a middle click restore the window; other reasons,
    // such as the context click, do nothing here.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "reason %d\n", int(reason));
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger
            || reason == QSystemTrayIcon::MiddleClick)
            showAsBefore();
    });
    // Without a tray on the desktop there is nothing to show it in.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}

void RDHomeDialog::destroySystemTray()
{
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
    // Deleting a null pointer does nothing, so this also runs when no menu was ever built, as in
    // the constructor.
    delete m_trayMenu;
    m_trayMenu = nullptr;
}

void RDHomeDialog::showAsBefore()
{
    // showNormal() would also undo a maximised state; only the minimised
    // state is left.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void RDHomeDialog::onTrayOpen()
{
    showAsBefore();
    // Reopening from the tray refetches every zone, so changes made while the window was hidden
    // show up.
    m_groupWidget->loadGroups();
}

void RDHomeDialog::onTrayExit()
{
    // The tray's Exit skips askExit's question but still stores the panel's pending edits first,
    // and clears keepRunning before reject() so any close event it raises is accepted without
    // asking.
    m_groupWidget->saveSilently();
    keepRunning = false;
    reject();
    finishExit();
}

// -- Closing ------------------------------------------------------------------------

bool RDHomeDialog::askExit()
{
    PAAlertDialog ask(this);
    ask.setMessage(RDLocalize::text(QStringLiteral("Do you want to exit the application")));
    ask.setOkText(RDLocalize::text(QStringLiteral("Minimized")));
    ask.setCancelText(RDLocalize::text(QStringLiteral("Exit")));
    ask.centerOn(this);
    // Accepted is the OK button, labelled "Minimized": the window stays alive and goes to the
    // tray.
    if (ask.exec() == QDialog::Accepted) {
        createSystemTray();
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            m_tray->show();
            hide();
        } else {
            // Only a tray icon brings a hidden window back; without one the
            // window waits on the task bar.
            showMinimized();
        }
        return false;
    }
    // Exit: the panel's edits are stored without toasts, then the flag is cleared so later close
    // events pass straight through.
    m_groupWidget->saveSilently();
    keepRunning = false;
    return true;
}

void RDHomeDialog::finishExit()
{
    // The window may hide for the tray, so the last closed window does not
    // end the program: the start-up sequence's loop is ended here.
    QCoreApplication::quit();
}

void RDHomeDialog::closeDialog()
{
    // Once keepRunning is cleared, closing goes ahead without the question.
    if (!keepRunning || askExit()) {
        reject();
        finishExit();
    }
}

void RDHomeDialog::closeEvent(QCloseEvent *event)
{
    // A close after Exit was chosen, or after requestExit, passes without asking again.
    if (!keepRunning) {
        event->accept();
        return;
    }
    if (askExit()) {
        event->accept();
        finishExit();
        return;
    }
    // Ignoring the event keeps the window object alive; askExit has already hidden or minimised
    // it.
    event->ignore();
}

void RDHomeDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is swallowed here so that the base dialog never gets to close or reject the window.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    RDFullDialog::keyPressEvent(event);
}

// -- Header bar ---------------------------------------------------------------------

void RDHomeDialog::onClickSaveButton()
{
    m_groupWidget->saveConfigure();
}

void RDHomeDialog::onClickDevicesButton()
{
    {
        // Scoped so the dialog is gone before the zones are reloaded.
        RDDevicesDialog dialog(this);
        dialog.centerOn(this);
        dialog.exec();
    }
    // Renamed or deleted devices show in the zones at once.
    m_groupWidget->loadGroups();
}

void RDHomeDialog::onClickOptionsButton()
{
    VelmarSettingsDialog dialog(this);
    dialog.centerOn(this);
    dialog.exec();
}

// -- Start-up and refresh -------------------------------------------------------------

void RDHomeDialog::loadGroups()
{
    m_groupWidget->loadGroups();
}

void RDHomeDialog::execLoadingDialog()
{
    if (!keepRunning)
        return;
    FSLoadingDialog dialog(this);
    dialog.startLoadingThread();
    // m_loading is a QPointer, so it reads null once this stack dialog is destroyed; it is also
    // cleared explicitly after exec returns.
    m_loading = &dialog;
    // Any result other than Accepted ends the program's run; this includes the operator leaving
    // the dialog and requestExit rejecting it.
    if (dialog.exec() != QDialog::Accepted)
        keepRunning = false;
    m_loading = nullptr;
}

void RDHomeDialog::requestExit()
{
    keepRunning = false;
    // Set only while execLoadingDialog is inside exec; rejecting it makes that exec return, which
    // clears keepRunning there too.
    if (m_loading)
        m_loading->reject();
    QCoreApplication::quit();
}

void RDHomeDialog::reload()
{
    // Off the GUI thread, as when the core's handler fires, it posts itself by name as a queued
    // call and returns; reload must stay a slot for that lookup to find it.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "reload", Qt::QueuedConnection);
        return;
    }
    m_groupWidget->refreshInfo();
}
