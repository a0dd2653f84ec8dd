// Takes ports from the test allocator and holds them until its input ends:
// the other end of the allocator tests, as a process of its own.
// Usage: port_holder <count> <align> [<count> <align>]...; takes the runs one
// after another, each held on, and prints the first port of each on a line
// of its own (the allocator ends the process when it has none to give).
//
// With PA_PORT_HOLDER_REFUSE_CREATE=1 in its environment, every open that
// asks to create a file fails with EACCES before the holder takes its ports,
// even of a file that is there: the answer the kernel gives with
// fs.protected_regular set to an open with O_CREAT of another user's file in
// a sticky, world-writable folder such as /tmp. The allocator's tests play
// that rule so on machines where the setting is off. A holder that cannot
// play it says why and ends with 3.
#include "TestPorts.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace {

bool refuseCreatingOpens()
{
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#else
    const unsigned arch = AUDIT_ARCH_AARCH64;
#endif
    // Every open of the C library and of the sanitizers' runtime is an
    // openat here; its flags are the low word of its third argument.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "port_holder: cannot refuse creating opens: %s\n", std::strerror(errno));
        return false;
    }
    return true;
#else
    std::fprintf(stderr, "port_holder: cannot refuse creating opens on this architecture\n");
    return false;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc % 2 == 0)
        return 2;
    const char *refuse = std::getenv("PA_PORT_HOLDER_REFUSE_CREATE");
    if (refuse && std::strcmp(refuse, "1") == 0 && !refuseCreatingOpens())
        return 3;
    for (int arg = 1; arg + 1 < argc; arg += 2) {
        const int first = PaTest::TestPorts::take(std::atoi(argv[arg]), std::atoi(argv[arg + 1]));
        std::printf("%d\n", first);
        std::fflush(stdout);
    }
    while (std::getchar() != EOF) {
    }
    return 0;
}
