/*
 * Sends codec log lines to a handler kept in an atomic, so a handler set on one thread is seen by
 * writes on others.
 */
#include "SipCodecLog.h"

#include <atomic>
#include <cstdio>

namespace {
// Debug level, as the rest of the SIP layer logs.
constexpr int kLevel = 5;
std::atomic<SipCodecLog::Handler> g_handler{nullptr};
} // namespace

void SipCodecLog::setHandler(Handler handler)
{
    g_handler.store(handler);
}

void SipCodecLog::write(const char *file, const char *function, int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The va_list is used once, either by the handler or by vfprintf.
    if (const Handler handler = g_handler.load()) {
        handler(file, function, line, kLevel, format, args);
    } else {
        std::fprintf(stderr, "%s:%d(%s) ", file, line, function);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
    va_end(args);
}
