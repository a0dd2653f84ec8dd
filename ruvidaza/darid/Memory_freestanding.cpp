#include "Memory.h"

#include <stdint.h>

// Only the client without a C library needs these, and they are x86-64
// string instructions: elsewhere the file is empty.
#if defined(__x86_64__) && !__STDC_HOSTED__

// The copies and fills are string instructions in assembly so that the
// compiler cannot turn their loops back into calls to themselves.

extern "C" void *memcpy(void *dst, const void *src, size_t size)
{
    void *d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(size) : : "memory");
    return dst;
}

extern "C" void *memmove(void *dst, const void *src, size_t size)
{
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    if (d <= s || d - s >= size)
        return memcpy(dst, src, size);
    // Overlapping with the destination above the source: copy backwards.
    void *dEnd = static_cast<unsigned char *>(dst) + size - 1;
    const void *sEnd = static_cast<const unsigned char *>(src) + size - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(dEnd), "+S"(sEnd), "+c"(size) : : "memory");
    return dst;
}

extern "C" void *memset(void *dst, int value, size_t size)
{
    void *d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(size) : "a"(value) : "memory");
    return dst;
}

extern "C" int memcmp(const void *a, const void *b, size_t size)
{
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    for (size_t i = 0; i < size; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

#endif
