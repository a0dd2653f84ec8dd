#include "Start.h"

#include "Sys.h"

// x86-64 Linux only (see Sys_freestanding.cpp).
#if defined(__x86_64__) && defined(__linux__) && !__STDC_HOSTED__

// The kernel starts the process with %rsp at argc, followed by the argument
// pointers, a null, the environment pointers and a null.
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    mov %rsp, %rdi
    and $-16, %rsp
    call startProcess
    hlt
    .size _start, .-_start
)");

extern "C" [[noreturn]] __attribute__((used)) void startProcess(long *stack)
{
    const int argc = int(stack[0]);
    char **argv = reinterpret_cast<char **>(stack + 1);
    char **envp = argv + argc + 1;
    Sys::exit(programMain(argc, argv, envp));
}

#endif
