/*
 * Builds a LoopbackBackEnd for each test from the fixture's choice fields, with configure() called
 * back partway through the setup, then copies out the pointers and the port that tests use.
 * Tear-down ends the back end, then checks that the central object's instance is gone and that no
 * switch program is left running from the copy's folder.
 */
#include "VelmarFixture.h"

#include "FSManager.h"
#include "PlatformProcess.h"
#include "Velmar.h"

void VelmarFixture::SetUp()
{
    PaTest::LoopbackBackEnd::Options options;
    options.defaultGroup = m_withDefaultGroup;
    options.switchReportPort = m_switchReportPort;
    options.rtpFirstPort = m_rtpFirstPort;
    options.switchTestHooks = m_switchTestHooks;
    // The callback runs the subclass's configure() and hands a fatal failure raised there back to
    // the back end as false.
    const bool ready = m_backEnd.setUp(options, [this] {
        configure();
        return !HasFatalFailure();
    });
    m_fs = m_backEnd.fs();
    m_velmar = m_backEnd.velmar();
    m_internalPort = m_backEnd.internalPort();
    // A fatal failure from configure() has already been reported, so the back end's error text is
    // not added on top of it.
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(ready) << m_backEnd.error().toStdString();
}

void VelmarFixture::TearDown()
{
    m_backEnd.tearDown();
    m_fs = nullptr;
    m_velmar = nullptr;
    EXPECT_EQ(Velmar::instance(), nullptr);
    EXPECT_TRUE(Platform::findProcessesByExecutable(m_switch.folder(), FSManager::kSwitchProgram).isEmpty());
}

void VelmarFixture::startSwitch()
{
    ASSERT_TRUE(m_backEnd.startSwitch()) << m_backEnd.error().toStdString();
}

QVector<PALogRecord> VelmarFixture::eventLog()
{
    PALogDB db(true);
    return db.selectLogs(0, 1000, QString(), QString(), QString());
}
