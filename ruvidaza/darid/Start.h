#pragma once

// Process entry of the console client. It links no C library: a static glibc
// start alone costs some 25 page faults, most of a run's time on a machine
// where each fault is slow, and the program runs the client once per console
// command. `_start` finds the arguments and environment on the initial stack,
// calls programMain and ends the process with its result.
//
// There is nothing to set up before programMain: the client has no global
// objects with constructors, no thread-local data and no heap.

int programMain(int argc, char **argv, char **envp);
