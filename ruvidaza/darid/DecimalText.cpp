/*
 * Reads a strtol-style decimal number from a bounded range, and reports success only when at least
 * one digit was consumed.
 */
#include "DecimalText.h"

bool DecimalText::read(const char *text, const char *end, long *value, const char **after)
{
    const char *p = text;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char *digits = p;
    constexpr long kMax = 0x7fffffffffffffffL;
    long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        // Clamps to kMax once v*10+digit would exceed it, so a minus sign then gives -kMax.
        v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
    }
    *value = negative ? -v : v;
    *after = p;
    return p != digits;
}
