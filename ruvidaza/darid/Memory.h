#pragma once

// The memory functions a compiler may emit calls to (structure copies and
// clears): the C library's, or for the client that links none, its own
// (Memory_freestanding.cpp).

#include <stddef.h>

#if __STDC_HOSTED__
#include <string.h>
#else
extern "C" {
void *memcpy(void *dst, const void *src, size_t size);
void *memmove(void *dst, const void *src, size_t size);
void *memset(void *dst, int value, size_t size);
int memcmp(const void *a, const void *b, size_t size);
}
#endif
