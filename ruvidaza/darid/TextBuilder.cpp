/*
 * Appends bytes into a fixed buffer owned by the caller, always keeping one byte for the
 * terminating NUL and setting m_truncated when text is cut off.
 */
#include "TextBuilder.h"

TextBuilder::TextBuilder(char *buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

TextBuilder &TextBuilder::add(const char *text)
{
    size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return add(text, n);
}

TextBuilder &TextBuilder::add(const char *text, size_t size)
{
    // With zero capacity the buffer is never written, since there is not even room for the NUL.
    if (m_capacity == 0)
        return *this;
    for (size_t i = 0; i < size; ++i) {
        // Stops while one byte is still left for the NUL: with capacity 4, at most 3 characters
        // fit.
        if (m_size + 1 >= m_capacity) {
            m_truncated = true;
            break;
        }
        m_buffer[m_size++] = text[i];
    }
    m_buffer[m_size] = '\0';
    return *this;
}

TextBuilder &TextBuilder::addNumber(long value)
{
    char digits[24];
    int n = 0;
    // Negated digit by digit so that the most negative value works too.
    const bool negative = value < 0;
    do {
        const long digit = value % 10;
        digits[n++] = char('0' + (negative ? -digit : digit));
        value /= 10;
    } while (value != 0);
    if (negative)
        add('-');
    while (n > 0)
        add(digits[--n]);
    return *this;
}
