#pragma once

// The memory functions a compiler may emit calls to (structure copies and
// clears), for a program that links no C library.

#include <stddef.h>

extern "C" {
void *memcpy(void *dst, const void *src, size_t size);
void *memmove(void *dst, const void *src, size_t size);
void *memset(void *dst, int value, size_t size);
int memcmp(const void *a, const void *b, size_t size);
}
