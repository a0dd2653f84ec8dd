// A test binary of its own for the allocator's tests, run by them with
// --gtest_repeat on a pool of four ports: its suite holds one port across
// its tests, and each test takes the other three and never gives them back
// itself. It passes only when the test main gives back what each test took
// when the test ends and what the suite took when the suite ends, and not
// before.
#include "TestPorts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using PaTest::TestPorts;

namespace {

class PortScopesChild : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_suitePort = TestPorts::take(); }

    // A pair and a single: the three ports the suite does not hold.
    static void takeTheRest()
    {
        const int pair = TestPorts::take(2, 2);
        const int single = PaTest::freeUdpPort();
        for (int port : {pair, pair + 1, single})
            EXPECT_NE(port, s_suitePort) << "the suite's port was handed out while the suite runs";
    }

    static int s_suitePort;
};

int PortScopesChild::s_suitePort = 0;

TEST_F(PortScopesChild, First)
{
    takeTheRest();
}

TEST_F(PortScopesChild, Second)
{
    takeTheRest();
}

} // namespace
