// Test main shared by every suite: a Qt application object exists for the
// whole run, so code under test can use timers, queued calls and Qt SQL.
#include <gtest/gtest.h>

#ifdef PA_TEST_GUI
#include "TestFonts.h"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include "TestPorts.h"
#include "TestSupport.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Every suite runs offscreen, answers LAN discovery on loopback only and
// finds the switch package, the binaries and the sources of this build.
// A value already in the environment wins.
void setTestEnvironment()
{
    const char *const defaults[][2] = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VELMAR_DISCOVERY_LISTEN", "127.0.0.1:0"},
        {"VELMAR_DISCOVERY_REPLY", "127.0.0.1:19981"},
        // Camera searches probe a closed loopback port, never the LAN.
        {"PA_ONVIF_PROBE_TARGET", "127.0.0.1:9"},
        {"PA_SWITCH_DIR", PA_TEST_SWITCH_DIR},
        {"PA_BIN_DIR", PA_TEST_BIN_DIR},
        {"PA_SOURCE_DIR", PA_TEST_SOURCE_DIR},
    };
    for (const auto &entry : defaults)
        ::setenv(entry[0], entry[1], 0);
#ifdef PA_TEST_GUI
    PaTest::pinTestFonts();
#endif
}

#ifdef PA_TEST_GUI
// Without the pinned fonts text would be measured in whatever the machine
// has: no test body runs; each test shows as skipped, and under CI=true
// as failed.
class PinnedFontsMissing : public ::testing::EmptyTestEventListener
{
public:
    explicit PinnedFontsMissing(const QString &problem) : m_problem(problem.toStdString()) {}
    void OnTestStart(const ::testing::TestInfo &) override
    {
        if (PaTest::onCi())
            FAIL() << "the screen tests' fonts are missing (CI=true): " << m_problem;
        GTEST_SKIP() << m_problem;
    }

private:
    std::string m_problem;
};
#endif

// The ports a test takes go back to the pool when it ends, those its suite's
// set-up takes when the suite ends: a binary of many tests, or one run with
// --gtest_repeat, holds only what runs now. A test's fixture is gone by the
// time its scope closes, and with it what it started on those ports.
class PortScopes : public ::testing::EmptyTestEventListener
{
    void OnTestSuiteStart(const ::testing::TestSuite &) override
    {
        m_suite = std::make_unique<PaTest::TestPorts::Scope>();
    }
    void OnTestSuiteEnd(const ::testing::TestSuite &) override { m_suite.reset(); }
    void OnTestStart(const ::testing::TestInfo &) override { m_test = std::make_unique<PaTest::TestPorts::Scope>(); }
    void OnTestEnd(const ::testing::TestInfo &) override { m_test.reset(); }

    std::unique_ptr<PaTest::TestPorts::Scope> m_suite;
    std::unique_ptr<PaTest::TestPorts::Scope> m_test;
};

} // namespace

int main(int argc, char **argv)
{
    setTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PortScopes);
    TestApplication app(argc, argv);
#ifdef PA_TEST_GUI
    const QString fontProblem = PaTest::testFontProblem();
    if (!fontProblem.isEmpty())
        ::testing::UnitTest::GetInstance()->listeners().Append(new PinnedFontsMissing(fontProblem));
#endif
    const int result = RUN_ALL_TESTS();
    // Every test that ran was skipped (a tool or a kernel feature missing
    // here): ctest is told so, instead of a pass.
    const ::testing::UnitTest &run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return PaTest::kEveryTestSkipped;
    return result;
}
