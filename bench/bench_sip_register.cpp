// REGISTER transactions per second through the user agent stack, with SIPp
// as the registrar on loopback (it answers every REGISTER 200 at once).
// Runs with 1, 8 and 32 registrations in flight: each registration sends
// its next REGISTER (new CSeq, new branch) as soon as the previous one is
// answered.
//
//   bench_sip_register [transactions=5000]
#include "BenchSmoke.h"
#include "SipStack.h"
#include "TestPorts.h"

#include <osipparser2/osip_parser.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Passed to posix_spawnp, so SIPp inherits this process's environment, including the PATH it is
// looked up in.
extern char **environ;

namespace {

// The scenario loops back to "again" after each 200, so one SIPp process answers every transaction
// of every run. Via, From, Call-ID, CSeq and Contact are copied from the last request, so each
// reply matches the transaction it answers.
const char *kScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar answering 200">
  <label id="again"/>
  <recv request="REGISTER"/>
  <send next="again">
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]reg[call_number]
[last_Call-ID:]
[last_CSeq:]
[last_Contact:];expires=360
Content-Length: 0

    ]]>
  </send>
</scenario>
)";

pid_t startSipp(const std::string &scenario, int port)
{
    const std::string portText = std::to_string(port);
    // argv below points into these strings, so args must stay alive until posix_spawnp has been
    // called.
    std::vector<std::string> args = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-mi", "127.0.0.1", "-p",
                                     portText, "-nostdin", "-timeout", "120s", "-max_recv_loops", "100000"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // SIPp's stdin, stdout and stderr go to /dev/null, so its screen output does not mix with the
    // figures this program prints.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // A failed spawn leaves pid at -1, which the caller's sipp <= 0 check catches.
    if (posix_spawnp(&pid, "sipp", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Sends `total` REGISTERs over `inFlight` registrations; returns the
// seconds it took, or a negative value on a failure.
double run(SipStack &stack, const std::string &registrar, int inFlight, int total)
{
    std::vector<int> rids;
    // One registration per slot, with users 3000, 3001 and so on; any build failure (rid <= 0)
    // ends the run as failed.
    for (int i = 0; i < inFlight; ++i) {
        const std::string from = "sip:" + std::to_string(3000 + i) + "@127.0.0.1";
        const int rid = stack.registerBuildInitialRegister(from.c_str(), registrar.c_str(), nullptr, 360, nullptr);
        if (rid <= 0)
            return -1;
        rids.push_back(rid);
    }
    int sent = 0;
    int done = 0;
    const auto start = std::chrono::steady_clock::now();
    // Primes each registration with one REGISTER; if total is smaller than inFlight, only total
    // are sent.
    for (int rid : rids)
        if (sent < total && stack.registerSendRegister(rid, nullptr) == 0)
            ++sent;
    // Each success resends on its own registration, so inFlight REGISTERs stay outstanding until
    // total is reached. Example: inFlight 8, total 5000 gives 8 primed sends and 4992 resends.
    while (done < sent) {
        // Five seconds with no event counts as a failed run.
        SipStackEventPtr event = stack.eventWait(5, 0);
        if (!event)
            return -1;
        if (event->type == SipStackEventType::RegistrationFailure)
            return -1;
        if (event->type != SipStackEventType::RegistrationSuccess)
            continue;
        ++done;
        if (sent < total && stack.registerSendRegister(event->rid, nullptr) == 0)
            ++sent;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Removal comes after the clock stops, so its cost is not timed.
    for (int rid : rids)
        stack.registerRemove(rid);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    const int total = argc > 1 ? std::atoi(argv[1]) : BenchSmoke::size(5000, 50);
    char dir[] = "/tmp/bench_sip_register.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so dir then names the created directory for the later
    // rmdir.
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string scenario = std::string(dir) + "/registrar.xml";
    std::ofstream(scenario) << kScenario;
    const int sippPort = PaTest::TestPorts::take();
    const pid_t sipp = startSipp(scenario, sippPort);
    if (sipp <= 0) {
        std::fprintf(stderr, "cannot start sipp\n");
        return 1;
    }
    SipStack stack;
    stack.init();
    stack.setLocalAddress("127.0.0.1");
    if (stack.listenAddr(17, "127.0.0.1", 0, 2, 0) != 0) {
        std::fprintf(stderr, "cannot listen\n");
        // Listening failed after SIPp was spawned, so SIPp is killed and reaped before returning.
        kill(sipp, SIGKILL);
        waitpid(sipp, nullptr, 0);
        return 1;
    }
    const std::string registrar = "sip:127.0.0.1:" + std::to_string(sippPort);
    int status = 0;
    // Warm-up: SIPp needs a moment to open its socket; the first REGISTER
    // is retransmitted until it answers.
    if (run(stack, registrar, 1, 20) < 0) {
        std::fprintf(stderr, "registrar did not answer\n");
        status = 1;
    }
    for (int inFlight : {1, 8, 32}) {
        // A failed warm-up skips every measured run.
        if (status != 0)
            break;
        const double seconds = run(stack, registrar, inFlight, total);
        // Any negative result from run means a failure.
        if (seconds <= 0) {
            std::fprintf(stderr, "run with %d in flight failed\n", inFlight);
            status = 1;
            break;
        }
        std::printf("REGISTER transactions: %d in flight: %d in %.3f s = %.0f per second\n", inFlight, total,
                    seconds, total / seconds);
    }
    // The stack stops before SIPp is terminated, SIPp is reaped before its scenario file is
    // removed, and rmdir only succeeds once that file is gone.
    stack.quit();
    kill(sipp, SIGTERM);
    waitpid(sipp, nullptr, 0);
    std::remove(scenario.c_str());
    rmdir(dir);
    return status;
}
