#pragma once

#include <stddef.h>

// Text assembled into a caller's fixed buffer (the client has no heap). What
// does not fit is cut off. The buffer is not touched before the first add(),
// from which on the text is NUL-terminated.
class TextBuilder
{
public:
    TextBuilder(char *buffer, size_t capacity);

    TextBuilder &add(const char *text);
    TextBuilder &add(const char *text, size_t size);
    TextBuilder &add(char c) { return add(&c, 1); }
    TextBuilder &addNumber(long value);

    const char *data() const { return m_buffer; }
    size_t size() const { return m_size; }
    bool truncated() const { return m_truncated; }

private:
    char *m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_truncated = false;
};
