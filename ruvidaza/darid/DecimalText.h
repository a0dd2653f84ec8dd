#pragma once

#include <stddef.h>

// Decimal numbers in text, read the way strtol reads them: blanks, a sign,
// then digits up to the first other character. Too many digits saturate
// instead of overflowing.
class DecimalText
{
public:
    // Reads the number at the start of [text, end); *after is where its
    // digits stop. False (and *value 0) when no digit comes.
    static bool read(const char *text, const char *end, long *value, const char **after);
};
