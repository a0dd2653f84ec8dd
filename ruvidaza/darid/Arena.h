#pragma once

#include <stddef.h>

// Scratch memory for one run of the client: a fixed region handed out front
// to back in the sizes actually used. A page costs a fault the first time it
// is touched, and the files and frames of a run are small, so packing them
// keeps a run to a page or two however large the limits are.
class Arena
{
public:
    Arena(char *begin, size_t size) : m_begin(begin), m_size(size) {}
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    // Where the next piece starts, and how much is left from there.
    char *top() const { return m_begin + m_used; }
    size_t room() const { return m_size - m_used; }
    // Keeps the next `size` bytes; null when there is not enough room.
    char *take(size_t size);

    // Everything taken after mark() is given back by release().
    size_t mark() const { return m_used; }
    void release(size_t mark);

private:
    char *m_begin;
    size_t m_size;
    size_t m_used = 0;
};
