// Takes ports from the test allocator and holds them until its input ends:
// the other end of the allocator tests, as a process of its own.
// Usage: port_holder <count> <align>; prints the first port taken on a line
// of its own (the allocator ends the process when it has none to give).
#include "TestPorts.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int first = PaTest::TestPorts::take(std::atoi(argv[1]), std::atoi(argv[2]));
    std::printf("%d\n", first);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
