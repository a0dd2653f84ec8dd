// da_rid: runs one console command on the switch of its own folder.
//
//   da_rid -x "<command>"
//
// Prints the switch's answer on stdout exactly as received; diagnostics go to
// stderr only. Exit code 0 when an answer came, 1 when it begins with "-ERR",
// 2 when the switch could not be reached or did not answer in time.
//
// RUVIDAZA_SWITCH_PID=<pid> in the environment limits it to the switch running
// as that process: a console of any other switch counts as no switch.
//
// The program runs one client per command, so the start-up cost of this
// executable is the cost of every console round trip: it links no library at
// all and makes its system calls itself (see Start.h).

#include "Arena.h"
#include "ConsoleClient.h"
#include "DecimalText.h"
#include "Memory.h"
#include "Start.h"
#include "Sys.h"
#include "TextBuilder.h"

namespace {

bool equal(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Writes every byte, through interrupted and partial writes (and waits when
// the descriptor is non-blocking and full). False when the descriptor fails.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const long n = Sys::write(fd, data, size);
        if (n == -Sys::kEintr)
            continue;
        if (n == -Sys::kEagain) {
            Sys::PollFd p{fd, Sys::kPollOut, 0};
            Sys::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The folder this executable lies in, as the run file names it, kept in
// `scratch`; its length.
size_t ownFolder(Arena &scratch, const char **folder)
{
    constexpr size_t kPathMax = 4096;
    char *buf = scratch.top();
    const long n = Sys::readlink("/proc/self/exe", buf, (scratch.room() < kPathMax ? scratch.room() : kPathMax) - 1);
    size_t slash = 0;
    bool found = false;
    for (long i = 0; i < n; ++i) {
        if (buf[i] == '/') {
            slash = size_t(i);
            found = true;
        }
    }
    if (!found) {
        buf[0] = '.';
        slash = 1;
    }
    *folder = scratch.take(slash);
    return slash;
}

const char *environment(char **envp, const char *name)
{
    for (; *envp; ++envp) {
        const char *e = *envp;
        const char *n = name;
        while (*n != '\0' && *e == *n) {
            ++e;
            ++n;
        }
        if (*n == '\0' && *e == '=')
            return e + 1;
    }
    return nullptr;
}

// A whole decimal number: DecimalText's reading with nothing after the digits.
bool wholeNumber(const char *text, long *value)
{
    const char *end = text;
    while (*end != '\0')
        ++end;
    const char *after = nullptr;
    return DecimalText::read(text, end, value, &after) && after == end;
}

} // namespace

int programMain(int argc, char **argv, char **envp)
{
    if (argc != 3 || !equal(argv[1], "-x")) {
        const char usage[] = "usage: da_rid -x \"<command>\"\n";
        writeAll(2, usage, sizeof(usage) - 1);
        return 2;
    }
    // The scratch memory of the run (folder, run and secret files, short
    // frames), then room for the line that tells why the run failed: only a
    // failed run touches that.
    constexpr size_t kScratch = 80 * 1024;
    constexpr size_t kLine = 8192;
    char space[kScratch + kLine];
    Arena scratch(space, kScratch);
    const char prefix[] = "da_rid: ";
    constexpr size_t kPrefix = sizeof(prefix) - 1;
    char *line = space + kScratch;
    TextBuilder reason(line + kPrefix, kLine - kPrefix - 1);
    auto fail = [&] {
        memcpy(line, prefix, kPrefix);
        size_t n = kPrefix + reason.size();
        line[n++] = '\n';
        writeAll(2, line, n);
        return 2;
    };

    const char *folder = nullptr;
    const size_t folderSize = ownFolder(scratch, &folder);
    ConsoleClient client(folder, folderSize, scratch);
    const char *pid = environment(envp, "RUVIDAZA_SWITCH_PID");
    if (pid && *pid) {
        long expected = 0;
        if (!wholeNumber(pid, &expected) || expected <= 0) {
            reason.add("RUVIDAZA_SWITCH_PID is no process id: ").add(pid);
            return fail();
        }
        client.setExpectedPid(expected);
    }
    if (!client.run(argv[2], 25000, &reason))
        return fail();
    const char *answer = client.answer();
    const size_t size = client.answerSize();
    writeAll(1, answer, size);
    return size >= 4 && answer[0] == '-' && answer[1] == 'E' && answer[2] == 'R' && answer[3] == 'R' ? 1 : 0;
}
