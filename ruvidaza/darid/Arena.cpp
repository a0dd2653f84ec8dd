/*
 * Front-to-back allocation within a fixed region; release only rewinds to an earlier mark.
 */
#include "Arena.h"

char *Arena::take(size_t size)
{
    if (size > room())
        return nullptr;
    char *piece = top();
    m_used += size;
    return piece;
}

void Arena::release(size_t mark)
{
    if (mark < m_used)
        m_used = mark;
}
