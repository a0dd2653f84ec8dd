#pragma once

#include <cstdarg>

// Where the audio codecs' log lines go. The codec library links no logging
// of its own (the switch stand-in shares it): a program hands it its log
// function, and until then lines go to standard error.
class SipCodecLog
{
public:
    // Same shape as the program's RDLogDetailV. Null: standard error.
    using Handler = int (*)(const char *file, const char *function, int line, int level, const char *format,
                            va_list args);

    static void setHandler(Handler handler);
    static void write(const char *file, const char *function, int line, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
};

#define SIPCODEC_LOG(...) SipCodecLog::write(__FILE__, __FUNCTION__, __LINE__, __VA_ARGS__)
