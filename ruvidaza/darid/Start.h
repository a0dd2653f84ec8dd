#pragma once

// Process entry of the console client. On x86-64 it links no C library: a
// static glibc start alone costs some 25 page faults, most of a run's time on
// a machine where each fault is slow, and the program runs the client once
// per console command. There `_start` (Start_freestanding.cpp) finds the
// arguments and environment on the initial stack, calls programMain and ends
// the process with its result. Over the C library (Start_hosted.cpp) main()
// hands them over.
//
// There is nothing to set up before programMain: the client has no global
// objects with constructors, no thread-local data and no heap.

int programMain(int argc, char **argv, char **envp);
