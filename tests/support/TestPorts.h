#pragma once

#include <string>

namespace PaTest {

// Ports for the tests and the benchmark runs, each handed out once across
// every process on this machine that asks here, whichever suite it runs.
//
// A port is held by a lock on its own byte of one shared lock file (an
// open-file-description lock, F_OFD_SETLK): the kernel drops it when the
// holder exits or crashes, so nothing is ever left taken, and a port taken
// by another process is never offered. Each port offered is also free right
// now for TCP and UDP on every address, so a program outside the tests that
// holds one is stepped round.
//
// The pool lies below the kernel's range for outgoing connections, so a
// client socket cannot take a port between its handing out and its use;
// long runs have three quarters of it to themselves, so single ports strewn
// about never leave them without room.
// A process that runs many tests one after another (a test binary, the more
// so under --gtest_repeat) gives back what each test took when it ends: the
// ports taken while a Scope is open are given back when it closes, so a
// long run never drains the pool. The test main opens one for each test
// suite and one for each test.
// PA_TEST_PORT_LOCK names another lock file, PA_TEST_PORT_POOL
// ("first-last") another pool and PA_TEST_PORT_WAIT the seconds take() waits
// for a run to come free (150), read when a process first asks.
class TestPorts
{
public:
    // The first of `count` consecutive ports, the first a multiple of
    // `align`, held until release(), the close of the innermost Scope open
    // when it was taken, or the end of the process. When the
    // pool has no such run free, waits for one to come free, and says so
    // on standard error when it starts to wait; when every run that would
    // fit holds a port this process holds itself, it waits only a moment
    // (another of its threads may give ports back). Never 0: when
    // the lock file cannot be opened, or no run came free in time, it says
    // why on standard error and aborts the process, so the test or
    // benchmark that asked fails there and then.
    static int take(int count = 1, int align = 1);
    // Gives back ports from take() (a fixture done with an RTP range).
    static void release(int first, int count = 1);
    // True while this process holds `port` from take().
    static bool holds(int port);
    // The lock file the ports are held on (opened, and made when missing,
    // at the first call), for a test that must know its ports are held on
    // the machine's own file and not one of a private folder.
    static std::string lockFile();

    // Ports taken while this is the innermost scope open are given back
    // when it closes. Scopes nest and are opened and closed in order, on
    // one thread; ports taken on other threads meanwhile belong to it too.
    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };
};

} // namespace PaTest
