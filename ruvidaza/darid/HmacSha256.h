#pragma once

#include <stddef.h>
#include <stdint.h>

// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), self-contained and without
// heap or library calls, so the console client links no crypto library and no
// C library: its start-up time is the cost of every console command the
// program runs.
class HmacSha256
{
public:
    static constexpr size_t kDigestSize = 32;
    static constexpr size_t kHexSize = 2 * kDigestSize;

    // Lower-case hex of HMAC-SHA256(key, message) into `out`: kHexSize
    // characters and a terminating NUL.
    static void hex(const void *key, size_t keySize, const void *message, size_t messageSize,
                    char out[kHexSize + 1]);
    // Raw SHA-256 digest of `data`.
    static void sha256(const void *data, size_t size, unsigned char digest[kDigestSize]);
};
